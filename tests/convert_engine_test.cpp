// The conversion engine: one run of a job in each mode, through real tables.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "convert/convert.h"
#include "test_support.h"

using namespace convert;
using dbf::FieldValue;
using dbf::TDate;
using formul::_Rec;
using formul::RuleType;

namespace {

_Rec Rule(RuleType type, std::vector<std::string> instructions, std::string formula = "",
          std::uint32_t start = 0, std::uint32_t finish = 0) {
  _Rec r;
  r.Type = type;
  r.Instructions = std::move(instructions);
  r.Formula = std::move(formula);
  r.Start = start;
  r.Finish = finish;
  return r;
}

class EngineTest : public testing_support::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // NAME C 20, AGE N 3, TOWN C 15: Ivanov 34 Tver, Petrova 15 Omsk, Sidorov 51 Perm.
    MakeSource("src", {{"Ivanov", 34, "Tver"}, {"Petrova", 15, "Omsk"}, {"Sidorov", 51, "Perm"}});
    job.SourcePath = Path("src");
    job.TargetPath = Path("dst");
    job.Mode = ConversionMode::kTransferRows;
    job.OutputFields = {{"FIO", "C", "30", "0"},
                        {"AGE", "N", "3", "0"},
                        {"TOWN", "C", "15", "0"},
                        {"NOTE", "C", "10", "0"}};
    ReadSourceFields();
  }

  // What choosing the source table does.
  void ReadSourceFields() {
    state.SourceFields = dbf::ReadFieldList(dbf::OsFileSystem(), job.SourcePath);
  }

  struct Person {
    std::string name;
    int age;
    std::string town;
  };
  void MakeSource(const std::string& name, const std::vector<Person>& people,
                  std::uint8_t codePage = 0) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "NAME", 'C', 20, 0);
    dbf::AddField(f, "AGE", 'N', 3, 0);
    dbf::AddField(f, "TOWN", 'C', 15, 0);
    dbf::CreateTableFile(dbf::OsFileSystem(), Path(name), f);
    dbf::TDBF_Table h;
    h.CodePage = static_cast<dbf::CodePageMode>(codePage);
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, dbf::kOpenOnce));
    for (const Person& p : people) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NAME", p.name);
      dbf::SetFieldValue(h, "AGE", std::int64_t{p.age});
      dbf::SetFieldValue(h, "TOWN", p.town);
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }

  // A table NAME C 10, NOTE M with a record per note; notes[k] empty leaves
  // NOTE blank. Records listed in deleted are marked so.
  void MakeMemoTable(const std::string& name, const std::vector<std::string>& names,
                     const std::vector<std::string>& notes, std::vector<bool> deleted = {}) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "NAME", 'C', 10, 0);
    dbf::AddField(f, "NOTE", 'M', 10, 0);
    dbf::CreateTableFile(dbf::OsFileSystem(), Path(name), f);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, dbf::kOpenOnce));
    deleted.resize(notes.size());
    for (std::size_t k = 0; k < notes.size(); ++k) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      if (k < names.size()) dbf::SetFieldValue(h, "NAME", names[k]);
      if (!notes[k].empty()) dbf::SetFieldValue(h, "NOTE", notes[k]);
      dbf::WriteRecord(h, false, deleted[k]);
    }
    dbf::CloseTable(h);
  }

  // days.dbf: DAY D 8, a date in each of rows records, one differing from
  // the next.
  void MakeDays(int rows) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "DAY", 'D', 8, 0);
    dbf::CreateTableFile(dbf::OsFileSystem(), Path("days"), f);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path("days"), "rw", true, true, dbf::kOpenOnce));
    for (int k = 0; k < rows; ++k) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "DAY", dbf::TDate{2000 + k % 20, 1 + k % 12, 1 + k % 28});
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }
  // The date of record row (from 0) in the bytes of days.dbf as no date
  // reads.
  static void SpoilDate(testing_support::Bytes& days, int row) {
    std::memcpy(&days[65 + 9 * row + 1], "20261345", 8);
  }

  // What the run told: its stages (UTF-8) and its rows as "done of total";
  // a row told again while it is still being read is told once here.
  std::vector<std::string> Run() {
    std::vector<std::string> told;
    dbf::RunProgress progress;
    progress.Status = [&](const std::string& s) { told.push_back(dbf::Cp1251ToUtf8(s)); };
    progress.Rows = [&](std::size_t done, std::size_t total) {
      std::string rows = std::to_string(done) + " of " + std::to_string(total);
      if (told.empty() || told.back() != rows) told.push_back(std::move(rows));
    };
    last = RunConversion(job, state, progress);
    return told;
  }

  // Every record of the target as "field|field|..." of trimmed texts, with
  // "*" in front of deleted ones.
  std::vector<std::string> Target(std::uint8_t codePage = 0) {
    dbf::TDBF_Table h;
    h.CodePage = static_cast<dbf::CodePageMode>(codePage);
    h.RawText = true;
    EXPECT_TRUE(dbf::OpenTable(h, job.TargetPath, "r", true, true, dbf::kOpenOnce));
    std::vector<std::string> rows;
    for (dbf::FirstRecord(h, true); !dbf::IsEof(h); dbf::NextRecord(h, true)) {
      std::string row = h.Data->Buffer[0] == '*' ? "*" : "";
      for (std::uint8_t k = 0; k < dbf::FieldCount(h); ++k) {
        if (k > 0) row += "|";
        row += std::get<std::string>(dbf::GetFieldValueTrimmed(h, dbf::FieldName(h, k)));
      }
      rows.push_back(row);
    }
    return rows;
  }

  ConversionJob job;
  formul::RunState state;
  RunResult last;  // of the last Run()
};

