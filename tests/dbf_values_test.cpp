// Field values: stored forms of the five types, numbers, dates, code pages.
#include <algorithm>
#include <cmath>
#include <random>

#include "test_support.h"

using namespace dbf;
using namespace testing_support;

namespace {

// Each expected text is the number cut, not rounded, to its decimals, after rounding at one extra
// decimal. So 1.9999 becomes 2.000 at three places and then 2.00, while 1.999 stays 1.99. The
// width is intWidth plus a point and the decimals, padded on the left: 4 and 2 give 7 characters,
// as in "  12.50". It is a minimum only, since 1234567.89 runs past it. Without decimals there is
// no point, and a negative value that cuts to zero loses its sign ("0.00").
TEST(FormatNumberTest, TruncatesWithAGuardDigit) {
  struct Case {
    long double x;
    // Digits before the point, a minus sign included: -0.9999 with 2 and 2 needs all five
    // characters of "-1.00".
    int intWidth;
    int decimals;
    const char* text;
  } cases[] = {
      {12.5, 4, 2, "  12.50"},
      {3.14159, 4, 2, "   3.14"},
      {2.675, 4, 2, "   2.67"},
      {1.999, 4, 2, "   1.99"},
      {1.9999, 4, 2, "   2.00"},
      {0.105, 4, 2, "   0.10"},
      {9.9999, 4, 2, "  10.00"},
      {-1.5, 4, 2, "  -1.50"},
      {-0.5, 4, 2, "  -0.50"},
      {1234567.891, 4, 2, "1234567.89"},
      {123.456, 10, 0, "       123"},
      {2.7, 0, 0, "2"},
      {-2.7, 0, 0, "-2"},
      {-0.001, 1, 2, "0.00"},
      {-0.9999, 2, 2, "-1.00"},
      {0, 10, 2, "         0.00"},
      {1e19L, 0, 0, "10000000000000000000"},  // past 64 bits: no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.x, static_cast<std::uint8_t>(c.intWidth),
                           static_cast<std::uint8_t>(c.decimals)),
              c.text)
        << static_cast<double>(c.x);
  }
  // Doubles arrive as doubles too: the guard digit absorbs their binary error.
  EXPECT_EQ(FormatNumber(static_cast<double>(2.675), 1, 2), "2.67");
  // The double nearest 0.29 lies just below it, so a plain cut at two decimals would give 0.28;
  // the extra rounding digit brings it back to 0.29.
  EXPECT_EQ(FormatNumber(static_cast<double>(0.29), 1, 2), "0.29");
}

