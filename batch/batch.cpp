/*
 * Ties a tool run's progress callbacks to a terminal progress bar and a stderr message writer, and
 * turns SIGINT and SIGTERM into a flag. The signal handler only stores the signal number in a
 * shared atomic. RunProgress's Stopped polls that flag, and Messages::Failed reads it again to
 * pick the exit status. Messages ends the bar's line before each text, so a message never lands in
 * the middle of the bar. Written and Printed flush stdout and check whether it took the output.
 */
#include "batch/batch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <new>

#include "dbf/dbf.h"
#include "dbf/messages.h"

namespace batch {

namespace {

// A function-local static, so the handler and every reader share one flag; zero means no signal
// has come.
std::atomic<int>& StopSignal() {
  static std::atomic<int> signal{0};
  return signal;
}

// Only an atomic store happens here, which keeps the handler within what a signal handler may do;
// the run stops when it next polls.
extern "C" void RaiseStopFlag(int signal) {
  StopSignal().store(signal);
}

// sa_flags stays zero from the value-initialisation, so without SA_RESTART a blocking call
// interrupted by the signal returns EINTR instead of resuming.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = RaiseStopFlag;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool StopAsked() {
  return StopSignal().load() != 0;
}

// With the usual numbers, SIGINT (2) gives 130 and SIGTERM (15) gives 143.
int StopExitStatus() {
  return 128 + StopSignal().load();
}

}  // namespace

// ---------------------------------------------------------------- progress bar

ProgressBar::ProgressBar(bool shown, std::string unit, std::FILE* out)
    : shown_(shown), unit_(std::move(unit)), out_(out) {}

// The counts are stored on every call so Finish can draw the last ones, but after the first draw a
// redraw needs done to be a multiple of 1024 and 100 ms since the last draw.
void ProgressBar::Rows(std::size_t done, std::size_t total) {
  if (!shown_) return;
  done_ = done;
  total_ = total;
  // The clock is looked at now and then, not on every row.
  if (drawn_ && done % 1024 != 0) return;
  const auto now = Clock::now();
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  Draw(now);
}

// Does nothing before the first draw, so a message printed before any row leaves no empty line;
// clearing drawn_ makes the next draw restart the clock.
void ProgressBar::Finish() {
  if (!drawn_) return;
  Draw(Clock::now());
  std::fputc('\n', out_);
  drawn_ = false;
}

// The first draw after construction or Finish sets the start time, so the rate counts from the
// first drawn row.
void ProgressBar::Draw(Clock::time_point now) {
  if (!drawn_) start_ = now;
  drawn_ = true;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const int width = 30;
  // Integer math: 2500 done of 10000 gives 30*2500/10000 = 7 marks and 25%; a zero total shows a
  // full bar at 100% instead of dividing by zero.
  const int filled = total_ ? static_cast<int>(width * done_ / total_) : width;
  const int percent = total_ ? static_cast<int>(100 * done_ / total_) : 100;
  // %.*s prints the first filled marks of the 30-mark string and %*s pads the rest with spaces;
  // the leading \r makes each draw overwrite the last.
  std::fprintf(out_, "\r[%.*s%*s] %3d%% %zu/%zu %s  %.0f %s/s ", filled,
               "##############################", width - filled, "", percent, done_, total_,
               unit_.c_str(), seconds > 0 ? static_cast<double>(done_) / seconds : 0.0,
               unit_.c_str());
  std::fflush(out_);
}

// ---------------------------------------------------------------- messages

void Messages::Say(const std::string& text) {
  // Ends the bar's line first, so the text starts on a line of its own.
  bar_.Finish();
  std::fprintf(stderr, "%s: %s\n", tool_.c_str(), text.c_str());
}

void Messages::Warn(const std::string& text) {
  // A table read twice (its fields for the job, then its rows) warns twice
  // of the same; the user hears it once.
  if (!warned_.insert(text).second) return;
  Say(dbf::Trf("warning: %s", text));
}

// bad_alloc is matched before std::exception. Any other error that arrives while the stop flag is
// set is reported as stopped, whatever its own message says.
int Messages::Failed(const std::string& outOfMemory, const std::string& stopped) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    Say(outOfMemory);
    return 1;
  } catch (const std::exception& e) {
    if (StopAsked()) {
      Say(stopped);
      return StopExitStatus();
    }
    Say(e.what());
    return 1;
  }
}

// ---------------------------------------------------------------- a run

ToolRun::ToolRun(std::string tool, bool showBar, std::string unit)
    : bar(showBar, std::move(unit)), messages(std::move(tool), bar) {
  // These lambdas capture this, which is why ToolRun cannot be copied; bar and messages are
  // declared before progress, so they already exist when the lambdas are set.
  progress.Rows = [this](std::size_t done, std::size_t total) { bar.Rows(done, total); };
  progress.Warning = [this](const std::string& warning) { messages.Warn(warning); };
  // The handlers are installed before Stopped is wired, so a signal from here on raises the flag
  // the run polls.
  CatchStopSignals();
  progress.Stopped = StopAsked;
}

ToolRun::~ToolRun() {}

// ---------------------------------------------------------------- stdout

bool Written(std::FILE* out) {
  // fflush pushes out buffered output, so a full disk or a closed pipe shows up now; ferror also
  // catches failures from earlier writes.
  return std::fflush(out) == 0 && !std::ferror(out);
}

int Printed(const std::string& tool) {
  if (Written(stdout)) return 0;
  std::fprintf(stderr, "%s: stdout: %s\n", tool.c_str(), dbf::ErrorText(errno).c_str());
  return 1;
}

}  // namespace batch
