// fieldtransfer-batch as a user runs it: a saved job in, a target table out,
// read back by python's dbfread.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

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
    dbf::CreateTableFile(dbf::OsFileSystem(), Path("src"), f);
    dbf::TDBF_Table h;
    h.CodePage = dbf::CodePageMode::kTableHolds866;
    ASSERT_TRUE(dbf::OpenTable(h, Path("src"), "rw", true, true, dbf::kOpenOnce));
    for (auto [name, age] : {std::pair{"Иванов", 34}, {"Петрова", 15}, {"Сидоров", 51}}) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NAME", dbf::Utf8ToCp1251(name));
      dbf::SetFieldValue(h, "AGE", std::int64_t{age});
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }
  // What most jobs here start from: the source made, and read into dst in mode 1.
  ConversionJob SourceJob(std::vector<OutputField> fields) {
    MakeSource();
    ConversionJob job;
    job.SourcePath = Path("src");
    job.TargetPath = Path("dst");
    job.Mode = convert::ConversionMode::kTransferRows;
    job.OutputFields = std::move(fields);
    return job;
  }
  // Carries on with the rows of adults only.
  static formul::_Rec AdultsRule() {
    formul::_Rec adults;
    adults.Type = formul::RuleType::kSkipUnlessHolds;
    adults.Formula = "[AGE] >= 18";
    return adults;
  }
};

TEST_F(BatchTest, RunsASavedJobThatDbfreadReadsBack) {
  ConversionJob job =
      SourceJob({{"FIO", "C", "30", "0"}, {"AGE", "N", "3", "0"}, {"NOTE", "C", "10", "0"}});
  job.SourceCodePage = convert::CodePageChoice::kAncii;
  formul::_Rec copy;
  copy.Instructions = {"[FIO] equ [NAME]"};
  formul::_Rec adults = AdultsRule();
  adults.Instructions = {dbf::Utf8ToCp1251("[NOTE] := \"взрослый\"")};
  job.Rules = {copy, adults};
  SaveJob(Path("job_SET.ini"), job);

  // Not on a terminal the tool is quiet unless asked.
  auto quiet = RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini")));
  ASSERT_EQ(quiet.status, 0) << quiet.text;
  EXPECT_EQ(quiet.text, "");
  auto run = RunCommand(Quote(kBatch) + " --verbose " + Quote(Path("job_SET.ini")));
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

// A source of the FoxPro family or dBASE IV, its field list copied into the
// output fields as the window copies it, converts in mode 1 into a dBASE III
// table that dbfread reads value for value as it reads the source.
TEST_F(BatchTest, FoxProAndDBase4SourcesConvertWithEveryValueDbfreadReads) {
  const char* writers[][2] = {{"pydbf_write_fox.py fp", "fp"},
                              {"pydbf_write_fox.py vfp", "vfp"},
                              {"dbase4_write.py", "d4"}};
  auto values = [](const std::string& dbf) {
    auto read =
        RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 " FT_INTEROP_DIR "/dbfread_values.py " +
                   Quote(dbf) + " cp866");
    EXPECT_EQ(read.status, 0) << read.text;
    return read.text;
  };
  for (const auto& [writer, table] : writers) {
    SCOPED_TRACE(table);
    const std::string source = Path(table);
    auto written = RunCommand(std::string("/usr/bin/python3 " FT_INTEROP_DIR "/") + writer + " " +
                              Quote(source + ".dbf"));
    ASSERT_EQ(written.status, 0) << written.text;
    ConversionJob job;
    job.SourcePath = source;
    // A target that exists gives a loaded job its fields: each case has its own.
    const std::string target = Path(std::string("dst_") + table);
    job.TargetPath = target;
    job.Mode = convert::ConversionMode::kTransferRows;
    job.OutputFields = OutputFieldsOf(dbf::OsFileSystem(), source);
    SaveJob(Path("job_SET.ini"), job);
    auto run = RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini")));
    ASSERT_EQ(run.status, 0) << run.text;
    const std::string theirs = values(source + ".dbf");
    EXPECT_NE(theirs.find("NOTE=Мемо Мемо"), std::string::npos) << theirs;
    EXPECT_EQ(values(target + ".dbf"), theirs);
    // The target is dBASE III, with a memo file of its own.
    EXPECT_EQ(testing_support::ReadBytes(target + ".dbf")[0], 0x83);
  }
}

// Such a table as the target of mode 2 would be rewritten as dBASE III: it
// is refused, unchanged.
TEST_F(BatchTest, AFoxProTargetIsNeverFilled) {
  ConversionJob job = SourceJob({{"NAME", "C", "20", "0"}});
  auto written = RunCommand("/usr/bin/python3 " FT_INTEROP_DIR "/pydbf_write_fox.py vfp " +
                            Quote(Path("vfp.dbf")));
  ASSERT_EQ(written.status, 0) << written.text;
  const testing_support::Bytes before = testing_support::ReadBytes(Path("vfp.dbf"));
  const testing_support::Bytes memoBefore = testing_support::ReadBytes(Path("vfp.fpt"));
  job.TargetPath = Path("vfp");
  job.Mode = convert::ConversionMode::kFillRecords;
  SaveJob(Path("job_SET.ini"), job);
  auto run = RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini")));
  EXPECT_EQ(run.status, 1) << run.text;
  EXPECT_NE(run.text.find(Path("vfp.dbf") + ": a Visual FoxPro table, which this program reads "
                                            "but does not change"),
            std::string::npos)
      << run.text;
  EXPECT_EQ(testing_support::ReadBytes(Path("vfp.dbf")), before);
  EXPECT_EQ(testing_support::ReadBytes(Path("vfp.fpt")), memoBefore);
}