// Either '.' or ',' is taken as the decimal separator, but only one of them, once. Spaces around
// the number, a leading '+' and an exponent with its own sign are accepted. Anything else reads as
// 0 rather than failing: two separators, inner spaces, trailing letters, hex, inf, nan, an
// overflowing exponent, or nothing at all. A bare fraction such as ",5" or ".5" is still read.
TEST(ParseNumberTest, ReadsOneSeparatorEitherWay) {
  struct Case {
    const char* text;
    long double value;
  } cases[] = {
      {"1.5", 1.5L},     {"1,5", 1.5L},    {"  -12,25  ", -12.25L},
      {"+3", 3},         {"1e3", 1000},    {"2,5E-1", 0.25L},
      {",5", 0.5L},      {"", 0},          {"   ", 0},
      {"abc", 0},        {"1.2.3", 0},     {"1,2,3", 0},
      {"1 000", 0},      {"1e", 0},        {"-", 0},
      {"12a", 0},        {"inf", 0},       {"nan", 0},
      {"1e99999", 0},    {"0x10", 0},      {"1,2.3", 0},
      {"1.2,3", 0},      {".5", 0.5L},     {"1e5.", 0},
      {" 7.25 ", 7.25L}, {"-1.5e2", -150}, {"1.5E+2", 150},
  };
  // Results are compared exactly as long doubles, so each expected value must be one the parser
  // can produce bit for bit, as the binary-exact fractions here are.
  for (const Case& c : cases)
    EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

// Floats print with a comma and at most 15 significant digits. So 1/3 gives fifteen threes and
// 0.1+0.2 collapses to "0,3". Small and large magnitudes switch to an "E" exponent: -0.00001 and
// 123456789012345 stay plain, while 1e-6 and 1e15 do not. Strings come back untouched, trailing
// space included, a null value gives "", booleans give "True"/"False" and dates give
// day.month.year with zeros.
TEST(ValueTextTest, TextFormsOfValues) {
  struct Case {
    FieldValue value;
    const char* text;
  } cases[] = {
      {FieldValue{}, ""},
      {std::string("abc "), "abc "},
      {std::int64_t{-42}, "-42"},
      {1.5, "1,5"},
      {0.1, "0,1"},
      {100.0, "100"},
      {-0.00001, "-0,00001"},
      {1e-6, "1E-6"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1.0 / 3, "0,333333333333333"},
      {0.1 + 0.2, "0,3"},
      {true, "True"},
      {false, "False"},
      {TDate{2026, 3, 5}, "05.03.2026"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValueToText(c.value), c.text);
}

// FloatToText writes the comma form, and ParseNumber must read it back to the very same double, so
// 15 digits are enough for every value listed.
TEST(ValueTextTest, FloatTextReadsBackForFifteenDigits) {
  for (double x : {1.5, -2.25, 1234.5678, 1e-5, 9.87654321e20, 123456.789012345, 0.007}) {
    EXPECT_EQ(static_cast<double>(ParseNumber(FloatToText(x))), x) << FloatToText(x);
  }
}

// Numeric sizes pack the width in the low byte and the decimals in the high one. A logical field
// takes any truthy text ("yes") as T, and "0", "" or null as F. A date string keeps its first
// eight characters. Number strings may use either separator, and unreadable ones store 0.
// Character fields get a float's comma text, and null gives an empty string.
TEST(ValueToFieldTextTest, StoredFormsByType) {
  // `<<` binds tighter than `|`, so this is 6 + 2*256 = 518: width 6, 2 decimals, as the
  // six-character "  1.50" shows.
  const std::uint16_t n62 = 6 | 2 << 8;
  struct Case {
    FieldValue value;
    char type;
    std::uint16_t size;
    const char* text;
  } cases[] = {
      {true, 'L', 1, "T"},
      {std::string("yes"), 'L', 1, "T"},
      {std::string("0"), 'L', 1, "F"},
      {std::string(""), 'L', 1, "F"},
      {FieldValue{}, 'L', 1, "F"},
      {TDate{2026, 3, 5}, 'D', 8, "20260305"},
      {std::string("20240229xyz"), 'D', 8, "20240229"},
      {std::string("1.5"), 'N', n62, "  1.50"},
      {std::string("1,5"), 'N', n62, "  1.50"},
      {1.5, 'N', n62, "  1.50"},
      {std::string("letters"), 'N', n62, "  0.00"},
      {12345.67, 'N', 5 | 2 << 8, "12345.67"},  // cut to the width when stored
      {FieldValue{}, 'N', 5, "    0"},
      {std::int64_t{7}, 'N', 3, "  7"},
      {std::string("x"), 'N', 2 | 2 << 8, "0.00"},  // no room: cut when stored
      {2.5, 'C', 10, "2,5"},
      {FieldValue{}, 'C', 10, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValueToFieldText(c.value, c.type, c.size), c.text)
        << c.type << " " << ValueToText(c.value);
  }
}

// An impossible day (30 February), empty or null input, a dashed form and a float all raise
// ConversionError instead of storing something. This holds even for 46086, which DateToSerial maps
// to 2026-03-05 elsewhere in this file.
TEST(ValueToFieldTextTest, DatesThatAreNoDatesRaise) {
  for (FieldValue v : {FieldValue(std::string("20260230")), FieldValue(std::string("")),
                       FieldValue{}, FieldValue(std::string("2026-03-05")), FieldValue(46086.0)}) {
    EXPECT_THROW(ValueToFieldText(v, 'D', 8), ConversionError) << ValueToText(v);
  }
  // The error keeps the offending text apart from its message, so callers can report the field
  // content without parsing what().
  try {
    FieldTextToValue("20261301", 'D');
    FAIL();
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.Text(), "20261301");
    EXPECT_EQ(std::string(e.what()), "'20261301' is not a valid date");
  }
}

// A blank or all-zero date reads as 1900-01-01, and a bare year reads as 1 January of it. A year 0
// with a real month and day still throws, since IsValidDate rejects year 0. Unknown field types
// come back as their raw string.
TEST(FieldTextToValueTest, ValuesByType) {
  EXPECT_EQ(FieldTextToValue("        ", 'D'), FieldValue(TDate{1900, 1, 1}));
  EXPECT_EQ(FieldTextToValue("2026", 'D'), FieldValue(TDate{2026, 1, 1}));
  EXPECT_EQ(FieldTextToValue("00000000", 'D'), FieldValue(TDate{1900, 1, 1}));
  EXPECT_THROW(FieldTextToValue("00000101", 'D'), ConversionError);
  EXPECT_EQ(FieldTextToValue("y", 'L'), FieldValue(true));
  EXPECT_EQ(FieldTextToValue("?", 'L'), FieldValue(false));
  EXPECT_EQ(FieldTextToValue("  12.50", 'N'), FieldValue(12.5));
  EXPECT_EQ(FieldTextToValue("AB  ", 'C'), FieldValue(std::string("AB  ")));
  EXPECT_EQ(FieldTextToValue("x", '?'), FieldValue(std::string("x")));
}

// Serial 0 is 1899-12-30, and 1900-01-01 is 2 because 1900 has no 29 February here. Round trips
// hold from year 1 to 9999. A fractional serial drops its time part, and a serial far out of range
// yields no date.
TEST(DateTest, SerialsCountFromTheEndOf1899) {
  EXPECT_EQ(DateToSerial(TDate{1899, 12, 30}), 0);
  EXPECT_EQ(DateToSerial(TDate{1900, 1, 1}), 2);
  EXPECT_EQ(DateToSerial(TDate{2026, 3, 5}), 46086);
  for (TDate d : {TDate{1, 1, 1}, TDate{1600, 2, 29}, TDate{2026, 12, 31}, TDate{9999, 12, 31}}) {
    EXPECT_EQ(SerialToDate(DateToSerial(d)), d);
  }
  EXPECT_EQ(SerialToDate(46086.75), (TDate{2026, 3, 5}));
  EXPECT_FALSE(SerialToDate(1e12).has_value());
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_FALSE(IsValidDate(0, 1, 1));
}

// IntToStrZero(width, n) pads with zeros but never cuts. IntPow takes the exponent first, so
// IntPow(3, -2) is (-2)^3 = -8 and IntPow(0, 9) is 9^0 = 1. LastCharPos counts from 1: the last
// '.' of "old.town.dbf" sits at index 8, so it returns 9, and 0 means not found. LatinUpper and
// SameTextLatin fold case only for a-z and leave bytes from 0x80 untouched.
TEST(HelpersTest, SmallTextHelpers) {
  EXPECT_EQ(IntToStrZero(3, 7), "007");
  EXPECT_EQ(IntToStrZero(3, 1000), "1000");
  EXPECT_EQ(IntToStrZero(0, 5), "5");
  EXPECT_EQ(IntToStrZero(3, -5), "0-5");  // the sign counts and stays behind the zeros
  EXPECT_EQ(RepeatStr("ab", 3), "ababab");
  EXPECT_EQ(RepeatStr("ab", 0), "");
  EXPECT_EQ(IntPow(0, 9), 1);
  EXPECT_EQ(IntPow(3, -2), -8);
  EXPECT_EQ(IntPow(10, 10), 10000000000);
  EXPECT_EQ(LastCharPos("old.town.dbf", '.'), 9);
  EXPECT_EQ(LastCharPos("town", '.'), 0);
  EXPECT_EQ(LatinUpper("abz\xE0"), "ABZ\xE0");
  EXPECT_TRUE(SameTextLatin("Name", "nAME"));
  EXPECT_FALSE(SameTextLatin("\xC0", "\xE0"));
}

// The signs both code pages have, as 866 byte, 1251 byte and the character.
struct SharedSignCase {
  unsigned char oem;
  unsigned char ansi;
  const char* utf8;
};
// Eleven signs that exist in both code pages, so they must map to each other both ways and never
// become look-alikes.
constexpr SharedSignCase kSharedSigns[] = {
    {0xF2, 0xAA, "Є"}, {0xF3, 0xBA, "є"}, {0xF4, 0xAF, "Ї"},      {0xF5, 0xBF, "ї"},
    {0xF6, 0xA1, "Ў"}, {0xF7, 0xA2, "ў"}, {0xF8, 0xB0, "°"},      {0xFA, 0xB7, "·"},
    {0xFC, 0xB9, "№"}, {0xFD, 0xA4, "¤"}, {0xFF, 0xA0, "\u00A0"},
};

// Linear search of kSharedSigns, looking at the 866 column when oem is true and at the 1251 column
// otherwise.
bool IsSharedSign(unsigned char b, bool oem) {
  for (const SharedSignCase& c : kSharedSigns) {
    if ((oem ? c.oem : c.ansi) == b) return true;
  }
  return false;
}

// Every byte either moves to its counterpart, stays (below 0x80), or, having
// no counterpart, becomes a one-byte look-alike below 0x80: 51 bytes each way.
TEST(CodePageTest, EveryByteHasAFormOnTheOtherSide) {
  int lookAlikes1251 = 0;
  int lookAlikes866 = 0;
  // Each of the 256 single bytes is converted on its own, once in each direction.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const auto byte = static_cast<unsigned char>(b);
    // Cyrillic letters in 1251 are 0xC0-0xFF plus 0xA8 and 0xB8: 64 + 2 = 66 bytes.
    const bool cyrillic1251 = byte >= 0xC0 || byte == 0xA8 || byte == 0xB8;
    // Cyrillic letters in 866 are 0x80-0xAF (48) and 0xE0-0xF1 (18), again 66 bytes in all.
    const bool cyrillic866 = b <= 0xAF ? b >= 0x80 : (b >= 0xE0 && b <= 0xF1);
    if (b < 0x80) {
      EXPECT_EQ(AnsiToOem(one), one) << b;
      EXPECT_EQ(OemToAnsi(one), one) << b;
      continue;
    }
    // Letters and shared signs must come back unchanged from the other page. Every other byte must
    // turn into a single ASCII byte.
    if (cyrillic1251 || IsSharedSign(byte, false)) {
      EXPECT_EQ(OemToAnsi(AnsiToOem(one)), one) << b;
    } else {
      ++lookAlikes1251;
      EXPECT_LT(static_cast<unsigned char>(AnsiToOem(one)[0]), 0x80) << b;
    }
    if (cyrillic866 || IsSharedSign(byte, true)) {
      EXPECT_EQ(AnsiToOem(OemToAnsi(one)), one) << b;
    } else {
      ++lookAlikes866;
      EXPECT_LT(static_cast<unsigned char>(OemToAnsi(one)[0]), 0x80) << b;
    }
  }
  // 128 high bytes, less 66 letters and 11 shared signs, leaves 51 look-alikes on each side.
  EXPECT_EQ(lookAlikes1251, 51);
  EXPECT_EQ(lookAlikes866, 51);
  EXPECT_EQ(AnsiToOem("\xA8\xEB\xEA\xE0"), "\xF0\xAB\xAA\xA0");
  // The letter ranges move as whole blocks: 1251's C0-DF become 80-9F, E0-EF become A0-AF, F0-FF
  // become E0-EF, and B8 becomes F1.
  EXPECT_EQ(AnsiToOem("\xC0\xDF\xE0\xEF\xF0\xFF\xB8"), "\x80\x9F\xA0\xAF\xE0\xEF\xF1");
}

