// The file layer under the programs: every open, read, write and lock of a
// table, a settings file or the log goes through the FileSystem its caller
// hands in, so tests can hand in files that read short, fail to write or run
// out of space, and a dry run one that keeps every change in memory.
//
// Reading does not block reading: files only read are held shared, and any
// number of runs may read one table at once. A file opened to be changed,
// or held while a run replaces it, is held alone: while one RawFile holds a
// path so, every other open of it, from this process or another, fails.
// Other programs' record locks (fcntl: POSIX and open-file-description
// locks) count too: a file opened to be changed or held fails while another
// holds any of them on any range, and holds the whole file write-locked
// itself; a read fails only while another holds the whole file so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbf {

// A file that cannot be created, opened, written or is otherwise unusable.
class FileError : public std::runtime_error {
 public:
  FileError(std::string path, std::string reason);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// A job that cannot run for a reason of its own, not of a file (no target
// table chosen): its message only.
class JobError : public std::runtime_error {
 public:
  explicit JobError(const std::string& message) : std::runtime_error(message) {}
};

struct FileStatus;

// An open file addressed by offset; it has no position of its own.
class RawFile {
 public:
  virtual ~RawFile() = default;
  // Reads up to n bytes at offset; returns how many were read, short at the
  // end of the file. A failed read sets err to the errno value.
  virtual std::size_t ReadAt(std::uint64_t offset, void* buf, std::size_t n, int& err) = 0;
  // Writes all n bytes at offset; returns 0 or an errno value.
  virtual int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) = 0;
  // The file's length into out; returns 0 or an errno value. A length that
  // cannot be had is no length of 0: the file is not empty for that.
  virtual int Size(std::uint64_t& out) = 0;
  // Cuts or extends the file; returns 0 or an errno value.
  virtual int Truncate(std::uint64_t size) = 0;
  // Writes all n bytes at the end of the file; returns 0 or an errno value.
  virtual int Append(const void* buf, std::size_t n) {
    std::uint64_t end = 0;
    if (const int err = Size(end)) return err;
    return WriteAt(end, buf, n);
  }
  // The status of the open file, which tells whether a path still leads to
  // it; 0 or an errno value (ENOSYS where files have no status).
  virtual int Status(FileStatus& out);
};

// What the put of a changed table needs to know of a file: which file it is,
// whether it changed since, and what a file taking its place must keep.
struct FileStatus {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ModifiedNs = 0;
  std::uint32_t Mode = 0;  // permission bits
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  std::uint64_t Links = 1;
  // 0 for a regular file; EISDIR for a folder, kNotRegularFile otherwise.
  int NotRegular = 0;
  // A symbolic link itself, as only LinkStatus tells.
  bool Link = false;
};

// How an open holds its file against other opens.
enum class OpenFor {
  kRead,   // read only, shared with other readers; a change waits for it
  kHold,   // read only, but alone: a table that a run is about to replace
  kWrite,  // read and write, alone
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing regular file; on failure returns null and sets err
  // (EWOULDBLOCK when another open holds it in a way this one cannot share,
  // EISDIR for a folder, kNotRegularFile for a FIFO or device, without
  // waiting for either).
  virtual std::unique_ptr<RawFile> Open(const std::string& path, OpenFor how, int& err) = 0;
  // Opens or creates a file for reading and writing, alone, without
  // cutting it; on failure returns null and sets err.
  virtual std::unique_ptr<RawFile> Create(const std::string& path, int& err) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Puts the file from in to's place, replacing what was there, in one step;
  // returns 0 or an errno value.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Removes the file; returns 0 or an errno value.
  virtual int Remove(const std::string& path) = 0;

  // The calls below have defaults for file systems without owners, links or
  // caches (in memory): what they check always holds there.

  // Creates a file that does not exist yet (EEXIST otherwise), readable and
  // writable by its owner only, and holds it as Open does.
  virtual std::unique_ptr<RawFile> CreateNew(const std::string& path, int& err);
  // The status of the file a path leads to; returns 0 or an errno value.
  virtual int Status(const std::string& path, FileStatus& out);
  // The path with every link in it resolved; the path itself when it cannot be.
  virtual std::string RealPath(const std::string& path);
  // 0 when this process may open the file for writing, else the errno value
  // such an open gives; the file is not changed.
  virtual int MayWrite(const std::string& path);
  // Gives a file an owner, a group and permission bits; 0 or an errno value.
  virtual int SetOwnerAndMode(const std::string& path, std::uint32_t owner, std::uint32_t group,
                              std::uint32_t mode);
  // Makes what a file, or a folder, holds durable; 0 or an errno value.
  virtual int Sync(const std::string& path);
  // Opens or creates a file to append lines to. On the disk it is not held
  // exclusively and each Append lands whole at the end, also while other
  // programs append; the default opens it as Create does.
  virtual std::unique_ptr<RawFile> OpenAppending(const std::string& path, int& err);
  // Status of the path itself: a symbolic link is told as a link, not
  // followed. The default is Status.
  virtual int LinkStatus(const std::string& path, FileStatus& out);
  // Gives the file at from a second name, to (which must not exist); 0 or an
  // errno value. The default, ENOSYS, is a file system without hard links.
  virtual int Link(const std::string& from, const std::string& to);
  // The names in a folder, "." and ".." left out, in no particular order,
  // added to out; 0 or an errno value. The default, ENOSYS, is a file
  // system that cannot list its folders.
  virtual int FolderNames(const std::string& folder, std::vector<std::string>& out);
  // Who holds the file so that an open of it failed with EWOULDBLOCK, in a
  // few words ("a POSIX lock of process 1234"); empty when it cannot be told
  // or no one holds it any more. The default tells nothing.
  virtual std::string Holder(const std::string& path);
};

// "held by another program", with its holder (FileSystem::Holder) if known.
std::string HeldText(const std::string& holder);

// The operating system's files, with flock() and fcntl() locks for exclusivity: the one file
// system of a real run, and what callers that are handed none use.
FileSystem& OsFileSystem();

// A file system over disk whose changes stay in memory: files written,
// made, renamed or removed through it look changed to its own users, while
// disk is only read. Lets a run show what it would do without doing it; only
// the pages written take memory.
std::unique_ptr<FileSystem> MakeDryRunFileSystem(FileSystem& disk);

// Whether path names a file, and its status (of a link itself unless
// followLinks). Only the system's word that there is none (ENOENT, ENOTDIR,
// ENAMETOOLONG) means absent: a look that fails otherwise (EIO, EACCES,
// ESTALE on a network share) proves nothing, and taking such a file for
// missing would have a run drop or delete it; FileError names the path then.
bool StatusIfThere(FileSystem& fs, const std::string& path, FileStatus& out,
                   bool followLinks = true);
// StatusIfThere without the status.
bool FileExistsOrThrow(FileSystem& fs, const std::string& path);

// Not an errno value: the error of an open that found a FIFO, a device or
// anything else but a regular file or a folder.
constexpr int kNotRegularFile = -1;

// What the kernel tells of the machine in a small text file (/proc, /sys);
// nullopt when it cannot be read. No file of the user: never locked, never
// part of a dry run.
std::optional<std::string> ReadSystemText(const std::string& path);

// Text for an errno value (or kNotRegularFile), independent of the process
// locale.
std::string ErrorText(int err);

}  // namespace dbf
