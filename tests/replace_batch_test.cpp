// fieldreplace-batch as a user runs it.
#include "replace/replace.h"
#include "test_support.h"

namespace {

testing_support::CommandOutput Tool(const std::string& args) {
  return testing_support::RunCommand("'" FT_REPLACE_TOOL "' " + args);
}

class ReplaceBatchTest : public testing_support::TableTest {
 protected:
  // The key field is two characters wide, so two-character keys carry no blanks.
  void Make(const std::string& name, const char* key, const char* value,
            const std::vector<std::pair<std::string, std::string>>& rows) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, dbf::Utf8ToCp1251(key), 'C', 2, 0);
    dbf::AddField(f, dbf::Utf8ToCp1251(value), 'C', 8, 0);
    dbf::CreateTableFile(Path(name), f);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, 0));
    for (const auto& [k, v] : rows) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, f.Items[0].Name, dbf::Utf8ToCp1251(k));
      dbf::SetFieldValue(h, f.Items[1].Name, dbf::Utf8ToCp1251(v));
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  }
  std::string Q(const std::string& s) { return "'" + s + "'"; }
};

TEST_F(ReplaceBatchTest, ReplacesByKeyWithCyrillicFieldNames) {
  Make("a", "КОД", "ИМЯ", {{"k1", "x"}, {"k2", "y"}});
  Make("b", "K", "V", {{"k2", "ёж"}});
  auto out = Tool(Q(Path("a.dbf")) + " код " + Q(Path("b.DBF")) + " k V");
  EXPECT_EQ(out.status, 0) << out.text;  // Cyrillic names are exact: "код" is no field
  auto ok = Tool(Q(Path("a.dbf")) + " КОД " + Q(Path("b.dbf")) + " k V");
  ASSERT_EQ(ok.status, 0) << ok.text;
  EXPECT_EQ(ok.text, "");
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, Path("a"), "r", true, true, 0));
  dbf::GoToRecord(h, 2);
  dbf::ReadRecord(h, true, false);
  EXPECT_EQ(dbf::GetFieldValueTrimmed(h, dbf::Utf8ToCp1251("КОД")),
            dbf::FieldValue(dbf::Utf8ToCp1251("ёж")));
}

TEST_F(ReplaceBatchTest, NumbersTooWideAreCutWithAWarningPerField) {
  dbf::TDBF_Fields a;
  dbf::AddField(a, "NUM", 'N', 3, 0);
  dbf::TDBF_Fields b;
  dbf::AddField(b, "K", 'N', 3, 0);
  dbf::AddField(b, "V", 'N', 8, 0);
  auto fill = [&](const std::string& name, const dbf::TDBF_Fields& f,
                  const std::vector<std::vector<std::int64_t>>& rows) {
    dbf::CreateTableFile(Path(name), f);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, 0));
    for (const auto& row : rows) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      for (std::size_t k = 0; k < row.size(); ++k)
        dbf::SetFieldValue(h, f.Items[k].Name, row[k]);
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
  };
  fill("a", a, {{1}, {2}, {3}});
  fill("b", b, {{1, 12345}, {2, 7}, {3, 4444}});
  auto out = Tool(Q(Path("a.dbf")) + " NUM " + Q(Path("b.dbf")) + " K V");
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_EQ(out.text,
            "fieldreplace-batch: warning: 2 numbers too wide for field NUM cut to its width\n");
  const auto bytes = testing_support::ReadBytes(Path("a.dbf"));
  const std::size_t records = bytes[8] | bytes[9] << 8;  // the header's length
  EXPECT_EQ(testing_support::Str(bytes, records, 12), std::string("\n123\n  7\n444"));
}

TEST_F(ReplaceBatchTest, OnATerminalTheBarShowsUnlessQuiet) {
  Make("a", "K", "V", {{"k1", "x"}});
  Make("b", "K", "V", {{"k1", "y"}});
  auto onTerminal = [&](const std::string& options) {
    return testing_support::RunOnTerminal("'" FT_REPLACE_TOOL "' " + options + Q(Path("a.dbf")) +
                                          " K " + Q(Path("b.dbf")) + " K V");
  };
  auto shown = onTerminal("");
  ASSERT_EQ(shown.status, 0) << shown.text;
  EXPECT_NE(shown.text.find("100%"), std::string::npos) << shown.text;
  auto quiet = onTerminal("-q ");
  ASSERT_EQ(quiet.status, 0) << quiet.text;
  EXPECT_EQ(quiet.text, "");
}

TEST_F(ReplaceBatchTest, ExitStatuses) {
  EXPECT_EQ(Tool("").status, 2);
  EXPECT_EQ(Tool("a b c d").status, 2);
  auto help = Tool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.text.find("usage: fieldreplace-batch [-q|--quiet]"), std::string::npos);
  auto version = Tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, "fieldreplace-batch " FT_VERSION "\n");
  EXPECT_EQ(Tool("--no-such-option a F b K V").status, 2);
  auto missing = Tool(Q(Path("a.dbf")) + " F " + Q(Path("b.dbf")) + " K V");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.text.find(Path("b.dbf")), std::string::npos) << missing.text;
}

}  // namespace