// Signs without a counterpart become what looks like them, width for width.
TEST(CodePageTest, SignsWithoutACounterpartBecomeLookAlikes) {
  // Each sign maps to a single byte, so an ellipsis becomes one '.' and a text keeps its byte
  // length through the round trip.
  struct Case {
    const char* utf8;      // the text in 1251
    const char* expected;  // what comes back after 1251 -> 866 -> 1251
  } fromAnsi[] = {
      {"«Ромашка» — №1… “да”", "\"Ромашка\" - №1. \"да\""},
      {"„а“ ‘б’ ‚в – г • д", "\"а\" 'б' 'в - г * д"},
      {"€ ‰ ™ © ® § Ђ ґ", "? ? ? ? ? ? ? ?"},
  };
  // The text passes through UTF-8, 1251, 866 and back. Only signs without an 866 form change:
  // quotes become '"' or '\'', dashes '-', the bullet '*', and those with no likeness '?'.
  for (const Case& c : fromAnsi) {
    EXPECT_EQ(Cp1251ToUtf8(OemToAnsi(AnsiToOem(Utf8ToCp1251(c.utf8)))), c.expected) << c.utf8;
  }
  // 866 box drawing, shades, blocks and the signs 1251 lacks ("∙ √ ■").
  EXPECT_EQ(OemToAnsi("\xDA\xC4\xC2\xCD\xBF \xB3\xBA\xCE\xC5 \xB0\xB1\xB2\xDB\xDF \xF9\xFB\xFE"),
            "+-+-+ ||++ ????? ???");
  // A document number beside box drawing.
  EXPECT_EQ(OemToAnsi("\xFC\xC4\xB0\xFF"), "\xB9-?\xA0");
}

// Besides mapping both ways, each shared byte in 1251 must decode to exactly the character listed
// in kSharedSigns.
TEST(CodePageTest, SharedSignsKeepTheirCharacter) {
  for (const SharedSignCase& c : kSharedSigns) {
    const std::string oem(1, static_cast<char>(c.oem));
    const std::string ansi(1, static_cast<char>(c.ansi));
    EXPECT_EQ(Cp1251ToUtf8(ansi), c.utf8) << c.utf8;
    EXPECT_EQ(AnsiToOem(ansi), oem) << c.utf8;
    EXPECT_EQ(OemToAnsi(oem), ansi) << c.utf8;
  }
  // A document number inside Cyrillic text.
  EXPECT_EQ(AnsiToOem("\xB9 5\xB0\xC0"), "\xFC 5\xF8\x80");
}

