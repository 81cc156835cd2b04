// The table handle: opening, field lists, the cursor, reading and writing
// records, and what malformed tables read as.
#include <chrono>

#include "test_support.h"

using namespace dbf;
using namespace testing_support;

namespace {

class TableHandleTest : public TableTest {
 protected:
  std::string Buffer(const TDBF_Table& h) {
    return std::string(h.Data->Buffer.begin(), h.Data->Buffer.end() - 1);
  }
  // A table of n records whose NAME holds "R1", "R2", ...
  void MakeNumbered(const std::string& name, int n) {
    CreateTableFile(Path(name), PeopleFields());
    TDBF_Table h;
    ASSERT_TRUE(OpenTable(h, Path(name), "rw", true, true, 0));
    for (int k = 1; k <= n; ++k) {
      GoToEnd(h, false);
      ClearRecord(h, true);
      SetFieldValue(h, "NAME", "R" + std::to_string(k));
      WriteRecord(h, false, false);
    }
    CloseTable(h);
  }
  std::string NameOf(TDBF_Table& h) {
    return std::get<std::string>(GetFieldValueTrimmed(h, "NAME"));
  }
};

TEST_F(TableHandleTest, FreshTableReadsTheTerminatorAsItsFirstRecord) {
  CreateTableFile(Path("t"), PeopleFields());
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, 0));
  EXPECT_TRUE(IsEof(h));
  FirstRecord(h, true);
  std::string buf = Buffer(h);
  ASSERT_EQ(buf.size(), 40u);
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(buf.substr(1, 30), std::string(30, '\0'));
  EXPECT_EQ(buf.substr(31), std::string(9, ' '));
  EXPECT_TRUE(IsEof(h));
}

TEST_F(TableHandleTest, AppendedRecordsFollowTheHeaderWithOneEndByte) {
  SetTodayForTesting(TDate{2031, 12, 24});
  CreateTableFile(Path("t"), PeopleFields());
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, 0));
  for (char c : std::string("abc")) {
    GoToEnd(h, false);
    SetFieldValue(h, "NAME", std::string(1, c));
    WriteRecord(h, false, false);
    ClearRecord(h, true);
  }
  EXPECT_EQ(GetHeader(h).RecordCount, 3u);
  CloseTable(h);

  Bytes b = ReadBytes(Path("t.dbf"));
  EXPECT_EQ(b[4], 3);
  EXPECT_EQ(b[1], 31);  // closing stamps the date
  EXPECT_EQ(b[2], 12);
  EXPECT_EQ(b[3], 24);
  ASSERT_EQ(b.size(), 161u + 3 * 40 + 1);
  for (int k = 0; k < 3; ++k) {
    std::size_t at = 161 + 40 * static_cast<std::size_t>(k);
    EXPECT_EQ(b[at], 10);
    EXPECT_EQ(b[at + 1], "abc"[k]);
  }
  EXPECT_EQ(b[161 + 120], 0x1A);
}

TEST_F(TableHandleTest, RewritingInPlaceKeepsPositionAndCount) {
  MakeNumbered("t", 9);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, 0));
  GoToRecord(h, 5);
  ReadRecord(h, true, false);
  SetFieldValue(h, "NAME", std::string("FIVE"));
  WriteRecord(h, true, false);
  EXPECT_EQ(h.Data->RecNo, 5u);
  EXPECT_EQ(GetHeader(h).RecordCount, 9u);
  ReadRecord(h, true, false);
  EXPECT_EQ(NameOf(h), "FIVE");
  CloseTable(h);
  Bytes b = ReadBytes(Path("t.dbf"));
  EXPECT_EQ(b.size(), 161u + 9 * 40 + 1);
  EXPECT_EQ(b.back(), 0x1A);
}

TEST_F(TableHandleTest, WalkingVisitsEveryRecordAndStopsAtTheEnd) {
  MakeNumbered("t", 3);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, 0));
  std::vector<std::string> seen;
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true))
    seen.push_back(NameOf(h));
  EXPECT_EQ(seen, (std::vector<std::string>{"R1", "R2", "R3"}));
  // At the end the read found the end byte, which becomes the flag byte.
  EXPECT_EQ(h.Data->Buffer[0], 10);
  EXPECT_EQ(h.Data->RecNo, 4u);

  NextRecord(h, true);  // nothing moves past the end
  EXPECT_EQ(h.Data->RecNo, 4u);
  SetFieldValue(h, "NAME", std::string("R4"));
  WriteRecord(h, false, false);
  CloseTable(h);
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, 0));
  EXPECT_EQ(GetHeader(h).RecordCount, 4u);
  GoToRecord(h, 4);
  ReadRecord(h, true, false);
  EXPECT_EQ(NameOf(h), "R4");
}

