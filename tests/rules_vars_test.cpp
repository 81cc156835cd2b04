// The variables table: order of adding, exact names, removal, the ring.
#include <gtest/gtest.h>

#include "rules/formul.h"

using namespace formul;
using dbf::FieldValue;

namespace {

std::vector<std::string> Names(TVars& v) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < v.Count(); ++k)
    out.push_back(v.NameAt(k));
  return out;
}

TEST(VarsTest, NamesAreExactAndKeepTheirOrder) {
  TVars v;
  EXPECT_EQ(v.GetValue("A"), FieldValue(std::int64_t{0}));
  EXPECT_EQ(v.NameAt(0), "");
  EXPECT_EQ(v.Current(), nullptr);
  v.SetValue("A", std::string("1"));
  v.SetValue("a", 2.5);
  v.SetValue("\xC1", true);   // a Cyrillic capital
  v.SetValue("\xE1", false);  // and its small letter: another name
  EXPECT_EQ(Names(v), (std::vector<std::string>{"A", "a", "\xC1", "\xE1"}));
  v.SetValue("A", std::string("changed"));  // keeps its place
  EXPECT_EQ(v.NameAt(0), "A");
  EXPECT_EQ(v.GetValue("A"), FieldValue(std::string("changed")));
  EXPECT_EQ(v.NameAt(5), "a");  // positions wrap around the ring
  EXPECT_TRUE(v.Find("\xE1"));
  EXPECT_EQ(v.Current()->Name, "\xE1");
  EXPECT_FALSE(v.Find("b"));
}

TEST(VarsTest, RemovingKeepsTheOthersInOrder) {
  TVars v;
  for (const char* n : {"A", "B", "C"})
    v.SetValue(n, std::string(n));
  v.Remove("A");
  EXPECT_EQ(Names(v), (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(v.Find("C"));
  EXPECT_EQ(v.GetValue("C"), FieldValue(std::string("C")));
  v.Remove("nothing");
  EXPECT_EQ(v.Count(), 2u);
  v.Remove("B");
  v.Remove("C");
  EXPECT_EQ(v.Count(), 0u);
  v.SetValue("D", std::int64_t{4});
  EXPECT_EQ(Names(v), (std::vector<std::string>{"D"}));
  v.Clear();
  EXPECT_EQ(v.Count(), 0u);
  EXPECT_EQ(v.GetValue("D"), FieldValue(std::int64_t{0}));
}

// A hint is only where to look first: one left stale by removals, or one
// that points at another variable, still finds the variable named.
TEST(VarsTest, HintsThatNoLongerFitAreLookedUpAgain) {
  TVars v;
  for (const char* n : {"A", "B", "C"})
    v.SetValue(n, std::string(n));
  std::size_t hint = SIZE_MAX;
  FieldValue out;
  v.GetValue("C", out, hint);
  EXPECT_EQ(hint, 2u);
  v.Remove("A");
  v.GetValue("C", out, hint);
  EXPECT_EQ(out, FieldValue(std::string("C")));
  EXPECT_EQ(hint, 1u);
  v.SetValue("B", 7.5, hint);  // the hint points at C
  EXPECT_EQ(v.GetValue("B"), FieldValue(7.5));
  EXPECT_EQ(v.GetValue("C"), FieldValue(std::string("C")));
  v.Remove("B");
  v.Remove("C");
  v.SetValue("E", std::int64_t{5}, hint);  // a hint past the end
  EXPECT_EQ(hint, 0u);
  v.GetValue("gone", out, hint);
  EXPECT_EQ(out, FieldValue(std::int64_t{0}));
  EXPECT_EQ(v.Current()->Name, "E");  // a failed search leaves the oldest current
}

TEST(VarsTest, MoreThanSixteenBitsOfVariables) {
  TVars v;
  const std::size_t n = 70000;
  for (std::size_t k = 0; k < n; ++k)
    v.SetValue("v" + std::to_string(k), std::int64_t(k));
  EXPECT_EQ(v.Count(), n);
  EXPECT_EQ(v.NameAt(69999), "v69999");
  EXPECT_EQ(v.GetValue("v65536"), FieldValue(std::int64_t{65536}));
  v.Remove("v0");
  EXPECT_EQ(v.NameAt(0), "v1");
  EXPECT_EQ(v.GetValue("v69999"), FieldValue(std::int64_t{69999}));
}

}  // namespace
