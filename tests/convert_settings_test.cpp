// Settings files: the exact bytes written, the save name, and loading with
// its defaults.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "convert/convert.h"
#include "test_support.h"

using namespace convert;
using formul::_Rec;
using formul::RuleType;

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

_Rec Rule(RuleType type, std::string formula, std::vector<std::string> instructions,
          std::uint32_t start = 0, std::uint32_t finish = 0) {
  _Rec r;
  r.Type = type;
  r.Formula = std::move(formula);
  r.Instructions = std::move(instructions);
  r.Start = start;
  r.Finish = finish;
  return r;
}

class SettingsTest : public testing_support::TableTest {};

TEST_F(SettingsTest, ExampleJobIsWrittenByteForByte) {
  ConversionJob job;
  job.SourcePath = "C:\\data\\src";
  job.TargetPath = "C:\\data\\dst";
  job.SourceCodePage = CodePageChoice::kAncii;
  job.Mode = ConversionMode::kTransferRows;
  job.OutputFields = {{"FIO", "C", "30", "0"}, {"AGE", "N", "3", "0"}};
  job.Rules = {Rule(RuleType::kSkipUnlessHolds, "[AGE] >= 18", {"[FIO] equ [NAME]"})};
  const std::string file = Path("job_SET.ini");
  SaveJob(file, job);
  EXPECT_EQ(FileText(file),
            "[DEF]\r\nPath1=C:\\data\\src\r\nPath2=C:\\data\\dst\r\nDeCode1=1\r\nDeCode2=0\r\n"
            "Style=1\r\nterm=0\r\nFields=2\r\nCount=1\r\n"
            "[F001]\r\nName=FIO\r\nType=C\r\nSize=30\r\nDec=0\r\n"
            "[F002]\r\nName=AGE\r\nType=N\r\nSize=3\r\nDec=0\r\n"
            "[P000]\r\nType=3\r\nFormula=[AGE] >= 18\r\nCount=1\r\nF_000=[FIO] equ [NAME]\r\n");

  const ConversionJob loaded = LoadJob(file, ConversionJob{}).Job;
  EXPECT_EQ(loaded.SourcePath, job.SourcePath);
  EXPECT_EQ(loaded.TargetPath, job.TargetPath);
  EXPECT_EQ(loaded.SourceCodePage, CodePageChoice::kAncii);
  EXPECT_EQ(loaded.TargetCodePage, CodePageChoice::kAsIs);
  EXPECT_EQ(loaded.Mode, ConversionMode::kTransferRows);
  EXPECT_FALSE(loaded.RowBreaks);
  EXPECT_EQ(loaded.OutputFields, job.OutputFields);
  ASSERT_EQ(loaded.Rules.size(), 1u);
  EXPECT_EQ(loaded.Rules[0].Type, RuleType::kSkipUnlessHolds);
  EXPECT_EQ(loaded.Rules[0].Formula, "[AGE] >= 18");
  EXPECT_EQ(loaded.Rules[0].Instructions, job.Rules[0].Instructions);
}

TEST_F(SettingsTest, KeysOfEachRuleType) {
  ConversionJob job;
  job.Rules = {Rule(RuleType::kAllRows, "ignored", {"[A] new "}),
               Rule(RuleType::kRowRange, "ignored", {}, 2, 7),
               Rule(RuleType::kSkipIfHolds, "[A] = \"x\"", {"#V# del", "[B] := \"1\""})};
  const std::string file = Path("t_SET.ini");
  SaveJob(file, job);
  const std::string text = FileText(file);
  EXPECT_NE(text.find("[P000]\r\nType=0\r\nCount=1\r\nF_000=[A] new \r\n[P001]"),
            std::string::npos);
  EXPECT_NE(text.find("[P001]\r\nType=1\r\nStart=2\r\nFinish=7\r\nCount=0\r\n[P002]"),
            std::string::npos);
  EXPECT_NE(text.find("[P002]\r\nType=4\r\nFormula=[A] = \"x\"\r\nCount=2\r\n"), std::string::npos);

  const ConversionJob loaded = LoadJob(file, ConversionJob{}).Job;
  ASSERT_EQ(loaded.Rules.size(), 3u);
  // The blank after "new" is trimmed away and the text still parses the same.
  EXPECT_EQ(loaded.Rules[0].Instructions, (std::vector<std::string>{"[A] new"}));
  EXPECT_EQ(formul::ParseInstruction("[A] new").Action, 3);
  EXPECT_EQ(loaded.Rules[0].Formula, "");
  EXPECT_EQ(loaded.Rules[1].Start, 2u);
  EXPECT_EQ(loaded.Rules[1].Finish, 7u);
  EXPECT_EQ(loaded.Rules[2].Formula, "[A] = \"x\"");
  EXPECT_EQ(loaded.Rules[2].Instructions.size(), 2u);
}

