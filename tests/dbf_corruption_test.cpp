// Damaged tables as they come from crashed programs and broken copies: every
// named byte of the header, of each descriptor and of the memo file spoiled,
// and both files cut at every length. Opening, walking, reading every field
// and copying must neither crash nor run away, and what the damage left
// whole must read as before.
#include <optional>
#include <vector>

#include "tests/test_support.h"

namespace {

using namespace dbf;
using testing_support::Bytes;
using testing_support::MemoryFiles;
using testing_support::PeopleFields;

constexpr std::size_t kRecords = 4;

// Every value of every record, in text form, or the conversion error met.
using Reading = std::vector<std::vector<std::string>>;

class CorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateTableFile(files_, "v", PeopleFields(true));
    TDBF_Table h(files_);
    ASSERT_TRUE(OpenTable(h, "v", "rw", true, true, kOpenOnce));
    for (std::size_t k = 0; k < kRecords; ++k) {
      GoToEnd(h, false);
      ClearRecord(h, true);
      SetFieldValue(h, "NAME", std::string("name ") + std::to_string(k));
      SetFieldValue(h, "SUM", static_cast<double>(k) * 10.25);
      SetFieldValue(h, "OK", k % 2 == 0);
      SetFieldValue(h, "DAY", TDate{2000 + static_cast<int>(k), 2, 3});
      // One memo runs over several blocks.
      SetFieldValue(h, "NOTE", std::string(k == 2 ? 1500 : 10, static_cast<char>('a' + k)));
      WriteRecord(h, false, false);
    }
    CloseTable(h);
    dbf_ = files_.At("v.dbf");
    dbt_ = files_.At("v.dbt");
    original_ = Read(dbf_, dbt_).value();
  }

  // Opens the pair as a table, walks it reading every field, and copies it
  // into a new table; nullopt when it does not open (with a reason given).
  std::optional<Reading> Read(const Bytes& dbf, const std::optional<Bytes>& dbt) {
    files_.files.clear();
    files_.Put("t.dbf", dbf);
    if (dbt) files_.Put("t.dbt", *dbt);
    TDBF_Table h(files_);
    if (!OpenTable(h, "t", "r", true, true, kOpenOnce)) {
      EXPECT_FALSE(OpenFailure(h).empty());
      return std::nullopt;
    }
    // However the header counts, a walk visits no more records than the file
    // has bytes for (a partial last record counted).
    const std::size_t recordLength = std::max<std::size_t>(GetHeader(h).RecordLength, 1);
    EXPECT_LE(GetHeader(h).RecordCount, dbf.size() / recordLength + 1);
    Reading reading;
    CreateTableFile(files_, "c", h.Data->Fields);
    TDBF_Table copy(files_);
    EXPECT_TRUE(OpenTable(copy, "c", "rw", true, true, kOpenOnce));
    GoToEnd(copy, false);
    for (FirstRecord(h, true); !IsEof(h); NextRecord(h, true)) {
      EXPECT_LE(reading.size(), GetHeader(h).RecordCount);
      if (reading.size() > GetHeader(h).RecordCount) break;
      reading.emplace_back();
      ClearRecord(copy, true);
      for (std::uint8_t k = 0; k < FieldCount(h); ++k) {
        try {
          const FieldValue v = GetFieldValue(h, k);
          reading.back().push_back(ValueToText(v));
          SetFieldValue(copy, FieldName(h, k), v);
        } catch (const ConversionError& e) {
          EXPECT_NE(std::string(e.what()), "");
          reading.back().push_back("error");
        }
      }
      WriteRecord(copy, false, false);
    }
    CloseTable(copy);
    CloseTable(h);
    // The copy holds what was read, nothing sized by the damaged numbers.
    const std::size_t copied =
        files_.At("c.dbf").size() + (files_.Exists("c.dbt") ? files_.At("c.dbt").size() : 0);
    EXPECT_LE(copied, 4 * (dbf.size() + (dbt ? dbt->size() : 0)) + 65536);
    return reading;
  }

  MemoryFiles files_;
  Bytes dbf_;
  Bytes dbt_;
  Reading original_;
};

// Where the numbers of a table live: the header, each descriptor, the
// terminator, the first record's flag and the memo file's first bytes.
std::vector<std::size_t> NamedOffsets(std::size_t fields) {
  std::vector<std::size_t> at;
  for (std::size_t k = 0; k < 32; ++k)
    at.push_back(k);
  for (std::size_t f = 0; f < fields; ++f) {
    for (std::size_t k : {0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 31})
      at.push_back(32 + 32 * f + k);
  }
  at.push_back(32 + 32 * fields);      // the terminator
  at.push_back(32 + 32 * fields + 1);  // the first record's flag
  return at;
}

TEST_F(CorruptionTest, EverySpoiledHeaderAndDescriptorByteIsSurvived) {
  ASSERT_EQ(original_.size(), kRecords);
  const std::size_t fields = PeopleFields(true).ItemCount();
  for (std::size_t at : NamedOffsets(fields)) {
    for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFF, dbf_[at] ^ 0x40}) {
      SCOPED_TRACE("offset " + std::to_string(at) + " = " + std::to_string(value));
      Bytes spoiled = dbf_;
      spoiled[at] = static_cast<std::uint8_t>(value);
      Read(spoiled, dbt_);
    }
  }
}

TEST_F(CorruptionTest, EverySpoiledMemoHeaderAndBlockByteIsSurvived) {
  std::vector<std::size_t> offsets = {0, 1, 2, 3, 4, 511, 512, 513};
  for (std::size_t at = 1024; at < dbt_.size(); at += 97)
    offsets.push_back(at);
  for (std::size_t at : offsets) {
    for (int value : {0x00, 0x1A, 0x7F, 0xFF}) {
      SCOPED_TRACE("memo offset " + std::to_string(at) + " = " + std::to_string(value));
      Bytes spoiled = dbt_;
      spoiled[at] = static_cast<std::uint8_t>(value);
      ASSERT_TRUE(Read(dbf_, spoiled).has_value());
    }
  }
}

TEST_F(CorruptionTest, TablesCutAtEveryLengthReadWhatIsLeft) {
  const std::size_t headerLength = dbf_[8] | dbf_[9] << 8;
  const std::size_t recordLength = dbf_[10] | dbf_[11] << 8;
  for (std::size_t length = 0; length < dbf_.size(); ++length) {
    SCOPED_TRACE("dbf cut at " + std::to_string(length));
    const auto reading = Read(Bytes(dbf_.begin(), dbf_.begin() + length), dbt_);
    if (length < headerLength || !reading) continue;
    // Every record the cut left whole reads as it did.
    const std::size_t whole = (length - headerLength) / recordLength;
    ASSERT_GE(reading->size(), whole);
    for (std::size_t r = 0; r < whole; ++r)
      EXPECT_EQ((*reading)[r], original_[r]);
  }
  for (std::size_t length = 0; length < dbt_.size(); ++length) {
    SCOPED_TRACE("dbt cut at " + std::to_string(length));
    const auto reading = Read(dbf_, Bytes(dbt_.begin(), dbt_.begin() + length));
    ASSERT_TRUE(reading.has_value());
    ASSERT_EQ(reading->size(), kRecords);
    // Fields other than the memo are untouched by its file.
    for (std::size_t r = 0; r < kRecords; ++r) {
      for (std::size_t k = 0; k + 1 < original_[r].size(); ++k)
        EXPECT_EQ((*reading)[r][k], original_[r][k]);
    }
  }
  // No memo file at all: opened or refused with a reason, never a crash.
  Read(dbf_, std::nullopt);
}

}  // namespace
