// Files that fail: a full disk, failed writes and short reads, through an
// in-memory file system.
#include "dbf/table_file.h"
#include "test_support.h"

using namespace dbf;
using namespace testing_support;

namespace {

class FaultTest : public ::testing::Test {
 protected:
  // A table of n records whose NAME holds "R1", "R2", ...
  void MakeTable(int n, bool withMemo = true) {
    CreateTableFile(fs, "t", PeopleFields(withMemo));
    TDBF_Table h(fs);
    ASSERT_TRUE(OpenTable(h, "t", "rw", true, true, kOpenOnce));
    for (int k = 1; k <= n; ++k) {
      GoToEnd(h, false);
      ClearRecord(h, true);
      SetFieldValue(h, "NAME", "R" + std::to_string(k));
      SetFieldValue(h, "SUM", k * 1.25);
      SetFieldValue(h, "OK", k % 2 == 0);
      SetFieldValue(h, "DAY", TDate{2026, 1 + k % 12, 1 + k % 28});
      WriteRecord(h, false, false);
    }
    CloseTable(h);
  }

  MemoryFiles fs;
};

TEST_F(FaultTest, FullDiskWhileAppendingRaisesAFileError) {
  MakeTable(0);
  fs.writeBudget = 100;  // far less than a thousand records
  TDBF_Table h(fs);
  ASSERT_TRUE(OpenTable(h, "t", "rw", true, true, kOpenOnce));
  try {
    for (int k = 0; k < 1000000; ++k) {
      GoToEnd(h, false);
      SetFieldValue(h, "NAME", std::string("x"));
      WriteRecord(h, false, false);
    }
    CloseTable(h);
    FAIL() << "the full disk went unnoticed";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), "t.dbf");
    EXPECT_EQ(e.reason(), "No space left on device");
  }
  // The handle can still be closed and the table opened again.
  fs.writeBudget = -1;
  EXPECT_NO_THROW(CloseTable(h));
  TDBF_Table again(fs);
  EXPECT_TRUE(OpenTable(again, "t", "r", true, true, kOpenOnce));
}

TEST_F(FaultTest, FailedHeaderWriteOnCloseRaisesAndReleasesTheTable) {
  MakeTable(2);
  TDBF_Table h(fs);
  ASSERT_TRUE(OpenTable(h, "t", "rw", true, true, kOpenOnce));
  fs.writeBudget = 0;
  fs.writeError = EIO;
  EXPECT_THROW(CloseTable(h), FileError);
  fs.writeBudget = -1;
  TDBF_Table again(fs);
  EXPECT_TRUE(OpenTable(again, "t", "rw", true, true, kOpenOnce));
}

TEST_F(FaultTest, FailedMemoWriteNamesTheMemoFile) {
  MakeTable(1);
  TDBF_Table h(fs);
  ASSERT_TRUE(OpenTable(h, "t", "rw", true, true, kOpenOnce));
  FirstRecord(h, true);
  SetFieldValue(h, "NOTE", std::string(5000, 'm'));
  fs.writeBudget = 10;
  try {
    CloseTable(h);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), "t.dbt");
  }
}

TEST_F(FaultTest, CreateFailuresRaise) {
  fs.writeBudget = 40;
  EXPECT_THROW(CreateTableFile(fs, "t", PeopleFields()), FileError);
  fs.writeBudget = -1;
  fs.refuseCreate.insert("m.dbt");
  EXPECT_THROW(CreateTableFile(fs, "m", PeopleFields(true)), FileError);
}

TEST_F(FaultTest, ShortReadsAreReadOnToTheEnd) {
  MakeTable(3);
  TDBF_Table h(fs);
  ASSERT_TRUE(OpenTable(h, "t", "rw", true, true, kOpenOnce));
  FirstRecord(h, true);
  SetFieldValue(h, "NOTE", std::string(1500, 'n'));
  WriteRecord(h, true, false);
  CloseTable(h);

  fs.readChunk = 7;
  ASSERT_TRUE(OpenTable(h, "t", "r", true, true, kOpenOnce));
  EXPECT_EQ(FieldCount(h), 5);
  std::vector<std::string> names;
  for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true)) {
    names.push_back(std::get<std::string>(GetFieldValueTrimmed(h, "NAME")));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"R1", "R2", "R3"}));
  FirstRecord(h, true);
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(std::string(1500, 'n')));
}

