/*
 * Generates the people tables through the dbf library, and for FoxPro reworks the result at byte
 * level. MakePeopleTable creates the file with the given flag byte and opens it. It then appends
 * records whose values cycle by record number, so the same count always gives the same rows.
 * MakeFoxProPeopleTable starts from a memo table and reads every NOTE back. It packs the texts
 * into a .fpt image in memory, then patches the .dbf's version byte and each record's NOTE field
 * with the new block numbers, and removes the .dbt.
 */
#include "bench/people.h"

#include <memory>
#include <string_view>

namespace bench {

namespace {

// The texts are handed to SetFieldValue in 1251; the table is opened as holding 866.
std::string Cp(const char* utf8) {
  return dbf::Utf8ToCp1251(utf8);
}

// A FoxPro memo file: a 512-byte header holding the next free block and the
// block size (big-endian), then each memo on blocks of its own, led by its
// type (1, a text) and its length.
constexpr std::size_t kFoxBlock = 64;
// The header fills 512 / 64 = 8 blocks, so the first memo starts at block 8.
constexpr std::size_t kFoxHeader = 512;
constexpr std::uint8_t kFoxProVersion = 0xF5;

// Writes the lowest bytes of value, most significant first: 0x0102 with 2 bytes gives 0x01 then
// 0x02. out must already be long enough.
void PutBigEndian(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k)
    out[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * (bytes - 1 - k)));
}

// Create reports failure through err, which becomes a FileError naming the path.
std::unique_ptr<dbf::RawFile> OpenToWrite(const std::string& path) {
  int err = 0;
  auto file = dbf::OsFileSystem().Create(path, err);
  if (!file) throw dbf::FileError(path, dbf::ErrorText(err));
  return file;
}

// A nonzero result from RawFile::WriteAt is an error number and throws.
void WriteAt(dbf::RawFile& file, const std::string& path, std::uint64_t at,
             std::string_view bytes) {
  if (const int err = file.WriteAt(at, bytes.data(), bytes.size()))
    throw dbf::FileError(path, dbf::ErrorText(err));
}

}  // namespace

// The order of the fields fixes their offsets within a record.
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

  // RowStartByte is set to the same flag byte the file was created with, so the written records
  // match the header.
  dbf::CreateTableFile(dbf::OsFileSystem(), path, PeopleFields(options.memo), 0, options.flagByte);
  dbf::TDBF_Table t;
  t.CodePage = dbf::CodePageMode::kTableHolds866;
  t.RowStartByte = options.flagByte;
  if (!dbf::OpenTable(t, path, "rw", true, true, dbf::kOpenOnce)) {
    throw dbf::FileError(path + ".dbf", dbf::OpenFailure(t));
  }
  for (long k = 0; k < options.records; ++k) {
    // Each field cycles with its own period: k = 10 gets surname 3, name 0, patron 1 and town 2.
    const int i = static_cast<int>(k);
    dbf::GoToEnd(t, false);
    dbf::ClearRecord(t, true);
    dbf::SetFieldValue(t, "ID", static_cast<std::int64_t>(k + 1));
    dbf::SetFieldValue(t, "SURNAME", surnames[k % 7]);
    dbf::SetFieldValue(t, "NAME", names[k % 5]);
    dbf::SetFieldValue(t, "PATRON", patrons[k % 3]);
    // i % 28 keeps the day valid in every month: k = 13 gives 1953-02-14.
    dbf::SetFieldValue(t, "BORN", dbf::TDate{1940 + i % 60, 1 + i % 12, 1 + i % 28});
    dbf::SetFieldValue(t, "TOWN", towns[k % 4]);
    dbf::SetFieldValue(t, "STREET", street + std::to_string(1 + k % 200));
    // k*7919 mod 100000, divided by 4: k = 3 gives 23757 / 4 = 5939.25.
    dbf::SetFieldValue(t, "SALARY", static_cast<double>((k * 7919) % 100000) / 4);
    // Every fifth record (k = 4, 9, …) is inactive.
    dbf::SetFieldValue(t, "ACTIVE", k % 5 != 4);
    dbf::SetFieldValue(t, "REGDATE", dbf::TDate{2020 + i % 6, 1 + i % 12, 15});
    // Records with k divisible by 3 get a note, so IDs 1, 4, 7 and so on.
    if (options.memo && k % 3 == 0) {
      dbf::SetFieldValue(t, "NOTE", note + std::to_string(k + 1));
    }
    // Counted by ID: with deletedEvery 6 and 12 records, IDs 6 and 12 are deleted.
    const bool deleted = options.deletedEvery > 0 && (k + 1) % options.deletedEvery == 0;
    dbf::WriteRecord(t, false, deleted);
  }
  dbf::CloseTable(t);
}

