// Transfer instructions: parsing, printing, applying, and which fields a rule
// fills.
#include <thread>

#include "rules/formul.h"
#include "test_support.h"

using namespace formul;
using dbf::FieldValue;
using dbf::TDate;

namespace {

// ------------------------------------------------------------ parse and print

TEST(InstructionTextTest, EveryFormParsesAndPrintsBack) {
  struct Case {
    const char* text;
    std::uint8_t action;
    const char* target;
    const char* source;
    std::vector<std::string> args;
  } cases[] = {
      {"[A] equ [B]", 0, "A", "B", {}},
      {"[A] equ #Y#", 0x80, "A", "Y", {}},
      {"[A] & {B,var:C,D}",
       1,
       "A",
       "",
       {"B",
        "\x01"
        "C",
        "D"}},
      {"[NAME] & {FIO}", 1, "NAME", "", {"FIO"}},
      {"[A] := \"two words\"", 2, "A", "two words", {}},
      {"[A] := \"\"", 2, "A", "", {}},
      {"[F] new ", 3, "F", "", {}},
      {"[A] copy [B]:2..4", 4, "A", "B", {"2", "4"}},
      {"[A] copy #Y#:1..3", 0x84, "A", "Y", {"1", "3"}},
      {"#X# equ [FIO]", 5, "X", "FIO", {}},
      {"#X# equ #Y#", 0x85, "X", "Y", {}},
      {"#X# & {var:Y,FIO}",
       6,
       "X",
       "",
       {"\x01"
        "Y",
        "FIO"}},
      {"#X# := \"v\"", 7, "X", "v", {}},
      {"#X# del", 8, "X", "", {}},
      {"#X# copy [FIO]:x..3", 9, "X", "FIO", {"x", "3"}},
      {"#X# copy #Y#:1..3", 0x89, "X", "Y", {"1", "3"}},
      {"[\xC4\xC0\xD2\xC0] equ [\xD4\xC8\xCE]", 0, "\xC4\xC0\xD2\xC0", "\xD4\xC8\xCE", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rec_ar instr = ParseInstruction(c.text);
    EXPECT_EQ(instr.Action, c.action);
    EXPECT_EQ(instr.Target, c.target);
    EXPECT_EQ(instr.Source, c.source);
    EXPECT_EQ(instr.Args, c.args);
    EXPECT_EQ(InstructionText(instr), c.text);
  }
}

TEST(InstructionTextTest, TextsOutsideTheFormsParseAsTheyCome) {
  struct Case {
    const char* text;
    std::uint8_t action;
    const char* target;
    std::vector<std::string> args;
  } cases[] = {
      {"[F] new", 3, "F", {}},
      {"[F] del", 8, "F", {}},
      {"#X# new", 3, "X", {}},
      {"[A] & {var}", 1, "A", {"var"}},
      {"[A] & {x:y}", 1, "A", {"x:y"}},
      {"[A] & {A,,B}", 1, "A", {"A", "", "B"}},
      {"[A] & {Var:C}", 1, "A", {"Var:C"}},  // the marker word is exact
      {"[A] set [B]", 255, "A", {}},
      {"[A] EQU [B]", 255, "A", {}},  // verbs are exact too
      {"ab equ [B]", 3, "", {}},      // no mark: "new" whatever the verb
      {"", 255, "", {}},
      {"[A] copy [B]:7", 4, "A", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rec_ar instr = ParseInstruction(c.text);
    EXPECT_EQ(instr.Action, c.action);
    EXPECT_EQ(instr.Target, c.target);
    EXPECT_EQ(instr.Args, c.args);
  }
  EXPECT_EQ(ActionCode(4, '#'), 9);
  EXPECT_EQ(ActionCode(4, '['), 4);
  EXPECT_EQ(ActionCode(4, 'x'), 3);
}

TEST(InstructionTextTest, DeclaringAVariableInstructionMakesTheVariableKnown) {
  TVars vars;
  vars.SetValue("X", 5.0);
  DeclareVariable(ParseInstruction("#X# := \"1\""), vars);
  EXPECT_EQ(vars.GetValue("X"), FieldValue(std::string()));
  DeclareVariable(ParseInstruction("#NEW# del"), vars);
  EXPECT_TRUE(vars.Find("NEW"));
  DeclareVariable(ParseInstruction("[F] := \"1\""), vars);
  EXPECT_FALSE(vars.Find("F"));
  EXPECT_EQ(vars.Count(), 2u);
}

TEST(InstructionTextTest, PrintingLeavesTheVariablesAlone) {
  // Printing is asked of instructions the dialogs only show: the variables
  // a run has filled must keep their values.
  TVars vars;
  vars.SetValue("X", 5.0);
  for (const char* text : {"#X# := \"1\"", "#NEW# del", "#X# equ [A]", "[F] := \"1\""}) {
    EXPECT_FALSE(InstructionText(ParseInstruction(text)).empty()) << text;
  }
  EXPECT_EQ(vars.Count(), 1u);
  EXPECT_EQ(vars.GetValue("X"), FieldValue(5.0));
}

// ------------------------------------------------------------ applying

class ApplyTest : public testing_support::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    dbf::AddField(state.SourceFields, "FIO", 'C', 20, 0);
    dbf::AddField(state.SourceFields, "SUM", 'N', 10, 2);
    dbf::AddField(state.SourceFields, "DAY", 'D', 8, 0);
    dbf::AddField(state.SourceFields, "TXT", 'C', 6, 0);
    state.SourceRows.AddRow({std::string("\xC8\xE2\xE0\xED\xEE\xE2      "), 12.5, TDate{2026, 3, 5},
                             std::string("abcdef")});

    dbf::TDBF_Fields out;
    dbf::AddField(out, "A", 'C', 20, 0);
    dbf::AddField(out, "N", 'N', 10, 2);
    dbf::AddField(out, "D", 'D', 8, 0);
    dbf::AddField(out, "\xE4\xE0\xF2\xE0", 'C', 5, 0);  // a Cyrillic name in small letters
    dbf::CreateTableFile(dbf::OsFileSystem(), Path("out"), out);
    ASSERT_TRUE(dbf::OpenTable(target, Path("out"), "rw", true, true, dbf::kOpenOnce));
    dbf::GoToEnd(target, false);
  }
  std::string Field(const char* name) {
    return std::get<std::string>(dbf::GetFieldValueTrimmed(target, name));
  }
  void Apply(const std::string& text) { ApplyInstruction(state, text, 0, target); }
  // The text the N field holds, as stored.
  std::string StoredNumber() {
    double value = 0;
    return std::string(dbf::ReadNumberField(target, 1, value));
  }

  RunState state;
  dbf::TDBF_Table target;
};

TEST_F(ApplyTest, OutputFieldInstructions) {
  state.Vars.SetValue("V", std::string("-"));
  struct Case {
    const char* text;
    const char* a;
  } cases[] = {
      {"[A] equ [TXT]", "abcdef"},
      {"[a] equ [txt]", "abcdef"},  // Latin names without case
      {"[A] equ [FIO]", "\xC8\xE2\xE0\xED\xEE\xE2"},
      {"[A] equ #V#", "-"},
      {"[A] equ #NONE#", "0"},
      {"[A] equ [\x01V]", "-"},  // a name with the variables' mark reads the variable
      {"[A] equ [NOSUCH]", ""},
      {"[A] equ [DAY]", "20260305"},  // the value itself, stored as the field wants
      {"[A] & {TXT,var:V,SUM}", "abcdef-12,5"},
      {"[A] & {TXT,,DAY}", "abcdef05.03.2026"},
      {"[A] & {FIO,TXT}", "\xC8\xE2\xE0\xED\xEE\xE2      abcdef"},  // untrimmed values
      {"[A] := \"const\"", "const"},
      {"[A] := \"\"", ""},
      {"[A] copy [TXT]:2..4", "bcd"},
      {"[A] copy [TXT]:5..9", "ef"},
      {"[A] copy [TXT]:4..2", ""},
      {"[A] copy [TXT]:x..3", "abc"},
      {"[A] copy [TXT]:0..2", "abc"},  // a start below 1 keeps its length
      {"[A] copy [TXT]:7..9", ""},
      {"[A] copy #V#:1..1", "-"},
      {"[A] copy [SUM]:1..2", "12"},
      {"[A] copy [TXT]:+-2..3", "abc"},  // not an integer: 1
      {"[A] copy [TXT]:0..9223372036854775807", "abcdef"},
      {"[A] copy [TXT]:-9223372036854775808..2", "abcdef"},  // a start below 1 keeps its length
      {"[A] copy [TXT]:-9223372036854775808..9223372036854775807", "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dbf::SetFieldValue(target, "A", std::string("before"));
    Apply(c.text);
    EXPECT_EQ(Field("A"), c.a);
  }
  for (const char* nothing : {"[A] new", "[A] new ", "[A] set [TXT]", "[B] equ [TXT]"}) {
    dbf::SetFieldValue(target, "A", std::string("before"));
    Apply(nothing);
    EXPECT_EQ(Field("A"), "before") << nothing;
  }
  Apply("[N] equ [SUM]");
  EXPECT_EQ(dbf::GetFieldValue(target, 1), FieldValue(12.5));
  Apply("[D] equ [DAY]");
  EXPECT_EQ(dbf::GetFieldValue(target, 2), FieldValue(TDate{2026, 3, 5}));
  // Field names differing only in Cyrillic case are different fields.
  Apply("[\xC4\xC0\xD2\xC0] := \"x\"");
  EXPECT_EQ(Field("\xE4\xE0\xF2\xE0"), "");
  Apply("[\xE4\xE0\xF2\xE0] := \"x\"");
  EXPECT_EQ(Field("\xE4\xE0\xF2\xE0"), "x");
}

// A source number keeps the text it was stored as: equ into an N field
// stores that text where it is the field's own form for the number, and
// the number as always where it is not.
TEST_F(ApplyTest, NumbersCopiedIntoLikeFieldsKeepTheirStoredText) {
  struct Case {
    double value;
    const char* stored;
    const char* written;
  } cases[] = {
      {12.5, "     12.50", "     12.50"}, {-0.05, "     -0.05", "     -0.05"},
      {0, "      0.00", "      0.00"},    {12.5, "    012.50", "     12.50"},
      {12.5, "   12.5000", "     12.50"},  // other decimals
      {12.5, "12.50", "     12.50"},       // other width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    state.SourceRows.Clear();
    state.SourceRows.StartRow();
    state.SourceRows.Append(std::string("x"));
    state.SourceRows.AppendNumber(c.value, c.stored);
    state.SourceRows.EndRow();
    Apply("[N] equ [SUM]");
    EXPECT_EQ(StoredNumber(), c.written);
  }
}

// A text copied by equ into a field that does not store texts as they
// stand is read as that field reads it, its blanks included.
TEST_F(ApplyTest, TextsCopiedIntoOtherKindsOfFieldAreReadByThem) {
  state.SourceRows.Clear();
  state.SourceRows.AddRow({std::string("12,5    "), 0.0, TDate{}, std::string("20260305  ")});
  Apply("[N] equ [FIO]");
  EXPECT_EQ(StoredNumber(), "     12.50");
  Apply("[D] equ [TXT]");
  EXPECT_EQ(dbf::GetFieldValue(target, 2), FieldValue(TDate{2026, 3, 5}));
  EXPECT_THROW(Apply("[D] equ [FIO]"), dbf::ConversionError);
}

TEST_F(ApplyTest, VariableInstructions) {
  Apply("#X# equ [SUM]");
  EXPECT_EQ(state.Vars.GetValue("X"), FieldValue(12.5));
  Apply("#Y# equ #X#");
  EXPECT_EQ(state.Vars.GetValue("Y"), FieldValue(12.5));
  Apply("#Z# equ #NONE#");
  EXPECT_EQ(state.Vars.GetValue("Z"), FieldValue(std::int64_t{0}));
  Apply("#X# & {TXT,var:Y}");
  EXPECT_EQ(state.Vars.GetValue("X"), FieldValue(std::string("abcdef12,5")));
  Apply("#X# := \"v\"");
  EXPECT_EQ(state.Vars.GetValue("X"), FieldValue(std::string("v")));
  Apply("#X# copy [TXT]:2..3");
  EXPECT_EQ(state.Vars.GetValue("X"), FieldValue(std::string("bc")));
  Apply("#W# copy #X#:2..2");
  EXPECT_EQ(state.Vars.GetValue("W"), FieldValue(std::string("c")));
  Apply("#X# del");
  EXPECT_FALSE(state.Vars.Find("X"));
  Apply("[Y] del");  // "del" removes a variable whatever the mark
  EXPECT_FALSE(state.Vars.Find("Y"));
  EXPECT_EQ(state.Vars.Count(), 2u);  // Z and W
}

TEST_F(ApplyTest, RowsAndNamesOutsideTheSourceReadEmpty) {
  EXPECT_EQ(GetSourceValue(state, 0, "txt"), FieldValue(std::string("abcdef")));
  EXPECT_EQ(GetSourceValue(state, 1, "TXT"), FieldValue(std::string()));
  EXPECT_EQ(GetSourceValue(state, 0, ""), FieldValue(std::string()));
  EXPECT_EQ(GetSourceValue(state, 0, "\x01"), FieldValue(std::int64_t{0}));  // variable ""
  state.SourceRows.Clear();
  state.SourceRows.AddRow({std::string("short"), 1.0});  // a row shorter than the field list
  EXPECT_EQ(GetSourceValue(state, 0, "TXT"), FieldValue(std::string()));
  EXPECT_EQ(GetSourceValue(state, 0, "FIO"), FieldValue(std::string("short")));
  ApplyInstruction(state, "[A] equ [TXT]", 99, target);
  EXPECT_EQ(Field("A"), "");
}

TEST(RuleTargetsFieldTest, OnlyOutputFieldInstructionsCount) {
  _Rec rule;
  EXPECT_FALSE(RuleTargetsField("name", rule));
  rule.Instructions = {"#NAME# := \"x\"", "[NAMES] equ [A]"};
  EXPECT_FALSE(RuleTargetsField("name", rule));
  rule.Instructions.push_back("[NAME] := \"x\"");
  EXPECT_TRUE(RuleTargetsField("name", rule));
  rule.Instructions = {"[\xC4\xC0\xD2\xC0] := \"x\""};
  EXPECT_FALSE(RuleTargetsField("\xE4\xE0\xF2\xE0", rule));
  EXPECT_TRUE(RuleTargetsField("\xC4\xC0\xD2\xC0", rule));
}

}  // namespace

namespace {

TEST(SourceRowsTest, ValuesComeBackAsStored) {
  tTbl rows;
  const std::vector<FieldValue> first = {
      FieldValue{}, std::int64_t{-7}, -2.5, true, false, TDate{1, 12, 31}, std::string(""),
      std::string(300, 'x'), std::string("ab\0c", 4),
      // Trailing blanks, within and beyond
      // what a count byte holds.
      std::string("abc   "), std::string(30, ' '), std::string(" x") + std::string(255, ' '),
      std::string("y") + std::string(300, ' '), std::string(300, 'z') + "  "};
  rows.AddRow(first);
  rows.AddRow({});
  rows.AddRow({std::string("last")});
  EXPECT_EQ(rows.RowCount(), 3u);
  EXPECT_EQ(rows.Row(0), first);
  EXPECT_EQ(rows.Value(0, 7), FieldValue(std::string(300, 'x')));
  EXPECT_EQ(rows.Value(0, first.size()), std::nullopt);
  EXPECT_EQ(rows.Row(1), std::vector<FieldValue>{});
  EXPECT_EQ(rows.Value(1, 0), std::nullopt);
  EXPECT_EQ(rows.Value(2, 0), FieldValue(std::string("last")));
  EXPECT_EQ(rows.Value(3, 0), std::nullopt);
  rows.Clear();
  EXPECT_EQ(rows.RowCount(), 0u);
}

TEST(SourceRowsTest, NumbersKeepTheTextTheyWereStoredAs) {
  tTbl rows;
  rows.StartRow();
  rows.AppendNumber(2.5, "  2.50");
  rows.AppendNumber(1.0, std::string(256, '1'));  // longer than a table's field
  rows.Append(std::string("after"));
  rows.Append(3.0);
  rows.EndRow();
  EXPECT_EQ(rows.Row(0), (std::vector<FieldValue>{2.5, 1.0, std::string("after"), 3.0}));
  std::string_view text;
  ASSERT_TRUE(rows.NumberTextAt(0, 0, text));
  EXPECT_EQ(text, "  2.50");
  EXPECT_FALSE(rows.NumberTextAt(0, 1, text));
  EXPECT_FALSE(rows.NumberTextAt(0, 2, text));
  EXPECT_FALSE(rows.NumberTextAt(0, 3, text));
  EXPECT_FALSE(rows.NumberTextAt(1, 0, text));
}

// Text given as its bytes and a count of blanks after them is stored as the
// whole text would be, and comes back as the bytes before the blanks at its
// end and their count.
TEST(SourceRowsTest, TextsWithBlankCountsReadBackWhole) {
  struct Case {
    std::string text;
    std::size_t blanks;
  } cases[] = {
      {"", 0},
      {"", 5},
      {"abc", 0},
      {"abc", 3},
      {"ab  ", 2},  // blanks of its own besides the count
      {std::string(255, 'x'), 1},
      {std::string(256, 'x'), 1},
      {"y", 255},
      {"y", 256},
      {std::string(300, 'z'), 0},
      {" lead", 0},
  };
  tTbl rows;
  rows.StartRow();
  for (const Case& c : cases)
    rows.AppendText(c.text, c.blanks);
  rows.Append(2.5);
  rows.EndRow();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const std::string whole = cases[k].text + std::string(cases[k].blanks, ' ');
    EXPECT_EQ(rows.Value(0, k), FieldValue(whole)) << k;
    std::string_view kept;
    std::size_t blanks = 0;
    ASSERT_TRUE(rows.TextAt(0, k, kept, blanks)) << k;
    EXPECT_EQ(std::string(kept) + std::string(blanks, ' '), whole) << k;
    EXPECT_TRUE(kept.empty() || kept.back() != ' ') << k;
  }
  std::string_view kept;
  std::size_t blanks = 0;
  EXPECT_FALSE(rows.TextAt(0, std::size(cases), kept, blanks));  // a number
  EXPECT_FALSE(rows.TextAt(0, std::size(cases) + 1, kept, blanks));
  EXPECT_FALSE(rows.TextAt(1, 0, kept, blanks));
}

// One thread reads rows while another adds them, as a run walks a source
// still being read: every row reads whole as soon as it is counted, also
// rows that moved to a new block while growing, rows put in blocks the
// reading thread made ready while it waited, and texts kept once.
TEST(SourceRowsTest, RowsReadWhileAnotherThreadAddsThem) {
  constexpr int kRows = 30000;
  auto text = [](int k) {
    return std::string(k % 7 == 0 ? 3000 : 40, static_cast<char>('a' + k % 26));
  };
  tTbl rows;
  std::thread adding([&] {
    std::uint32_t shared = 0;
    for (int k = 0; k < kRows; ++k) {
      rows.StartRow();
      rows.AppendText(text(k), static_cast<std::size_t>(k % 3));
      rows.Append(std::int64_t{k});
      if (k % 100 == 0)
        shared = rows.Share(std::string(300, static_cast<char>('A' + k / 100 % 26)));
      rows.AppendShared(shared);
      rows.EndRow();
    }
  });
  for (int k = 0; k < kRows; ++k) {
    while (rows.RowCount() <= static_cast<std::size_t>(k)) {
      rows.PrepareBlock(std::size_t{64} << 20);
      std::this_thread::yield();
    }
    const std::vector<FieldValue> row = rows.Row(static_cast<std::size_t>(k));
    ASSERT_EQ(row.size(), 3u) << k;
    EXPECT_EQ(row[0], FieldValue(text(k) + std::string(static_cast<std::size_t>(k % 3), ' ')));
    EXPECT_EQ(row[1], FieldValue(std::int64_t{k}));
    EXPECT_EQ(row[2], FieldValue(std::string(300, static_cast<char>('A' + k / 100 % 26)))) << k;
    std::string_view kept;
    std::size_t blanks = 0;
    ASSERT_TRUE(rows.TextAt(static_cast<std::size_t>(k), 2, kept, blanks)) << k;
    EXPECT_EQ(kept.size(), 300u);
  }
  adding.join();
  EXPECT_EQ(rows.RowCount(), static_cast<std::size_t>(kRows));
}

TEST(SourceRowsTest, RowsCrossingBlocksAndGrowingRowsReadBack) {
  tTbl rows;
  // Rows of 1 KiB fill several blocks; one text is larger than a block.
  for (int k = 0; k < 6000; ++k)
    rows.AddRow({std::string(1000, static_cast<char>('a' + k % 26)), std::int64_t{k}});
  rows.AddRow({std::string(5u << 20, 'z')});
  ASSERT_EQ(rows.RowCount(), 6001u);
  for (int k : {0, 4191, 4192, 5999}) {
    EXPECT_EQ(rows.Value(k, 0), FieldValue(std::string(1000, static_cast<char>('a' + k % 26))));
    EXPECT_EQ(rows.Value(k, 1), FieldValue(std::int64_t{k}));
  }
  EXPECT_EQ(std::get<std::string>(*rows.Value(6000, 0)).size(), 5u << 20);

  // A row is read once it ends, whole, though growing moved it to a new
  // block meanwhile.
  rows.StartRow();
  rows.Append(std::string("first"));
  EXPECT_EQ(rows.Value(6001, 0), std::nullopt);
  rows.Append(std::string(5u << 20, 'y'));
  EXPECT_EQ(rows.RowCount(), 6001u);
  rows.EndRow();
  ASSERT_EQ(rows.RowCount(), 6002u);
  FieldValue reused = std::string("old text");
  ASSERT_TRUE(rows.ReadValue(6001, 0, reused));
  EXPECT_EQ(reused, FieldValue(std::string("first")));
  ASSERT_TRUE(rows.ReadValue(6001, 1, reused));
  EXPECT_EQ(std::get<std::string>(reused).size(), 5u << 20);
  EXPECT_FALSE(rows.ReadValue(6001, 2, reused));

  // Memory made ready for rows that never come is given back.
  rows.PrepareBlock(std::size_t{64} << 20);
  rows.Clear();
  rows.PrepareBlock(std::size_t{64} << 20);
}

}  // namespace