TEST_F(TableHandleTest, GoToRecordOutsideTheTableChangesNothing) {
  MakeNumbered("t", 3);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, 0));
  GoToRecord(h, 2);
  GoToRecord(h, 0);
  GoToRecord(h, 4);
  EXPECT_EQ(h.Data->RecNo, 2u);
  ReadRecord(h, false, false);  // without peek the cursor moves on
  EXPECT_EQ(NameOf(h), "R2");
  EXPECT_EQ(h.Data->RecNo, 3u);
  ReadRecord(h, true, false);
  EXPECT_EQ(NameOf(h), "R3");
}

TEST_F(TableHandleTest, DeletedRecordsAreReadAndKeepTheirFlag) {
  MakeNumbered("t", 2);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, 0));
  FirstRecord(h, true);
  WriteRecord(h, true, true);
  FirstRecord(h, true);
  EXPECT_EQ(h.Data->Buffer[0], '*');
  EXPECT_EQ(NameOf(h), "R1");
  SetFieldValue(h, "NAME", std::string("X"));
  WriteRecord(h, true, false);  // written back, still deleted
  ReadRecord(h, true, true);    // blanked on request
  EXPECT_EQ(h.Data->Buffer[0], 10);
  EXPECT_EQ(NameOf(h), "");
  CloseTable(h);
  EXPECT_EQ(ReadBytes(Path("t.dbf"))[161], '*');
}

TEST_F(TableHandleTest, ReadOnlyTablesAreNeverWritten) {
  MakeNumbered("t", 2);
  Bytes before = ReadBytes(Path("t.dbf"));
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "R", true, true, 0));
  FirstRecord(h, true);
  SetFieldValue(h, "NAME", std::string("X"));
  WriteRecord(h, false, false);
  GoToEnd(h, true);
  WriteHeader(h, true, false);
  CloseTable(h);
  EXPECT_EQ(ReadBytes(Path("t.dbf")), before);
}

TEST_F(TableHandleTest, WriteHeaderWithoutClosingReturnsToTheCurrentRecord) {
  MakeNumbered("t", 2);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, 0));
  GoToEnd(h, false);
  WriteHeader(h, false, false);
  ClearRecord(h, true);
  SetFieldValue(h, "NAME", std::string("R3"));
  WriteRecord(h, false, false);
  CloseTable(h);
  EXPECT_EQ(ReadFieldList(Path("t")).ItemCount(), 4u);  // descriptors intact
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, 0));
  GoToRecord(h, 3);
  ReadRecord(h, true, false);
  EXPECT_EQ(NameOf(h), "R3");
}

// ------------------------------------------------------------ field lists

TEST_F(TableHandleTest, AddFieldSizes) {
  struct Case {
    char type;
    std::uint16_t size;
    std::uint8_t decimals;
    std::uint16_t expected;
  } cases[] = {
      {'N', 0, 5, 11 | 1 << 8},
      {'C', 8, 2, 8},
      {'C', 0, 0, 10},
      {'M', 0, 0, 10},
      {'D', 0, 0, 8},
      {'L', 0, 0, 1},
      {'X', 0, 0, 0},
      {'N', 10, 2, 10 | 2 << 8},
      {'N', 0x0105, 3, 5 | 3 << 8},
  };
  for (const Case& c : cases) {
    TDBF_Fields f;
    AddField(f, "F", c.type, c.size, c.decimals);
    EXPECT_EQ(f.Items[0].Size, c.expected) << c.type << " " << c.size;
  }
}

TEST_F(TableHandleTest, FindFieldFoldsLatinLettersOnly) {
  TDBF_Fields f;
  AddField(f, "NAME", 'C', 5, 0);
  AddField(f, "\xC8\xCC\xDF", 'C', 5, 0);  // a Cyrillic capital name in 1251
  EXPECT_EQ(FindField(f, "name"), 0);
  EXPECT_EQ(FindField(f, "\xC8\xCC\xDF"), 1);
  EXPECT_EQ(FindField(f, "\xE8\xEC\xFF"), kNoField);  // the same word in small letters
  EXPECT_EQ(FindField(f, "NAMEX"), kNoField);
  EXPECT_EQ(FieldNameAt(f, 2), "");
  EXPECT_EQ(GetFieldDef(f, 9), TDBF_Field{});
}