TEST_F(BatchTest, NumbersTooWideForTheirFieldAreReportedOnStderr) {
  ConversionJob job = SourceJob({{"AGE", "N", "1", "0"}});
  SaveJob(Path("job_SET.ini"), job);
  // Only what goes to stderr: the statuses go to stdout.
  auto run = RunCommand("(" + Quote(kBatch) + " -v " + Quote(Path("job_SET.ini")) + " >/dev/null)");
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text,
            "fieldtransfer-batch: warning: 3 numbers too wide for field AGE cut to its width\n");
}

TEST_F(BatchTest, ExitStatuses) {
  EXPECT_EQ(RunCommand(Quote(kBatch)).status, 2);
  EXPECT_EQ(RunCommand(Quote(kBatch) + " a b").status, 2);
  EXPECT_EQ(RunCommand(Quote(kBatch) + " --no-such-option a").status, 2);
  auto help = RunCommand(Quote(kBatch) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.text.find("usage: fieldtransfer-batch [--dry-run]"), std::string::npos);
  auto version = RunCommand(Quote(kBatch) + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, "fieldtransfer-batch " FT_VERSION "\n");

  auto missing = RunCommand(Quote(kBatch) + " " + Quote(Path("none_SET.ini")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.text.find(Path("none_SET.ini")), std::string::npos) << missing.text;

  // A job whose source cannot be opened fails with the source's name.
  ConversionJob job;
  job.SourcePath = Path("gone");
  job.TargetPath = Path("dst");
  job.Mode = convert::ConversionMode::kTransferRows;
  job.OutputFields = {{"A", "C", "1", "0"}};
  SaveJob(Path("bad_SET.ini"), job);
  auto failed = RunCommand(Quote(kBatch) + " " + Quote(Path("bad_SET.ini")));
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.text.find(Path("gone.dbf")), std::string::npos) << failed.text;
}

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
            "KIND='центр'\nNUM=2\nNOTE=None\nSALARY=1979.75\n");
  std::size_t records = 0;
  for (std::size_t at = 0; (at = read.text.find("--\n", at)) != std::string::npos; at += 3) {
    ++records;
  }
  EXPECT_EQ(records, 9u);
}

// The job's relative paths are its own folder's: run from elsewhere, it
// still reads the tables beside it and writes its target there.
TEST_F(BatchTest, TheExampleJobRunsFromAnyFolder) {
  std::filesystem::create_directory(dir_ / "job");
  std::filesystem::create_directory(dir_ / "elsewhere");
  for (const char* name : {"people.dbf", "people.dbt", "people_SET.ini"}) {
    std::filesystem::copy_file(std::string(FT_EXAMPLES_DIR) + "/" + name, dir_ / "job" / name);
  }
  auto run = RunCommand("cd " + Quote((dir_ / "elsewhere").string()) + " && " + Quote(kBatch) +
                        " ../job/people_SET.ini");
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "job" / "people_out.dbf"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "elsewhere"));
}

TEST_F(BatchTest, OnATerminalStatusesAndBarShowUnlessQuiet) {
  SaveJob(Path("job_SET.ini"), SourceJob({{"AGE", "N", "3", "0"}}));
  auto onTerminal = [&](const std::string& options) {
    return testing_support::RunOnTerminal(Quote(kBatch) + " " + options +
                                          Quote(Path("job_SET.ini")));
  };
  auto shown = onTerminal("");
  ASSERT_EQ(shown.status, 0) << shown.text;
  EXPECT_NE(shown.text.find("Конвертирование завершено"), std::string::npos) << shown.text;
  EXPECT_NE(shown.text.find("3/3 rows"), std::string::npos) << shown.text;
  auto quiet = onTerminal("--quiet ");
  ASSERT_EQ(quiet.status, 0) << quiet.text;
  EXPECT_EQ(quiet.text, "");
}

