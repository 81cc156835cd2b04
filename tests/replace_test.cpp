// The replacement pass: equality across kinds, the index against a plain
// walk, and whole passes over real tables.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "dbf/messages.h"
#include "replace/replace.h"
#include "test_support.h"

using namespace replace;
using dbf::FieldValue;
using dbf::TDate;

namespace {

using Rows = std::vector<std::vector<FieldValue>>;

TEST(KeyEqualsTest, KindsCompareAsTheirValues) {
  const std::string s = "x";
  struct Case {
    FieldValue key;
    FieldValue value;
    bool equal;
  } cases[] = {
      {std::string("AB"), std::string("AB"), true},
      {std::string("AB  "), std::string("AB"), false},  // blanks count
      {std::string("ab"), std::string("AB"), false},
      {12.0, 12.0, true},
      {12.0, std::int64_t{12}, true},
      {std::string("12,5"), 12.5, true},
      {12.5, std::string(" 12,5 "), true},
      {std::string("05.03.2026"), TDate{2026, 3, 5}, true},
      {TDate{2026, 3, 5}, std::string("5.3.2026"), true},
      {TDate{2026, 3, 5}, 46086.0, true},  // a number is a date's day serial
      {46087.0, TDate{2026, 3, 5}, false},
      {true, false, false},
      {true, true, true},
      {true, -1.0, true},  // true counts as -1
      {false, 0.0, true},
      {std::string("True"), true, true},
      {std::string("false"), false, true},
      {std::string("0"), false, true},
      {FieldValue{}, std::string(""), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyEquals(c.key, c.value), c.equal)
        << dbf::ValueToText(c.key) << " ~ " << dbf::ValueToText(c.value);
  }
  for (auto [key, value] : std::vector<std::pair<FieldValue, FieldValue>>{
           {12.0, std::string("")},
           {12.0, std::string("12.5")},  // "," is the separator
           {std::string("abc"), 1.0},
           {TDate{2026, 3, 5}, std::string("2026-03-05")},
           {true, std::string("yes")}}) {
    EXPECT_THROW(KeyEquals(key, value), dbf::ConversionError) << dbf::ValueToText(value);
  }
}

// Records sharing a value read back as records holding copies of it would,
// and the value is held once.
TEST(ColumnTest, SharedValuesReadAsCopiesAndAreHeldOnce) {
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    Column column;
    std::vector<FieldValue> copies;
    std::uint64_t held = 0;
    for (int k = static_cast<int>(random() % 40); k > 0; --k) {
      if (!copies.empty() && random() % 2 == 0) {
        const std::size_t earlier = random() % copies.size();
        column.AddShared(column.PlaceOf(earlier));
        copies.push_back(copies[earlier]);
      } else {
        const std::string text(random() % 300, static_cast<char>('a' + copies.size() % 26));
        held += text.size();
        const std::size_t place = column.Add(text);
        EXPECT_EQ(column.PlaceOf(copies.size()), place);
        copies.push_back(text);
      }
    }
    ASSERT_EQ(column.size(), copies.size());
    for (std::size_t r = 0; r < copies.size(); ++r)
      ASSERT_EQ(column[r], copies[r]) << round << " " << r;
    EXPECT_EQ(column.HeldTextBytes(), held);
  }
}

// The index answers as the walk does, errors included, for keys and values
// of every kind, keys that records share among them.
TEST(KeyIndexTest, SameAnswersAsAWalk) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto make = [&](int kind) -> FieldValue {
    switch (kind) {
      case 0: {
        const char* texts[] = {"1", "2,5", "01.02.2003", "true", "x", "", "2", "false"};
        return std::string(texts[pick(8)]);
      }
      case 1:
        return static_cast<double>(pick(4)) / 2;
      case 2:
        return TDate{2003, 2, 1 + pick(3)};
      default:
        return pick(2) == 0;
    }
  };
  int errors = 0;
  int matches = 0;
  for (int round = 0; round < 400; ++round) {
    const int keyKind = round % 4;
    Column keys;
    for (int k = pick(12); k > 0; --k) {
      if (keys.size() > 0 && pick(3) == 0) {
        keys.AddShared(keys.PlaceOf(static_cast<std::size_t>(pick(static_cast<int>(keys.size())))));
      } else {
        keys.Add(make(keyKind));
      }
    }
    KeyIndex index(keys);
    for (int v = 0; v < 12; ++v) {
      const FieldValue value = make(pick(4));
      std::optional<std::size_t> walked;
      std::optional<std::size_t> found;
      try {
        walked = WalkKeys(keys, value);
      } catch (const dbf::ConversionError&) {
      }
      try {
        found = index.Find(value);
      } catch (const dbf::ConversionError&) {
      }
      ASSERT_EQ(found, walked) << "keys of kind " << keyKind << ", value "
                               << dbf::ValueToText(value);
      errors += walked ? 0 : 1;
      matches += walked && *walked != KeyIndex::npos ? 1 : 0;
    }
  }
  EXPECT_GT(errors, 100);  // the cases mix all three outcomes
  EXPECT_GT(matches, 500);
}

// Thousands of keys, each after its first place again: the first place is
// found, and a value no key holds is not.
TEST(KeyIndexTest, ManyKeysKeepTheirFirstPlace) {
  constexpr std::size_t kDistinct = 3000;
  Column keys;
  for (std::size_t i = 0; i < 5000; ++i)
    keys.Add("K" + std::to_string(i % kDistinct));
  KeyIndex index(keys);
  ASSERT_TRUE(index.AllTexts());
  for (std::size_t i = 0; i < kDistinct + 500; ++i) {
    const std::string text = "K" + std::to_string(i);
    ASSERT_EQ(index.FindText(text), i < kDistinct ? i : KeyIndex::npos) << text;
  }
  EXPECT_EQ(index.FindText(""), KeyIndex::npos);

  // Numbers and dates alike, -0 finding 0.
  Column numberKeys;
  for (std::size_t i = 0; i < 5000; ++i)
    numberKeys.Add(static_cast<double>(i % kDistinct) / 4);
  KeyIndex numbers(numberKeys);
  for (std::size_t i = 0; i < kDistinct + 500; ++i) {
    const FieldValue number = static_cast<double>(i) / 4;
    ASSERT_EQ(numbers.Find(number), i < kDistinct ? i : KeyIndex::npos) << i;
  }
  EXPECT_EQ(numbers.Find(-0.0), 0u);
  EXPECT_EQ(numbers.Find(std::string("2,5")), 10u);
}

TEST(TablePathOfTest, CutAtTheLastDot) {
  EXPECT_EQ(dbf::TablePathOf("town.dbf"), "town");
  EXPECT_EQ(dbf::TablePathOf("/data/old.town.dbf"), "/data/old.town");
  EXPECT_EQ(dbf::TablePathOf("/data/town"), "/data/town");
}

TEST(TablePathOfTest, OnlyADbfEndingTheFileNameIsCut) {
  const std::pair<const char*, const char*> cases[] = {
      {"v1.0/towns", "v1.0/towns"},
      {"v1.0/towns.dbf", "v1.0/towns"},
      {"sales.2024", "sales.2024"},
      {"./a", "./a"},
      {"a.DBF", "a"},
      {"a.Dbf", "a"},
      {"a.dbt", "a.dbt"},
      {"dir.dbf/town", "dir.dbf/town"},
      {"archive.dbf.bak", "archive.dbf.bak"},
      {"/x/.dbf", "/x/"},
  };
  for (const auto& [chosen, table] : cases)
    EXPECT_EQ(dbf::TablePathOf(chosen), table) << chosen;
}

