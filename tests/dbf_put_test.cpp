// The put of a changed table through the file seam: killed at every step, a
// rename refused, another run at work, tables whose names look like the
// put's own files, tables the user may not write.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "dbf/progress.h"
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
  // The call of this number (from 0) to the file system fails with
  // failError; -1: none. calls counts them.
  int failCallAt = -1;
  int failError = EIO;
  int calls = 0;
  // Locks cannot be taken: a mark cannot be made.
  bool noLocks = false;

  bool Fails() { return calls++ == failCallAt; }
  int Sync(const std::string& path) override {
    steps.push_back("sync " + path);
    return Fails() ? failError : 0;
  }
  int Status(const std::string& path, FileStatus& out) override {
    return Fails() ? failError : MemoryFiles::Status(path, out);
  }
  int Remove(const std::string& path) override {
    return Fails() ? failError : MemoryFiles::Remove(path);
  }
  // false: a file system without hard links.
  bool hardLinks = true;
  int Link(const std::string& from, const std::string& to) override {
    if (!hardLinks) return EPERM;
    return Fails() ? failError : MemoryFiles::Link(from, to);
  }
  int SetOwnerAndMode(const std::string& path, std::uint32_t owner, std::uint32_t group,
                      std::uint32_t mode) override {
    return Fails() ? failError : MemoryFiles::SetOwnerAndMode(path, owner, group, mode);
  }
  std::unique_ptr<RawFile> Open(const std::string& path, OpenFor how, int& err) override {
    if (!Fails()) return MemoryFiles::Open(path, how, err);
    err = failError;
    return nullptr;
  }
  std::unique_ptr<RawFile> CreateNew(const std::string& path, int& err) override {
    if (noLocks && path.size() > 4 && path.substr(path.size() - 4) == "~put") {
      err = ENOLCK;
      return nullptr;
    }
    if (!Fails()) return MemoryFiles::CreateNew(path, err);
    err = failError;
    return nullptr;
  }
  int Rename(const std::string& from, const std::string& to) override {
    steps.push_back("rename " + from);
    if (Fails()) return failError;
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

// A table of three records whose memos are note0, note1, note2.
void MakeTableIn(FileSystem& fs, const std::string& path, const std::string& note) {
  CreateTableFile(fs, path, PeopleFields(true));
  TDBF_Table h(fs);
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

// Every memo of the table, or "(no table)"; what the open warned of goes
// to warnings.
std::string NotesIn(FileSystem& fs, const std::string& path,
                    std::vector<std::string>* warnings = nullptr) {
  TDBF_Table h(fs);
  const bool opened = OpenTable(h, path, "r", true, true, kOpenOnce);
  if (warnings) {
    for (const std::string& warning : TableWarnings(h))
      warnings->push_back(warning);
  }
  if (!opened) return "(no table)";
  std::string notes;
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true))
    notes += ValueToText(GetFieldValueByName(h, "NOTE")) + ";";
  CloseTable(h);
  return notes;
}

// A pass as the tools make it: the table copied beside, its memos changed,
// put; meanwhile runs just before the put.
void ChangeNotesIn(FileSystem& fs, const std::string& path, const std::string& note,
                   const PutOptions& options = {},
                   const std::function<void(TablePut&)>& meanwhile = {}) {
  TablePut put(fs, path, options);
  TDBF_Table original(fs);
  OpenTableOrThrow(original, put.Table(), "r", kOpenOnce);
  put.CheckUnchanged();
  CopyTableBeside(original, put.Building());
  TDBF_Table copy(fs);
  OpenTableOrThrow(copy, put.Building(), "rw", kOpenOnce);
  for (FirstRecord(copy, true); !IsEof(copy); NextRecord(copy, true)) {
    SetFieldValue(copy, "NOTE", note);
    WriteRecord(copy, true, false);
  }
  CloseTable(copy);
  if (meanwhile) meanwhile(put);
  put.Commit();
}

class PutTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeTable("v", "old"); }

  void MakeTable(const std::string& path, const std::string& note) {
    MakeTableIn(files_, path, note);
  }
  // The warnings of the opens and the puts are all kept in warnings_.
  std::string Notes(const std::string& path) { return NotesIn(files_, path, &warnings_); }
  void ChangeNotes(const std::string& path, const std::string& note, PutOptions options = {},
                   const std::function<void(TablePut&)>& meanwhile = {}) {
    if (!options.Warning) options.Warning = Warner();
    ChangeNotesIn(files_, path, note, options, meanwhile);
  }
  WarnFunction Warner() {
    return [this](const std::string& warning) { warnings_.push_back(warning); };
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

// With hard links the old memo file keeps a second name while the new one
// takes its place; without, it is moved aside first.
TEST_F(PutTest, KilledAtEveryStepTheNextOpenFindsTheTableBeforeOrAfter) {
  const Snapshot table = files_.Files();
  // A memo file named in other letters than the table keeps its name.
  for (const std::string memo : {"v.dbt", "V.DBT"}) {
    for (bool hardLinks : {true, false}) {
      SCOPED_TRACE(memo + (hardLinks ? ", hard links" : ", no hard links"));
      Snapshot before = table;
      before.erase("v.dbt");
      before[memo] = table.at("v.dbt");
      std::vector<std::string> names = {"v.dbf", memo};
      std::sort(names.begin(), names.end());
      files_.Restore(before);
      files_.hardLinks = hardLinks;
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
        EXPECT_EQ(Names(), names);
      }
      // Once the mark records the put, a kill anywhere in it ends as after.
      EXPECT_TRUE(sawAfter);
    }
  }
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
  files_.renamesLeft = 1;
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

// What a put does on its own reaches the run through its progress, the one
// channel the batch tools and the windows listen on: a stale change set
// aside as the run begins, and files its stop could not remove.
TEST_F(PutTest, WhatAPutDoesOnItsOwnIsToldThroughTheRunsProgress) {
  const Snapshot before = files_.Files();
  files_.renamesLeft = 1;
  EXPECT_THROW(ChangeNotes("v", "new"), Killed);
  files_.renamesLeft = -1;
  files_.Restore(files_.atKill);
  for (const char* file : {"v.dbf", "v.dbt"})
    files_.Put(file, before.at(file));
  std::vector<std::string> told;
  RunProgress progress;
  progress.Warning = [&](const std::string& warning) { told.push_back(warning); };
  {
    TablePut put(files_, "v", PutOptions{10000, progress.WaitCancel(), progress.WarnTo()});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("v.dbf: a change that a stopped run left unfinished was not applied"),
              std::string::npos)
        << told[0];
    files_.failCallAt = files_.calls;  // the stop's first removal fails
    put.Abandon();
    files_.failCallAt = -1;
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].rfind("files of the stopped run remain: v~", 0), 0u) << told[1];
  EXPECT_NE(told[1].find("(Input/output error)"), std::string::npos) << told[1];
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(PutTest, AFailedPutIsUndoneAndLeavesNothingOfTheRun) {
  const Snapshot before = files_.Files();
  // The new memo file in, the new table file in; without hard links the old
  // memo file is moved aside first.
  const std::pair<bool, std::vector<std::string>> renames[] = {
      {true, {"v.dbt", "v.dbf"}}, {false, {"v.dbt", "v.dbt", "v.dbf"}}};
  for (const auto& [hardLinks, named] : renames) {
    files_.hardLinks = hardLinks;
    for (std::size_t k = 0; k < named.size(); ++k) {
      SCOPED_TRACE("rename " + std::to_string(k) + " fails" + (hardLinks ? "" : ", no hard links"));
      files_.renamesDone = 0;
      files_.failRenameAt = static_cast<int>(k);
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
    ChangeNotes("v", "second", PutOptions{50, {}, {}});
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

// The files beside the table, in any letter case of their names, are
// replaced under the names they have: no second memo file or .cpg appears
// in lower case beside them.
TEST_F(PutTest, ExtensionsAndNamesInAnyLetterCaseAreFoundAndKept) {
  const Snapshot table = files_.Files();
  struct Case {
    const char* dbf;
    const char* dbt;
    const char* cpg;  // "" for none
  } cases[] = {
      {"v.Dbf", "v.dBT", ""},
      {"v.dbf", "V.DBT", "V.CPG"},
      {"v.DBF", "V.dbt", "V.Cpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbt);
    files_.Restore(table);
    for (const auto& [from, to] : {std::pair{"v.dbf", c.dbf}, std::pair{"v.dbt", c.dbt}}) {
      if (std::string(from) != to) files_.Rename(from, to);
    }
    std::vector<std::string> names = {c.dbf, c.dbt};
    if (*c.cpg) {
      files_.Put(c.cpg, {'8', '6', '6'});
      names.push_back(c.cpg);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Notes(TablePathOf(c.dbf)), kOld);
    ChangeNotes("v", "new", {}, [&](TablePut& put) {
      if (*c.cpg) put.SetCodePageFile("1251");
    });
    EXPECT_EQ(Names(), names);
    EXPECT_EQ(Notes("v"), kNew);
    EXPECT_EQ(CpgCodePage(files_, "v"), *c.cpg ? 1251 : 0);
  }
}

// Each call the pass makes to its files fails in turn: the pass ends with
// the table exactly before or exactly after, never with a file taken as
// missing for an error of looking at it; what the run could not remove is
// named.
TEST_F(PutTest, EveryCallOfAPassFailingInTurnLeavesTheTableBeforeOrAfter) {
  const Snapshot before = files_.Files();
  for (bool hardLinks : {true, false}) {
    SCOPED_TRACE(hardLinks ? "hard links" : "no hard links");
    files_.hardLinks = hardLinks;
    files_.Restore(before);
    files_.calls = 0;
    ChangeNotes("v", "new");
    const int total = files_.calls;
    ASSERT_GT(total, 20);
    int failed = 0;
    for (int k = 0; k < total; ++k) {
      SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(total) + " fails");
      files_.Restore(before);
      warnings_.clear();
      files_.calls = 0;
      files_.failCallAt = k;
      bool done = true;
      try {
        ChangeNotes("v", "new");
      } catch (const FileError& e) {
        done = false;
        ++failed;
        EXPECT_NE(std::string(e.what()).find("Input/output error"), std::string::npos) << e.what();
      }
      files_.failCallAt = -1;
      EXPECT_EQ(Notes("v"), done ? kNew : kOld);
      for (const std::string& name : Names()) {
        if (name == "v.dbf" || name == "v.dbt") continue;
        const bool named = std::any_of(warnings_.begin(), warnings_.end(), [&](const auto& w) {
          return w.find(name) != std::string::npos;
        });
        EXPECT_TRUE(named) << name << " remains unnamed";
      }
    }
    EXPECT_GT(failed, total / 2);
  }
}

// The .cpg beside the table is part of its put: written, replaced (in the
// letter case found) or removed, it goes with the table file, so a kill at
// any rename or a failure of any call leaves both as before or both as
// after, and nothing of the run.
TEST_F(PutTest, TheCpgGoesWithTheTableWhateverStopsThePut) {
  struct Case {
    const char* name;
    std::string oldCpg;  // "" for none
    std::optional<std::string> newCpg;
    std::string oldName = "v.CPG";
  } cases[] = {
      {"written", "", "CP1251"},
      {"replaced", "CP866", "CP1251"},
      {"removed", "CP866", std::nullopt},
      {"replaced, named in other letters", "CP866", "CP1251", "V.cpg"},
      {"removed, named in other letters", "CP866", std::nullopt, "V.cpg"},
  };
  const Snapshot table = files_.Files();
  for (const Case& c : cases) {
    for (bool hardLinks : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (hardLinks ? "" : ", no hard links"));
      files_.hardLinks = hardLinks;
      Snapshot before = table;
      if (!c.oldCpg.empty()) before[c.oldName] = Bytes(c.oldCpg.begin(), c.oldCpg.end());
      const auto change = [&] {
        ChangeNotes("v", "new", {}, [&](TablePut& put) { put.SetCodePageFile(c.newCpg); });
      };
      files_.Restore(before);
      change();
      const Snapshot after = files_.Files();
      // A new .cpg takes the old one's name; without one it is v.cpg.
      const std::string cpgName = c.oldCpg.empty() ? "v.cpg" : c.oldName;
      ASSERT_EQ(after.count(cpgName), c.newCpg ? 1u : 0u);
      const auto cpgAs = [&](const Snapshot& s) {
        const auto it = s.find(cpgName);
        return it == s.end() ? std::string("(none)")
                             : std::string(it->second.begin(), it->second.end());
      };
      const auto beforeOrAfter = [&] {
        const std::string notes = Notes("v");  // settles what the stop left
        if (notes == kOld) {
          EXPECT_EQ(files_.Files(), before);
        } else {
          EXPECT_EQ(notes, kNew);
          EXPECT_EQ(cpgAs(files_.Files()), cpgAs(after));
          EXPECT_EQ(files_.Files().size(), after.size());
        }
      };
      for (int k = 0;; ++k) {
        SCOPED_TRACE("killed at rename " + std::to_string(k));
        files_.Restore(before);
        files_.renamesLeft = k;
        try {
          change();
          files_.renamesLeft = -1;
          break;
        } catch (const Killed&) {
        }
        files_.renamesLeft = -1;
        files_.Restore(files_.atKill);
        beforeOrAfter();
      }
      files_.Restore(before);
      files_.calls = 0;
      change();
      const int total = files_.calls;
      for (int k = 0; k < total; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " fails");
        files_.Restore(before);
        warnings_.clear();
        files_.calls = 0;
        files_.failCallAt = k;
        try {
          change();
        } catch (const FileError&) {
        }
        files_.failCallAt = -1;
        if (!warnings_.empty()) continue;  // what remains is named
        beforeOrAfter();
      }
    }
  }
}

TEST_F(PutTest, ATableChangedByAnotherProgramDuringTheRunIsLeftAsThatProgramLeftIt) {
  const Snapshot before = files_.Files();
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"table file put back", [&] { files_.Put("v.dbf", before.at("v.dbf")); }},
      {"table file appended to",
       [&] {
         files_.files.at("v.dbf")->data.push_back(' ');
         ++files_.files.at("v.dbf")->version;
       }},
      {"memo file put back", [&] { files_.Put("v.dbt", before.at("v.dbt")); }},
      {"memo file removed", [&] { files_.Remove("v.dbt"); }},
  };
  for (const auto& [change, make] : changes) {
    SCOPED_TRACE(change);
    files_.Restore(before);
    Snapshot changed;
    try {
      ChangeNotes("v", "new", {}, [&](TablePut&) {
        make();
        changed = files_.Files();
      });
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), "v.dbf");
      EXPECT_NE(std::string(e.what()).find("changed by another program during the run"),
                std::string::npos)
          << e.what();
    }
    // The run's own files go; the table is as the other program left it.
    std::erase_if(changed,
                  [](const auto& file) { return file.first.find('~') != std::string::npos; });
    EXPECT_EQ(files_.Files(), changed);
  }
  // Changed before the run has read it (a source that is the target is read
  // first): refused as soon as the run has.
  for (const auto& [change, make] : changes) {
    SCOPED_TRACE(std::string(change) + " before the table is read");
    files_.Restore(before);
    TablePut put(files_, "v");
    make();
    Snapshot changed = files_.Files();
    EXPECT_THROW(put.CheckUnchanged(), FileError);
    put.Abandon();
    std::erase_if(changed,
                  [](const auto& file) { return file.first.find('~') != std::string::npos; });
    EXPECT_EQ(files_.Files(), changed);
  }
}

