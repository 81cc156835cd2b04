// fieldtransfer-batch: runs a saved job without a window, as pressing
// "Конвертировать" would after loading the job into a freshly started program.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "dbf/stop_signals.h"
#include "rules/captions.h"

namespace {

constexpr const char* kUsage =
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
    "                 the target the run creates (0x65 for 866, 0xC9 for 1251)\n"
    "  --dry-run      run the job without writing any file, then report the tables,\n"
    "                 the mode, the rows and what each rule did\n"
    "  -q, --quiet    no status lines and no progress bar, also on a terminal\n"
    "  -v, --verbose  the status lines also when stdout is no terminal\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "\n"
    "On a terminal the status lines go to stdout and a progress bar to stderr;\n"
    "elsewhere the tool is quiet. Warnings and errors always go to stderr, among\n"
    "them a table whose header marks another code page than the job reads it in.\n"
    "\n"
    "Exit status: 0 done, 1 the run failed and the target is unchanged (the reason\n"
    "is on stderr), 2 wrong usage, 130 or 143 stopped by SIGINT or SIGTERM, the\n"
    "target unchanged.\n";

struct Options {
  std::string jobFile;
  bool dryRun = false;
  bool quiet = false;
  bool verbose = false;
  bool markCodePage = false;
  convert::TablePaths tables;
};

enum class Parsed { kRun, kHelp, kVersion, kWrongUsage };

// A table as the job's paths name it: a script passing "x.dbf" means table x.
std::string TableArgument(std::string_view arg) {
  std::string path(arg);
  if (path.size() > 4 && dbf::LatinLower(path.substr(path.size() - 4)) == ".dbf") {
    path.resize(path.size() - 4);
  }
  return path;
}

Parsed ParseOptions(int argc, char** argv, Options& options) {
  bool onlyFiles = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (!onlyFiles && (arg == "--source" || arg == "--target")) {
      if (k + 1 >= argc || argv[k + 1][0] == '\0') return Parsed::kWrongUsage;
      (arg == "--source" ? options.tables.Source : options.tables.Target) =
          TableArgument(argv[++k]);
    } else if (onlyFiles || arg.empty() || arg[0] != '-') {
      if (!options.jobFile.empty()) return Parsed::kWrongUsage;
      options.jobFile = arg;
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "-h" || arg == "--help") {
      return Parsed::kHelp;
    } else if (arg == "--version") {
      return Parsed::kVersion;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--mark-codepage") {
      options.markCodePage = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else {
      return Parsed::kWrongUsage;
    }
  }
  return options.jobFile.empty() ? Parsed::kWrongUsage : Parsed::kRun;
}

// Shows the run: the status lines without the per-row ones, and a progress
// bar of rows done, rows of the source and rows per second.
class Progress {
 public:
  Progress(bool lines, bool bar) : lines_(lines), bar_(bar) {}

  void operator()(const std::string& status) {
    if (status.compare(0, convert::kStatusRows.size(), convert::kStatusRows) != 0) {
      EndBar();
      if (!lines_) return;
      std::printf("%s\n", dbf::Cp1251ToUtf8(status).c_str());
      // Status lines nobody can read: the run stops before it changes a table.
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw dbf::FileError("stdout", dbf::ErrorText(errno));
      }
      return;
    }
    if (!bar_) return;
    ++rows_;
    // The clock is looked at now and then, not on every row.
    if ((rows_ & 1023) != 1) return;
    auto now = Clock::now();
    if (barShown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Draw(now);
  }

  void Finish() { EndBar(); }

 private:
  using Clock = std::chrono::steady_clock;

  void Draw(Clock::time_point now) {
    if (!barShown_) start_ = now;
    barShown_ = true;
    const std::size_t total = formul::SourceRows.RowCount();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const int width = 30;
    const int filled = total ? static_cast<int>(width * rows_ / total) : width;
    std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu rows  %.0f rows/s ", filled,
                 "##############################", width - filled, "", rows_, total,
                 seconds > 0 ? static_cast<double>(rows_) / seconds : 0.0);
    std::fflush(stderr);
  }

