// An in-memory file system for the table code, whose files can read short,
// fail to read, to write or to tell their length, or run out of space. Used
// by the tests and the fuzz targets.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbf/file_layer.h"

namespace memory_files {

using Bytes = std::vector<std::uint8_t>;

struct MemoryFiles : dbf::FileSystem {
  struct Node {
    Bytes data;
    bool locked = false;
    std::uint64_t version = 0;  // counts changes, as a modification time would
    std::uint64_t inode = NextInode();
  };
  static std::uint64_t NextInode() {
    static std::uint64_t last = 0;
    return ++last;
  }
  std::map<std::string, std::shared_ptr<Node>> files;

  // Faults: writes succeed while the budget lasts, then fail with writeError;
  // reads hand out at most readChunk bytes per call (0: no limit).
  long long writeBudget = -1;  // -1: unlimited
  int writeError = ENOSPC;
  std::size_t readChunk = 0;
  // Reads succeed while this budget of bytes asked for lasts, then fail with
  // readError; with readError 0 they come back empty, as if the file ended
  // there though its length goes on.
  long long readBudget = -1;  // -1: unlimited
  int readError = EIO;
  // After this many reads the next one fails, once, as readBudget's do.
  long long readCalls = -1;  // -1: none fails
  // After this many looks at an open file (its length, its status) the next
  // one fails with fstatError, once.
  long long fstatCalls = -1;  // -1: none fails
  int fstatError = EIO;
  std::set<std::string> refuseCreate;
  bool failRename = false;
  // What Remove answers for a file that is there: 0, or an errno value.
  int removeError = 0;
  // What Sync answers: 0, or the errno value of a disk that could not keep
  // what was written.
  int syncError = 0;
  // These files may not be written.
  std::set<std::string> readOnly;
  // Looking at these files fails with the errno value given, as on a
  // network share that answers EIO or ESTALE for a moment.
  std::map<std::string, int> statusError;

  struct File : dbf::RawFile {
    MemoryFiles* fs;
    std::shared_ptr<Node> node;
    File(MemoryFiles* f, std::shared_ptr<Node> n) : fs(f), node(std::move(n)) {
      node->locked = true;
    }
    ~File() override { node->locked = false; }
    std::size_t ReadAt(std::uint64_t off, void* buf, std::size_t n, int& err) override {
      if (!Spend(fs->readBudget, static_cast<long long>(n)) || Due(fs->readCalls)) {
        err = fs->readError;
        return 0;
      }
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
      ++node->version;
      return 0;
    }
    int Size(std::uint64_t& out) override {
      if (Due(fs->fstatCalls)) return fs->fstatError;
      out = node->data.size();
      return 0;
    }
    // Files in memory have no status, but may fail to tell it.
    int Status(dbf::FileStatus&) override { return Due(fs->fstatCalls) ? fs->fstatError : ENOSYS; }
    int Truncate(std::uint64_t size) override {
      node->data.resize(size);
      ++node->version;
      return 0;
    }
  };

  // Takes n from a budget (-1: unlimited); false when it does not last.
  static bool Spend(long long& budget, long long n) {
    if (budget < 0) return true;
    if (n > budget) return false;
    budget -= n;
    return true;
  }
  // Counts a call down to the one that fails (-1: none); true for that one.
  static bool Due(long long& calls) {
    if (calls < 0) return false;
    return calls-- == 0;
  }

  std::unique_ptr<dbf::RawFile> Open(const std::string& path, dbf::OpenFor, int& err) override {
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
  int Rename(const std::string& from, const std::string& to) override {
    if (failRename) return EIO;
    auto it = files.find(from);
    if (it == files.end()) return ENOENT;
    files[to] = it->second;
    files.erase(from);
    return 0;
  }
  int Remove(const std::string& path) override {
    if (!files.count(path)) return ENOENT;
    if (removeError != 0) return removeError;
    files.erase(path);
    return 0;
  }
  int Link(const std::string& from, const std::string& to) override {
    auto it = files.find(from);
    if (it == files.end()) return ENOENT;
    if (files.count(to)) return EEXIST;
    files[to] = it->second;
    return 0;
  }
  int Status(const std::string& path, dbf::FileStatus& out) override {
    if (auto fault = statusError.find(path); fault != statusError.end()) return fault->second;
    auto it = files.find(path);
    if (it == files.end()) return ENOENT;
    out = dbf::FileStatus{};
    out.Inode = it->second->inode;
    out.Size = it->second->data.size();
    out.ModifiedNs = static_cast<std::int64_t>(it->second->version);
    out.Mode = 0644;
    return 0;
  }
  int Sync(const std::string&) override { return syncError; }
  int MayWrite(const std::string& path) override {
    if (!files.count(path)) return ENOENT;
    return readOnly.count(path) ? EACCES : 0;
  }
  // The files' names in folder: "." holds the paths without a slash.
  int FolderNames(const std::string& folder, std::vector<std::string>& out) override {
    for (const auto& [path, node] : files) {
      const std::size_t slash = path.rfind('/');
      const std::string in = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
      if (in == folder) out.push_back(path.substr(slash == std::string::npos ? 0 : slash + 1));
    }
    return 0;
  }
  Bytes& At(const std::string& path) { return files.at(path)->data; }
  // A file of its own at path holding bytes, in place of any there.
  void Put(const std::string& path, Bytes bytes) {
    auto node = std::make_shared<Node>();
    node->data = std::move(bytes);
    files[path] = std::move(node);
  }
};

}  // namespace memory_files