TEST_F(TableHandleTest, DescriptorNameWithoutZeroIsCutToTenCharacters) {
  std::uint8_t d[32] = {};
  std::memcpy(d, "ABCDEFGHIJK", 11);
  d[11] = 'C';
  d[16] = 4;
  TDBF_Fields f;
  AddFieldFromDescriptor(f, d);
  AddFieldFromDescriptor(f, d);
  EXPECT_EQ(f.Items[0].Name, "ABCDEFGHIJ");
  EXPECT_EQ(f.Items[1].Displacement, 5);
}

TEST_F(TableHandleTest, HandleForgetsTheLastFieldOfTheTableBefore) {
  TDBF_Fields a;
  AddField(a, "NAME", 'C', 4, 0);
  CreateTableFile(Path("a"), a);
  TDBF_Fields b;
  AddField(b, "X", 'C', 2, 0);
  AddField(b, "NAME", 'C', 6, 0);
  CreateTableFile(Path("b"), b);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("a"), "rw", true, true, 0));
  GoToEnd(h, false);
  SetFieldValue(h, "name", std::string("AAAA"));
  ASSERT_TRUE(OpenTable(h, Path("b"), "rw", true, true, 0));
  GoToEnd(h, false);
  SetFieldValue(h, "NAME", std::string("BBBBBB"));
  EXPECT_EQ(Buffer(h), std::string(1, '\n') + "  BBBBBB");
  EXPECT_EQ(FieldIndexByName(h, "name"), 1);
  EXPECT_EQ(FieldCount(h), 2);
  EXPECT_EQ(FieldName(h, 0), "X");
}

TEST_F(TableHandleTest, ReadFieldListOfAMissingTableIsEmpty) {
  EXPECT_EQ(ReadFieldList(Path("none")).ItemCount(), 0u);
}

TEST_F(TableHandleTest, CapitalExtensionsFromDosAreFound) {
  MakeNumbered("t", 1);
  CreateTableFile(Path("m"), PeopleFields(true));
  std::filesystem::rename(Path("t.dbf"), Path("T2.DBF"));
  std::filesystem::rename(Path("m.dbt"), Path("m.DBT"));
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("T2"), "r", true, true, 0));
  FirstRecord(h, true);
  EXPECT_EQ(NameOf(h), "R1");
  ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, 0));
  EXPECT_EQ(WriteMemo(h, 0, "x"), 1u);  // the memo file was found, not skipped
  CloseTable(h);
  EXPECT_FALSE(std::filesystem::exists(Path("m.dbt")));
}

// ------------------------------------------------------------ opening

TEST_F(TableHandleTest, TableWithoutMemoFileOpens) {
  CreateTableFile(Path("t"), PeopleFields(true));
  std::filesystem::remove(Path("t.dbt"));
  TDBF_Table h;
  EXPECT_TRUE(OpenTable(h, Path("t"), "r", true, true, 0));
  EXPECT_EQ(h.Data->DbtHandle, nullptr);
}

TEST_F(TableHandleTest, SecondOpenOfAHeldTableFails) {
  CreateTableFile(Path("t"), PeopleFields(true));
  TDBF_Table first;
  TDBF_Table second;
  ASSERT_TRUE(OpenTable(first, Path("t"), "r", true, true, 0));
  EXPECT_FALSE(OpenTable(second, Path("t"), "r", true, true, 0));
  EXPECT_NE(OpenFailure(second).find("held by another program"), std::string::npos);
  EXPECT_TRUE(IsEof(second));  // a failed handle has nothing to walk
  EXPECT_EQ(GetFieldValueByName(second, "NAME"), FieldValue{});
  CloseTable(first);
  EXPECT_TRUE(OpenTable(second, Path("t"), "rw", true, true, 0));
}

TEST_F(TableHandleTest, HeldMemoFileFailsTheOpen) {
  CreateTableFile(Path("t"), PeopleFields(true));
  int err = 0;
  auto dbt = OsFileSystem().Open(Path("t.dbt"), false, err);
  ASSERT_NE(dbt, nullptr);
  TDBF_Table h;
  EXPECT_FALSE(OpenTable(h, Path("t"), "rw", true, true, 0));
  EXPECT_NE(OpenFailure(h).find("t.dbt"), std::string::npos);
  dbt.reset();
  EXPECT_TRUE(OpenTable(h, Path("t"), "rw", true, true, 0));
}

