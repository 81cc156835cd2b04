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

// A fresh folder per test, removed afterwards; the unit settings and today's
// date are put back as well.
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
    dbf::RowStartByte = 10;
    dbf::HeaderTailByte = 10;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    dbf::SetTodayForTesting(std::nullopt);
    dbf::SetFileSystem(nullptr);
    dbf::RowStartByte = 10;
    dbf::HeaderTailByte = 10;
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

// ------------------------------------------------------------ in-memory files

struct MemoryFiles : dbf::FileSystem {
  struct Node {
    Bytes data;
    bool locked = false;
  };
  std::map<std::string, std::shared_ptr<Node>> files;

  // Faults: writes succeed while the budget lasts, then fail with writeError;
  // reads hand out at most readChunk bytes per call (0: no limit).
  long long writeBudget = -1;  // -1: unlimited
  int writeError = ENOSPC;
  std::size_t readChunk = 0;
  std::set<std::string> refuseCreate;

  struct File : dbf::RawFile {
    MemoryFiles* fs;
    std::shared_ptr<Node> node;
    File(MemoryFiles* f, std::shared_ptr<Node> n) : fs(f), node(std::move(n)) {
      node->locked = true;
    }
    ~File() override { node->locked = false; }
    std::size_t ReadAt(std::uint64_t off, void* buf, std::size_t n) override {
      if (off >= node->data.size()) return 0;
      std::size_t take = std::min<std::size_t>(n, node->data.size() - off);
      if (fs->readChunk) take = std::min(take, fs->readChunk);
      std::memcpy(buf, node->data.data() + off, take);
      return take;
    }
    int WriteAt(std::uint64_t off, const void* buf, std::size_t n) override {
      if (fs->writeBudget >= 0) {
        if (static_cast<long long>(n) > fs->writeBudget) return fs->writeError;
        fs->writeBudget -= static_cast<long long>(n);
      }
      if (node->data.size() < off + n) node->data.resize(off + n);
      std::memcpy(node->data.data() + off, buf, n);
      return 0;
    }
    std::uint64_t Size() override { return node->data.size(); }
    int Truncate(std::uint64_t size) override {
      node->data.resize(size);
      return 0;
    }
  };

  std::unique_ptr<dbf::RawFile> Open(const std::string& path, bool, int& err) override {
    auto it = files.find(path);
    if (it == files.end()) {
      err = ENOENT;
      return nullptr;
    }
    if (it->second->locked) {
      err = EWOULDBLOCK;
      return nullptr;
    }
    return std::make_unique<File>(this, it->second);
  }
  std::unique_ptr<dbf::RawFile> Create(const std::string& path, int& err) override {
    if (refuseCreate.count(path)) {
      err = EACCES;
      return nullptr;
    }
    auto& node = files[path];
    if (!node) node = std::make_shared<Node>();
    if (node->locked) {
      err = EWOULDBLOCK;
      return nullptr;
    }
    return std::make_unique<File>(this, node);
  }
  bool Exists(const std::string& path) override { return files.count(path) > 0; }
  Bytes& At(const std::string& path) { return files.at(path)->data; }
};

}  // namespace testing_support
