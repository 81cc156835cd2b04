// Other DBF readers and writers agree with ours: python's dbfread reads what
// we write, and what GDAL's ogr2ogr and python's dbf package write reads
// correctly here, both as they write it now and as they wrote it once
// (tests/fixtures).
#include <charconv>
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
  h.CodePage = dbf::CodePageMode::kTableHolds866;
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
    h.CodePage = static_cast<dbf::CodePageMode>(c.codePage);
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
  h.CodePage = dbf::CodePageMode::kTableHolds866;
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
  h.CodePage = dbf::CodePageMode::kTableHolds866;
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
  // Its last memo block is only as long as its text: no memo file cut short.
  EXPECT_EQ(TableWarnings(h), std::vector<std::string>{});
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

// A value in the form tests/interop/dbfread_values.py prints dbfread's.
std::string PythonForm(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return Cp1251ToUtf8(text->substr(0, text->find_last_not_of(' ') + 1));
  }
  if (const auto* x = std::get_if<double>(&value)) {
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, *x, std::chars_format::fixed).ptr;
    std::string out(buf, static_cast<std::size_t>(end - buf));
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const auto* d = std::get_if<TDate>(&value)) {
    return IntToStrZero(4, d->Year) + "-" + IntToStrZero(2, d->Month) + "-" +
           IntToStrZero(2, d->Day);
  }
  return "?";
}

// Every value of every record of a table of 866 text as this program reads it.
std::string OurValues(TDBF_Table& h) {
  std::string out;
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true)) {
    for (std::uint8_t k = 0; k < FieldCount(h); ++k)
      out += FieldName(h, k) + "=" + PythonForm(GetFieldValue(h, k)) + "\n";
    out += "--\n";
  }
  return out;
}