// A mark the tool began and a killed run left, or one naming nothing, goes
// and the run goes on; one naming files that are there, or another
// program's, stays and is named; none is waited for.
TEST_F(PutTest, LeftoverMarksAreRemovedAndOthersLeftAloneAtOnce) {
  const Snapshot before = files_.Files();
  const std::string start = "fieldtransfer put 1\ntoken 1-a";
  const std::pair<std::string, bool> marks[] = {
      {"", true},
      {"fieldtr", true},
      {start, true},
      {start + "\nputting\nold-dbf none\nold-dbt none\nnew-dbf none\nnew-dbt none\n", true},
      {start + "\nput", false},  // v~1-a.dbf is there
      {"my notes", false},
  };
  for (const auto& [text, leftover] : marks) {
    SCOPED_TRACE(text);
    files_.Restore(before);
    files_.Put("v~1-a.dbf", Bytes{'x'});
    files_.Put("v~put", Bytes(text.begin(), text.end()));
    try {
      ChangeNotes("v", "new", PutOptions{600000, {}, {}});
      EXPECT_TRUE(leftover);
      EXPECT_FALSE(files_.Exists("v~put"));
      EXPECT_EQ(Notes("v"), kNew);
    } catch (const FileError& e) {
      EXPECT_FALSE(leftover) << e.what();
      EXPECT_EQ(e.path(), "v~put");
      EXPECT_NE(std::string(e.what()).find("left alone"), std::string::npos) << e.what();
      EXPECT_EQ(files_.At("v~put"), Bytes(text.begin(), text.end()));
      EXPECT_EQ(Notes("v"), kOld);
    }
  }
}

