// Writes the standard benchmark tables.
//
//   make_tables people PATH RECORDS [memo|fox]   people in code page 866;
//       fox: a FoxPro 2.x table with its notes in a ".fpt"
//   make_tables keys A_PATH B_PATH RECORDS_A KEYS_B
//       A: ID N 9, CODE C 8, NAME C 30; B: K C 8 (unique keys), V C 20
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/people.h"

namespace {

std::string Key(long n) {
  std::string digits = std::to_string(n);
  std::string key(1, 'K');
  key.append(digits.size() < 7 ? 7 - digits.size() : 0, '0');
  return key + digits;
}

void Fill(const std::string& path, const dbf::TDBF_Fields& fields, long records,
          void (*fill)(dbf::TDBF_Table&, long, long), long extra) {
  dbf::CreateTableFile(dbf::OsFileSystem(), path, fields, 0, bench::kStandardFlagByte);
  dbf::TDBF_Table t;
  t.RowStartByte = bench::kStandardFlagByte;
  if (!dbf::OpenTable(t, path, "rw", true, true, dbf::kOpenOnce))
    throw dbf::FileError(path, "cannot open");
  for (long k = 0; k < records; ++k) {
    dbf::GoToEnd(t, false);
    dbf::ClearRecord(t, true);
    fill(t, k, extra);
    dbf::WriteRecord(t, false, false);
  }
  dbf::CloseTable(t);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Standard flag bytes, so that other readers see every record.
    if (argc >= 4 && std::strcmp(argv[1], "people") == 0) {
      const char* kind = argc > 4 ? argv[4] : "";
      const bench::PeopleOptions options{std::stol(argv[3]), std::strcmp(kind, "memo") == 0, 0,
                                         bench::kStandardFlagByte};
      if (std::strcmp(kind, "fox") == 0) {
        bench::MakeFoxProPeopleTable(argv[2], options);
      } else {
        bench::MakePeopleTable(argv[2], options);
      }
      return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "keys") == 0) {
      const long keys = std::stol(argv[5]);
      dbf::TDBF_Fields a;
      dbf::AddField(a, "ID", 'N', 9, 0);
      dbf::AddField(a, "CODE", 'C', 8, 0);
      dbf::AddField(a, "NAME", 'C', 30, 0);
      Fill(
          argv[2], a, std::stol(argv[4]),
          [](dbf::TDBF_Table& t, long k, long n) {
            dbf::SetFieldValue(t, "ID", static_cast<std::int64_t>(k));
            dbf::SetFieldValue(t, "CODE", Key((k * 7919) % (n * 3 / 2)));
            dbf::SetFieldValue(t, "NAME", "name " + std::to_string(k));
          },
          keys);
      dbf::TDBF_Fields b;
      dbf::AddField(b, "K", 'C', 8, 0);
      dbf::AddField(b, "V", 'C', 20, 0);
      Fill(
          argv[3], b, keys,
          [](dbf::TDBF_Table& t, long k, long) {
            dbf::SetFieldValue(t, "K", Key(k));
            dbf::SetFieldValue(t, "V", "value " + std::to_string(k));
          },
          0);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fputs(
      "usage: make_tables people PATH RECORDS [memo|fox]\n"
      "       make_tables keys A_PATH B_PATH RECORDS_A KEYS_B\n",
      stderr);
  return 2;
}
