// What both batch tools share: the progress bar as it reaches the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "batch/batch.h"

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

}  // namespace