TEST_F(PutTest, AStopEndsTheWaitForAnotherRunAtOnce) {
  TablePut first(files_, "v");
  try {
    ChangeNotes("v", "second", PutOptions{600000, [] { return true; }, {}});
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("held by another run, waited 0"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("v~put marks its change"), std::string::npos) << e.what();
  }
}

TEST_F(PutTest, AFolderWithoutLocksFailsTheRunAtOnceAndLeavesNoMark) {
  const Snapshot before = files_.Files();
  files_.noLocks = true;
  try {
    ChangeNotes("v", "new");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), ".");
    EXPECT_NE(std::string(e.what()).find("No locks available"), std::string::npos) << e.what();
  }
  EXPECT_EQ(files_.Files(), before);
}

// On disk: modes, a memo file that is a link, names at the file systems'
// limit.
class PutOnDiskTest : public testing_support::TableTest {
 protected:
  FileSystem& fs_ = OsFileSystem();
  mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(PutOnDiskTest, TheRunsFilesAreTheUsersAloneUntilTheyGetTheTablesModes) {
  MakeTableIn(fs_, Path("v"), "old");
  ::chmod(Path("v.dbf").c_str(), 0640);
  ::chmod(Path("v.dbt").c_str(), 0604);
  int seen = 0;
  ChangeNotesIn(fs_, Path("v"), "new", {}, [&](TablePut& put) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().string();
      if (name.find('~') == std::string::npos) continue;
      EXPECT_EQ(ModeOf(name), 0600u) << name;
      ++seen;
    }
    EXPECT_TRUE(std::filesystem::exists(put.Building() + ".dbt"));
  });
  EXPECT_EQ(seen, 3);  // the mark and the new table's two files
  EXPECT_EQ(ModeOf(Path("v.dbf")), 0640u);
  EXPECT_EQ(ModeOf(Path("v.dbt")), 0604u);
  EXPECT_EQ(NotesIn(fs_, Path("v")), kNew);
}

