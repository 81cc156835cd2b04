// fieldreplace-batch as a user runs it.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "replace/replace.h"
#include "test_support.h"

namespace {

testing_support::CommandOutput Tool(const std::string& args) {
  return testing_support::RunCommand("'" FT_REPLACE_TOOL "' " + args);
}

class ReplaceBatchTest : public testing_support::TableTest {
 protected:
  // The key field is two characters wide, so two-character keys carry no blanks.
  // dos: the values in 866, as a DOS program writes them.
  void Make(const std::string& name, const char* key, const char* value,
            const std::vector<std::pair<std::string, std::string>>& rows, bool dos = false) {
    dbf::TDBF_Fields f;
    dbf::AddField(f, dbf::Utf8ToCp1251(key), 'C', 2, 0);
    dbf::AddField(f, dbf::Utf8ToCp1251(value), 'C', 8, 0);
    dbf::CreateTableFile(dbf::OsFileSystem(), Path(name), f);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, dbf::kOpenOnce));
    for (const auto& [k, v] : rows) {
      dbf::GoToEnd(h, false);
      dbf::ClearRecord(h, true);
      dbf::SetFieldValue(h, f.Items[0].Name, dbf::Utf8ToCp1251(k));
      const std::string text = dbf::Utf8ToCp1251(v);
      dbf::SetFieldValue(h, f.Items[1].Name, dos ? dbf::AnsiToOem(text) : text);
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
  EXPECT_EQ(out.status, 2) << out.text;  // Cyrillic names are exact: "код" is no field
  EXPECT_EQ(out.text,
            "fieldreplace-batch: " + Path("a.dbf") + " has no field код (its fields: КОД, ИМЯ)\n");
  auto ok = Tool(Q(Path("a.dbf")) + " КОД " + Q(Path("b.dbf")) + " k V");
  ASSERT_EQ(ok.status, 0) << ok.text;
  EXPECT_EQ(ok.text, "");  // quiet in a script
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, Path("a"), "r", true, true, dbf::kOpenOnce));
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
    dbf::CreateTableFile(dbf::OsFileSystem(), Path(name), f);
    dbf::TDBF_Table h;
    ASSERT_TRUE(dbf::OpenTable(h, Path(name), "rw", true, true, dbf::kOpenOnce));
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

// A table of keys K, values V and memos NOTE, one record for each memo.
void MakeWithMemos(const std::string& path, const std::vector<std::string>& memos) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "K", 'C', 2, 0);
  dbf::AddField(f, "V", 'C', 8, 0);
  dbf::AddField(f, "NOTE", 'M', 10, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), path, f);
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce));
  for (std::size_t k = 0; k < memos.size(); ++k) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    dbf::SetFieldValue(h, "K", "k" + std::to_string(k + 1));
    dbf::SetFieldValue(h, "V", "k" + std::to_string(k + 1));
    dbf::SetFieldValue(h, "NOTE", memos[k]);
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
}

// Each record's "V NOTE".
std::vector<std::string> ValuesAndMemos(const std::string& path) {
  dbf::TDBF_Table h;
  EXPECT_TRUE(dbf::OpenTable(h, path, "r", true, true, dbf::kOpenOnce));
  std::vector<std::string> rows;
  for (dbf::FirstRecord(h, true); !dbf::IsEof(h); dbf::NextRecord(h, true)) {
    rows.push_back(std::get<std::string>(dbf::GetFieldValueTrimmed(h, "V")) + " " +
                   std::get<std::string>(dbf::GetFieldValueByName(h, "NOTE")));
  }
  EXPECT_EQ(dbf::TableWarnings(h), std::vector<std::string>{});
  return rows;
}