using Rows = std::vector<std::string>;

TEST_F(EngineTest, WorkedExample) {
  job.Rules = {Rule(RuleType::kAllRows, {"[FIO] equ [NAME]"}),
               Rule(RuleType::kSkipUnlessHolds, {"[NOTE] := \"adult\""}, "[AGE] >= 18")};
  EXPECT_EQ(Run(), (Rows{"Анализ правил", "Создание БД", "0 of 3", "1 of 3", "2 of 3", "3 of 3",
                         "Конвертирование завершено"}));
  EXPECT_EQ(dbf::Cp1251ToUtf8(RowsStatus(1234)), "обработанно строк: 1234");
  EXPECT_EQ(Target(), (Rows{"Ivanov|34|Tver|adult", "Sidorov|51|Perm|adult"}));
  // The conditions are compiled for the run only; the job stays as it was.
  EXPECT_TRUE(job.Rules[1].Nodes.empty());
  EXPECT_EQ(last.Counts.Rows, 3u);
  EXPECT_EQ(last.Counts.Appended, 2u);
}

TEST_F(EngineTest, NumbersTooWideAreStoredCutAndCountedPerField) {
  job.OutputFields[1].Size = "1";  // AGE N 1: 34 and 51 do not fit, 15 neither
  job.OutputFields.push_back({"BIG", "N", "2", "0"});
  job.Rules = {Rule(RuleType::kAllRows, {"[BIG] := \"7\""}),
               Rule(RuleType::kCondition, {"[BIG] := \"100\""}, "[AGE] > 40")};
  const std::vector<dbf::FieldCuts> cuts = RunConversion(job, state).Cuts;
  EXPECT_EQ(cuts, (std::vector<dbf::FieldCuts>{{"AGE", 3}, {"BIG", 1}}));
  EXPECT_EQ(Target(), (Rows{"|3|Tver||7", "|1|Omsk||7", "|5|Perm||10"}));
  EXPECT_EQ(dbf::CutNotice(cuts), "Numbers wider than their field were cut: AGE (3), BIG (1)");
  EXPECT_EQ(dbf::CutWarningLine(cuts[1]),
            "warning: 1 number too wide for field BIG cut to its width");
  EXPECT_EQ(dbf::CutNotice({}), "");
}

TEST_F(EngineTest, FieldNamedByAnyRuleIsNeverFilledByTheFallback) {
  job.Rules = {Rule(RuleType::kAllRows, {"[FIO] equ [NAME]"}),
               Rule(RuleType::kCondition, {"[NOTE] := \"old\""}, "[AGE] > 40"),
               Rule(RuleType::kCondition, {"[TOWN] := \"X\""}, "[NAME] = \"nobody\"")};
  Run();
  EXPECT_EQ(Target(), (Rows{"Ivanov|34||", "Petrova|15||", "Sidorov|51||old"}));
}

TEST_F(EngineTest, NoRulesCopiesLikeNamedFields) {
  job.OutputFields[1].Name = "age";  // names match without Latin case
  Run();
  EXPECT_EQ(Target(), (Rows{"|34|Tver|", "|15|Omsk|", "|51|Perm|"}));
}

TEST_F(EngineTest, RangesCountRowsFromZero) {
  MakeSource("src", {{"r0", 1, ""}, {"r1", 1, ""}, {"r2", 1, ""}, {"r3", 1, ""}, {"r4", 1, ""}});
  job.Rules = {Rule(RuleType::kRowRange, {"[NOTE] := \"in\""}, "", 1, 3)};
  Run();
  EXPECT_EQ(Target(), (Rows{"|1||", "|1||in", "|1||in", "|1||in", "|1||"}));
}

TEST_F(EngineTest, SkipRulesRejectRowsAfterEarlierRulesRan) {
  job.Rules = {
      Rule(RuleType::kAllRows, {"#LAST# equ [NAME]", "[FIO] equ [NAME]"}),
      Rule(RuleType::kSkipIfHolds, {"#SEEN# := \"yes\""}, "[AGE] < 18 or [TOWN] = \"perm\"")};
  Run();
  EXPECT_EQ(Target(), (Rows{"Ivanov|34|Tver|"}));
  EXPECT_EQ(state.Vars.GetValue("LAST"), FieldValue(std::string("Sidorov             ")));
  EXPECT_EQ(state.Vars.GetValue("SEEN"), FieldValue(std::string("yes")));
}

TEST_F(EngineTest, RejectedRowLeavesNothingInTheNextRecord) {
  job.Rules = {Rule(RuleType::kCondition, {"[NOTE] := \"leak\""}, "[NAME] = \"petrova\""),
               Rule(RuleType::kSkipUnlessHolds, {}, "[AGE] >= 18")};
  Run();
  EXPECT_EQ(Target(), (Rows{"|34|Tver|", "|51|Perm|"}));
}

TEST_F(EngineTest, ModeZeroCreatesAnEmptyTargetOnly) {
  job.Mode = ConversionMode::kCreate;
  job.SourcePath = Path("missing");  // never opened
  testing_support::WriteBytes(Path("dst.dbf"), testing_support::Bytes(1000, 'x'));
  EXPECT_EQ(Run(), (Rows{"Анализ правил", "Создание БД", "Конвертирование завершено"}));
  EXPECT_EQ(Target(), Rows{});
  EXPECT_EQ(dbf::ReadFieldList(dbf::OsFileSystem(), job.TargetPath).ItemCount(), 4u);
}

TEST_F(EngineTest, ModeOneReplacesAnExistingTarget) {
  Run();
  Run();
  EXPECT_EQ(Target().size(), 3u);
}

