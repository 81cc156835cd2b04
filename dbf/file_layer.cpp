#include "dbf/file_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "dbf/messages.h"

namespace dbf {

FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

std::string ErrorText(int err) {
  // The reasons a person meets with tables, in the catalog; the system's
  // own words for the rare rest, in English whatever the locale.
  static const std::pair<int, const char*> kReasons[] = {
      {kNotRegularFile, N_("not a regular file")},
      {ENOENT, N_("No such file or directory")},
      {EACCES, N_("Permission denied")},
      {EPERM, N_("Operation not permitted")},
      {EISDIR, N_("Is a directory")},
      {ENOTDIR, N_("Not a directory")},
      {ENOSPC, N_("No space left on device")},
      {EDQUOT, N_("Disk quota exceeded")},
      {EROFS, N_("Read-only file system")},
      {EFBIG, N_("File too large")},
      {ENAMETOOLONG, N_("File name too long")},
      {EMFILE, N_("Too many open files")},
      {ENFILE, N_("Too many open files in system")},
      {ELOOP, N_("Too many levels of symbolic links")},
      {EIO, N_("Input/output error")},
      {EAGAIN, N_("Resource temporarily unavailable")},
      {EBUSY, N_("Device or resource busy")},
      {ENXIO, N_("No such device or address")},
      {ENOLCK, N_("No locks available")},
      {EBADF, N_("Bad file descriptor")},
      {ENOMEM, N_("Cannot allocate memory")},
      {ESTALE, N_("Stale file handle")},
      {EEXIST, N_("File exists")},
      {EXDEV, N_("Invalid cross-device link")},
      {ETXTBSY, N_("Text file busy")},
      {EINVAL, N_("Invalid argument")},
      {ENOSYS, N_("Function not implemented")},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == err) return Tr(reason);
  const char* described = strerrordesc_np(err);
  return described ? described : Trf("error %d", err);
}

namespace {

FileStatus StatusOf(const struct stat& st) {
  FileStatus out;
  out.Device = st.st_dev;
  out.Inode = st.st_ino;
  out.Size = static_cast<std::uint64_t>(st.st_size);
  out.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.Mode = st.st_mode & 07777;
  out.Owner = st.st_uid;
  out.Group = st.st_gid;
  out.Links = st.st_nlink;
  out.NotRegular = S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
  out.Link = S_ISLNK(st.st_mode);
  return out;
}

class OsFile final : public RawFile {
 public:
  // appending: the file was opened with O_APPEND, so each write() goes to
  // the end in one step.
  explicit OsFile(int fd, bool appending = false) : fd_(fd), appending_(appending) {}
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
    const int err = PutAll(buf, n, [&](const char* in, std::size_t done) {
      return ::pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
    });
    if (err == 0) StartWritebackNowAndThen(n);
    return err;
  }

  int Size(std::uint64_t& out) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    out = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int Truncate(std::uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
  }

  int Status(FileStatus& out) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    out = StatusOf(st);
    return 0;
  }

  // Every new table is synced before it is put in place. Left to itself the
  // kernel writes a file of a few hundred MB out only then, and the run
  // waits for all of it at the end; started as the table grows, the disk
  // works while the rows are converted. Only a hint: its failure is harmless.
  void StartWritebackNowAndThen(std::size_t written) {
    constexpr std::size_t kWritebackEvery = std::size_t{8} << 20;
    unstarted_ += written;
    if (unstarted_ < kWritebackEvery) return;
    unstarted_ = 0;
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  int Append(const void* buf, std::size_t n) override {
    if (!appending_) return RawFile::Append(buf, n);
    return PutAll(buf, n, [&](const char* in, std::size_t done) {
      return ::write(fd_, in + done, n - done);
    });
  }

 private:
  // Writes all n bytes of buf with put(buf, bytes done so far), which may
  // write fewer or be interrupted; 0 or the error.
  template <typename Put>
  static int PutAll(const void* buf, std::size_t n, const Put& put) {
    const auto* in = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t wrote = put(in, done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return errno;
      if (wrote == 0) return ENOSPC;
      done += static_cast<std::size_t>(wrote);
    }
    return 0;
  }

  int fd_;
  std::size_t unstarted_ = 0;  // bytes written since writeback was last started
  bool appending_;
};

// Other programs lock with fcntl(): a process's record locks (lockf, F_SETLK:
// Samba for its clients, Wine, xBase programs, often on records at offsets
// far past the end of the file) or locks of an open file description. These
// do not meet flock() locks, so they are looked for on their own, through
// an open-file-description lock, which no close of another descriptor of
// this process drops.
bool ConflictingRecordLock(int fd, short type, off_t start, off_t length, struct flock& found) {
  found = {};
  found.l_type = type;
  found.l_whence = SEEK_SET;
  found.l_start = start;
  found.l_len = length;
  // A file system without such locks (EINVAL, ENOLCK) has no holder to see.
  if (::fcntl(fd, F_OFD_GETLK, &found) != 0) return false;
  return found.l_type != F_UNLCK;
}

// Whether the run may have the file, as far as record locks go: one that
// changes it, or holds it to replace it, meets every lock on any range, and
// holds the whole file write-locked itself (with a descriptor open for
// writing) so that those programs see it busy; a reader meets only a write
// lock over the whole file, never one on a record. 0 or EWOULDBLOCK.
int TakeRecordLocks(int fd, bool alone, bool writable, bool wait) {
  struct flock lock {};
  if (!alone) {
    // The lock on the first byte, if any: whole when it reaches the end.
    if (!ConflictingRecordLock(fd, F_RDLCK, 0, 1, lock)) return 0;
    struct stat st {};
    const bool whole = lock.l_start == 0 &&
                       (lock.l_len == 0 || (::fstat(fd, &st) == 0 && lock.l_len >= st.st_size));
    return whole ? EWOULDBLOCK : 0;
  }
  if (!writable) return ConflictingRecordLock(fd, F_WRLCK, 0, 0, lock) ? EWOULDBLOCK : 0;
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return EWOULDBLOCK;
    return 0;  // no such locks on this file system
  }
  return 0;
}

