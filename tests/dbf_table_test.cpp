// The table handle: opening, field lists, the cursor, reading and writing
// records, and what malformed tables read as.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>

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
    CreateTableFile(dbf::OsFileSystem(), Path(name), PeopleFields());
    TDBF_Table h;
    ASSERT_TRUE(OpenTable(h, Path(name), "rw", true, true, kOpenOnce));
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
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields());
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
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
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields());
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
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
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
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
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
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
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
  EXPECT_EQ(GetHeader(h).RecordCount, 4u);
  GoToRecord(h, 4);
  ReadRecord(h, true, false);
  EXPECT_EQ(NameOf(h), "R4");
}

TEST_F(TableHandleTest, GoToRecordOutsideTheTableChangesNothing) {
  MakeNumbered("t", 3);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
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
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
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
  ASSERT_TRUE(OpenTable(h, Path("t"), "R", true, true, kOpenOnce));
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
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
  GoToEnd(h, false);
  WriteHeader(h, false, false);
  ClearRecord(h, true);
  SetFieldValue(h, "NAME", std::string("R3"));
  WriteRecord(h, false, false);
  CloseTable(h);
  EXPECT_EQ(ReadFieldList(dbf::OsFileSystem(), Path("t")).ItemCount(), 4u);  // descriptors intact
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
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
  CreateTableFile(dbf::OsFileSystem(), Path("a"), a);
  TDBF_Fields b;
  AddField(b, "X", 'C', 2, 0);
  AddField(b, "NAME", 'C', 6, 0);
  CreateTableFile(dbf::OsFileSystem(), Path("b"), b);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("a"), "rw", true, true, kOpenOnce));
  GoToEnd(h, false);
  SetFieldValue(h, "name", std::string("AAAA"));
  ASSERT_TRUE(OpenTable(h, Path("b"), "rw", true, true, kOpenOnce));
  GoToEnd(h, false);
  SetFieldValue(h, "NAME", std::string("BBBBBB"));
  EXPECT_EQ(Buffer(h), std::string(1, '\n') + "  BBBBBB");
  EXPECT_EQ(FieldIndexByName(h, "name"), 1);
  EXPECT_EQ(FieldCount(h), 2);
  EXPECT_EQ(FieldName(h, 0), "X");
}

TEST_F(TableHandleTest, ReadFieldListOfAMissingTableIsEmpty) {
  EXPECT_EQ(ReadFieldList(dbf::OsFileSystem(), Path("none")).ItemCount(), 0u);
}

TEST_F(TableHandleTest, CapitalExtensionsFromDosAreFound) {
  MakeNumbered("t", 1);
  CreateTableFile(dbf::OsFileSystem(), Path("m"), PeopleFields(true));
  std::filesystem::rename(Path("t.dbf"), Path("T2.DBF"));
  std::filesystem::rename(Path("m.dbt"), Path("m.DBT"));
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("T2"), "r", true, true, kOpenOnce));
  FirstRecord(h, true);
  EXPECT_EQ(NameOf(h), "R1");
  ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, kOpenOnce));
  EXPECT_EQ(WriteMemo(h, 0, "x"), 1u);  // the memo file was found, not skipped
  CloseTable(h);
  EXPECT_FALSE(std::filesystem::exists(Path("m.dbt")));
}

// ------------------------------------------------------------ opening

TEST_F(TableHandleTest, TableWithoutMemoFileOpens) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields(true));
  std::filesystem::remove(Path("t.dbt"));
  TDBF_Table h;
  EXPECT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
  EXPECT_EQ(h.Data->DbtHandle, nullptr);
  // Its memo fields read as block numbers: that is said, naming both files.
  const std::vector<std::string> missingMemo = {Path("t.dbf") + ": the memo file " + Path("t.dbt") +
                                                " is missing; memo fields read as their "
                                                "block numbers"};
  EXPECT_EQ(TableWarnings(h), missingMemo);
  // A run that reads only the field list is told the same.
  std::vector<std::string> told;
  ReadFieldListOrThrow(dbf::OsFileSystem(), Path("t"), 0, {},
                       [&](const std::string& warning) { told.push_back(warning); });
  EXPECT_EQ(told, missingMemo);
  CreateTableFile(dbf::OsFileSystem(), Path("plain"), PeopleFields());
  ASSERT_TRUE(OpenTable(h, Path("plain"), "r", true, true, kOpenOnce));
  EXPECT_EQ(TableWarnings(h), std::vector<std::string>{});
}

// A FIFO would block the open until a writer came, a device would read for
// ever: a table or memo file that is no regular file is refused at once.
TEST_F(TableHandleTest, FifosAndFoldersAreRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(Path("f.dbf").c_str(), 0600), 0);
  CreateTableFile(dbf::OsFileSystem(), Path("m"), PeopleFields(true));
  std::filesystem::remove(Path("m.dbt"));
  ASSERT_EQ(::mkfifo(Path("m.dbt").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("d.dbf"));
  struct Case {
    const char* table;
    std::string failure;
  };
  const Case cases[] = {
      {"f", Path("f.dbf") + ": not a regular file"},
      {"m", Path("m.dbt") + ": not a regular file"},
      {"d", Path("d.dbf") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"r", "rw"}) {
      SCOPED_TRACE(std::string(c.table) + " " + mode);
      TDBF_Table h;
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(OpenTable(h, Path(c.table), mode, true, true, kOpenWaitWhileHeld));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(OpenFailure(h), c.failure);
    }
  }
}