// A table copied from DOS whose memo file is named in other letters than
// its table file: the memos are found and kept, and the memo file is
// replaced under its own name.
TEST_F(ReplaceBatchTest, AMemoFileNamedInOtherLettersIsFoundAndKeptUnderItsName) {
  MakeWithMemos(Path("a"), {"memo one", "memo two"});
  std::filesystem::rename(Path("a.dbf"), Path("CALLS.DBF"));
  std::filesystem::rename(Path("a.dbt"), Path("calls.dbt"));
  Make("b", "K", "V", {{"k2", "new"}});
  const std::string args = Q(Path("CALLS.DBF")) + " V " + Q(Path("b.dbf")) + " K V";
  auto out = Tool(args);
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_EQ(out.text, "");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CALLS.DBF", "b.dbf", "calls.dbt"}));
  EXPECT_EQ(ValuesAndMemos(Path("CALLS")),
            (std::vector<std::string>{"k1 memo one", "new memo two"}));
}

// A memo file of B cut short, as an interrupted copy leaves it: the run
// says so once, naming the memo file, and goes on with the texts as far as
// they are there.
TEST_F(ReplaceBatchTest, AMemoFileCutShortIsToldAndItsTextsTakenAsRead) {
  Make("a", "K", "V", {{"k1", "k1"}, {"k2", "k2"}, {"k3", "k3"}});
  MakeWithMemos(Path("b"), {"memo one", "memo two", "memo three"});
  std::filesystem::resize_file(Path("b.dbt"), 2 * 512 + 2);  // inside "memo two"
  auto out = Tool(Q(Path("a.dbf")) + " V " + Q(Path("b.dbf")) + " K NOTE");
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_EQ(out.text, "fieldreplace-batch: warning: " + Path("b.dbt") +
                          ": the memo file ends early: 2 memo texts read cut short or empty; "
                          "first at record 2\n");
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, Path("a"), "r", true, true, dbf::kOpenOnce));
  std::vector<std::string> values;
  for (dbf::FirstRecord(h, true); !dbf::IsEof(h); dbf::NextRecord(h, true))
    values.push_back(std::get<std::string>(dbf::GetFieldValueTrimmed(h, "V")));
  EXPECT_EQ(values, (std::vector<std::string>{"memo one", "me", ""}));
}

// The result line: with -v, on a terminal, and in a dry run, which changes
// nothing.
TEST_F(ReplaceBatchTest, TheResultIsToldWhereAsked) {
  Make("a", "K", "V", {{"k1", "x"}, {"k2", "y"}, {"k3", "z"}});
  Make("b", "K", "V", {{"k1", "v1"}, {"k3", "v3"}});  // values that fit A's K
  const std::string args = Q(Path("a.dbf")) + " K " + Q(Path("b.dbf")) + " K V";
  const std::string line = Path("a.dbf") +
                           ": 3 records read, 2 values replaced, 1 record matched no key of " +
                           Path("b.dbf");
  const testing_support::Bytes before = testing_support::ReadBytes(Path("a.dbf"));
  auto dry = Tool("--dry-run " + args);
  EXPECT_EQ(dry.status, 0) << dry.text;
  EXPECT_EQ(dry.text, line + " (dry run: nothing was written)\n");
  EXPECT_EQ(testing_support::ReadBytes(Path("a.dbf")), before);
  EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));

  auto verbose = Tool("-v " + args);
  EXPECT_EQ(verbose.status, 0) << verbose.text;
  EXPECT_EQ(verbose.text, line + "\n");
  auto onTerminal = testing_support::RunOnTerminal("'" FT_REPLACE_TOOL "' " + args);
  EXPECT_EQ(onTerminal.status, 0) << onTerminal.text;
  EXPECT_NE(onTerminal.text.find(Path("a.dbf") + ": 3 records read, 0 values replaced, 3 records"),
            std::string::npos)
      << onTerminal.text;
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
  EXPECT_NE(help.text.find("usage: fieldreplace-batch [--dry-run] [-q|--quiet]"),
            std::string::npos);
  auto version = Tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, "fieldreplace-batch " FT_VERSION "\n");
  EXPECT_EQ(Tool("--no-such-option a F b K V").status, 2);
  auto missing = Tool(Q(Path("a.dbf")) + " F " + Q(Path("b.dbf")) + " K V");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.text.find(Path("b.dbf")), std::string::npos) << missing.text;
}

}  // namespace