TEST_F(EngineTest, ModeTwoPairsRowsWithRecordsAndAppendsTheRest) {
  // Target: FIO C 10, AGE N 3, KEEP C 4, with three records, the first deleted.
  dbf::TDBF_Fields f;
  dbf::AddField(f, "FIO", 'C', 10, 0);
  dbf::AddField(f, "AGE", 'N', 3, 0);
  dbf::AddField(f, "KEEP", 'C', 4, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("dst"), f);
  {
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path("dst"), "rw", true, true, dbf::kOpenOnce));
    for (const char* keep : {"k1", "k2", "k3"}) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "KEEP", std::string(keep));
      dbf::WriteRecord(h, false, std::string(keep) == "k1");
    }
    dbf::CloseTable(h);
  }
  MakeSource("src",
             {{"a", 1, ""}, {"b", 2, ""}, {"c", 3, ""}, {"d", 4, ""}, {"e", 5, ""}, {"f", 6, ""}});
  job.Mode = ConversionMode::kFillRecords;
  job.Rules = {Rule(RuleType::kAllRows, {"[FIO] equ [NAME]"}),
               Rule(RuleType::kSkipIfHolds, {}, "[NAME] in {b e}")};
  Rows statuses = Run();
  EXPECT_EQ(statuses[1], "Открытие БД");
  EXPECT_EQ(Target(), (Rows{"*a|1|k1", "||k2", "c|3|k3", "d|4|", "f|6|"}));
}

TEST_F(EngineTest, ModeTwoRejectedRowsChangeNothingStored) {
  // Target: two records with memo texts, the first deleted.
  MakeMemoTable("dst", {}, {"first", "second"}, {true, false});
  job.Mode = ConversionMode::kFillRecords;
  // Row 0 is accepted without touching NOTE; rows 1 and 2 are rejected after
  // a rule wrote NOTE; row 2 has no record left and must not leak into row 3.
  MakeSource("src", {{"a", 1, ""}, {"b", 2, ""}, {"c", 3, ""}, {"d", 4, ""}});
  job.Rules = {Rule(RuleType::kCondition, {"[NOTE] := \"LEAK\""}, "[NAME] in {b c}"),
               Rule(RuleType::kSkipIfHolds, {}, "[NAME] in {b c}")};
  Run();
  EXPECT_EQ(Target(), (Rows{"*a|first", "|second", "d|"}));
}

// The NOTE field's stored text of every record of a NAME C 10, NOTE M table.
Rows StoredMemoNumbers(const std::string& dbfPath) {
  const testing_support::Bytes b = testing_support::ReadBytes(dbfPath);
  const std::size_t header = 32 * 3 + 1, record = 21;
  const std::size_t count = b[4] | b[5] << 8;
  Rows numbers;
  for (std::size_t k = 0; k < count; ++k)
    numbers.push_back(testing_support::Str(b, header + k * record + 11, 10));
  return numbers;
}

TEST_F(EngineTest, ModeTwoRewritesMemosInPlaceAndUndoesThoseOfRejectedRows) {
  MakeMemoTable("dst", {}, {"first", std::string(600, 's')});
  const testing_support::Bytes stored = testing_support::ReadBytes(Path("dst.dbt"));
  job.Mode = ConversionMode::kFillRecords;
  // Every row writes NOTE; row b is rejected after that; row c is appended.
  MakeSource("src", {{"a", 1, ""}, {"b", 2, ""}, {"c", 3, ""}});
  job.Rules = {Rule(RuleType::kAllRows, {"[NOTE] := \"new\""}),
               Rule(RuleType::kSkipIfHolds, {}, "[NAME] in {b}")};
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    Run();
    EXPECT_EQ(Target(), (Rows{"a|new", "|" + std::string(600, 's'), "c|new"}));
    EXPECT_EQ(StoredMemoNumbers(Path("dst.dbf")), (Rows{"         1", "         2", "         4"}));
    const testing_support::Bytes b = testing_support::ReadBytes(Path("dst.dbt"));
    // Block 1 rewritten in place, the rejected row's blocks 2..3 as they
    // were, the appended record's memo at block 4; runs again grow nothing.
    ASSERT_EQ(b.size(), 4 * 512 + 5u);
    EXPECT_EQ(testing_support::Str(b, 512, 7), "new\x1A\x1A\x1A\x1A");
    ASSERT_EQ(stored.size(), 1024 + 602u);
    EXPECT_TRUE(std::equal(stored.begin() + 1024, stored.end(), b.begin() + 1024));
    EXPECT_EQ(b[0], 4);
  }
}

TEST_F(EngineTest, ModeTwoRejectedAppendedRowLeavesTheMemoFileAlone) {
  MakeMemoTable("dst", {}, {});
  job.Mode = ConversionMode::kFillRecords;
  MakeSource("src", {{"a", 1, ""}, {"b", 2, ""}});
  job.Rules = {Rule(RuleType::kAllRows, {"[NOTE] := \"x\""}),
               Rule(RuleType::kSkipIfHolds, {}, "[NAME] in {b}")};
  Run();
  EXPECT_EQ(Target(), (Rows{"a|x"}));
  EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbt")).size(), 512 + 3u);
}