// ------------------------------------------------------------ passes

class PassTest : public testing_support::TableTest {
 protected:
  void Make(const std::string& name, const dbf::TDBF_Fields& fields, const Rows& rows,
            const std::vector<bool>& deleted = {}) {
    dbf::CreateTableFile(dbf::OsFileSystem(), Path(name), fields);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, dbf::kOpenOnce));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      for (std::size_t k = 0; k < rows[r].size(); ++k) {
        dbf::SetFieldValue(h, fields.Items[k].Name, rows[r][k]);
      }
      dbf::WriteRecord(h, false, r < deleted.size() && deleted[r]);
    }
    dbf::CloseTable(h);
  }
  static dbf::TDBF_Fields Fields(std::initializer_list<std::tuple<const char*, char, int, int>> f) {
    dbf::TDBF_Fields list;
    for (auto [name, type, size, dec] : f) {
      dbf::AddField(list, name, type, static_cast<std::uint16_t>(size),
                    static_cast<std::uint8_t>(dec));
    }
    return list;
  }
  // Field k of every record of A as stored, with "*" before deleted records.
  std::vector<std::string> Column(std::uint8_t k) {
    dbf::TDBF_Table h;
    h.RawText = true;
    EXPECT_TRUE(dbf::OpenTable(h, Path("a"), "r", true, true, dbf::kOpenOnce));
    std::vector<std::string> out;
    for (dbf::FirstRecord(h, true); !dbf::IsEof(h); dbf::NextRecord(h, true)) {
      out.push_back((h.Data->Buffer[0] == '*' ? "*" : "") +
                    std::get<std::string>(dbf::GetFieldValue(h, k)));
    }
    return out;
  }
  ReplaceResult Replace(const char* fieldA, const char* keyB, const char* valueB) {
    return ReplaceFieldValues({Path("a"), fieldA, Path("b"), keyB, valueB});
  }
  // Records read, values replaced, records that matched no key.
  static std::vector<std::uint64_t> Counts(const ReplaceResult& r) {
    return {r.Read, r.Replaced, r.Unmatched};
  }
};

TEST_F(PassTest, TextKeysFirstMatchWinsAndEveryRecordIsRewritten) {
  Make("a", Fields({{"CODE", 'C', 6, 0}}),
       {{std::string("  k1")}, {std::string("k2")}, {std::string("zz")}, {std::string("k1")}},
       {false, true});
  Make("b", Fields({{"K", 'C', 2, 0}, {"V", 'C', 6, 0}}),
       {{std::string("k1"), std::string("one")},
        {std::string("k2"), std::string("two")},
        {std::string("k1"), std::string("other")}});
  EXPECT_EQ(Counts(Replace("code", "K", "V")), (std::vector<std::uint64_t>{4, 3, 1}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"one   ", "*two   ", "zz    ", "one   "}));
}

TEST_F(PassTest, EmptyBRewritesAWithItsOwnTrimmedValues) {
  Make("a", Fields({{"CODE", 'C', 6, 0}, {"N", 'N', 6, 2}}), {{std::string("  k1"), 1.5}});
  Make("b", Fields({{"K", 'C', 2, 0}, {"V", 'C', 6, 0}}), {});
  EXPECT_EQ(Counts(Replace("CODE", "K", "V")), (std::vector<std::uint64_t>{1, 0, 1}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"k1    "}));
}

// The records are written into the new table one by one; the header's other
// bytes and whatever follows the records in A's file stay as A has them.
TEST_F(PassTest, BytesAroundTheRecordsStayAsAHasThem) {
  Make("b", Fields({{"K", 'C', 2, 0}, {"V", 'C', 4, 0}}),
       {{std::string("k1"), std::string("one")}});
  const std::string tails[] = {"", "\x1A", "\x1A\x1Aleft by another program"};
  for (const std::string& tail : tails) {
    Make("a", Fields({{"CODE", 'C', 4, 0}}), {{std::string("k1")}, {std::string("k2")}});
    testing_support::Bytes before = testing_support::ReadBytes(Path("a.dbf"));
    const std::size_t records = before[8] | before[9] << 8;
    before.resize(records + 2 * 5);
    before.insert(before.end(), tail.begin(), tail.end());
    before[12] = 0x5A;  // reserved bytes no field list gives
    before[30] = 0xA5;
    testing_support::WriteBytes(Path("a.dbf"), before);
    Replace("CODE", "K", "V");
    testing_support::Bytes expected = before;
    std::copy_n("one ", 4, expected.begin() + static_cast<std::ptrdiff_t>(records + 1));
    const testing_support::Bytes after = testing_support::ReadBytes(Path("a.dbf"));
    ASSERT_EQ(after.size(), expected.size()) << tail.size();
    // The header's date is today's.
    EXPECT_TRUE(std::equal(after.begin() + 4, after.end(), expected.begin() + 4)) << tail.size();
  }
}

TEST_F(PassTest, MemosAreRewrittenInPlaceAndBlankOnesStayBlank) {
  const std::string blank(10, ' ');
  Make("a", Fields({{"NOTE", 'M', 10, 0}}),
       {{std::string("k1")}, {blank}, {std::string("zz")}, {std::string("k1")}});
  Make("b", Fields({{"K", 'C', 2, 0}, {"V", 'C', 6, 0}}),
       {{std::string("k1"), std::string("one")}});
  const std::size_t dbtSize = testing_support::ReadBytes(Path("a.dbt")).size();
  ASSERT_EQ(dbtSize, 3 * 512 + 4u);
  Replace("NOTE", "K", "V");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"one   ", blank, "zz", "one   "}));
  const testing_support::Bytes a = testing_support::ReadBytes(Path("a.dbf"));
  EXPECT_EQ(testing_support::Str(a, 32 + 33 + 11 + 1, 10), blank);  // no block for record 2
  // Every other memo is written where the old one was: no block is added.
  EXPECT_EQ(testing_support::ReadBytes(Path("a.dbt")).size(), dbtSize - 4 + 8);
}

TEST_F(PassTest, NumericKeysMatchNumerically) {
  Make("a", Fields({{"ID", 'N', 5, 0}, {"NAME", 'C', 8, 0}}),
       {{12.0, std::string("x")}, {13.0, std::string("y")}});
  Make("b", Fields({{"K", 'N', 8, 2}, {"V", 'N', 5, 0}}), {{12.0, 99.0}});
  Replace("ID", "K", "V");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"   99", "   13"}));
}

TEST_F(PassTest, PaddedCharacterKeysNeverMatchTrimmedValues) {
  Make("a", Fields({{"CODE", 'C', 10, 0}}), {{std::string("AB")}});
  Make("b", Fields({{"K", 'C', 10, 0}, {"V", 'C', 10, 0}}),
       {{std::string("AB"), std::string("new")}});
  Replace("CODE", "K", "V");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"AB        "}));
}

