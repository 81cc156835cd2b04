// The batch tools as processes meeting the worst: killed with SIGKILL at
// random moments of long runs, and stopped by a file-size limit. Every table
// is afterwards exactly as before the run or exactly as after it; the
// settings file and the log report a full disk the same way. Their errors
// come in the language of the locale: Russian under ru_RU.UTF-8, English
// under C.UTF-8.
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "convert/convert.h"
#include "dbf/start_up.h"
#include "help/trees.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::Quote;
using testing_support::ReadBytes;
using testing_support::RunCommand;

class ProcessTest : public testing_support::TableTest {
 protected:
  void MakeTable(const std::string& name, int records) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "NAME", 'C', 30, 0);
    dbf::AddField(f, "AGE", 'N', 3, 0);
    dbf::AddField(f, "NOTE", 'M', 10, 0);
    dbf::CreateTableFile(dbf::OsFileSystem(), Path(name), f);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, dbf::kOpenOnce));
    for (int k = 0; k < records; ++k) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NAME", "name " + std::to_string(k));
      dbf::SetFieldValue(h, "AGE", std::int64_t{k % 100});
      if (k % 5 == 0) dbf::SetFieldValue(h, "NOTE", "note " + std::to_string(k));
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }

  // A job of the source "src" into "dst" in the given mode.
  std::string Job(int mode, const std::string& note) {
    convert::ConversionJob job;
    job.SourcePath = Path("src");
    job.TargetPath = Path("dst");
    job.Mode = convert::ConversionModeOf(mode);
    job.OutputFields = {{"NAME", "C", "30", "0"}, {"AGE", "N", "3", "0"}, {"NOTE", "M", "10", "0"}};
    formul::_Rec rule;
    rule.Instructions = {"[NOTE] := \"" + note + "\""};
    job.Rules = {rule};
    const std::string file = Path("m" + std::to_string(mode) + note + "_SET.ini");
    convert::SaveJob(file, job);
    return file;
  }

  struct State {
    Bytes dbf;
    Bytes dbt;
    friend bool operator==(const State&, const State&) = default;
  };
  State Table(const std::string& name) {
    return {ReadBytes(Path(name + ".dbf")), ReadBytes(Path(name + ".dbt"))};
  }
  void Put(const std::string& name, const State& s) {
    testing_support::WriteBytes(Path(name + ".dbf"), s.dbf);
    testing_support::WriteBytes(Path(name + ".dbt"), s.dbt);
  }

  // Runs the command to the end once to learn the table after it, then kills
  // it again and again at random moments: the table is each time exactly as
  // before or exactly as after, and opens.
  void KillAtRandomMoments(const std::vector<std::string>& argv, const std::string& table) {
    const State before = Table(table);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Spawn(argv, -1), 0);
    const auto full = std::chrono::steady_clock::now() - started;
    const State after = Table(table);
    ASSERT_NE(after, before);
    std::mt19937 random(20261216);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(full).count();
    int sawBefore = 0;
    for (int k = 0; k < 6; ++k) {
      Put(table, before);
      const int delay = static_cast<int>(random() % static_cast<unsigned>(span + 1));
      Spawn(argv, delay);
      const State now = Table(table);
      EXPECT_TRUE(now == before || now == after) << "killed after " << delay << " us";
      sawBefore += now == before;
      dbf::TDBF_Table h;
      EXPECT_TRUE(dbf::OpenTable(h, Path(table), "r", true, true, dbf::kOpenOnce));
    }
    EXPECT_GT(sawBefore, 0);  // some kills came in the middle of a run
  }

  // Runs argv; with killAfterUs >= 0 kills it with SIGKILL after that long.
  // Returns the exit status, -1 when it was killed.
  static int Spawn(const std::vector<std::string>& argv, int killAfterUs, int signal = SIGKILL) {
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (killAfterUs >= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
      ::kill(pid, signal);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The names of the files in the test's folder.
std::vector<std::string> FolderNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ProcessTest, SigintAndSigtermStopTheToolsWithTheTablesAsTheyWere) {
  MakeTable("a", 30000);
  MakeTable("b", 100);
  const std::vector<std::string> replace = {FT_REPLACE_TOOL, Path("a.dbf"), "AGE",
                                            Path("b.dbf"),   "AGE",         "NAME"};
  const State before = Table("a");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Spawn(replace, -1), 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  Put("a", before);
  const auto names = FolderNames(dir_);
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal);
    const int got = Spawn(replace, static_cast<int>(full / 2), signal);
    // On a loaded machine the signal may come only after the pass is done.
    EXPECT_TRUE(got == status || got == 0) << got;
    if (got == status) {
      EXPECT_EQ(Table("a"), before);
    }
    EXPECT_EQ(FolderNames(dir_), names);
    Put("a", before);
  }
  MakeTable("src", 30000);
  const auto converting = std::chrono::steady_clock::now();
  ASSERT_EQ(Spawn({FT_BATCH_TOOL, Job(1, "old")}, -1), 0);
  const auto conversion = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - converting)
                              .count();
  const State target = Table("dst");
  const int got = Spawn({FT_BATCH_TOOL, Job(1, "new")}, static_cast<int>(conversion / 2), SIGTERM);
  EXPECT_TRUE(got == 143 || got == 0) << got;
  if (got == 143) {
    EXPECT_EQ(Table("dst"), target);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("dst~put")));
}

