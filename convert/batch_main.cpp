// fieldtransfer-batch: runs a saved job without a window, as pressing
// "Конвертировать" would after loading the job into a freshly started program.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "convert/convert.h"

namespace {

constexpr const char* kUsage =
    "usage: fieldtransfer-batch JOB_SET.ini\n"
    "\n"
    "Runs the conversion a settings file describes, as the fieldtransfer window\n"
    "does after \"Загрузить параметры\" and \"Конвертировать\".\n"
    "\n"
    "Exit status: 0 done, 1 the run failed (the reason is on stderr), 2 wrong usage.\n";

// Shows the run: on a terminal a progress bar of rows done, rows of the
// source and rows per second; elsewhere the status lines without the
// per-row ones.
class Progress {
 public:
  explicit Progress(bool terminal) : terminal_(terminal) {}

  void operator()(const std::string& status) {
    if (status.compare(0, convert::kStatusRows.size(), convert::kStatusRows) != 0) {
      EndBar();
      std::printf("%s\n", dbf::Cp1251ToUtf8(status).c_str());
      std::fflush(stdout);
      return;
    }
    if (!terminal_) return;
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

  bool terminal_;
  bool barShown_ = false;
  std::size_t rows_ = 0;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit is a full disk to this program: the write fails and is
  // reported, the tables stay as they were, instead of a signal ending it.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string jobFile = argv[1];
  Progress progress(::isatty(STDERR_FILENO) != 0);
  try {
    if (!std::ifstream(jobFile)) {
      throw dbf::FileError(jobFile, dbf::ErrorText(errno));
    }
    // A freshly started program: no tables chosen, no fields, no rules.
    formul::ClearSourceRows();
    formul::Vars.Clear();
    convert::ConversionJob job;
    convert::LoadJob(jobFile, job);
    const auto cuts = convert::RunConversion(job, std::ref(progress));
    progress.Finish();
    for (const dbf::FieldCuts& cut : cuts)
      std::fprintf(stderr, "fieldtransfer-batch: %s\n", dbf::CutWarningLine(cut).c_str());
  } catch (const std::exception& e) {
    progress.Finish();
    std::fprintf(stderr, "fieldtransfer-batch: %s\n", e.what());
    return 1;
  }
  return 0;
}