TEST_F(PassTest, ConversionErrorLeavesAUnchanged) {
  Make("a", Fields({{"CODE", 'C', 6, 0}}),
       {{std::string("12")}, {std::string("")}, {std::string("13")}});
  Make("b", Fields({{"K", 'N', 4, 0}, {"V", 'C', 6, 0}}), {{12.0, std::string("twelve")}});
  const testing_support::Bytes before = testing_support::ReadBytes(Path("a.dbf"));
  try {
    Replace("CODE", "K", "V");
    FAIL() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(e.Text(), "");
    EXPECT_EQ(std::string(e.what()), "'' in field CODE of " + Path("a.dbf") +
                                         " cannot be compared with the numeric key field K of " +
                                         Path("b.dbf") + " (record 2)");
  }
  EXPECT_EQ(testing_support::ReadBytes(Path("a.dbf")), before);
  EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));

  // A value that A's field cannot hold ends the pass as well.
  Make("a", Fields({{"D", 'D', 8, 0}}), {{TDate{2026, 1, 1}}, {TDate{2026, 3, 5}}});
  Make("b", Fields({{"K", 'D', 8, 0}, {"V", 'C', 10, 0}}),
       {{TDate{2026, 3, 5}, std::string("not a date")}});
  const testing_support::Bytes dates = testing_support::ReadBytes(Path("a.dbf"));
  try {
    Replace("D", "K", "V");
    ADD_FAILURE() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()),
              "'not a date' is not a valid date (record 2, field D of " + Path("a.dbf") + ")");
  }
  EXPECT_EQ(testing_support::ReadBytes(Path("a.dbf")), dates);
  EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));

  // Text keys of B that cannot be read as A's numbers.
  Make("a", Fields({{"N", 'N', 4, 0}}), {{12.0}});
  Make("b", Fields({{"K", 'C', 2, 0}, {"V", 'N', 4, 0}}), {{std::string("K1"), 1.0}});
  try {
    Replace("N", "K", "V");
    ADD_FAILURE() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), "'K1' in key field K of " + Path("b.dbf") +
                                         " cannot be compared with the numeric field N of " +
                                         Path("a.dbf") + " (record 1 of " + Path("a.dbf") + ")");
  }
  // and A can be opened again at once
  dbf::TDBF_Table again;
  EXPECT_TRUE(dbf::OpenTable(again, Path("a"), "rw", true, true, dbf::kOpenOnce));
}

// A mistyped name would blank A's values, fill them with B's first value or
// change nothing, all without a word: it is refused before anything is read
// from A, naming the table and listing its fields.
TEST_F(PassTest, FieldNamesATableLacksAreRefused) {
  Make("a", Fields({{"CODE", 'C', 4, 0}}), {{std::string("k")}});
  Make("b", Fields({{"K", 'C', 1, 0}, {"V", 'C', 4, 0}}), {{std::string("k"), std::string("v")}});
  const testing_support::Bytes before = testing_support::ReadBytes(Path("a.dbf"));
  struct Case {
    const char* fieldA;
    const char* keyB;
    const char* valueB;
    std::string message;
  };
  const Case cases[] = {
      {"NOSUCH", "K", "V", Path("a.dbf") + " has no field NOSUCH (its fields: CODE)"},
      {"CODE", "NOSUCH", "V", Path("b.dbf") + " has no field NOSUCH (its fields: K, V)"},
      {"CODE", "K", "VALUE", Path("b.dbf") + " has no field VALUE (its fields: K, V)"},
  };
  for (const Case& c : cases) {
    try {
      Replace(c.fieldA, c.keyB, c.valueB);
      ADD_FAILURE() << "no error";
    } catch (const UnknownField& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(testing_support::ReadBytes(Path("a.dbf")), before);
  }
  Replace("code", "k", "v");  // Latin letters without case
  EXPECT_EQ(Column(0), (std::vector<std::string>{"v   "}));
}

// Names come in code page 1251 (from the window, or UTF-8 from the command
// line); tables written under DOS store them in 866.
TEST_F(PassTest, CyrillicNamesFindFieldsStoredIn1251Or866) {
  const std::string code = dbf::Utf8ToCp1251("КОД");
  const std::string key = dbf::Utf8ToCp1251("КЛЮЧ");
  const std::string value = dbf::Utf8ToCp1251("ЗНАЧ");
  dbf::TDBF_Fields a;
  dbf::AddField(a, dbf::AnsiToOem(code), 'C', 4, 0);  // stored in 866
  Make("a", a, {{std::string("k")}});
  dbf::TDBF_Fields b;
  dbf::AddField(b, key, 'C', 1, 0);  // stored in 1251
  dbf::AddField(b, dbf::AnsiToOem(value), 'C', 4, 0);
  Make("b", b, {{std::string("k"), std::string("v")}});
  ReplaceFieldValues({Path("a"), code, Path("b"), key, value});
  EXPECT_EQ(Column(0), (std::vector<std::string>{"v   "}));
}

// What does not fit in memory is refused before B is read into it.
TEST_F(PassTest, TablesTooLargeForMemoryAreRefused) {
  Make("a", Fields({{"CODE", 'C', 4, 0}}), {{std::string("k")}});
  Make("b", Fields({{"K", 'C', 1, 0}, {"V", 'C', 100, 0}}),
       Rows(50, {std::string("k"), std::string("v")}));
  dbf::SetAvailableMemoryForTesting(1000);
  try {
    Replace("CODE", "K", "V");
    ADD_FAILURE() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), Path("b.dbf"));
    EXPECT_EQ(e.reason().rfind("about ", 0), 0u) << e.reason();
    EXPECT_NE(e.reason().find(" KB would be held in memory, 1000 bytes are available"),
              std::string::npos)
        << e.reason();
  }
  dbf::SetAvailableMemoryForTesting(std::nullopt);
  Replace("CODE", "K", "V");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"v   "}));
}

// A whose header counts records its file lacks would lose or gain records;
// B is only read, with a warning.
TEST_F(PassTest, MissingRecordsRefuseAAndWarnForB) {
  // Records longer than the 31 bytes a fresh table has after its header.
  Make("a", Fields({{"CODE", 'C', 40, 0}}), {{std::string("k")}, {std::string("x")}});
  Make("b", Fields({{"K", 'C', 1, 0}, {"V", 'C', 40, 0}}), {{std::string("k"), std::string("v")}});
  auto claim = [&](const char* table, std::uint8_t count) {
    testing_support::Bytes bytes = testing_support::ReadBytes(Path(table));
    bytes[4] = count;
    testing_support::WriteBytes(Path(table), bytes);
    return bytes;
  };
  const testing_support::Bytes a = claim("a.dbf", 3);
  try {
    Replace("CODE", "K", "V");
    ADD_FAILURE() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              Path("a.dbf") +
                  ": header says 3 records, the file holds 2; the table is left unchanged, as "
                  "changing it would invent or drop records");
  }
  EXPECT_EQ(testing_support::ReadBytes(Path("a.dbf")), a);
  claim("a.dbf", 2);
  claim("b.dbf", 5);
  std::vector<std::string> warnings;
  dbf::RunProgress progress;
  progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
  ReplaceFieldValues({Path("a"), "CODE", Path("b"), "K", "V"}, progress);
  EXPECT_EQ(warnings,
            std::vector<std::string>{Path("b.dbf") + ": header says 5 records, the file holds 1"});
  EXPECT_EQ(Column(0),
            (std::vector<std::string>{"v" + std::string(39, ' '), "x" + std::string(39, ' ')}));
}