// A blank memo field reads as its blanks; stored back, it stays a blank field
// rather than a memo of spaces. Every other text is a memo as before.
TEST_F(EngineTest, BlankMemosStayBlankFields) {
  MakeMemoTable("memos", {"blank"}, {""});
  job.SourcePath = Path("memos");
  ReadSourceFields();
  job.OutputFields = {{"NAME", "C", "10", "0"}, {"NOTE", "M", "10", "0"}, {"COPY", "M", "10", "0"}};
  struct Case {
    std::string rule;   // instruction for COPY
    std::string block;  // COPY's stored text
    std::size_t dbtSize;
  } cases[] = {
      {"[COPY] equ [NOTE]", "          ", 512},
      {"[COPY] := \"          \"", "          ", 512},
      {"[COPY] := \"         \"", "         1", 512 + 11},  // nine spaces
      {"[COPY] := \"           \"", "         1", 512 + 13},
      {"[COPY] := \"\"", "         1", 512 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    job.Rules = {Rule(RuleType::kAllRows, {c.rule})};
    Run();
    const testing_support::Bytes b = testing_support::ReadBytes(Path("dst.dbf"));
    const std::size_t first = 32 * 4 + 1;
    EXPECT_EQ(testing_support::Str(b, first + 11, 10), "          ");  // NOTE by the fallback
    EXPECT_EQ(testing_support::Str(b, first + 21, 10), c.block);
    EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbt")).size(), c.dbtSize);
  }
  // Read back, the blank fields give the same text as the source's.
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, Path("dst"), "r", true, true, dbf::kOpenOnce));
  dbf::FirstRecord(h, true);
  EXPECT_EQ(std::get<std::string>(dbf::GetFieldValue(h, 1)), "          ");
}

TEST_F(EngineTest, ModeTwoOnAnEmptyTargetAppendsFreshRecords) {
  job.Mode = ConversionMode::kCreate;
  Run();
  job.Mode = ConversionMode::kFillRecords;
  job.RowBreaks = true;
  Run();
  EXPECT_EQ(Target(), (Rows{"|34|Tver|", "|15|Omsk|", "|51|Perm|"}));
  testing_support::Bytes b = testing_support::ReadBytes(Path("dst.dbf"));
  const std::size_t first = 32 * 4 + 33;
  EXPECT_EQ(b[first], 10);
  EXPECT_EQ(std::count(b.begin() + first, b.begin() + first + 59, '\0'), 0);
}

TEST_F(EngineTest, FlagBytesFollowTheCheckBox) {
  for (bool breaks : {false, true}) {
    job.RowBreaks = breaks;
    Run();
    testing_support::Bytes b = testing_support::ReadBytes(Path("dst.dbf"));
    EXPECT_EQ(b[32 * 4 + 33], breaks ? 10 : 32);
    EXPECT_EQ(b[31], breaks ? 10 : 32);
    // The run state keeps them, as the program keeps them between runs.
    EXPECT_EQ(state.RowStartByte, breaks ? 10 : 32);
    EXPECT_EQ(state.HeaderTailByte, breaks ? 10 : 32);
  }
}

TEST_F(EngineTest, CodePagesOfSourceAndTarget) {
  MakeSource("src", {{"\xCF\xE5\xF2\xF0\xEE\xE2", 1, "\xD2\xE2\xE5\xF0\xFC"}}, 1);
  job.SourceCodePage = CodePageChoice::kAncii;  // the source holds 866
  job.TargetCodePage = CodePageChoice::kAsIs;
  Run();
  EXPECT_EQ(Target(), (Rows{"|1|\xD2\xE2\xE5\xF0\xFC|"}));  // 1251 in the target
  job.TargetCodePage = CodePageChoice::kAncii;
  Run();
  EXPECT_EQ(Target(1), (Rows{"|1|\xD2\xE2\xE5\xF0\xFC|"}));
  EXPECT_EQ(Target(0), (Rows{"|1|\x92\xA2\xA5\xE0\xEC|"}));  // 866 on disk
}

// Signs the target's code page lacks are counted in the records written,
// with the first source row; a rejected row's do not count. Those the
// source's reading made are told as the source's warnings.
TEST_F(EngineTest, LookAlikesAreCountedPerTargetFieldAndToldForTheSource) {
  MakeSource("src", {{dbf::Utf8ToCp1251("«Дом» — 1"), 10, "Tver"},
                     {dbf::Utf8ToCp1251("“да”"), 20, "Omsk"},
                     {dbf::Utf8ToCp1251("«Сад»"), 30, "Perm"}});
  job.TargetCodePage = CodePageChoice::kAncii;  // 1251 to 866
  job.Rules = {Rule(RuleType::kAllRows, {"[FIO] equ [NAME]"}),
               Rule(RuleType::kSkipIfHolds, {}, "[AGE] = 10")};
  Run();
  EXPECT_EQ(Target(1),
            (Rows{dbf::Utf8ToCp1251("\"да\"|20|Omsk|"), dbf::Utf8ToCp1251("\"Сад\"|30|Perm|")}));
  EXPECT_EQ(last.LookAlikes, (std::vector<dbf::FieldLookAlikes>{{"FIO", 4, 2, 866}}));

  // The target read back as 1251 text: its 866 letters are signs 866 lacks.
  MakeSource("src", {{"plain", 1, "x"}, {"\x84\xAE\xAC", 2, "y"}});
  job.SourceCodePage = CodePageChoice::kAnsi;
  job.TargetCodePage = CodePageChoice::kAsIs;
  job.Rules = {};
  std::vector<std::string> warnings;
  dbf::RunProgress progress;
  progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
  RunConversion(job, state, progress);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          Path("src") + ".dbf: 3 characters of field NAME have no form in 866 and "
                                        "were read as look-alikes; first at source row 2"});
}

