// Other programs' locks on a table's files, taken by a second process as
// those programs take them: flock(), lockf() over the whole file, a record
// lock of an open file description at an offset far past the end (as xBase
// programs lock records), a read lock. A run that changes the table meets
// every one of them and names it; a run that only reads meets only a lock
// of the whole file for writing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "tests/test_support.h"

namespace {

using namespace dbf;

enum class Lock {
  kFlockAlone,      // flock -x
  kFlockShared,     // flock -s
  kLockfWhole,      // lockf(F_LOCK, 0) from the start: POSIX, the whole file
  kOfdRecordHigh,   // F_OFD_SETLK on one record at 1,000,000,000 + 3
  kPosixReadWhole,  // F_SETLK F_RDLCK over the whole file
  kPosixHeader,     // F_SETLK F_WRLCK over the 32 bytes of the header
};

// A second process holding one lock on a file until it is destroyed.
class LockHolder {
 public:
  LockHolder(const std::string& file, Lock lock) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(file.c_str(), O_RDWR);
      const char taken = fd >= 0 && Take(fd, lock) ? 'y' : 'n';
      if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char taken = 'n';
    taken_ = ::read(ready[0], &taken, 1) == 1 && taken == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) ::close(release_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  bool taken() const { return taken_; }
  pid_t pid() const { return pid_; }

 private:
  static bool Take(int fd, Lock lock) {
    struct flock range {};
    range.l_whence = SEEK_SET;
    switch (lock) {
      case Lock::kFlockAlone:
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      case Lock::kFlockShared:
        return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
      case Lock::kLockfWhole:
        return ::lockf(fd, F_TLOCK, 0) == 0;
      case Lock::kOfdRecordHigh:
        range.l_type = F_WRLCK;
        range.l_start = 1000000000 + 3;
        range.l_len = 1;
        return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
      case Lock::kPosixReadWhole:
        range.l_type = F_RDLCK;
        return ::fcntl(fd, F_SETLK, &range) == 0;
      case Lock::kPosixHeader:
        range.l_type = F_WRLCK;
        range.l_len = 32;
        return ::fcntl(fd, F_SETLK, &range) == 0;
    }
    return false;
  }

  pid_t pid_ = -1;
  int release_ = -1;
  bool taken_ = false;
};

struct LockCase {
  const char* name;
  Lock lock;
  const char* file;    // ".dbf" or ".dbt"
  bool readerWaits;    // a run that only reads finds the table held
  const char* holder;  // how a changing run names the holder
  bool holderHasPid;   // ... with the holding process's number
  friend void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }
};

class OtherProgramsLocksTest : public testing_support::TableTest,
                               public ::testing::WithParamInterface<LockCase> {};

// The error of opening the table as a run does; empty when it opens.
template <typename Open>
std::string OpenError(const Open& open) {
  try {
    open();
  } catch (const FileError& e) {
    return e.what();
  }
  return {};
}

TEST_P(OtherProgramsLocksTest, ChangesMeetEveryLockAndReadsOnlyAWholeWriteLock) {
  const LockCase& c = GetParam();
  const std::string table = Path("people");
  CreateTableFile(OsFileSystem(), table, testing_support::PeopleFields(true));
  const std::string locked = table + c.file;
  const LockHolder holder(locked, c.lock);
  ASSERT_TRUE(holder.taken());

  const std::string read = OpenError([&] {
    TDBF_Table h;
    OpenTableOrThrow(h, table, "r", kOpenOnce);
  });
  if (c.readerWaits) {
    EXPECT_NE(read.find(locked + ": held by another program"), std::string::npos) << read;
  } else {
    EXPECT_EQ(read, "");
  }

  std::string expected = locked + ": held by another program (" + c.holder;
  if (c.holderHasPid) expected += " " + std::to_string(holder.pid());
  expected += ")";
  const std::string held = OpenError([&] {
    PutOptions options;
    options.WaitLimit = 0;
    const TableLock lock(OsFileSystem(), table, options);
  });
  EXPECT_NE(held.find(expected), std::string::npos) << held;
  const std::string written = OpenError([&] {
    TDBF_Table h;
    OpenTableOrThrow(h, table, "rw", kOpenOnce);
  });
  EXPECT_NE(written.find(expected), std::string::npos) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherProgramsLocksTest,
    ::testing::Values(
        LockCase{"FlockAlone", Lock::kFlockAlone, ".dbf", true, "a flock lock of process", true},
        LockCase{"FlockShared", Lock::kFlockShared, ".dbf", false, "a flock lock of process", true},
        LockCase{"LockfWhole", Lock::kLockfWhole, ".dbf", true, "a POSIX lock of process", true},
        LockCase{"RecordFarPastTheEnd", Lock::kOfdRecordHigh, ".dbf", false,
                 "an open-file-description lock", false},
        LockCase{"MemoRecordFarPastTheEnd", Lock::kOfdRecordHigh, ".dbt", false,
                 "an open-file-description lock", false},
        LockCase{"ReadLockOfTheWholeFile", Lock::kPosixReadWhole, ".dbf", false,
                 "a POSIX lock of process", true},
        LockCase{"HeaderOnly", Lock::kPosixHeader, ".dbf", false, "a POSIX lock of process", true}),
    [](const auto& each) { return std::string(each.param.name); });