// Tables of Russian names and addresses, three records each, made from
// these words: the text shows its code page, read either way.
TEST(TextCodePageTest, RussianTextShowsItsCodePage) {
  // The texts built from these words run to 40 tables of three records, each with three 24-byte
  // fields: 216 bytes apiece.
  const std::vector<std::string> surnames = {
      "Иванов",   "Петров",  "Сидоров", "Кузнецов", "Смирнов",  "Попов",    "Васильев", "Соколов",
      "Михайлов", "Новиков", "Фёдоров", "Морозов",  "Волков",   "Алексеев", "Лебедев",  "Семёнов",
      "Егоров",   "Павлов",  "Козлов",  "Степанов", "Николаев", "Орлов",    "Андреев",  "Макаров"};
  const std::vector<std::string> names = {"Иван",    "Пётр",    "Сергей",  "Андрей", "Алексей",
                                          "Дмитрий", "Николай", "Михаил",  "Ольга",  "Анна",
                                          "Мария",   "Елена",   "Татьяна", "Юрий",   "Галина"};
  const std::vector<std::string> towns = {"Москва", "Тверь",   "Омск",      "Пермь",    "Казань",
                                          "Самара", "Воронеж", "Ярославль", "Кострома", "Рязань",
                                          "Тула",   "Калуга",  "Смоленск",  "Псков"};
  const std::vector<std::string> streets = {"ул. Ленина",  "ул. Мира",      "ул. Садовая",
                                            "ул. Лесная",  "пр. Советский", "ул. Школьная",
                                            "наб. Речная", "пер. Заводской"};
  // A fixed seed and a linear congruential step make the tables the same on every run. The low 16
  // bits, which cycle quickly, are dropped before the modulo.
  std::uint32_t seed = 7;
  auto pick = [&seed](const std::vector<std::string>& words) -> const std::string& {
    seed = seed * 1103515245u + 12345u;
    return words[(seed >> 16) % words.size()];
  };
  int right = 0;
  int wrong = 0;
  for (int table = 0; table < 40; ++table) {
    std::string text;
    for (int record = 0; record < 3; ++record) {
      std::string fields[] = {pick(surnames) + " " + pick(names), pick(towns),
                              pick(streets) + ", " + std::to_string(table + record)};
      for (const std::string& field : fields) {
        std::string stored = Utf8ToCp1251(field);
        // Every fourth table in capitals, as many DOS tables are.
        for (char& c : stored) {
          const auto b = static_cast<unsigned char>(c);
          // In 1251 the small Cyrillic letters E0-FF lie exactly 0x20 above the capitals C0-DF.
          // Subtracting 0x20 therefore upper-cases them, while leaving B8, below E0, as it is.
          if (table % 4 == 0 && b >= 0xE0) c = static_cast<char>(b - 0x20);
        }
        // Every field is cut or space-padded to 24 bytes, as a fixed-width character field would
        // store it.
        stored.resize(24, ' ');
        text += stored;
      }
    }
    // Each table is judged twice, once as stored in 1251 and once converted to 866, so there are
    // 80 verdicts in all.
    for (const auto& [stored, codePage] :
         {std::pair{text, 1251}, std::pair{AnsiToOem(text), 866}}) {
      const int shown = TextCodePageOf(stored);
      // A verdict of 0, meaning undecided, counts as neither right nor wrong. Only naming the
      // other code page counts against the detector.
      right += shown == codePage;
      wrong += shown != codePage && shown != 0;
    }
  }
  // At most two of the 80 texts may stay undecided, and none may be misnamed.
  EXPECT_GE(right, 78);
  EXPECT_EQ(wrong, 0);
}

// uchardet and the letter model each tell short texts the other leaves
// undecided; where they name different code pages, or uchardet finds
// another Cyrillic code page, the text shows none.
TEST(TextCodePageTest, UchardetAndTheLetterModelDecideTogether) {
  struct Case {
    const char* what;
    std::string text;  // 1251 unless said otherwise
    // The result expected from TextCodePageOf: 0 means the text shows no code page.
    int shown;         // 866 or 1251 when in 866 or 1251; 0 for none
  };
  const Case cases[] = {
      {"both tell it", Utf8ToCp1251("Тверь"), 1251},
      {"both tell it, 866", AnsiToOem(Utf8ToCp1251("Тверь")), 866},
      {"only the model: uchardet takes it for 1252", Utf8ToCp1251("Орёл"), 1251},
      {"only the model, 866", AnsiToOem(Utf8ToCp1251("Ейск")), 866},
      {"only uchardet: too unlikely for the model", Utf8ToCp1251("Бирюков"), 1251},
      {"only uchardet, 866", AnsiToOem(Utf8ToCp1251("Бирюков")), 866},
      {"Latin and Cyrillic", AnsiToOem(Utf8ToCp1251("Дрель Makita HP-1630")), 866},
      {"too short for either", Utf8ToCp1251("Шуя"), 0},
      {"a record of each code page: they disagree",
       AnsiToOem(Utf8ToCp1251("Кострома")) + " " + Utf8ToCp1251("Шевченко"), 0},
      {"capitals of 1251, which uchardet takes for KOI8-R", Utf8ToCp1251("МОРОЗОВ НИКОЛАЙ МОСКВА"),
       1251},
      {"KOI8-R, which reads as 1251 too", "\xCE\xC5\xD7\xC5\xD2\xCE\xD9\xCA \xCE\xCF\xCD\xC5\xD2",
       0},
      {"capitals of KOI8-R, which uchardet takes for 1251",
       "--maintenance-db=\xE9\xED\xF1 \xE2\xE4", 0},
      {"UTF-8", "Привет, мир", 0},
      {"1252", "Caf\xE9 cr\xE8me", 0},
      {"box drawing of 866, a few words of 1251 capitals with a sign",
       "\xCD\xC0\xC1\xC8 \xC5\xCC\xC5\xBF", 0},
      {"1252 capitals", "\xC4\xD6\xDC", 0},
      {"digits", "12 345,67", 0},
  };
  // The failure message names the case, so a failing row can be found without its bytes.
  for (const Case& c : cases)
    EXPECT_EQ(TextCodePageOf(c.text), c.shown) << c.what;
}

// Text without Cyrillic letters shows no code page, whatever its bytes from
// 0x80 on: box drawing of 866, accented Latin letters of 1252.
TEST(TextCodePageTest, TextWithoutCyrillicShowsNone) {
  // An 866 box frame around ASCII figures, repeated 20 times together with a run of line and shade
  // bytes, gives plenty of high bytes but no letters.
  std::string frame = "\xC9" + std::string(30, '\xCD') + "\xBB\xBA Total: 12 345  \xB3  67,8 \xBA";
  std::string boxes;
  for (int k = 0; k < 20; ++k)
    boxes += frame + "\xC3\xC4\xC5\xC4\xB4\xDA\xBF\xC0\xD9\xB0\xB1\xB2\xDB ";
  const std::string latin1 =
      "Caf\xE9 cr\xE8me br\xFBl\xE9"
      "e, Gr\xF6\xDF"
      "e Stra\xDF"
      "e M\xFCller, se\xF1or Mu\xF1oz, a\xE7\xE3o na\xE7\xE3o cora\xE7\xE3o, \xE9l\xE8ve \xE0 "
      "Gen\xE8ve ";
  // Four texts: spaces only, plain ASCII, 866 box drawing, and accented Latin-1 letters repeated
  // four times. Each must show no code page.
  for (const std::string& text :
       {std::string(2000, ' '), std::string("Smith John 12345 London Baker Street ") + "2026",
        boxes, latin1 + latin1 + latin1 + latin1}) {
    EXPECT_EQ(TextCodePageOf(text), 0) << text.substr(0, 40);
  }
}

