// fieldtransfer-batch as a user runs it: a saved job in, a target table out,
// read back by python's dbfread.
#include <cstdio>

#include "convert/convert.h"
#include "test_support.h"

using namespace convert;
using testing_support::Quote;
using testing_support::RunCommand;

namespace {

const std::string kBatch = FT_BATCH_TOOL;

class BatchTest : public testing_support::TableTest {
 protected:
  // Source in code page 866: NAME C 20, AGE N 3.
  void MakeSource() {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "NAME", 'C', 20, 0);
    dbf::AddField(f, "AGE", 'N', 3, 0);
    dbf::CreateTableFile(Path("src"), f);
    dbf::TDBF_Table h;
    h.CodePage = 1;
    ASSERT_TRUE(dbf::OpenTable(h, Path("src"), "rw", true, true, 0));
    for (auto [name, age] : {std::pair{"Иванов", 34}, {"Петрова", 15}, {"Сидоров", 51}}) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NAME", dbf::Utf8ToCp1251(name));
      dbf::SetFieldValue(h, "AGE", std::int64_t{age});
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }
};

TEST_F(BatchTest, RunsASavedJobThatDbfreadReadsBack) {
  MakeSource();
  ConversionJob job;
  job.SourcePath = Path("src");
  job.TargetPath = Path("dst");
  job.SourceCodePage = 1;
  job.Mode = 1;
  job.OutputFields = {{"FIO", "C", "30", "0"}, {"AGE", "N", "3", "0"}, {"NOTE", "C", "10", "0"}};
  formul::_Rec copy;
  copy.Instructions = {"[FIO] equ [NAME]"};
  formul::_Rec adults;
  adults.Type = 3;
  adults.Formula = "[AGE] >= 18";
  adults.Instructions = {dbf::Utf8ToCp1251("[NOTE] := \"взрослый\"")};
  job.Rules = {copy, adults};
  SaveJob(Path("job_SET.ini"), job);

  auto run = RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini")));
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text, "Анализ правил\nСоздание БД\nКонвертирование завершено\n");

  auto read =
      RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 " FT_INTEROP_DIR "/dbfread_dump.py " +
                 Quote(Path("dst.dbf")) + " cp1251");
  ASSERT_EQ(read.status, 0) << read.text;
  EXPECT_EQ(read.text,
            "FIO='Иванов'\nAGE=34\nNOTE='взрослый'\n--\n"
            "FIO='Сидоров'\nAGE=51\nNOTE='взрослый'\n--\n");
}

TEST_F(BatchTest, NumbersTooWideForTheirFieldAreReportedOnStderr) {
  MakeSource();
  ConversionJob job;
  job.SourcePath = Path("src");
  job.TargetPath = Path("dst");
  job.Mode = 1;
  job.OutputFields = {{"AGE", "N", "1", "0"}};
  SaveJob(Path("job_SET.ini"), job);
  // Only what goes to stderr: the statuses go to stdout.
  auto run = RunCommand("(" + Quote(kBatch) + " " + Quote(Path("job_SET.ini")) + " >/dev/null)");
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text,
            "fieldtransfer-batch: warning: 3 numbers too wide for field AGE cut to its width\n");
}

TEST_F(BatchTest, ExitStatuses) {
  EXPECT_EQ(RunCommand(Quote(kBatch)).status, 2);
  EXPECT_EQ(RunCommand(Quote(kBatch) + " a b").status, 2);
  auto help = RunCommand(Quote(kBatch) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.text.find("usage: fieldtransfer-batch JOB_SET.ini"), std::string::npos);

  auto missing = RunCommand(Quote(kBatch) + " " + Quote(Path("none_SET.ini")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.text.find(Path("none_SET.ini")), std::string::npos) << missing.text;

  // A job whose source cannot be opened fails with the source's name.
  ConversionJob job;
  job.SourcePath = Path("gone");
  job.TargetPath = Path("dst");
  job.Mode = 1;
  job.OutputFields = {{"A", "C", "1", "0"}};
  SaveJob(Path("bad_SET.ini"), job);
  auto failed = RunCommand(Quote(kBatch) + " " + Quote(Path("bad_SET.ini")));
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.text.find(Path("gone.dbf")), std::string::npos) << failed.text;
}

}  // namespace

namespace {

TEST_F(BatchTest, TheExampleJobRunsAsTheReadmeSays) {
  for (const char* name : {"people.dbf", "people.dbt", "people_SET.ini"}) {
    std::filesystem::copy_file(std::string(FT_EXAMPLES_DIR) + "/" + name, dir_ / name);
  }
  auto run = RunCommand("cd " + Quote(dir_.string()) + " && " + Quote(kBatch) + " people_SET.ini");
  ASSERT_EQ(run.status, 0) << run.text;
  auto read =
      RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 " FT_INTEROP_DIR "/dbfread_dump.py " +
                 Quote(Path("people_out.dbf")) + " cp1251");
  ASSERT_EQ(read.status, 0) << read.text;
  EXPECT_EQ(read.text.substr(0, read.text.find("--")),
            "FIO='Петрова'\nBORN=datetime.date(1941, 2, 2)\nTOWN='Тверь'\nINITIALS='П.С.'\n"
            "KIND='центр'\nNUM=2\nNOTE='          '\nSALARY=1979.75\n");
  std::size_t records = 0;
  for (std::size_t at = 0; (at = read.text.find("--\n", at)) != std::string::npos; at += 3) {
    ++records;
  }
  EXPECT_EQ(records, 9u);
}

}  // namespace
