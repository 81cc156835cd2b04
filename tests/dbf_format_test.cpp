// The bytes of a new table, its memo file and the memo block sequence.
#include "test_support.h"

using namespace dbf;
using namespace testing_support;

namespace {

class FormatTest : public TableTest {};

TEST_F(FormatTest, FourFieldTableHasTheExactHeaderAndDescriptors) {
  SetTodayForTesting(TDate{2026, 3, 5});
  CreateTableFile(dbf::OsFileSystem(), Path("people"), PeopleFields());
  Bytes b = ReadBytes(Path("people.dbf"));

  ASSERT_EQ(b.size(), 192u);
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(b[1], 26);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[3], 5);
  EXPECT_EQ(Str(b, 4, 4), std::string(4, '\0'));  // no records
  EXPECT_EQ(b[8] | b[9] << 8, 161);               // header length
  EXPECT_EQ(b[10] | b[11] << 8, 40);              // record length
  EXPECT_EQ(Str(b, 12, 19), std::string(19, '\0'));
  EXPECT_EQ(b[31], 10);

  const char* names[] = {"NAME", "SUM", "OK", "DAY"};
  const char types[] = {'C', 'N', 'L', 'D'};
  const int widths[] = {20, 10, 1, 8};
  const int decimals[] = {0, 2, 0, 0};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(names[k]);
    std::size_t d = 32 + 32 * static_cast<std::size_t>(k);
    std::string name = names[k];
    EXPECT_EQ(Str(b, d, 11), name + std::string(11 - name.size(), '\0'));
    EXPECT_EQ(b[d + 11], types[k]);
    EXPECT_EQ(Str(b, d + 12, 4), "    ");
    EXPECT_EQ(b[d + 16], widths[k]);
    EXPECT_EQ(b[d + 17], decimals[k]);
    EXPECT_EQ(Str(b, d + 18, 13), std::string(13, ' '));
    EXPECT_EQ(b[d + 31], 10);
  }
  EXPECT_EQ(b[160], 0x0D);
  EXPECT_EQ(b[161], 0x1A);
  EXPECT_EQ(Str(b, 162, 30), std::string(30, '\0'));

  TDBF_Fields read = ReadFieldList(dbf::OsFileSystem(), Path("people"));
  ASSERT_EQ(read.ItemCount(), 4u);
  const int displacements[] = {1, 21, 31, 32};
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(read.Items[k].Displacement, displacements[k]);
  EXPECT_EQ(read.Items[1].Size, 10 | 2 << 8);
}

TEST_F(FormatTest, MemoFieldMarksTheVersionAndMakesAnEmptyMemoFile) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields(true), 0, 32);
  Bytes b = ReadBytes(Path("t.dbf"));
  EXPECT_EQ(b[0], 0x83);
  EXPECT_EQ(b[10] | b[11] << 8, 50);
  EXPECT_EQ(b[31], 32);
  EXPECT_EQ(b[32 + 31], 32);
  EXPECT_EQ(ReadBytes(Path("t.dbt")), Bytes(512, 0));
}

TEST_F(FormatTest, TenCharacterNameKeepsAZeroInByteTen) {
  TDBF_Fields f;
  AddField(f, "ABCDEFGHIJKLMN", 'C', 5, 0);  // cut to ten characters
  CreateTableFile(dbf::OsFileSystem(), Path("t"), f);
  Bytes b = ReadBytes(Path("t.dbf"));
  EXPECT_EQ(Str(b, 32, 10), "ABCDEFGHIJ");
  EXPECT_EQ(b[42], 0);
}

TEST_F(FormatTest, TableWithoutFieldsIsHeaderAndTerminator) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), TDBF_Fields{});
  Bytes b = ReadBytes(Path("t.dbf"));
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(b[8], 33);
  EXPECT_EQ(b[10], 1);
  EXPECT_EQ(b[32], 0x0D);
}

TEST_F(FormatTest, CreatingOverwritesAnExistingTable) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields(true));
  TDBF_Fields one;
  AddField(one, "X", 'C', 3, 0);
  CreateTableFile(dbf::OsFileSystem(), Path("t"), one);
  EXPECT_EQ(ReadBytes(Path("t.dbf")).size(), 96u);
  EXPECT_EQ(ReadFieldList(dbf::OsFileSystem(), Path("t")).ItemCount(), 1u);
}

