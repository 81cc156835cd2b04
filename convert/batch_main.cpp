// fieldtransfer-batch: runs a saved job without a window, as pressing
// "Конвертировать" would after loading the job into a freshly started program.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"
#include "batch/options.h"
#include "convert/convert.h"
#include "dbf/messages.h"
#include "dbf/start_up.h"
#include "rules/captions.h"

namespace {

constexpr const char* kTool = "fieldtransfer-batch";

constexpr const char* kUsage = dbf::N_(
    "usage: fieldtransfer-batch [--dry-run] [-q|--quiet] [-v|--verbose]\n"
    "                           [--source PATH] [--target PATH] [--mark-codepage]\n"
    "                           JOB_SET.ini\n"
    "       fieldtransfer-batch --help | --version\n"
    "\n"
    "Runs the conversion a settings file describes, as the fieldtransfer window\n"
    "does after \"Загрузить параметры\" and \"Конвертировать\".\n"
    "\n"
    "  --source PATH  read this table instead of the job's source (Path1)\n"
    "  --target PATH  write this table instead of the job's target (Path2);\n"
    "                 a PATH names the table without or with its .dbf\n"
    "  --mark-codepage  write the code-page mark of its text into the header of\n"
    "                 the target the run creates (0x65 for 866, 0xC9 for 1251;\n"
    "                 none, with a warning, where that code page is not known),\n"
    "                 and NAME.cpg beside it (\"CP866\", \"CP1251\")\n"
    "  --dry-run      run the job without writing any file, then report the tables,\n"
    "                 the mode, the rows and what each rule did\n"
    "  -q, --quiet    no status lines and no progress bar, also on a terminal\n"
    "  -v, --verbose  the status lines also when stdout is no terminal\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "\n"
    "On a terminal the status lines go to stdout and a progress bar to stderr;\n"
    "elsewhere the tool is quiet. Warnings and errors always go to stderr, among\n"
    "them a table whose text, header mark or .cpg shows another code page than\n"
    "the job reads it in, a .cpg naming a code page these tools do not read, and\n"
    "signs the other code page lacks, written as look-alikes.\n"
    "\n"
    "Exit status: 0 done, 1 the run failed and the target is unchanged (the reason\n"
    "is on stderr), 2 wrong usage, 130 or 143 stopped by SIGINT or SIGTERM, the\n"
    "target unchanged.\n");

constexpr batch::OptionSet kOptions{.tableChoices = true, .operands = 1};

// The run's stages as status lines on stdout, ending the bar's line.
void StatusLines(batch::ToolRun& run, bool shown) {
  run.progress.Status = [&run, shown](const std::string& status) {
    run.bar.Finish();
    if (!shown) return;
    std::printf("%s\n", dbf::Cp1251ToUtf8(status).c_str());
    // Status lines nobody can read: the run stops before it changes a table.
    if (!batch::Written(stdout)) throw dbf::FileError("stdout", dbf::ErrorText(errno));
  };
}

// ---------------------------------------------------------------- dry run

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text);
  quoted += '"';
  return quoted;
}

std::string CodePageName(convert::CodePageChoice choice) {
  const int k = static_cast<int>(choice);
  return Quoted(captions::kCodePages[k == 1 || k == 2 ? k : 0]);
}

// The mode as it is saved, and its caption.
std::string ModeName(convert::ConversionMode mode) {
  const int k = static_cast<int>(mode);
  std::string name = std::to_string(k);
  if (k >= 0 && k <= 2) name.append(" ").append(Quoted(captions::kModes[k]));
  return name;
}

// A rule as the rule dialog shows its kind, with its range or condition.
std::string RuleHeading(const formul::_Rec& rule) {
  const auto kind = static_cast<std::size_t>(rule.Type);
  if (kind >= captions::kRuleKinds.size()) return dbf::Trf("kind %d, never applied", kind);
  std::string heading = Quoted(captions::kRuleKinds[kind]);
  if (rule.Type == formul::RuleType::kRowRange) {
    heading.append(" ").append(std::to_string(rule.Start));
    heading.append("..").append(std::to_string(rule.Finish));
  } else if (formul::HasFormula(rule.Type)) {
    heading.append(" ").append(dbf::Cp1251ToUtf8(rule.Formula));
  }
  return heading;
}