// Tables of the FoxPro family and of dBASE IV, with their memo files, read
// here value for value as dbfread reads them; the memo file is found in
// whatever case its extension has.
TEST_F(InteropTest, FoxProAndDBase4TablesReadAsDbfreadReadsThem) {
  struct Case {
    std::string writer;  // a script of tests/interop and its first arguments
    const char* table;
    const char* memoExt;
    const char* kind;
    bool pictures;  // holds an OLE field with objects in it
  } cases[] = {
      {"pydbf_write_fox.py fp", "fp", ".fpt", "FoxPro 2.x", true},
      {"pydbf_write_fox.py vfp", "vfp", ".fpt", "Visual FoxPro", true},
      {"dbase4_write.py", "d4", ".dbt", "dBASE IV", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string dbf = Path(c.table) + ".dbf";
    auto written =
        RunCommand(std::string(kPython) + " " FT_INTEROP_DIR "/" + c.writer + " " + Quote(dbf));
    ASSERT_EQ(written.status, 0) << written.text;
    auto theirs = RunCommand("PYTHONIOENCODING=utf-8 " + std::string(kPython) +
                             " " FT_INTEROP_DIR "/dbfread_values.py " + Quote(dbf) + " cp866");
    ASSERT_EQ(theirs.status, 0) << theirs.text;
    ASSERT_NE(theirs.text.find("NOTE=Мемо Мемо"), std::string::npos) << theirs.text;
    std::filesystem::rename(Path(c.table) + c.memoExt,
                            Path(c.table) + LatinUpper(std::string(c.memoExt)));

    TDBF_Table h;
    h.CodePage = dbf::CodePageMode::kTableHolds866;
    ASSERT_TRUE(OpenTable(h, Path(c.table), "r", true, true, kOpenOnce)) << OpenFailure(h);
    EXPECT_EQ(TableKindName(h), c.kind);
    EXPECT_EQ(OurValues(h), theirs.text);
    const std::vector<std::string> warnings = TableWarnings(h);
    EXPECT_EQ(warnings.size(), c.pictures ? 1u : 0u) << testing::PrintToString(warnings);
    if (c.pictures && !warnings.empty()) {
      EXPECT_EQ(warnings[0], dbf +
                                 ": field PIC holds pictures or OLE objects, which have no "
                                 "text; they read as empty");
    }
    CloseTable(h);
    // Without it, the memo file missing is named as the table would have it.
    std::filesystem::remove(Path(c.table) + LatinUpper(std::string(c.memoExt)));
    ASSERT_TRUE(OpenTable(h, Path(c.table), "r", true, true, kOpenOnce)) << OpenFailure(h);
    EXPECT_EQ(TableWarnings(h),
              std::vector<std::string>{dbf + ": the memo file " + Path(c.table) + c.memoExt +
                                       " is missing; memo fields read as their "
                                       "block numbers"});
    CloseTable(h);
  }
}

// A memo file named in other letters than its table file, as copies from
// DOS leave it: dbfread finds it in each of these spellings, and so does
// this program, reading the same memos.
TEST_F(InteropTest, MemoFilesOfAnyLetterCaseAreFoundAsDbfreadFindsThem) {
  auto written = RunCommand(std::string(kPython) + " " FT_INTEROP_DIR "/pydbf_write.py " +
                            Quote(Path("py.dbf")));
  ASSERT_EQ(written.status, 0) << written.text;
  const char* const tables[] = {"calls.dbf", "CALLS.DBF", "Calls.Dbf"};
  const char* const memos[] = {"calls.dbt", "CALLS.DBT", "cAlls.dBt"};
  for (const char* table : tables) {
    for (const char* memo : memos) {
      SCOPED_TRACE(std::string(table) + " with " + memo);
      const std::string folder = Path(std::string(table) + "-" + memo);
      std::filesystem::create_directory(folder);
      std::filesystem::copy_file(Path("py.dbf"), folder + "/" + table);
      std::filesystem::copy_file(Path("py.dbt"), folder + "/" + memo);
      auto theirs = RunCommand("PYTHONIOENCODING=utf-8 " + std::string(kPython) +
                               " " FT_INTEROP_DIR "/dbfread_values.py " +
                               Quote(folder + "/" + table) + " cp866");
      ASSERT_EQ(theirs.status, 0) << theirs.text;
      ASSERT_NE(theirs.text.find("NOTE=Мемо Мемо"), std::string::npos) << theirs.text;
      TDBF_Table h;
      h.CodePage = dbf::CodePageMode::kTableHolds866;
      const std::string path = folder + "/" + std::string(table).substr(0, 5);
      ASSERT_TRUE(OpenTable(h, path, "r", true, true, kOpenOnce)) << OpenFailure(h);
      EXPECT_EQ(OurValues(h), theirs.text);
      EXPECT_EQ(TableWarnings(h), std::vector<std::string>{});
    }
  }
}

// The Visual FoxPro fields as the field lists, the preview and the
// conversion see them: the nearest dBASE III fields, the null flags kept
// out of the list, a date with its time where a text is asked for.
TEST_F(InteropTest, VisualFoxProFieldsShowAsDBase3Fields) {
  const std::string dbf = Path("vfp.dbf");
  auto written =
      RunCommand(std::string(kPython) + " " FT_INTEROP_DIR "/pydbf_write_fox.py vfp " + Quote(dbf));
  ASSERT_EQ(written.status, 0) << written.text;
  const TDBF_Fields fields = ReadFieldList(OsFileSystem(), Path("vfp"));
  std::string shown;
  for (const TDBF_Field& f : fields.Items) {
    shown += f.Name + " " + f.FieldType + " " + std::to_string(f.Width()) + "." +
             std::to_string(f.Decimals()) + "; ";
  }
  EXPECT_EQ(shown,
            "NAME C 20.0; SUM N 10.2; CNT N 11.0; RATE N 20.6; PRICE N 21.4; AT D 8.0; "
            "OK L 1.0; DAY D 8.0; NOTE M 10.0; PIC M 10.0; ");

  const TablePreview preview = PreviewTable(OsFileSystem(), Path("vfp"), 1, 10);
  EXPECT_EQ(preview.Kind, "Visual FoxPro");
  ASSERT_EQ(preview.Rows.size(), 3u);
  const std::vector<std::string> first(preview.Rows[0].Cells.begin(),
                                       preview.Rows[0].Cells.begin() + 8);
  EXPECT_EQ(first, (std::vector<std::string>{Utf8ToCp1251("Привет"), "12.50", "-123456", "0.1",
                                             "12.3400", "05.03.2026 14:30:05", "T", "20260305"}));
  EXPECT_EQ(preview.Rows[1].Cells[5], "31.12.1999 9:05:00");
  // Nulls show as blank fields.
  for (const std::string& cell : preview.Rows[2].Cells)
    EXPECT_EQ(TrimControls(cell), "");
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
