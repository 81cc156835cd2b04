// Every front end over every kind of table it reads, as a dry run and for
// real, through the batch tools on real files: what works alone must work
// together. Each case runs the dry run first, then the real run, and asks:
// both exit 0; the dry run changes no file and reports what the real run
// then writes; the table only read is unchanged; dbfread reads the changed
// table as the job asks. The changed table (target, table A) has a memo file
// whenever the table read has one. And the same runs over the same tables in
// memory, each look at an open file and each read failing in turn, fail
// whole.
#include <filesystem>
#include <map>
#include <regex>

#include "convert/convert.h"
#include "file_faults.h"
#include "replace/replace.h"
#include "test_support.h"

namespace {

using testing_support::Bytes;
using testing_support::Quote;
using testing_support::RunCommand;

const std::string kTransferTool = FT_BATCH_TOOL;
const std::string kReplaceTool = FT_REPLACE_TOOL;

enum class Front { kCreate, kTransfer, kFill, kReplace };
enum class Kind { kDbase3, kDbase3Memo, kFoxPro, kVisualFoxPro, kDbase4 };

struct Combination {
  Front front;
  Kind kind;
};

std::string FrontName(Front f) {
  switch (f) {
    case Front::kCreate:
      return "Mode0";
    case Front::kTransfer:
      return "Mode1";
    case Front::kFill:
      return "Mode2";
    case Front::kReplace:
      return "Replace";
  }
  return "?";
}

std::string KindName(Kind k) {
  switch (k) {
    case Kind::kDbase3:
      return "Dbase3";
    case Kind::kDbase3Memo:
      return "Dbase3Dbt";
    case Kind::kFoxPro:
      return "FoxPro2Fpt";
    case Kind::kVisualFoxPro:
      return "VisualFoxPro";
    case Kind::kDbase4:
      return "Dbase4";
  }
  return "?";
}

void PrintTo(const Combination& c, std::ostream* os) {
  *os << FrontName(c.front) << " over " << KindName(c.kind);
}

convert::ConversionMode ModeOf(Front f) {
  return f == Front::kCreate     ? convert::ConversionMode::kCreate
         : f == Front::kTransfer ? convert::ConversionMode::kTransferRows
                                 : convert::ConversionMode::kFillRecords;
}

bool HasMemo(Kind k) {
  return k != Kind::kDbase3;
}

// Every value of a table as dbfread reads it, one "NAME=value" line each.
std::string DbfreadValues(const std::string& dbf, const char* encoding) {
  auto read =
      RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 " FT_INTEROP_DIR "/dbfread_values.py " +
                 Quote(dbf) + " " + encoding);
  EXPECT_EQ(read.status, 0) << read.text;
  return read.text;
}

// The files of a folder and their bytes.
using Folder = std::map<std::string, Bytes>;

Folder FilesIn(const std::filesystem::path& dir) {
  Folder files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files[entry.path().filename().string()] = testing_support::ReadBytes(entry.path());
  return files;
}

std::uint32_t RecordCount(const std::string& dbf) {
  const Bytes b = testing_support::ReadBytes(dbf);
  return b.size() < 8 ? 0 : b[4] | b[5] << 8 | b[6] << 16 | static_cast<std::uint32_t>(b[7]) << 24;
}