// Reading does not block reading; a table opened to be changed, or held
// while a run replaces it, is had by no other open, reader or not.
TEST_F(TableHandleTest, ReadersShareATableThatAChangeHoldsAlone) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields(true));
  struct Open {
    const char* mode;
    bool holdAlone;
  };
  const Open read{"r", false}, hold{"r", true}, write{"rw", false};
  struct Case {
    Open first, second;
    bool shared;
  } cases[] = {
      {read, read, true},  {read, hold, false},  {read, write, false},
      {hold, read, false}, {write, read, false}, {write, write, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first.mode) + (c.first.holdAlone ? "+hold " : " ") + c.second.mode +
                 (c.second.holdAlone ? "+hold" : ""));
    TDBF_Table first;
    TDBF_Table second;
    first.HoldAlone = c.first.holdAlone;
    second.HoldAlone = c.second.holdAlone;
    ASSERT_TRUE(OpenTable(first, Path("t"), c.first.mode, true, true, kOpenOnce));
    EXPECT_EQ(OpenTable(second, Path("t"), c.second.mode, true, true, kOpenOnce), c.shared);
    if (!c.shared) {
      EXPECT_NE(OpenFailure(second).find("held by another program"), std::string::npos);
      EXPECT_TRUE(IsEof(second));  // a failed handle has nothing to walk
      EXPECT_EQ(GetFieldValueByName(second, "NAME"), FieldValue{});
    }
    CloseTable(first);
    CloseTable(second);
    EXPECT_TRUE(OpenTable(second, Path("t"), c.second.mode, true, true, kOpenOnce));
    CloseTable(second);
  }
}

TEST_F(TableHandleTest, HeldMemoFileFailsTheOpen) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields(true));
  int err = 0;
  auto dbt = OsFileSystem().Open(Path("t.dbt"), OpenFor::kHold, err);
  ASSERT_NE(dbt, nullptr);
  TDBF_Table h;
  EXPECT_FALSE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
  EXPECT_NE(OpenFailure(h).find("t.dbt"), std::string::npos);
  dbt.reset();
  EXPECT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
}

TEST_F(TableHandleTest, OpenKindsBoundTheirAttempts) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields());
  TDBF_Table holder;
  ASSERT_TRUE(OpenTable(holder, Path("t"), "rw", true, true, kOpenOnce));
  using Clock = std::chrono::steady_clock;
  auto timed = [&](TDBF_Table& h, OpenKind kind) {
    auto start = Clock::now();
    bool ok = OpenTable(h, Path("t"), "r", true, true, kind);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_FALSE(ok) << "kind " << int(kind);
    return ms.count();
  };
  TDBF_Table h;
  h.RetryCount = 0;
  EXPECT_EQ(OpenFailure(h), "");
  timed(h, kOpenRetryCount);
  EXPECT_EQ(OpenFailure(h), "no attempt was made");
  h.RetryPeriod = 0;
  timed(h, kOpenRetryForPeriod);
  EXPECT_EQ(OpenFailure(h), "no attempt was made");
  h.RetryPeriod = 60;
  EXPECT_GE(timed(h, kOpenRetryForPeriod), 55);
  h.RetryCount = 2;
  h.RetryPeriod = 40;
  EXPECT_GE(timed(h, kOpenRetryCountPaced), 75);  // each attempt after one period
  h.WaitLimit = 80;
  EXPECT_GE(timed(h, kOpenWaitWhileHeld), 75);
  EXPECT_NE(OpenFailure(h).find("held by another program"), std::string::npos);

  int calls = 0;
  h.WaitLimit = 60000;
  h.Cancelled = [&] { return ++calls == 3; };
  EXPECT_LT(timed(h, kOpenWaitWhileHeld), 5000);
  EXPECT_EQ(calls, 3);

  CloseTable(holder);
  h.Cancelled = nullptr;
  EXPECT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenWaitWhileHeld));
}

TEST_F(TableHandleTest, WaitingOpenGivesUpAtOnceOnAMissingTable) {
  TDBF_Table h;
  h.WaitLimit = 60000;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OpenTable(h, Path("missing"), "r", true, true, kOpenWaitWhileHeld));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(OpenFailure(h).find("No such file"), std::string::npos);
}

TEST_F(TableHandleTest, SettingsOfTheHandleSurviveOpening) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields());
  TDBF_Table h;
  h.CodePage = dbf::CodePageMode::kTableHolds866;
  h.RawText = true;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
  EXPECT_EQ(h.CodePage, CodePageMode::kTableHolds866);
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
    EXPECT_TRUE(OpenTable(h, Path("bad"), "r", true, true, kOpenOnce));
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

// A header that counts more records than the file holds: only whole records
// are read, and what is missing is said; a change would invent or drop
// records, so a writable open is refused and the file stays as it was.
TEST_F(MalformedTest, OnlyWholeRecordsAreReadAndTheRestIsReported) {
  struct Case {
    const char* what;
    std::uint32_t count;  // the header's
    std::size_t size;     // the file cut to this many bytes
    int whole;
    std::string missing;  // after "bad.dbf: "
  };
  const std::size_t end = 161 + 3 * 40;  // the end byte after three records
  const Case cases[] = {
      {"one more than there are", 4, end + 1, 3, "header says 4 records, the file holds 3"},
      {"far more", 0xFFFFFFFF, end + 1, 3, "header says 4294967295 records, the file holds 3"},
      {"the last record cut", 3, 161 + 2 * 40 + 10, 2,
       "header says 3 records, the file holds 2; record 3 is cut short"},
      {"no end byte, nothing missing", 3, end, 3, ""},
      {"fewer counted than held", 2, end + 1, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = Valid();
    PutU32(b, 4, c.count);
    b.resize(c.size);
    EXPECT_EQ(Walk(b), c.whole);
    TDBF_Table h;
    ASSERT_TRUE(OpenTable(h, Path("bad"), "r", true, true, kOpenOnce));
    const std::string missing = c.missing.empty() ? "" : Path("bad.dbf") + ": " + c.missing;
    EXPECT_EQ(MissingRecords(h), missing);
    EXPECT_EQ(TableWarnings(h),
              c.missing.empty() ? std::vector<std::string>{} : std::vector<std::string>{missing});
    if (c.missing.empty()) {
      EXPECT_NO_THROW(RefuseMissingRecords(h));
      continue;
    }
    try {
      RefuseMissingRecords(h);
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), Path("bad.dbf"));
      EXPECT_NE(e.reason().find(c.missing), std::string::npos) << e.reason();
    }
    CloseTable(h);
    EXPECT_FALSE(OpenTable(h, Path("bad"), "rw", true, true, kOpenOnce));
    EXPECT_EQ(OpenFailure(h), missing);
    EXPECT_EQ(ReadBytes(Path("bad.dbf")), b);
  }
}