  void EndBar() {
    if (!barShown_) return;
    Draw(Clock::now());
    std::fprintf(stderr, "\n");
    barShown_ = false;
  }

  bool lines_;
  bool bar_;
  bool barShown_ = false;
  std::size_t rows_ = 0;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

// ---------------------------------------------------------------- dry run

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text);
  quoted += '"';
  return quoted;
}

std::string CodePageName(int codePage) {
  return Quoted(captions::kCodePages[codePage == 1 || codePage == 2 ? codePage : 0]);
}

std::string ModeName(int mode) {
  std::string name = std::to_string(mode);
  if (mode >= 0 && mode <= 2) name.append(" ").append(Quoted(captions::kModes[mode]));
  return name;
}

// A rule as the rule dialog shows its kind, with its range or condition.
std::string RuleHeading(const formul::_Rec& rule) {
  if (rule.Type >= captions::kRuleKinds.size()) {
    return "kind " + std::to_string(rule.Type) + ", never applied";
  }
  std::string heading = Quoted(captions::kRuleKinds[rule.Type]);
  if (rule.Type == 1) {
    heading.append(" ").append(std::to_string(rule.Start));
    heading.append("..").append(std::to_string(rule.Finish));
  } else if (rule.Type >= 2) {
    heading.append(" ").append(dbf::Cp1251ToUtf8(rule.Formula));
  }
  return heading;
}

// What a run of job did in memory, for a user deciding whether to run it.
void ReportDryRun(const std::string& jobFile, const convert::ConversionJob& job,
                  const convert::RunCounts& counts, bool targetExisted,
                  std::uint32_t targetRecords) {
  const std::string source = job.SourcePath + ".dbf";  // paths are native already
  const std::string target = job.TargetPath + ".dbf";
  std::printf("dry run of %s: nothing was written\n", jobFile.c_str());
  if (job.Mode == 0) {
    std::printf("source  %s: not read in this mode\n", source.c_str());
  } else {
    std::printf("source  %s: %llu records, code page %s\n", source.c_str(),
                static_cast<unsigned long long>(counts.Rows),
                CodePageName(job.SourceCodePage).c_str());
  }
  const char* fate = job.Mode == 2   ? "would be filled"
                     : targetExisted ? "would be replaced"
                                     : "would be created";
  std::printf("target  %s: %s, code page %s, %zu output fields\n", target.c_str(), fate,
              CodePageName(job.TargetCodePage).c_str(), job.OutputFields.size());
  std::printf("mode    %s\n", ModeName(job.Mode).c_str());
  std::printf(
      "rows    %llu walked; the target would hold %u records (%llu appended, %llu "
      "filled in place)\n",
      static_cast<unsigned long long>(counts.Rows), targetRecords,
      static_cast<unsigned long long>(counts.Appended),
      static_cast<unsigned long long>(counts.Rewritten));
  std::printf("rules   %zu\n", job.Rules.size());
  for (std::size_t r = 0; r < job.Rules.size(); ++r) {
    const formul::_Rec& rule = job.Rules[r];
    std::printf("  %zu. %s\n", r + 1, RuleHeading(rule).c_str());
    if (r < counts.Rules.size()) {
      std::printf("     applied to %llu rows",
                  static_cast<unsigned long long>(counts.Rules[r].Applied));
      if (rule.Type == 3 || rule.Type == 4) {
        std::printf(", rejected %llu", static_cast<unsigned long long>(counts.Rules[r].Rejected));
      }
      std::printf("\n");
    }
    for (const std::string& instruction : rule.Instructions)
      std::printf("     %s\n", dbf::Cp1251ToUtf8(instruction).c_str());
  }
}

