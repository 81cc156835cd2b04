// How a run of either core and the program that started it talk while it
// runs: the run tells its stage, its rows and what it read around; it asks
// whether to stop and whether to go on waiting for a table someone holds.
// Every member may be left empty: nothing is told, nothing stops the run.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "dbf/messages.h"

namespace dbf {

// A stop asked for during a run (a signal, a closed window); the tables are
// left as they were.
class RunStopped : public std::runtime_error {
 public:
  RunStopped() : std::runtime_error(Tr("stopped")) {}
};

// The file a wait under way on this thread is for, and who holds it ("a
// POSIX lock of process 1234", "another run of this tool"; empty when it
// cannot be told): what a window shows while Cancelled is asked. Both
// empty outside the waits.
struct HeldFile {
  std::string Path;
  std::string Holder;
};
HeldFile FileWaitedFor();
// Set by the waits themselves, and cleared when they end.
void SetFileWaitedFor(HeldFile held);

struct RunProgress {
  // A stage of the run, as the window's status line names it (code page 1251).
  std::function<void(const std::string& status)> Status;
  // The run is at done of total: the conversion calls it as each row begins
  // (again while the row is still being read) and with done == total when
  // the rows are through, the replacement every 4,096 steps of its pass (a
  // key of B read, a record of A checked or written) and at the end. Called
  // often, so it must be cheap.
  std::function<void(std::size_t done, std::size_t total)> Rows;
  // Asked between rows: true stops the run with RunStopped, the tables as
  // they were.
  std::function<bool()> Stopped;
  // Asked while a table held by another program or run is waited for: true
  // gives up the wait, and the open fails as held. A stop gives it up too.
  std::function<bool()> Cancelled;
  // Each thing the tables' opens and reads found amiss and read around, and
  // each the run did on its own (UTF-8, one line, naming the file): records
  // or a memo file missing, memo texts or numbers cut, code pages, a stopped
  // run's change set aside, files that could not be removed.
  std::function<void(const std::string& warning)> Warning;

  void ShowStatus(const std::string& status) const {
    if (Status) Status(status);
  }
  void ShowRows(std::size_t done, std::size_t total) const {
    if (Rows) Rows(done, total);
  }
  void Warn(const std::string& warning) const {
    if (Warning) Warning(warning);
  }
  void StopIfAsked() const {
    if (Stopped && Stopped()) throw RunStopped();
  }
  bool WaitGivenUp() const { return (Stopped && Stopped()) || (Cancelled && Cancelled()); }
  // WaitGivenUp for a table handle or a put; this must outlive them.
  std::function<bool()> WaitCancel() const {
    return [this] { return WaitGivenUp(); };
  }
  // Warn for a put, which tells what it did on its own; this must outlive it.
  std::function<void(const std::string&)> WarnTo() const {
    return [this](const std::string& warning) { Warn(warning); };
  }
};

}  // namespace dbf