// A record cut after the open (another program shortened the file) is no
// record: the read fails instead of keeping the bytes of the record before.
TEST_F(MalformedTest, ARecordCutWhileReadingIsAnError) {
  MemoryFiles files;
  CreateTableFile(files, "big", PeopleFields());
  TDBF_Table h(files);
  ASSERT_TRUE(OpenTable(h, "big", "rw", true, true, kOpenOnce));
  for (int k = 0; k < 3000; ++k) {  // more than the 64 KiB the file layer keeps at hand
    GoToEnd(h, false);
    ClearRecord(h, true);
    WriteRecord(h, false, false);
  }
  CloseTable(h);
  ASSERT_TRUE(OpenTable(h, "big", "r", true, true, kOpenOnce));
  files.At("big.dbf").resize(161 + 2000 * 40 + 7);
  int read = 0;
  try {
    for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true))
      ++read;
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "big.dbf: record 2001 is cut short");
  }
  EXPECT_EQ(read, 2000);
}

// Files that cannot be dBASE tables are refused by every open, with the
// reason, and never written.
TEST_F(MalformedTest, FilesThatAreNoTablesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    std::string reason;
  };
  const Case cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "shorter than 32 bytes"},
      {"a line of text",
       [](Bytes& b) {
         b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
       },
       "shorter than 32 bytes"},
      {"header length 32", [](Bytes& b) { b[8] = 32, b[9] = 0; }, "header length 32 is below 33"},
      {"header length 0", [](Bytes& b) { b[8] = b[9] = 0; }, "header length 0 is below 33"},
      {"header length past the end", [](Bytes& b) { b[8] = 0xFF, b[9] = 0xFF; },
       "header length 65535 lies past the end of the 282-byte file"},
      {"record length 0", [](Bytes& b) { b[10] = b[11] = 0; }, "record length 0"},
      {"a text file", [](Bytes& b) { std::fill(b.begin(), b.end(), 'a'); },
       "header length 24929 lies past the end of the 282-byte file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = Valid();
    c.spoil(b);
    WriteBytes(Path("bad.dbf"), b);
    for (const char* mode : {"r", "rw"}) {
      TDBF_Table h;
      EXPECT_FALSE(OpenTable(h, Path("bad"), mode, true, true, kOpenOnce));
      EXPECT_EQ(OpenFailure(h), Path("bad.dbf") + ": not a dBASE table: " + c.reason);
      EXPECT_TRUE(IsEof(h));
      CloseTable(h);
    }
    EXPECT_EQ(ReadFieldList(dbf::OsFileSystem(), Path("bad")).ItemCount(), 0u);
    EXPECT_EQ(ReadBytes(Path("bad.dbf")), b);
  }
}

TEST_F(MalformedTest, FieldsRunningPastTheRecordAreCut) {
  Bytes b = Valid();
  b[32 + 16] = 250;  // NAME claims 250 bytes of a 40-byte record
  WriteBytes(Path("bad.dbf"), b);
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("bad"), "rw", true, true, kOpenOnce));
  FirstRecord(h, true);
  FieldValue v = GetFieldValue(h, 0);
  EXPECT_EQ(std::get<std::string>(v).size(), 39u);
  SetFieldValue(h, "NAME", std::string(300, 'x'));
  EXPECT_EQ(Buffer(h), "\n" + std::string(39, 'x'));
  EXPECT_EQ(GetFieldValue(h, 3), FieldValue(TDate{1900, 1, 1}));  // starts past the end
}

TEST_F(MalformedTest, MoreDescriptorsThanCanBeAddressed) {
  // 300 descriptors: only 255 can be addressed.
  Bytes many(32 + 300 * 32 + 1, 0);
  many[0] = 3;
  for (int k = 0; k < 300; ++k) {
    many[32 + 32 * k] = 'A';
    many[32 + 32 * k + 11] = 'C';
    many[32 + 32 * k + 16] = 1;
  }
  many.back() = 0x0D;
  const std::size_t headerLength = many.size();
  many[8] = static_cast<std::uint8_t>(headerLength & 0xFF);
  many[9] = static_cast<std::uint8_t>(headerLength >> 8);
  many[10] = 1;
  WriteBytes(Path("many.dbf"), many);
  EXPECT_EQ(ReadFieldList(dbf::OsFileSystem(), Path("many")).ItemCount(), 255u);
}

TEST_F(MalformedTest, ListEndsAtTheTerminatorOrTheRecordsWhicheverComesFirst) {
  // Other programs end the header with 0x0A or nothing at all; the records
  // that follow must not be read as more fields.
  for (std::uint8_t end : {std::uint8_t{0x0A}, std::uint8_t{0x00}, std::uint8_t{' '}}) {
    Bytes b = Valid();
    b[160] = end;
    WriteBytes(Path("other.dbf"), b);
    TDBF_Table h;
    ASSERT_TRUE(OpenTable(h, Path("other"), "r", true, true, kOpenOnce));
    EXPECT_EQ(FieldCount(h), 4) << int{end};
    FirstRecord(h, true);
    EXPECT_EQ(NameOf(h), "R1") << int{end};
    CloseTable(h);
    // Read, such a table converts; it is not changed, since without the
    // end byte it may be no table at all.
    EXPECT_FALSE(OpenTable(h, Path("other"), "rw", true, true, kOpenOnce));
    EXPECT_EQ(
        OpenFailure(h),
        Path("other.dbf") + ": not a dBASE table: the field descriptors have no end byte (0x0D)");
    EXPECT_EQ(ReadBytes(Path("other.dbf")), b);
  }
  // A header that claims more room than its list: the terminator ends it.
  Bytes wide = Valid();
  wide[8] = 0xFF;
  WriteBytes(Path("wide.dbf"), wide);
  EXPECT_EQ(ReadFieldList(dbf::OsFileSystem(), Path("wide")).ItemCount(), 4u);
}

