// Internal helpers shared by the files of the table code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/messages.h"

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
// A field's bytes up to its first NUL written to out through the map the
// mode names, in one pass: a text of many records is read without a copy
// between. Returns how many bytes were written; kept becomes their count
// before the trailing blanks, lookAlikes what the map made of signs the
// other code page lacks.
std::size_t CopyFieldText(std::string_view bytes, CodePageMode mode, char* out, std::size_t& kept,
                          std::size_t& lookAlikes);

// path + ".dbf" (or ".dbt", ".fpt", ".cpg") in the letter case the file has:
// tables copied from DOS often carry the extension in capitals, which a
// case-sensitive file system would not find otherwise. The files beside the
// table are found whatever the case of the name before the extension too
// (T.DBF with t.dbt), the spelling of path first; the table file is not.
// Lower case when no such file exists.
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

// ---------------------------------------------------------------- other kinds of table

// The kinds of table read, by their version byte. Only dBASE III tables are
// ever written; the others are read as sources and refused for a change.
enum class TableKind : std::uint8_t { kDbase3, kDbase4, kFoxPro2, kVisualFoxPro };

constexpr std::uint8_t kVersionDbase4Memo = 0x8B;
constexpr std::uint8_t kVersionDbase4SqlMemo = 0xCB;
constexpr std::uint8_t kVersionFoxPro2Memo = 0xF5;
constexpr std::uint8_t kVersionFoxBaseMemo = 0xFB;
constexpr std::uint8_t kVersionVisualFoxPro = 0x30;
constexpr std::uint8_t kVersionVisualFoxProAutoIncrement = 0x31;
constexpr std::uint8_t kVersionVisualFoxProVarchar = 0x32;

// Any version byte not named above reads as dBASE III, as it always did.
TableKind KindOfVersion(std::uint8_t version);
// FoxPro 2.x and Visual FoxPro: their memo files are ".fpt".
inline bool IsFoxPro(TableKind kind) {
  return kind == TableKind::kFoxPro2 || kind == TableKind::kVisualFoxPro;
}
// "dBASE III", "dBASE IV", "FoxPro 2.x", "Visual FoxPro".
const char* KindName(TableKind kind);

// How a field of another kind of table is kept in its record, where that
// differs from the dBASE III field the field list shows for it.
struct TStoredField {
  char Type = 0;           // the type letter of the descriptor
  std::uint8_t Width = 0;  // of the field's bytes in a record
  // Bits of the record's null flags (Visual FoxPro): the value is null; a
  // varying-length value is shorter than its field. -1: no such bit.
  int NullBit = -1;
  int LengthBit = -1;
  // The field's bytes do not read as the dBASE III field shown: they go
  // through ReadStoredField.
  bool Special = false;
  // Pictures and OLE objects: their memos have no text.
  bool BinaryMemo = false;
  std::uint64_t BinaryMemosSeen = 0;
  // Doubles that are no number (NaN, infinities): how many records held
  // one, the first and the last of them.
  std::uint64_t NotNumbers = 0;
  std::uint32_t FirstNotNumber = 0;
  std::uint32_t LastNotNumber = 0;
};

struct TTableLayout {
  TableKind Kind = TableKind::kDbase3;
  std::vector<TStoredField> Stored;  // one per field of the list; empty for dBASE III
  std::uint16_t NullFlagsAt = 0;     // the hidden null flags in a record; width 0: none
  std::uint16_t NullFlagsWidth = 0;
  // The table's file, for what is said once it is closed.
  std::string TablePath;
};