class CombinationTest : public testing_support::TableTest,
                        public ::testing::WithParamInterface<Combination>,
                        protected testing_support::FileFaults {
 protected:
  // The table read, in code page 866: NAME, SUM, OK, DAY (and NOTE) with
  // the rows the python writers of the other kinds write, a long memo, a
  // short one and an empty record.
  void MakeReadTable(Kind kind) {
    const std::string dbf = Path("src.dbf");
    if (kind == Kind::kDbase3 || kind == Kind::kDbase3Memo) {
      MakeDbase3(kind == Kind::kDbase3Memo);
      return;
    }
    const std::string writer = kind == Kind::kFoxPro         ? "pydbf_write_fox.py fp"
                               : kind == Kind::kVisualFoxPro ? "pydbf_write_fox.py vfp"
                                                             : "dbase4_write.py";
    auto written = RunCommand("/usr/bin/python3 " FT_INTEROP_DIR "/" + writer + " " + Quote(dbf));
    ASSERT_EQ(written.status, 0) << written.text;
  }

  void MakeDbase3(bool memo) {
    dbf::CreateTableFile(dbf::OsFileSystem(), Path("src"), testing_support::PeopleFields(memo), 0,
                         32);
    dbf::TDBF_Table h;
    h.CodePage = dbf::CodePageMode::kTableHolds866;
    h.RowStartByte = 32;
    ASSERT_TRUE(dbf::OpenTable(h, Path("src"), "rw", true, true, dbf::kOpenOnce));
    struct Row {
      const char* name;
      double sum;
      bool ok;
      dbf::TDate day;
      std::string note;
    };
    std::string longNote;
    for (int k = 0; k < 200; ++k)
      longNote += "Мемо ";
    const Row rows[] = {{"Привет", 12.5, true, {2026, 3, 5}, longNote},
                        {"Ёлка", -3.25, false, {1999, 12, 31}, "ёж"}};
    for (const Row& row : rows) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NAME", dbf::Utf8ToCp1251(row.name));
      dbf::SetFieldValue(h, "SUM", row.sum);
      dbf::SetFieldValue(h, "OK", row.ok);
      dbf::SetFieldValue(h, "DAY", row.day);
      if (memo) dbf::SetFieldValue(h, "NOTE", dbf::Utf8ToCp1251(row.note));
      dbf::WriteRecord(h, false, false);
    }
    // The empty record the other writers end with.
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    dbf::WriteRecord(h, false, false);
    dbf::CloseTable(h);
  }

  // The job over src into dst in a mode, src's fields as the output fields.
  void SaveTransferJob(convert::ConversionMode mode, const std::vector<formul::_Rec>& rules = {}) {
    convert::ConversionJob job;
    job.SourcePath = Path("src");
    job.TargetPath = Path("dst");
    job.SourceCodePage = convert::CodePageChoice::kAncii;
    job.Mode = mode;
    job.OutputFields = convert::OutputFieldsOf(dbf::OsFileSystem(), Path("src"));
    job.Rules = rules;
    convert::SaveJob(Path("job_SET.ini"), job);
  }

  // dst as an earlier run left it: src's rows under another name each, so
  // that a run that leaves it alone shows; its memo file when src has one.
  void MakeEarlierTarget() {
    formul::_Rec rename;
    rename.Instructions = {dbf::Utf8ToCp1251("[NAME] := \"старое\"")};
    SaveTransferJob(convert::ConversionMode::kTransferRows, {rename});
    auto made = RunCommand(Quote(kTransferTool) + " " + Quote(Path("job_SET.ini")));
    ASSERT_EQ(made.status, 0) << made.text;
    ASSERT_NE(DbfreadValues(Path("dst.dbf"), "cp1251").find("NAME=старое"), std::string::npos);
  }

  // Table A of the replacement: WHO holds dates as text, which B's dates
  // match; NOTE (with a memo kind) holds memos the pass must keep.
  void MakeTableA(bool memo) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "WHO", 'C', 30, 0);
    if (memo) dbf::AddField(f, "NOTE", 'M', 10, 0);
    dbf::CreateTableFile(dbf::OsFileSystem(), Path("a"), f, 0, 32);
    dbf::TDBF_Table h;
    h.CodePage = dbf::CodePageMode::kTableHolds866;
    h.RowStartByte = 32;
    ASSERT_TRUE(dbf::OpenTable(h, Path("a"), "rw", true, true, dbf::kOpenOnce));
    std::string longNote;
    for (int k = 0; k < 300; ++k)
      longNote += "третья ";
    const std::pair<const char*, std::string> rows[] = {
        {"05.03.2026", "первая"}, {"31.12.1999", ""}, {"02.01.2000", longNote}};
    for (const auto& [who, note] : rows) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "WHO", std::string(who));
      if (memo) dbf::SetFieldValue(h, "NOTE", dbf::Utf8ToCp1251(note));
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }

  // What the changed table must read as once the real run is through.
  std::string ExpectedValues(Front front, const std::string& source) {
    if (front == Front::kCreate) return "";
    if (front != Front::kReplace) return source;
    // B's NAME for the two dates B holds; the third keeps its own text.
    std::string expected;
    const char* who[] = {"Привет", "Ёлка", "02.01.2000"};
    std::string longNote;
    for (int k = 0; k < 300; ++k)
      longNote += "третья ";
    longNote.pop_back();  // dbfread_values.py drops trailing blanks of texts
    const char* notes[] = {"первая", "", longNote.c_str()};
    for (int k = 0; k < 3; ++k) {
      expected += std::string("WHO=") + who[k] + "\n";
      if (HasMemo(GetParam().kind)) expected += std::string("NOTE=") + notes[k] + "\n";
      expected += "--\n";
    }
    return expected;
  }
};