TEST_F(MalformedTest, DBase7TablesAreRefusedNamingTheFormat) {
  for (std::uint8_t version : {std::uint8_t{0x04}, std::uint8_t{0x8C}}) {
    Bytes b = Valid();
    b[0] = version;
    WriteBytes(Path("seven.dbf"), b);
    TDBF_Table h;
    EXPECT_FALSE(OpenTable(h, Path("seven"), "r", true, true, kOpenOnce));
    EXPECT_TRUE(IsEof(h));  // nothing to walk
    try {
      OpenTableOrThrow(h, Path("seven"), "r", kOpenOnce);
      ADD_FAILURE() << "opened a table of version " << int{version};
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), Path("seven.dbf"));
      EXPECT_NE(std::string(e.what()).find("dBASE 7"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFieldList(dbf::OsFileSystem(), Path("seven")).ItemCount(), 0u);
  }
}

TEST_F(TableHandleTest, CodePageMarks) {
  struct Case {
    std::uint8_t mark;
    int codePage;
  } cases[] = {{0x65, 866}, {0x26, 866}, {0xC9, 1251}, {0x57, 0},
               {0x00, 0},   {0x03, 0},   {0x64, 0},    {0xCA, 0}};
  for (const Case& c : cases) {
    CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields(), c.mark);
    EXPECT_EQ(ReadBytes(Path("t.dbf"))[29], c.mark);
    TDBF_Table h;
    ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
    EXPECT_EQ(MarkedCodePage(GetHeader(h)), c.codePage) << int{c.mark};
    CloseTable(h);
  }
  EXPECT_EQ(CodePageMark(866), 0x65);
  EXPECT_EQ(CodePageMark(1251), 0xC9);
  EXPECT_EQ(CodePageMark(0), 0);
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields());
  EXPECT_EQ(ReadBytes(Path("t.dbf"))[29], 0);
}

TEST_F(MalformedTest, MemoNumbersPastTheEndReadEmpty) {
  CreateTableFile(dbf::OsFileSystem(), Path("m"), PeopleFields(true));
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, kOpenOnce));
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
  ASSERT_TRUE(OpenTable(h, Path("m"), "r", true, true, kOpenOnce));
  FirstRecord(h, true);
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(std::string()));
}

// A memo file without end bytes: a read stops after 16 MiB, says so for the
// record, and records naming the same block name the same text.
TEST_F(MalformedTest, MemosWithoutAnEndAreCutAt16MiB) {
  MemoryFiles files;
  CreateTableFile(files, "m", PeopleFields(true));
  TDBF_Table h(files);
  ASSERT_TRUE(OpenTable(h, "m", "rw", true, true, kOpenOnce));
  for (int k = 0; k < 3; ++k) {
    GoToEnd(h, false);
    ClearRecord(h, true);
    WriteRecord(h, false, false);
  }
  CloseTable(h);
  for (std::size_t r = 0; r < 3; ++r)  // every record names block 1
    std::memcpy(&files.At("m.dbf")[193 + 50 * r + 40], "         1", 10);
  Bytes& dbt = files.At("m.dbt");
  dbt.resize(512 + kMaxMemoText + 4096, 'x');  // block 1 on, no end byte
  PutU32(dbt, 0, 2);
  ASSERT_TRUE(OpenTable(h, "m", "r", true, true, kOpenOnce));
  int record = 0;
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true)) {
    ++record;
    EXPECT_EQ(MemoBlockAt(h, 4), std::optional<std::uint32_t>(1));
    EXPECT_EQ(MemoBlockAt(h, 0), std::nullopt);  // no memo field
    if (record == 2) {
      const std::string memo = std::get<std::string>(GetFieldValue(h, 4));
      EXPECT_EQ(memo.size(), kMaxMemoText);
      EXPECT_EQ(memo.find_first_not_of('x'), std::string::npos);
    }
  }
  EXPECT_EQ(TableWarnings(h), std::vector<std::string>{
                                  "m.dbt: the memo of record 2 (block 1) has no end within 16 MiB "
                                  "and is cut there"});
  // The end of the file ends a memo as well: a file cut short, said so.
  dbt.resize(512 + 600);
  ASSERT_TRUE(OpenTable(h, "m", "r", true, true, kOpenOnce));
  FirstRecord(h, true);
  EXPECT_EQ(std::get<std::string>(GetFieldValue(h, 4)), std::string(600, 'x'));
  EXPECT_EQ(TableWarnings(h),
            std::vector<std::string>{"m.dbt: the memo file ends early: 1 memo text reads cut short "
                                     "or empty; first at record 1"});
}

// ------------------------------------------------------------ other kinds of table

// The bytes of a table of another kind, built field by field.
struct KindTable {
  struct Field {
    std::string name;
    char type;
    std::uint8_t width;
    std::uint8_t decimals = 0;
    std::uint8_t flags = 0;  // Visual FoxPro's field flags
  };
  std::uint8_t version;
  std::vector<Field> fields;
  std::vector<std::string> records;  // each without its flag byte

  Bytes Make() const {
    const bool visual = version == 0x30 || version == 0x31 || version == 0x32;
    const std::size_t headerLength = 32 + 32 * fields.size() + 1 + (visual ? 263 : 0);
    std::size_t recordLength = 1;
    for (const Field& f : fields)
      recordLength += f.width;
    Bytes b(32, 0);
    b[0] = version;
    for (int k = 0; k < 4; ++k)
      b[4 + k] = static_cast<std::uint8_t>(records.size() >> (8 * k));
    b[8] = static_cast<std::uint8_t>(headerLength & 0xFF);
    b[9] = static_cast<std::uint8_t>(headerLength >> 8);
    b[10] = static_cast<std::uint8_t>(recordLength & 0xFF);
    b[11] = static_cast<std::uint8_t>(recordLength >> 8);
    for (const Field& f : fields) {
      std::uint8_t d[32] = {};
      std::memcpy(d, f.name.data(), f.name.size());
      d[11] = static_cast<std::uint8_t>(f.type);
      d[16] = f.width;
      d[17] = f.decimals;
      d[18] = f.flags;
      b.insert(b.end(), d, d + 32);
    }
    b.push_back(0x0D);
    b.resize(headerLength, 0);
    for (const std::string& r : records) {
      EXPECT_EQ(r.size() + 1, recordLength);
      b.push_back(' ');
      b.insert(b.end(), r.begin(), r.end());
    }
    b.push_back(0x1A);
    return b;
  }
};

class OtherKindsTest : public MalformedTest {};