// Tools run as an ordinary user (nobody), since root may write any file.
class UserProcessTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    MakeTable("a", 20);
    MakeTable("b", 5);
  }
  // Gives the file to nobody:nogroup with the mode.
  void Own(const std::string& name, mode_t mode, bool byNobody = true) {
    ASSERT_EQ(::chown(Path(name).c_str(), byNobody ? 65534 : 0, 65534), 0);
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
  }
  testing_support::CommandOutput ReplaceAsNobody(const std::string& table) {
    return RunCommand("timeout 60 setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                      Quote(FT_REPLACE_TOOL) + " " + Quote(table) + " AGE " + Quote(Path("b.dbf")) +
                      " AGE NAME");
  }
};

TEST_F(UserProcessTest, TablesTheUserMayNotWriteAreRefusedUnchanged) {
  for (const char* locked : {"a.dbf", "a.dbt"}) {
    SCOPED_TRACE(locked);
    Own("a.dbf", 0644);
    Own("a.dbt", 0644);
    Own(locked, 0444);
    const State before = Table("a");
    const auto names = FolderNames(dir_);
    auto run = ReplaceAsNobody(Path("a.dbf"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.text.find(Path(locked) + ": Permission denied"), std::string::npos) << run.text;
    EXPECT_EQ(Table("a"), before);
    EXPECT_EQ(FolderNames(dir_), names);
  }
  // A folder where no file can be made is the one named.
  Own("a.dbf", 0666);
  Own("a.dbt", 0666);
  std::filesystem::permissions(
      dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
  const State before = Table("a");
  auto run = ReplaceAsNobody(Path("a.dbf"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(
      run.text.find(dir_.string() + ": Permission denied: no file can be made in this folder"),
      std::string::npos)
      << run.text;
  EXPECT_EQ(Table("a"), before);
}

TEST_F(UserProcessTest, OwnerGroupModeAndLinksAreKeptOrTheRunRefused) {
  const State original = Table("a");
  // As root: the table keeps its owner, group and mode.
  Own("a.dbf", 0660);
  Own("a.dbt", 0640);
  auto asRoot = RunCommand(Quote(FT_REPLACE_TOOL) + " " + Quote(Path("a.dbf")) + " AGE " +
                           Quote(Path("b.dbf")) + " AGE NAME");
  ASSERT_EQ(asRoot.status, 0) << asRoot.text;
  struct stat st {};
  ASSERT_EQ(::stat(Path("a.dbf").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ASSERT_EQ(::stat(Path("a.dbt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A group member cannot give a new file the owner: refused, unchanged.
  Own("a.dbf", 0660, false);
  Own("a.dbt", 0660, false);
  State before = Table("a");
  auto run = ReplaceAsNobody(Path("a.dbf"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find("belongs to user 0 and group 65534"), std::string::npos) << run.text;
  EXPECT_EQ(Table("a"), before);

  // A link: the table it leads to changes, the link stays a link.
  Put("a", original);
  std::filesystem::create_directory(Path("real"));
  std::filesystem::rename(Path("a.dbf"), Path("real/t.dbf"));
  std::filesystem::rename(Path("a.dbt"), Path("real/t.dbt"));
  std::filesystem::create_symlink(Path("real/t.dbf"), Path("a.dbf"));
  std::filesystem::create_symlink(Path("real/t.dbt"), Path("a.dbt"));
  before = original;
  auto linked = RunCommand(Quote(FT_REPLACE_TOOL) + " " + Quote(Path("a.dbf")) + " AGE " +
                           Quote(Path("b.dbf")) + " AGE NAME");
  ASSERT_EQ(linked.status, 0) << linked.text;
  EXPECT_TRUE(std::filesystem::is_symlink(Path("a.dbf")));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("a.dbt")));
  EXPECT_NE(ReadBytes(Path("real/t.dbf")), before.dbf);

  // A hard link would be parted from the table: refused, unchanged.
  std::filesystem::create_hard_link(Path("b.dbf"), Path("b2.dbf"));
  before = Table("b");
  auto hard = RunCommand(Quote(FT_REPLACE_TOOL) + " " + Quote(Path("b.dbf")) + " AGE " +
                         Quote(Path("real/t.dbf")) + " AGE NAME");
  EXPECT_EQ(hard.status, 1);
  EXPECT_NE(hard.text.find("other hard link"), std::string::npos) << hard.text;
  EXPECT_EQ(Table("b"), before);
}

// Marks the tool may not act on: another user's, a link leading nowhere, a
// folder, and a stopped run's mark in a folder that became read-only. A run
// that would change the table fails at once naming the mark, which stays;
// a run that only reads the table warns of it and goes on.
TEST_F(UserProcessTest, MarksNotToBeActedOnAreNamedAndNeverWaitedFor) {
  for (const char* file : {"a.dbf", "a.dbt", "b.dbf", "b.dbt"})
    Own(file, 0644);
  const std::string building = "fieldtransfer put 1\ntoken 1-a\nbuilding\n";
  const std::string rootsMark = "root's mark";
  testing_support::WriteBytes(Path("b~put"), Bytes(building.begin(), building.end()));
  const std::pair<const char*, std::function<void()>> marks[] = {
      {rootsMark.c_str(),
       [&] {
         testing_support::WriteBytes(Path("a~put"), Bytes(building.begin(), building.end()));
       }},
      {"a link leading nowhere",
       [&] { std::filesystem::create_symlink(Path("nowhere"), Path("a~put")); }},
      {"a folder", [&] { std::filesystem::create_directory(Path("a~put")); }},
      {"a stopped run's mark in a read-only folder",
       [&] {
         testing_support::WriteBytes(Path("a~put"), Bytes(building.begin(), building.end()));
         testing_support::WriteBytes(Path("a~1-a.dbf"), Bytes{'x'});
         Own("a~put", 0600);
         Own("a~1-a.dbf", 0600);
         std::filesystem::permissions(
             dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                       std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                       std::filesystem::perms::others_exec);
       }},
  };
  auto reading = ReplaceAsNobody(Path("a.dbf"));
  EXPECT_EQ(reading.status, 0) << reading.text;
  EXPECT_NE(reading.text.find(Path("b~put") + ": left alone"), std::string::npos) << reading.text;
  const State before = Table("a");
  for (const auto& [mark, make] : marks) {
    SCOPED_TRACE(mark);
    make();
    // Bounded by timeout: a wait that spun would show as its status, 124.
    auto run = ReplaceAsNobody(Path("a.dbf"));
    EXPECT_EQ(run.status, 1) << run.text;
    EXPECT_NE(run.text.find(Path("a~put") + ": "), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("remove"), std::string::npos) << run.text;
    EXPECT_EQ(Table("a"), before);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(Path("a~put"))));
    EXPECT_TRUE(std::filesystem::exists(Path("b~put")));
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    std::filesystem::remove_all(Path("a~put"));
    std::filesystem::remove(Path("a~1-a.dbf"));
  }
}

TEST_F(ProcessTest, DottedFoldersAndNamesAreTheTablesGiven) {
  std::filesystem::create_directory(Path("v1.0"));
  MakeTable("v1.0/towns", 10);
  MakeTable("b", 10);
  const State before = Table("v1.0/towns");
  auto run = RunCommand(Quote(FT_REPLACE_TOOL) + " " + Quote(Path("v1.0/towns")) + " AGE " +
                        Quote(Path("b.dbf")) + " AGE NAME");
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_NE(Table("v1.0/towns"), before);
  EXPECT_FALSE(std::filesystem::exists(Path("v1.dbf")));
}

TEST_F(ProcessTest, AJobWithoutATargetFailsAndWritesNothing) {
  testing_support::WriteBytes(Path("empty_SET.ini"), {});
  testing_support::WriteBytes(Path("nodef_SET.ini"), Bytes{'[', 'X', ']', '\r', '\n'});
  testing_support::WriteBytes(Path("blank_SET.ini"),
                              Bytes{'[', 'D', 'E', 'F', ']', '\n', 'P', 'a', 't', 'h', '2', '='});
  // A device is no job file at all, which is said first.
  const std::pair<const char*, const char*> cases[] = {{"empty_SET.ini", "no target table (Path2)"},
                                                       {"nodef_SET.ini", "no target table (Path2)"},
                                                       {"blank_SET.ini", "no target table (Path2)"},
                                                       {"/dev/null", "not a regular file"}};
  for (const auto& [job, said] : cases) {
    const std::string file = job[0] == '/' ? job : Path(job);
    auto run = RunCommand("cd " + Quote(dir_.string()) + " && " + Quote(FT_BATCH_TOOL) + " " +
                          Quote(file));
    EXPECT_EQ(run.status, 1) << job;
    EXPECT_NE(run.text.find(file + ": " + said), std::string::npos) << run.text;
    EXPECT_FALSE(std::filesystem::exists(Path(".dbf")));
  }
}

// A dry run holds the tables as the real run does, and under its own hold
// moves their memo files aside in memory: over tables with memo files it
// ends as the real run would, and writes nothing.
TEST_F(ProcessTest, DryRunsOverTablesWithMemoFilesEndAsTheRealRunsWould) {
  MakeTable("src", 50);
  ASSERT_EQ(Spawn({FT_BATCH_TOOL, Job(1, "old")}, -1), 0);
  std::vector<std::string> runs;
  for (int mode : {0, 1, 2})
    runs.push_back(Quote(FT_BATCH_TOOL) + " --dry-run " + Quote(Job(mode, "new")));
  runs.push_back(Quote(FT_REPLACE_TOOL) + " --dry-run " + Quote(Path("dst.dbf")) + " AGE " +
                 Quote(Path("src.dbf")) + " AGE NAME");
  const State target = Table("dst");
  const State source = Table("src");
  const std::vector<std::string> names = FolderNames(dir_);
  for (const std::string& run : runs) {
    auto dry = RunCommand(run);
    EXPECT_EQ(dry.status, 0) << run << "\n" << dry.text;
    EXPECT_EQ(Table("dst"), target) << run;
    EXPECT_EQ(Table("src"), source) << run;
    EXPECT_EQ(FolderNames(dir_), names) << run;
  }
}

TEST_F(ProcessTest, KilledConversionsLeaveTheTargetBeforeOrAfter) {
  MakeTable("src", 5000);
  ASSERT_EQ(Spawn({FT_BATCH_TOOL, Job(1, "old")}, -1), 0);
  KillAtRandomMoments({FT_BATCH_TOOL, Job(1, "new")}, "dst");
  KillAtRandomMoments({FT_BATCH_TOOL, Job(2, "more")}, "dst");
}

TEST_F(ProcessTest, KilledReplacementsLeaveTableABeforeOrAfter) {
  MakeTable("a", 5000);
  MakeTable("b", 100);
  KillAtRandomMoments({FT_REPLACE_TOOL, Path("a.dbf"), "AGE", Path("b.dbf"), "AGE", "NAME"}, "a");
}

TEST_F(ProcessTest, AFileSizeLimitStopsTheToolsWithTheTablesAsTheyWere) {
  MakeTable("src", 5000);
  ASSERT_EQ(Spawn({FT_BATCH_TOOL, Job(1, "old")}, -1), 0);
  const State target = Table("dst");
  const State source = Table("src");
  // 200 blocks of 512 bytes: far less than the tables.
  auto run = RunCommand("ulimit -f 200; " + Quote(FT_BATCH_TOOL) + " " + Quote(Job(1, "new")));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.text.find(Path("dst.d")), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("File too large"), std::string::npos) << run.text;
  EXPECT_EQ(Table("dst"), target);
  EXPECT_EQ(Table("src"), source);
  EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));

  auto replace =
      RunCommand("ulimit -f 200; " + Quote(FT_REPLACE_TOOL) + " " + Quote(Path("src.dbf")) +
                 " AGE " + Quote(Path("dst.dbf")) + " AGE NAME");
  EXPECT_EQ(replace.status, 1);
  EXPECT_NE(replace.text.find(Path("src.d")), std::string::npos) << replace.text;
  EXPECT_EQ(Table("src"), source);
}

// In a child with a small file-size limit: what fn raises, as an exit status.
int InLimitedChild(const std::function<void()>& fn, const std::string& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    dbf::TakeFileSizeLimitAsFullDisk();
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      fn();
    } catch (const dbf::FileError& e) {
      ::_exit(e.path() == file ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ProcessTest, AFullDiskStopsSettingsSavesAndLogWritesWithTheirFileNamed) {
  const std::string settings = Path("keep_SET.ini");
  testing_support::WriteBytes(settings, Bytes{'[', 'D', 'E', 'F', ']'});
  convert::ConversionJob big;
  formul::_Rec rule;
  rule.Instructions.assign(500, "[NAME] := \"a long enough text\"");
  big.Rules = {rule};
  EXPECT_EQ(InLimitedChild([&] { convert::SaveJob(settings, big); }, settings), 0);
  EXPECT_EQ(ReadBytes(settings), (Bytes{'[', 'D', 'E', 'F', ']'}));

  const std::string log = Path("ErrorFileLog.log");
  EXPECT_EQ(InLimitedChild(
                [&] {
                  trees::OpenLog(log);
                  trees::WriteLog(std::string(8000, 'x'));
                },
                log),
            0);
}

// ---------------------------------------------------------------- languages

class SpokenErrorsTest;

// An error the tools meet every day: the tool, its arguments (files made by
// the test's SetUp) and the exit status it gives.
struct ErrorCase {
  const char* name;
  const char* tool;
  std::function<std::vector<std::string>(SpokenErrorsTest&)> args;
  int status;
  bool readOnlyFolder = false;  // run where the tool may not make files
  const char* held = nullptr;   // a table another process holds meanwhile
};

const std::vector<ErrorCase>& ErrorCases();

class SpokenErrorsTest : public ProcessTest, public testing::WithParamInterface<std::size_t> {
 public:
  void SetUp() override {
    ProcessTest::SetUp();
    // Run as nobody in the read-only case: the folder must let it in.
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    MakeTable("src", 3);
    MakeTable("a", 3);
    MakeTable("b", 3);
    testing_support::WriteBytes(Path("bad.dbf"), Bytes(100, 0x5A));
    std::filesystem::create_directory(Path("ro"));
    MakeTable("ro/a", 3);
    // Files nobody may change, in a folder where it may make none.
    for (const char* table : {"ro/a.dbf", "ro/a.dbt"}) {
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(Path(table).c_str(), 65534, 65534), 0);
      }
      std::filesystem::permissions(Path(table), std::filesystem::perms::all);
    }
    dbf::TDBF_Fields days;
    dbf::AddField(days, "DAY", 'D', 8, 0);
    dbf::AddField(days, "TXT", 'C', 10, 0);
    for (const char* name : {"dated", "dates"}) {
      dbf::CreateTableFile(dbf::OsFileSystem(), Path(name), days);
      dbf::TDBF_Table h;
      ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, dbf::kOpenOnce));
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "DAY", dbf::TDate{2026, 3, 5});
      dbf::SetFieldValue(h, "TXT", std::string("20261345"));
      dbf::WriteRecord(h, false, false);
      dbf::CloseTable(h);
    }
  }

  // A job from src into target; with a rule that puts a name into a date
  // field when dateFromName.
  std::string ConvertJob(const std::string& file, const std::string& source,
                         const std::string& target, bool dateFromName = false) {
    convert::ConversionJob job;
    job.SourcePath = source.empty() ? "" : Path(source);
    job.TargetPath = target.empty() ? "" : Path(target);
    job.Mode = convert::ConversionMode::kTransferRows;
    job.OutputFields = {{"NAME", "C", "30", "0"}, {"DAY", "D", "8", "0"}};
    if (dateFromName) {
      formul::_Rec rule;
      rule.Instructions = {"[DAY] equ [NAME]"};
      job.Rules = {rule};
    }
    convert::SaveJob(Path(file), job);
    return Path(file);
  }

  // What the tool says in the case under the locale, from stdout and
  // stderr; the exit status is checked. Root may write into any folder, so
  // a read-only folder is tried as nobody then.
  std::string Said(const ErrorCase& c, const std::string& locale) {
    std::string command = "timeout 60 env -u LANGUAGE LC_ALL=" + locale + " " + Quote(c.tool);
    for (const std::string& arg : c.args(*this))
      command += " " + Quote(arg);
    if (c.readOnlyFolder) {
      std::filesystem::permissions(
          Path("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                          std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                          std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec);
      if (::geteuid() == 0)
        command = "setpriv --reuid=nobody --regid=nogroup --clear-groups " + command;
    }
    if (c.held) command = WhileHeld(Path(c.held), command);
    const auto run = RunCommand(command);
    std::filesystem::permissions(Path("ro"), std::filesystem::perms::all);
    EXPECT_EQ(run.status, c.status) << run.text;
    EXPECT_FALSE(run.text.empty());
    return run.text;
  }

  // The command run while another process holds the table, longer than the
  // tools wait: flock(1) takes the same locks as they do.
  std::string WhileHeld(const std::string& table, const std::string& command) {
    const std::string ready = Path("ready");
    std::filesystem::remove(ready);
    return "{ flock -x -o " + table + " sh -c \"touch " + ready +
           "; sleep 60\" >/dev/null 2>&1 & holder=$!; while [ ! -e " + ready +
           " ]; do sleep 0.05; done; " + command +
           "; status=$?; pkill -P $holder 2>/dev/null; kill $holder 2>/dev/null; " +
           "exit $status; }";
  }

  using ProcessTest::Path;

  // The text without the paths of the case's files, which may hold any
  // letters.
  std::string WithoutPaths(std::string text) const {
    const std::string folder = dir_.string();
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
      std::size_t end = at + folder.size();
      while (end < text.size() && std::strchr(" \n:()'\",", text[end]) == nullptr)
        ++end;
      text.erase(at, end - at);
    }
    return text;
  }
};

