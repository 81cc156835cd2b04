// Condition formulas: tokens, compiled nodes, and evaluation against a row.
#include <gtest/gtest.h>

#include "rules/formul.h"

using namespace formul;

namespace {

using Strings = std::vector<std::string>;

// The formula splits into eleven tokens, and compiling puts both logical nodes first, in order,
// then the three comparisons. Node 0 (AND) links comparisons 2 and 3, and node 1 (OR) links node 0
// and comparison 4. So `last` ends at 1, the final logical node, and the chain reads as ((A = x
// AND B <> y) OR C in {...}).
TEST(CompileTest, ElevenTokensGiveTwoLogicalAndThreeComparisonNodes) {
  const char* formula = "[A] = \"x\" AND [B] <> \"y\" OR [C] in {\"1\",\"2\"}";
  // Quoted texts and the braced series each stay one token, so the series counts as a single token
  // here.
  Strings tokens = SplitFormula(formula);
  ASSERT_EQ(tokens.size(), 11u);
  // NormalizeTokens runs before OperatorCodes, so the mixed-case AND and OR are read as operators.
  NormalizeTokens(tokens);
  EXPECT_EQ(OperatorCodes(tokens),
            (std::vector<Operator>{kOpEqual, kOpAnd, kOpNotEqual, kOpOr, kOpIn}));

  // `last` starts at 99 so the test shows CompileCondition overwrites it rather than leaving it as
  // given.
  std::int32_t last = 99;
  arrf nodes;
  CompileCondition(formula, last, nodes);
  EXPECT_EQ(last, 1);
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_EQ(nodes[0].Op, kOpAnd);
  EXPECT_EQ(nodes[0].Links, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(nodes[1].Op, kOpOr);
  EXPECT_EQ(nodes[1].Links, (std::vector<std::int32_t>{0, 4}));
  EXPECT_EQ(nodes[2].Operands, (Strings{"[A]", "\"x\""}));
  EXPECT_EQ(nodes[3].Op, kOpNotEqual);
  EXPECT_EQ(nodes[3].Operands, (Strings{"[B]", "\"y\""}));
  EXPECT_EQ(nodes[4].Op, kOpIn);
  EXPECT_EQ(nodes[4].Operands, (Strings{"[C]", "\"1\"", "\"2\""}));
  // A logical node carries only links; its operand list stays empty.
  EXPECT_TRUE(nodes[0].Operands.empty());
  // The expected indices are asserted as they stand: 4 without the flag and 6 with it, for the
  // same argument 2.
  EXPECT_EQ(OperandIndex(2, false), 4u);
  EXPECT_EQ(OperandIndex(2, true), 6u);
}

TEST(CompileTest, Tokens) {
  struct Case {
    const char* formula;
    Strings tokens;
  } cases[] = {
      {"[A]=\"x\"", {"[A]", "=", "\"x\""}},
      {"[A]   =  \"x\"", {"[A]", "=", "\"x\""}},
      {"[NAME] = \"two words\"", {"[NAME]", "=", "\"two words\""}},
      {"#my var# = \"1\"", {"#my var#", "=", "\"1\""}},
      {"a=b", {"a=b"}},
      {"[A] in {\"a b\", [X]}", {"[A]", "in", "{\"a b\", [X]}"}},
      {"\"a\"\"b\"", {"\"a\"", "\"b\""}},
      {"[open = \"x\"", {"[open = \"x\""}},  // a mark left open keeps its token
      {"\"#[\" = x", {"\"#[\"", "=", "x"}},
  };
  // These cases check several splitting rules. Runs of blanks between tokens are dropped. Quoted,
  // bracketed, hashed and braced spans keep their inner blanks. Text without blanks, such as a=b,
  // is one token. Two adjacent quoted texts split apart. A bracket left open swallows the rest of
  // the formula.
  for (const Case& c : cases)
    EXPECT_EQ(SplitFormula(c.formula), c.tokens) << c.formula;
}

// Series elements split at commas and at blanks outside quotes and brackets. Empty elements
// between two commas are dropped, and a blank-only series yields no elements.
TEST(CompileTest, SeriesElements) {
  EXPECT_EQ(SplitSeries("\"1\",\"2\",\"3\""), (Strings{"\"1\"", "\"2\"", "\"3\""}));
  EXPECT_EQ(SplitSeries("[A], [B] \"x y\""), (Strings{"[A]", "[B]", "\"x y\""}));
  EXPECT_EQ(SplitSeries("\"a,b\" , [X Y]"), (Strings{"\"a,b\"", "[X Y]"}));
  EXPECT_EQ(SplitSeries("Aa,,bB {c}"), (Strings{"Aa", "bB", "{c}"}));
  EXPECT_EQ(SplitSeries(" "), Strings{});
}

// An empty or blank formula still yields one node, with `last` at -1. An unknown operator such as
// ~ yields a node with no operands, with `last` at 0, like a single valid comparison.
TEST(CompileTest, EmptyAndUnknownOperators) {
  struct Case {
    const char* formula;
    std::size_t nodes;
    std::int32_t last;
  } cases[] = {{"", 1, -1}, {" \t ", 1, -1}, {"[A] ~ \"x\"", 1, 0}, {"[A] = \"x\"", 1, 0}};
  for (const Case& c : cases) {
    std::int32_t last = 99;
    arrf nodes;
    CompileCondition(c.formula, last, nodes);
    EXPECT_EQ(nodes.size(), c.nodes) << c.formula;
    EXPECT_EQ(last, c.last) << c.formula;
    // Only the ~ case asserts that its node has no operands.
    if (std::string(c.formula).find('~') != std::string::npos) {
      EXPECT_TRUE(nodes[0].Operands.empty());
    }
  }
}

// ------------------------------------------------------------ evaluation

struct EvalCase {
  const char* formula;
  bool expected;
};

// Whether the formula holds for the row, as compiled. A run binds it to the
// row's entries and gives the entries it only compares as numbers their
// number without their text: both must agree with it.
bool Holds(const std::string& formula, const arv& row, TVars& vars) {
  // The same compiled nodes are evaluated three times. The first pass gives the reference result,
  // which the bound and the numbers-only passes must both reproduce.
  std::int32_t last = 0;
  arrf nodes;
  CompileCondition(formula, last, nodes);
  const bool held = EvaluateCondition(nodes, last, row, vars);
  // BindCondition fills one read flag per row entry. It is indexed by row position below, so it
  // must cover every entry of the row.
  std::vector<std::uint8_t> reads;
  BindCondition(nodes, row, reads);
  EXPECT_EQ(EvaluateCondition(nodes, last, row, vars), held) << formula << " (bound)";
  arv numbers = row;
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    // Only entries flagged as read purely as numbers are rewritten. All others keep their text and
    // are evaluated as before.
    if (reads[k] != kReadAsNumber) continue;
    // A value the regional parser rejects becomes 0. For example, "65,5" parses with the comma as
    // separator.
    numbers[k].Number = dbf::ParseRegionalNumber(numbers[k].Value).value_or(0);
    // Replacing the text means any evaluation that still read the text instead of Number would
    // change its result and fail the check.
    numbers[k].Value = "not read";
  }
  EXPECT_EQ(EvaluateCondition(nodes, last, numbers, vars), held) << formula << " (numbers)";
  return held;
}

// NUM uses "," as the decimal separator. RU holds non-ASCII bytes, which comparisons match only
// byte for byte.
const arv kRow = {{"A", "x"}, {"B", "y"}, {"C", "z"}, {"NUM", "65,5"}, {"RU", "\xC4\xC0"}};

// Chains run strictly left to right. For example, (A=q and B=q) or C=z is (false and false) or
// true, which is true. Likewise (A=x or B=y) and C=q is (true or true) and false, which is false.
TEST(EvaluateTest, EveryOperatorAndChain) {
  TVars vars;
  // SUM is a number and T a text. N is never set, so #N# reads as "0".
  vars.SetValue("SUM", 12.5);
  vars.SetValue("T", std::string("abc"));
  const EvalCase cases[] = {
      // Relative (Latin case-blind) and absolute comparisons.
      EvalCase{"\"gfh\" = \"GfH\"", true}, EvalCase{"\"tEST\" = \"EST\"", false},
      EvalCase{"\"tt\" equ \"TT\"", true}, EvalCase{"\"tt\" EQU \"TT\"", true},
      EvalCase{"\"gfh\" != \"GfH\"", false}, EvalCase{"\"tet\" <> \"Rtet\"", true},
      EvalCase{"\"tet\" => \"Rtet\"", true}, EvalCase{"\"tEST\" => \"EST\"", false},
      EvalCase{"\"tEST\" <= \"EST\"", true}, EvalCase{"\"tet\" <= \"Rtet\"", false},
      EvalCase{"\"gfh\" == \"GfH\"", false}, EvalCase{"\"cmd\" == \"cmd\"", true},
      EvalCase{"\"gfh\" !== \"GfH\"", true}, EvalCase{"\"tet\" ==> \"Rtet\"", true},
      EvalCase{"\"gfh\" ==> \"GfH\"", false}, EvalCase{"\"tEST\" <== \"EST\"", true},
      EvalCase{"\"tt\" <== \"TT\"", false}, EvalCase{"\"\" <= \"abc\"", false},
      EvalCase{"\"abc\" <= \"\"", false}, EvalCase{"\"06\" = \"6\"", false},
      EvalCase{"\"\xC4\xC0\" = \"\xE4\xE0\"", false},  // Cyrillic is never folded
      EvalCase{"[RU] = \"\xC4\xC0\"", true},
      // Series membership.
      EvalCase{"\"k\" in {\"k\",\"L\",\"067\",\"hjt\"}", true},
      EvalCase{"\"OP\" in {\"k\",\"L\",\"067\",\"hjt\"}", false},
      EvalCase{"\"L\" : {\"k\",\"L\",\"067\",\"hjt\"}", true},
      EvalCase{"\"l\" : {\"k\",\"L\"}", true},
      EvalCase{"\"67\" : {\"k\",\"L\",\"067\",\"hjt\"}", false},
      EvalCase{"[A] in {[C] #T# x}", true}, EvalCase{"\"ABC\" in {[C] #T#}", true},
      EvalCase{"[A] in \"X\"", true},         // not a series: relative equality
      EvalCase{"[A] = {\"x\",\"q\"}", true},  // only the first element counts
      EvalCase{"{1,2} = \"{1,2}\"", true},    // a series on the left is its text
      EvalCase{"[A] in {}", false}, EvalCase{"[A] in { }", false},
      // Numbers, with "," as the separator.
      EvalCase{"\"06\" > \"5\"", true}, EvalCase{"\"-6\" > \"-5\"", false},
      EvalCase{"\"0\" > \"0\"", false}, EvalCase{"\"0\" >= \"0\"", true},
      EvalCase{"\"-6\" =< \"-5\"", true}, EvalCase{"\"65.5\" > \"65\"", false},
      EvalCase{"\"65,5\" > \"65\"", true}, EvalCase{"[NUM] < 66", true},
      EvalCase{"\"abc\" > \"5\"", false}, EvalCase{"\"abc\" < \"5\"", true},
      EvalCase{"\" 1e2 \" >= 100", true}, EvalCase{"#SUM# > 12", true},
      EvalCase{"[NUM] > 65 and [NUM] = \"65,5\"", true}, EvalCase{"[C] > -1", true},
      // Left-to-right chains without precedence.
      EvalCase{"[A] = \"q\" and [B] = \"q\" or [C] = \"z\"", true},
      EvalCase{"[A] = \"x\" or [B] = \"y\" and [C] = \"q\"", false},
      EvalCase{"[A] = \"x\" && [B] = \"y\"", true}, EvalCase{"[A] = \"x\" || [B] = \"q\"", true},
      EvalCase{"[A] = \"x\" xor [B] = \"y\"", false}, EvalCase{"[A] = \"x\" ^^ [B] = \"q\"", true},
      EvalCase{"[A] = \"x\" and [B] = \"y\" and [C] = \"z\" and [A] != \"x\"", false},
      // Missing fields and variables.
      EvalCase{"[MISSING] = \"\"", true}, EvalCase{"#N# = \"0\"", true},
      EvalCase{"#T# == \"abc\"", true}, EvalCase{"[a] = \"X\"", true},
      // Formulas cut short or malformed read nothing that is not there.
      EvalCase{"", false}, EvalCase{"[A]", false}, EvalCase{"[A] =", false},
      EvalCase{"[A] = \"x\" and", false}, EvalCase{"[A] = \"x\" and [B]", false},
      EvalCase{"[A] ~ \"x\"", false}, EvalCase{"[A] = \"x\" and [B] ~ \"y\"", false},
      EvalCase{"[A] = \"x\" or [B] ~ \"y\"", true}, EvalCase{"and or xor", false},
      EvalCase{"a and b or c xor d", false}, EvalCase{"0 = #", true}, EvalCase{"[ = ]", false}};
  // Every case goes through Holds, so each expectation is checked unbound, bound and with numbers
  // only.
  for (const EvalCase& c : cases)
    EXPECT_EQ(Holds(c.formula, kRow, vars), c.expected) << c.formula;
}

TEST(EvaluateHelpersTest, EnclosedAndLookup) {
  // A one-character text counts as enclosed when both marks are that character. An empty text
  // never does.
  EXPECT_TRUE(IsEnclosed("[A]", '[', ']'));
  EXPECT_TRUE(IsEnclosed("#", '#', '#'));
  EXPECT_FALSE(IsEnclosed("", '#', '#'));
  EXPECT_FALSE(IsEnclosed("[A", '[', ']'));
  arv row = {{"Name", "one"}, {"NAME", "two"}};
  // Lookup ignores Latin case and returns the first match in row order, so "Name" wins over
  // "NAME". A missing name reads as "".
  EXPECT_EQ(LookupRowValue(row, "name"), "one");
  EXPECT_EQ(LookupRowValue(row, "other"), "");
  TVars vars;
  // A bare token is its own value, and a pair of quotes gives the empty text.
  EXPECT_EQ(OperandValue("bare", row, vars), "bare");
  EXPECT_EQ(OperandValue("\"\"", row, vars), "");
}

TEST(EvaluateHelpersTest, LogicalResultsAreOverwrittenAtEveryRow) {
  std::int32_t last = 0;
  arrf nodes;
  TVars vars;
  CompileCondition("[A] = \"x\" and [B] = \"y\"", last, nodes);
  // Evaluation writes each logical node's Result into the nodes themselves. The second row
  // therefore overwrites node 0's earlier 1 with 0.
  EXPECT_TRUE(EvaluateCondition(nodes, last, {{"A", "x"}, {"B", "y"}}, vars));
  EXPECT_EQ(nodes[0].Result, 1);
  EXPECT_FALSE(EvaluateCondition(nodes, last, {{"A", "q"}, {"B", "y"}}, vars));
  EXPECT_EQ(nodes[0].Result, 0);
  arrf none;
  // An empty node list with `last` 0 evaluates to false.
  EXPECT_FALSE(EvaluateCondition(none, 0, {}, vars));
}

}  // namespace

namespace {

TEST(NumberSeriesTest, ZeroFilledRuns) {
  // The values run from the first bound to the second inclusive, quoted and comma-joined, each
  // zero-filled to the given width. A width of 0 means no padding.
  EXPECT_EQ(NumberSeriesText(1, 3, 0), "\"1\",\"2\",\"3\"");
  EXPECT_EQ(NumberSeriesText(8, 11, 3), "\"008\",\"009\",\"010\",\"011\"");
  EXPECT_EQ(NumberSeriesText(4, 4, 0), "\"4\"");
  // When the end is below the start, only the start is produced.
  EXPECT_EQ(NumberSeriesText(5, 2, 0), "\"5\"");
  // Padding counts the minus sign as part of the text: "-5" is filled to three characters as
  // "0-5".
  EXPECT_EQ(NumberSeriesText(-5, -5, 3), "\"0-5\"");
  // A run ending at INT32_MAX yields exactly its two elements.
  EXPECT_EQ(NumberSeriesText(INT32_MAX - 1, INT32_MAX, 0), "\"2147483646\",\"2147483647\"");
}

}  // namespace