// Tables this program only reads are refused, unchanged, to every open that
// could change them, and to a run that would copy and change them.
TEST_F(OtherKindsTest, TablesOfOtherKindsAreNeverChanged) {
  struct Case {
    std::uint8_t version;
    const char* kind;
  } cases[] = {{0x8B, "dBASE IV"},     {0xCB, "dBASE IV"},      {0xF5, "FoxPro 2.x"},
               {0xFB, "FoxPro 2.x"},   {0x30, "Visual FoxPro"}, {0x31, "Visual FoxPro"},
               {0x32, "Visual FoxPro"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const KindTable table{c.version, {{"NAME", 'C', 4}}, {"abcd"}};
    const Bytes bytes = table.Make();
    WriteBytes(Path("k.dbf"), bytes);
    TDBF_Table h;
    EXPECT_FALSE(OpenTable(h, Path("k"), "rw", true, true, kOpenOnce));
    EXPECT_EQ(OpenFailure(h), Path("k.dbf") + ": a " + c.kind +
                                  " table, which this program reads but does not change");
    ASSERT_TRUE(OpenTable(h, Path("k"), "r", true, true, kOpenOnce));
    EXPECT_EQ(TableKindName(h), c.kind);
    FirstRecord(h, true);
    EXPECT_EQ(GetFieldValue(h, 0), FieldValue(std::string("abcd")));
    try {
      RefuseMissingRecords(h);
      ADD_FAILURE() << "a table to be changed was not refused";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), Path("k.dbf"));
      EXPECT_NE(e.reason().find("reads but does not change"), std::string::npos) << e.reason();
    }
    CloseTable(h);
    EXPECT_EQ(ReadBytes(Path("k.dbf")), bytes);
  }
  // Other version bytes read and change as dBASE III, as they always did.
  WriteBytes(Path("k.dbf"), KindTable{0x43, {{"NAME", 'C', 4}}, {"abcd"}}.Make());
  TDBF_Table h;
  EXPECT_TRUE(OpenTable(h, Path("k"), "rw", true, true, kOpenOnce));
  EXPECT_EQ(TableKindName(h), "dBASE III");
}

// Visual FoxPro's texts of varying length end where the length in their
// last byte says when their bit of the null flags is set; a null reads as
// the blank value of the field it shows as; the null flags are no field.
TEST_F(OtherKindsTest, VaryingTextsAndNullsOfVisualFoxPro) {
  // Bits: V's length 0, V's null 1, N's null 2, Q's length 3.
  const std::vector<KindTable::Field> fields = {
      {"V", 'V', 10, 0, 0x02}, {"C", 'C', 5}, {"N", 'N', 5, 0, 0x02}, {"Q", 'Q', 4}};
  const KindTable::Field nullFlags{"_NullFlags", '0', 1, 0, 0x05};
  struct Record {
    std::string fields;
    char flags;
  };
  const Record records[] = {
      {std::string("abc") + std::string(6, '\0') + "\x03" + "hello" + "   42" +
           std::string("xy\0\x02", 4),
       '\x09'},
      {std::string("0123456789") + "world" + "   42" + "wxyz", '\x04'},
      {std::string(10, '\0') + "     " + "    7" + "wxyz", '\x02'},
  };
  // The null flags are the last field, as Visual FoxPro keeps them, or the
  // first: the fields after them are found all the same.
  for (const bool flagsFirst : {false, true}) {
    SCOPED_TRACE(flagsFirst ? "flags first" : "flags last");
    KindTable table{0x32, fields, {}};
    table.fields.insert(flagsFirst ? table.fields.begin() : table.fields.end(), nullFlags);
    for (const Record& r : records) {
      table.records.push_back(flagsFirst ? std::string(1, r.flags) + r.fields
                                         : r.fields + std::string(1, r.flags));
    }
    WriteBytes(Path("v.dbf"), table.Make());
    TDBF_Table h;
    ASSERT_TRUE(OpenTable(h, Path("v"), "r", true, true, kOpenOnce)) << OpenFailure(h);
    ASSERT_EQ(FieldCount(h), 4);
    std::vector<std::string> seen;
    for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true)) {
      std::string row;
      for (std::uint8_t k = 0; k < 4; ++k)
        row += "[" + ValueToText(GetFieldValue(h, k)) + "]";
      seen.push_back(row);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"[abc][hello][42][xy]", "[0123456789][world][0][wxyz]",
                                        "[          ][     ][7][wxyz]"}));
  }
}

TEST_F(OtherKindsTest, FieldsThatCannotBeReadAreRefusedNamingFileFieldAndType) {
  struct Case {
    KindTable::Field field;
    std::string refusal;  // after "t.dbf: "
  } cases[] = {
      {{"BLOB", 'W', 4}, "field BLOB has type 'W', which this program cannot read"},
      {{"NUM", 'I', 5}, "field NUM has type 'I' of width 5, which this program cannot read"},
      {{"AT", 'T', 4}, "field AT has type 'T' of width 4, which this program cannot read"},
      {{"ZERO", '\0', 1}, "field ZERO has type 0x00, which this program cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    WriteBytes(
        Path("t.dbf"),
        KindTable{0x30, {{"NAME", 'C', 2}, c.field}, {"ab" + std::string(c.field.width, ' ')}}
            .Make());
    TDBF_Table h;
    EXPECT_FALSE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
    EXPECT_EQ(OpenFailure(h), Path("t.dbf") + ": " + c.refusal);
    EXPECT_EQ(ReadFieldList(OsFileSystem(), Path("t")).ItemCount(), 0u);
  }
}

