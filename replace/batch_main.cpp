// fieldreplace-batch: what choosing the two tables, picking the three fields
// and pressing "Заменить" does in the fieldreplace window.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/options.h"
#include "dbf/messages.h"
#include "dbf/start_up.h"
#include "replace/replace.h"

namespace {

// The tool's name, which both the answers to --help and --version and the run's messages use.
constexpr const char* kTool = "fieldreplace-batch";

// Kept untranslated here; it is translated through dbf::Tr only when AnsweredWithoutRun needs it.
constexpr const char* kUsage = dbf::N_(
    "usage: fieldreplace-batch [--dry-run] [-q|--quiet] [-v|--verbose]\n"
    "                          [--trim-keys] TABLE_A FIELD_A TABLE_B KEY_B VALUE_B\n"
    "       fieldreplace-batch --help | --version\n"
    "\n"
    "In table A (a file such as data/a.dbf), replaces the value of FIELD_A with\n"
    "the value of VALUE_B of table B wherever B's KEY_B equals it. Field names\n"
    "are matched as the window shows them; Latin letters without case. Names\n"
    "given in UTF-8 also find fields stored in code page 866.\n"
    "\n"
    "  --dry-run      run the pass without writing any file and report its counts\n"
    "  --trim-keys    compare B's text keys without the blanks at their end, as\n"
    "                 A's values are compared; without it a key shorter than its\n"
    "                 field keeps its blanks and matches no text of A\n"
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
    "code pages (866, 1251), which no key can then match, keys of B ending in\n"
    "blanks, which match no text of A without --trim-keys, and texts of B cut to\n"
    "fit A's field.\n"
    "\n"
    "Exit status: 0 done, 1 the pass failed and A is unchanged (the reason is on\n"
    "stderr), 2 wrong usage or a field name a table does not have, 130 or 143\n"
    "stopped by SIGINT or SIGTERM, A unchanged.\n");

// Five operands, in the usage's order TABLE_A FIELD_A TABLE_B KEY_B VALUE_B; main reads them as
// operands[0] to operands[4].
constexpr batch::OptionSet kOptions{.tableChoices = false, .keys = true, .operands = 5};

// "a.dbf: 1000 records read, 812 values replaced, 188 records matched no key
// of b.dbf"
std::string ResultLine(const replace::ReplaceRequest& request,
                       const replace::ReplaceResult& result) {
  // Each count picks its singular or plural wording through Trn and is passed twice: once to
  // choose the form, once for %d. With Read 1, Replaced 0 and Unmatched 1, the line reads "a.dbf:
  // 1 record read, 0 values replaced, 1 record matched no key of b.dbf".
  return dbf::Trf("%s: %s read, %s replaced, %s matched no key of %s", request.PathA + ".dbf",
                  dbf::Trn("%d record", "%d records", result.Read, result.Read),
                  dbf::Trn("%d value", "%d values", result.Replaced, result.Replaced),
                  dbf::Trn("%d record", "%d records", result.Unmatched, result.Unmatched),
                  request.PathB + ".dbf");
}

}  // namespace

int main(int argc, char** argv) {
  dbf::TakeFileSizeLimitAsFullDisk();
  // Messages follow the locale, unlike the window, which sets Russian.
  dbf::SpeakLanguage(dbf::Language::kOfLocale);
  batch::CommandLine line;
  const batch::Parsed parsed = batch::ParseCommandLine(argc, argv, kOptions, line);
  // When the parse leaves nothing to run, AnsweredWithoutRun gives the exit status and main
  // returns it at once.
  if (auto status = batch::AnsweredWithoutRun(parsed, kTool, dbf::Tr(kUsage))) return *status;
  const std::vector<std::string>& operands = line.operands;
  const bool quiet = line.quiet;
  const bool verbose = line.verbose;
  const bool dryRun = line.dryRun;
  // The pass adds .dbf to each table path to name its file. Field names go to code page 1251,
  // which StoredName matches directly or, for a DOS table, after AnsiToOem.
  replace::ReplaceRequest request{dbf::TablePathOf(operands[0]), dbf::Utf8ToCp1251(operands[1]),
                                  dbf::TablePathOf(operands[2]), dbf::Utf8ToCp1251(operands[3]),
                                  dbf::Utf8ToCp1251(operands[4])};
  // The pass counts a step for each key of B read and for each record of A
  // written: its counts are steps, not records.
  batch::ToolRun run(kTool, !quiet && ::isatty(STDERR_FILENO) != 0, dbf::Tr("steps"));
  batch::Messages& messages = run.messages;
  // A dry run reads the disk and keeps every change of the pass in memory.
  const std::unique_ptr<dbf::FileSystem> dryRunFiles =
      dryRun ? dbf::MakeDryRunFileSystem(dbf::OsFileSystem()) : nullptr;
  replace::ReplaceOptions options;
  // Only a dry run replaces the pass's files. The unique_ptr outlives the pass, since options
  // keeps only a raw pointer to it.
  if (dryRunFiles) options.Files = dryRunFiles.get();
  options.TrimKeys = line.trimKeys;
  // A dry run always prints its line, even with --quiet. Without -v, a quiet run or one with
  // stdout piped prints none.
  const bool resultLine = dryRun || verbose || (!quiet && ::isatty(STDOUT_FILENO) != 0);
  try {
    const replace::ReplaceResult result =
        replace::ReplaceFieldValues(request, run.progress, options);
    // The bar is finished before any warning or result line is written.
    run.bar.Finish();
    // These cut warnings go to stderr whatever --quiet says.
    for (const dbf::FieldCuts& cut : result.Cuts)
      messages.Say(dbf::CutWarningLine(cut));
    for (const replace::TextCuts& cut : result.TextsCut)
      messages.Say(replace::TextCutWarningLine(cut));
    if (resultLine) {
      const std::string said = ResultLine(request, result);
      std::printf("%s\n", dryRun ? dbf::Trf("%s (dry run: nothing was written)", said).c_str()
                                 : said.c_str());
    }
    // A failed write to stdout, such as a full disk or a closed pipe, is thrown here so that
    // catch(...) reports it as a failed pass with errno's text.
    if (!batch::Written(stdout)) throw dbf::FileError("stdout", dbf::ErrorText(errno));
  } catch (const replace::UnknownField& e) {
    messages.Say(e.what());
    // A field name the table lacks is a usage error; the message lists the fields it has.
    return 2;
  } catch (...) {
    // Failed is called inside the handler with the wording for lack of memory and for a stop by
    // signal; the status it returns becomes the exit status.
    return messages.Failed(dbf::Tr("not enough memory for the pass"),
                           dbf::Trf("stopped by a signal; %s is unchanged", operands[0]));
  }
  return 0;
}