// A memo file cut after the open (another program shortened it) gives no
// shorter text: the read fails, naming the file.
TEST_F(FaultTest, AMemoCutWhileReadingIsAnError) {
  MakeTable(1);
  const std::string memo(200000, 'n');  // past the 64 KiB the file layer keeps at hand
  TDBF_Table h(fs);
  ASSERT_TRUE(OpenTable(h, "t", "rw", true, true, kOpenOnce));
  FirstRecord(h, true);
  SetFieldValue(h, "NOTE", memo);
  WriteRecord(h, true, false);
  CloseTable(h);
  ASSERT_TRUE(OpenTable(h, "t", "r", true, true, kOpenOnce));
  FirstRecord(h, true);
  fs.At("t.dbt").resize(100000);
  try {
    GetFieldValue(h, 4);
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "t.dbt: " + ErrorText(EIO));
  }
}

// A few records far apart (a sample of a large table's text) are read as
// themselves: a window of the file each would read the table many times
// over. Reads next to each other share a window again afterwards.
TEST_F(FaultTest, ReadsFarApartAskOnlyForWhatTheyRead) {
  constexpr std::size_t kGap = 256 << 10;
  constexpr std::size_t kRead = 100;
  fs.files["f"] = std::make_shared<MemoryFiles::Node>();
  Bytes& data = fs.At("f");
  data.resize(16 * kGap);
  for (std::size_t k = 0; k < data.size(); ++k)
    data[k] = static_cast<std::uint8_t>(k * 7 % 251);
  int err = 0;
  TableFile file(fs.Open("f", OpenFor::kRead, err), "f");
  auto readAt = [&](std::uint64_t at) {
    file.Seek(at);
    std::uint8_t got[kRead];
    ASSERT_EQ(file.Read(got, kRead), kRead);
    EXPECT_EQ(Bytes(got, got + kRead), Bytes(data.begin() + at, data.begin() + at + kRead)) << at;
  };
  file.ExpectReadsApart(kGap);
  fs.readBudget = 16 * kRead;
  for (std::uint64_t at = 3; at < data.size(); at += kGap)
    readAt(at);
  EXPECT_EQ(fs.readBudget, 0);

  file.ExpectReadsApart(0);
  fs.readBudget = -1;
  readAt(0);
  fs.readBudget = 0;  // the next records come from the window the first loaded
  for (std::uint64_t at = kRead; at < 10 * kRead; at += kRead)
    readAt(at);
}

TEST_F(FaultTest, CopyingRecordByRecordKeepsEveryByte) {
  MakeTable(5000, false);  // more than one window of the file layer
  TDBF_Table src(fs);
  TDBF_Table dst(fs);
  CreateTableFile(fs, "copy", PeopleFields());
  ASSERT_TRUE(OpenTable(src, "t", "r", true, true, kOpenOnce));
  ASSERT_TRUE(OpenTable(dst, "copy", "rw", true, true, kOpenOnce));
  for (FirstRecord(src, true); !IsEof(src); NextRecord(src, true)) {
    GoToEnd(dst, false);
    for (std::uint8_t k = 0; k < FieldCount(src); ++k) {
      SetFieldValue(dst, FieldName(src, k), GetFieldValue(src, k));
    }
    WriteRecord(dst, false, false);
  }
  CloseTable(src);
  CloseTable(dst);
  const Bytes& a = fs.At("t.dbf");
  const Bytes& b = fs.At("copy.dbf");
  EXPECT_EQ(a, b);
}

// A failed look at a file is no proof that it is missing: taken as missing,
// a memo file would be dropped and the table's fields read as none.
TEST_F(FaultTest, AFileThatCannotBeLookedAtIsNeverTakenAsMissing) {
  MakeTable(2);
  for (const auto& [file, err] : {std::pair{"t.dbt", EIO}, std::pair{"t.dbf", ESTALE}}) {
    fs.statusError = {{file, err}};
    const std::string reason = file + std::string(": ") + ErrorText(err);
    try {
      ReadFieldListOrThrow(fs, "t", 0, {});
      ADD_FAILURE() << file;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  // Opened as a source or as table B, the table does not lose its memos.
  fs.statusError = {{"t.dbt", EIO}};
  TDBF_Table h(fs);
  EXPECT_FALSE(OpenTable(h, "t", "r", true, true, kOpenOnce));
  EXPECT_NE(OpenFailure(h).find("t.dbt: " + ErrorText(EIO)), std::string::npos) << OpenFailure(h);
  fs.statusError.clear();
  // Nor when the length of the open memo file cannot be had.
  fs.fstatCalls = 1;  // the table file's is had
  EXPECT_FALSE(OpenTable(h, "t", "r", true, true, kOpenOnce));
  EXPECT_NE(OpenFailure(h).find("t.dbt: " + ErrorText(EIO)), std::string::npos) << OpenFailure(h);
  fs.fstatCalls = -1;
  EXPECT_EQ(ReadFieldListOrThrow(fs, "t", 0, {}).ItemCount(), PeopleFields(true).ItemCount());
  EXPECT_EQ(ReadFieldListOrThrow(fs, "none", 0, {}).ItemCount(), 0u);
}

}  // namespace