void MakeFoxProPeopleTable(const std::string& path, const PeopleOptions& options) {
  // Memo is forced on, so the NOTE field and the .dbt exist to be moved.
  PeopleOptions withNotes = options;
  withNotes.memo = true;
  MakePeopleTable(path, withNotes);

  // The notes as dBASE III stored them, moved into the FoxPro memo file.
  dbf::TDBF_Table t;
  if (!dbf::OpenTable(t, path, "r", true, true, dbf::kOpenOnce)) {
    throw dbf::FileError(path + ".dbf", dbf::OpenFailure(t));
  }
  // Displacement is NOTE's byte offset within a record, used later to patch the field directly in
  // the file.
  const std::uint8_t note = dbf::FieldIndexByName(t, "NOTE");
  const std::uint16_t at = dbf::GetFieldDef(t.Data->Fields, note).Displacement;
  const std::uint16_t headerLength = dbf::GetHeader(t).HeaderLength;
  const std::uint16_t recordLength = dbf::GetHeader(t).RecordLength;
  std::string fpt(kFoxHeader, '\0');
  std::string pointers;  // the NOTE field of every record, in order
  // pointers gains 10 characters for each record visited, in the order visited.
  for (dbf::FirstRecord(t, true); !dbf::IsEof(t); dbf::NextRecord(t, true)) {
    const dbf::FieldValue value = dbf::GetFieldValue(t, note);
    const auto* text = std::get_if<std::string>(&value);
    // A record without a note keeps ten spaces.
    std::string field(10, ' ');
    if (text && !text->empty()) {
      // The block number is the image's current size in blocks, right-aligned in the field: the
      // first note gets block 8, written as nine spaces then 8.
      const std::string block = std::to_string(fpt.size() / kFoxBlock);
      field.replace(field.size() - block.size(), block.size(), block);
      // An 8-byte head holds type 1 and then the text length, both big-endian.
      std::string head(8, '\0');
      PutBigEndian(head, 0, 1, 4);
      PutBigEndian(head, 4, static_cast<std::uint32_t>(text->size()), 4);
      fpt += head + *text;
      // Pads to the next 64-byte boundary: an 8-byte head plus a 100-byte text takes 108 bytes,
      // padded to 128, which is two blocks.
      fpt.resize((fpt.size() + kFoxBlock - 1) / kFoxBlock * kFoxBlock, '\0');
    }
    pointers += field;
  }
  dbf::CloseTable(t);
  // Bytes 0–3 hold the next free block and bytes 6–7 the block size; bytes 4–5 stay zero.
  PutBigEndian(fpt, 0, static_cast<std::uint32_t>(fpt.size() / kFoxBlock), 4);
  PutBigEndian(fpt, 6, kFoxBlock, 2);
  WriteAt(*OpenToWrite(path + ".fpt"), path + ".fpt", 0, fpt);

  const std::string dbfPath = path + ".dbf";
  const auto dbfFile = OpenToWrite(dbfPath);
  // Byte 0 of the .dbf becomes the FoxPro version byte.
  WriteAt(*dbfFile, dbfPath, 0, std::string(1, static_cast<char>(kFoxProVersion)));
  // Record r's NOTE field sits at headerLength + r*recordLength + at.
  for (std::size_t r = 0; r < pointers.size() / 10; ++r) {
    WriteAt(*dbfFile, dbfPath, headerLength + r * recordLength + at,
            std::string_view(pointers).substr(r * 10, 10));
  }
  // No record points into the .dbt any more, so it is removed.
  if (const int err = dbf::OsFileSystem().Remove(path + ".dbt"))
    throw dbf::FileError(path + ".dbt", dbf::ErrorText(err));
}

}  // namespace bench