TEST(CodePageTest, Utf8Conversions) {
  EXPECT_EQ(Cp1251ToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2 A"), "Привет A");
  EXPECT_EQ(Utf8ToCp1251("Ёж"), "\xA8\xE6");
  EXPECT_EQ(Utf8ToCp1251("a€b"),
            "a\x88"
            "b");
  EXPECT_EQ(Utf8ToCp1251("日本"), "??");
}

// ------------------------------------------------------------ the record buffer

class FieldAccessTest : public TableTest {
 protected:
  // Today is fixed because a blank record fills its date field with today's date, as
  // BlankRecordHoldsDefaults expects. The two extra 5-byte numeric fields, with 2 and 0 decimals,
  // exercise cuts at narrow widths.
  void SetUp() override {
    TableTest::SetUp();
    SetTodayForTesting(TDate{2026, 3, 5});
    TDBF_Fields f = PeopleFields(true);
    AddField(f, "N52", 'N', 5, 2);
    AddField(f, "N50", 'N', 5, 0);
    CreateTableFile(dbf::OsFileSystem(), Path("t"), f);
    ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
    GoToEnd(h, false);
  }
  // The last buffer byte is dropped. The tests then read this layout: byte 0 the record flag, NAME
  // 1-20, SUM 21-30, OK 31, DAY 32-39, NOTE 40-49, N52 50-54, N50 55-59, 60 bytes in all.
  std::string Record() { return std::string(h.Data->Buffer.begin(), h.Data->Buffer.end() - 1); }
  std::string Bytes(std::size_t at, std::size_t n) { return Record().substr(at, n); }
  TDBF_Table h;
};

// Field names match regardless of case. Values are cut or space-padded to the 20-byte width, and
// null writes spaces. An unknown name is ignored, and an index past the fields reads as an empty
// string.
TEST_F(FieldAccessTest, CharacterFieldsArePaddedOrCut) {
  SetFieldValue(h, "name", std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  EXPECT_EQ(Bytes(1, 20), "ABCDEFGHIJKLMNOPQRST");
  SetFieldValue(h, "NAME", std::string("abc"));
  EXPECT_EQ(Bytes(1, 20), "abc" + std::string(17, ' '));
  EXPECT_EQ(GetFieldValue(h, 0), FieldValue("abc" + std::string(17, ' ')));
  SetFieldValue(h, "NAME", FieldValue{});
  EXPECT_EQ(Bytes(1, 20), std::string(20, ' '));
  SetFieldValue(h, "NOSUCH", std::string("x"));  // ignored
  EXPECT_EQ(GetFieldValue(h, 200), FieldValue(std::string()));
}

// Only the ten SUM bytes may change, which is checked by restoring them and comparing whole
// records. Reading gives back the stored 3.14, not the 3.14159 that was set. N52 keeps the first
// five characters of "12345.67", and null stores a zero.
TEST_F(FieldAccessTest, NumberFieldChangesOnlyItsOwnBytes) {
  std::string before = Record();
  SetFieldValue(h, "SUM", 3.14159);
  std::string after = Record();
  EXPECT_EQ(after.substr(21, 10), "      3.14");
  after.replace(21, 10, before.substr(21, 10));
  EXPECT_EQ(after, before);
  EXPECT_EQ(GetFieldValue(h, 1), FieldValue(3.14));
  SetFieldValue(h, "N52", 12345.67);
  EXPECT_EQ(Bytes(50, 5), "12345");
  SetFieldValue(h, "N50", FieldValue{});
  EXPECT_EQ(Bytes(55, 5), "    0");
}

// A cut is counted only when it drops a significant digit. In 5.2, "-99.50" losing its final zero
// is silent, while "123.45" becoming "123.4" counts. 0x1p80 is 2^80, which has 25 integer digits
// and cannot fit 24 bytes. Expected counts: WIDE 1, N52 2, N50 1.
TEST_F(TableTest, OnlyCutsThatChangeTheNumberAreCounted) {
  TDBF_Fields f;
  AddField(f, "WIDE", 'N', 24, 15);
  AddField(f, "N52", 'N', 5, 2);
  AddField(f, "N50", 'N', 5, 0);
  CreateTableFile(dbf::OsFileSystem(), Path("t"), f);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
  GoToEnd(h, false);
  struct Case {
    const char* field;
    FieldValue value;
    const char* stored;
    bool counted;
  } cases[] = {
      {"WIDE", 123456789.5, "123456789.50000000000000", false},  // trailing zeros only
      {"WIDE", 1e20, "100000000000000000000.00", false},
      {"WIDE", 0x1p80, "120892581961462", true},  // 25 digits lose their last one
      {"N52", 123.0, "123.0", false},
      {"N52", -99.5, "-99.5", false},
      {"N52", 12345.67, "12345", true},
      {"N52", 123.45, "123.4", true},
      {"N50", std::int64_t{123456}, "12345", true},
      {"N50", std::string("99999"), "99999", false},  // fits: no cut at all
  };
  std::map<std::string, std::uint64_t> expected;
  for (const Case& c : cases) {
    SetFieldValue(h, c.field, c.value);
    // Displacement is the field's offset in the record buffer, and Width() its byte count.
    // Together they select exactly the stored text.
    const TDBF_Field& field = h.Data->Fields.Items[FieldIndexByName(h, c.field)];
    // Compared as far as the case gives it: a double has no more digits.
    const std::string stored(
        reinterpret_cast<const char*>(h.Data->Buffer.data()) + field.Displacement, field.Width());
    EXPECT_EQ(stored.substr(0, std::strlen(c.stored)), c.stored) << c.field << " " << c.stored;
    if (c.counted) ++expected[c.field];
  }
  std::vector<FieldCuts> wanted;
  for (const char* name : {"WIDE", "N52", "N50"}) {
    // NumbersCut lists only fields with at least one counted cut, in declaration order, so
    // untouched fields must be left out here too.
    if (expected[name] > 0) wanted.push_back({name, expected[name]});
  }
  EXPECT_EQ(NumbersCut(h), wanted);
  CloseTable(h);
}

// A rejected date throws before any byte is written, so the record is left exactly as it was.
TEST_F(FieldAccessTest, LogicalAndDateFields) {
  SetFieldValue(h, "OK", true);
  EXPECT_EQ(Bytes(31, 1), "T");
  SetFieldValue(h, "OK", std::string("0"));
  EXPECT_EQ(Bytes(31, 1), "F");
  SetFieldValue(h, "DAY", TDate{2026, 3, 5});
  EXPECT_EQ(Bytes(32, 8), "20260305");
  EXPECT_EQ(GetFieldValue(h, 3), FieldValue(TDate{2026, 3, 5}));

  std::string before = Record();
  EXPECT_THROW(SetFieldValue(h, "DAY", std::string("20260230")), ConversionError);
  EXPECT_EQ(Record(), before);
}

// A zero-filled record reads as the empty value of each type, and the date reads as 1900-01-01,
// the same as a blank date.
TEST_F(FieldAccessTest, FieldsStartingWithZeroReadEmpty) {
  std::fill(h.Data->Buffer.begin() + 1, h.Data->Buffer.end(), '\0');
  EXPECT_EQ(GetFieldValue(h, 0), FieldValue(std::string()));
  EXPECT_EQ(GetFieldValue(h, 1), FieldValue(0.0));
  EXPECT_EQ(GetFieldValue(h, 2), FieldValue(false));
  EXPECT_EQ(GetFieldValue(h, 3), FieldValue(TDate{1900, 1, 1}));
}

// A NUL ends a text wherever it stands, before, in or after a run of eight
// bytes, and what follows it is not read, whether the text is handed back
// or written where the caller keeps it.
TEST_F(FieldAccessTest, ATextEndsAtItsFirstNul) {
  // Byte 2 is 0x01, a control byte that is not a terminator, so only a true NUL may end the text.
  const std::string field = std::string("AB\x01") + "CDEFGHIJKLMNOP" + "   ";
  ASSERT_EQ(field.size(), 20u);
  // The NUL is placed at every offset 0-19, and at == 20 means no NUL at all. At 20, text is the
  // whole field, kept drops its three trailing spaces and blanks must be 3. At 0, find_last_not_of
  // returns npos and npos + 1 wraps to 0, so kept is empty.
  for (std::size_t at = 0; at <= field.size(); ++at) {
    SCOPED_TRACE(at);
    std::string bytes = field;
    if (at < bytes.size()) bytes[at] = '\0';
    std::copy(bytes.begin(), bytes.end(), h.Data->Buffer.begin() + 1);
    const std::string text = field.substr(0, at);
    const std::string kept = text.substr(0, text.find_last_not_of(' ') + 1);
    std::string scratch;
    // Preset to 99 so that a call which fails to set the count shows up.
    std::size_t blanks = 99;
    EXPECT_EQ(ReadPlainText(h, 0, scratch, blanks), kept);
    EXPECT_EQ(blanks, text.size() - kept.size());
    // GetFieldValue stops at the NUL too, but keeps trailing spaces. Only the ReadPlainText forms
    // trim and report them.
    EXPECT_EQ(GetFieldValue(h, 0), FieldValue(text));
    // PlainTextRoom gives the room the caller must provide. ReadPlainTextTo returns the kept
    // length, and bytes after it are not checked.
    std::string out(PlainTextRoom(h, 0), '?');
    blanks = 99;
    EXPECT_EQ(out.substr(0, ReadPlainTextTo(h, 0, out.data(), blanks)), kept);
    EXPECT_EQ(blanks, text.size() - kept.size());
  }
}

// Defaults are spaces for text and memo, right-aligned zeros for numbers, "F" for logical, and the
// date fixed in SetUp.
TEST_F(FieldAccessTest, BlankRecordHoldsDefaults) {
  BlankRecord(h);
  EXPECT_EQ(Record(), std::string(1, '\n') + std::string(20, ' ') + "         0" + "F" +
                          "20260305" + std::string(10, ' ') + "    0" + "    0");
  h.RowStartByte = 32;
  // With false only byte 0 becomes a space; with true all 60 bytes do.
  ClearRecord(h, false);
  EXPECT_EQ(Record()[0], ' ');
  ClearRecord(h, true);
  EXPECT_EQ(Record(), std::string(60, ' '));
}

// In kTableHolds866 mode, 1251 text from the program is stored as 866 and read back as 1251. kNone
// stores bytes as given. An unknown mode value converts nothing, so the word written under kNone
// reads back unchanged.
TEST_F(FieldAccessTest, CodePageModesConvertTextBothWays) {
  const std::string word = "\xA8\xEB\xEA\xE0";  // a Cyrillic word in 1251
  h.CodePage = dbf::CodePageMode::kTableHolds866;
  SetFieldValue(h, "NAME", word);
  EXPECT_EQ(Bytes(1, 4), "\xF0\xAB\xAA\xA0");
  EXPECT_EQ(GetFieldValueTrimmed(h, "NAME"), FieldValue(word));
  EXPECT_EQ(GetFieldValue(h, 1), FieldValue(0.0));  // numbers are not converted
  h.CodePage = dbf::CodePageMode::kNone;
  SetFieldValue(h, "NAME", word);
  EXPECT_EQ(Bytes(1, 4), word);
  h.CodePage = static_cast<dbf::CodePageMode>(7);  // unknown modes convert nothing
  EXPECT_EQ(GetFieldValueTrimmed(h, "NAME"), FieldValue(word));
}

// The look-alikes are counted per field where they are made, reading and
// writing apart, with the record of the first.
TEST_F(FieldAccessTest, LookAlikesAreCountedPerFieldWithTheirFirstRecord) {
  // Each record's values are written before the next is set, so the look-alike tallies can attach
  // a source row number to the first occurrence.
  h.CodePage = dbf::CodePageMode::kTableHolds866;
  SetFieldValue(h, "NAME", Utf8ToCp1251("Дом"));
  WriteRecord(h, false, false);
  SetFieldValue(h, "NAME", Utf8ToCp1251("«Дом» — №1…"));  // 4 look-alikes in record 2
  SetFieldValue(h, "NOTE", Utf8ToCp1251("а–б"));
  WriteRecord(h, false, false);
  SetFieldValue(h, "NAME", Utf8ToCp1251("“да”"));
  WriteRecord(h, false, false);
  // NAME collects 4 look-alikes in row 2 and 2 in row 3 (6, first in row 2). NOTE has one dash (1,
  // first in row 2), 7 in all. Nothing was read yet, so the read tally stays empty.
  EXPECT_EQ(LookAlikesWritten(h),
            (std::vector<FieldLookAlikes>{{"NAME", 6, 2, 866}, {"NOTE", 1, 2, 866}}));
  EXPECT_EQ(LookAlikesWrittenInAll(h), 7u);
  EXPECT_EQ(LookAlikeWarningLine(LookAlikesWritten(h)[0]),
            "warning: 6 characters of field NAME have no form in 866 and were written as "
            "look-alikes; first at source row 2");
  EXPECT_EQ(LookAlikeNotice(LookAlikesWritten(h)),
            "Signs 866 lacks were written as look-alikes: NAME (6, the first in row 2), NOTE (1, "
            "the first in row 2)");
  EXPECT_TRUE(LookAlikesRead(h).empty());
  CloseTable(h);

  // Read as 1251 text, the 866 bytes of "Дом" (84 AE AC) are signs of 1251
  // that 866 lacks: a table read in the wrong code page shows it.
  h.CodePage = dbf::CodePageMode::kTableHolds1251;
  // The code page is set before opening and stays in force for the reopened table. Write tallies
  // start empty after the reopen.
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
  EXPECT_TRUE(LookAlikesWritten(h).empty());
  // Reading every record's NAME fills the read tally. Only row 1 holds bytes that become
  // look-alikes, so there is one entry, first at row 1.
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true))
    GetFieldValue(h, 0);
  ASSERT_EQ(LookAlikesRead(h).size(), 1u);
  EXPECT_EQ(LookAlikesRead(h)[0].FirstRow, 1u);
  EXPECT_EQ(LookAlikesRead(h)[0].Lacking, 866);
  EXPECT_EQ(LookAlikeReadLine("t.dbf", {"NAME", 1, 3, 1251}),
            "t.dbf: 1 character of field NAME has no form in 1251 and was read as a look-alike; "
            "first at source row 3");
}