// The code page the source's text shows, which its choice may contradict.
std::string TextShown(const convert::ConversionJob& job) {
  const int shown = dbf::TableTextCodePage(*job.Files, job.SourcePath);
  return shown == 0 ? dbf::Tr("its text shows no code page")
                    : dbf::Trf("its text reads as %d", shown);
}

// One line of the report on stdout.
void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
}

// "applied to 2 rows, rejected 1": what a rule did; rejected only for the
// kinds that skip rows.
std::string RuleCounted(const convert::RuleCount& count, bool skipsRows) {
  const std::uint64_t applied = count.Applied;
  if (!skipsRows) return dbf::Trn("applied to %d row", "applied to %d rows", applied, applied);
  return dbf::Trn("applied to %d row, rejected %d", "applied to %d rows, rejected %d", applied,
                  applied, count.Rejected);
}

// What a run of job did in memory, for a user deciding whether to run it.
void ReportDryRun(const std::string& jobFile, const convert::ConversionJob& job,
                  const convert::RunCounts& counts, bool targetExisted, std::uint32_t targetRecords,
                  const std::vector<std::string>& loadNotes) {
  const std::string source = job.SourcePath + ".dbf";  // paths are native already
  const std::string target = job.TargetPath + ".dbf";
  Report(dbf::Trf("dry run of %s: nothing was written", jobFile));
  if (job.Mode == convert::ConversionMode::kCreate) {
    Report(dbf::Trf("source  %s: not read in this mode", source));
  } else {
    Report(dbf::Trn("source  %s: %d record, code page %s, %s",
                    "source  %s: %d records, code page %s, %s", counts.Rows, source, counts.Rows,
                    CodePageName(job.SourceCodePage), TextShown(job)));
  }
  const char* fate = job.Mode == convert::ConversionMode::kFillRecords ? dbf::Tr("would be filled")
                     : targetExisted ? dbf::Tr("would be replaced")
                                     : dbf::Tr("would be created");
  const std::size_t fields = job.OutputFields.size();
  Report(dbf::Trn("target  %s: %s, code page %s, %d output field",
                  "target  %s: %s, code page %s, %d output fields", fields, target, fate,
                  CodePageName(job.TargetCodePage), fields));
  Report(dbf::Trf("mode    %s", ModeName(job.Mode)));
  for (const std::string& note : loadNotes)
    Report(dbf::Trf("note    %s", note));
  Report(
      dbf::Trn("rows    %d walked; the target would hold %d record (%d appended, %d filled in "
               "place)",
               "rows    %d walked; the target would hold %d records (%d appended, %d filled in "
               "place)",
               targetRecords, counts.Rows, targetRecords, counts.Appended, counts.Rewritten));
  Report(dbf::Trf("rules   %d", job.Rules.size()));
  for (std::size_t r = 0; r < job.Rules.size(); ++r) {
    const formul::_Rec& rule = job.Rules[r];
    std::printf("  %zu. %s\n", r + 1, RuleHeading(rule).c_str());
    if (r < counts.Rules.size()) {
      std::printf("     %s\n", RuleCounted(counts.Rules[r], formul::SkipsRows(rule.Type)).c_str());
    }
    for (const std::string& instruction : rule.Instructions)
      std::printf("     %s\n", dbf::Cp1251ToUtf8(instruction).c_str());
  }
}