TEST_F(SettingsTest, EmptyJobIsDefAlone) {
  const std::string file = Path("e_SET.ini");
  SaveJob(file, ConversionJob{});
  EXPECT_EQ(FileText(file),
            "[DEF]\r\nPath1=\r\nPath2=\r\nDeCode1=0\r\nDeCode2=0\r\nStyle=0\r\nterm=0\r\n"
            "Fields=0\r\nCount=0\r\n");
}

TEST_F(SettingsTest, SectionNumbersGrowPastThreeDigits) {
  ConversionJob job;
  for (int r = 0; r < 1001; ++r)
    job.Rules.push_back(Rule(RuleType::kAllRows, "", {"#R# := \"" + std::to_string(r) + "\""}));
  const std::string file = Path("big_SET.ini");
  SaveJob(file, job);
  const std::string text = FileText(file);
  EXPECT_NE(text.find("[P999]\r\n"), std::string::npos);
  EXPECT_NE(text.find("[P1000]\r\nType=0\r\nCount=1\r\nF_000=#R# := \"1000\"\r\n"),
            std::string::npos);
  const ConversionJob loaded = LoadJob(file, ConversionJob{}).Job;
  ASSERT_EQ(loaded.Rules.size(), 1001u);
  EXPECT_EQ(loaded.Rules[1000].Instructions[0], "#R# := \"1000\"");
}

TEST_F(SettingsTest, SavingReplacesTheWholeFile) {
  const std::string file = Path("r_SET.ini");
  WriteText(file, "[DEF]\r\nOld=1\r\n[X]\r\nY=2\r\n");
  SaveJob(file, ConversionJob{});
  EXPECT_EQ(FileText(file).find("Old"), std::string::npos);
  EXPECT_EQ(FileText(file).find("[X]"), std::string::npos);
}

TEST_F(SettingsTest, FailedSaveNamesTheFileAndKeepsTheOldOne) {
  try {
    SaveJob(Path("no/such/dir/j_SET.ini"), ConversionJob{});
    FAIL() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), Path("no/such/dir/j_SET.ini"));
  }
  const std::string file = Path("keep_SET.ini");
  WriteText(file, "[DEF]\r\nStyle=2\r\n");
  std::filesystem::create_directory(file + ".new");  // the new text cannot be written
  EXPECT_THROW(SaveJob(file, ConversionJob{}), dbf::FileError);
  EXPECT_EQ(FileText(file), "[DEF]\r\nStyle=2\r\n");

  ConversionJob job;
  job.SourcePath = Path("日本");  // no form in code page 1251
  EXPECT_THROW(SaveJob(Path("cjk_SET.ini"), job), dbf::FileError);
  EXPECT_FALSE(std::filesystem::exists(Path("cjk_SET.ini")));
  job.SourcePath = Path("Таблица");  // Cyrillic paths are fine
  SaveJob(Path("ru_SET.ini"), job);
  EXPECT_NE(FileText(Path("ru_SET.ini")).find(dbf::Utf8ToCp1251("Path1=" + Path("Таблица"))),
            std::string::npos);
  const ConversionJob loaded = LoadJob(Path("ru_SET.ini"), ConversionJob{}).Job;
  EXPECT_EQ(loaded.SourcePath, Path("Таблица"));
}