// Russian text in 866 and in 1251 share no word's bytes, so A's field and
// B's keys in different code pages cannot match, their blanks trimmed or
// not: said before A is read. Text without Cyrillic letters, or on one side
// only, is never a reason.
TEST_F(PassTest, KeysAndValuesInDifferentCodePagesAreWarnedOf) {
  const std::vector<std::string> towns = {"Москва", "Санкт-Петербург", "Новосибирск",
                                          "Екатеринбург", "Нижний Новгород"};
  const auto rows = [&](int codePage) {
    Rows r;
    for (const std::string& town : towns) {
      const std::string text = dbf::Utf8ToCp1251(town);
      r.push_back({codePage == 866 ? dbf::AnsiToOem(text) : text, std::string("x")});
    }
    if (codePage == 0) r = {{std::string("Moscow"), std::string("x")}};
    return r;
  };
  struct Case {
    int a, b;  // the code page of A's and of B's text; 0 Latin letters
    bool warned;
  } cases[] = {
      {1251, 866, true}, {866, 1251, true}, {866, 866, false}, {1251, 0, false}, {0, 866, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    Make("a", Fields({{"TOWN", 'C', 20, 0}, {"X", 'C', 1, 0}}), rows(c.a));
    Make("b", Fields({{"K", 'C', 20, 0}, {"V", 'C', 1, 0}}), rows(c.b));
    std::vector<std::string> warnings;
    dbf::RunProgress progress;
    progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
    ReplaceOptions trimmed;
    trimmed.TrimKeys = true;
    const ReplaceResult r =
        ReplaceFieldValues({Path("a"), "TOWN", Path("b"), "K", "V"}, progress, trimmed);
    EXPECT_EQ(r.TextCodePageA, c.a);
    EXPECT_EQ(r.TextCodePageB, c.b);
    EXPECT_EQ(warnings,
              c.warned
                  ? std::vector<std::string>{Path("a.dbf") + ": the text of field TOWN reads as " +
                                             std::to_string(c.a) + ", that of key field K of " +
                                             Path("b.dbf") + " as " + std::to_string(c.b) +
                                             "; no key can match"}
                  : std::vector<std::string>{});
  }
}

// The pass's own messages come whole from the catalog in the language
// spoken, the names and values in them as given.
TEST_F(PassTest, MessagesSpeakTheLanguageChosen) {
  // Speaking Russian sets LANGUAGE, which the batch tools the other tests
  // start would inherit: it is put back as it was.
  struct Russian {
    std::optional<std::string> language;
    Russian() {
      if (const char* set = std::getenv("LANGUAGE")) language = set;
      dbf::SpeakLanguage(dbf::Language::kRussian, FT_CATALOG_DIR);
    }
    ~Russian() {
      if (language) {
        setenv("LANGUAGE", language->c_str(), 1);
      } else {
        unsetenv("LANGUAGE");
      }
      dbf::SpeakLanguage(dbf::Language::kOfLocale, "/nonexistent");
    }
  } russian;
  const std::string a = Path("a.dbf");
  const std::string b = Path("b.dbf");
  const dbf::TDBF_Fields textA = Fields({{"CODE", 'C', 6, 0}});
  struct Case {
    dbf::TDBF_Fields fieldsA;
    Rows rowsA;
    dbf::TDBF_Fields fieldsB;
    Rows rowsB;
    const char* fieldA;
    std::string message;
  };
  const Case cases[] = {
      {textA,
       {{"k"}},
       Fields({{"K", 'C', 1, 0}, {"V", 'C', 4, 0}}),
       {},
       "NOSUCH",
       "в таблице " + a + " нет поля NOSUCH (её поля: CODE)"},
      {textA,
       {{"12"}, {""}},
       Fields({{"K", 'N', 4, 0}, {"V", 'C', 6, 0}}),
       {{12.0, "twelve"}},
       "CODE",
       "«» в поле CODE таблицы " + a + " нельзя сравнить с числовым ключевым полем K таблицы " + b +
           " (запись 2)"},
      {textA,
       {{"x"}},
       Fields({{"K", 'D', 8, 0}, {"V", 'C', 6, 0}}),
       {{TDate{2026, 3, 5}, "v"}},
       "CODE",
       "«x» в поле CODE таблицы " + a + " нельзя сравнить с ключевым полем дат K таблицы " + b +
           " (запись 1)"},
      {Fields({{"CODE", 'L', 1, 0}}),
       {{true}},
       Fields({{"K", 'C', 2, 0}, {"V", 'L', 1, 0}}),
       {{"K1", false}},
       "CODE",
       "«K1» в ключевом поле K таблицы " + b + " нельзя сравнить с логическим полем CODE таблицы " +
           a + " (запись 1 таблицы " + a + ")"},
      {Fields({{"CODE", 'D', 8, 0}}),
       {{TDate{2026, 1, 1}}, {TDate{2026, 3, 5}}},
       Fields({{"K", 'D', 8, 0}, {"V", 'C', 10, 0}}),
       {{TDate{2026, 3, 5}, "not a date"}},
       "CODE",
       "(запись 2, поле CODE таблицы " + a + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Make("a", c.fieldsA, c.rowsA);
    Make("b", c.fieldsB, c.rowsB);
    try {
      Replace(c.fieldA, "K", "V");
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      // Where a value is, the value's own error words are the table code's.
      EXPECT_EQ(what.substr(what.size() - std::min(what.size(), c.message.size())), c.message);
    }
  }

  Rows towns1251, towns866;
  for (const char* town : {"Москва", "Новосибирск", "Екатеринбург", "Нижний Новгород"}) {
    const std::string text = dbf::Utf8ToCp1251(town);
    towns1251.push_back({text, "x"});
    towns866.push_back({dbf::AnsiToOem(text), "y"});
  }
  Make("a", Fields({{"TOWN", 'C', 20, 0}, {"X", 'C', 1, 0}}), towns1251);
  Make("b", Fields({{"K", 'C', 20, 0}, {"V", 'C', 1, 0}}), towns866);
  std::vector<std::string> warnings;
  dbf::RunProgress progress;
  progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
  ReplaceFieldValues({Path("a"), "TOWN", Path("b"), "K", "V"}, progress);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                a +
                    ": текст поля TOWN читается как кодировка 1251, текст ключевого поля K "
                    "таблицы " +
                    b + " — как 866; ни один ключ не может совпасть",
                b + ": ключей поля K с пробелами в конце: 4 из 4; такие ключи не совпадут ни с "
                    "одним значением A, которое сравнивается без пробелов по краям; --trim-keys "
                    "сравнивает ключи без пробелов в конце"}));
}

// The stop is asked as B is read and once A's records are all written:
// answered at either, A stays as it was. The work done is told on the way.
TEST_F(PassTest, AStopLeavesAAsItWas) {
  Make("a", Fields({{"CODE", 'C', 4, 0}}), {{"k1"}, {"k2"}});
  Make("b", Fields({{"K", 'C', 2, 0}, {"V", 'C', 4, 0}}), {{"k1", "one"}});
  const testing_support::Bytes before = testing_support::ReadBytes(Path("a.dbf"));
  for (int stopAt : {1, 2}) {
    EXPECT_THROW(ReplaceFieldValues({Path("a"), "CODE", Path("b"), "K", "V"},
                                    testing_support::StoppingAt(stopAt)),
                 dbf::RunStopped);
    EXPECT_EQ(testing_support::ReadBytes(Path("a.dbf")), before) << stopAt;
    EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));
  }
  std::vector<std::pair<std::size_t, std::size_t>> told;
  dbf::RunProgress progress;
  progress.Rows = [&](std::size_t done, std::size_t total) { told.emplace_back(done, total); };
  ReplaceFieldValues({Path("a"), "CODE", Path("b"), "K", "V"}, progress);
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 3}}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"one ", "k2  "}));
}