TEST_F(BatchTest, DryRunReportsWithoutWriting) {
  ConversionJob job = SourceJob({{"NAME", "C", "20", "0"}, {"AGE", "N", "3", "0"}});
  job.Rules = {AdultsRule()};
  SaveJob(Path("job_SET.ini"), job);
  // An older target that the run would replace.
  ASSERT_EQ(RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini"))).status, 0);
  job.Mode = convert::ConversionMode::kFillRecords;
  SaveJob(Path("fill_SET.ini"), job);
  const auto before = testing_support::ReadBytes(Path("dst.dbf"));
  const auto folder = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto files = folder();

  struct Case {
    const char* job;
    const char* fate;
    const char* rows;
  };
  for (const Case& c :
       {Case{"job_SET.ini", "would be replaced",
             "rows    3 walked; the target would hold 2 records (2 appended, 0 filled in place)"},
        Case{
            "fill_SET.ini", "would be filled",
            "rows    3 walked; the target would hold 3 records (1 appended, 1 filled in place)"}}) {
    auto run = RunCommand(Quote(kBatch) + " --dry-run " + Quote(Path(c.job)));
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_NE(run.text.find(": nothing was written\n"), std::string::npos) << run.text;
    // The code page the source's text shows beside the one chosen.
    EXPECT_NE(run.text.find("src.dbf: 3 records, code page \"Нет\", its text reads as 866\n"),
              std::string::npos)
        << run.text;
    EXPECT_NE(run.text.find(std::string("dst.dbf: ") + c.fate), std::string::npos) << run.text;
    EXPECT_NE(run.text.find(c.rows), std::string::npos) << run.text;
    EXPECT_NE(run.text.find("  1. \"Пропустить строку если не удовлетворяет условию\" [AGE] >= "
                            "18\n     applied to 2 rows, rejected 1\n"),
              std::string::npos)
        << run.text;
    EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf")), before);
    EXPECT_EQ(folder(), files);
  }

  // A run that would fail fails the same way, and still writes nothing.
  job.Rules[0].Instructions = {"[AGE] := \"x\""};
  job.OutputFields[1].Type = "D";
  job.Mode = convert::ConversionMode::kTransferRows;
  job.TargetPath = Path("fresh");
  SaveJob(Path("bad_SET.ini"), job);
  auto failed = RunCommand(Quote(kBatch) + " --dry-run " + Quote(Path("bad_SET.ini")));
  EXPECT_EQ(failed.status, 1) << failed.text;
  EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf")), before);
  auto names = files;
  names.push_back("bad_SET.ini");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(folder(), names);
}

TEST_F(BatchTest, OneJobConvertsTheTablesGivenOnTheCommandLine) {
  ConversionJob job = SourceJob({{"FIO", "C", "30", "0"}, {"AGE", "N", "3", "0"}});
  job.SourceCodePage = convert::CodePageChoice::kAncii;
  formul::_Rec copy;
  copy.Instructions = {"[FIO] equ [NAME]"};
  job.Rules = {copy, AdultsRule()};
  SaveJob(Path("job_SET.ini"), job);
  const auto jobBytes = testing_support::ReadBytes(Path("job_SET.ini"));
  const std::filesystem::path folder = dir_ / "Таблицы";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(Path("src.dbf"), folder / "первая.dbf");
  std::filesystem::copy_file(Path("src.dbf"), folder / "b.dbf");

  struct Case {
    std::string options;
    std::string target;  // the file the run makes
  } cases[] = {
      // With or without ".dbf", as a script looping over a folder has them.
      {"--source " + Quote((folder / "первая.dbf").string()) + " --target " +
           Quote((folder / "вывод").string()),
       (folder / "вывод.dbf").string()},
      {"--target " + Quote((folder / "out_b.DBF").string()) + " --source " +
           Quote((folder / "b").string()),
       (folder / "out_b.dbf").string()},
  };
  for (const Case& c : cases) {
    auto run = RunCommand(Quote(kBatch) + " " + c.options + " " + Quote(Path("job_SET.ini")));
    ASSERT_EQ(run.status, 0) << c.options << "\n" << run.text;
    auto read =
        RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 " FT_INTEROP_DIR "/dbfread_dump.py " +
                   Quote(c.target) + " cp1251");
    ASSERT_EQ(read.status, 0) << read.text;
    EXPECT_EQ(read.text, "FIO='Иванов'\nAGE=34\n--\nFIO='Сидоров'\nAGE=51\n--\n");
  }
  // The job's own tables and its file are left alone.
  EXPECT_FALSE(std::filesystem::exists(Path("dst.dbf")));
  EXPECT_EQ(testing_support::ReadBytes(Path("job_SET.ini")), jobBytes);

  // A dry run names the tables it was given.
  auto dry = RunCommand(Quote(kBatch) + " --dry-run --source " +
                        Quote((folder / "первая").string()) + " " + Quote(Path("job_SET.ini")));
  ASSERT_EQ(dry.status, 0) << dry.text;
  EXPECT_NE(dry.text.find((folder / "первая.dbf").string() + ": 3 records"), std::string::npos)
      << dry.text;
  EXPECT_NE(dry.text.find(Path("dst.dbf") + ": would be created"), std::string::npos) << dry.text;

  for (const char* wrong : {" --source", " --target", " --source ''"}) {
    EXPECT_EQ(RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini")) + wrong).status, 2)
        << wrong;
  }
}

// The mark is that of the text the target holds: where "Кодировка" converts
// it, and for "Нет" on both sides the source's, here shown by its text.
TEST_F(BatchTest, CodePageMarksAreWrittenOnRequestAndCheckedAgainstTheJob) {
  ConversionJob job = SourceJob({{"NAME", "C", "20", "0"}});  // src holds 866
  struct Case {
    int sourceCodePage;
    int targetCodePage;
    const char* option;
    std::uint8_t mark;
  } cases[] = {
      {1, 1, " --mark-codepage", 0x65},  // 866 to 1251 to 866
      {0, 0, " --mark-codepage", 0x65},  // copied as it is
      {1, 0, " --mark-codepage", 0xC9},  // 866 to 1251
      {0, 2, " --mark-codepage", 0xC9},  // the same, by the target's choice
      {1, 1, "", 0x00},
  };
  for (const Case& c : cases) {
    job.SourceCodePage = convert::CodePageChoiceOf(c.sourceCodePage);
    job.TargetCodePage = convert::CodePageChoiceOf(c.targetCodePage);
    SaveJob(Path("job_SET.ini"), job);
    auto run = RunCommand(Quote(kBatch) + c.option + " " + Quote(Path("job_SET.ini")));
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf"))[29], c.mark)
        << c.sourceCodePage << c.targetCodePage << c.option;
  }

  // dst now holds 866 text and is marked so (the first case, again).
  job.SourceCodePage = job.TargetCodePage = convert::CodePageChoice::kAncii;
  SaveJob(Path("job_SET.ini"), job);
  ASSERT_EQ(RunCommand(Quote(kBatch) + " --mark-codepage " + Quote(Path("job_SET.ini"))).status, 0);
  auto warning = [this](const char* table) {
    return "fieldtransfer-batch: warning: " + Path(table) +
           ".dbf: its text reads as 866, the job reads it as 1251\n";
  };
  auto lookAlikes = [this](const std::string& table, const char* how) {
    return "fieldtransfer-batch: warning: " + (table.empty() ? table : Path(table)) +
           "9 characters of field NAME have no form in 866 and were " + how +
           " as look-alikes; first at source row 1\n";
  };
  struct Check {
    int mode;
    int sourceCodePage;
    int targetCodePage;
    std::string stderrText;
  } checks[] = {
      // dst read as a source in 1251: its 866 letters from 0x80 are 1251
      // signs that 866 lacks.
      {1, 2, 0, warning("dst") + lookAlikes("dst.dbf: ", "read")},
      // ... passed to a target that converts 1251.
      {1, 0, 1, warning("dst") + lookAlikes("", "written")},
      {1, 1, 0, ""},  // ... or in 866, as it is
      {1, 0, 0, ""},  // copied as it is, whatever it holds
      {0, 2, 0, ""},  // mode 0 reads no source
      // The target src, of 866 text, would be filled with 1251 text.
      {2, 1, 0, warning("src")},
  };
  for (const Check& c : checks) {
    ConversionJob again = job;
    again.SourcePath = Path("dst");
    again.TargetPath = Path(c.mode == 2 ? "src" : "other");
    again.Mode = convert::ConversionModeOf(c.mode);
    again.SourceCodePage = convert::CodePageChoiceOf(c.sourceCodePage);
    again.TargetCodePage = convert::CodePageChoiceOf(c.targetCodePage);
    SaveJob(Path("again_SET.ini"), again);
    auto run = RunCommand(Quote(kBatch) + " " + Quote(Path("again_SET.ini")));
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.text, c.stderrText) << c.mode << c.sourceCodePage << c.targetCodePage;
  }
}