TEST_F(TableHandleTest, OpenKindsBoundTheirAttempts) {
  CreateTableFile(Path("t"), PeopleFields());
  TDBF_Table holder;
  ASSERT_TRUE(OpenTable(holder, Path("t"), "rw", true, true, 0));
  using Clock = std::chrono::steady_clock;
  auto timed = [&](TDBF_Table& h, std::uint8_t kind) {
    auto start = Clock::now();
    bool ok = OpenTable(h, Path("t"), "r", true, true, kind);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_FALSE(ok) << "kind " << int(kind);
    return ms.count();
  };
  TDBF_Table h;
  h.RetryCount = 0;
  EXPECT_EQ(OpenFailure(h), "");
  timed(h, 3);
  EXPECT_EQ(OpenFailure(h), "no attempt was made");
  h.RetryPeriod = 0;
  timed(h, 2);
  EXPECT_EQ(OpenFailure(h), "no attempt was made");
  h.RetryPeriod = 60;
  EXPECT_GE(timed(h, 2), 55);
  h.RetryCount = 2;
  h.RetryPeriod = 40;
  EXPECT_GE(timed(h, 4), 75);  // each attempt after one period
  h.WaitLimit = 80;
  EXPECT_GE(timed(h, 1), 75);
  EXPECT_NE(OpenFailure(h).find("held by another program"), std::string::npos);

  int calls = 0;
  h.WaitLimit = 60000;
  h.Cancelled = [&] { return ++calls == 3; };
  EXPECT_LT(timed(h, 1), 5000);
  EXPECT_EQ(calls, 3);

  CloseTable(holder);
  h.Cancelled = nullptr;
  EXPECT_TRUE(OpenTable(h, Path("t"), "r", true, true, 1));
}

TEST_F(TableHandleTest, WaitingOpenGivesUpAtOnceOnAMissingTable) {
  TDBF_Table h;
  h.WaitLimit = 60000;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OpenTable(h, Path("missing"), "r", true, true, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(OpenFailure(h).find("No such file"), std::string::npos);
}

TEST_F(TableHandleTest, SettingsOfTheHandleSurviveOpening) {
  CreateTableFile(Path("t"), PeopleFields());
  TDBF_Table h;
  h.CodePage = 1;
  h.RawText = true;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, 0));
  EXPECT_EQ(h.CodePage, 1);
  EXPECT_TRUE(h.RawText);
}

// ------------------------------------------------------------ malformed tables

class MalformedTest : public TableHandleTest {
 protected:
  // A valid table of 3 records to spoil.
  Bytes Valid() {
    MakeNumbered("t", 3);
    return ReadBytes(Path("t.dbf"));
  }
  // Opens the spoiled bytes, walks every record reading every field, and
  // returns how many records the walk visited.
  int Walk(const Bytes& bytes) {
    WriteBytes(Path("bad.dbf"), bytes);
    TDBF_Table h;
    EXPECT_TRUE(OpenTable(h, Path("bad"), "r", true, true, 0));
    int visited = 0;
    for (FirstRecord(h, true); !IsEof(h) && visited < 1000; NextRecord(h, true)) {
      for (std::uint8_t k = 0; k < FieldCount(h); ++k) {
        try {
          GetFieldValue(h, k);
        } catch (const ConversionError&) {
        }
      }
      ++visited;
    }
    CloseTable(h);
    return visited;
  }
  static void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
};

TEST_F(MalformedTest, RecordCountIsHeldToWhatTheFileHolds) {
  Bytes b = Valid();
  PutU32(b, 4, 0xFFFFFFFF);
  EXPECT_EQ(Walk(b), 4);    // three records and the end byte, read as a partial one
  b.resize(161 + 40 + 10);  // one whole record and a piece of the next
  EXPECT_EQ(Walk(b), 2);
  b.resize(100);  // cut inside the descriptors
  EXPECT_EQ(Walk(b), 0);
  b.resize(10);  // cut inside the header
  EXPECT_EQ(Walk(b), 0);
}

TEST_F(MalformedTest, ZeroRecordLengthReadsNothing) {
  Bytes b = Valid();
  b[10] = b[11] = 0;
  EXPECT_EQ(Walk(b), 0);
}

TEST_F(MalformedTest, FieldsRunningPastTheRecordAreCut) {
  Bytes b = Valid();
  b[32 + 16] = 250;  // NAME claims 250 bytes of a 40-byte record
  WriteBytes(Path("bad.dbf"), b);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("bad"), "rw", true, true, 0));
  FirstRecord(h, true);
  FieldValue v = GetFieldValue(h, 0);
  EXPECT_EQ(std::get<std::string>(v).size(), 39u);
  SetFieldValue(h, "NAME", std::string(300, 'x'));
  EXPECT_EQ(Buffer(h), "\n" + std::string(39, 'x'));
  EXPECT_EQ(GetFieldValue(h, 3), FieldValue(TDate{1900, 1, 1}));  // starts past the end
}