// Runs job, whose files keep every change in memory, and reports what it
// would do.
convert::RunResult DryRun(const std::string& jobFile, const convert::ConversionJob& job,
                          formul::RunState& state, batch::ToolRun& run,
                          const std::vector<std::string>& loadNotes) {
  const bool targetExisted = dbf::TableFileExistsOrThrow(*job.Files, job.TargetPath);
  convert::RunResult result = convert::RunConversion(job, state, run.progress);
  run.bar.Finish();
  dbf::TDBF_Table target(*job.Files);
  dbf::OpenTableOrThrow(target, job.TargetPath, "r", dbf::kOpenOnce);
  const std::uint32_t records = dbf::GetHeader(target).RecordCount;
  dbf::CloseTable(target);
  ReportDryRun(jobFile, job, result.Counts, targetExisted, records, loadNotes);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  dbf::TakeFileSizeLimitAsFullDisk();
  dbf::SpeakLanguage(dbf::Language::kOfLocale);
  batch::CommandLine options;
  const batch::Parsed parsed = batch::ParseCommandLine(argc, argv, kOptions, options);
  if (auto status = batch::AnsweredWithoutRun(parsed, kTool, dbf::Tr(kUsage))) return *status;
  const std::string& jobFile = options.operands.front();
  // A table as the job's paths name it: a script passing "x.dbf" means table x.
  convert::TablePaths tables;
  if (!options.source.empty()) tables.Source = dbf::TablePathOf(options.source);
  if (!options.target.empty()) tables.Target = dbf::TablePathOf(options.target);
  const bool lines = options.verbose || (!options.quiet && ::isatty(STDOUT_FILENO) != 0);
  batch::ToolRun run(kTool, !options.quiet && ::isatty(STDERR_FILENO) != 0, dbf::Tr("rows"));
  StatusLines(run, lines);
  batch::Messages& messages = run.messages;
  // A freshly started program: no tables chosen, no fields, no rules, no
  // variables.
  formul::RunState state;
  // A dry run reads the disk and keeps every change of the run in memory.
  const std::unique_ptr<dbf::FileSystem> dryRun =
      options.dryRun ? dbf::MakeDryRunFileSystem(dbf::OsFileSystem()) : nullptr;
  dbf::FileSystem& files = dryRun ? *dryRun : dbf::OsFileSystem();
  try {
    // Looked at without opening: a FIFO must not make the tool wait.
    if (!files.Exists(jobFile)) {
      throw dbf::FileError(jobFile, dbf::ErrorText(ENOENT));
    }
    convert::ConversionJob fresh;
    fresh.Files = &files;
    convert::LoadOptions load;
    load.Paths = tables;
    load.Cancelled = run.progress.WaitCancel();
    convert::LoadedJob loaded = convert::LoadJob(jobFile, fresh, load);
    convert::ConversionJob& job = loaded.Job;
    if (loaded.SourceChanged) {
      state.SourceFields = dbf::ReadFieldListOrThrow(
          *job.Files, job.SourcePath, convert::kTableWaitMs, load.Cancelled, run.progress.Warning);
    }
    const std::vector<std::string>& loadNotes = loaded.Warnings;
    for (const std::string& note : loadNotes)
      messages.Say(note);
    if (job.TargetPath.empty()) {
      throw dbf::JobError(dbf::Trf("%s: no target table (Path2)", jobFile));
    }
    job.MarkCodePage = options.markCodePage;
    for (const convert::CodePageClash& clash : convert::CodePageClashes(job))
      messages.Warn(convert::ClashWarningLine(clash));
    // A .cpg of another code page is warned of and, in a dry run, reported
    // among the notes.
    std::vector<std::string> notes = loadNotes;
    for (std::string& warning : convert::ForeignCpgWarnings(job)) {
      messages.Warn(warning);
      notes.push_back(std::move(warning));
    }
    const convert::RunResult result = options.dryRun
                                          ? DryRun(jobFile, job, state, run, notes)
                                          : convert::RunConversion(job, state, run.progress);
    run.bar.Finish();
    for (const dbf::FieldCuts& cut : result.Cuts)
      messages.Say(dbf::CutWarningLine(cut));
    for (const dbf::FieldLookAlikes& lookAlikes : result.LookAlikes)
      messages.Say(dbf::LookAlikeWarningLine(lookAlikes));
    if (!batch::Written(stdout)) throw dbf::FileError("stdout", dbf::ErrorText(errno));
  } catch (...) {
    return messages.Failed(dbf::Tr("not enough memory for the run"),
                           dbf::Tr("stopped by a signal; the target is unchanged"));
  }
  return 0;
}