// What is known of a table's code page comes from its text, or, where the
// text shows none, from its header's mark, or from a .cpg beside it; shapelib's
// 0x57 says nothing of Cyrillic.
TEST_F(BatchTest, ClashesComeFromTheTextTheMarkOrTheCpg) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NAME", 'C', 20, 0);
  auto make = [&](const char* table, std::uint8_t mark, const char* text, int codePage) {
    dbf::CreateTableFile(dbf::OsFileSystem(), Path(table), f, mark);
    dbf::TDBF_Table h;
    h.CodePage = codePage == 866 ? dbf::CodePageMode::kTableHolds866 : dbf::CodePageMode::kNone;
    ASSERT_TRUE(dbf::OpenTable(h, Path(table), "rw", true, true, dbf::kOpenOnce));
    dbf::GoToEnd(h, false);
    dbf::SetFieldValue(h, "NAME", dbf::Utf8ToCp1251(text));
    dbf::WriteRecord(h, false, false);
    dbf::CloseTable(h);
  };
  const char* russian = "Иванов Пётр Сергеевич";
  make("latin_866", 0x65, "Smith", 866);
  make("latin_cpg", 0x00, "Smith", 866);
  std::ofstream(Path("latin_cpg.cpg"), std::ios::binary) << "CP866\n";
  make("shapelib_866", 0x57, russian, 866);
  make("wrongly_marked", 0x65, russian, 1251);  // the text outweighs the mark
  make("latin_57", 0x57, "Smith", 1251);
  struct Case {
    const char* table;
    std::vector<CodePageClash> asAnsi;  // read with "ANSI "
    std::vector<CodePageClash> asAncii;
  } cases[] = {
      {"latin_866", {{Path("latin_866"), 866, 1251, CodePageSign::kMark}}, {}},
      {"latin_cpg", {{Path("latin_cpg"), 866, 1251, CodePageSign::kCpg}}, {}},
      {"shapelib_866", {{Path("shapelib_866"), 866, 1251, CodePageSign::kText}}, {}},
      {"wrongly_marked", {}, {{Path("wrongly_marked"), 1251, 866, CodePageSign::kText}}},
      {"latin_57", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ConversionJob job;
    job.SourcePath = Path(c.table);
    job.TargetPath = Path("out");
    job.Mode = ConversionMode::kTransferRows;
    job.SourceCodePage = CodePageChoice::kAnsi;
    EXPECT_EQ(CodePageClashes(job), c.asAnsi);
    job.SourceCodePage = CodePageChoice::kAncii;
    EXPECT_EQ(CodePageClashes(job), c.asAncii);
  }
  EXPECT_EQ(ClashWarningLine({Path("latin_cpg"), 866, 1251, CodePageSign::kCpg}),
            Path("latin_cpg") +
                ".cpg names code page 866, but the job's \"Кодировка\" reads latin_cpg.dbf as "
                "1251");
  struct Named {
    const char* text;
    int codePage;
    const char* foreign;  // a code page these tools do not read, as told
  } names[] = {
      {"CP866", 866, ""},          {"866", 866, ""},
      {"ibm866", 866, ""},         {"OEM 866\r\n", 866, ""},
      {"CP1251", 1251, ""},        {"1251", 1251, ""},
      {"windows-1251", 1251, ""},  {"ANSI 1251", 1251, ""},
      {"UTF-8", 0, "UTF-8"},       {"UTF-8\r\n", 0, "UTF-8"},
      {"CP1252", 0, "CP1252"},     {" KOI8-R\n", 0, "KOI8-R"},
      {"ISO\x01\xFF", 0, "ISO??"}, {"", 0, ""},
      {"8866", 0, "8866"},
  };
  for (const Named& n : names) {
    std::ofstream(Path("named.cpg"), std::ios::binary) << n.text;
    EXPECT_EQ(dbf::CpgCodePage(dbf::OsFileSystem(), Path("named")), n.codePage) << n.text;
    EXPECT_EQ(dbf::ForeignCpgName(dbf::OsFileSystem(), Path("named")), n.foreign) << n.text;
  }
}