TEST_F(FieldAccessTest, MemoTextsGoToTheMemoFileInTheTablesCodePage) {
  // Here the program side is 866 and the table side 1251, so memo text is converted on the way to
  // the memo file.
  h.CodePage = dbf::CodePageMode::kTableHolds1251;
  const std::string oem = "\x8F\xE0\xA8\xA2\xA5\xE2";  // 866 on the program side
  SetFieldValue(h, "NOTE", oem);
  SetFieldValue(h, "SUM", 0.0);
  // The memo field in the record holds the memo's block number, right-aligned in ten characters,
  // not the text itself.
  EXPECT_EQ(Bytes(40, 10), "         1");
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(oem));
  WriteRecord(h, false, false);
  CloseTable(h);
  testing_support::Bytes dbt = ReadBytes(Path("t.dbt"));
  // Block 1 starts at byte 512 of the memo file. The text is stored there in 1251 and ends with a
  // 0x1A byte.
  EXPECT_EQ(Str(dbt, 512, 7), "\xCF\xF0\xE8\xE2\xE5\xF2\x1A");

  // With RawText the memo still reads back as the 866 text that was given. A numeric field,
  // however, comes back as its stored characters rather than a number.
  h.RawText = true;
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
  FirstRecord(h, true);
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(oem));
  EXPECT_EQ(GetFieldValue(h, 1), FieldValue(std::string("      0.00")));
  EXPECT_EQ(GetFieldValueTrimmed(h, "SUM"), FieldValue(std::string("0.00")));
}

