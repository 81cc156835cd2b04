// Faults of the file layer, each step of a run failing in turn: the
// machinery of the tests that hold a run to failing whole or not at all.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "tests/memory_files.h"

namespace testing_support {

using Snapshot = std::map<std::string, memory_files::Bytes>;

// The in-memory files a run works on (files_), and their faults. Tests
// derive from it beside ::testing::Test.
class FileFaults {
 protected:
  using MemoryFiles = memory_files::MemoryFiles;

  Snapshot Files() const {
    Snapshot s;
    for (const auto& [path, node] : files_.files)
      s[path] = node->data;
    return s;
  }
  // The files that are no longer as in s, or new.
  std::set<std::string> Changed(const Snapshot& s) const {
    std::set<std::string> changed;
    const Snapshot now = Files();
    for (const auto& [path, bytes] : now) {
      if (auto it = s.find(path); it == s.end() || it->second != bytes) changed.insert(path);
    }
    for (const auto& [path, bytes] : s) {
      if (!now.count(path)) changed.insert(path);
    }
    return changed;
  }
  void Restore(const Snapshot& s) {
    files_.files.clear();
    for (const auto& [path, bytes] : s)
      files_.Put(path, bytes);
  }

  // A fault of the file layer: a budget of MemoryFiles, spent by the run,
  // and the error a step fails with where it is spent (a count of calls:
  // that one step).
  struct Fault {
    const char* steps;
    long long MemoryFiles::*budget;
    int MemoryFiles::*error;
    int value;
    // Only at points spread over the run: its steps are single bytes.
    bool spread;
  };
  static constexpr Fault kWrites{"bytes written", &MemoryFiles::writeBudget,
                                 &MemoryFiles::writeError, ENOSPC, true};
  static constexpr Fault kReads{"bytes read", &MemoryFiles::readBudget, &MemoryFiles::readError,
                                EIO, true};
  static constexpr Fault kLooks{"looks at an open file's length", &MemoryFiles::fstatCalls,
                                &MemoryFiles::fstatError, EIO, false};
  static constexpr Fault kFailedReads{"reads", &MemoryFiles::readCalls, &MemoryFiles::readError,
                                      EIO, false};
  static constexpr Fault kShortReads{"reads coming back short", &MemoryFiles::readCalls,
                                     &MemoryFiles::readError, 0, false};

  // Runs pass once without faults to count the steps of each fault, then
  // again with each step failing in turn (or at points spread over the
  // run): each time an error naming one of named, and the files exactly as
  // before.
  void FailEveryStep(const std::function<void()>& pass, const std::set<std::string>& named,
                     std::initializer_list<Fault> faults = {kWrites, kReads}) {
    const Snapshot before = Files();
    for (const Fault& fault : faults) {
      long long& budget = files_.*fault.budget;
      budget = 1LL << 40;
      pass();
      const long long total = (1LL << 40) - budget;
      budget = -1;
      Restore(before);
      const bool reads =
          fault.budget == &MemoryFiles::readBudget || fault.budget == &MemoryFiles::readCalls;
      if (reads && total == 0) continue;  // a pass that only creates
      ASSERT_GT(total, 0) << fault.steps;
      const int error = std::exchange(files_.*fault.error, fault.value);
      for (long long spent = 0; spent < total;
           spent += fault.spread ? std::max(1LL, total / 25) : 1) {
        SCOPED_TRACE(std::string(fault.steps) + " fail after " + std::to_string(spent) + " of " +
                     std::to_string(total));
        budget = spent;
        try {
          pass();
          ADD_FAILURE() << "no error";
        } catch (const dbf::FileError& e) {
          EXPECT_TRUE(named.count(e.path())) << e.what();
        }
        budget = -1;
        EXPECT_EQ(Changed(before), std::set<std::string>{});
        Restore(before);
      }
      files_.*fault.error = error;
    }
  }

  MemoryFiles files_;
};

}  // namespace testing_support