// A .cpg naming a code page these tools do not read, as GDAL and QGIS write
// "UTF-8", is told for each table the job reads, in a dry run also among the
// report's notes; a target of a source whose text it names gets no mark.
TEST_F(BatchTest, ACpgOfACodePageNotReadIsTold) {
  ConversionJob job = SourceJob({{"NAME", "C", "20", "0"}});  // src holds 866
  job.SourceCodePage = job.TargetCodePage = CodePageChoice::kAncii;
  SaveJob(Path("job_SET.ini"), job);
  ASSERT_EQ(RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini"))).status, 0);
  const std::string srcCpg = Path("src.cpg") +
                             " names code page UTF-8, which these tools do not read (they read 866 "
                             "and 1251)";
  const std::string dstCpg = Path("dst.CPG") +
                             " names code page 1252, which these tools do not read (they read 866 "
                             "and 1251)";
  struct Case {
    int mode;
    std::vector<std::string> told;
  } cases[] = {
      {0, {}},  // reads no source, and makes dst anew
      {1, {srcCpg}},
      {2, {srcCpg, dstCpg}},
  };
  for (const Case& c : cases) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(std::to_string(c.mode) + (dry ? " dry run" : ""));
      std::ofstream(Path("src.cpg"), std::ios::binary) << "UTF-8\n";
      std::ofstream(Path("dst.CPG"), std::ios::binary) << "1252";
      job.Mode = convert::ConversionModeOf(c.mode);
      SaveJob(Path("job_SET.ini"), job);
      auto run =
          RunCommand(Quote(kBatch) + (dry ? " --dry-run " : " ") + Quote(Path("job_SET.ini")));
      ASSERT_EQ(run.status, 0) << run.text;
      std::string warnings;
      for (const std::string& told : c.told)
        warnings += "fieldtransfer-batch: warning: " + told + "\n";
      if (!dry) {
        EXPECT_EQ(run.text, warnings);
        continue;
      }
      // First the warnings, on stderr; the report names them again.
      EXPECT_EQ(run.text.substr(0, warnings.size()), warnings);
      EXPECT_EQ(run.text.find("warning", warnings.size()), std::string::npos) << run.text;
      for (const std::string& told : c.told)
        EXPECT_NE(run.text.find("\nnote    " + told + "\n"), std::string::npos) << run.text;
    }
  }

  // Bytes copied from a source of UTF-8 text are no 866 for the mark, however
  // its text reads.
  std::ofstream(Path("src.cpg"), std::ios::binary) << "UTF-8\n";
  job.Mode = ConversionMode::kTransferRows;
  job.SourceCodePage = job.TargetCodePage = CodePageChoice::kAsIs;
  SaveJob(Path("job_SET.ini"), job);
  auto run = RunCommand(Quote(kBatch) + " --mark-codepage " + Quote(Path("job_SET.ini")));
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text, "fieldtransfer-batch: warning: " + srcCpg +
                          "\nfieldtransfer-batch: warning: " + Path("dst") +
                          ".dbf gets no code-page mark: its text is copied from " + Path("src") +
                          ".dbf, whose .cpg names code page UTF-8\n");
  EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf"))[29], 0);
  EXPECT_FALSE(std::filesystem::exists(Path("dst.cpg")) ||
               std::filesystem::exists(Path("dst.CPG")));
}

