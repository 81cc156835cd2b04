// Helpers for the table tests: a scratch folder, file bytes, and an in-memory
// file system whose files can read short, fail to write or run out of space.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/progress.h"
#include "tests/memory_files.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A progress that asks for a stop at its at-th question (from 1), and only
// then; its copies count together.
inline dbf::RunProgress StoppingAt(int at) {
  dbf::RunProgress progress;
  progress.Stopped = [asked = std::make_shared<int>(0), at] { return ++*asked == at; };
  return progress;
}

// Every byte of an open file, read in one call.
inline std::string ReadWhole(dbf::RawFile& f) {
  std::uint64_t size = 0;
  EXPECT_EQ(f.Size(size), 0);
  std::string out(size, '?');
  int err = 0;
  EXPECT_EQ(f.ReadAt(0, out.data(), out.size(), err), out.size());
  EXPECT_EQ(err, 0);
  return out;
}

inline std::string Str(const Bytes& b, std::size_t from, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()) + from, n);
}

// Runs a shell command; its exit status and what it wrote to stdout and stderr.
struct CommandOutput {
  int status;
  std::string text;
};

inline CommandOutput RunCommand(const std::string& command) {
  CommandOutput out{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
    out.text.append(buf, n);
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Single quotes for the shell.
inline std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

// Runs a shell command with a terminal (script(1)) for its stdout and stderr.
inline CommandOutput RunOnTerminal(const std::string& command) {
  return RunCommand("script -qec " + Quote(command) + " /dev/null");
}

// Whether a file of a run (its mark, a table built beside) is in the folder.
inline bool LeftoverOfARun(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find('~') != std::string::npos) return true;
  }
  return false;
}

// A fresh folder per test, removed afterwards; today's date is put back as
// well.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ =
        std::filesystem::temp_directory_path() / ("ft-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    dbf::SetTodayForTesting(std::nullopt);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// NAME C 20, SUM N 10.2, OK L 1, DAY D 8 (and NOTE M 10 when asked).
inline dbf::TDBF_Fields PeopleFields(bool withMemo = false) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NAME", 'C', 20, 0);
  dbf::AddField(f, "SUM", 'N', 10, 2);
  dbf::AddField(f, "OK", 'L', 1, 0);
  dbf::AddField(f, "DAY", 'D', 8, 0);
  if (withMemo) dbf::AddField(f, "NOTE", 'M', 10, 0);
  return f;
}

using MemoryFiles = memory_files::MemoryFiles;

}  // namespace testing_support