// A run of two or more Latin words, such as "cannot be opened": an English
// sentence. Words in capitals (field names, SIGINT) are names, not words;
// a token with a digit, a dash or a dot (fieldtransfer-batch, --help,
// UTF-8, .dbf) is none either. The first such run, or "".
std::string EnglishWords(const std::string& text) {
  std::vector<std::string> run;
  std::string token;
  std::string found;
  auto endToken = [&] {
    std::string word = token;
    token.clear();
    while (!word.empty() && std::strchr(",;:()'\"", word.back()))
      word.pop_back();
    while (!word.empty() && std::strchr(",;:()'\"", word.front()))
      word.erase(0, 1);
    const bool latin =
        word.size() >= 2 &&
        std::all_of(word.begin(), word.end(),
                    [](char c) {
                      return std::isalpha(static_cast<unsigned char>(c)) && (c & 0x80) == 0;
                    }) &&
        std::any_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (!latin) {
      run.clear();
      return;
    }
    run.push_back(word);
    if (run.size() == 2 && found.empty()) found = run[0] + " " + run[1];
  };
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!token.empty()) endToken();
      // A line's end ends a sentence's run too.
      if (c == '\n') run.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) endToken();
  return found;
}

bool HasCyrillic(const std::string& text) {
  // Cyrillic letters are U+0400..U+04FF: lead bytes 0xD0..0xD3 in UTF-8.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xD0 && byte <= 0xD3;
  });
}

