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

#include "bench/people.h"

using namespace dbf;

namespace {

// Wall time of one call to work, measured on the steady clock so that clock changes do not skew
// it.
double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts records by stepping from the first record to end of file. main prints the count next to
// the number requested as a check that every record was written.
long Walk(const std::string& path) {
  TDBF_Table t;
  OpenTable(t, path, "r", true, true, kOpenOnce);
  long n = 0;
  for (FirstRecord(t, true); !IsEof(t); NextRecord(t, true))
    ++n;
  CloseTable(t);
  return n;
}

// Copies each record's bytes through the 866 to 1251 map without parsing fields. dst is made with
// src's fields, so both buffers have the same length, and every byte of dst's buffer is
// overwritten from the mapped string. Because of that, no ClearRecord is needed; the copy relies
// on OemToAnsi returning at least that many bytes.
void CopyRecords(const std::string& from, const std::string& to) {
  TDBF_Table src;
  TDBF_Table dst;
  OpenTable(src, from, "r", true, true, kOpenOnce);
  CreateTableFile(OsFileSystem(), to, src.Data->Fields);
  OpenTable(dst, to, "rw", true, true, kOpenOnce);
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

// CodePage is set before OpenTable so that src's text is read as 866. Each value is then written
// under its field's name in dst, which was made with src's fields.
void CopyValues(const std::string& from, const std::string& to) {
  TDBF_Table src;
  TDBF_Table dst;
  src.CodePage = dbf::CodePageMode::kTableHolds866;
  OpenTable(src, from, "r", true, true, kOpenOnce);
  CreateTableFile(OsFileSystem(), to, src.Data->Fields);
  OpenTable(dst, to, "rw", true, true, kOpenOnce);
  // The field count is an 8-bit value, and the loop counter has the same type.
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
    double gen = Seconds([&] { bench::MakePeopleTable(people, {records, false, 0}); });
    long walked = 0;
    double walk = Seconds([&] { walked = Walk(people); });
    // Both copies read the same generated table, each into its own file, so their times compare
    // the raw record path with the typed value path.
    double raw = Seconds([&] { CopyRecords(people, (dir / "bench_raw").string()); });
    double typed = Seconds([&] { CopyValues(people, (dir / "bench_typed").string()); });
    // The peak memory covers all four stages, not any single one.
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
  // These files are removed only when every stage succeeds; after an exception main returns 1
  // first and the files stay.
  for (const char* name : {"bench_people.dbf", "bench_raw.dbf", "bench_typed.dbf"}) {
    std::filesystem::remove(dir / name);
  }
  return 0;
}