TEST_F(FieldAccessTest, BlankMemoFieldKeepsItsSpaces) {
  // An unused memo field is read as its ten spaces; no memo block is looked up.
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(std::string(10, ' ')));
}

// Trimming strips spaces, tabs and control bytes such as 0x01 from both ends of text, and numbers
// stay numbers. An unknown name gives an empty string, while a table that was never opened gives a
// null value.
TEST_F(FieldAccessTest, ByNameGetters) {
  SetFieldValue(h, "NAME", std::string("  \tpadded\x01  "));
  EXPECT_EQ(GetFieldValueTrimmed(h, "NAME"), FieldValue(std::string("padded")));
  EXPECT_EQ(GetFieldValueByName(h, "nosuch"), FieldValue(std::string()));
  SetFieldValue(h, "SUM", 2.5);
  EXPECT_EQ(GetFieldValueTrimmed(h, "SUM"), FieldValue(2.5));
  TDBF_Table unopened;
  EXPECT_EQ(GetFieldValueByName(unopened, "NAME"), FieldValue{});
}

// Spoken in Russian, the windows' notices say what they always said, counts
// agree with their words, and names and values come out as they were given.
TEST(RussianMessagesTest, NoticesAndWarningsKeepTheirRussianAndTheirNames) {
  // The constructor loads the Russian catalog from FT_CATALOG_DIR. The destructor calls
  // SpeakLanguage again with a directory that does not exist, and it runs however the test ends.
  struct SpeakingRussian {
    SpeakingRussian() { SpeakLanguage(Language::kRussian, FT_CATALOG_DIR); }
    ~SpeakingRussian() { SpeakLanguage(Language::kRussian, "/nonexistent"); }
  } russian;
  // A field name given in 1251 must reach the Russian notice unchanged, so it is converted to
  // UTF-8 along with the rest.
  const std::vector<FieldLookAlikes> lookAlikes = {
      {"NAME", 6, 2, 866}, {"NOTE", 1, 2, 866}, {Utf8ToCp1251("ГОРОД"), 3, 7, 1251}};
  // Notices come out in 1251 and are converted before comparing, while warning lines and error
  // messages are compared as returned. The count words follow Russian plural forms: 1 число, 3
  // числа, 11 чисел.
  const std::pair<std::string, std::string> cases[] = {
      {Cp1251ToUtf8(CutNotice({{"AGE", 3}, {Utf8ToCp1251("СУММА"), 1}})),
       "Числа шире поля обрезаны: AGE (3), СУММА (1)"},
      {Cp1251ToUtf8(LookAlikeNotice(lookAlikes)),
       "Знаков нет в 866, записаны похожие: NAME (6, первый в строке 2), NOTE (1, первый в строке "
       "2); Знаков нет в 1251, записаны похожие: ГОРОД (3, первый в строке 7)"},
      {CutWarningLine({"AGE", 1}), "предупреждение: 1 число шире поля AGE обрезано по его ширине"},
      {CutWarningLine({"AGE", 3}), "предупреждение: 3 числа шире поля AGE обрезаны по его ширине"},
      {CutWarningLine({"AGE", 11}),
       "предупреждение: 11 чисел шире поля AGE обрезаны по его ширине"},
      {ConversionError("2026 Jan", expected::kDate).what(), "«2026 Jan» — не дата"},
  };
  for (const auto& [said, inRussian] : cases)
    EXPECT_EQ(said, inRussian);
}

}  // namespace

