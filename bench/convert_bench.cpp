// Times fieldtransfer's conversion of a generated table of a million people
// (code page 866 to 1251, mode 1) with a job of several rules: a skip rule
// with a condition, equ, &, copy, := and a variable.
//
// usage: convert_bench [FOLDER] [RECORDS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/people.h"
#include "convert/convert.h"

namespace {

// Builds one rule of the job from its type, its condition formula and its instruction lines; the
// type values used below are passed through as given.
formul::_Rec Rule(std::uint8_t type, std::string formula, std::vector<std::string> instructions) {
  formul::_Rec r;
  r.Type = type;
  r.Formula = std::move(formula);
  r.Instructions = std::move(instructions);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults are the system's temporary folder and a million records.
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const long records = argc > 2 ? std::stol(argv[2]) : 1000000;
  const std::string source = (dir / "convert_bench_src").string();
  const std::string target = (dir / "convert_bench_dst").string();
  try {
    // The source is regenerated on every run, with no memo and no deleted records, so runs with
    // the same count time the same table.
    bench::MakePeopleTable(source, {records, false, 0});

    convert::ConversionJob job;
    job.SourcePath = source;
    job.TargetPath = target;
    job.SourceCodePage = 1;
    job.Mode = 1;
    job.OutputFields = {{"FIO", "C", "60", "0"},    {"BORN", "D", "8", "0"},
                        {"TOWN", "C", "30", "0"},   {"SALARY", "N", "12", "2"},
                        {"INITIAL", "C", "1", "0"}, {"KIND", "C", "10", "0"},
                        {"NUM", "N", "9", "0"}};
    job.Rules = {Rule(4, "[ACTIVE] = \"False\"", {}),
                 Rule(0, "",
                      {"#SP# := \" \"", "[FIO] & {SURNAME,var:SP,NAME}",
                       "[INITIAL] copy [PATRON]:1..1", "#N# equ [ID]", "[NUM] equ #N#"}),
                 Rule(2, "[SALARY] >= 20000 and [TOWN] <> \"x\"", {"[KIND] := \"rich\""})};
    // Filled from the source's field list before RunConversion runs.
    formul::SourceFields = dbf::ReadFieldList(source);

    // The callback only counts the status texts; nothing is printed, so output time stays out of
    // the measurement.
    std::size_t statuses = 0;
    auto start = std::chrono::steady_clock::now();
    convert::RunConversion(job, [&](const std::string&) { ++statuses; });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // ru_maxrss is the peak for the whole process, table generation included; on Linux it is in
    // kilobytes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("records            %ld, %.1f MB source\n", records,
                static_cast<double>(std::filesystem::file_size(source + ".dbf")) / 1e6);
    // The written count comes from the target's header, which is opened only when the target's
    // field list has items; otherwise 0 is printed.
    std::printf("conversion         %.2f s  (%.0f rows/s), %u records written\n", seconds,
                static_cast<double>(records) / seconds,
                dbf::ReadFieldList(target).ItemCount() ? [&] {
                  dbf::TDBF_Table t;
                  dbf::OpenTable(t, target, "r", false, false, 0);
                  return dbf::GetHeader(t).RecordCount;
                }() : 0u);
    std::printf("status texts       %zu\n", statuses);
    std::printf("peak memory        %ld KiB\n", usage.ru_maxrss);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Cleanup happens only after success; an exception returns earlier and leaves both tables on
  // disk.
  for (const std::string& p : {source, target})
    std::filesystem::remove(p + ".dbf");
  return 0;
}