// After the descriptors are loaded: the layout of a table of another kind,
// its fields shown as the dBASE III fields they read as and its null flags
// kept out of the list. Returns why the table cannot be read (a field of a
// type this program cannot read or of a width it cannot read the type at,
// a memo number among them, or a field whose null or length bit lies past
// the null flags), named with the file and the field; empty when it can.
// flags holds byte 18 of each descriptor, Visual FoxPro's field flags.
std::string ApplyTableKind(TPrivateStaticDBF_Data& d, const std::vector<std::uint8_t>& flags);
// Whether the field at index goes through ReadStoredField.
bool IsSpecialField(const TPrivateStaticDBF_Data& d, std::size_t index);
// Whether such a field is null in the record buffer.
bool IsNullAt(const TPrivateStaticDBF_Data& d, std::size_t index);
// The value of such a field in the record buffer: a null, and a double that
// is no number (counted for AddReadingWarnings), as the blank value of the
// type shown, binary numbers as numbers, a date and time as its date
// (RawText: "dd.MM.yyyy H:mm:ss"), a varying-length text without its unused
// bytes, memos by their binary block numbers; picture and OLE memos as blank
// texts, with a warning naming the field. Texts are as the table stores them
// (before the code page). nullopt: the field reads as the field it shows as.
std::optional<FieldValue> ReadStoredField(TDBF_Table& h, std::size_t index);
// The memo block such a memo field names in the record buffer, 0 for none.
std::uint32_t StoredMemoBlock(const TPrivateStaticDBF_Data& d, std::size_t index);
// The memo block the memo field at index names in a record's bytes (Visual
// FoxPro's as 4 binary bytes, the others as decimal text); 0 for none.
std::uint32_t MemoBlockInRecord(const TPrivateStaticDBF_Data& d, std::size_t index,
                                std::string_view record);
// A memo of the field at index was a picture or an OLE object: read as
// empty, said once per field.
void NoteBinaryMemo(TPrivateStaticDBF_Data& d, std::size_t index);
// What the reads since the open found amiss and count, said once per field
// (doubles that are no number), added to warnings.
void AddReadingWarnings(const TPrivateStaticDBF_Data& d, std::vector<std::string>& warnings);

// The memo file of the table at path, found in any letter case: for a
// FoxPro table (its version byte read from dbf) the ".fpt", or a ".dbt"
// when only that exists; for any other the ".dbt". A file that does not
// exist is named in lower case.
std::string MemoFilePath(FileSystem& fs, const std::string& path, TableFile& dbf);

// The memo file formats read: dBASE III (".dbt", 512-byte blocks, texts
// ended by 0x1A), dBASE IV (".dbt" of a dBASE IV table: the block size in
// its header, each block FF FF 08 00 and a length before its text) and
// FoxPro (".fpt": big-endian header and block headers of a type and a
// length).
enum class MemoFormat : std::uint8_t { kDbase3, kDbase4, kFoxPro };

// The open memo file's format and what has been read of it, from the open
// on.
struct TMemoReading {
  MemoFormat Format = MemoFormat::kDbase3;
  std::uint64_t BlockSize = kMemoBlockSize;
  // The first blocks the records name, sorted: a text ends where the next
  // one begins, so that no block is read for two texts. Gathered when a
  // text first runs past its first block.
  bool NamedKnown = false;
  std::vector<std::uint32_t> Named;
  // The last long text read: records that follow one another often share
  // one, and it is not read again.
  bool HasLast = false;
  std::uint32_t LastBlock = 0;
  std::string LastText;
};
// The text of block as the last long memo read, without reading or copying
// it; null when that was another block.
const std::string* KeptMemo(const TPrivateStaticDBF_Data& d, std::uint32_t block);
// Settles the format of the open memo file from its name and the table's
// kind and header.
void StartMemoReading(TPrivateStaticDBF_Data& d);
// A memo block written: the memo reading counts it as named from now on.
void NoteMemoWritten(TPrivateStaticDBF_Data& d, std::uint32_t block);

inline bool IsOpen(const TDBF_Table& h) {
  return h.Data && h.Data->DbfHandle;
}
// Operations on the record buffer do nothing on a handle without one.
inline bool HasBuffer(const TDBF_Table& h) {
  return IsOpen(h) && !h.Data->Buffer.empty();
}
TDBF_Header DecodeHeader(const std::uint8_t* bytes);

}  // namespace dbf