// A Visual FoxPro double that is no number reaches the target as a null
// does, the blank value of a number, and the run says so for the source.
TEST_F(EngineTest, DoublesThatAreNoNumberAreToldAndReadAsNulls) {
  // rates.dbf: RATE B 8.2 (a double), no null flags; header, one descriptor,
  // the end byte and the 263-byte backlink.
  const double rates[] = {1.5, std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::infinity(), -2.25};
  constexpr std::size_t kHeaderLength = 32 + 32 + 1 + 263;
  testing_support::Bytes b(kHeaderLength, 0);
  b[0] = 0x30;
  b[4] = std::size(rates);
  b[8] = kHeaderLength & 0xFF;
  b[9] = kHeaderLength >> 8;
  b[10] = 1 + 8;
  std::memcpy(&b[32], "RATE", 4);
  b[32 + 11] = 'B';
  b[32 + 16] = 8;
  b[32 + 17] = 2;
  b[64] = 0x0D;
  for (const double rate : rates) {
    b.push_back(' ');
    std::uint8_t bytes[8];
    std::memcpy(bytes, &rate, 8);
    b.insert(b.end(), bytes, bytes + 8);
  }
  b.push_back(0x1A);
  testing_support::WriteBytes(Path("rates.dbf"), b);
  job.SourcePath = Path("rates");
  job.OutputFields = {{"RATE", "N", "8", "2"}, {"TEXT", "C", "10", "0"}};
  job.Rules = {Rule(RuleType::kAllRows, {"[TEXT] equ [RATE]"})};
  ReadSourceFields();
  std::vector<std::string> warnings;
  dbf::RunProgress progress;
  progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
  RunConversion(job, state, progress);
  EXPECT_EQ(Target(), (Rows{"1.50|1,5", "0.00|0", "0.00|0", "-2.25|-2,25"}));
  EXPECT_EQ(warnings, std::vector<std::string>{
                          Path("rates.dbf") +
                          ": 2 values of field RATE are not numbers (NaN or infinity), the first "
                          "in record 2; they read as a null does: blank, 0 as a number"});
}

TEST_F(EngineTest, DeletedAndEmptySources) {
  {
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path("src"), "rw", true, true, dbf::kOpenOnce));
    dbf::GoToRecord(h, 2);
    dbf::ReadRecord(h, true, false);
    dbf::WriteRecord(h, true, true);
    dbf::CloseTable(h);
  }
  Run();
  EXPECT_EQ(Target().size(), 3u);  // deleted records convert like the others
  MakeSource("src", {});
  Run();
  EXPECT_EQ(Target(), Rows{});
}

TEST_F(EngineTest, TablesThatCannotBeOpenedEndTheRunWithTheirName) {
  job.Mode = ConversionMode::kFillRecords;
  job.TargetPath = Path("none");
  Rows statuses;
  dbf::RunProgress progress;
  progress.Status = [&](const std::string& s) { statuses.push_back(s); };
  try {
    RunConversion(job, state, progress);
    FAIL() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), Path("none.dbf"));
  }
  EXPECT_NE(statuses.back(), kStatusDone);

  job.Mode = ConversionMode::kTransferRows;
  job.TargetPath = Path("dst");
  job.SourcePath = Path("gone");
  try {
    Run();
    FAIL() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), Path("gone.dbf"));
  }
}

TEST_F(EngineTest, HeldTargetEndsTheRun) {
  dbf::TDBF_Table holder;
  Run();
  ASSERT_TRUE(dbf::OpenTable(holder, job.TargetPath, "r", true, true, dbf::kOpenOnce));
  job.Mode = ConversionMode::kFillRecords;
  EXPECT_THROW(Run(), dbf::FileError);
  // Given up, the wait ends the run the same way.
  int asked = 0;
  dbf::RunProgress progress;
  progress.Cancelled = [&] { return ++asked > 0; };
  EXPECT_THROW(RunConversion(job, state, progress), dbf::FileError);
  EXPECT_GT(asked, 0);
}

// Runs that only read a table share it; a run that changes a table holds it
// alone, so a reader of the target makes every mode wait (and here give up).
TEST_F(EngineTest, ReadersShareATableAndOnlyAChangeHoldsItAlone) {
  dbf::RunProgress givesUp;
  givesUp.Cancelled = [] { return true; };
  dbf::TDBF_Table reader;
  ASSERT_TRUE(dbf::OpenTable(reader, job.SourcePath, "r", true, true, dbf::kOpenOnce));
  RunConversion(job, state, givesUp);
  const Rows before = Target();
  EXPECT_EQ(before.size(), 3u);
  for (ConversionMode mode :
       {ConversionMode::kCreate, ConversionMode::kTransferRows, ConversionMode::kFillRecords}) {
    job.Mode = mode;
    ASSERT_TRUE(dbf::OpenTable(reader, job.TargetPath, "r", true, true, dbf::kOpenOnce));
    EXPECT_THROW(RunConversion(job, state, givesUp), dbf::FileError) << static_cast<int>(mode);
    dbf::CloseTable(reader);
    EXPECT_EQ(Target(), before) << static_cast<int>(mode);
  }
}

// A field list that could not be read is empty; it never stands for a table
// without fields, which would lose every value of the source or the target.
TEST_F(EngineTest, EmptyFieldListsNeverStandForATable) {
  Run();
  const Rows before = Target();
  state.SourceFields = {};  // the source was held when it was chosen
  try {
    Run();
    ADD_FAILURE();
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), Path("src.dbf"));
  }
  EXPECT_EQ(Target(), before);
  ReadSourceFields();
  job.OutputFields.clear();  // the target was held when the job was loaded
  for (ConversionMode mode : {ConversionMode::kCreate, ConversionMode::kTransferRows}) {
    job.Mode = mode;
    EXPECT_THROW(Run(), dbf::FileError) << static_cast<int>(mode);
    EXPECT_EQ(Target(), before) << static_cast<int>(mode);
  }
}