// Inputs a hostile or unlucky user gives: each is refused at once with its
// reason, and table A stays as it was.
TEST_F(ReplaceBatchTest, BadInputIsRefusedWithItsReasonAndAUnchanged) {
  Make("b", "K", "V", {{"k1", "y"}});
  struct Case {
    const char* what;
    std::function<void()> prepare;  // makes a.dbf
    const char* fieldA;
    int status;
    std::string said;  // a part of what the tool writes
  };
  const std::string a = Path("a.dbf");
  auto text = [&](const std::string& bytes) {
    return
        [=] { testing_support::WriteBytes(a, testing_support::Bytes(bytes.begin(), bytes.end())); };
  };
  auto table = [&](int claimed) {
    return [=, this] {
      Make("a", "K", "V", {{"k1", "x"}, {"k2", "z"}});
      testing_support::Bytes bytes = testing_support::ReadBytes(a);
      bytes[4] = static_cast<std::uint8_t>(claimed);
      testing_support::WriteBytes(a, bytes);
    };
  };
  const Case cases[] = {
      {"a text file", text("CODE;NAME\n1;Ivanov\n2;Petrov\n3;Sidorov\n"), "K", 1,
       "not a dBASE table: header length"},
      {"an empty file", text(""), "K", 1, "not a dBASE table: shorter than 32 bytes"},
      {"a FIFO", [&] { ::mkfifo(a.c_str(), 0600); }, "K", 1, a + ": not a regular file"},
      {"a record more counted than held", table(3), "K", 1,
       a + ": header says 3 records, the file holds 2"},
      {"a field A lacks", table(2), "NOSUCH", 2, a + " has no field NOSUCH (its fields: K, V)"},
      // Read, such a table would do; it is refused by its own name, not the
      // name of the copy the pass builds.
      {"descriptors without their end byte",
       [=, this] {
         table(2)();
         testing_support::Bytes bytes = testing_support::ReadBytes(a);
         bytes[(bytes[8] | bytes[9] << 8) - 1] = ' ';
         testing_support::WriteBytes(a, bytes);
       },
       "K", 1,
       a + ": cannot be opened (" + a +
           ": not a dBASE table: the field descriptors have no end byte (0x0D))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(a);
    c.prepare();
    const bool fifo = std::filesystem::is_fifo(a);
    const testing_support::Bytes before =
        fifo ? testing_support::Bytes{} : testing_support::ReadBytes(a);
    auto out = Tool(Q(a) + " " + c.fieldA + " " + Q(Path("b.dbf")) + " K V");
    EXPECT_EQ(out.status, c.status) << out.text;
    EXPECT_NE(out.text.find(c.said), std::string::npos) << out.text;
    EXPECT_FALSE(testing_support::LeftoverOfARun(dir_));
    if (!fifo) {
      EXPECT_EQ(testing_support::ReadBytes(a), before);
    }
  }
}

TEST_F(ReplaceBatchTest, BWithRecordsMissingIsReadWithAWarning) {
  Make("a", "K", "V", {{"k1", "x"}});
  Make("b", "K", "V", {{"k1", "y"}});
  testing_support::Bytes b = testing_support::ReadBytes(Path("b.dbf"));
  b[4] = 2;
  b.resize(97 + 11 + 5);  // the header, one record of 11 bytes, part of the next
  testing_support::WriteBytes(Path("b.dbf"), b);
  auto out = Tool(Q(Path("a.dbf")) + " V " + Q(Path("b.dbf")) + " K V");
  EXPECT_EQ(out.status, 0) << out.text;
  EXPECT_EQ(out.text, "fieldreplace-batch: warning: " + Path("b.dbf") +
                          ": header says 2 records, the file holds 1; record 2 is cut short\n");
}

// Towns written in 1251 looked up among towns written in 866 match none,
// even with the keys' blanks trimmed: the run says why on stderr.
TEST_F(ReplaceBatchTest, KeysInAnotherCodePageAreWarnedOf) {
  const std::vector<std::pair<std::string, std::string>> towns = {
      {"1", "Москва"}, {"2", "Тверь"},   {"3", "Казань"},
      {"4", "Самара"}, {"5", "Вологда"}, {"6", "Рязань"}};
  Make("a", "K", "V", towns);
  Make("b", "K", "V", towns, true);
  auto out = Tool("-v --trim-keys " + Q(Path("a.dbf")) + " V " + Q(Path("b.dbf")) + " V K");
  EXPECT_EQ(out.status, 0) << out.text;
  EXPECT_EQ(out.text, "fieldreplace-batch: warning: " + Path("a.dbf") +
                          ": the text of field V reads as 1251, that of key field V of " +
                          Path("b.dbf") + " as 866; no key can match\n" + Path("a.dbf") +
                          ": 6 records read, 0 values replaced, 6 records matched no key of " +
                          Path("b.dbf") + "\n");
}

// Keys shorter than their field match nothing, and the run says why, the
// dry run too; --trim-keys matches them. A text cut to fit A's field is
// told with the record it was first in.
TEST_F(ReplaceBatchTest, KeysEndingInBlanksAreWarnedOfAndTrimmedOnRequest) {
  Make("a", "K", "V", {{"k", "x"}, {"z", "y"}});
  Make("b", "K", "V", {{"k", "Тверь"}});
  const std::string args = Q(Path("a.dbf")) + " K " + Q(Path("b.dbf")) + " K V";
  const std::string warning = "fieldreplace-batch: warning: " + Path("b.dbf") +
                              ": 1 of 1 keys of field K ends in blanks and can never equal a "
                              "value of A, which is compared trimmed; --trim-keys compares it "
                              "trimmed\n";
  const std::string line =
      Path("a.dbf") + ": 2 records read, %s replaced, %s matched no key of " + Path("b.dbf");
  const auto said = [&](const char* replaced, const char* unmatched) {
    std::string text = line;
    text.replace(text.find("%s"), 2, replaced);
    text.replace(text.find("%s"), 2, unmatched);
    return text;
  };
  const testing_support::Bytes before = testing_support::ReadBytes(Path("a.dbf"));
  auto dry = Tool("--dry-run " + args);
  EXPECT_EQ(dry.status, 0) << dry.text;
  EXPECT_EQ(dry.text,
            warning + said("0 values", "2 records") + " (dry run: nothing was written)\n");
  auto plain = Tool("-v " + args);
  EXPECT_EQ(plain.status, 0) << plain.text;
  EXPECT_EQ(plain.text, warning + said("0 values", "2 records") + "\n");
  EXPECT_EQ(testing_support::ReadBytes(Path("a.dbf")), before);

  auto trimmed = Tool("-v --trim-keys " + args);
  EXPECT_EQ(trimmed.status, 0) << trimmed.text;
  EXPECT_EQ(trimmed.text,
            "fieldreplace-batch: warning: 1 text too long for field K cut to its width; the "
            "first in record 1\n" +
                said("1 value", "1 record") + "\n");
  const auto bytes = testing_support::ReadBytes(Path("a.dbf"));
  EXPECT_EQ(testing_support::Str(bytes, (bytes[8] | bytes[9] << 8) + 1, 2),
            dbf::Utf8ToCp1251("Тверь").substr(0, 2));
}

// A .cpg naming a code page these tools do not read is told, of A and of B,
// in a dry run as in a real one; one naming 866 or 1251 is not.
TEST_F(ReplaceBatchTest, ACpgOfACodePageNotReadIsTold) {
  Make("a", "K", "V", {{"k1", "x"}});
  Make("b", "K", "V", {{"k1", "y"}});
  auto told = [this](const char* cpg, const char* codePage) {
    return "fieldreplace-batch: warning: " + Path(cpg) + " names code page " + codePage +
           ", which these tools do not read (they read 866 and 1251)\n";
  };
  struct Case {
    const char* aCpg;  // "" for none
    const char* bCpg;
    std::string warnings;
  } cases[] = {
      {"UTF-8\n", "KOI8-R", told("a.cpg", "UTF-8") + told("b.cpg", "KOI8-R")},
      {"", "1252", told("b.cpg", "1252")},
      {"CP1251", "866", ""},
  };
  for (const Case& c : cases) {
    for (const char* dry : {"--dry-run ", ""}) {
      SCOPED_TRACE(std::string(c.aCpg) + " " + c.bCpg + " " + dry);
      for (const auto& [table, text] : {std::pair{"a.cpg", c.aCpg}, {"b.cpg", c.bCpg}}) {
        std::filesystem::remove(Path(table));
        if (*text) std::ofstream(Path(table), std::ios::binary) << text;
      }
      auto out = Tool(dry + Q(Path("a.dbf")) + " V " + Q(Path("b.dbf")) + " K V");
      ASSERT_EQ(out.status, 0) << out.text;
      EXPECT_EQ(out.text.substr(0, c.warnings.size()), c.warnings);
      EXPECT_EQ(out.text.find("warning", c.warnings.size()), std::string::npos) << out.text;
    }
  }
}

// Field names typed in UTF-8 find names a DOS program stored in 866.
TEST_F(ReplaceBatchTest, Utf8NamesFindFieldsStoredIn866) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, dbf::AnsiToOem(dbf::Utf8ToCp1251("КОД")), 'C', 2, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("a"), f);
  dbf::TDBF_Table h;
  ASSERT_TRUE(dbf::OpenTable(h, Path("a"), "rw", true, true, dbf::kOpenOnce));
  dbf::GoToEnd(h, false);
  dbf::ClearRecord(h, true);
  dbf::SetFieldValue(h, f.Items[0].Name, std::string("k1"));
  dbf::WriteRecord(h, false, false);
  dbf::CloseTable(h);
  Make("b", "K", "V", {{"k1", "y"}});
  auto out = Tool(Q(Path("a.dbf")) + " КОД " + Q(Path("b.dbf")) + " K V");
  EXPECT_EQ(out.status, 0) << out.text;
  ASSERT_TRUE(dbf::OpenTable(h, Path("a"), "r", true, true, dbf::kOpenOnce));
  dbf::FirstRecord(h, true);
  EXPECT_EQ(dbf::GetFieldValueTrimmed(h, f.Items[0].Name), dbf::FieldValue(std::string("y")));
}

