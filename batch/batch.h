// What both batch tools share:
//
//   ToolRun            the RunProgress of a tool's run, wired to its bar and
//                      messages; SIGINT and SIGTERM only raise a flag, which
//                      the run looks at between rows and while it waits for
//                      a table, and the tool exits with 128 plus the signal.
//   ProgressBar        the bar of rows done drawn on a terminal's stderr.
//   Messages           "tool: text" lines on stderr, the bar's line ended
//                      first; what ended a run and the exit status it gives.
//   Written, Printed   whether stdout took what it was given.
//
// Qt-free; the tools take the file-size limit as a full disk with
// dbf::TakeFileSizeLimitAsFullDisk before anything else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <set>
#include <string>

#include "dbf/progress.h"

namespace batch {

// "[#######          ]  25% 2500/10000 rows  1200 rows/s", redrawn in place
// at most ten times a second; nothing when not shown.
class ProgressBar {
 public:
  ProgressBar(bool shown, std::string unit, std::FILE* out = stderr);
  void Rows(std::size_t done, std::size_t total);
  // Draws the last count and ends the bar's line, so that what follows
  // starts a line of its own.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(Clock::time_point now);

  bool shown_;
  std::string unit_;
  std::FILE* out_;
  bool drawn_ = false;
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

class Messages {
 public:
  Messages(std::string tool, ProgressBar& bar) : tool_(std::move(tool)), bar_(bar) {}
  // "tool: text" on stderr.
  void Say(const std::string& text);
  // "tool: warning: text" on stderr, "warning" in the language spoken; a text
  // already said in this run is not said again.
  void Warn(const std::string& text);
  // Inside a catch block: says what ended the run and returns the exit
  // status. After a signal (130 for SIGINT, 143 for SIGTERM) it says stopped
  // ("stopped by a signal; the target is unchanged"); a failed allocation
  // says outOfMemory; any other error is its message, status 1. Both texts
  // come in the language spoken.
  int Failed(const std::string& outOfMemory, const std::string& stopped);

 private:
  std::string tool_;
  ProgressBar& bar_;
  std::set<std::string> warned_;
};

// One run of a tool: progress draws bar, says warnings through messages and
// stops once SIGINT or SIGTERM came (caught from here on); its Status is the
// tool's to set. While it lives, what the table code reports on its own is
// said as a warning too.
class ToolRun {
 public:
  ToolRun(std::string tool, bool showBar, std::string unit);
  ~ToolRun();
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  ProgressBar bar;
  Messages messages;
  dbf::RunProgress progress;
};

// Whether what went to out reached it: a full disk or a closed pipe makes
// --help, --version and the reports fail.
bool Written(std::FILE* out);
// The exit status after printing to stdout: 0, or 1 after tool said why.
int Printed(const std::string& tool);

}  // namespace batch
