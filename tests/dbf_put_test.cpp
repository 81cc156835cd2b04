// The put of a changed table through the file seam: killed at every step, a
// rename refused, another run at work, tables whose names look like the
// put's own files, tables the user may not write.
#include <algorithm>
#include <functional>
#include <map>

#include "tests/test_support.h"

namespace {

using namespace dbf;
using testing_support::Bytes;
using testing_support::MemoryFiles;
using testing_support::PeopleFields;

// Thrown where the program is killed: nothing after it runs on disk.
struct Killed {};

using Snapshot = std::map<std::string, Bytes>;

// Files that can kill the program at the n-th rename; what was on disk at
// that moment is kept, since the program's own cleaning never happens.
struct KillingFiles : MemoryFiles {
  int renamesLeft = -1;  // -1: never
  // The rename of this number (from 0) fails with EIO; -1: none.
  int failRenameAt = -1;
  int renamesDone = 0;
  // The files as the kill left them, each still the same file.
  std::map<std::string, Node> atKill;
  // "sync X" and "rename X" in the order they came.
  std::vector<std::string> steps;
  int Sync(const std::string& path) override {
    steps.push_back("sync " + path);
    return 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    steps.push_back("rename " + from);
    if (renamesLeft == 0) {
      atKill.clear();
      for (const auto& [path, node] : files)
        atKill[path] = *node;
      throw Killed{};
    }
    if (renamesLeft > 0) --renamesLeft;
    if (renamesDone++ == failRenameAt) return EIO;
    return MemoryFiles::Rename(from, to);
  }
  Snapshot Files() const {
    Snapshot s;
    for (const auto& [path, node] : files)
      s[path] = node->data;
    return s;
  }
  void Restore(const std::map<std::string, Node>& nodes) {
    files.clear();
    for (const auto& [path, node] : nodes) {
      files[path] = std::make_shared<Node>(node);
      files[path]->locked = false;
    }
  }
  void Restore(const Snapshot& s) {
    files.clear();
    for (const auto& [path, bytes] : s) {
      auto node = std::make_shared<Node>();
      node->data = bytes;
      files[path] = node;
    }
  }
};

class PutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWarningSink([this](const std::string& text) { warnings_.push_back(text); });
    MakeTable("v", "old");
  }
  void TearDown() override { SetWarningSink(nullptr); }

  void MakeTable(const std::string& path, const std::string& note) {
    CreateTableFile(files_, path, PeopleFields(true));
    TDBF_Table h(files_);
    ASSERT_TRUE(OpenTable(h, path, "rw", true, true, kOpenOnce));
    for (int k = 0; k < 3; ++k) {
      GoToEnd(h, false);
      ClearRecord(h, true);
      SetFieldValue(h, "NAME", "name " + std::to_string(k));
      SetFieldValue(h, "NOTE", note + std::to_string(k));
      WriteRecord(h, false, false);
    }
    CloseTable(h);
  }

  // Every memo of the table, or "(no table)".
  std::string Notes(const std::string& path) {
    TDBF_Table h(files_);
    if (!OpenTable(h, path, "r", true, true, kOpenOnce)) return "(no table)";
    std::string notes;
    for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true))
      notes += ValueToText(GetFieldValueByName(h, "NOTE")) + ";";
    CloseTable(h);
    return notes;
  }

  // A pass as the tools make it: v copied beside, its memos changed, put.
  void ChangeNotes(const std::string& path, const std::string& note, PutOptions options = {}) {
    TablePut put(files_, path, options);
    {
      TDBF_Table original(files_);
      OpenTableOrThrow(original, put.Table(), "r", kOpenOnce);
      CopyTableBeside(original, put.Building());
      TDBF_Table copy(files_);
      OpenTableOrThrow(copy, put.Building(), "rw", kOpenOnce);
      for (FirstRecord(copy, true); !IsEof(copy); NextRecord(copy, true)) {
        SetFieldValue(copy, "NOTE", note);
        WriteRecord(copy, true, false);
      }
      CloseTable(copy);
      put.Commit();
    }
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [path, node] : files_.files)
      names.push_back(path);
    return names;
  }

  KillingFiles files_;
  std::vector<std::string> warnings_;
};

const std::string kOld = "old0;old1;old2;";
const std::string kNew = "new;new;new;";