// A save that fails at any step, through the files it is handed, leaves the
// old settings whole and nothing of its own behind.
TEST(SettingsFaultTest, FailedSaveLeavesTheOldFileWhole) {
  using testing_support::MemoryFiles;
  const testing_support::Bytes old = {'[', 'D', 'E', 'F', ']', '\r', '\n'};
  struct Case {
    const char* what;
    std::function<void(MemoryFiles&)> fail;
    std::string reason;
  };
  const Case cases[] = {
      {"no file can be made", [](MemoryFiles& fs) { fs.refuseCreate.insert("j_SET.ini.new"); },
       "Permission denied"},
      {"a full disk", [](MemoryFiles& fs) { fs.writeBudget = 100; }, "No space left on device"},
      {"a failed write",
       [](MemoryFiles& fs) {
         fs.writeBudget = 0;
         fs.writeError = EIO;
       },
       "Input/output error"},
      {"a failed sync", [](MemoryFiles& fs) { fs.syncError = EIO; }, "Input/output error"},
      {"a failed rename", [](MemoryFiles& fs) { fs.failRename = true; }, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    files.Put("j_SET.ini", old);
    ConversionJob job;
    job.Files = &files;
    job.Rules = {Rule(RuleType::kAllRows, "",
                      std::vector<std::string>(50, "[A] := \"long enough to fill\""))};
    c.fail(files);
    try {
      SaveJob("j_SET.ini", job);
      ADD_FAILURE() << "no error";
    } catch (const dbf::FileError& e) {
      EXPECT_EQ(e.path(), "j_SET.ini");
      EXPECT_EQ(e.reason(), c.reason);
    }
    EXPECT_EQ(files.At("j_SET.ini"), old);
    EXPECT_FALSE(files.Exists("j_SET.ini.new"));
    EXPECT_EQ(files.files.size(), 1u);
  }
}

// A save and a load go through the files the job is handed: a dry run's
// keep the new settings in memory and leave the disk as it was.
TEST_F(SettingsTest, ADryRunSavesNoSettingsToDisk) {
  const std::string kept = Path("kept_SET.ini");
  WriteText(kept, "[DEF]\r\nStyle=2\r\n");
  const auto dryRun = dbf::MakeDryRunFileSystem(dbf::OsFileSystem());
  ConversionJob job;
  job.Files = dryRun.get();
  job.Mode = ConversionMode::kTransferRows;
  job.Rules = {Rule(RuleType::kAllRows, "", {"[A] := 1"})};
  SaveJob(kept, job);
  SaveJob(Path("new_SET.ini"), job);

  EXPECT_EQ(FileText(kept), "[DEF]\r\nStyle=2\r\n");
  EXPECT_FALSE(std::filesystem::exists(Path("new_SET.ini")));
  EXPECT_FALSE(std::filesystem::exists(kept + ".new"));
  ConversionJob fresh;
  fresh.Files = dryRun.get();
  const ConversionJob loaded = LoadJob(kept, fresh).Job;
  EXPECT_EQ(loaded.Mode, ConversionMode::kTransferRows);
  EXPECT_EQ(loaded.Rules.size(), 1u);
}

TEST(SettingsFileNameTest, LowerCasedNameEndingInSetIni) {
  struct Case {
    const char* chosen;
    const char* name;
  } cases[] = {
      {"C:\\Jobs\\Conv", "c:\\jobs\\conv_SET.ini"},
      {"C:\\Jobs\\Conv.ini", "c:\\jobs\\conv_SET.ini"},
      {"C:\\Jobs\\Conv_SET.ini", "c:\\jobs\\conv_set.ini"},
      {"C:\\Jobs\\a.ini.txt", "c:\\jobs\\a.ini_SET.ini"},
      {"/Data/Jobs/Conv", "/Data/Jobs/conv_SET.ini"},  // folders keep their case
      {"/Data/My.INI/Conv", "/Data/My.INI/conv_SET.ini"},
      {"/Data/\xCF\xF0\xEE\xE1\xE0", "/Data/\xCF\xF0\xEE\xE1\xE0_SET.ini"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SettingsFileName(c.chosen), c.name) << c.chosen;
}

// ------------------------------------------------------------ loading

class LoadTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // As the window holds them; the file's relative names are its folder's.
    current.SourcePath = Path("src");
    current.TargetPath = Path("dst");
    current.SourceCodePage = CodePageChoice::kAnsi;
    current.TargetCodePage = CodePageChoice::kAncii;
    current.Mode = ConversionMode::kTransferRows;
    current.RowBreaks = true;
    current.OutputFields = {{"KEPT", "C", "5", "0"}};
    current.Rules = {Rule(RuleType::kAllRows, "", {"[A] new"})};
  }
  LoadedJob LoadFile(const std::string& text) {
    const std::string file = Path("load_SET.ini");
    WriteText(file, text);
    return LoadJob(file, current, options);
  }
  ConversionJob Load(const std::string& text) { return LoadFile(text).Job; }
  ConversionJob current;
  LoadOptions options;
};

