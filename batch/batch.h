// What both batch tools share:
//
//   CatchStopSignals   SIGINT and SIGTERM only raise a flag; StopOnSignal
//   StopOnSignal       makes it the run's stop, which the run looks at
//   StopExitStatus     between rows and while it waits for a table; the tool
//                      then exits with 128 plus the signal's number.
//   ProgressBar        the bar of rows done drawn on a terminal's stderr.
//   Messages           "tool: text" lines on stderr, the bar's line ended
//                      first; the checks that stdout took what it was given.
//
// Qt-free; the tools take the file-size limit as a full disk with
// dbf::TakeFileSizeLimitAsFullDisk before anything else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "dbf/progress.h"

namespace batch {

void CatchStopSignals();
bool StopAsked();
// 130 after SIGINT, 143 after SIGTERM.
int StopExitStatus();
// progress stops and gives up waiting once a signal came.
void StopOnSignal(dbf::RunProgress& progress);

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
  // "tool: warning: text" on stderr.
  void Warn(const std::string& text);

 private:
  std::string tool_;
  ProgressBar& bar_;
};

// Whether what went to out reached it: a full disk or a closed pipe makes
// --help, --version and the reports fail.
bool Written(std::FILE* out);
// The exit status after printing to stdout: 0, or 1 after tool said why.
int Printed(const std::string& tool);

}  // namespace batch