// Every way a job can carry Cyrillic text from a source in either code page
// into a target, marked: three other readers read it right untold.
TEST_F(BatchTest, MarkedTargetsReadRightInOtherToolsWithoutBeingToldTheCodePage) {
  // The signs both code pages have come through too; "ё" is no letter 866
  // shares with 1251 at the same byte.
  const char* names[] = {"Дело № 12 - 5°", "Єва Їжак ўсё", "точка·знак¤", "Иванов Пётр Ильич"};
  dbf::TDBF_Fields fields;
  dbf::AddField(fields, "NAME", 'C', 20, 0);
  dbf::AddField(fields, "AGE", 'N', 3, 0);
  for (int codePage : {866, 1251}) {
    const std::string table = "src" + std::to_string(codePage);
    dbf::CreateTableFile(dbf::OsFileSystem(), Path(table), fields);
    dbf::TDBF_Table h;
    h.CodePage = codePage == 866 ? dbf::CodePageMode::kTableHolds866 : dbf::CodePageMode::kNone;
    ASSERT_TRUE(dbf::OpenTable(h, Path(table), "rw", true, true, dbf::kOpenOnce));
    for (const char* name : names) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NAME", dbf::Utf8ToCp1251(name));
      dbf::SetFieldValue(h, "AGE", std::int64_t{7});
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }
  std::string rows;
  std::string ogrRows;
  for (const char* name : names) {
    rows += "NAME='" + std::string(name) + "' AGE=7\n";
    ogrRows += "  NAME (String) = " + std::string(name) + "\n";
  }
  struct Case {
    int source;  // the code page of its text
    int sourceChoice;
    int targetChoice;
    int target;  // the code page of the target's text
  } cases[] = {
      {866, 1, 1, 866},   {866, 1, 0, 1251}, {866, 0, 0, 866},  {866, 0, 2, 1251},
      {1251, 0, 0, 1251}, {1251, 0, 1, 866}, {1251, 2, 0, 866}, {1251, 2, 2, 1251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " " + std::to_string(c.sourceChoice) + "/" +
                 std::to_string(c.targetChoice));
    ConversionJob job;
    job.SourcePath = Path("src" + std::to_string(c.source));
    job.TargetPath = Path("dst");
    job.Mode = convert::ConversionMode::kTransferRows;
    job.SourceCodePage = convert::CodePageChoiceOf(c.sourceChoice);
    job.TargetCodePage = convert::CodePageChoiceOf(c.targetChoice);
    job.RowBreaks = false;  // both python readers want a blank as a live record's flag
    job.OutputFields = {{"NAME", "C", "20", "0"}, {"AGE", "N", "3", "0"}};
    SaveJob(Path("job_SET.ini"), job);
    auto run = RunCommand(Quote(kBatch) + " --mark-codepage " + Quote(Path("job_SET.ini")));
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.text, "");
    const std::string encoding = "cp" + std::to_string(c.target);
    auto read =
        RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 " FT_INTEROP_DIR "/marked_dump.py " +
                   Quote(Path("dst.dbf")) + " NAME AGE");
    ASSERT_EQ(read.status, 0) << read.text;
    EXPECT_EQ(read.text, "dbfread " + encoding + "\n" + rows + "dbf " + encoding + "\n" + rows);
    auto ogr = RunCommand("GDAL_PAM_ENABLED=NO ogrinfo -ro -al -q " + Quote(Path("dst.dbf")) +
                          " | grep 'NAME (String)'");
    EXPECT_EQ(ogr.text, ogrRows);
  }

  // A source whose code page nothing tells, copied as it is: no mark, and
  // the run says why.
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("latin"), fields);
  ConversionJob job;
  job.SourcePath = Path("latin");
  job.TargetPath = Path("dst");
  job.Mode = convert::ConversionMode::kTransferRows;
  job.OutputFields = {{"NAME", "C", "20", "0"}};
  SaveJob(Path("job_SET.ini"), job);
  auto run = RunCommand(Quote(kBatch) + " --mark-codepage " + Quote(Path("job_SET.ini")));
  ASSERT_EQ(run.status, 0) << run.text;
  EXPECT_EQ(run.text, "fieldtransfer-batch: warning: " + Path("dst") +
                          ".dbf gets no code-page mark: the code page of " + Path("latin") +
                          ".dbf is not known from its text, its mark or a .cpg\n");
  EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf"))[29], 0);
}