// Runs job with every change kept in memory and reports what it would do.
std::vector<dbf::FieldCuts> DryRun(const std::string& jobFile, convert::ConversionJob& job,
                                   Progress& progress, convert::RunCounts& counts) {
  const std::unique_ptr<dbf::FileSystem> files = dbf::MakeDryRunFileSystem(dbf::OsFileSystem());
  dbf::SetFileSystem(files.get());
  struct Restore {
    ~Restore() { dbf::SetFileSystem(nullptr); }
  } restore;
  const bool targetExisted = dbf::TableFileExists(job.TargetPath);
  auto cuts = convert::RunConversion(job, std::ref(progress), &counts, dbf::StopAsked);
  progress.Finish();
  dbf::TDBF_Table target;
  dbf::OpenTableOrThrow(target, job.TargetPath, "r", dbf::kOpenOnce);
  const std::uint32_t records = dbf::GetHeader(target).RecordCount;
  dbf::CloseTable(target);
  ReportDryRun(jobFile, job, counts, targetExisted, records);
  return cuts;
}

// Whether what went to out reached it: a full disk or a closed pipe makes
// --help, --version and the reports fail.
bool Written(std::FILE* out) {
  return std::fflush(out) == 0 && !std::ferror(out);
}

int Printed(std::FILE* out) {
  if (Written(out)) return 0;
  std::fprintf(stderr, "fieldtransfer-batch: stdout: %s\n", dbf::ErrorText(errno).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit is a full disk to this program: the write fails and is
  // reported, the tables stay as they were, instead of a signal ending it.
  std::signal(SIGXFSZ, SIG_IGN);
  Options options;
  switch (ParseOptions(argc, argv, options)) {
    case Parsed::kHelp:
      std::fputs(kUsage, stdout);
      return Printed(stdout);
    case Parsed::kVersion:
      std::printf("fieldtransfer-batch %s\n", FT_VERSION);
      return Printed(stdout);
    case Parsed::kWrongUsage:
      std::fputs(kUsage, stderr);
      return 2;
    case Parsed::kRun:
      break;
  }
  dbf::CatchStopSignals();
  dbf::SetWarningSink([](const std::string& text) {
    std::fprintf(stderr, "fieldtransfer-batch: warning: %s\n", text.c_str());
  });
  const bool lines = options.verbose || (!options.quiet && ::isatty(STDOUT_FILENO) != 0);
  Progress progress(lines, !options.quiet && ::isatty(STDERR_FILENO) != 0);
  try {
    // Looked at without opening: a FIFO must not make the tool wait.
    if (!dbf::OsFileSystem().Exists(options.jobFile)) {
      throw dbf::FileError(options.jobFile, dbf::ErrorText(ENOENT));
    }
    // A freshly started program: no tables chosen, no fields, no rules.
    formul::ClearSourceRows();
    formul::Vars.Clear();
    convert::ConversionJob job;
    convert::LoadJob(options.jobFile, job, {}, options.tables);
    if (job.TargetPath.empty()) {
      throw std::runtime_error(options.jobFile + ": no target table (Path2)");
    }
    job.MarkCodePage = options.markCodePage;
    for (const convert::CodePageClash& clash : convert::CodePageClashes(job))
      std::fprintf(stderr, "fieldtransfer-batch: %s\n", convert::ClashWarningLine(clash).c_str());
    convert::RunCounts counts;
    const auto cuts =
        options.dryRun ? DryRun(options.jobFile, job, progress, counts)
                       : convert::RunConversion(job, std::ref(progress), &counts, dbf::StopAsked);
    progress.Finish();
    for (const std::string& warning : counts.Warnings)
      std::fprintf(stderr, "fieldtransfer-batch: warning: %s\n", warning.c_str());
    for (const dbf::FieldCuts& cut : cuts)
      std::fprintf(stderr, "fieldtransfer-batch: %s\n", dbf::CutWarningLine(cut).c_str());
    if (!Written(stdout)) throw dbf::FileError("stdout", dbf::ErrorText(errno));
  } catch (const std::bad_alloc&) {
    progress.Finish();
    std::fprintf(stderr, "fieldtransfer-batch: not enough memory for the run\n");
    return 1;
  } catch (const std::exception& e) {
    progress.Finish();
    if (dbf::StopAsked()) {
      std::fprintf(stderr, "fieldtransfer-batch: stopped by a signal; the target is unchanged\n");
      return dbf::StopExitStatus();
    }
    std::fprintf(stderr, "fieldtransfer-batch: %s\n", e.what());
    return 1;
  }
  return 0;
}