TEST_P(CombinationTest, DryRunReportsWhatTheRealRunWrites) {
  const auto [front, kind] = GetParam();
  MakeReadTable(kind);
  const Folder sourceBefore = FilesIn(dir_);
  const std::string readTable = Path("src.dbf");
  const std::string source = DbfreadValues(readTable, "cp866");
  ASSERT_NE(source.find("NAME=Ёлка"), std::string::npos) << source;

  std::string tool;
  std::string operands;
  std::string changed;  // the .dbf of the table the run changes
  if (front == Front::kReplace) {
    MakeTableA(HasMemo(kind));
    changed = Path("a.dbf");
    tool = Quote(kReplaceTool) + " -v";
    operands = Quote(changed) + " WHO " + Quote(readTable) + " DAY NAME";
  } else {
    MakeEarlierTarget();
    SaveTransferJob(ModeOf(front));
    changed = Path("dst.dbf");
    tool = Quote(kTransferTool);
    operands = Quote(Path("job_SET.ini"));
  }
  auto with = [&](const std::string& options) { return tool + " " + options + " " + operands; };

  const Folder before = FilesIn(dir_);
  auto dry = RunCommand(with("--dry-run"));
  ASSERT_EQ(dry.status, 0) << dry.text;
  EXPECT_EQ(FilesIn(dir_), before) << "the dry run changed a file";

  auto real = RunCommand(with(""));
  ASSERT_EQ(real.status, 0) << real.text;
  for (const auto& [name, bytes] : sourceBefore)
    EXPECT_EQ(testing_support::ReadBytes(dir_ / name), bytes) << name << " was changed";
  EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));

  if (front == Front::kReplace) {
    // The same result line, the dry run saying it wrote nothing.
    ASSERT_FALSE(real.text.empty());
    EXPECT_EQ(dry.text,
              real.text.substr(0, real.text.size() - 1) + " (dry run: nothing was written)\n");
  } else {
    std::smatch held;
    const std::regex wouldHold("the target would hold (\\d+) record");
    ASSERT_TRUE(std::regex_search(dry.text, held, wouldHold)) << dry.text;
    EXPECT_EQ(std::stoul(held[1]), RecordCount(changed)) << dry.text;
  }
  EXPECT_EQ(std::filesystem::exists(Path(front == Front::kReplace ? "a.dbt" : "dst.dbt")),
            HasMemo(kind));
  const char* encoding = front == Front::kReplace ? "cp866" : "cp1251";
  EXPECT_EQ(DbfreadValues(changed, encoding), ExpectedValues(front, source));
}

// The tables of a case, copied into memory, where each look at an open
// file's length, each read, and each read coming back short fails the core
// of the same run in turn: an error naming a file of the run, every file as
// it was.
TEST_P(CombinationTest, FaultsOnTheOpenAndReadPathFailTheRunWhole) {
  const auto [front, kind] = GetParam();
  MakeReadTable(kind);
  if (front == Front::kReplace) {
    MakeTableA(HasMemo(kind));
  } else {
    MakeEarlierTarget();
  }
  std::set<std::string> named = {front == Front::kReplace ? "a~put" : "dst~put"};
  for (const auto& [name, bytes] : FilesIn(dir_)) {
    files_.Put(name, bytes);
    named.insert(name);
  }
  std::function<void()> pass;
  formul::RunState state;
  convert::ConversionJob job;
  if (front == Front::kReplace) {
    pass = [&] {
      replace::ReplaceOptions options;
      options.Files = &files_;
      replace::ReplaceFieldValues({"a", "WHO", "src", "DAY", "NAME"}, {}, options);
    };
  } else {
    job.Files = &files_;
    job.SourcePath = "src";
    job.TargetPath = "dst";
    job.SourceCodePage = convert::CodePageChoice::kAncii;
    job.Mode = ModeOf(front);
    job.OutputFields = convert::OutputFieldsOf(files_, "src");
    state.SourceFields = dbf::ReadFieldList(files_, "src");
    pass = [&] { convert::RunConversion(job, state); };
  }
  FailEveryStep(pass, named, {kLooks, kFailedReads, kShortReads});
}

std::vector<Combination> AllCombinations() {
  std::vector<Combination> all;
  for (Front f : {Front::kCreate, Front::kTransfer, Front::kFill, Front::kReplace}) {
    for (Kind k :
         {Kind::kDbase3, Kind::kDbase3Memo, Kind::kFoxPro, Kind::kVisualFoxPro, Kind::kDbase4})
      all.push_back({f, k});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(FrontsByKinds, CombinationTest, ::testing::ValuesIn(AllCombinations()),
                         [](const ::testing::TestParamInfo<Combination>& param) {
                           return FrontName(param.param.front) + "_" + KindName(param.param.kind);
                         });

}  // namespace