// Fields whose bytes the program knows but could only read as garbage:
// memo numbers narrower than the kind keeps them (dBASE IV and FoxPro 2.x
// as 10 digits, Visual FoxPro as 4 bytes or 10 digits) and null or length
// bits past the null flags. Each refusal names the file and the field; the
// widths that can be read open.
TEST_F(OtherKindsTest, FieldsReadAsGarbageAreRefusedNamingFileAndField) {
  using Field = KindTable::Field;
  constexpr std::uint8_t kNullable = 0x02;
  const Field flags1{"_NullFlags", '0', 1, 0, 0x05};
  std::vector<Field> eightNullable;
  for (int k = 1; k <= 8; ++k)
    eightNullable.push_back({"N" + std::to_string(k), 'N', 2, 0, kNullable});
  auto with = [](std::vector<Field> fields, std::initializer_list<Field> more) {
    fields.insert(fields.end(), more);
    return fields;
  };
  // A varying field takes a bit for its length, then one if it may be null.
  const std::vector<Field> fourVarying = {{"V1", 'V', 3, 0, kNullable},
                                          {"V2", 'V', 3, 0, kNullable},
                                          {"V3", 'V', 3, 0, kNullable},
                                          {"V4", 'V', 3, 0, kNullable}};
  const std::string unreadable = ", which this program cannot read";
  struct Case {
    std::uint8_t version;
    std::vector<Field> fields;
    std::string refusal;  // after "t.dbf: "; empty: the table opens
  } cases[] = {
      {0x30, {{"NOTE", 'M', 1}}, "field NOTE has type 'M' of width 1" + unreadable},
      {0x30, {{"NOTE", 'M', 2}}, "field NOTE has type 'M' of width 2" + unreadable},
      {0x30, {{"NOTE", 'M', 8}}, "field NOTE has type 'M' of width 8" + unreadable},
      {0x30, {{"PIC", 'G', 2}}, "field PIC has type 'G' of width 2" + unreadable},
      {0x31, {{"PIC", 'P', 1}}, "field PIC has type 'P' of width 1" + unreadable},
      {0xF5, {{"NOTE", 'M', 4}}, "field NOTE has type 'M' of width 4" + unreadable},
      {0xFB, {{"PIC", 'G', 4}}, "field PIC has type 'G' of width 4" + unreadable},
      {0x8B, {{"BIN", 'B', 4}}, "field BIN has type 'B' of width 4" + unreadable},
      {0x30, {{"NOTE", 'M', 4}, {"PIC", 'G', 4}, {"OLD", 'M', 10}}, ""},
      {0xF5, {{"NOTE", 'M', 10}, {"PIC", 'G', 10}}, ""},
      {0x8B, {{"NOTE", 'M', 10}, {"BIN", 'B', 10}}, ""},
      {0x32,
       {{"NAME", 'C', 2}, {"V", 'V', 10}},
       "field V needs a bit of field _NullFlags, which the table does not have; this program "
       "cannot read it"},
      {0x30,
       {{"NAME", 'C', 2}, {"SUM", 'N', 5, 0, kNullable}},
       "field SUM needs a bit of field _NullFlags, which the table does not have; this program "
       "cannot read it"},
      {0x32, with(eightNullable, {flags1}), ""},
      {0x32, with(eightNullable, {{"N9", 'N', 2, 0, kNullable}, flags1}),
       "field N9 needs bit 8 of field _NullFlags, which holds only 8 bits; this program cannot "
       "read it"},
      {0x32, with(fourVarying, {flags1}), ""},
      {0x32, with(fourVarying, {{"Q", 'Q', 3}, flags1}),
       "field Q needs bit 8 of field _NullFlags, which holds only 8 bits; this program cannot "
       "read it"},
      {0x32, with(fourVarying, {{"Q", 'Q', 3}, {"_NullFlags", '0', 2, 0, 0x05}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.back().name + ": " + c.refusal);
    KindTable table{c.version, c.fields, {}};
    WriteBytes(Path("t.dbf"), table.Make());
    TDBF_Table h;
    EXPECT_EQ(OpenTable(h, Path("t"), "r", true, true, kOpenOnce), c.refusal.empty());
    if (c.refusal.empty()) {
      EXPECT_EQ(OpenFailure(h), "");
      continue;
    }
    EXPECT_EQ(OpenFailure(h), Path("t.dbf") + ": " + c.refusal);
    try {
      OpenTableOrThrow(h, Path("t"), "r", kOpenOnce);
      ADD_FAILURE() << "not refused";
    } catch (const FileError& e) {
      EXPECT_EQ(e.path(), Path("t.dbf"));
      EXPECT_NE(e.reason().find(c.refusal), std::string::npos) << e.reason();
    }
    EXPECT_EQ(ReadFieldList(OsFileSystem(), Path("t")).ItemCount(), 0u);
  }
}

// A double that is no number (NaN, either infinity) reads as a null does,
// never as a number it is not, and is said once per field with how many
// records held one and the first of them, however often a record is read
// and after the table is closed.
TEST_F(OtherKindsTest, DoublesThatAreNoNumberReadAsNullsWithAWarning) {
  auto bytesOf = [](double x) {
    std::string b(8, '\0');
    std::memcpy(b.data(), &x, 8);
    return b;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double rates[] = {1.5, nan, inf, -inf, 2.5, -nan};
  KindTable table{0x30, {{"RATE", 'B', 8, 2}, {"SUM", 'B', 8, 2}}, {}};
  for (const double rate : rates)
    table.records.push_back(bytesOf(rate) + bytesOf(-4.25));
  WriteBytes(Path("d.dbf"), table.Make());
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw text" : "values");
    TDBF_Table h;
    h.RawText = raw;
    ASSERT_TRUE(OpenTable(h, Path("d"), "r", true, true, kOpenOnce)) << OpenFailure(h);
    std::vector<std::string> seen;
    std::vector<double> numbers;
    for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true)) {
      const FieldValue value = GetFieldValue(h, 0);
      EXPECT_EQ(GetFieldValue(h, 0), value);  // read twice, counted once
      seen.push_back(ValueToText(value) + "|" + ValueToText(GetFieldValue(h, 1)));
      double number = -1;
      ReadNumberField(h, 0, number);
      numbers.push_back(number);
    }
    const std::string blank(20, ' ');
    if (raw) {
      EXPECT_EQ(seen, (std::vector<std::string>{"1.5|-4.25", blank + "|-4.25", blank + "|-4.25",
                                                blank + "|-4.25", "2.5|-4.25", blank + "|-4.25"}));
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"1,5|-4,25", "0|-4,25", "0|-4,25", "0|-4,25",
                                                "2,5|-4,25", "0|-4,25"}));
      EXPECT_EQ(numbers, (std::vector<double>{1.5, 0, 0, 0, 2.5, 0}));
    }
    CloseTable(h);
    EXPECT_EQ(TableWarnings(h),
              std::vector<std::string>{
                  Path("d.dbf") +
                  ": 4 values of field RATE are not numbers (NaN or infinity), the first in "
                  "record 2; they read as a null does: blank, 0 as a number"});
  }
  // One alone, and a table opened anew starts its count afresh.
  table.records.resize(2);
  WriteBytes(Path("d.dbf"), table.Make());
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("d"), "r", true, true, kOpenOnce));
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true))
    GetFieldValue(h, 0);
  ASSERT_TRUE(OpenTable(h, Path("d"), "r", true, true, kOpenOnce));
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true))
    GetFieldValue(h, 0);
  EXPECT_EQ(TableWarnings(h),
            std::vector<std::string>{
                Path("d.dbf") +
                ": 1 value of field RATE is not a number (NaN or infinity), the first in record "
                "2; it reads as a null does: blank, 0 as a number"});
}