TEST_F(LoadTest, MissingKeysKeepWhatTheWindowHolds) {
  ConversionJob job = Load("");
  EXPECT_EQ(job.SourcePath, Path("src"));
  EXPECT_EQ(job.TargetPath, Path("dst"));
  EXPECT_EQ(job.SourceCodePage, CodePageChoice::kAnsi);
  EXPECT_EQ(job.TargetCodePage, CodePageChoice::kAncii);
  EXPECT_EQ(job.Mode, ConversionMode::kTransferRows);
  EXPECT_TRUE(job.RowBreaks);
  EXPECT_EQ(job.OutputFields, current.OutputFields);
  EXPECT_TRUE(job.Rules.empty());  // the rule list is always replaced

  const ConversionJob fromMissingFile = LoadJob(Path("none_SET.ini"), current).Job;
  EXPECT_EQ(fromMissingFile.Mode, ConversionMode::kTransferRows);
  EXPECT_TRUE(fromMissingFile.Rules.empty());
}

TEST_F(LoadTest, ChoicesComeInRange) {
  struct Case {
    const char* text;
    ConversionMode mode;
    bool breaks;
  } cases[] = {
      {"[def]\nstyle=7\nTERM=0\n", ConversionMode::kFillRecords, false},
      {"[DEF]\r\nStyle=-3\r\nterm=5\r\n", ConversionMode::kNothingChosen, true},
      // Unreadable: the window's state.
      {"[DEF]\r\nStyle= 0 \r\nterm=x\r\n", ConversionMode::kCreate, true},
      {"[DEF]\r\nStyle=$1\r\n", ConversionMode::kTransferRows, true},
      {"[DEF]\r\nStyle=4294967296\r\n", ConversionMode::kTransferRows, true},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    const LoadedJob loaded = LoadFile(c.text);
    EXPECT_EQ(loaded.Job.Mode, c.mode) << c.text;
    EXPECT_EQ(loaded.Job.RowBreaks, c.breaks) << c.text;
    // A mode brought into range runs another mode than the file says.
    const bool broughtIn = std::string(c.text).find("tyle=7") != std::string::npos;
    EXPECT_EQ(loaded.Warnings.size(), broughtIn ? 1u : 0u) << c.text;
  }
  const std::vector<std::string> told = LoadFile("[DEF]\r\nStyle=99\r\n").Warnings;
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            Path("load_SET.ini") + ": Style=99 is no mode (0, 1 or 2); the job runs in mode 2");
}

