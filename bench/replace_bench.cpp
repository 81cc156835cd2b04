// Times a fieldreplace pass: table A of a million records against table B of
// a hundred thousand keys, character keys, about two thirds of A matching.
//
// usage: replace_bench [FOLDER] [RECORDS_A] [KEYS_B]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "dbf/dbf.h"
#include "replace/replace.h"

namespace {

// Builds "K" followed by n zero-padded to seven digits, e.g. 42 gives "K0000042", eight
// characters, the width of B's K field; a number of more than seven digits gets no padding.
std::string Key(long n) {
  std::string digits = std::to_string(n);
  std::string key(1, 'K');
  key.append(7 - std::min<std::size_t>(7, digits.size()), '0');
  return key + digits;
}

// Each record is appended at the end and cleared before fill sets its fields, so a field that fill
// leaves unset is blank rather than left over from the record before. A table that cannot be
// opened throws FileError.
void MakeTable(const std::string& path, const dbf::TDBF_Fields& fields, long records,
               const std::function<void(dbf::TDBF_Table&, long)>& fill) {
  dbf::CreateTableFile(path, fields);
  dbf::TDBF_Table t;
  if (!dbf::OpenTable(t, path, "rw", true, true, 0)) throw dbf::FileError(path, "cannot open");
  for (long k = 0; k < records; ++k) {
    dbf::GoToEnd(t, false);
    dbf::ClearRecord(t, true);
    fill(t, k);
    dbf::WriteRecord(t, false, false);
  }
  dbf::CloseTable(t);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const long recordsA = argc > 2 ? std::stol(argv[2]) : 1000000;
  const long keysB = argc > 3 ? std::stol(argv[3]) : 100000;
  const std::string a = (dir / "replace_bench_a").string();
  const std::string b = (dir / "replace_bench_b").string();
  try {
    dbf::TDBF_Fields fa;
    dbf::AddField(fa, "ID", 'N', 9, 0);
    dbf::AddField(fa, "CODE", 'C', 20, 0);
    dbf::AddField(fa, "NAME", 'C', 30, 0);
    MakeTable(a, fa, recordsA, [&](dbf::TDBF_Table& t, long k) {
      dbf::SetFieldValue(t, "ID", static_cast<std::int64_t>(k));
      // Codes range over 0 to keysB*3/2 - 1 while B holds keys 0 to keysB - 1: with keysB 100000
      // that is 150000 codes, 100000 of them in B, about two thirds matching.
      dbf::SetFieldValue(t, "CODE", Key((k * 7919) % (keysB * 3 / 2)));
      dbf::SetFieldValue(t, "NAME", std::string("name ") + std::to_string(k));
    });
    dbf::TDBF_Fields fb;
    dbf::AddField(fb, "K", 'C', 8, 0);
    dbf::AddField(fb, "V", 'C', 20, 0);
    MakeTable(b, fb, keysB, [&](dbf::TDBF_Table& t, long k) {
      dbf::SetFieldValue(t, "K", Key(k));
      dbf::SetFieldValue(t, "V", "value " + std::to_string(k));
    });

    // Only the replace pass is timed; building both tables happens before the clock starts.
    auto start = std::chrono::steady_clock::now();
    // A is given with its CODE field, and B with its K and V fields.
    replace::ReplaceFieldValues({a, "CODE", b, "K", "V"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    // The peak covers the whole process so far, including building the tables.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("A %ld records, B %ld keys\n", recordsA, keysB);
    std::printf("pass               %.2f s  (%.0f records of A/s)\n", seconds,
                static_cast<double>(recordsA) / seconds);
    std::printf("peak memory        %ld KiB\n", usage.ru_maxrss);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // The paths were given without an extension, so the files on disk are named with ".dbf" here.
  // They are removed only on success, because the catch returns first.
  for (const std::string& p : {a, b})
    std::filesystem::remove(p + ".dbf");
  return 0;
}