TEST_F(PutOnDiskTest, AMemoFileThatIsALinkStaysALink) {
  // Beside the table, and on another file system where there is one.
  std::vector<std::filesystem::path> places = {dir_ / "real"};
  if (std::filesystem::is_directory("/dev/shm")) {
    places.push_back("/dev/shm/ft-put-" + std::to_string(::getpid()));
  }
  for (const auto& place : places) {
    SCOPED_TRACE(place.string());
    std::filesystem::remove(Path("v.dbt"));
    MakeTableIn(fs_, Path("v"), "old");
    std::filesystem::create_directories(place);
    std::filesystem::copy_file(Path("v.dbt"), place / "memo.dbt");
    std::filesystem::remove(Path("v.dbt"));
    std::filesystem::create_symlink(place / "memo.dbt", Path("v.dbt"));
    ChangeNotesIn(fs_, Path("v"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(Path("v.dbt")));
    EXPECT_EQ(NotesIn(fs_, Path("v")), kNew);
    EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));
    EXPECT_FALSE(testing_support::LeftoverOfARun(place));
    std::filesystem::remove_all(place);
  }
}

TEST_F(PutOnDiskTest, TablesOfNamesAtTheLimitAreChangedAndLongerOnesNamedByLength) {
  std::string cyrillic;
  for (int k = 0; k < 125; ++k)
    cyrillic += "\xd1\x8f";  // 250 bytes of UTF-8
  for (const std::string& name : {std::string(251, 'x'), cyrillic}) {
    MakeTableIn(fs_, Path(name), "old");
    ChangeNotesIn(fs_, Path(name), "new");
    EXPECT_EQ(NotesIn(fs_, Path(name)), kNew);
    EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));
  }
  try {
    ChangeNotesIn(fs_, Path(std::string(252, 'x')), "new");
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("a table name of 252 bytes is too long"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
