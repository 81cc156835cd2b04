// fieldreplace-batch: what choosing the two tables, picking the three fields
// and pressing "Заменить" does in the fieldreplace window.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/stop_signals.h"
#include "replace/replace.h"

namespace {

constexpr const char* kUsage =
    "usage: fieldreplace-batch [-q|--quiet] TABLE_A FIELD_A TABLE_B KEY_B VALUE_B\n"
    "       fieldreplace-batch --help | --version\n"
    "\n"
    "In table A (a file such as data/a.dbf), replaces the value of FIELD_A with\n"
    "the value of VALUE_B of table B wherever B's KEY_B equals it. Field names\n"
    "are matched as the window shows them; Latin letters without case. Names\n"
    "given in UTF-8 also find fields stored in code page 866.\n"
    "\n"
    "  -q, --quiet    no progress bar, also on a terminal\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "\n"
    "On a terminal a progress bar goes to stderr; elsewhere the tool is quiet.\n"
    "Warnings and errors always go to stderr.\n"
    "\n"
    "Exit status: 0 done, 1 the pass failed and A is unchanged (the reason is on\n"
    "stderr), 2 wrong usage or a field name a table does not have, 130 or 143\n"
    "stopped by SIGINT or SIGTERM, A unchanged.\n";

void DrawBar(std::size_t done, std::size_t total) {
  const int width = 30;
  const int filled = total ? static_cast<int>(width * done / total) : width;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%% ", filled, "##############################",
               width - filled, "", total ? static_cast<int>(100 * done / total) : 100);
  std::fflush(stderr);
}

// Whether what went to stdout reached it: a full disk or a closed pipe
// makes --help and --version fail.
int Printed() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "fieldreplace-batch: stdout: %s\n", dbf::ErrorText(errno).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit is a full disk to this program: the write fails and is
  // reported, the tables stay as they were, instead of a signal ending it.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> operands;
  bool quiet = false;
  bool onlyOperands = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (onlyOperands || arg.empty() || arg[0] != '-') {
      operands.emplace_back(arg);
    } else if (arg == "--") {
      onlyOperands = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return Printed();
    } else if (arg == "--version") {
      std::printf("fieldreplace-batch %s\n", FT_VERSION);
      return Printed();
    } else if (arg == "-q" || arg == "--quiet") {
      quiet = true;
    } else {
      operands.clear();
      break;
    }
  }
  if (operands.size() != 5) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool terminal = !quiet && ::isatty(STDERR_FILENO) != 0;
  replace::ReplaceRequest request{dbf::TablePathOf(operands[0]), dbf::Utf8ToCp1251(operands[1]),
                                  dbf::TablePathOf(operands[2]), dbf::Utf8ToCp1251(operands[3]),
                                  dbf::Utf8ToCp1251(operands[4])};
  replace::ReplaceOptions options;
  dbf::CatchStopSignals();
  options.Cancelled = options.Stopped = dbf::StopAsked;
  dbf::SetWarningSink([](const std::string& text) {
    std::fprintf(stderr, "fieldreplace-batch: warning: %s\n", text.c_str());
  });
  bool barShown = false;
  options.Warning = [&](const std::string& warning) {
    if (barShown) std::fputc('\n', stderr);
    barShown = false;
    std::fprintf(stderr, "fieldreplace-batch: warning: %s\n", warning.c_str());
  };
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
  } catch (const replace::UnknownField& e) {
    if (barShown) std::fputc('\n', stderr);
    std::fprintf(stderr, "fieldreplace-batch: %s\n", e.what());
    return 2;
  } catch (const std::bad_alloc&) {
    if (barShown) std::fputc('\n', stderr);
    std::fprintf(stderr, "fieldreplace-batch: not enough memory for the pass\n");
    return 1;
  } catch (const std::exception& e) {
    if (barShown) std::fputc('\n', stderr);
    if (dbf::StopAsked()) {
      std::fprintf(stderr, "fieldreplace-batch: stopped by a signal; %s is unchanged\n",
                   operands[0].c_str());
      return dbf::StopExitStatus();
    }
    std::fprintf(stderr, "fieldreplace-batch: %s\n", e.what());
    return 1;
  }
  return 0;
}
