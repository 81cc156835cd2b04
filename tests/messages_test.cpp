/*
 * Checks FillMessage, which fills a printf-style format from a list of typed arguments, and the
 * Trn and Trf translations once SpeakLanguage has chosen Russian, with a catalog folder or without
 * one.
 */
#include "dbf/messages.h"

#include <gtest/gtest.h>

namespace dbf {
namespace {

TEST(FillMessage, PutsArgumentsWhereTheFormatSays) {
  struct Case {
    const char* format;
    std::initializer_list<MessageArg> args;
    const char* filled;
  };
  const Case cases[] = {
      {"%s: is a folder", {"a/b.dbf"}, "a/b.dbf: is a folder"},
      {"record %d of %s", {5, "t.dbf"}, "record 5 of t.dbf"},
      {"%2$s, then %1$s", {"one", "two"}, "two, then one"},
      {"%zu rows, %llu bytes, 100%%",
       {std::size_t{3}, 18446744073709551615ull},
       "3 rows, 18446744073709551615 bytes, 100%"},
      // A text given is never read as a format.
      {"%s", {"50% %s %d"}, "50% %s %d"},
      // A translation that asks for more than it is given reads nothing past them.
      {"%s and %s, %3$s %9$d.", {"a"}, "a and ,  ."},
      {"ends with %", {}, "ends with %"},
      {"%-5s|%05d", {"x", -7}, "x|-7"},
  };
  // The cases show that numbered arguments are picked by position, each argument a format asks for
  // beyond those given fills as empty text, and flags and widths are not applied.
  for (const Case& c : cases)
    EXPECT_EQ(FillMessage(c.format, c.args), c.filled) << c.format;
}

TEST(Messages, SpeakRussianFromTheCatalogAndEnglishWithout) {
  SpeakLanguage(Language::kRussian, FT_CATALOG_DIR);
  // The Russian form follows the count: 1 and 21 share one form, 3 takes another and 11 a third.
  EXPECT_EQ(Trn("%d record", "%d records", 1, 1), "1 запись");
  EXPECT_EQ(Trn("%d record", "%d records", 3, 3), "3 записи");
  EXPECT_EQ(Trn("%d record", "%d records", 11, 11), "11 записей");
  EXPECT_EQ(Trn("%d record", "%d records", 21, 21), "21 запись");
  EXPECT_EQ(Trf("%s: is a folder", "a/folder"), "a/folder: это папка");

  SpeakLanguage(Language::kRussian, "/nonexistent");
  // With no catalog in the folder, the English text is used and the count picks its plural, so 5
  // gives "records".
  EXPECT_EQ(Trn("%d record", "%d records", 5, 5), "5 records");
  EXPECT_EQ(Trf("%s: is a folder", "a/folder"), "a/folder: is a folder");
}

}  // namespace
}  // namespace dbf