// Another run waiting for the source gets it once its records are read, not
// only after this run has walked every row.
TEST_F(EngineTest, TheSourceIsLetGoOnceItsRecordsAreRead) {
  bool openedWhileWalking = false;
  dbf::RunProgress progress;
  progress.Rows = [&](std::size_t done, std::size_t total) {
    // Three records are read long before this wait ends.
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (done != 1 || done == total) return;
    dbf::TDBF_Table other;
    openedWhileWalking = dbf::OpenTable(other, job.SourcePath, "r", true, true, dbf::kOpenOnce);
    dbf::CloseTable(other);
  };
  RunConversion(job, state, progress);
  EXPECT_TRUE(openedWhileWalking);
  EXPECT_EQ(Target().size(), 3u);
}

// The stop is asked once the source is read, then before each row: answered
// at any of them, it leaves the target as it was.
TEST_F(EngineTest, AStopLeavesTheTargetAsItWas) {
  Run();
  const auto before = testing_support::ReadBytes(Path("dst.dbf"));
  job.Rules = {Rule(RuleType::kAllRows, {"[NOTE] := \"changed\""})};
  for (int mode : {1, 2}) {
    for (int stopAt : {1, 2, 4}) {
      job.Mode = ConversionModeOf(mode);
      EXPECT_THROW(RunConversion(job, state, testing_support::StoppingAt(stopAt)), dbf::RunStopped)
          << mode << " " << stopAt;
      EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf")), before) << mode << " " << stopAt;
      EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));
    }
  }
}

TEST_F(EngineTest, RunFailingPartWayLeavesTheTargetAsItWas) {
  job.OutputFields.push_back({"BORN", "D", "8", "0"});
  Run();
  const auto before = testing_support::ReadBytes(Path("dst.dbf"));
  job.Rules = {Rule(RuleType::kCondition, {"[BORN] := \"not a date\""}, "[NAME] = \"sidorov\"")};
  for (ConversionMode mode : {ConversionMode::kTransferRows, ConversionMode::kFillRecords}) {
    job.Mode = mode;
    EXPECT_THROW(Run(), dbf::ConversionError);
    EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf")), before)
        << "mode " << static_cast<int>(mode);
    EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));
  }
  // Where there was no target, a failed run leaves none.
  job.TargetPath = Path("fresh");
  job.Mode = ConversionMode::kTransferRows;
  EXPECT_THROW(Run(), dbf::ConversionError);
  EXPECT_FALSE(std::filesystem::exists(Path("fresh.dbf")));
}

TEST_F(EngineTest, OutputFieldsThatCannotMakeATableStopBeforeIt) {
  job.OutputFields[2].Type = "";
  EXPECT_THROW(Run(), dbf::FileError);
  EXPECT_FALSE(std::filesystem::exists(Path("dst.dbf")));
  job.OutputFields.assign(dbf::kMaxFields + 1, OutputField{"F", "C", "1", "0"});
  EXPECT_THROW(Run(), dbf::FileError);
  EXPECT_FALSE(std::filesystem::exists(Path("dst.dbf")));
}

// As many fields as a table holds: a rule names the last, the fallback fills
// the one before it.
TEST_F(EngineTest, EveryFieldOfAFullTargetIsFilled) {
  job.OutputFields.clear();
  for (std::size_t k = 0; k + 1 < dbf::kMaxFields; ++k)
    job.OutputFields.push_back({"F" + std::to_string(k), "C", "1", "0"});
  job.OutputFields.back().Name = "NAME";
  job.OutputFields.push_back({"LAST", "C", "1", "0"});
  job.Rules = {Rule(RuleType::kAllRows, {"[LAST] := \"x\""})};
  Run();
  const Rows rows = Target();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(rows[0].size() - 4), "|I|x");
}

// No target is a fault of the job, not of a file: its message names no
// path, and no file is made.
TEST_F(EngineTest, AJobWithoutATargetIsRefusedAsAJob) {
  job.TargetPath.clear();
  try {
    Run();
    ADD_FAILURE() << "ran without a target";
  } catch (const dbf::FileError& e) {
    ADD_FAILURE() << e.what();
  } catch (const dbf::JobError& e) {
    EXPECT_STREQ(e.what(), "no target table is chosen");
  }
  EXPECT_FALSE(std::filesystem::exists(".dbf"));
}

TEST_F(EngineTest, TableWrittenByOgr2ogrWithEmptyDatesConverts) {
  // GDAL writes an empty date as "00000000".
  {
    std::ofstream csv(Path("in.csv"));
    csv << "NAME,DAY\n\"Ёлка\",1999-12-31\n\"Пусто\",\n";
  }
  auto out = testing_support::RunCommand(
      "GDAL_PAM_ENABLED=NO ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=CP866 "
      "-oo AUTODETECT_TYPE=YES " +
      testing_support::Quote(Path("ogr")) + " " + testing_support::Quote(Path("in.csv")));
  ASSERT_EQ(out.status, 0) << out.text;
  const auto bytes = testing_support::ReadBytes(Path("ogr/in.dbf"));
  const std::string zeros = "00000000";
  ASSERT_NE(std::search(bytes.begin(), bytes.end(), zeros.begin(), zeros.end()), bytes.end());

  job.SourcePath = Path("ogr/in");
  job.SourceCodePage = CodePageChoice::kAncii;
  ReadSourceFields();
  job.OutputFields = {{"NAME", "C", "10", "0"}, {"DAY", "D", "8", "0"}};
  Run();
  EXPECT_EQ(Target(), (std::vector<std::string>{dbf::Utf8ToCp1251("Ёлка|19991231"),
                                                dbf::Utf8ToCp1251("Пусто|19000101")}));
}

}  // namespace