TEST_F(FormatTest, CreateErrorsNameTheFile) {
  // Missing folder.
  try {
    CreateTableFile(dbf::OsFileSystem(), Path("no/such/t"), PeopleFields());
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), Path("no/such/t.dbf"));
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
  // A memo file that cannot be made is an error, not a table that drops memos.
  std::filesystem::create_directory(Path("m.dbt"));
  try {
    CreateTableFile(dbf::OsFileSystem(), Path("m"), PeopleFields(true));
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.path(), Path("m.dbt"));
  }
  // More fields than a table can hold.
  TDBF_Fields many;
  for (int k = 0; k < 256; ++k)
    AddField(many, "F" + std::to_string(k), 'C', 1, 0);
  EXPECT_THROW(CreateTableFile(dbf::OsFileSystem(), Path("many"), many), FileError);
  many.Items.pop_back();
  EXPECT_NO_THROW(CreateTableFile(dbf::OsFileSystem(), Path("many"), many));
  EXPECT_EQ(ReadFieldList(dbf::OsFileSystem(), Path("many")).ItemCount(), 255u);
}

TEST_F(FormatTest, CreatingATableThatIsOpenFailsAndLeavesItWhole) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields());
  Bytes before = ReadBytes(Path("t.dbf"));
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "r", true, true, kOpenOnce));
  EXPECT_THROW(CreateTableFile(dbf::OsFileSystem(), Path("t"), TDBF_Fields{}), FileError);
  CloseTable(h);
  EXPECT_EQ(ReadBytes(Path("t.dbf")), before);
}

// ------------------------------------------------------------ memo file

class MemoTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    CreateTableFile(dbf::OsFileSystem(), Path("m"), PeopleFields(true));
    ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, kOpenOnce));
  }
  std::uint32_t Counter() {
    Bytes b = ReadBytes(Path("m.dbt"));
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  TDBF_Table h;
};

TEST_F(MemoTest, BlocksAreAppendedOrRewrittenInPlace) {
  EXPECT_EQ(WriteMemo(h, 0, "first"), 1u);
  CloseTable(h);
  EXPECT_EQ(Counter(), 1u);
  Bytes b = ReadBytes(Path("m.dbt"));
  EXPECT_EQ(Str(b, 512, 7), "first\x1A\x1A");

  ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, kOpenOnce));
  EXPECT_EQ(WriteMemo(h, 0, std::string(600, 'b')), 2u);
  EXPECT_EQ(WriteMemo(h, 1, std::string(700, 'c')), 4u);  // no longer fits block 1
  EXPECT_EQ(WriteMemo(h, 4, "short"), 4u);                // fits where it was
  CloseTable(h);
  EXPECT_EQ(Counter(), 5u);

  ASSERT_TRUE(OpenTable(h, Path("m"), "r", true, true, kOpenOnce));
  EXPECT_EQ(ReadMemo(h, 1), "first");  // old blocks stay, unreferenced
  EXPECT_EQ(ReadMemo(h, 2), std::string(600, 'b'));
  EXPECT_EQ(ReadMemo(h, 4), "short");
  EXPECT_EQ(ReadMemo(h, 6), "");  // past the counter
  b = ReadBytes(Path("m.dbt"));
  // The rest of block 4 keeps what the longer text left there.
  EXPECT_EQ(Str(b, 4 * 512, 8),
            "short\x1A\x1A"
            "c");
}

// The two end bytes count in the blocks a text needs: a text of 510 bytes
// fills one block exactly, so it no longer fits a one-block memo's place.
TEST_F(MemoTest, BothEndBytesCountInTheBlocksATextNeeds) {
  struct Case {
    std::size_t first, second;  // lengths of the memo and of its rewrite
    std::uint32_t block, counter;
  } cases[] = {
      {1, 509, 1, 1},     // 511 bytes fit block 1
      {1, 510, 2, 2},     // 512 bytes do not: appended, one block
      {1, 511, 2, 3},     // 513 bytes take two
      {600, 1021, 1, 2},  // 1023 bytes fit the two blocks in place
      {600, 1022, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    CloseTable(h);
    CreateTableFile(dbf::OsFileSystem(), Path("m"), PeopleFields(true));
    ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, kOpenOnce));
    ASSERT_EQ(WriteMemo(h, 0, std::string(c.first, 'a')), 1u);
    EXPECT_EQ(WriteMemo(h, 1, std::string(c.second, 'b')), c.block);
    EXPECT_EQ(ReadMemo(h, c.block), std::string(c.second, 'b'));
    CloseTable(h);
    EXPECT_EQ(Counter(), c.counter);
    const Bytes b = ReadBytes(Path("m.dbt"));
    EXPECT_EQ(Str(b, c.block * 512 + c.second, 2), "\x1A\x1A");
    ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, kOpenOnce));
  }
}

TEST_F(MemoTest, MemoEndingWithTheFileReadsUpToTheEnd) {
  WriteMemo(h, 0, "abc");
  CloseTable(h);
  Bytes b = ReadBytes(Path("m.dbt"));
  b.resize(512 + 2);  // cut inside the text, before its end byte
  WriteBytes(Path("m.dbt"), b);
  ASSERT_TRUE(OpenTable(h, Path("m"), "r", true, true, kOpenOnce));
  EXPECT_EQ(ReadMemo(h, 1), "ab");
}