// Memo texts are bounded per table: a text without its end (or with a
// length it does not have) ends where the next memo another record names
// begins, and records naming the same long text have it read once. Checked
// by the bytes the file layer hands out.
TEST_F(OtherKindsTest, MemoTextsAreReadOnceAndNeverHoldAnothersBlocks) {
  constexpr int kRecords = 100;
  constexpr std::size_t kApart = 5;  // blocks between the memos the records name
  struct Case {
    const char* what;
    std::uint8_t version;
    const char* memoFile;
    bool shared;  // every record names block 1
  } cases[] = {
      {"dBASE III, no end bytes", 0x83, "m.dbt", false},
      {"dBASE III, one text shared", 0x83, "m.dbt", true},
      {"FoxPro, lengths far past the file", 0xF5, "m.fpt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    KindTable table{c.version, {{"NOTE", 'M', 10}}, {}};
    for (int r = 0; r < kRecords; ++r) {
      const std::size_t block = c.shared ? 1 : 1 + kApart * static_cast<std::size_t>(r);
      std::string number = std::to_string(block);
      table.records.push_back(std::string(10 - number.size(), ' ') + number);
    }
    files.Put("m.dbf", table.Make());
    const std::size_t blocks = 1 + kApart * kRecords;
    Bytes memo(blocks * 512, 'x');
    if (c.version == 0xF5) {
      memo.assign(512, 0);
      memo[6] = 512 >> 8;  // the block size, big-endian
      memo.resize(blocks * 512, 'x');
      for (int r = 0; r < kRecords; ++r) {
        const std::size_t at = (1 + kApart * static_cast<std::size_t>(r)) * 512;
        const std::uint8_t head[8] = {0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF};  // a text of 2 GiB
        std::memcpy(&memo[at], head, sizeof head);
      }
    } else {
      PutU32(memo, 0, static_cast<std::uint32_t>(blocks));
    }
    files.Put(c.memoFile, memo);
    const std::uint64_t tableBytes = files.At("m.dbf").size() + memo.size();

    constexpr long long kBudget = 1LL << 40;
    files.readBudget = kBudget;
    TDBF_Table h(files);
    ASSERT_TRUE(OpenTable(h, "m", "r", true, true, kOpenOnce)) << OpenFailure(h);
    std::uint64_t held = 0;
    std::size_t longest = 0;
    for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true)) {
      const std::string text = std::get<std::string>(GetFieldValue(h, 0));
      EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
      held += text.size();
      longest = std::max(longest, text.size());
    }
    const auto read = static_cast<std::uint64_t>(kBudget - files.readBudget);
    // The file layer reads ahead in windows of 64 KiB, and each file may be
    // walked twice (the records once more to find the blocks they name).
    EXPECT_LE(read, 2 * tableBytes + 4 * 65536) << read;
    if (c.shared) {
      EXPECT_EQ(longest, memo.size() - 512);
    } else {
      EXPECT_LE(held, memo.size());
      EXPECT_LE(longest, kApart * 512);
      EXPECT_GE(longest, kApart * 512 - 8);
    }
  }
}

// A table of one memo field NOTE whose records name texts, and its memo
// file as the kind's writers leave it: every text in blocks of its own, the
// last block only as long as its text. start holds where each text begins.
struct MemoTable {
  Bytes dbf, memo;
  std::vector<std::size_t> start;

  MemoTable(std::uint8_t version, const std::vector<std::string>& texts) {
    const bool fox = version == 0xF5 || version == 0x30;
    const bool dbase4 = version == 0x8B;
    const std::size_t blockSize = fox ? 64 : 512;
    memo.assign(512, 0);
    if (fox) memo[7] = static_cast<std::uint8_t>(blockSize);  // big-endian at 6
    if (dbase4) memo[21] = 512 >> 8;                          // little-endian at 20
    KindTable table{
        version, {{"NOTE", 'M', static_cast<std::uint8_t>(version == 0x30 ? 4 : 10)}}, {}};
    for (const std::string& text : texts) {
      memo.resize((memo.size() + blockSize - 1) / blockSize * blockSize, 0);
      const std::size_t block = memo.size() / blockSize;
      Bytes head;
      if (fox) head = {0, 0, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(text.size())};
      if (dbase4)
        head = {0xFF, 0xFF, 0x08, 0x00, static_cast<std::uint8_t>(text.size() + 8), 0, 0, 0};
      memo.insert(memo.end(), head.begin(), head.end());
      start.push_back(memo.size());
      memo.insert(memo.end(), text.begin(), text.end());
      if (!fox && !dbase4) memo.insert(memo.end(), {0x1A, 0x1A});
      std::string field;
      if (version == 0x30) {
        for (int k = 0; k < 4; ++k)
          field += static_cast<char>(block >> (8 * k));
      } else {
        field = std::to_string(block);
        field.insert(0, 10 - field.size(), ' ');
      }
      table.records.push_back(field);
    }
    // The next free block: big-endian in FoxPro's header, little-endian else.
    const std::size_t next = (memo.size() + blockSize - 1) / blockSize;
    for (int k = 0; k < 4; ++k)
      memo[fox ? 3 - k : k] = static_cast<std::uint8_t>(next >> (8 * k));
    dbf = table.Make();
  }
};