TEST_F(LoadTest, OutputFieldsComeFromTheFileOnlyForANewTarget) {
  const std::string fields =
      "Fields=3\r\n[F001]\r\nName=FIO\r\nType=C\r\nSize=30\r\nDec=0\r\n[F002]\r\nName=AGE\r\n"
      "[F003]\r\n";
  // The same target: the list is not touched.
  EXPECT_EQ(Load("[DEF]\r\nPath2=dst\r\n" + fields).OutputFields, current.OutputFields);
  // Another target that does not exist: the file's sections, with defaults.
  EXPECT_EQ(Load("[DEF]\r\nPath2=" + Path("new") + "\r\n" + fields).OutputFields,
            (std::vector<OutputField>{
                {"FIO", "C", "30", "0"}, {"AGE", "C", "12", "0"}, {"NoName", "C", "12", "0"}}));
  // An existing table: its own fields, whatever the file says.
  dbf::TDBF_Fields f;
  dbf::AddField(f, "SUM", 'N', 10, 2);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("old"), f);
  EXPECT_EQ(Load("[DEF]\r\nPath2=" + Path("old") + "\r\n" + fields).OutputFields,
            (std::vector<OutputField>{{"SUM", "N", "10", "2"}}));
  // One that another program holds is not taken for a table without fields.
  dbf::TDBF_Table holder;
  ASSERT_TRUE(dbf::OpenTable(holder, Path("old"), "rw", true, true, dbf::kOpenOnce));
  options.Cancelled = [] { return true; };
  current.TargetPath = Path("other");
  try {
    Load("[DEF]\r\nPath2=" + Path("old") + "\r\n" + fields);
    ADD_FAILURE();
  } catch (const dbf::FileError& e) {
    EXPECT_NE(std::string(e.what()).find("held by another program"), std::string::npos) << e.what();
  }
  // The window loads the rest of the job, with the file's own output fields,
  // and says why the target could not be read.
  options.UnreadableTargetLoads = true;
  const std::vector<OutputField> fromFile{
      {"FIO", "C", "30", "0"}, {"AGE", "C", "12", "0"}, {"NoName", "C", "12", "0"}};
  const LoadedJob loaded = LoadFile("[DEF]\r\nPath2=" + Path("old") + "\r\nStyle=2\r\n" + fields);
  EXPECT_TRUE(loaded.TargetChanged);
  EXPECT_FALSE(loaded.TargetFieldsUnread);
  EXPECT_EQ(loaded.Job.OutputFields, fromFile);
  EXPECT_EQ(loaded.Job.Mode, ConversionMode::kFillRecords);
  EXPECT_NE(loaded.TargetError.find("held by another program"), std::string::npos)
      << loaded.TargetError;
  // A file without fields leaves them unknown, never taken for none.
  const LoadedJob bare = LoadFile("[DEF]\r\nPath2=" + Path("old") + "\r\n");
  EXPECT_TRUE(bare.TargetFieldsUnread);
  EXPECT_EQ(bare.Job.OutputFields, std::vector<OutputField>{});
  // Once free, the same target is read afresh when the last read failed.
  dbf::CloseTable(holder);
  current.TargetPath = Path("old");
  current.OutputFields = {};
  EXPECT_FALSE(LoadFile("[DEF]\r\nPath2=" + Path("old") + "\r\n" + fields).TargetChanged);
  options.RereadTarget = true;
  const LoadedJob again = LoadFile("[DEF]\r\nPath2=" + Path("old") + "\r\n" + fields);
  EXPECT_TRUE(again.TargetChanged);
  EXPECT_EQ(again.TargetError, "");
  EXPECT_EQ(again.Job.OutputFields, (std::vector<OutputField>{{"SUM", "N", "10", "2"}}));
}