// GDAL takes the code page from a .cpg beside the table: the one the run
// writes with the mark names the target's text, one left from before goes
// unless it names that code page too, whatever its letter case.
TEST_F(BatchTest, TheTargetsCpgNamesItsTextOrGoes) {
  const char* names[] = {"Иванов Пётр Ильич", "Дело № 12"};
  dbf::TDBF_Fields fields;
  dbf::AddField(fields, "NAME", 'C', 20, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("src"), fields);
  {
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path("src"), "rw", true, true, dbf::kOpenOnce));
    for (const char* name : names) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NAME", dbf::Utf8ToCp1251(name));
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }
  std::string ogrRows;
  for (const char* name : names)
    ogrRows += "  NAME (String) = " + std::string(name) + "\n";
  ConversionJob job;
  job.SourcePath = Path("src");
  job.TargetPath = Path("dst");
  job.Mode = convert::ConversionMode::kTransferRows;
  job.SourceCodePage = convert::CodePageChoiceOf(2);  // 1251 text kept as 1251
  job.TargetCodePage = convert::CodePageChoiceOf(2);
  job.OutputFields = {{"NAME", "C", "20", "0"}};
  SaveJob(Path("job_SET.ini"), job);
  struct Case {
    std::string oldFile;  // "" for none
    std::string oldText;
    bool mark;
    std::string left;  // the .cpg's file and text after the run; "" for none
  } cases[] = {
      {"", "", true, "dst.cpg CP1251"},
      {"dst.cpg", "CP866\n", true, "dst.cpg CP1251"},
      {"dst.Cpg", "CP866", false, ""},
      {"dst.cpg", "UTF-8", false, ""},
      {"dst.CPG", "1251", false, "dst.CPG 1251"},  // GDAL finds no other mix of cases
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldFile + " " + c.oldText + (c.mark ? " --mark-codepage" : ""));
    for (const auto& entry : std::filesystem::directory_iterator(Path("")))
      if (entry.path().filename().string().rfind("dst", 0) == 0)
        std::filesystem::remove(entry.path());
    if (!c.oldFile.empty()) std::ofstream(Path(c.oldFile), std::ios::binary) << c.oldText;
    auto run = RunCommand(Quote(kBatch) + (c.mark ? " --mark-codepage " : " ") +
                          Quote(Path("job_SET.ini")));
    ASSERT_EQ(run.status, 0) << run.text;
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(Path(""))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("dst", 0) != 0 || name == "dst.dbf") continue;
      const testing_support::Bytes text = testing_support::ReadBytes(entry.path());
      left += (left.empty() ? "" : "; ") + name + " " + std::string(text.begin(), text.end());
    }
    EXPECT_EQ(left, c.left);
    if (c.left.empty()) continue;
    // The table's mode, not the 0600 it was built with.
    EXPECT_EQ(std::filesystem::status(Path(c.left.substr(0, 7))).permissions(),
              std::filesystem::status(Path("dst.dbf")).permissions());
    // Without the header's mark GDAL has only the .cpg to go by.
    std::fstream dbf(Path("dst.dbf"), std::ios::in | std::ios::out | std::ios::binary);
    dbf.seekp(29);
    dbf.put('\0');
    dbf.close();
    auto ogr = RunCommand("GDAL_PAM_ENABLED=NO ogrinfo -ro -al -q " + Quote(Path("dst.dbf")) +
                          " | grep 'NAME (String)'");
    EXPECT_EQ(ogr.text, ogrRows);
  }
}

}  // namespace

namespace {

// --help, --version, the status lines and the dry run's report exit 1 when
// stdout cannot take them; a run whose status lines fail changes nothing.
TEST_F(BatchTest, OutputThatCannotBeWrittenFailsTheRun) {
  SaveJob(Path("job_SET.ini"), SourceJob({{"NAME", "C", "20", "0"}}));
  const std::string job = " " + Quote(Path("job_SET.ini"));
  for (const std::string& args : {std::string(" --help"), std::string(" --version"),
                                  " --dry-run" + job, " --verbose" + job}) {
    SCOPED_TRACE(args);
    auto out = RunCommand("{ " + Quote(kBatch) + args + " > /dev/full; }");
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.text, "fieldtransfer-batch: stdout: No space left on device\n");
    EXPECT_FALSE(std::filesystem::exists(Path("dst.dbf")));
  }
}

// Job paths that are no job files are refused at once with their reason.
TEST_F(BatchTest, JobFilesThatAreNoFilesAreRefused) {
  std::filesystem::create_directory(Path("job.ini"));
  ASSERT_EQ(::mkfifo(Path("fifo.ini").c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string said;
  };
  const Case cases[] = {
      {Path("job.ini"), Path("job.ini") + ": is a folder"},
      {Path("fifo.ini"), Path("fifo.ini") + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
  };
  for (const Case& c : cases) {
    auto out = RunCommand("timeout 20 " + Quote(kBatch) + " " + Quote(c.file));
    EXPECT_EQ(out.status, 1) << out.text;
    EXPECT_EQ(out.text, "fieldtransfer-batch: " + c.said + "\n");
  }
}

// What the source lacks is told on stderr, and the run goes on.
TEST_F(BatchTest, AMissingMemoFileIsWarnedOnStderr) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NOTE", 'M', 10, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("memos"), f);
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, Path("memos"), "rw", true, true, dbf::kOpenOnce));
  dbf::GoToEnd(h, false);
  dbf::SetFieldValue(h, "NOTE", std::string("a memo"));
  dbf::WriteRecord(h, false, false);
  dbf::CloseTable(h);
  std::filesystem::remove(Path("memos.dbt"));
  ConversionJob job;
  job.SourcePath = Path("memos");
  job.TargetPath = Path("dst");
  job.Mode = convert::ConversionMode::kTransferRows;
  job.OutputFields = {{"NOTE", "C", "10", "0"}};
  SaveJob(Path("job_SET.ini"), job);
  auto out = RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini")));
  EXPECT_EQ(out.status, 0) << out.text;
  EXPECT_EQ(out.text, "fieldtransfer-batch: warning: " + Path("memos.dbf") + ": the memo file " +
                          Path("memos.dbt") +
                          " is missing; memo fields read as their block numbers\n");
}