namespace {

// Numbers written to N fields, and numbers conditions compare, take a short
// cut past their text; it must read exactly as the text would.
TEST(NumberFieldTest, StoredNumbersAreTheTextsNumbers) {
  // A fixed seed keeps the 20,000 random samples the same on every run.
  std::mt19937_64 random(11);
  std::vector<double> samples = {0.1,
                                 2.675,
                                 1e-5,
                                 9.99999e-6,
                                 123456789012345.0,
                                 1e15,
                                 -0.5,
                                 1.0 / 3,
                                 0.1 + 0.2,
                                 12345.67,
                                 -1e-7,
                                 5e14,
                                 -0.05,
                                 0.001,
                                 -0.999,
                                 999999999999.875,
                                 1e12 - 0.5};
  for (int k = 0; k < 20000; ++k) {
    // Scale runs from -20 to 19. The mantissa is at most 99999.999 with three decimals, so samples
    // reach from about 1e-23 to 1e24, with signs alternating.
    const int scale = static_cast<int>(random() % 40) - 20;
    const double mantissa = static_cast<double>(random() % 100000000) / 1000;
    samples.push_back((k % 2 ? -1 : 1) * mantissa * std::pow(10.0, scale));
  }
  for (double x : samples) {
    // FloatAsRead must give exactly the number that the printed text reads back as. Every field
    // size must then store the same text, whether it gets the double or its text.
    ASSERT_EQ(FloatAsRead(x), ParseNumber(FloatToText(x))) << FloatToText(x);
    for (std::uint16_t size :
         {std::uint16_t{20 | 4 << 8}, std::uint16_t{12 | 2 << 8}, std::uint16_t{15},
          std::uint16_t{8 | 1 << 8}, std::uint16_t{10 | 3 << 8}, std::uint16_t{2 | 5 << 8}}) {
      ASSERT_EQ(ValueToFieldText(x, 'N', size), ValueToFieldText(FloatToText(x), 'N', size))
          << FloatToText(x);
    }
  }
}

// Whole numbers, integers among them, are written as their digits without
// the general path: the same text, at every width, up to where 64 bits end.
TEST(NumberFieldTest, WholeNumbersAreTheirTextsNumbers) {
  std::vector<std::int64_t> samples = {0,
                                       1,
                                       -1,
                                       7,
                                       -45,
                                       99999,
                                       100000,
                                       999'999'999'999'999,
                                       -999'999'999'999'999,
                                       8'999'999'999'999'999'999,
                                       -8'999'999'999'999'999'999,
                                       9'000'000'000'000'000'000,
                                       -9'000'000'000'000'000'000,
                                       INT64_MAX,
                                       INT64_MIN + 1};
  std::mt19937_64 random(5);
  // Shifting right by 1 to 63 bits keeps each value within 63 bits, so the cast to int64 never
  // turns it negative before the sign is applied.
  for (int k = 0; k < 2000; ++k)
    samples.push_back(static_cast<std::int64_t>(random() >> (1 + random() % 63)) *
                      (k % 2 ? -1 : 1));
  for (std::int64_t n : samples) {
    for (std::uint16_t size : {std::uint16_t{1}, std::uint16_t{5}, std::uint16_t{20 | 4 << 8},
                               std::uint16_t{3 | 2 << 8}, std::uint16_t{255 | 255 << 8}}) {
      const std::string text = std::to_string(n);
      ASSERT_EQ(ValueToFieldText(n, 'N', size), ValueToFieldText(text, 'N', size)) << text;
      // Below 10^15 in magnitude every integer is exact as a double, so the double path must match
      // the digits too.
      if (n > -1'000'000'000'000'000 && n < 1'000'000'000'000'000) {
        const auto x = static_cast<double>(n);
        ASSERT_EQ(ValueToFieldText(x, 'N', size), ValueToFieldText(text, 'N', size)) << text;
      }
    }
  }
  // Negative zero is stored without its minus sign.
  EXPECT_EQ(ValueToFieldText(-0.0, 'N', 4 | 1 << 8), " 0.0");
}

// A number copied between like N fields keeps its stored text when that is
// in the field's form: the form must be exactly what the field would store
// for the number the text reads as, and hold for what it stores for numbers
// of up to 15 digits.
TEST(NumberFieldTest, TheStoredFormIsWhatTheFieldStores) {
  std::mt19937_64 random(17);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string digits = "0123456789";
  std::size_t inForm = 0;
  for (int k = 0; k < 200000; ++k) {
    // Near-forms: leading zeros, "-0", too many or too few decimals, no
    // integer digit, 14 to 17 digits, a stray sign or letter.
    std::string number = pick(4) == 0 ? "-" : "";
    // One number in nine gets 12 to 17 integer digits, reaching past what a double holds exactly;
    // the rest get 0 to 6.
    const std::size_t whole = pick(9) == 0 ? 12 + pick(6) : pick(7);
    for (std::size_t d = 0; d < whole; ++d)
      number += digits[pick(pick(5) == 0 ? 1 : 10)];
    const std::size_t decimals = pick(7);
    // Usually the places written equal the field's decimals, but one time in six they differ, so
    // that mismatched forms get tested as well.
    const std::size_t places = pick(6) == 0 ? pick(8) : decimals;
    if (places > 0 || pick(8) == 0) number += '.';
    for (std::size_t d = 0; d < places; ++d)
      number += digits[pick(pick(4) == 0 ? 1 : 10)];
    // One text in forty gets a stray '+' or 'e' at a random position.
    if (pick(40) == 0) number.insert(pick(number.size() + 1), 1, pick(2) ? '+' : 'e');
    const std::string text = std::string(pick(4), ' ') + number;
    if (text.empty() || text.size() > 255) continue;
    // The whole text is taken as the field width, so a text in the right form fits its field
    // exactly with no padding.
    const auto size = static_cast<std::uint16_t>(text.size() | decimals << 8);
    if (IsNumberFieldForm(text, decimals)) {
      ++inForm;
      // Any text accepted as the field's form must survive reading as a number and storing again
      // byte for byte.
      ASSERT_EQ(ValueToFieldText(FieldTextToValue(text, 'N'), 'N', size), text)
          << "'" << text << "' " << decimals;
    }
  }
  // Guards against a generator or IsNumberFieldForm that accepts almost nothing, which would make
  // the loop above prove little.
  EXPECT_GT(inForm, 20000u);
  for (int k = 0; k < 100000; ++k) {
    const std::size_t decimals = pick(7);
    const double x = static_cast<double>(static_cast<std::int64_t>(random() >> pick(64))) /
                     std::pow(10.0, static_cast<double>(pick(decimals + 3))) * (k % 2 ? -1 : 1);
    const auto size = static_cast<std::uint16_t>(20 | decimals << 8);
    const std::string stored = ValueToFieldText(x, 'N', size);
    const std::size_t count = static_cast<std::size_t>(
        std::count_if(stored.begin(), stored.end(), [](char c) { return c >= '0' && c <= '9'; }));
    // Only full-width results with at most 15 digits are checked, since longer numbers may not
    // read back exactly from a double.
    if (stored.size() == 20 && count <= 15) {
      ASSERT_TRUE(IsNumberFieldForm(stored, decimals)) << "'" << stored << "' " << decimals;
    }
  }
  // Rejected in turn: negative zero, leading zeros, a missing integer digit, decimals the field
  // does not have, a plus sign, an exponent and an empty text. The texts starting " -" are checked
  // with 2 decimals, all others with 0.
  for (const char* text : {"   -0", " -0.00", "007", " .50", "1.5", "  +1", "1e5", ""})
    EXPECT_FALSE(IsNumberFieldForm(text, text[0] == ' ' && text[1] == '-' ? 2 : 0)) << text;
}

}  // namespace