// flock() locks belong to the open file description, so a second open in the
// same process conflicts just like one from another process; shared locks
// only conflict with one held alone. A FIFO would
// block the open until a writer comes, a device reads without end: opened
// without blocking, they are refused before any read.
std::unique_ptr<RawFile> OpenLocked(const std::string& path, int flags, int& err,
                                    mode_t mode = 0666, int lock = LOCK_EX) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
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
  // A file this open made cannot be held by another open for long: one that
  // looked in on it between its making and this lock lets go at once.
  const bool made = (flags & O_EXCL) != 0;
  const int wait = made ? 0 : LOCK_NB;
  while (::flock(fd, lock | wait) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    // A file made only to be held is no use unheld (locks refused on a
    // network mount): it must not stay behind as if a run held it.
    if (made) ::unlink(path.c_str());
    ::close(fd);
    return nullptr;
  }
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  if (const int held = TakeRecordLocks(fd, lock == LOCK_EX, writable, made)) {
    err = held;
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<OsFile>(fd);
}

// Whether a process is a run of one of this project's tools, by the name
// the kernel keeps of it (cut to 15 bytes).
bool IsRunOfTheseTools(int pid) {
  const std::optional<std::string> name = ReadSystemText("/proc/" + std::to_string(pid) + "/comm");
  return name && (name->rfind("fieldtransfer", 0) == 0 || name->rfind("fieldreplace", 0) == 0);
}

// The process holding a flock() lock on the file, as the kernel's list of
// locks tells it ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"); 0 when
// it tells of one without a process, -1 when there is none.
int FlockHolder(const struct stat& st) {
  const std::optional<std::string> locks = ReadSystemText("/proc/locks");
  if (!locks) return -1;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::size_t begin = 0;
  while (begin < locks->size()) {
    std::size_t end = locks->find('\n', begin);
    if (end == std::string::npos) end = locks->size();
    const std::string line = locks->substr(begin, end - begin);
    begin = end + 1;
    char kind[16] = {}, id[64] = {};
    int pid = 0;
    // Lines of waiters ("1: -> FLOCK ...") do not parse and are skipped.
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %d %63s", kind, &pid, id) != 3) continue;
    if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(id, file) == 0) return pid > 0 ? pid : 0;
  }
  return -1;
}

// Who holds a file by a lock of the kinds above, for a message; empty when
// no one does (any more).
std::string DescribeHolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st {};
  struct flock lock {};
  const bool statted = ::fstat(fd, &st) == 0;
  const bool recordLock = ConflictingRecordLock(fd, F_WRLCK, 0, 0, lock);
  ::close(fd);  // this process holds no lock a close would drop
  // This project's runs hold flock() locks and record locks both; the
  // flock() lock tells the process.
  const int flocker = statted ? FlockHolder(st) : -1;
  if (flocker > 0 && IsRunOfTheseTools(flocker)) {
    return Trf("another run of this tool, process %d", flocker);
  }
  if (flocker > 0) return Trf("a flock lock of process %d", flocker);
  if (flocker == 0) return Tr("a flock lock");
  // A pid of -1 is an open file description's: no one process owns it.
  if (recordLock && lock.l_pid > 0) return Trf("a POSIX lock of process %d", lock.l_pid);
  if (recordLock) return Tr("an open-file-description lock");
  return {};
}