namespace {

// A value that cannot be stored names the row (counted from 1, as the
// status line counts the rows done before it), the field and the table:
// one a rule writes, and one copied from the like-named field no rule names.
TEST_F(EngineTest, ValuesThatCannotBeStoredNameRowFieldAndTable) {
  std::vector<OutputField> withDay = job.OutputFields;
  withDay.push_back({"DAY", "D", "8", "0"});
  struct Case {
    std::vector<OutputField> outputs;
    std::vector<_Rec> rules;
    std::string message;
  } cases[] = {
      {withDay,
       {Rule(RuleType::kRowRange, {"[DAY] equ [NAME]"}, "", 1, 1)},
       "'Petrova" + std::string(13, ' ') + "' is not a valid date (source row 2, field DAY of "},
      {{{"TOWN", "D", "8", "0"}},
       {},
       "'Tver" + std::string(11, ' ') + "' is not a valid date (source row 1, field TOWN of "},
  };
  for (const Case& c : cases) {
    job.OutputFields = c.outputs;
    job.Rules = c.rules;
    try {
      Run();
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const dbf::ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), c.message + Path("dst") + ".dbf)");
    }
    EXPECT_FALSE(std::filesystem::exists(Path("dst.dbf")));
  }
}

// A value in a message reads as the text it is: through the code page the
// run holds it in, or, with "Нет" on both sides, the one the source's text
// shows; bytes no code page can be told for are written as \xNN, never as
// the letters of a guess.
TEST_F(EngineTest, ValuesInMessagesAreShownInTheirCodePage) {
  const std::vector<Person> people = {{"Иванов Пётр", 34, "Тверь"},
                                      {"Петрова Анна", 15, "Новосибирск"},
                                      {"Сидоров Иван", 51, "Екатеринбург"}};
  std::vector<Person> in1251;
  for (const Person& p : people)
    in1251.push_back({dbf::Utf8ToCp1251(p.name), p.age, dbf::Utf8ToCp1251(p.town)});
  struct Case {
    const char* what;
    std::uint8_t written;  // the handle's code page the source is written with: 1 gives 866
    CodePageChoice source, target;
    std::vector<Person> rows;
    std::string shown;
  } cases[] = {
      {"866 read as 866", 1, CodePageChoice::kAncii, CodePageChoice::kAsIs, in1251, "Тверь"},
      {"1251 read as 1251, 866 on the program side", 0, CodePageChoice::kAnsi,
       CodePageChoice::kAsIs, in1251, "Тверь"},
      {"866 copied as it is", 1, CodePageChoice::kAsIs, CodePageChoice::kAsIs, in1251, "Тверь"},
      {"1251 copied as it is", 0, CodePageChoice::kAsIs, CodePageChoice::kAsIs, in1251, "Тверь"},
      {"bytes of no code page",
       0,
       CodePageChoice::kAsIs,
       CodePageChoice::kAsIs,
       {{"x", 1, "\xB0\xB1\xDB"}},
       "\\xB0\\xB1\\xDB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeSource("src", c.rows, c.written);
    job.SourceCodePage = c.source;
    job.TargetCodePage = c.target;
    job.OutputFields = {{"TOWN", "D", "8", "0"}};
    job.Rules = {};
    try {
      Run();
      ADD_FAILURE() << "no error";
    } catch (const dbf::ConversionError& e) {
      // The field's blanks come with the value, as the source holds them.
      const std::string blanks(15 - c.rows[0].town.size(), ' ');
      EXPECT_EQ(std::string(e.what()), "'" + c.shown + blanks +
                                           "' is not a valid date (source row 1, field TOWN of " +
                                           Path("dst") + ".dbf)");
    }
  }
}

TEST_F(EngineTest, StoredValuesThatCannotBeReadNameRowFieldAndSource) {
  MakeDays(2);
  testing_support::Bytes b = testing_support::ReadBytes(Path("days.dbf"));
  SpoilDate(b, 1);
  testing_support::WriteBytes(Path("days.dbf"), b);
  job.SourcePath = Path("days");
  try {
    LoadSourceRows(job, state);
    ADD_FAILURE() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), "'20261345' is not a valid date (source row 2, field DAY of " +
                                         Path("days.dbf") + ")");
  }
}

// A stored value that cannot be read is shown as the source's text reads,
// not as the program's side would convert it.
TEST_F(EngineTest, StoredValuesThatCannotBeReadAreShownAsTheSourceReads) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NAME", 'C', 30, 0);
  dbf::AddField(f, "DAY", 'D', 8, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("days"), f);
  dbf::TDBF_Table h;
  h.CodePage = dbf::CodePageMode::kTableHolds866;
  ASSERT_TRUE(dbf::OpenTable(h, Path("days"), "rw", true, true, dbf::kOpenOnce));
  for (const char* name : {"Иванов Пётр", "Петрова Анна Сергеевна", "Сидоров Иван Ильич"}) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    dbf::SetFieldValue(h, "NAME", dbf::Utf8ToCp1251(name));
    dbf::SetFieldValue(h, "DAY", dbf::TDate{2026, 3, 5});
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
  testing_support::Bytes bytes = testing_support::ReadBytes(Path("days.dbf"));
  const std::string spoilt = "202613" + dbf::AnsiToOem(dbf::Utf8ToCp1251("Я")) + "1";
  const std::size_t header = bytes[8] | bytes[9] << 8;
  std::copy(spoilt.begin(), spoilt.end(), bytes.begin() + header + 39 + 1 + 30);
  testing_support::WriteBytes(Path("days.dbf"), bytes);
  job.SourcePath = Path("days");
  ReadSourceFields();
  for (const CodePageChoice choice : {CodePageChoice::kAncii, CodePageChoice::kAsIs}) {
    job.SourceCodePage = choice;
    try {
      LoadSourceRows(job, state);
      ADD_FAILURE() << "no error";
    } catch (const dbf::ConversionError& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "'202613Я1' is not a valid date (source row 2, field DAY of " + Path("days.dbf") + ")");
    }
  }
}

