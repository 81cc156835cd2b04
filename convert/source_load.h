// The source's records read into the run state's rows on a thread of their
// own, so that the rules work on the first rows while later ones are still
// being read: reading a large table takes about as long as transferring it.
//
// Only the thread that made the load calls the progress; the reading thread
// tells nothing and asks nothing of it, as the window answers it from its own
// thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "convert/convert.h"

namespace convert {

// Opens the table at path for reading, waiting that long while someone holds
// it, or until the progress gives the wait up; throws as OpenTableOrThrow.
void OpenWaitingOrThrow(dbf::TDBF_Table& table, const std::string& path,
                        const dbf::RunProgress& progress);

class SourceLoad {
 public:
  // Opens the source (waiting while someone holds it) and checks that its
  // rows fit in memory; throws as the open and the check do, before anything
  // is read.
  SourceLoad(const ConversionJob& job, formul::RunState& state, const dbf::RunProgress& progress);
  // Stops a reading still going and waits for it; the rows stay as far as
  // they were read.
  ~SourceLoad();
  SourceLoad(const SourceLoad&) = delete;
  SourceLoad& operator=(const SourceLoad&) = delete;

  // Starts reading every record into the rows, cleared first.
  void Start();
  // The rows the source holds: what the rows are counted against while some
  // are still to be read.
  std::size_t Expected() const { return expected_; }
  // Waits until row is read (true) or the rows ended before it (false),
  // showing the rows done meanwhile and stopping when asked. Once the
  // reading has ended, the first call finishes the load. Throws what stopped
  // the reading.
  bool WaitForRow(std::size_t row);
  // Waits for the last row, closes the source and tells what its open and
  // its reading found amiss. What stopped the reading is thrown instead, at
  // every call, the rows then cleared: a failure the reading meets outweighs
  // one met later in the run, as when the source was read whole before the
  // first row.
  void Finish();
  // For a stopped run: stops the reading, waits for it and tells what it
  // found amiss so far, unless it failed.
  void Abandon() noexcept;

 private:
  void ReadAll();
  // Waits until row is read or the reading ended; whether row is read.
  bool Await(std::size_t row, bool showRows);
  void Join();
  void Warn();

  formul::RunState& state_;
  const dbf::RunProgress& progress_;
  std::string sourceFile_;
  dbf::TDBF_Table source_;
  std::uint64_t estimate_ = 0;
  std::size_t expected_ = 0;
  std::size_t known_ = 0;  // rows seen read by the waiting thread
  bool finished_ = false;

  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex guard_;
  std::condition_variable moved_;  // more rows read, or the reading ended
  // Set under guard_, after failure_; also looked at without the lock, row
  // after row.
  std::atomic<bool> ended_{false};
  std::exception_ptr failure_;  // under guard_
};

}  // namespace convert