// The window's captions, quoted ("Конвертировать"), stay Russian in every
// language.
std::string WithoutQuoted(const std::string& text) {
  return std::regex_replace(text, std::regex("\"[^\"\n]*\"|«[^»\n]*»"), "\"\"");
}

TEST(EnglishWordsTest, FindsSentencesButNotNamesOptionsOrPaths) {
  EXPECT_EQ(EnglishWords("fieldreplace-batch: a.dbf: cannot be opened"), "cannot be");
  EXPECT_EQ(EnglishWords("x: нет такого файла (No such file)"), "No such");
  EXPECT_EQ(EnglishWords("поля NAME, AGE и SIGINT или SIGTERM"), "");
  EXPECT_EQ(EnglishWords("fieldtransfer-batch --help | --version; UTF-8 .dbf stdout"), "");
  EXPECT_EQ(EnglishWords("stdout\nstderr"), "");
}

const std::vector<ErrorCase>& ErrorCases() {
  using Test = SpokenErrorsTest;
  using Args = std::vector<std::string>;
  const char* convert = FT_BATCH_TOOL;
  const char* replace = FT_REPLACE_TOOL;
  auto job = [](const char* file, const char* source, const char* target, bool dateFromName) {
    return [=](Test& t) { return Args{t.ConvertJob(file, source, target, dateFromName)}; };
  };
  auto replacing = [](Args args) {
    return [=](Test& t) {
      Args given = args;
      for (std::string& arg : given) {
        if (arg.find(".dbf") != std::string::npos) arg = t.Path(arg);
      }
      return given;
    };
  };
  static const std::vector<ErrorCase> cases = {
      {"ConvertMissingTable", convert, job("missing_SET.ini", "nosuch", "dst", false), 1},
      {"ReplaceMissingTable", replace, replacing({"nosuch.dbf", "AGE", "b.dbf", "AGE", "NAME"}), 1},
      {"ConvertReadOnlyFolder", convert, job("ro_SET.ini", "src", "ro/dst", false), 1, true},
      {"ReplaceReadOnlyFolder", replace, replacing({"ro/a.dbf", "AGE", "b.dbf", "AGE", "NAME"}), 1,
       true},
      {"ConvertHeldTable", convert, job("held_SET.ini", "src", "dst", false), 1, false, "src.dbf"},
      {"ReplaceHeldTable", replace, replacing({"a.dbf", "AGE", "b.dbf", "AGE", "NAME"}), 1, false,
       "a.dbf"},
      {"ConvertValueThatCannotBeStored", convert, job("value_SET.ini", "src", "dst", true), 1},
      {"ReplaceValueThatCannotBeStored", replace,
       replacing({"dated.dbf", "DAY", "dates.dbf", "DAY", "TXT"}), 1},
      {"ReplaceUnknownField", replace, replacing({"a.dbf", "NOPE", "b.dbf", "AGE", "NAME"}), 2},
      {"ConvertNotATable", convert, job("bad_SET.ini", "bad", "dst", false), 1},
      {"ReplaceNotATable", replace, replacing({"bad.dbf", "AGE", "b.dbf", "AGE", "NAME"}), 1},
      {"ConvertNoTargetTable", convert, job("notarget_SET.ini", "src", "", false), 1},
      {"ConvertWrongOption", convert,
       [](Test& t) {
         return Args{"--bogus", t.ConvertJob("option_SET.ini", "src", "dst", false)};
       },
       2},
      {"ReplaceWrongOption", replace,
       replacing({"--bogus", "a.dbf", "AGE", "b.dbf", "AGE", "NAME"}), 2},
  };
  return cases;
}

TEST_P(SpokenErrorsTest, UnderARussianLocaleNoEnglishSentence) {
  const locale_t russian = ::newlocale(LC_ALL_MASK, "ru_RU.UTF-8", locale_t{});
  ASSERT_NE(russian, locale_t{}) << "no ru_RU.UTF-8 locale: scripts/install-deps.sh makes it";
  ::freelocale(russian);
  const std::string said = WithoutPaths(Said(ErrorCases()[GetParam()], "ru_RU.UTF-8"));
  EXPECT_EQ(EnglishWords(said), "") << said;
  EXPECT_TRUE(HasCyrillic(said)) << said;
}

TEST_P(SpokenErrorsTest, UnderCUtf8English) {
  const std::string said = WithoutPaths(Said(ErrorCases()[GetParam()], "C.UTF-8"));
  EXPECT_NE(EnglishWords(said), "") << said;
  EXPECT_FALSE(HasCyrillic(WithoutQuoted(said))) << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpokenErrorsTest,
                         testing::Range<std::size_t>(0, ErrorCases().size()),
                         [](const testing::TestParamInfo<std::size_t>& param) {
                           return std::string(ErrorCases()[param.param].name);
                         });

}  // namespace