TEST_F(PassTest, TablesThatCannotBeOpenedAreNamed) {
  Make("a", Fields({{"CODE", 'C', 4, 0}}), {});
  try {
    Replace("CODE", "K", "V");
    FAIL() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), Path("b.dbf"));
  }
  Make("b", Fields({{"K", 'C', 1, 0}, {"V", 'C', 4, 0}}), {});
  dbf::TDBF_Table holder;
  ASSERT_TRUE(dbf::OpenTable(holder, Path("a"), "r", true, true, dbf::kOpenOnce));
  ReplaceOptions options;
  options.WaitLimitMs = 50;
  try {
    ReplaceFieldValues({Path("a"), "CODE", Path("b"), "K", "V"}, {}, options);
    FAIL() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), Path("a.dbf"));
    EXPECT_NE(std::string(e.what()).find("held by another program"), std::string::npos);
  }
}

// ------------------------------------------------------------ keys ending in blanks

// What a pass warned of, the options as given.
std::vector<std::string> WarningsOf(const ReplaceRequest& request, ReplaceResult& result,
                                    const ReplaceOptions& options = {}) {
  std::vector<std::string> warnings;
  dbf::RunProgress progress;
  progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
  result = ReplaceFieldValues(request, progress, options);
  return warnings;
}

std::string Padded(const std::string& text, int width) {
  return text + std::string(static_cast<std::size_t>(width) - text.size(), ' ');
}

// A key shorter than its field keeps its blanks and never equals a value of
// A, which is trimmed: the pass says so before it reads A, naming the way
// out. Trimmed, the keys match, the first in file order still winning.
TEST_F(PassTest, KeysEndingInBlanksAreWarnedOfOrTrimmed) {
  struct Case {
    int widthA, widthB;
  } cases[] = {{4, 4}, {30, 30}, {10, 4}, {2, 10}};
  const std::string warning = Path("b.dbf") +
                              ": 3 of 3 keys of field KEY end in blanks and can never equal a "
                              "value of A, which is compared trimmed; --trim-keys compares them "
                              "trimmed";
  for (const Case& c : cases) {
    for (const bool trim : {false, true}) {
      SCOPED_TRACE(std::to_string(c.widthA) + "/" + std::to_string(c.widthB) +
                   (trim ? " trimmed" : ""));
      Make("a", Fields({{"K", 'C', c.widthA, 0}}), {{"ab"}, {"cd"}, {"zz"}});
      Make("b", Fields({{"KEY", 'C', c.widthB, 0}, {"V", 'C', 2, 0}}),
           {{"ab", "v1"}, {"cd", "v2"}, {"ab", "v3"}});
      ReplaceOptions options;
      options.TrimKeys = trim;
      ReplaceResult r;
      const auto warnings = WarningsOf({Path("a"), "K", Path("b"), "KEY", "V"}, r, options);
      EXPECT_EQ(warnings, trim ? std::vector<std::string>{} : std::vector<std::string>{warning});
      EXPECT_EQ(r.KeysEndingInBlanks, trim ? 0u : 3u);
      EXPECT_EQ(Counts(r), trim ? (std::vector<std::uint64_t>{3, 2, 1})
                                : (std::vector<std::uint64_t>{3, 0, 3}));
      const std::vector<std::string> column = trim ? std::vector<std::string>{"v1", "v2", "zz"}
                                                   : std::vector<std::string>{"ab", "cd", "zz"};
      std::vector<std::string> padded;
      for (const std::string& text : column)
        padded.push_back(Padded(text, c.widthA));
      EXPECT_EQ(Column(0), padded);
    }
  }
}

// Only keys that can never match are counted, and only against A's text:
// numbers read a key without its blanks. The window names its check box.
TEST_F(PassTest, OnlyKeysThatCannotMatchTextAreCounted) {
  Make("b", Fields({{"KEY", 'C', 4, 0}, {"V", 'C', 4, 0}}),
       {{"abcd", "full"}, {"12", "half"}, {"", "none"}});
  ReplaceOptions window;
  window.TrimKeysChoice = "the check box \"Without blanks\"";
  struct Case {
    const char* what;
    dbf::TDBF_Fields fieldsA;
    Rows rowsA;
    std::vector<std::string> warnings;
    std::vector<std::uint64_t> counts;
  } cases[] = {
      {"text",
       Fields({{"K", 'C', 4, 0}}),
       {{"abcd"}, {"12"}},
       {Path("b.dbf") + ": 2 of 3 keys of field KEY end in blanks and can never equal a value of "
                        "A, which is compared trimmed; the check box \"Without blanks\" compares "
                        "them trimmed"},
       {2, 1, 1}},
      {"memo",
       Fields({{"K", 'M', 10, 0}}),
       {{"abcd"}},
       {Path("b.dbf") + ": 2 of 3 keys of field KEY end in blanks and can never equal a value of "
                        "A, which is compared trimmed; the check box \"Without blanks\" compares "
                        "them trimmed"},
       {1, 1, 0}},
      {"numbers", Fields({{"K", 'N', 4, 0}}), {{12.0}}, {}, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make("a", c.fieldsA, c.rowsA);
    ReplaceResult r;
    if (c.fieldsA.Items[0].FieldType == 'N') {
      // The key "abcd" is no number: only the first key, which matches, is read.
      Make("b", Fields({{"KEY", 'C', 4, 0}, {"V", 'N', 4, 0}}), {{"12", 7.0}, {"abcd", 1.0}});
    }
    EXPECT_EQ(WarningsOf({Path("a"), "K", Path("b"), "KEY", "V"}, r, window), c.warnings);
    EXPECT_EQ(Counts(r), c.counts);
  }

  // A key ending in a blank or in a control character, which A's values
  // lose as well; one alone is said as one.
  Make("a", Fields({{"K", 'C', 4, 0}}), {{"ab"}});
  Make("b", Fields({{"KEY", 'C', 3, 0}, {"V", 'C', 4, 0}}), {{"ab\t", "tab"}, {"abc", "full"}});
  ReplaceResult r;
  EXPECT_EQ(WarningsOf({Path("a"), "K", Path("b"), "KEY", "V"}, r),
            std::vector<std::string>{Path("b.dbf") +
                                     ": 1 of 2 keys of field KEY ends in blanks and can never "
                                     "equal a value of A, which is compared trimmed; --trim-keys "
                                     "compares it trimmed"});
  ReplaceOptions trimmed;
  trimmed.TrimKeys = true;
  EXPECT_EQ(WarningsOf({Path("a"), "K", Path("b"), "KEY", "V"}, r, trimmed),
            std::vector<std::string>{});
  EXPECT_EQ(Column(0), std::vector<std::string>{"tab "});
}

// ------------------------------------------------------------ texts cut to fit

// A text of B too long for A's field is cut to it, as a number is: counted,
// with the record of A the first cut was in. A text that only loses its
// blanks is not cut.
TEST_F(PassTest, TextsCutToFitAreCountedWithTheFirstRecord) {
  const std::string tver = dbf::Utf8ToCp1251("Тверь");
  Make("a", Fields({{"CITY", 'C', 3, 0}}), {{"k0"}, {"k1"}, {"k2"}, {"k3"}, {"k4"}});
  Make("b", Fields({{"K", 'C', 2, 0}, {"V", 'C', 8, 0}}),
       {{"k1", "ab"}, {"k2", tver}, {"k3", "abc"}, {"k4", "Moscow"}});
  const ReplaceResult r = Replace("CITY", "K", "V");
  ASSERT_EQ(r.TextsCut, (std::vector<TextCuts>{{"CITY", 2, 3}}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"k0 ", "ab ", tver.substr(0, 3), "abc", "Mos"}));
  EXPECT_EQ(TextCutWarningLine(r.TextsCut[0]),
            "warning: 2 texts too long for field CITY cut to its width; the first in record 3");
  EXPECT_EQ(TextCutWarningLine({"CITY", 1, 5}),
            "warning: 1 text too long for field CITY cut to its width; the first in record 5");
  EXPECT_EQ(TextCutNotice(r.TextsCut),
            "Texts longer than their field were cut: CITY (2, the first in record 3)");
  EXPECT_EQ(TextCutNotice({}), "");

  // Numbers and dates put into text are cut as well; into numbers they are
  // numbers cut, told as such.
  Make("a", Fields({{"CITY", 'C', 3, 0}}), {{"k1"}, {"k2"}});
  Make("b", Fields({{"K", 'C', 2, 0}, {"V", 'N', 6, 0}}), {{"k1", 12.0}, {"k2", 12345.0}});
  EXPECT_EQ(Replace("CITY", "K", "V").TextsCut, (std::vector<TextCuts>{{"CITY", 1, 2}}));
  Make("a", Fields({{"NUM", 'N', 3, 0}, {"C", 'C', 2, 0}}), {{1.0, "k1"}});
  Make("b", Fields({{"K", 'N', 2, 0}, {"V", 'N', 6, 0}}), {{1.0, 12345.0}});
  const ReplaceResult numbers = Replace("NUM", "K", "V");
  EXPECT_EQ(numbers.TextsCut, std::vector<TextCuts>{});
  EXPECT_EQ(numbers.Cuts.size(), 1u);
}

