// Conversions and replacement passes whose files fail them: every read and
// every write of a run fails in turn (a full disk, an I/O error), through the
// table code's file layer. Each run ends with an error naming a file of the
// tables involved, and leaves every table exactly as it was. The same for
// real with a file-size limit on the batch tools.
#include <functional>
#include <map>
#include <set>

#include "convert/convert.h"
#include "replace/replace.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::MemoryFiles;

using Snapshot = std::map<std::string, Bytes>;

class PassFaultsTest : public ::testing::Test {
 protected:
  // NAME C 30, AGE N 3 (and NOTE M): enough records for several windows.
  void MakeTable(const std::string& path, int records, bool memo) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "NAME", 'C', 30, 0);
    dbf::AddField(f, "AGE", 'N', 3, 0);
    if (memo) dbf::AddField(f, "NOTE", 'M', 10, 0);
    dbf::CreateTableFile(files_, path, f, 0, 32);
    dbf::TDBF_Table h(files_);
    h.RowStartByte = 32;
    ASSERT_TRUE(dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce));
    for (int k = 0; k < records; ++k) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NAME", "name " + std::to_string(k));
      dbf::SetFieldValue(h, "AGE", std::int64_t{k % 100});
      if (memo) dbf::SetFieldValue(h, "NOTE", std::string(k % 7 * 100, 'm'));
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }

  Snapshot Files() const {
    Snapshot s;
    for (const auto& [path, node] : files_.files)
      s[path] = node->data;
    return s;
  }
  void Restore(const Snapshot& s) {
    files_.files.clear();
    for (const auto& [path, bytes] : s)
      files_.Put(path, bytes);
  }

  // Runs pass once without faults to count what it reads and writes, then
  // again with every read and every write failing in turn (at points spread
  // over the run): each time an error naming one of named, and the files
  // exactly as before.
  void FailEveryStep(const std::function<void()>& pass, const std::set<std::string>& named) {
    const Snapshot before = Files();
    CountingRun(pass);
    Restore(before);
    for (bool reads : {false, true}) {
      const long long total = reads ? read_ : written_;
      if (reads && total == 0) continue;  // a pass that only creates
      ASSERT_GT(total, 0);
      for (long long budget = 0; budget < total; budget += std::max(1LL, total / 25)) {
        SCOPED_TRACE((reads ? "reads fail after " : "writes fail after ") + std::to_string(budget) +
                     " of " + std::to_string(total) + " bytes");
        (reads ? files_.readBudget : files_.writeBudget) = budget;
        try {
          pass();
          ADD_FAILURE() << "no error";
        } catch (const dbf::FileError& e) {
          EXPECT_TRUE(named.count(e.path())) << e.what();
        }
        files_.readBudget = files_.writeBudget = -1;
        EXPECT_EQ(Files(), before);
        Restore(before);
      }
    }
  }

  void CountingRun(const std::function<void()>& pass) {
    files_.readBudget = files_.writeBudget = 1LL << 40;
    pass();
    read_ = (1LL << 40) - files_.readBudget;
    written_ = (1LL << 40) - files_.writeBudget;
    files_.readBudget = files_.writeBudget = -1;
  }

  MemoryFiles files_;
  long long read_ = 0;
  long long written_ = 0;
};

TEST_F(PassFaultsTest, ConversionsInEveryModeFailWholeOrNotAtAll) {
  MakeTable("src", 2000, true);
  convert::ConversionJob job;
  job.Files = &files_;
  job.SourcePath = "src";
  job.TargetPath = "dst";
  job.OutputFields = {{"NAME", "C", "30", "0"}, {"AGE", "N", "3", "0"}, {"NOTE", "M", "10", "0"}};
  job.Mode = convert::ConversionMode::kTransferRows;
  formul::RunState state;
  state.SourceFields = dbf::ReadFieldList(files_, job.SourcePath);
  convert::RunConversion(job, state);  // the target there is to keep
  const std::set<std::string> named = {"src.dbf", "src.dbt", "dst.dbf", "dst.dbt"};
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    job.Mode = convert::ConversionModeOf(mode);
    FailEveryStep([&] { convert::RunConversion(job, state); }, named);
  }
}

TEST_F(PassFaultsTest, ReplacementPassesFailWholeOrNotAtAll) {
  MakeTable("a", 2000, true);
  MakeTable("b", 50, false);
  FailEveryStep(
      [&] {
        replace::ReplaceOptions options;
        options.Files = &files_;
        replace::ReplaceFieldValues({"a", "AGE", "b", "AGE", "NAME"}, {}, options);
      },
      {"a.dbf", "a.dbt", "b.dbf"});
}

// A run that fails and cannot remove the files it built says which remain
// through its progress, the one channel the windows and the batch tools
// listen on.
TEST_F(PassFaultsTest, FilesAFailedRunCannotRemoveAreToldThroughItsProgress) {
  MakeTable("src", 200, true);
  MakeTable("a", 200, true);
  MakeTable("b", 5, false);
  convert::ConversionJob job;
  job.Files = &files_;
  job.SourcePath = "src";
  job.TargetPath = "dst";
  job.OutputFields = {{"NAME", "C", "30", "0"}, {"NOTE", "M", "10", "0"}};
  job.Mode = convert::ConversionMode::kTransferRows;
  formul::RunState state;
  state.SourceFields = dbf::ReadFieldList(files_, job.SourcePath);
  const std::pair<const char*, std::function<void(const dbf::RunProgress&)>> runs[] = {
      {"dst~", [&](const dbf::RunProgress& p) { convert::RunConversion(job, state, p); }},
      {"a~",
       [&](const dbf::RunProgress& p) {
         replace::ReplaceOptions options;
         options.Files = &files_;
         replace::ReplaceFieldValues({"a", "AGE", "b", "AGE", "NAME"}, p, options);
       }},
  };
  for (const auto& [building, run] : runs) {
    SCOPED_TRACE(building);
    std::vector<std::string> told;
    dbf::RunProgress progress;
    progress.Warning = [&](const std::string& warning) { told.push_back(warning); };
    files_.writeBudget = 4096;  // past the mark, within the new table
    files_.removeError = EACCES;
    EXPECT_THROW(run(progress), dbf::FileError);
    files_.writeBudget = -1;
    files_.removeError = 0;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind(std::string("files of the stopped run remain: ") + building, 0), 0u)
        << told[0];
    EXPECT_NE(told[0].find("(Permission denied)"), std::string::npos) << told[0];
  }
}

}  // namespace