// A mode-2 target whose header counts records its file lacks: filling it
// would invent or drop records, so the run stops before it.
TEST_F(EngineTest, TablesWithRecordsMissingAreReadWithAWarningAndNeverFilled) {
  auto claim = [&](const std::string& file, std::uint8_t count) {
    testing_support::Bytes b = testing_support::ReadBytes(file);
    b[4] = count;
    b.resize(b.size() - 1);  // no end byte either
    testing_support::WriteBytes(file, b);
    return b;
  };
  claim(Path("src.dbf"), 4);
  Rows warnings;
  dbf::RunProgress progress;
  progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
  RunConversion(job, state, progress);
  EXPECT_EQ(Target().size(), 3u);
  EXPECT_EQ(warnings, Rows{Path("src.dbf") + ": header says 4 records, the file holds 3"});
  const testing_support::Bytes target = claim(Path("dst.dbf"), 5);
  job.Mode = ConversionMode::kFillRecords;
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), Path("dst.dbf"));
    EXPECT_EQ(e.reason(),
              "header says 5 records, the file holds 3; the table is left unchanged, as changing "
              "it would invent or drop records");
  }
  EXPECT_EQ(testing_support::ReadBytes(Path("dst.dbf")), target);
}

// Records naming the same memo block share its text in memory; a source
// whose memo file is missing is read with a warning.
TEST_F(EngineTest, MemosAreSharedAndAMissingMemoFileIsWarned) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NOTE", 'M', 10, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("memos"), f);
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, Path("memos"), "rw", true, true, dbf::kOpenOnce));
  const std::string longText(5000, 'm');
  for (int k = 0; k < 3; ++k) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    if (k == 0) dbf::SetFieldValue(h, "NOTE", longText);
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
  testing_support::Bytes b = testing_support::ReadBytes(Path("memos.dbf"));
  for (std::size_t r = 1; r < 3; ++r)  // records 2 and 3 name the memo of record 1
    std::memcpy(&b[65 + 11 * r + 1], &b[65 + 1], 10);
  testing_support::WriteBytes(Path("memos.dbf"), b);
  job.SourcePath = Path("memos");
  std::vector<std::string> warnings;
  dbf::RunProgress progress;
  progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
  LoadSourceRows(job, state, progress);
  ASSERT_EQ(state.SourceRows.RowCount(), 3u);
  for (std::size_t r = 0; r < 3; ++r)
    EXPECT_TRUE(state.SourceRows.Value(r, 0) == FieldValue(longText)) << r;
  EXPECT_TRUE(warnings.empty());

  std::filesystem::remove(Path("memos.dbt"));
  LoadSourceRows(job, state, progress);
  EXPECT_EQ(state.SourceRows.Value(2, 0), FieldValue(std::string("1")));
  EXPECT_EQ(warnings,
            std::vector<std::string>{Path("memos.dbf") + ": the memo file " + Path("memos.dbt") +
                                     " is missing; memo fields read as their block "
                                     "numbers"});
}

// Rows are walked while later ones are still being read: what the reading
// meets late (a spoiled value, a stop) still ends the run as before, and a
// source that is the target itself is read whole before it is replaced.
TEST_F(EngineTest, RowsWalkedWhileTheSourceIsReadEndAsAWholeRead) {
  constexpr int kRows = 20000;
  MakeDays(kRows);
  const testing_support::Bytes good = testing_support::ReadBytes(Path("days.dbf"));
  job.SourcePath = Path("days");
  job.OutputFields = {{"DAY", "D", "8", "0"}};
  ReadSourceFields();

  Run();
  EXPECT_EQ(last.Counts.Rows, static_cast<std::size_t>(kRows));
  const std::vector<std::string> whole = Target();
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(whole.back(), "20190808");

  testing_support::Bytes spoiled = good;
  SpoilDate(spoiled, kRows - 100);
  testing_support::WriteBytes(Path("days.dbf"), spoiled);
  job.TargetPath = Path("fresh");
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), "'20261345' is not a valid date (source row " +
                                         std::to_string(kRows - 99) + ", field DAY of " +
                                         Path("days.dbf") + ")");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("fresh.dbf")));
  EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));
  testing_support::WriteBytes(Path("days.dbf"), good);

  for (int stopAt : {1, 5000, kRows}) {
    EXPECT_THROW(RunConversion(job, state, testing_support::StoppingAt(stopAt)), dbf::RunStopped)
        << stopAt;
    EXPECT_FALSE(std::filesystem::exists(Path("fresh.dbf"))) << stopAt;
    EXPECT_FALSE(testing_support::LeftoverOfARun(dir_)) << stopAt;
  }

  // The source held by its own reading would keep the run waiting for it,
  // however the two paths spell the same file.
  std::filesystem::rename(Path("days.dbf"), Path("days.DBF"));
  for (const std::string& target : {Path("days"), Path(".") + "/days"}) {
    job.TargetPath = target;
    for (ConversionMode mode : {ConversionMode::kTransferRows, ConversionMode::kFillRecords}) {
      job.Mode = mode;
      Run();
      EXPECT_EQ(Target(), whole) << target << " " << static_cast<int>(mode);
    }
  }
}

TEST_F(EngineTest, SourcesTooLargeForMemoryAreRefusedBeforeLoading) {
  dbf::SetAvailableMemoryForTesting(100);
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(
        std::string(e.what()),
        Path("src.dbf") + ": about 198 bytes would be held in memory, 100 bytes are available");
  }
  dbf::SetAvailableMemoryForTesting(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(Path("dst.dbf")));
  Run();
  EXPECT_EQ(Target().size(), 3u);
}

}  // namespace
