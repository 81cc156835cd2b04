// fieldreplace-batch: what choosing the two tables, picking the three fields
// and pressing "Заменить" does in the fieldreplace window.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"
#include "dbf/messages.h"
#include "dbf/start_up.h"
#include "replace/replace.h"

namespace {

constexpr const char* kTool = "fieldreplace-batch";

constexpr const char* kUsage =
    "usage: fieldreplace-batch [--dry-run] [-q|--quiet] [-v|--verbose]\n"
    "                          TABLE_A FIELD_A TABLE_B KEY_B VALUE_B\n"
    "       fieldreplace-batch --help | --version\n"
    "\n"
    "In table A (a file such as data/a.dbf), replaces the value of FIELD_A with\n"
    "the value of VALUE_B of table B wherever B's KEY_B equals it. Field names\n"
    "are matched as the window shows them; Latin letters without case. Names\n"
    "given in UTF-8 also find fields stored in code page 866.\n"
    "\n"
    "  --dry-run      run the pass without writing any file and report its counts\n"
    "  -q, --quiet    no progress bar and no result line, also on a terminal\n"
    "                 (a dry run still prints its result line)\n"
    "  -v, --verbose  the result line also when stdout is no terminal\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "\n"
    "On a terminal a progress bar goes to stderr and, at the end, the result line\n"
    "to stdout: records of A read, values replaced, records whose value no key\n"
    "of B matched. Elsewhere the tool is quiet. Warnings and errors always go to\n"
    "stderr, among them A's field and B's key field holding text in different\n"
    "code pages (866, 1251), which no key can then match.\n"
    "\n"
    "Exit status: 0 done, 1 the pass failed and A is unchanged (the reason is on\n"
    "stderr), 2 wrong usage or a field name a table does not have, 130 or 143\n"
    "stopped by SIGINT or SIGTERM, A unchanged.\n";

// "1 record" or "2 records".
std::string Counted(std::uint64_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// "a.dbf: 1000 records read, 812 values replaced, 188 records matched no key
// of b.dbf"
std::string ResultLine(const replace::ReplaceRequest& request,
                       const replace::ReplaceResult& result) {
  return request.PathA + ".dbf: " + Counted(result.Read, "record") + " read, " +
         Counted(result.Replaced, "value") + " replaced, " + Counted(result.Unmatched, "record") +
         " matched no key of " + request.PathB + ".dbf";
}

}  // namespace

int main(int argc, char** argv) {
  dbf::TakeFileSizeLimitAsFullDisk();
  dbf::SpeakLanguage(dbf::Language::kOfLocale);
  std::vector<std::string> operands;
  bool quiet = false;
  bool verbose = false;
  bool dryRun = false;
  bool onlyOperands = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (onlyOperands || arg.empty() || arg[0] != '-') {
      operands.emplace_back(arg);
    } else if (arg == "--") {
      onlyOperands = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return batch::Printed(kTool);
    } else if (arg == "--version") {
      std::printf("%s %s\n", kTool, FT_VERSION);
      return batch::Printed(kTool);
    } else if (arg == "-q" || arg == "--quiet") {
      quiet = true;
    } else if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if (arg == "--dry-run") {
      dryRun = true;
    } else {
      operands.clear();
      break;
    }
  }
  if (operands.size() != 5) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  replace::ReplaceRequest request{dbf::TablePathOf(operands[0]), dbf::Utf8ToCp1251(operands[1]),
                                  dbf::TablePathOf(operands[2]), dbf::Utf8ToCp1251(operands[3]),
                                  dbf::Utf8ToCp1251(operands[4])};
  // The pass counts a step for each key of B read and for each record of A
  // written: its counts are steps, not records.
  batch::ToolRun run(kTool, !quiet && ::isatty(STDERR_FILENO) != 0, "steps");
  batch::Messages& messages = run.messages;
  // A dry run reads the disk and keeps every change of the pass in memory.
  const std::unique_ptr<dbf::FileSystem> dryRunFiles =
      dryRun ? dbf::MakeDryRunFileSystem(dbf::OsFileSystem()) : nullptr;
  replace::ReplaceOptions options;
  if (dryRunFiles) options.Files = dryRunFiles.get();
  const bool resultLine = dryRun || verbose || (!quiet && ::isatty(STDOUT_FILENO) != 0);
  try {
    const replace::ReplaceResult result =
        replace::ReplaceFieldValues(request, run.progress, options);
    run.bar.Finish();
    for (const dbf::FieldCuts& cut : result.Cuts)
      messages.Say(dbf::CutWarningLine(cut));
    if (resultLine) {
      std::printf("%s%s\n", ResultLine(request, result).c_str(),
                  dryRun ? " (dry run: nothing was written)" : "");
    }
    if (!batch::Written(stdout)) throw dbf::FileError("stdout", dbf::ErrorText(errno));
  } catch (const replace::UnknownField& e) {
    messages.Say(e.what());
    return 2;
  } catch (...) {
    return messages.Failed("the pass", operands[0]);
  }
  return 0;
}
