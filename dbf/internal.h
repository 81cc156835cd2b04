// Internal helpers shared by the files of the table code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dbf/dbf.h"

namespace dbf {

inline std::int64_t ParseIntegerOr(std::string_view text, std::int64_t fallback) {
  return ParseInteger(text).value_or(fallback);
}

}  // namespace dbf

namespace dbf {

// The text a number with a fraction of at most three places gets in an N
// field of the given width and 1 to 4 decimals, as FormatNumber makes it
// from FloatAsRead(x), right-aligned; nullopt for any other number or field.
std::optional<std::string> FewDecimalsFieldText(double x, std::size_t width, std::size_t decimals);

// YYYYMMDD, zero-filled.
std::string DateDigits(const TDate& d);
// The code page maps applied to a text where it lies; each answers how many
// signs the other code page lacks it wrote as look-alikes.
std::size_t AnsiToOemInPlace(std::string& text);
std::size_t OemToAnsiInPlace(std::string& text);
std::size_t AnsiToOemInPlace(char* text, std::size_t size);
std::size_t OemToAnsiInPlace(char* text, std::size_t size);

// path + ".dbf" (or ".dbt") in the letter case the file has: tables copied
// from DOS often carry the extension in capitals, which a case-sensitive file
// system would not find otherwise. Lower case when no such file exists.
std::string TableFilePath(FileSystem& fs, const std::string& path, std::string_view lowerExt);

// "waited 10 s", for messages about a table held by another program.
std::string WaitedText(std::int64_t ms);

// The fixed part of a dBASE III table file: a 32-byte header, one 32-byte
// descriptor per field, an end byte, then the records.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::uint8_t kHeaderEnd = 0x0D;  // first byte of the block after the descriptors
constexpr std::uint8_t kEndOfFile = 0x1A;  // after the last record, after a memo text
constexpr std::uint8_t kDeletedFlag = '*';
// The .dbt is read and written in blocks of this size; block 0 holds the
// counter of the next free block.
constexpr std::size_t kMemoBlockSize = 512;

// Where the header keeps what it says: bytes 0..11 are counted and measured,
// 12..31 are kept as they are read (TDBF_Header::Reserved) apart from the
// two bytes this program writes.
namespace header_at {
constexpr std::size_t kVersion = 0;
constexpr std::size_t kUpdateYear = 1;  // the year modulo 100, as this program writes it
constexpr std::size_t kUpdateMonth = 2;
constexpr std::size_t kUpdateDay = 3;
constexpr std::size_t kRecordCount = 4;    // 32 bits, little-endian
constexpr std::size_t kHeaderLength = 8;   // 16 bits: where the records start
constexpr std::size_t kRecordLength = 10;  // 16 bits, the flag byte included
constexpr std::size_t kReserved = 12;
constexpr std::size_t kLanguageMark = 29;  // the code page other programs read the text in
constexpr std::size_t kTail = 31;          // HeaderTailByte
}  // namespace header_at
static_assert(header_at::kReserved + std::tuple_size_v<decltype(TDBF_Header::Reserved)> ==
              kHeaderSize);

// Where a field descriptor keeps what it says.
namespace descriptor_at {
constexpr std::size_t kName = 0;  // up to 10 bytes, then at least one 0x00
constexpr std::size_t kNameRoom = 11;
constexpr std::size_t kType = 11;
constexpr std::size_t kDisplacement = 12;  // 4 bytes; written as blanks, never read
constexpr std::size_t kSize = 16;          // width, then decimals for N
constexpr std::size_t kReserved = 18;      // 13 bytes, written as blanks
constexpr std::size_t kTail = 31;          // HeaderTailByte
}  // namespace descriptor_at

constexpr std::size_t kMaxNameLength = 10;

// The version byte: dBASE III, with the high bit set when a memo file
// belongs to the table. dBASE 7 tables (0x04, 0x8C with memos) have 48-byte
// descriptors and are refused rather than read as garbage.
constexpr std::uint8_t kVersionDbase3 = 0x03;
constexpr std::uint8_t kVersionMemoFlag = 0x80;
constexpr std::uint8_t kVersionDbase7 = 0x04;
constexpr std::uint8_t kVersionDbase7Memo = 0x8C;

// Language marks (header byte 29): the first is what this program writes for
// 866, the second what other tools write for it; 0xC9 marks 1251.
constexpr std::uint8_t kMark866 = 0x65;
constexpr std::uint8_t kMark866Other = 0x26;
constexpr std::uint8_t kMark1251 = 0xC9;

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const TDBF_Header& h);

inline bool IsOpen(const TDBF_Table& h) {
  return h.Data && h.Data->DbfHandle;
}
// Operations on the record buffer do nothing on a handle without one.
inline bool HasBuffer(const TDBF_Table& h) {
  return IsOpen(h) && !h.Data->Buffer.empty();
}
TDBF_Header DecodeHeader(const std::uint8_t* bytes);

}  // namespace dbf