TEST_F(PutTest, KilledAtEveryStepTheNextOpenFindsTheTableBeforeOrAfter) {
  const Snapshot before = files_.Files();
  ChangeNotes("v", "new");
  ASSERT_EQ(Notes("v"), kNew);
  const Snapshot after = files_.Files();
  bool sawAfter = false;
  for (int k = 0;; ++k) {
    files_.Restore(before);
    files_.renamesLeft = k;
    try {
      ChangeNotes("v", "new");
      files_.renamesLeft = -1;
      EXPECT_EQ(files_.Files(), after);
      break;  // no rename was left to be killed at
    } catch (const Killed&) {
    }
    files_.renamesLeft = -1;
    files_.Restore(files_.atKill);
    const std::string notes = Notes("v");  // settles what the kill left
    SCOPED_TRACE("killed at rename " + std::to_string(k));
    EXPECT_TRUE(notes == kOld || notes == kNew) << notes;
    sawAfter |= notes == kNew;
    EXPECT_EQ(Names(), (std::vector<std::string>{"v.dbf", "v.dbt"}));
  }
  // Once the mark records the put, a kill anywhere in it ends as after.
  EXPECT_TRUE(sawAfter);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(PutTest, TheNewFilesTheMarkAndTheFolderAreSyncedBeforeTheFirstRename) {
  files_.steps.clear();
  ChangeNotes("v", "new");
  const auto firstRename =
      std::find_if(files_.steps.begin(), files_.steps.end(),
                   [](const std::string& step) { return step.rfind("rename", 0) == 0; });
  std::vector<std::string> synced(files_.steps.begin(), firstRename);
  ASSERT_EQ(synced.size(), 4u);
  EXPECT_EQ(synced[0].substr(synced[0].size() - 4), ".dbf");  // the new table file
  EXPECT_EQ(synced[1].substr(synced[1].size() - 4), ".dbt");  // its memo file
  EXPECT_EQ(synced[2], "sync v~put");
  EXPECT_EQ(synced[3], "sync .");
  EXPECT_EQ(files_.steps.back(), "sync .");  // the renames, durable before the mark goes
}

TEST_F(PutTest, ARunKilledWhileBuildingLeavesNothingAfterTheNextOpen) {
  std::map<std::string, MemoryFiles::Node> atKill;
  {
    TablePut put(files_, "v");
    CreateTableFile(files_, put.Building(), PeopleFields(true));
    for (const auto& [path, node] : files_.files)
      atKill[path] = *node;
  }
  files_.Restore(atKill);
  EXPECT_GT(Names().size(), 2u);
  EXPECT_EQ(Notes("v"), kOld);
  EXPECT_EQ(Names(), (std::vector<std::string>{"v.dbf", "v.dbt"}));
}

TEST_F(PutTest, AStalePutNeverOverwritesATablePutBackSince) {
  const Snapshot before = files_.Files();
  // Killed after the new memo file took its place, before the table file.
  files_.renamesLeft = 2;
  EXPECT_THROW(ChangeNotes("v", "new"), Killed);
  files_.renamesLeft = -1;
  files_.Restore(files_.atKill);
  // The user puts a backup back before any open.
  for (const char* file : {"v.dbf", "v.dbt"})
    files_.Put(file, before.at(file));
  EXPECT_EQ(Notes("v"), kOld);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("v.dbf: a change that a stopped run left unfinished was not applied"),
            std::string::npos)
      << warnings_[0];
  EXPECT_FALSE(files_.Exists("v~put"));
  EXPECT_EQ(Notes("v"), kOld);  // and stays so
}

TEST_F(PutTest, AFailedPutIsUndoneAndLeavesNothingOfTheRun) {
  const Snapshot before = files_.Files();
  // The old memo file aside, the new one in, the new table file in.
  const char* named[] = {"v.dbt", "v.dbt", "v.dbf"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("rename " + std::to_string(k) + " fails");
    files_.renamesDone = 0;
    files_.failRenameAt = k;
    try {
      ChangeNotes("v", "new");
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), named[k]);
      EXPECT_NE(std::string(e.what()).find("Input/output error; the table is unchanged"),
                std::string::npos)
          << e.what();
    }
    files_.failRenameAt = -1;
    EXPECT_EQ(files_.Files(), before);
    EXPECT_EQ(Notes("v"), kOld);
  }
}

TEST_F(PutTest, TablesNamedLikeThePutsFilesAreNeverTouched) {
  MakeTable("v~new", "other");
  MakeTable("v~put", "other");
  MakeTable("v~1-00000000", "other");
  const Snapshot others = files_.Files();
  ChangeNotes("v", "new");
  EXPECT_EQ(Notes("v"), kNew);
  for (const auto& [path, bytes] : others) {
    if (path.rfind("v.", 0) != 0) {
      EXPECT_EQ(files_.At(path), bytes) << path;
    }
  }
}

TEST_F(PutTest, AForeignFileUnderTheMarksNameIsLeftAloneAndNamed) {
  files_.Put("v~put", Bytes{'m', 'i', 'n', 'e'});
  EXPECT_EQ(Notes("v"), kOld);
  try {
    ChangeNotes("v", "new");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), "v~put");
  }
  EXPECT_EQ(files_.At("v~put"), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(Notes("v"), kOld);
  EXPECT_EQ(Names(), (std::vector<std::string>{"v.dbf", "v.dbt", "v~put"}));
}

TEST_F(PutTest, ASecondRunWaitsItsTimeAndTouchesNothingOfTheFirst) {
  TablePut first(files_, "v");
  CreateTableFile(files_, first.Building(), PeopleFields(true));
  const Snapshot during = files_.Files();
  try {
    ChangeNotes("v", "second", PutOptions{50, {}});
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), "v.dbf");
    // The wait is measured, and a busy machine oversleeps the limit.
    EXPECT_NE(std::string(e.what()).find("held by another run, waited 0."), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(files_.Files(), during);
  first.Commit();
  EXPECT_EQ(Notes("v"), "");  // the first run's empty table
}

TEST_F(PutTest, TablesTheUserMayNotWriteAreRefusedBeforeAnyWork) {
  const Snapshot before = files_.Files();
  for (const char* file : {"v.dbf", "v.dbt"}) {
    files_.readOnly = {file};
    try {
      TablePut put(files_, "v");
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(file) + ": Permission denied");
    }
    EXPECT_EQ(files_.Files(), before);
  }
}

TEST_F(PutTest, ExtensionsInAnyLetterCaseAreFound) {
  files_.Rename("v.dbf", "v.Dbf");
  files_.Rename("v.dbt", "v.dBT");
  EXPECT_EQ(Notes(TablePathOf("v.Dbf")), kOld);
  ChangeNotes("v", "new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"v.Dbf", "v.dBT"}));
  EXPECT_EQ(Notes("v"), kNew);
}

}  // namespace