// Whether another process can lock a record far past the end of the file
// for writing, as an xBase program locks one it is about to change.
bool OtherProcessLocksARecord(const std::string& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 1000000000 + 7;
    range.l_len = 1;
    ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using BusyToOtherProgramsTest = testing_support::TableTest;

// While a run holds the table to change it, the programs that lock records
// find each of its files busy, and can have them again once the run let go;
// a run that only reads keeps no one out.
TEST_F(BusyToOtherProgramsTest, AHeldTableIsBusyToRecordLocksAReadOneIsNot) {
  const std::string table = Path("people");
  CreateTableFile(OsFileSystem(), table, testing_support::PeopleFields(true));
  {
    TDBF_Table h;
    OpenTableOrThrow(h, table, "r", kOpenOnce);
    EXPECT_TRUE(OtherProcessLocksARecord(table + ".dbf"));
    EXPECT_TRUE(OtherProcessLocksARecord(table + ".dbt"));
  }
  {
    const TableLock lock(OsFileSystem(), table);
    EXPECT_FALSE(OtherProcessLocksARecord(table + ".dbf"));
    EXPECT_FALSE(OtherProcessLocksARecord(table + ".dbt"));
  }
  {
    TDBF_Table h;
    OpenTableOrThrow(h, table, "rw", kOpenOnce);
    EXPECT_FALSE(OtherProcessLocksARecord(table + ".dbf"));
    EXPECT_FALSE(OtherProcessLocksARecord(table + ".dbt"));
    CloseTable(h);
  }
  EXPECT_TRUE(OtherProcessLocksARecord(table + ".dbf"));
  EXPECT_TRUE(OtherProcessLocksARecord(table + ".dbt"));
}

// A change of the table holds its mark from before it builds until its put
// is through; between the put's renames the table's files are one new and
// one old. A reader waits for such a mark (and fails naming it once the
// wait is over), but a run's own reads of its table never wait for itself.
TEST_F(BusyToOtherProgramsTest, ReadersWaitForAChangeHoldingItsMarkButNotForTheirOwn) {
  const std::string table = Path("people");
  CreateTableFile(OsFileSystem(), table, testing_support::PeopleFields(true));
  auto read = [&](OpenKind kind) {
    return OpenError([&] {
      TDBF_Table h;
      h.WaitLimit = 0;
      OpenTableOrThrow(h, table, "r", kind);
    });
  };
  {
    // Another run's mark, held as that run holds it, with nothing in it yet.
    int err = 0;
    const auto mark = OsFileSystem().CreateNew(table + "~put", err);
    ASSERT_TRUE(mark) << err;
    const std::string waited = read(kOpenWaitWhileHeld);
    EXPECT_NE(waited.find(table + ".dbf: held by another run, waited 0"), std::string::npos)
        << waited;
    EXPECT_NE(waited.find(table + "~put marks its change"), std::string::npos) << waited;
    // A look at the table without any wait reads it as it stands.
    EXPECT_EQ(read(kOpenOnce), "");
  }
  EXPECT_EQ(read(kOpenWaitWhileHeld), "");
  const TablePut put(OsFileSystem(), table);
  EXPECT_EQ(read(kOpenWaitWhileHeld), "");
}

}  // namespace