// ------------------------------------------------------------ values in messages

// A value a message shows reads as the text it is: through the code page
// its field, or else its table, shows; bytes no code page can be told for
// are written as \xNN, never as the letters of a guess.
TEST_F(PassTest, ValuesInMessagesAreShownInTheCodePageTheirTableShows) {
  const std::vector<std::string> names = {"Иванов Пётр", "Петрова Анна Сергеевна",
                                          "Сидоров Иван Ильич"};
  const auto rows = [&](int codePage, std::size_t count, bool town) {
    Rows r;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string name = dbf::Utf8ToCp1251(names[k]);
      const std::string other = dbf::Utf8ToCp1251(town ? "Нижний Новгород" : "");
      r.push_back({codePage == 866 ? dbf::AnsiToOem(name) : name,
                   codePage == 866 ? dbf::AnsiToOem(other) : other});
    }
    return r;
  };
  const dbf::TDBF_Fields people = Fields({{"FIO", 'C', 30, 0}, {"TOWN", 'C', 20, 0}});
  const std::string ofA = " in field FIO of " + Path("a.dbf") +
                          " cannot be compared with the numeric key field K of " + Path("b.dbf") +
                          " (record 1)";
  struct Case {
    const char* what;
    Rows rowsA;
    std::string message;
  } cases[] = {
      {"866 in a field that tells", rows(866, 3, false), "'Иванов Пётр'" + ofA},
      {"1251 in a field that tells", rows(1251, 3, false), "'Иванов Пётр'" + ofA},
      {"866 in one record, its table telling", rows(866, 1, true), "'Иванов Пётр'" + ofA},
      {"bytes of no code page",
       {{std::string("\xB0\xB1\xDB"), std::string()}},
       "'\\xB0\\xB1\\xDB'" + ofA},
  };
  Make("b", Fields({{"K", 'N', 4, 0}, {"V", 'C', 6, 0}}), {{12.0, "twelve"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make("a", people, c.rowsA);
    try {
      Replace("FIO", "K", "V");
      ADD_FAILURE() << "no error";
    } catch (const dbf::ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }

  // A key of B, told by B's columns; a value of B that A's field cannot
  // hold, the same.
  Make("a", Fields({{"N", 'N', 4, 0}}), {{12.0}});
  Make("b", Fields({{"K", 'C', 30, 0}, {"V", 'N', 4, 0}}), {{rows(866, 3, false)[0][0], 1.0}});
  try {
    Replace("N", "K", "V");
    ADD_FAILURE() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), "'Иванов Пётр" + std::string(19, ' ') +
                                         "' in key field K of " + Path("b.dbf") +
                                         " cannot be compared with the numeric field N of " +
                                         Path("a.dbf") + " (record 1 of " + Path("a.dbf") + ")");
  }
  Make("a", Fields({{"D", 'D', 8, 0}}), {{TDate{2026, 3, 5}}});
  Rows valuesB;
  for (const auto& row : rows(866, 3, false))
    valuesB.push_back({TDate{2026, 3, 5}, row[0]});
  Make("b", Fields({{"K", 'D', 8, 0}, {"V", 'C', 30, 0}}), valuesB);
  try {
    Replace("D", "K", "V");
    ADD_FAILURE() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()), "'Иванов Пётр" + std::string(19, ' ') +
                                         "' is not a valid date (record 1, field D of " +
                                         Path("a.dbf") + ")");
  }

  // A stored date of B that is none, told by what is read of B.
  Make("b", Fields({{"K", 'D', 8, 0}, {"V", 'C', 30, 0}}), valuesB);
  testing_support::Bytes bytesB = testing_support::ReadBytes(Path("b.dbf"));
  const std::string spoilt = "202613" + dbf::AnsiToOem(dbf::Utf8ToCp1251("Я")) + "1";
  const std::size_t lastB = (bytesB[8] | bytesB[9] << 8) + 2 * (1 + 8 + 30) + 1;
  std::copy(spoilt.begin(), spoilt.end(), bytesB.begin() + static_cast<std::ptrdiff_t>(lastB));
  testing_support::WriteBytes(Path("b.dbf"), bytesB);
  try {
    Replace("D", "K", "V");
    ADD_FAILURE() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()),
              "'202613Я1' is not a valid date (record 3, field K of " + Path("b.dbf") + ")");
  }

  // A stored date of A that is none, told by A's other fields.
  Rows datesA;
  for (const auto& row : rows(866, 3, false))
    datesA.push_back({TDate{2026, 3, 5}, row[0]});
  Make("a", Fields({{"D", 'D', 8, 0}, {"FIO", 'C', 30, 0}}), datesA);
  Make("b", Fields({{"K", 'D', 8, 0}, {"V", 'C', 30, 0}}), valuesB);
  testing_support::Bytes bytes = testing_support::ReadBytes(Path("a.dbf"));
  std::copy(spoilt.begin(), spoilt.end(), bytes.begin() + (bytes[8] | bytes[9] << 8) + 1);
  testing_support::WriteBytes(Path("a.dbf"), bytes);
  try {
    Replace("D", "K", "V");
    ADD_FAILURE() << "no error";
  } catch (const dbf::ConversionError& e) {
    EXPECT_EQ(std::string(e.what()),
              "'202613Я1' is not a valid date (record 1, field D of " + Path("a.dbf") + ")");
  }
}

