// Writes the example source table examples/people (.dbf and .dbt): twelve
// people in code page 866 with memo texts and two deleted records.
//
// usage: make_example PATH_WITHOUT_EXTENSION
#include <cstdio>

#include "bench/people.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_example PATH_WITHOUT_EXTENSION\n", stderr);
    return 2;
  }
  try {
    dbf::SetTodayForTesting(dbf::TDate{2026, 1, 15});  // the same bytes on every run
    // Standard flag bytes, so that every DBF reader sees the records.
    bench::MakePeopleTable(argv[1], {12, true, 6, bench::kStandardFlagByte});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
