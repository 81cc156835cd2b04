// Times the table layer on a generated table of a million records in code
// page 866: writing it, walking it, copying it record by record with the
// 866 -> 1251 byte map, and copying it field by field as typed values.
//
// usage: table_copy_bench [FOLDER] [RECORDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "dbf/dbf.h"

using namespace dbf;

namespace {

TDBF_Fields PeopleFields() {
  TDBF_Fields f;
  AddField(f, "ID", 'N', 9, 0);
  AddField(f, "SURNAME", 'C', 30, 0);
  AddField(f, "NAME", 'C', 20, 0);
  AddField(f, "PATRON", 'C', 25, 0);
  AddField(f, "BORN", 'D', 8, 0);
  AddField(f, "TOWN", 'C', 30, 0);
  AddField(f, "STREET", 'C', 30, 0);
  AddField(f, "SALARY", 'N', 12, 2);
  AddField(f, "ACTIVE", 'L', 1, 0);
  AddField(f, "REGDATE", 'D', 8, 0);
  return f;
}

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Generate(const std::string& path, long records) {
  CreateTableFile(path, PeopleFields());
  TDBF_Table t;
  t.CodePage = 1;  // the program side is 1251, the table holds 866
  OpenTable(t, path, "rw", true, true, 0);
  const char* surnames[] = {"\xC8\xE2\xE0\xED\xEE\xE2", "\xCF\xE5\xF2\xF0\xEE\xE2",
                            "\xD1\xE8\xE4\xEE\xF0\xEE\xE2"};
  for (long k = 0; k < records; ++k) {
    GoToEnd(t, false);
    ClearRecord(t, true);
    SetFieldValue(t, "ID", static_cast<std::int64_t>(k + 1));
    SetFieldValue(t, "SURNAME", std::string(surnames[k % 3]));
    SetFieldValue(t, "NAME", std::string("\xC0\xED\xED\xE0"));
    SetFieldValue(t, "PATRON", std::string("\xC8\xE2\xE0\xED\xEE\xE2\xED\xE0"));
    SetFieldValue(t, "BORN",
                  TDate{1950 + static_cast<int>(k % 50), 1 + static_cast<int>(k % 12),
                        1 + static_cast<int>(k % 28)});
    SetFieldValue(t, "TOWN", std::string("\xCC\xEE\xF1\xEA\xE2\xE0"));
    SetFieldValue(t, "STREET", std::string("\xCB\xE5\xED\xE8\xED\xE0 ") + std::to_string(k % 200));
    SetFieldValue(t, "SALARY", static_cast<double>(k % 100000) / 7);
    SetFieldValue(t, "ACTIVE", k % 2 == 0);
    SetFieldValue(t, "REGDATE", TDate{2020, 1 + static_cast<int>(k % 12), 15});
    WriteRecord(t, false, false);
  }
  CloseTable(t);
}

long Walk(const std::string& path) {
  TDBF_Table t;
  OpenTable(t, path, "r", true, true, 0);
  long n = 0;
  for (FirstRecord(t, true); !IsEof(t); NextRecord(t, true))
    ++n;
  CloseTable(t);
  return n;
}

void CopyRecords(const std::string& from, const std::string& to) {
  TDBF_Table src;
  TDBF_Table dst;
  OpenTable(src, from, "r", true, true, 0);
  CreateTableFile(to, src.Data->Fields);
  OpenTable(dst, to, "rw", true, true, 0);
  std::string record;
  for (FirstRecord(src, true); !IsEof(src); NextRecord(src, true)) {
    GoToEnd(dst, false);
    record.assign(src.Data->Buffer.begin(), src.Data->Buffer.end());
    record = OemToAnsi(record);
    std::memcpy(dst.Data->Buffer.data(), record.data(), dst.Data->Buffer.size());
    WriteRecord(dst, false, false);
  }
  CloseTable(src);
  CloseTable(dst);
}

void CopyValues(const std::string& from, const std::string& to) {
  TDBF_Table src;
  TDBF_Table dst;
  src.CodePage = 1;
  OpenTable(src, from, "r", true, true, 0);
  CreateTableFile(to, src.Data->Fields);
  OpenTable(dst, to, "rw", true, true, 0);
  const std::uint8_t fields = FieldCount(src);
  for (FirstRecord(src, true); !IsEof(src); NextRecord(src, true)) {
    GoToEnd(dst, false);
    ClearRecord(dst, true);
    for (std::uint8_t k = 0; k < fields; ++k) {
      SetFieldValue(dst, FieldName(src, k), GetFieldValue(src, k));
    }
    WriteRecord(dst, false, false);
  }
  CloseTable(src);
  CloseTable(dst);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const long records = argc > 2 ? std::stol(argv[2]) : 1000000;
  const std::string people = (dir / "bench_people").string();
  try {
    double gen = Seconds([&] { Generate(people, records); });
    long walked = 0;
    double walk = Seconds([&] { walked = Walk(people); });
    double raw = Seconds([&] { CopyRecords(people, (dir / "bench_raw").string()); });
    double typed = Seconds([&] { CopyValues(people, (dir / "bench_typed").string()); });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("records            %ld (walked %ld), %.1f MB\n", records, walked,
                static_cast<double>(std::filesystem::file_size(people + ".dbf")) / 1e6);
    std::printf("write typed        %.2f s\n", gen);
    std::printf("walk               %.2f s\n", walk);
    std::printf("copy records 866>1251  %.2f s  (%.0f records/s)\n", raw,
                static_cast<double>(records) / raw);
    std::printf("copy typed values  %.2f s  (%.0f records/s)\n", typed,
                static_cast<double>(records) / typed);
    std::printf("peak memory        %ld KiB\n", usage.ru_maxrss);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  for (const char* name : {"bench_people.dbf", "bench_raw.dbf", "bench_typed.dbf"}) {
    std::filesystem::remove(dir / name);
  }
  return 0;
}