// One short text on each side tells no code page alone: A's field and B's
// keys are read together. Where both are in one code page no warning ever
// comes; where they differ, it comes once the two hold words enough.
TEST_F(PassTest, CodePagesOfFewRecordsAreToldTogether) {
  const std::vector<std::string> towns = {
      "Москва",   "Тверь",     "Казань",   "Самара",      "Вологда",  "Рязань", "Омск",
      "Пермь",    "Уфа",       "Томск",    "Курск",       "Орёл",     "Тула",   "Калуга",
      "Кострома", "Ярославль", "Смоленск", "Архангельск", "Мурманск", "Иркутск"};
  const auto in = [](const std::string& town, int codePage) {
    const std::string text = dbf::Utf8ToCp1251(town);
    return codePage == 866 ? dbf::AnsiToOem(text) : text;
  };
  ReplaceOptions trimmed;
  trimmed.TrimKeys = true;
  std::map<std::pair<int, int>, int> warned;
  for (std::size_t k = 0; k < towns.size(); ++k) {
    for (const auto& [a, b] : {std::pair{1251, 866}, {866, 1251}, {1251, 1251}, {866, 866}}) {
      Make("a", Fields({{"TOWN", 'C', 20, 0}}), {{in(towns[k], a)}});
      Make("b", Fields({{"K", 'C', 20, 0}, {"V", 'C', 1, 0}}),
           {{in(towns[(k + 1) % towns.size()], b), std::string("x")}});
      ReplaceResult r;
      const auto warnings = WarningsOf({Path("a"), "TOWN", Path("b"), "K", "V"}, r, trimmed);
      if (a == b) {
        EXPECT_EQ(warnings, std::vector<std::string>{}) << towns[k] << " " << a;
      } else if (!warnings.empty()) {
        ++warned[{a, b}];
        EXPECT_EQ(std::pair(r.TextCodePageA, r.TextCodePageB), std::pair(a, b));
      }
    }
  }
  // Letters that make no Russian words, on both sides in one code page, can
  // read as Russian each turned into the other's: never a warning either.
  const std::pair<const char*, const char*> noWords[] = {
      {"тшБш ыВтыъя", "оуа Нкрас"}, {"ОаГ ОПРВз", "фюЩуш ШччюТ"}, {"ЮлТ зНДДЛС шНЮы", "ьрэр"}};
  for (const auto& [textA, textB] : noWords) {
    for (const int codePage : {1251, 866}) {
      Make("a", Fields({{"TOWN", 'C', 20, 0}}), {{in(textA, codePage)}});
      Make("b", Fields({{"K", 'C', 20, 0}, {"V", 'C', 1, 0}}),
           {{in(textB, codePage), std::string("x")}});
      ReplaceResult r;
      EXPECT_EQ(WarningsOf({Path("a"), "TOWN", Path("b"), "K", "V"}, r, trimmed),
                std::vector<std::string>{})
          << textA << " " << codePage;
    }
  }
  // Each alone warned of none; a town's name is about as long as the
  // readings need, so some pairs still tell nothing.
  for (const auto& pages : {std::pair{1251, 866}, {866, 1251}}) {
    EXPECT_GE(warned[pages], 5) << pages.first << "/" << pages.second;
  }
}

TEST(ShownTextTest, CodePagesAndBytesNoneCanBeToldFor) {
  const std::string word = dbf::Utf8ToCp1251("Ёлка №1");
  EXPECT_EQ(dbf::ShownText(word, 1251), "Ёлка №1");
  EXPECT_EQ(dbf::ShownText(dbf::AnsiToOem(word), 866), "Ёлка №1");
  EXPECT_EQ(dbf::ShownText("\xB0\xDB", 866), "░█");  // box drawing, as DOS shows it
  EXPECT_EQ(dbf::ShownText(word, 0), "\\xA8\\xEB\\xEA\\xE0 \\xB91");
  EXPECT_EQ(dbf::ShownText("plain text", 0), "plain text");
}

// ------------------------------------------------------------ memos of B

// Files in memory that count the bytes read from each file.
struct CountingFiles : testing_support::MemoryFiles {
  struct Counted : dbf::RawFile {
    Counted(std::unique_ptr<dbf::RawFile> f, std::uint64_t& n) : file(std::move(f)), read(n) {}
    std::size_t ReadAt(std::uint64_t offset, void* buf, std::size_t n, int& err) override {
      const std::size_t got = file->ReadAt(offset, buf, n, err);
      read += got;
      return got;
    }
    int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
      return file->WriteAt(offset, buf, n);
    }
    int Size(std::uint64_t& out) override { return file->Size(out); }
    int Truncate(std::uint64_t size) override { return file->Truncate(size); }
    std::unique_ptr<dbf::RawFile> file;
    std::uint64_t& read;
  };
  std::unique_ptr<dbf::RawFile> Open(const std::string& path, dbf::OpenFor how, int& err) override {
    std::unique_ptr<dbf::RawFile> file = MemoryFiles::Open(path, how, err);
    if (!file) return file;
    return std::make_unique<Counted>(std::move(file), read[path]);
  }
  std::map<std::string, std::uint64_t> read;
};

// Tables in memory whose records name memo texts, several records the
// same one, as other programs write them.
class MemoPassTest : public ::testing::Test {
 protected:
  void TearDown() override { dbf::SetAvailableMemoryForTesting(std::nullopt); }

  static std::string Key(std::size_t record) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03zu", record % 1000);
    return key;
  }
  // B: K C 4 ("k000", "k001", ...) and V M 10, record r naming the memo
  // texts[naming[r]]. The first record naming a text writes it, the others
  // name its block.
  void MakeB(const std::vector<std::string>& texts, const std::vector<std::size_t>& naming) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "K", 'C', 4, 0);
    dbf::AddField(f, "V", 'M', 10, 0);
    dbf::CreateTableFile(files_, "b", f);
    dbf::TDBF_Table h(files_);
    ASSERT_TRUE(dbf::OpenTable(h, "b", "rw", true, true, dbf::kOpenOnce));
    std::vector<std::size_t> first(texts.size(), naming.size());
    for (std::size_t r = 0; r < naming.size(); ++r) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "K", Key(r));
      if (first[naming[r]] == naming.size()) {
        first[naming[r]] = r;
        dbf::SetFieldValue(h, "V", texts[naming[r]]);
      }
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
    testing_support::Bytes& b = files_.At("b.dbf");
    const std::size_t header = b[8] | b[9] << 8;
    const std::size_t length = b[10] | b[11] << 8;
    for (std::size_t r = 0; r < naming.size(); ++r) {
      const std::size_t at = header + length * r + 1 + 4;
      std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(header + length * first[naming[r]] + 5),
                  10, b.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  // The memo block record r of B names.
  std::uint32_t BlockOfB(std::size_t record) {
    dbf::TDBF_Table h(files_);
    EXPECT_TRUE(dbf::OpenTable(h, "b", "r", true, true, dbf::kOpenOnce));
    dbf::FirstRecord(h, true);
    for (std::size_t r = 0; r < record; ++r)
      dbf::NextRecord(h, true);
    return dbf::MemoBlockAt(h, 1).value_or(0);
  }
  // A: NOTE M 10 holding the texts.
  void MakeA(const std::vector<std::string>& texts) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, "NOTE", 'M', 10, 0);
    dbf::CreateTableFile(files_, "a", f);
    dbf::TDBF_Table h(files_);
    ASSERT_TRUE(dbf::OpenTable(h, "a", "rw", true, true, dbf::kOpenOnce));
    for (const std::string& text : texts) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, "NOTE", text);
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }
  std::vector<FieldValue> NotesOfA() {
    dbf::TDBF_Table h(files_);
    EXPECT_TRUE(dbf::OpenTable(h, "a", "r", true, true, dbf::kOpenOnce));
    std::vector<FieldValue> notes;
    for (dbf::FirstRecord(h, true); !dbf::IsEof(h); dbf::NextRecord(h, true))
      notes.push_back(dbf::GetFieldValue(h, 0));
    return notes;
  }
  ReplaceOptions Options() {
    ReplaceOptions options;
    options.Files = &files_;
    return options;
  }
  std::map<std::string, testing_support::Bytes> Snapshot() const {
    std::map<std::string, testing_support::Bytes> s;
    for (const auto& [path, node] : files_.files)
      s[path] = node->data;
    return s;
  }

  CountingFiles files_;
};