TEST_F(LoadTest, RulesWithDefaultsAndDamagedCounts) {
  ConversionJob job = Load(
      "[DEF]\r\nCount=3\r\n[P000]\r\nType=1\r\nStart=4\r\nFinish=x\r\nFormula=f\r\nCount=2\r\n"
      "F_001=[A] new\r\n[P001]\r\nType=258\r\nFormula=g\r\n");
  ASSERT_EQ(job.Rules.size(), 3u);
  EXPECT_EQ(job.Rules[0].Start, 4u);
  EXPECT_EQ(job.Rules[0].Finish, 0u);
  EXPECT_EQ(job.Rules[0].Formula, "");
  EXPECT_EQ(job.Rules[0].Instructions, (std::vector<std::string>{"", "[A] new"}));
  EXPECT_EQ(job.Rules[1].Type, RuleType::kCondition);  // kept as 8 bits
  EXPECT_EQ(job.Rules[1].Formula, "g");
  EXPECT_EQ(job.Rules[2].Type, RuleType::kAllRows);

  EXPECT_TRUE(Load("[DEF]\r\nCount=-5\r\n").Rules.empty());
  ConversionJob rows =
      Load("[DEF]\r\nCount=1\r\n[P000]\r\nType=1\r\nStart=4294967295\r\nFinish=-1\r\n");
  EXPECT_EQ(rows.Rules[0].Start, 4294967295u);
  EXPECT_EQ(rows.Rules[0].Finish, 4294967295u);
  // Missing sections take defaults, many of them if asked...
  EXPECT_EQ(Load("[DEF]\r\nCount=3000\r\n").Rules.size(), 3000u);
  // ...but a damaged count cannot exhaust memory.
  ConversionJob damaged = Load("[DEF]\r\nCount=2000000000\r\n[P000]\r\nCount=2000000000\r\n");
  EXPECT_LT(damaged.Rules.size(), 70000u);
  EXPECT_LT(damaged.Rules[0].Instructions.size(), 70000u);
}

TEST_F(LoadTest, LoadingTellsWhichTablesChangedAndCallsNothing) {
  // Loading reads the settings file and a new target, nothing else: the
  // source's field list, kept in the program's run state, is read again by
  // whoever keeps it, only when the file names another source.
  const LoadedJob other = LoadFile("[DEF]\r\nPath1=" + Path("s") + "\r\nPath2=dst\r\n");
  EXPECT_TRUE(other.SourceChanged);
  EXPECT_FALSE(other.TargetChanged);
  EXPECT_EQ(other.Job.SourcePath, Path("s"));
  const LoadedJob same = LoadFile("[DEF]\r\nPath1=" + Path("src") + "\r\n");
  EXPECT_FALSE(same.SourceChanged || same.TargetChanged);
  EXPECT_TRUE(same.Warnings.empty() && same.TargetError.empty());
  // The job handed in is left as it was.
  EXPECT_EQ(current.SourcePath, Path("src"));
  EXPECT_EQ(current.Rules.size(), 1u);
  EXPECT_EQ(OutputFieldsOf(dbf::OsFileSystem(), Path("missing")), std::vector<OutputField>{});
  EXPECT_EQ(dbf::Cp1251ToUtf8(SavedMessage("/j/a_SET.ini")),
            "Настройки созранены в Файл \"/j/a_SET.ini\"");
  EXPECT_EQ(dbf::Cp1251ToUtf8(LoadedMessage("b")), "Настройки загруженны из файла \"b\"");
}

}  // namespace

