// Conversions and replacement passes whose files fail them: every read and
// every write of a run fails in turn (a full disk, an I/O error), and so does
// every look at an open file's length and every read of an open table or
// memo file, or it comes back short, through the table code's file layer.
// Each run ends with an error naming a file of the tables involved, and
// leaves every table exactly as it was. The same for real with a file-size
// limit on the batch tools.
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>

#include "convert/convert.h"
#include "file_faults.h"
#include "replace/replace.h"
#include "test_support.h"

namespace {

class PassFaultsTest : public ::testing::Test, protected testing_support::FileFaults {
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

  // A job of "src" into "dst", which a first run in mode 1 made.
  convert::ConversionJob ConversionIntoDst(formul::RunState& state) {
    convert::ConversionJob job;
    job.Files = &files_;
    job.SourcePath = "src";
    job.TargetPath = "dst";
    job.OutputFields = {{"NAME", "C", "30", "0"}, {"AGE", "N", "3", "0"}, {"NOTE", "M", "10", "0"}};
    job.Mode = convert::ConversionMode::kTransferRows;
    state.SourceFields = dbf::ReadFieldList(files_, job.SourcePath);
    convert::RunConversion(job, state);  // the target there is to keep
    return job;
  }

  void ReplaceAgesOfA() {
    replace::ReplaceOptions options;
    options.Files = &files_;
    replace::ReplaceFieldValues({"a", "AGE", "b", "AGE", "NAME"}, {}, options);
  }
};

const std::set<std::string> kConversionFiles = {"src.dbf", "src.dbt", "dst.dbf", "dst.dbt"};
const std::set<std::string> kReplacementFiles = {"a.dbf", "a.dbt", "b.dbf"};

TEST_F(PassFaultsTest, ConversionsInEveryModeFailWholeOrNotAtAll) {
  MakeTable("src", 2000, true);
  formul::RunState state;
  convert::ConversionJob job = ConversionIntoDst(state);
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    job.Mode = convert::ConversionModeOf(mode);
    FailEveryStep([&] { convert::RunConversion(job, state); }, kConversionFiles);
  }
}

TEST_F(PassFaultsTest, ReplacementPassesFailWholeOrNotAtAll) {
  MakeTable("a", 2000, true);
  MakeTable("b", 50, false);
  FailEveryStep([&] { ReplaceAgesOfA(); }, kReplacementFiles);
}

// An open table or memo file whose length cannot be had, whose read fails,
// or comes back short of the length it has, is no empty or shorter file:
// each such step in turn fails the run, and no memo is lost or made blank.
TEST_F(PassFaultsTest, FailedLooksAndReadsOfOpenFilesFailTheRun) {
  MakeTable("src", 300, true);
  MakeTable("a", 300, true);
  MakeTable("b", 20, false);
  formul::RunState state;
  convert::ConversionJob job = ConversionIntoDst(state);
  job.Mode = convert::ConversionMode::kFillRecords;
  const std::initializer_list<Fault> faults = {kLooks, kFailedReads, kShortReads};
  // The mark of the change is looked at as well.
  auto with = [](std::set<std::string> files, const char* mark) {
    files.insert(mark);
    return files;
  };
  FailEveryStep([&] { convert::RunConversion(job, state); }, with(kConversionFiles, "dst~put"),
                faults);
  FailEveryStep([&] { ReplaceAgesOfA(); }, with(kReplacementFiles, "a~put"), faults);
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
