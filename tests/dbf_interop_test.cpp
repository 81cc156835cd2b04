// Other DBF readers and writers agree with ours: python's dbfread reads what
// we write, and what GDAL's ogr2ogr and python's dbf package write reads
// correctly here, both as they write it now and as they wrote it once
// (tests/fixtures).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "test_support.h"

using namespace dbf;
using namespace testing_support;

namespace {

// Debian's own python has the peer packages; the first python on PATH may not.
constexpr const char* kPython = "/usr/bin/python3";

class InteropTest : public TableTest {};

TEST_F(InteropTest, DbfreadReadsOurTableWithMemosIn866) {
  // dbfread takes only a space as the flag of a live record.
  CreateTableFile(dbf::OsFileSystem(), Path("ours"), PeopleFields(true), 0, 32);
  TDBF_Table h;
  h.RowStartByte = 32;
  h.CodePage = 1;
  ASSERT_TRUE(OpenTable(h, Path("ours"), "rw", true, true, kOpenOnce));
  struct Row {
    std::string name;
    double sum;
    bool ok;
    TDate day;
    std::string note;
  } rows[] = {
      {"Привет", 12.5, true, {2026, 3, 5}, ""},
      {"Ёлка ёж", -3.25, false, {1999, 12, 31}, ""},
      {"Latin", 1234567.89, true, {1900, 1, 1}, "строка\r\nвторая"},
  };
  std::string longNote;
  for (int k = 0; k < 40; ++k)
    longNote += "Длинный текст. ";
  rows[0].note = longNote;  // spans several memo blocks
  for (const Row& r : rows) {
    GoToEnd(h, false);
    ClearRecord(h, true);  // a memo number left in the buffer would be rewritten
    SetFieldValue(h, "NAME", Utf8ToCp1251(r.name));
    SetFieldValue(h, "SUM", r.sum);
    SetFieldValue(h, "OK", r.ok);
    SetFieldValue(h, "DAY", r.day);
    SetFieldValue(h, "NOTE", Utf8ToCp1251(r.note));
    WriteRecord(h, false, false);
  }
  CloseTable(h);

  auto out =
      RunCommand("PYTHONIOENCODING=utf-8 " + std::string(kPython) +
                 " " FT_INTEROP_DIR "/dbfread_dump.py " + Quote(Path("ours.dbf")) + " cp866");
  ASSERT_EQ(out.status, 0) << out.text;
  std::string expected =
      "NAME='Привет'\nSUM=12.5\nOK=True\nDAY=datetime.date(2026, 3, 5)\nNOTE='" + longNote +
      "'\n--\n"
      "NAME='Ёлка ёж'\nSUM=-3.25\nOK=False\nDAY=datetime.date(1999, 12, 31)\nNOTE=''\n--\n"
      "NAME='Latin'\nSUM=1234567.89\nOK=True\nDAY=datetime.date(1900, 1, 1)\n"
      "NOTE='строка\\r\\nвторая'\n--\n";
  EXPECT_EQ(out.text, expected);
}

// Both python readers see the memo texts we wrote, whatever their length:
// a memo ends with two end bytes, which python dbf needs to find its end.
TEST_F(InteropTest, PythonReadersReadOurMemosAndTextsIn866And1251) {
  const std::string memos[] = {
      std::string(510, 'a'), std::string(511, 'b'), std::string(1200, 'c'), "Ёлка № 5, 20°, Є", "x",
  };
  struct Case {
    std::uint8_t codePage;  // of the handle: 1 the table holds 866
    const char* encoding;
  } cases[] = {{1, "cp866"}, {0, "cp1251"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    CreateTableFile(dbf::OsFileSystem(), Path("ours"), PeopleFields(true), 0, 32);
    TDBF_Table h;
    h.RowStartByte = 32;
    h.CodePage = c.codePage;
    ASSERT_TRUE(OpenTable(h, Path("ours"), "rw", true, true, kOpenOnce));
    std::string expected;
    for (const std::string& memo : memos) {
      GoToEnd(h, false);
      ClearRecord(h, true);
      SetFieldValue(h, "NAME", Utf8ToCp1251(memo.substr(0, 20)));
      SetFieldValue(h, "NOTE", Utf8ToCp1251(memo));
      WriteRecord(h, false, false);
      expected += "NOTE='" + memo + "'\n";
    }
    CloseTable(h);

    for (const char* reader : {"dbfread_dump.py", "pydbf_dump.py"}) {
      SCOPED_TRACE(reader);
      auto out =
          RunCommand("PYTHONIOENCODING=utf-8 " + std::string(kPython) + " " FT_INTEROP_DIR "/" +
                     reader + " " + Quote(Path("ours.dbf")) + " " + c.encoding);
      ASSERT_EQ(out.status, 0) << out.text;
      std::string notes;
      for (std::size_t at = 0; (at = out.text.find("NOTE=", at)) != std::string::npos;) {
        const std::size_t end = out.text.find('\n', at) + 1;
        notes += out.text.substr(at, end - at);
        at = end;
      }
      EXPECT_EQ(notes, expected);
    }
  }
}

// What ogr2ogr makes of NAME,SUM,DAY with "Привет",12.5,2026-03-05 and
// "Ёлка",-3.25,1999-12-31, read as 866 text.
void ExpectOgr2ogrTable(const std::string& table) {
  TDBF_Table h;
  h.CodePage = 1;
  ASSERT_TRUE(OpenTable(h, table, "r", true, true, kOpenOnce));
  ASSERT_EQ(FieldCount(h), 3);
  std::vector<std::string> seen;
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true)) {
    seen.push_back(Cp1251ToUtf8(std::get<std::string>(GetFieldValueTrimmed(h, "NAME"))) + "|" +
                   ValueToText(GetFieldValue(h, 1)) + "|" + ValueToText(GetFieldValue(h, 2)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Привет|12,5|05.03.2026", "Ёлка|-3,25|31.12.1999"}));
}

// What tests/interop/pydbf_write.py writes, read as 866 text.
void ExpectPythonDbfTable(const std::string& table) {
  TDBF_Table h;
  h.CodePage = 1;
  ASSERT_TRUE(OpenTable(h, table, "r", true, true, kOpenOnce));
  ASSERT_EQ(FieldCount(h), 5);
  std::string memo;
  for (int k = 0; k < 200; ++k)
    memo += "Мемо ";
  FirstRecord(h, true);
  EXPECT_EQ(GetFieldValueTrimmed(h, "NAME"), FieldValue(Utf8ToCp1251("Привет")));
  EXPECT_EQ(GetFieldValue(h, 1), FieldValue(12.5));
  EXPECT_EQ(GetFieldValue(h, 2), FieldValue(true));
  EXPECT_EQ(GetFieldValue(h, 3), FieldValue(TDate{2026, 3, 5}));
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(Utf8ToCp1251(memo)));
  NextRecord(h, true);
  EXPECT_EQ(GetFieldValueTrimmed(h, "NAME"), FieldValue(Utf8ToCp1251("Ёлка")));
  EXPECT_EQ(GetFieldValue(h, 1), FieldValue(-3.25));
  EXPECT_EQ(GetFieldValue(h, 3), FieldValue(TDate{1999, 12, 31}));
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(Utf8ToCp1251("ёж")));
  NextRecord(h, true);
  EXPECT_TRUE(IsEof(h));
}

TEST_F(InteropTest, TableWrittenByOgr2ogrReadsHere) {
  {
    std::ofstream csv(Path("in.csv"));
    csv << "NAME,SUM,DAY\n\"Привет\",12.5,2026-03-05\n\"Ёлка\",-3.25,1999-12-31\n";
  }
  auto out = RunCommand(
      "GDAL_PAM_ENABLED=NO ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=CP866 "
      "-oo AUTODETECT_TYPE=YES -oo AUTODETECT_WIDTH=YES " +
      Quote(Path("ogr")) + " " + Quote(Path("in.csv")));
  ASSERT_EQ(out.status, 0) << out.text;
  ExpectOgr2ogrTable(Path("ogr/in"));
  // GDAL names the code page in a .cpg beside the table, not in byte 29.
  EXPECT_EQ(CpgCodePage(dbf::OsFileSystem(), Path("ogr/in")), 866);
}

TEST_F(InteropTest, TableWithMemosWrittenByPythonDbfReadsHere) {
  auto out = RunCommand(std::string(kPython) + " " FT_INTEROP_DIR "/pydbf_write.py " +
                        Quote(Path("py.dbf")));
  ASSERT_EQ(out.status, 0) << out.text;
  ExpectPythonDbfTable(Path("py"));
}

// The same tables as the tools wrote them once (tests/fixtures/make_fixtures),
// kept so that their bytes stay in view and are read on machines without the
// tools. Copied first: a table is opened where the test may write.
class WrittenElsewhereTest : public TableTest {
 protected:
  std::string Copied(const std::string& table, std::initializer_list<const char*> extensions) {
    for (const char* ext : extensions) {
      std::filesystem::copy_file(std::string(FT_FIXTURES_DIR "/") + table + ext, Path(table) + ext);
    }
    return Path(table);
  }
  static TDBF_Header HeaderOf(const std::string& table) {
    TDBF_Table h;
    EXPECT_TRUE(OpenTable(h, table, "r", false, false, kOpenOnce));
    return GetHeader(h);
  }
};

TEST_F(WrittenElsewhereTest, Ogr2ogrWritesNoLanguageMark) {
  const std::string table = Copied("ogr2ogr_866", {".dbf"});
  ExpectOgr2ogrTable(table);
  const TDBF_Header header = HeaderOf(table);
  EXPECT_EQ(header.Version, 0x03);
  // The code page goes to a .cpg file beside the table, not into byte 29.
  EXPECT_EQ(MarkedCodePage(header), 0);
  EXPECT_EQ(header.HeaderLength, 32 + 3 * 32 + 1);
}

TEST_F(WrittenElsewhereTest, PythonDbfMarks866WithTheOtherMark) {
  const std::string table = Copied("pydbf_866", {".dbf", ".dbt"});
  ExpectPythonDbfTable(table);
  const TDBF_Header header = HeaderOf(table);
  EXPECT_EQ(header.Version, 0x83);  // dBASE III with a memo file
  // 0x26, not the 0x65 this program writes: both read as 866.
  EXPECT_EQ(header.Reserved[29 - 12], 0x26);
  EXPECT_EQ(MarkedCodePage(header), 866);
}

}  // namespace