namespace {

// A job file saved by hand as UTF-8 (with or without a byte-order mark) is
// read as UTF-8; one in code page 1251 as before.
TEST_F(LoadTest, JobFilesInUtf8AreReadAsUtf8) {
  const std::string utf8 =
      "[DEF]\r\nPath1=/данные/источник\r\nPath2=/данные/итог\r\nFields=1\r\nCount=1\r\n"
      "[F001]\r\nName=ФИО\r\nType=C\r\nSize=30\r\nDec=0\r\n"
      "[P000]\r\nType=2\r\nFormula=[ГОРОД] = \"Тверь\"\r\nCount=1\r\nF_000=[ФИО] equ [ИМЯ]\r\n";
  for (const std::string& text : {utf8, "\xEF\xBB\xBF" + utf8, dbf::Utf8ToCp1251(utf8)}) {
    SCOPED_TRACE(text.substr(0, 3));
    const ConversionJob job = Load(text);
    EXPECT_EQ(job.SourcePath, "/данные/источник");
    EXPECT_EQ(job.TargetPath, "/данные/итог");
    ASSERT_EQ(job.OutputFields.size(), 1u);
    EXPECT_EQ(job.OutputFields[0].Name, dbf::Utf8ToCp1251("ФИО"));
    ASSERT_EQ(job.Rules.size(), 1u);
    EXPECT_EQ(job.Rules[0].Formula, dbf::Utf8ToCp1251("[ГОРОД] = \"Тверь\""));
    EXPECT_EQ(job.Rules[0].Instructions,
              std::vector<std::string>{dbf::Utf8ToCp1251("[ФИО] equ [ИМЯ]")});
  }
  // Saving still writes code page 1251.
  ConversionJob job = Load(utf8);
  SaveJob(Path("again_SET.ini"), job);
  EXPECT_NE(FileText(Path("again_SET.ini")).find(dbf::Utf8ToCp1251("Path2=/данные/итог")),
            std::string::npos);
}

// Only what a file saved as UTF-8 by hand holds is read as UTF-8: a file of
// code page 1251 whose bytes form UTF-8 by chance keeps its texts.
TEST_F(LoadTest, JobFilesIn1251ThatFormUtf8ByChanceKeepTheirTexts) {
  const std::string head = "[DEF]\r\nCount=1\r\n[P000]\r\nType=2\r\nFormula=";
  struct Case {
    const char* why;
    std::string formula;  // as the file holds it
    std::string read;     // as the job gets it
  } cases[] = {
      // An overlong form, "р‹ЉЂ" in 1251.
      {"overlong", "[A] = \"\xF0\x8B\x8A\x80\"", "[A] = \"\xF0\x8B\x8A\x80\""},
      // "с«Є" and a no-break space: valid UTF-8 for a character 1251 lacks.
      {"not in 1251", "[A] = \"\xF1\xAB\xAA\xA0\"", "[A] = \"\xF1\xAB\xAA\xA0\""},
      // "В«": valid UTF-8 of a sign 1251 has, but no Cyrillic letter.
      {"no letter", "[A] = \"\xC2\xAB\"", "[A] = \"\xC2\xAB\""},
      // A surrogate, "нЂЂ" in 1251.
      {"surrogate", "[A] = \"\xED\xA0\x80\"", "[A] = \"\xED\xA0\x80\""},
      // UTF-8 Cyrillic up to the file's last byte.
      {"utf-8 to the end", "[A] = \xD0\xAF", dbf::Utf8ToCp1251("[A] = Я")},
      // Cut short at the file's end: no UTF-8.
      {"cut short", "[A] = \xD0\xAF\xD0", "[A] = \xD0\xAF\xD0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const ConversionJob job = Load(head + c.formula);
    ASSERT_EQ(job.Rules.size(), 1u);
    EXPECT_EQ(job.Rules[0].Formula, c.read);
  }
}

// Only a regular file of at most 16 MiB is read as a job: a folder, a FIFO
// (which would wait for a writer) and a device (which would never end) are
// refused at once, each with its reason.
TEST_F(LoadTest, JobFilesThatAreNoFilesAreRefusedAtOnce) {
  std::filesystem::create_directory(Path("folder.ini"));
  ASSERT_EQ(::mkfifo(Path("fifo.ini").c_str(), 0600), 0);
  WriteText(Path("big.ini"), "");
  std::filesystem::resize_file(Path("big.ini"), (std::uint64_t{16} << 20) + 1);
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {Path("folder.ini"), Path("folder.ini") + ": is a folder"},
      {Path("fifo.ini"), Path("fifo.ini") + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {Path("big.ini"),
       Path("big.ini") + ": is 16777217 bytes long; a job file of more than 16 MiB is refused"},
  };
  for (const Case& c : cases) {
    try {
      LoadJob(c.file, current, options);
      ADD_FAILURE() << "no error for " << c.file;
    } catch (const dbf::FileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
