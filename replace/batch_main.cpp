// fieldreplace-batch: what choosing the two tables, picking the three fields
// and pressing "Заменить" does in the fieldreplace window.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "replace/replace.h"

namespace {

constexpr const char* kUsage =
    "usage: fieldreplace-batch TABLE_A FIELD_A TABLE_B KEY_B VALUE_B\n"
    "\n"
    "In table A (a file such as data/a.dbf), replaces the value of FIELD_A with\n"
    "the value of VALUE_B of table B wherever B's KEY_B equals it. Field names\n"
    "are matched as the window shows them; Latin letters without case.\n"
    "\n"
    "Exit status: 0 done, 1 the pass failed and A is unchanged (the reason is on\n"
    "stderr), 2 wrong usage.\n";

void DrawBar(std::size_t done, std::size_t total) {
  const int width = 30;
  const int filled = total ? static_cast<int>(width * done / total) : width;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%% ", filled, "##############################",
               width - filled, "", total ? static_cast<int>(100 * done / total) : 100);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit is a full disk to this program: the write fails and is
  // reported, the tables stay as they were, instead of a signal ending it.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 6) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  replace::ReplaceRequest request{dbf::TablePathOf(argv[1]), dbf::Utf8ToCp1251(argv[2]),
                                  dbf::TablePathOf(argv[3]), dbf::Utf8ToCp1251(argv[4]),
                                  dbf::Utf8ToCp1251(argv[5])};
  replace::ReplaceOptions options;
  bool barShown = false;
  if (terminal) {
    options.Progress = [&](std::size_t done, std::size_t total) {
      DrawBar(done, total);
      barShown = true;
    };
  }
  try {
    const auto cuts = replace::ReplaceFieldValues(request, options);
    if (barShown) std::fputc('\n', stderr);
    for (const dbf::FieldCuts& cut : cuts)
      std::fprintf(stderr, "fieldreplace-batch: %s\n", dbf::CutWarningLine(cut).c_str());
  } catch (const std::exception& e) {
    if (barShown) std::fputc('\n', stderr);
    std::fprintf(stderr, "fieldreplace-batch: %s\n", e.what());
    return 1;
  }
  return 0;
}
