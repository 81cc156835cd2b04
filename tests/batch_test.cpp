// What both batch tools share: the progress bar as it reaches the terminal,
// and the command line read one way for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/options.h"

namespace {

std::string Drawn(const std::function<void(batch::ProgressBar&)>& use, bool shown) {
  std::FILE* out = std::tmpfile();
  {
    batch::ProgressBar bar(shown, "rows", out);
    use(bar);
  }
  std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  return text;
}

// The bar is redrawn over itself, shows the last count when it ends, and
// leaves the cursor on a line of its own, once.
TEST(ProgressBarTest, DrawsInPlaceAndEndsItsLineOnce) {
  const std::string text = Drawn(
      [](batch::ProgressBar& bar) {
        for (std::size_t done = 0; done <= 3000; ++done)
          bar.Rows(done, 3000);
        bar.Finish();
        bar.Finish();
      },
      true);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '\r');
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  const std::string last = text.substr(text.rfind('\r'));
  EXPECT_EQ(last.rfind("\r[##############################] 100% 3000/3000 rows  ", 0), 0u) << last;
  EXPECT_NE(last.find(" rows/s \n"), std::string::npos) << last;
  // Looked at now and then: far fewer drawings than rows.
  EXPECT_LT(std::count(text.begin(), text.end(), '\r'), 10);
}

TEST(ProgressBarTest, NothingWhenNotShownOrNeverDrawn) {
  EXPECT_EQ(Drawn(
                [](batch::ProgressBar& bar) {
                  bar.Rows(1, 2);
                  bar.Finish();
                },
                false),
            "");
  EXPECT_EQ(Drawn([](batch::ProgressBar& bar) { bar.Finish(); }, true), "");
  // No rows: a full bar rather than a division by zero.
  EXPECT_NE(Drawn(
                [](batch::ProgressBar& bar) {
                  bar.Rows(0, 0);
                  bar.Finish();
                },
                true)
                .find("] 100% 0/0 rows"),
            std::string::npos);
}

// The tool that converts takes one job and may choose its tables; the tool
// that replaces takes five operands, no table options, and compares keys.
constexpr batch::OptionSet kConvert{.tableChoices = true, .operands = 1};
constexpr batch::OptionSet kReplace{.tableChoices = false, .keys = true, .operands = 5};

batch::Parsed Parse(const std::vector<std::string>& args, const batch::OptionSet& accepted,
                    batch::CommandLine& line) {
  std::vector<const char*> argv{"tool"};
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  return batch::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), accepted, line);
}

TEST(CommandLineTest, HelpVersionAndWrongUsageAreDecidedFromTheLeft) {
  using batch::Parsed;
  const struct {
    std::vector<std::string> args;
    bool convert;  // else the replacing tool
    Parsed parsed;
  } cases[] = {
      {{"job_SET.ini"}, true, Parsed::kRun},
      {{}, true, Parsed::kWrongUsage},
      {{"a_SET.ini", "b_SET.ini"}, true, Parsed::kWrongUsage},
      // A second job is wrong before a --help after it is read.
      {{"a_SET.ini", "b_SET.ini", "--help"}, true, Parsed::kWrongUsage},
      {{"--bogus", "--help"}, true, Parsed::kWrongUsage},
      {{"-h", "--bogus"}, true, Parsed::kHelp},
      {{"job_SET.ini", "--version"}, true, Parsed::kVersion},
      {{"-"}, true, Parsed::kWrongUsage},
      {{"--source"}, true, Parsed::kWrongUsage},
      {{"--target", "", "job_SET.ini"}, true, Parsed::kWrongUsage},
      {{"--", "--help"}, true, Parsed::kRun},
      {{"a", "F", "b", "K", "V"}, false, Parsed::kRun},
      {{"a", "F", "b", "K"}, false, Parsed::kWrongUsage},
      {{"a", "F", "b", "K", "V", "W"}, false, Parsed::kWrongUsage},
      {{"--help", "a"}, false, Parsed::kHelp},
      // The options that choose tables are the converting tool's only.
      {{"--source", "s", "a", "F", "b", "K", "V"}, false, Parsed::kWrongUsage},
      {{"--mark-codepage", "a", "F", "b", "K", "V"}, false, Parsed::kWrongUsage},
      {{"--no-such-option", "a", "F", "b", "K", "V"}, false, Parsed::kWrongUsage},
      // Keys are the replacing tool's only.
      {{"a", "F", "b", "K", "V", "--trim-keys"}, false, Parsed::kRun},
      {{"--trim-keys", "job_SET.ini"}, true, Parsed::kWrongUsage},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args)
      shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    batch::CommandLine line;
    EXPECT_EQ(Parse(c.args, c.convert ? kConvert : kReplace, line), c.parsed);
  }
}

TEST(CommandLineTest, TheRunGetsItsFlagsTablesAndOperands) {
  batch::CommandLine line;
  ASSERT_EQ(Parse({"-q", "--source", "-src.dbf", "--dry-run", "job_SET.ini", "--target", "t",
                   "--verbose", "--mark-codepage"},
                  kConvert, line),
            batch::Parsed::kRun);
  EXPECT_TRUE(line.quiet);
  EXPECT_TRUE(line.verbose);
  EXPECT_TRUE(line.dryRun);
  EXPECT_TRUE(line.markCodePage);
  // A value is taken as it is, even one that starts with "-".
  EXPECT_EQ(line.source, "-src.dbf");
  EXPECT_EQ(line.target, "t");
  EXPECT_EQ(line.operands, std::vector<std::string>{"job_SET.ini"});

  batch::CommandLine operands;
  ASSERT_EQ(Parse({"a.dbf", "-v", "F", "--", "-b", "", "V"}, kReplace, operands),
            batch::Parsed::kRun);
  EXPECT_TRUE(operands.verbose);
  EXPECT_FALSE(operands.quiet || operands.dryRun || operands.trimKeys);
  EXPECT_EQ(operands.operands, (std::vector<std::string>{"a.dbf", "F", "-b", "", "V"}));

  batch::CommandLine trimmed;
  ASSERT_EQ(Parse({"a.dbf", "F", "--trim-keys", "b.dbf", "K", "V"}, kReplace, trimmed),
            batch::Parsed::kRun);
  EXPECT_TRUE(trimmed.trimKeys);
  EXPECT_EQ(trimmed.operands.size(), 5u);
}

}  // namespace