TEST_F(MalformedTest, MissingTerminatorAndTooManyDescriptors) {
  Bytes b = Valid();
  b[160] = 'X';  // no terminator: the list ends where the records start
  EXPECT_EQ(Walk(b), 3);
  EXPECT_EQ(ReadFieldList(Path("bad")).ItemCount(), 4u);

  // 300 descriptors and no terminator: only 255 can be addressed.
  Bytes many(32 + 300 * 32, 0);
  many[0] = 3;
  for (int k = 0; k < 300; ++k) {
    many[32 + 32 * k] = 'A';
    many[32 + 32 * k + 11] = 'C';
    many[32 + 32 * k + 16] = 1;
  }
  many[8] = 0xFF;
  many[9] = 0xFF;
  WriteBytes(Path("many.dbf"), many);
  EXPECT_EQ(ReadFieldList(Path("many")).ItemCount(), 255u);
}

TEST_F(MalformedTest, ListEndsAtTheTerminatorOrTheRecordsWhicheverComesFirst) {
  // Other programs end the header with 0x0A or nothing at all; the records
  // that follow must not be read as more fields.
  for (std::uint8_t end : {std::uint8_t{0x0A}, std::uint8_t{0x00}, std::uint8_t{' '}}) {
    Bytes b = Valid();
    b[160] = end;
    WriteBytes(Path("other.dbf"), b);
    TDBF_Table h;
    ASSERT_TRUE(OpenTable(h, Path("other"), "r", true, true, 0));
    EXPECT_EQ(FieldCount(h), 4) << int{end};
    FirstRecord(h, true);
    EXPECT_EQ(NameOf(h), "R1") << int{end};
    CloseTable(h);
  }
  // A header that claims more room than its list: the terminator ends it.
  Bytes wide = Valid();
  wide[8] = 0xFF;
  WriteBytes(Path("wide.dbf"), wide);
  EXPECT_EQ(ReadFieldList(Path("wide")).ItemCount(), 4u);
}

TEST_F(MalformedTest, DBase7TablesAreRefusedNamingTheFormat) {
  for (std::uint8_t version : {std::uint8_t{0x04}, std::uint8_t{0x8C}}) {
    Bytes b = Valid();
    b[0] = version;
    WriteBytes(Path("seven.dbf"), b);
    TDBF_Table h;
    EXPECT_FALSE(OpenTable(h, Path("seven"), "r", true, true, 0));
    EXPECT_TRUE(IsEof(h));  // nothing to walk
    try {
      OpenTableOrThrow(h, Path("seven"), "r", 0);
      ADD_FAILURE() << "opened a table of version " << int{version};
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), Path("seven.dbf"));
      EXPECT_NE(std::string(e.what()).find("dBASE 7"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFieldList(Path("seven")).ItemCount(), 0u);
  }
}

TEST_F(TableHandleTest, CodePageMarks) {
  struct Case {
    std::uint8_t mark;
    int codePage;
  } cases[] = {{0x65, 866}, {0x26, 866}, {0xC9, 1251}, {0x57, 1251},
               {0x00, 0},   {0x03, 0},   {0x64, 0},    {0xCA, 0}};
  for (const Case& c : cases) {
    CreateTableFile(Path("t"), PeopleFields(), c.mark);
    EXPECT_EQ(ReadBytes(Path("t.dbf"))[29], c.mark);
    TDBF_Table h;
    ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, 0));
    EXPECT_EQ(MarkedCodePage(GetHeader(h)), c.codePage) << int{c.mark};
    CloseTable(h);
  }
  EXPECT_EQ(CodePageMark(866), 0x65);
  EXPECT_EQ(CodePageMark(1251), 0xC9);
  EXPECT_EQ(CodePageMark(0), 0);
  CreateTableFile(Path("t"), PeopleFields());
  EXPECT_EQ(ReadBytes(Path("t.dbf"))[29], 0);
}

TEST_F(MalformedTest, MemoNumbersPastTheEndReadEmpty) {
  CreateTableFile(Path("m"), PeopleFields(true));
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, 0));
  GoToEnd(h, false);
  SetFieldValue(h, "NOTE", std::string("text"));
  WriteRecord(h, false, false);
  CloseTable(h);
  Bytes dbt = ReadBytes(Path("m.dbt"));
  PutU32(dbt, 0, 4000000000u);  // a counter far past the file
  WriteBytes(Path("m.dbt"), dbt);
  Bytes b = ReadBytes(Path("m.dbf"));
  std::memcpy(&b[193 + 40], "3999999999", 10);  // five fields: records start at 193
  WriteBytes(Path("m.dbf"), b);
  ASSERT_TRUE(OpenTable(h, Path("m"), "r", true, true, 0));
  FirstRecord(h, true);
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(std::string()));
}

}  // namespace