// Records of B naming one long memo share its text: it is read once and
// held once however many name it, whether B's value field or its key field
// is the memo, and the pass puts it into A as it reads.
TEST_F(MemoPassTest, AMemoManyRecordsOfBNameIsReadAndHeldOnce) {
  const std::vector<std::string> texts = {std::string(64 << 10, 'L'), std::string(1000, 'm'), "s"};
  std::vector<std::size_t> naming;
  for (std::size_t r = 0; r < 300; ++r)
    naming.push_back(r % 3);  // each text named again after the others
  MakeB(texts, naming);
  const std::uint64_t memoFile = files_.At("b.dbt").size();
  ASSERT_GT(memoFile, texts[0].size());
  const TableB b = ReadTableB({"a", "NOTE", "b", "K", "V"}, {}, Options());
  ASSERT_EQ(b.Values.size(), naming.size());
  for (std::size_t r = 0; r < naming.size(); ++r) {
    ASSERT_EQ(b.Keys[r], FieldValue(Key(r))) << r;
    ASSERT_EQ(b.Values[r], FieldValue(texts[naming[r]])) << r;
  }
  // The short text costs no more held by each record than a place would.
  EXPECT_EQ(b.Values.HeldTextBytes(), texts[0].size() + texts[1].size() + 100 * texts[2].size());
  EXPECT_LT(files_.read["b.dbt"], 2 * memoFile);

  files_.read.clear();
  const TableB keys = ReadTableB({"a", "NOTE", "b", "V", "K"}, {}, Options());
  EXPECT_EQ(keys.Keys.HeldTextBytes(), b.Values.HeldTextBytes());
  EXPECT_EQ(keys.Keys[297], FieldValue(texts[0]));
  EXPECT_LT(files_.read["b.dbt"], 2 * memoFile);

  MakeA({"k004", "k003", "none", "k002"});
  const ReplaceResult result = ReplaceFieldValues({"a", "NOTE", "b", "K", "V"}, {}, Options());
  EXPECT_EQ(result.Replaced, 3u);
  EXPECT_EQ(NotesOfA(),
            (std::vector<FieldValue>{texts[1], texts[0], std::string("none"), texts[2]}));
}

// A memo cut for running into the next one is said to be cut for every
// record that names it, as when each record read it anew.
TEST_F(MemoPassTest, ACutMemoIsWarnedOfForEachRecordNamingIt) {
  MakeB({std::string(1000, 'c'), "other"}, {0, 1, 0, 1, 0});
  const std::uint32_t block = BlockOfB(0);
  testing_support::Bytes& dbt = files_.At("b.dbt");
  // Its end bytes gone, the text runs on to the next memo.
  dbt[block * 512 + 1000] = dbt[block * 512 + 1001] = 'c';
  std::vector<std::string> warnings;
  dbf::RunProgress progress;
  progress.Warning = [&](const std::string& w) { warnings.push_back(w); };
  const TableB b = ReadTableB({"a", "NOTE", "b", "K", "V"}, progress, Options());
  std::vector<std::string> expected;
  for (int record : {1, 3, 5}) {
    expected.push_back("b.dbt: the memo of record " + std::to_string(record) + " (block " +
                       std::to_string(block) +
                       ") has no end before the next memo and is cut there");
  }
  EXPECT_EQ(warnings, expected);
  const std::string& cut = std::get<std::string>(b.Values[0]);
  EXPECT_EQ(cut.substr(0, 1002), std::string(1002, 'c'));
  EXPECT_EQ(b.Values[2], b.Values[0]);
  EXPECT_EQ(b.Values[4], b.Values[0]);
  EXPECT_EQ(b.Values[3], FieldValue(std::string("other")));
}

// A stop asked while B's long memos are read ends the pass before the rest
// of B is read, A as it was and nothing of the pass left.
TEST_F(MemoPassTest, AStopWhileBIsReadEndsThePassThere) {
  constexpr std::size_t kText = 256 << 10;
  std::vector<std::string> texts;
  std::vector<std::size_t> naming;
  for (std::size_t r = 0; r < 16; ++r) {
    texts.push_back(std::string(kText, static_cast<char>('a' + r)));
    naming.push_back(r);
  }
  MakeB(texts, naming);
  MakeA({"k001", "k002"});
  const auto before = Snapshot();
  bool rowsTold = false;
  dbf::RunProgress progress;
  progress.Rows = [&](std::size_t, std::size_t) { rowsTold = true; };
  progress.Stopped = [&] { return files_.read["b.dbt"] >= 4 * kText; };
  EXPECT_THROW(ReplaceFieldValues({"a", "NOTE", "b", "K", "V"}, progress, Options()),
               dbf::RunStopped);
  // Asked after four texts, the stop is answered within a few more.
  EXPECT_LT(files_.read["b.dbt"], 10 * kText);
  EXPECT_FALSE(rowsTold);
  EXPECT_EQ(Snapshot(), before);

  // Likewise while A's records take long texts: asked again after B is read,
  // the stop comes before A's records are all written.
  MakeB({texts[0]}, std::vector<std::size_t>(16, 0));
  std::vector<std::string> keys;
  for (std::size_t r = 0; r < 16; ++r)
    keys.push_back(Key(r));
  MakeA(keys);
  const auto full = Snapshot();
  int asked = 0;
  progress.Stopped = [&] { return ++asked == 2; };
  EXPECT_THROW(ReplaceFieldValues({"a", "NOTE", "b", "K", "V"}, progress, Options()),
               dbf::RunStopped);
  EXPECT_FALSE(rowsTold);
  EXPECT_EQ(Snapshot(), full);
}

// The memo texts B's fields would hold count with the values: the memo
// file, whatever number of records name its texts.
TEST_F(MemoPassTest, MemoTextsCountInTheMemoryAPassNeeds) {
  MakeB({std::string(64 << 10, 'L')}, {0, 0, 0});
  MakeA({"k001"});
  dbf::SetAvailableMemoryForTesting(32 << 10);
  try {
    ReplaceFieldValues({"a", "NOTE", "b", "K", "V"}, {}, Options());
    ADD_FAILURE() << "no error";
  } catch (const dbf::FileError& e) {
    EXPECT_EQ(e.path(), "b.dbf");
    EXPECT_NE(e.reason().find(" KB would be held in memory"), std::string::npos) << e.reason();
  }
  dbf::SetAvailableMemoryForTesting(std::uint64_t{128} << 10);
  ReplaceFieldValues({"a", "NOTE", "b", "K", "V"}, {}, Options());
  EXPECT_EQ(NotesOfA(), std::vector<FieldValue>{std::string(64 << 10, 'L')});
}

}  // namespace