// A B claiming four thousand million records of 256 bytes (a sparse file of
// a terabyte) is refused before it is read, not read until memory runs out.
TEST_F(ReplaceBatchTest, TablesLargerThanMemoryAreRefusedBeforeReading) {
  Make("a", "K", "V", {{"k1", "x"}});
  dbf::TDBF_Fields f;
  dbf::AddField(f, "K", 'C', 250, 0);
  dbf::AddField(f, "V", 'C', 5, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), Path("b"), f);
  testing_support::Bytes b = testing_support::ReadBytes(Path("b.dbf"));
  for (int k = 0; k < 4; ++k)
    b[4 + k] = 0xEE;
  b.resize(97);  // the header length: two fields
  testing_support::WriteBytes(Path("b.dbf"), b);
  std::error_code error;
  std::filesystem::resize_file(Path("b.dbf"), 97 + std::uint64_t{0xEEEEEEEE} * 256, error);
  if (error) GTEST_SKIP() << "no sparse file of a terabyte here: " << error.message();
  auto out = Tool(Q(Path("a.dbf")) + " V " + Q(Path("b.dbf")) + " K V");
  EXPECT_EQ(out.status, 1) << out.text;
  EXPECT_NE(out.text.find(Path("b.dbf") + ": about "), std::string::npos) << out.text;
  EXPECT_NE(out.text.find(" would be held in memory, "), std::string::npos) << out.text;
}

TEST_F(ReplaceBatchTest, HelpAndVersionFailWhenTheyCannotBeWritten) {
  for (const char* option : {"--help", "--version"}) {
    auto out = testing_support::RunCommand("{ '" FT_REPLACE_TOOL "' " + std::string(option) +
                                           " > /dev/full; }");
    EXPECT_EQ(out.status, 1) << option;
    EXPECT_EQ(out.text, "fieldreplace-batch: stdout: No space left on device\n") << option;
  }
}