TEST_F(MemoTest, BlockNumbersBeyondSixteenBitsAreKept) {
  // A counter at 65535 must not wrap onto block 0 or an older memo.
  Bytes b = ReadBytes(Path("m.dbt"));
  CloseTable(h);
  b[0] = 0xFF;
  b[1] = 0xFF;
  WriteBytes(Path("m.dbt"), b);
  std::filesystem::resize_file(Path("m.dbt"), 65536 * 512);  // blocks 1..65535 in use
  ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, kOpenOnce));
  EXPECT_EQ(WriteMemo(h, 0, "far"), 65536u);
  EXPECT_EQ(ReadMemo(h, 65536), "far");
  ClearRecord(h, true);
  SetFieldValue(h, "NOTE", std::string("further"));
  EXPECT_EQ(Str(Bytes(h.Data->Buffer.begin(), h.Data->Buffer.end()), 40, 10), "     65537");
  CloseTable(h);
  EXPECT_EQ(Counter(), 65537u);
}

TEST_F(MemoTest, CounterPastTheEndOfTheFileAppendsAtTheEnd) {
  CloseTable(h);
  Bytes b = ReadBytes(Path("m.dbt"));
  b[2] = 0x80;  // a damaged counter: block 8388608, 4 GiB away
  WriteBytes(Path("m.dbt"), b);
  ASSERT_TRUE(OpenTable(h, Path("m"), "rw", true, true, kOpenOnce));
  EXPECT_EQ(WriteMemo(h, 0, "x"), 1u);
  CloseTable(h);
  EXPECT_EQ(Counter(), 1u);
  EXPECT_EQ(ReadBytes(Path("m.dbt")).size(), 512u + 3);
}

// Memos appended one after another, read back between the writes, rewritten
// in place and taken back, over a memo file many times the size of what is
// kept of it in memory: every text reads as written, and the rest of each
// appended memo's last block reads as zeros.
TEST_F(MemoTest, ManyMemosOverALargeFileKeepEveryText) {
  const std::size_t lengths[] = {1, 300, 700, 1500, 509, 510};
  std::map<std::uint32_t, std::string> written;
  for (std::size_t k = 0; k < 600; ++k) {
    const std::string text(lengths[k % 6], static_cast<char>('a' + k % 26));
    const std::uint32_t block = WriteMemo(h, 0, text);
    written[block] = text;
    const auto earlier = std::next(written.begin(), static_cast<std::ptrdiff_t>(k / 2));
    ASSERT_EQ(ReadMemo(h, earlier->first), earlier->second) << "memo " << k;
    if (k % 7 == 3) {
      HoldMemoWrites(h);
      WriteMemo(h, earlier->first, "taken back");
      WriteMemo(h, 0, "appended and taken back");
      UndoMemoWrites(h);
      ASSERT_EQ(ReadMemo(h, earlier->first), earlier->second) << "memo " << k;
    } else if (k % 5 == 1) {
      ASSERT_EQ(WriteMemo(h, earlier->first, "in place"), earlier->first);
      earlier->second = "in place";
    }
  }
  CloseTable(h);
  const Bytes b = ReadBytes(Path("m.dbt"));
  ASSERT_GT(b.size(), std::size_t{256} << 10);
  ASSERT_TRUE(OpenTable(h, Path("m"), "r", true, true, kOpenOnce));
  for (const auto& [block, text] : written) {
    ASSERT_EQ(ReadMemo(h, block), text) << "block " << block;
  }
  for (auto k = written.begin(); std::next(k) != written.end(); ++k) {
    const std::size_t from = k->first * std::size_t{512} + k->second.size() + 2;
    const std::size_t to = std::next(k)->first * std::size_t{512};
    if (k->second == "in place") continue;  // the longer text's rest stays
    for (std::size_t at = from; at < to; ++at)
      ASSERT_EQ(b[at], 0) << "byte " << at << " after block " << k->first;
  }
}

TEST_F(FormatTest, TableWithoutMemoFileReadsBlockNumbers) {
  CreateTableFile(dbf::OsFileSystem(), Path("t"), PeopleFields(true));
  std::filesystem::remove(Path("t.dbt"));
  TDBF_Table h;
  ASSERT_TRUE(OpenTable(h, Path("t"), "rw", true, true, kOpenOnce));
  EXPECT_EQ(ReadMemo(h, 7), "7");
  EXPECT_EQ(WriteMemo(h, 7, "lost"), 7u);
  GoToEnd(h, false);
  SetFieldValue(h, "NOTE", std::string("text"));
  WriteRecord(h, false, false);
  FirstRecord(h, true);
  EXPECT_EQ(GetFieldValue(h, 4), FieldValue(std::string("0")));
  std::string stored(reinterpret_cast<char*>(h.Data->Buffer.data()) + 40, 10);
  EXPECT_EQ(stored, "         0");
}

}  // namespace
