#include "dbf/file_layer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace dbf {

FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

std::string ErrorText(int err) {
  if (err == kNotRegularFile) return "not a regular file";
  return std::generic_category().message(err);
}

namespace {

class OsFile final : public RawFile {
 public:
  explicit OsFile(int fd) : fd_(fd) {}
  ~OsFile() override { ::close(fd_); }  // also releases the flock

  std::size_t ReadAt(std::uint64_t offset, void* buf, std::size_t n, int& err) override {
    auto* out = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) err = errno;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    const auto* in = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      ssize_t put = ::pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      if (put == 0) return ENOSPC;
      done += static_cast<std::size_t>(put);
    }
    return 0;
  }

  std::uint64_t Size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  int Truncate(std::uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// flock() locks belong to the open file description, so a second open in the
// same process conflicts just like one from another process. A FIFO would
// block the open until a writer comes, a device reads without end: opened
// without blocking, they are refused before any read.
std::unique_ptr<RawFile> OpenLocked(const std::string& path, int flags, int& err) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<OsFile>(fd);
}

class OsFiles final : public FileSystem {
 public:
  std::unique_ptr<RawFile> Open(const std::string& path, bool writable, int& err) override {
    return OpenLocked(path, writable ? O_RDWR : O_RDONLY, err);
  }
  std::unique_ptr<RawFile> Create(const std::string& path, int& err) override {
    return OpenLocked(path, O_RDWR | O_CREAT, err);
  }
  bool Exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
};

FileSystem* g_current = nullptr;

}  // namespace

FileSystem& OsFileSystem() {
  static OsFiles os;
  return os;
}

FileSystem& CurrentFileSystem() {
  return g_current ? *g_current : OsFileSystem();
}

void SetFileSystem(FileSystem* fs) {
  g_current = fs;
}

}  // namespace dbf