class OsFiles final : public FileSystem {
 public:
  std::unique_ptr<RawFile> Open(const std::string& path, OpenFor how, int& err) override {
    if (how == OpenFor::kHold) {
      // Held to be replaced, never written: opened for writing only so that
      // its record lock can be taken, and held without one where the user
      // may not write the file itself.
      std::unique_ptr<RawFile> file = OpenLocked(path, O_RDWR, err);
      if (file || (err != EACCES && err != EPERM && err != EROFS && err != ETXTBSY)) return file;
      err = 0;
    }
    return OpenLocked(path, how == OpenFor::kWrite ? O_RDWR : O_RDONLY, err, 0666,
                      how == OpenFor::kRead ? LOCK_SH : LOCK_EX);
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
  std::string Holder(const std::string& path) override { return DescribeHolder(path); }

  std::unique_ptr<RawFile> CreateNew(const std::string& path, int& err) override {
    return OpenLocked(path, O_RDWR | O_CREAT | O_EXCL, err, 0600);
  }
  int Status(const std::string& path, FileStatus& out) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    out = StatusOf(st);
    return 0;
  }
  int LinkStatus(const std::string& path, FileStatus& out) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    out = StatusOf(st);
    return 0;
  }
  int Link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  std::string RealPath(const std::string& path) override {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
  }
  int MayWrite(const std::string& path) override {
    // Opening for writing is the proof: permission bits, access lists,
    // immutable files and read-only mounts all answer it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  int SetOwnerAndMode(const std::string& path, std::uint32_t owner, std::uint32_t group,
                      std::uint32_t mode) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if ((st.st_uid != owner || st.st_gid != group) &&
        ::lchown(path.c_str(), st.st_uid != owner ? owner : static_cast<uid_t>(-1),
                 st.st_gid != group ? group : static_cast<gid_t>(-1)) != 0) {
      return errno;
    }
    // After the owner: a change of owner clears the set-id bits.
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
  }
  int Sync(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
  }
  // Appending writes: every line lands whole at the end, also when another
  // run of the program has the file open at the same time.
  std::unique_ptr<RawFile> OpenAppending(const std::string& path, int& err) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
      err = errno;
      return nullptr;
    }
    return std::make_unique<OsFile>(fd, true);
  }
  int FolderNames(const std::string& folder, std::vector<std::string>& out) override {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return errno;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) return errno;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
  }
};

}  // namespace

int RawFile::Status(FileStatus&) {
  return ENOSYS;
}

std::unique_ptr<RawFile> FileSystem::CreateNew(const std::string& path, int& err) {
  if (Exists(path)) {
    err = EEXIST;
    return nullptr;
  }
  return Create(path, err);
}

int FileSystem::Status(const std::string&, FileStatus&) {
  return ENOSYS;
}

std::string FileSystem::RealPath(const std::string& path) {
  return path;
}

int FileSystem::MayWrite(const std::string&) {
  return 0;
}

int FileSystem::SetOwnerAndMode(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t) {
  return 0;
}

int FileSystem::Sync(const std::string&) {
  return 0;
}

std::unique_ptr<RawFile> FileSystem::OpenAppending(const std::string& path, int& err) {
  return Create(path, err);
}

bool StatusIfThere(FileSystem& fs, const std::string& path, FileStatus& out, bool followLinks) {
  const int err = followLinks ? fs.Status(path, out) : fs.LinkStatus(path, out);
  if (err == 0) return true;
  // A name too long, or one under a file, cannot be there either.
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) return false;
  // File systems that keep no status (in memory) know for sure.
  if (err == ENOSYS) return fs.Exists(path);
  throw FileError(path, ErrorText(err));
}

bool FileExistsOrThrow(FileSystem& fs, const std::string& path) {
  FileStatus status;
  return StatusIfThere(fs, path, status);
}

int FileSystem::LinkStatus(const std::string& path, FileStatus& out) {
  return Status(path, out);
}

int FileSystem::Link(const std::string&, const std::string&) {
  return ENOSYS;
}

int FileSystem::FolderNames(const std::string&, std::vector<std::string>&) {
  return ENOSYS;
}

std::string FileSystem::Holder(const std::string&) {
  return {};
}

std::string HeldText(const std::string& holder) {
  return holder.empty() ? std::string(Tr("held by another program"))
                        : Trf("held by another program (%s)", holder);
}

FileSystem& OsFileSystem() {
  static OsFiles os;
  return os;
}

std::optional<std::string> ReadSystemText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // These files are a few kilobytes at most, and their size reads as 0.
  constexpr std::size_t kMaxText = 64 * 1024;
  std::string text(kMaxText, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(done);
  return text;
}

}  // namespace dbf
