// The file system of a dry run: its users see their changes, the disk never
// does.
#include <algorithm>

#include "test_support.h"

using namespace dbf;
using testing_support::Bytes;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

using DryRunFilesTest = testing_support::TableTest;
using testing_support::ReadWhole;

TEST_F(DryRunFilesTest, ChangesStayInMemoryOverWhatTheDiskHolds) {
  // Larger than one page of the overlay, so that reads and writes cross pages.
  const Bytes disk(200000, 'd');
  WriteBytes(Path("old"), disk);
  auto files = MakeDryRunFileSystem(OsFileSystem());
  int err = 0;

  auto old = files->Open(Path("old"), OpenFor::kWrite, err);
  ASSERT_TRUE(old) << err;
  ASSERT_EQ(old->WriteAt(65530, "written", 7), 0);
  std::string expected(200000, 'd');
  expected.replace(65530, 7, "written");
  EXPECT_EQ(ReadWhole(*old), expected);
  // Cut and grown again: what was cut reads as zeros, not as the disk's bytes.
  ASSERT_EQ(old->Truncate(10), 0);
  ASSERT_EQ(old->WriteAt(70000, "x", 1), 0);
  expected = std::string(10, 'd') + std::string(69990, '\0') + "x";
  EXPECT_EQ(ReadWhole(*old), expected);
  old.reset();

  auto made = files->Create(Path("new"), err);
  ASSERT_TRUE(made) << err;
  ASSERT_EQ(made->WriteAt(0, "fresh", 5), 0);
  // A file the run makes has pages of its own size: written across one's
  // end, cut inside it and grown again, it reads zeros past the cut.
  constexpr std::size_t kFar = std::size_t{4} << 20;  // a page's end
  ASSERT_EQ(made->WriteAt(kFar - 2, "abcd", 4), 0);
  ASSERT_EQ(made->Truncate(kFar - 1), 0);
  ASSERT_EQ(made->WriteAt(kFar + 10, "z", 1), 0);
  EXPECT_EQ(ReadWhole(*made),
            "fresh" + std::string(kFar - 7, '\0') + "a" + std::string(11, '\0') + "z");
  ASSERT_EQ(made->Truncate(5), 0);
  made.reset();
  EXPECT_EQ(files->Rename(Path("new"), Path("old")), 0);
  EXPECT_FALSE(files->Exists(Path("new")));
  EXPECT_EQ(ReadWhole(*files->Open(Path("old"), OpenFor::kRead, err)), "fresh");
  EXPECT_EQ(files->Remove(Path("old")), 0);
  EXPECT_FALSE(files->Exists(Path("old")));
  EXPECT_FALSE(files->Open(Path("old"), OpenFor::kRead, err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(files->Remove(Path("old")), ENOENT);

  // None of it reached the disk.
  EXPECT_EQ(ReadBytes(Path("old")), disk);
  EXPECT_FALSE(std::filesystem::exists(Path("new")));
}

// A folder lists as the run would leave it: the disk's names, with those
// the run made and without those it removed or renamed; the disk's own
// listing stays as it was.
TEST_F(DryRunFilesTest, AFolderListsWhatTheRunMadeAndNotWhatItRemoved) {
  WriteBytes(Path("T.DBT"), Bytes(10, 'm'));
  WriteBytes(Path("kept"), Bytes(1, 'k'));
  WriteBytes(Path("moved"), Bytes(1, 'v'));
  std::filesystem::create_directories(Path("sub"));
  auto files = MakeDryRunFileSystem(OsFileSystem());
  const auto names = [&](FileSystem& fs, const std::string& folder) {
    std::vector<std::string> out;
    EXPECT_EQ(fs.FolderNames(folder, out), 0);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string folder = dir_.string();
  EXPECT_EQ(names(*files, folder), (std::vector<std::string>{"T.DBT", "kept", "moved", "sub"}));
  int err = 0;
  ASSERT_TRUE(files->Create(Path("t.dbf"), err)) << err;
  ASSERT_TRUE(files->Create(Path("sub/inner"), err)) << err;
  ASSERT_EQ(files->Remove(Path("T.DBT")), 0);
  ASSERT_EQ(files->Rename(Path("moved"), Path("Moved")), 0);
  EXPECT_EQ(names(*files, folder), (std::vector<std::string>{"Moved", "kept", "sub", "t.dbf"}));
  EXPECT_EQ(names(*files, Path("sub")), std::vector<std::string>{"inner"});
  EXPECT_EQ(names(OsFileSystem(), folder),
            (std::vector<std::string>{"T.DBT", "kept", "moved", "sub"}));
  std::vector<std::string> none;
  EXPECT_EQ(files->FolderNames(Path("absent"), none), ENOENT);
  EXPECT_EQ(OsFileSystem().FolderNames(Path("absent"), none), ENOENT);
}

// A write that could not read the disk's bytes around it keeps nothing of
// them: once the disk answers again they read as the disk holds them.
TEST_F(DryRunFilesTest, AWriteThatCouldNotReadTheDiskLeavesNoZerosBehind) {
  testing_support::MemoryFiles disk;
  disk.files["t"] = std::make_shared<testing_support::MemoryFiles::Node>();
  disk.At("t").assign(100, 'd');
  auto files = MakeDryRunFileSystem(disk);
  int err = 0;
  auto file = files->Open("t", OpenFor::kWrite, err);
  ASSERT_TRUE(file) << err;
  disk.readBudget = 0;
  EXPECT_EQ(file->WriteAt(5, "x", 1), EIO);
  disk.readBudget = -1;
  EXPECT_EQ(ReadWhole(*file), std::string(100, 'd'));
}

// The run holds the table it replaces, and the dry run moves its memo file
// aside in memory as the real run renames it: through the open that holds
// it, for a second open of the run's own would meet that hold. Another
// program's hold keeps both runs off alike.
TEST_F(DryRunFilesTest, ARunsOwnHoldKeepsOnlyOtherProgramsOff) {
  CreateTableFile(OsFileSystem(), Path("t"), testing_support::PeopleFields(true));
  const Bytes memo = ReadBytes(Path("t.dbt"));
  {
    auto files = MakeDryRunFileSystem(OsFileSystem());
    const TableLock held(*files, Path("t"));
    ASSERT_EQ(files->Rename(Path("t.dbt"), Path("t-old.dbt")), 0);
    int err = 0;
    auto moved = files->Open(Path("t-old.dbt"), OpenFor::kRead, err);
    ASSERT_TRUE(moved) << err;
    EXPECT_EQ(ReadWhole(*moved), std::string(memo.begin(), memo.end()));
    EXPECT_FALSE(files->Exists(Path("t.dbt")));
  }
  EXPECT_EQ(ReadBytes(Path("t.dbt")), memo);
  EXPECT_FALSE(std::filesystem::exists(Path("t-old.dbt")));

  int err = 0;
  auto reader = OsFileSystem().Open(Path("t.dbt"), OpenFor::kRead, err);
  ASSERT_TRUE(reader) << err;
  auto dryRun = MakeDryRunFileSystem(OsFileSystem());
  for (FileSystem* files : {&OsFileSystem(), dryRun.get()}) {
    try {
      PutOptions noWait;
      noWait.WaitLimit = 0;
      const TableLock held(*files, Path("t"), noWait);
      ADD_FAILURE() << "not held";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), Path("t.dbt"));
      EXPECT_EQ(e.reason().rfind("held by another program", 0), 0u) << e.reason();
    }
  }
}

TEST_F(DryRunFilesTest, AFileHeldByAnotherProgramStaysHeld) {
  WriteBytes(Path("held"), Bytes(10, 'h'));
  int err = 0;
  auto holder = OsFileSystem().Open(Path("held"), OpenFor::kWrite, err);
  ASSERT_TRUE(holder);
  auto files = MakeDryRunFileSystem(OsFileSystem());
  EXPECT_FALSE(files->Open(Path("held"), OpenFor::kWrite, err));
  EXPECT_EQ(err, EWOULDBLOCK);
}

}  // namespace
