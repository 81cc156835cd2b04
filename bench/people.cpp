#include "bench/people.h"

namespace bench {

namespace {

std::string Cp(const char* utf8) {
  return dbf::Utf8ToCp1251(utf8);
}

}  // namespace

dbf::TDBF_Fields PeopleFields(bool memo) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "ID", 'N', 9, 0);
  dbf::AddField(f, "SURNAME", 'C', 30, 0);
  dbf::AddField(f, "NAME", 'C', 20, 0);
  dbf::AddField(f, "PATRON", 'C', 25, 0);
  dbf::AddField(f, "BORN", 'D', 8, 0);
  dbf::AddField(f, "TOWN", 'C', 30, 0);
  dbf::AddField(f, "STREET", 'C', 30, 0);
  dbf::AddField(f, "SALARY", 'N', 12, 2);
  dbf::AddField(f, "ACTIVE", 'L', 1, 0);
  dbf::AddField(f, "REGDATE", 'D', 8, 0);
  if (memo) dbf::AddField(f, "NOTE", 'M', 10, 0);
  return f;
}

void MakePeopleTable(const std::string& path, const PeopleOptions& options) {
  static const std::string surnames[] = {Cp("Иванов"), Cp("Петрова"),  Cp("Сидоров"),
                                         Cp("Ёлкина"), Cp("Кузнецов"), Cp("Смирнова"),
                                         Cp("Попов")};
  static const std::string names[] = {Cp("Анна"), Cp("Пётр"), Cp("Мария"), Cp("Иван"), Cp("Ольга")};
  static const std::string patrons[] = {Cp("Ивановна"), Cp("Сергеевич"), Cp("Петровна")};
  static const std::string towns[] = {Cp("Москва"), Cp("Тверь"), Cp("Омск"), Cp("Пермь")};
  static const std::string street = Cp("ул. Ленина, ");
  static const std::string note = Cp("Примечание к записи ");

  dbf::CreateTableFile(dbf::OsFileSystem(), path, PeopleFields(options.memo), 0, options.flagByte);
  dbf::TDBF_Table t;
  t.CodePage = dbf::CodePageMode::kTableHolds866;
  t.RowStartByte = options.flagByte;
  if (!dbf::OpenTable(t, path, "rw", true, true, dbf::kOpenOnce)) {
    throw dbf::FileError(path + ".dbf", dbf::OpenFailure(t));
  }
  for (long k = 0; k < options.records; ++k) {
    const int i = static_cast<int>(k);
    dbf::GoToEnd(t, false);
    dbf::ClearRecord(t, true);
    dbf::SetFieldValue(t, "ID", static_cast<std::int64_t>(k + 1));
    dbf::SetFieldValue(t, "SURNAME", surnames[k % 7]);
    dbf::SetFieldValue(t, "NAME", names[k % 5]);
    dbf::SetFieldValue(t, "PATRON", patrons[k % 3]);
    dbf::SetFieldValue(t, "BORN", dbf::TDate{1940 + i % 60, 1 + i % 12, 1 + i % 28});
    dbf::SetFieldValue(t, "TOWN", towns[k % 4]);
    dbf::SetFieldValue(t, "STREET", street + std::to_string(1 + k % 200));
    dbf::SetFieldValue(t, "SALARY", static_cast<double>((k * 7919) % 100000) / 4);
    dbf::SetFieldValue(t, "ACTIVE", k % 5 != 4);
    dbf::SetFieldValue(t, "REGDATE", dbf::TDate{2020 + i % 6, 1 + i % 12, 15});
    if (options.memo && k % 3 == 0) {
      dbf::SetFieldValue(t, "NOTE", note + std::to_string(k + 1));
    }
    const bool deleted = options.deletedEvery > 0 && (k + 1) % options.deletedEvery == 0;
    dbf::WriteRecord(t, false, deleted);
  }
  dbf::CloseTable(t);
}

}  // namespace bench
