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

// ParseNumber(FloatToText(x)), without making the text.
long double FloatAsRead(double x);
// The text a number with a fraction of at most three places gets in an N
// field of the given width and 1 to 4 decimals, as FormatNumber makes it
// from FloatAsRead(x), right-aligned; nullopt for any other number or field.
std::optional<std::string> FewDecimalsFieldText(double x, std::size_t width, std::size_t decimals);

// The code page maps applied to a text where it lies.
void AnsiToOemInPlace(std::string& text);
void OemToAnsiInPlace(std::string& text);
void AnsiToOemInPlace(char* text, std::size_t size);
void OemToAnsiInPlace(char* text, std::size_t size);

// path + ".dbf" (or ".dbt") in the letter case the file has: tables copied
// from DOS often carry the extension in capitals, which a case-sensitive file
// system would not find otherwise. Lower case when no such file exists.
std::string TableFilePath(const std::string& path, std::string_view lowerExt);

// "waited 10 s", for messages about a table held by another program.
std::string WaitedText(std::int64_t ms);

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::uint8_t kHeaderEnd = 0x0D;  // first byte of the block after the descriptors
constexpr std::uint8_t kEndOfFile = 0x1A;  // after the last record, after a memo text
constexpr std::uint8_t kDeletedFlag = '*';
constexpr std::size_t kMemoBlockSize = 512;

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