// Each memo text of the table, read on a walk.
std::vector<std::string> MemoTexts(TDBF_Table& h) {
  std::vector<std::string> texts;
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true))
    texts.push_back(std::get<std::string>(GetFieldValue(h, 0)));
  return texts;
}

// A memo file cut short, as an interrupted copy leaves it, holds less than
// its records name: each text reads as far as the file has it, and one
// warning for the table says how many texts the file ends before and the
// first record. A memo file as its writers leave it is none.
TEST_F(OtherKindsTest, AMemoFileCutShortIsToldOncePerTable) {
  const std::vector<std::string> texts = {"memo one", "memo two", "memo three"};
  struct Kind {
    const char* what;
    std::uint8_t version;
    const char* memoFile;
  } kinds[] = {
      {"dBASE III", 0x83, "m.dbt"},
      {"dBASE IV", 0x8B, "m.dbt"},
      {"FoxPro 2.x", 0xF5, "m.fpt"},
      {"Visual FoxPro", 0x30, "m.fpt"},
  };
  for (const Kind& k : kinds) {
    const MemoTable table(k.version, texts);
    struct Cut {
      const char* what;
      std::size_t size;
      std::vector<std::string> read;
      std::string warning;  // after "m.dbt: the memo file ends early: "
    } cuts[] = {
        {"whole", table.memo.size(), texts, ""},
        {"inside the last text",
         table.start[2] + 4,
         {"memo one", "memo two", "memo"},
         "1 memo text reads cut short or empty; first at record 3"},
        {"inside the second text",
         table.start[1] + 2,
         {"memo one", "me", ""},
         "2 memo texts read cut short or empty; first at record 2"},
        {"inside the header",
         3,
         {"", "", ""},
         "3 memo texts read cut short or empty; first at record 1"},
    };
    for (const Cut& c : cuts) {
      SCOPED_TRACE(std::string(k.what) + ", " + c.what);
      MemoryFiles files;
      files.Put("m.dbf", table.dbf);
      files.Put(k.memoFile, Bytes(table.memo.begin(), table.memo.begin() + c.size));
      TDBF_Table h(files);
      ASSERT_TRUE(OpenTable(h, "m", "r", true, true, kOpenOnce)) << OpenFailure(h);
      EXPECT_EQ(MemoTexts(h), c.read);
      // Read again, a text counts once.
      EXPECT_EQ(MemoTexts(h), c.read);
      GoToRecord(h, 2);
      ReadRecord(h, true, false);
      GetFieldValue(h, 0);
      const std::vector<std::string> warnings =
          c.warning.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{std::string(k.memoFile) +
                                                       ": the memo file ends early: " + c.warning};
      EXPECT_EQ(TableWarnings(h), warnings);
      // The front ends read the warnings once the table is closed.
      CloseTable(h);
      EXPECT_EQ(TableWarnings(h), warnings);
    }
  }
}

// A memo file copied from another system may differ from its table in the
// letter case of its name as well as of its extension: it is found in any
// spelling, and of several the one spelled as the table is.
TEST_F(OtherKindsTest, MemoFilesAreFoundWhateverTheLetterCaseOfTheirNames) {
  const std::vector<std::string> texts = {"memo one", "memo two"};
  const char* const spellings[] = {"calls", "CALLS", "Calls"};
  const char* const dbfExtensions[] = {".dbf", ".DBF", ".Dbf"};
  for (const std::uint8_t version : {std::uint8_t{0x83}, std::uint8_t{0xF5}}) {
    const MemoTable table(version, texts);
    const std::string ext = version == 0xF5 ? "fpt" : "dbt";
    for (const std::string folder : {"", "d/"}) {
      for (int t = 0; t < 3; ++t) {
        for (int m = 0; m < 3; ++m) {
          std::string memoExt = m == 1 ? LatinUpper(ext) : ext;
          if (m == 2) memoExt[1] = LatinUpper(memoExt[1]);
          const std::string memoFile = folder + spellings[m] + "." + memoExt;
          SCOPED_TRACE(folder + spellings[t] + dbfExtensions[t] + " with " + memoFile);
          MemoryFiles files;
          files.Put(folder + spellings[t] + dbfExtensions[t], table.dbf);
          files.Put(memoFile, table.memo);
          files.Put(folder + "calls2." + ext, Bytes(512, 0));  // no spelling of it
          files.Put("other/" + std::string(spellings[t]) + "." + ext, Bytes(512, 0));
          TDBF_Table h(files);
          ASSERT_TRUE(OpenTable(h, folder + spellings[t], "r", true, true, kOpenOnce));
          EXPECT_EQ(MemoTexts(h), texts);
          EXPECT_EQ(TableWarnings(h), std::vector<std::string>{});
        }
      }
    }
  }
  // Of several spellings, the table's own first, then the extension in
  // lower case, then in capitals.
  struct Case {
    std::vector<std::string> there;
    std::string found;
  } cases[] = {
      {{"CALLS.dbt", "calls.DBT", "Calls.dbt"}, "calls.DBT"},
      {{"CALLS.DBT", "cALLS.dbt", "Calls.dbt"}, "Calls.dbt"},
      {{"CALLS.DBT", "cALLS.dBt"}, "CALLS.DBT"},
  };
  const MemoTable table(0x83, texts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    MemoryFiles files;
    files.Put("calls.dbf", table.dbf);
    for (const std::string& name : c.there)
      files.Put(name, name == c.found ? table.memo : Bytes(512, 0));
    TDBF_Table h(files);
    ASSERT_TRUE(OpenTable(h, "calls", "r", true, true, kOpenOnce));
    EXPECT_EQ(MemoTexts(h), texts);
  }
  // The .cpg beside a table is found the same way; the table file itself
  // only in the case the user names it.
  MemoryFiles files;
  files.Put("CALLS.DBF", table.dbf);
  files.Put("Calls.Cpg", {'8', '6', '6'});
  EXPECT_EQ(CpgCodePage(files, "CALLS"), 866);
  EXPECT_EQ(CpgCodePage(files, "calls"), 866);
  EXPECT_FALSE(TableFileExists(files, "calls"));
}

}  // namespace