// A source copied from DOS whose memo file is named in other letters than
// its table file has its memos found; a memo file cut short is told once,
// naming it, and the run goes on with the texts as far as they are there.
TEST_F(BatchTest, MemosAreFoundInAnyLetterCaseAndAMemoFileCutShortIsTold) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NOTE", 'M', 10, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("src"), f);
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, Path("src"), "rw", true, true, dbf::kOpenOnce));
  for (const char* memo : {"memo one", "memo two", "memo three"}) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    dbf::SetFieldValue(h, "NOTE", std::string(memo));
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
  std::filesystem::rename(Path("src.dbf"), Path("SRC.DBF"));
  std::filesystem::rename(Path("src.dbt"), Path("src.Dbt"));
  ConversionJob job;
  job.SourcePath = Path("SRC");
  job.TargetPath = Path("dst");
  job.Mode = convert::ConversionMode::kTransferRows;
  job.OutputFields = {{"NOTE", "C", "20", "0"}};
  SaveJob(Path("job_SET.ini"), job);
  const auto notes = [&](const std::string& table) {
    dbf::TDBF_Table t;
    EXPECT_TRUE(dbf::OpenTable(t, Path(table), "r", true, true, dbf::kOpenOnce));
    std::vector<std::string> read;
    for (dbf::FirstRecord(t, true); !dbf::IsEof(t); dbf::NextRecord(t, true))
      read.push_back(std::get<std::string>(dbf::GetFieldValueTrimmed(t, "NOTE")));
    return read;
  };
  auto whole = RunCommand(Quote(kBatch) + " " + Quote(Path("job_SET.ini")));
  EXPECT_EQ(whole.status, 0) << whole.text;
  EXPECT_EQ(whole.text, "");
  EXPECT_EQ(notes("dst"), (std::vector<std::string>{"memo one", "memo two", "memo three"}));

  std::filesystem::resize_file(Path("src.Dbt"), 2 * 512 + 2);  // inside "memo two"
  auto cut = RunCommand(Quote(kBatch) + " --target " + Quote(Path("cut.dbf")) + " " +
                        Quote(Path("job_SET.ini")));
  EXPECT_EQ(cut.status, 0) << cut.text;
  EXPECT_EQ(cut.text, "fieldtransfer-batch: warning: " + Path("src.Dbt") +
                          ": the memo file ends early: 2 memo texts read cut short or empty; "
                          "first at record 2\n");
  EXPECT_EQ(notes("cut"), (std::vector<std::string>{"memo one", "me", ""}));
}

// Another program holding a table for a moment at the start of a job is
// waited for, source and target alike, and never read as empty; another
// reader of the source does not hold the job up at all.
TEST_F(BatchTest, TablesHeldForAMomentAreWaitedForAndNeverReadAsEmpty) {
  SaveJob(Path("job_SET.ini"), SourceJob({{"NAME", "C", "20", "0"}, {"AGE", "N", "3", "0"}}));
  const std::string runJob = Quote(kBatch) + " " + Quote(Path("job_SET.ini"));
  ASSERT_EQ(RunCommand(runJob).status, 0);
  const testing_support::Bytes target = testing_support::ReadBytes(Path("dst.dbf"));
  // flock(1) takes the same locks as the tools; -o keeps the lock from the
  // command, so killing flock lets it go.
  auto whileHeld = [&](const std::string& how, const char* table, int seconds) {
    const std::string ready = Path("ready");
    std::filesystem::remove(ready);
    return RunCommand("flock " + how + " -o " + Quote(Path(table)) + " sh -c 'touch " +
                      Quote(ready) + "; sleep " + std::to_string(seconds) +
                      "' >/dev/null 2>&1 & holder=$!; while [ ! -e " + Quote(ready) +
                      " ]; do sleep 0.05; done; " + runJob + "; status=$?; pkill -P $holder; " +
                      "kill $holder; exit $status");
  };
  for (const char* table : {"src.dbf", "dst.dbf"}) {
    const auto run = whileHeld("-x", table, 2);
    EXPECT_EQ(run.status, 0) << table << run.text;
    EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf")), target) << table;
  }
  // Held for longer than any wait: a reader shares it at once.
  const auto shared = whileHeld("-s", "src.dbf", 60);
  EXPECT_EQ(shared.status, 0) << shared.text;
  EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf")), target);
}

}  // namespace
