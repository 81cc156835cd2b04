// The batch tools as processes meeting the worst: killed with SIGKILL at
// random moments of long runs, and stopped by a file-size limit. Every table
// is afterwards exactly as before the run or exactly as after it; the
// settings file and the log report a full disk the same way.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "convert/convert.h"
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
    dbf::CreateTableFile(Path(name), f);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, 0));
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
    job.Mode = mode;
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
      EXPECT_TRUE(dbf::OpenTable(h, Path(table), "r", true, true, 0));
    }
    EXPECT_GT(sawBefore, 0);  // some kills came in the middle of a run
  }

  // Runs argv; with killAfterUs >= 0 kills it with SIGKILL after that long.
  // Returns the exit status, -1 when it was killed.
  static int Spawn(const std::vector<std::string>& argv, int killAfterUs) {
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
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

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
  EXPECT_FALSE(std::filesystem::exists(Path("dst~new.dbf")));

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
    std::signal(SIGXFSZ, SIG_IGN);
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

}  // namespace
