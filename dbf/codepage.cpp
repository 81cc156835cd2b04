#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "dbf/internal.h"

namespace dbf {

namespace {

using ByteMap = std::array<char, 256>;

ByteMap IdentityMap() {
  ByteMap map{};
  for (int b = 0; b < 256; ++b)
    map[b] = static_cast<char>(b);
  return map;
}

// Besides the Cyrillic letters, the few signs both code pages have move
// too ("№" is in most document numbers). Box drawing, signs without a
// counterpart and Latin text pass unchanged both ways.
struct SharedSign {
  unsigned char Oem;
  unsigned char Ansi;
};
constexpr SharedSign kSharedSigns[] = {
    {0xF2, 0xAA}, {0xF3, 0xBA}, {0xF4, 0xAF}, {0xF5, 0xBF}, {0xF6, 0xA1}, {0xF7, 0xA2},
    {0xF8, 0xB0}, {0xFA, 0xB7}, {0xFC, 0xB9}, {0xFD, 0xA4}, {0xFF, 0xA0},
};

const ByteMap& AnsiToOemMap() {
  static const ByteMap map = [] {
    ByteMap m = IdentityMap();
    m[0xA8] = static_cast<char>(0xF0);
    m[0xB8] = static_cast<char>(0xF1);
    for (int b = 0xC0; b <= 0xEF; ++b)
      m[b] = static_cast<char>(b - 0x40);
    for (int b = 0xF0; b <= 0xFF; ++b)
      m[b] = static_cast<char>(b - 0x10);
    for (const SharedSign& s : kSharedSigns)
      m[s.Ansi] = static_cast<char>(s.Oem);
    return m;
  }();
  return map;
}

const ByteMap& OemToAnsiMap() {
  static const ByteMap map = [] {
    ByteMap m = IdentityMap();
    for (int b = 0x80; b <= 0xAF; ++b)
      m[b] = static_cast<char>(b + 0x40);
    for (int b = 0xE0; b <= 0xEF; ++b)
      m[b] = static_cast<char>(b + 0x10);
    m[0xF0] = static_cast<char>(0xA8);
    m[0xF1] = static_cast<char>(0xB8);
    for (const SharedSign& s : kSharedSigns)
      m[s.Oem] = static_cast<char>(s.Ansi);
    return m;
  }();
  return map;
}

std::string Recode(std::string_view text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
  std::string out;
  out.resize(text.size() * 4 + 4);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // A character the other side has no form for (or a broken sequence)
    // becomes "?" so the rest of the text still comes through.
    ++in;
    --inLeft;
    while (inLeft > 0 && errno == EILSEQ && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
      ++in;
      --inLeft;
    }
    if (dstLeft == 0) break;
    *dst++ = '?';
    --dstLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

namespace {

// Both maps leave bytes below 0x80 alone, and fields are mostly Latin text
// and blanks: runs of eight such bytes are stepped over whole.
void MapInPlace(char* text, std::size_t size, const ByteMap& map) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t k = 0;
  while (k < size) {
    std::uint64_t word;
    if (size - k >= sizeof word) {
      std::memcpy(&word, text + k, sizeof word);
      if ((word & kHighBits) == 0) {
        k += sizeof word;
        continue;
      }
    }
    const std::size_t end = std::min(size, k + sizeof word);
    for (; k < end; ++k)
      text[k] = map[static_cast<unsigned char>(text[k])];
  }
}

}  // namespace

void AnsiToOemInPlace(char* text, std::size_t size) {
  MapInPlace(text, size, AnsiToOemMap());
}

void OemToAnsiInPlace(char* text, std::size_t size) {
  MapInPlace(text, size, OemToAnsiMap());
}

void AnsiToOemInPlace(std::string& text) {
  AnsiToOemInPlace(text.data(), text.size());
}

void OemToAnsiInPlace(std::string& text) {
  OemToAnsiInPlace(text.data(), text.size());
}

std::string AnsiToOem(std::string_view text) {
  std::string out(text);
  AnsiToOemInPlace(out);
  return out;
}
std::string OemToAnsi(std::string_view text) {
  std::string out(text);
  OemToAnsiInPlace(out);
  return out;
}

char LatinUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char LatinLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LatinUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LatinUpper(c);
  return out;
}

std::string LatinLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LatinLower(c);
  return out;
}

bool SameTextLatin(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case, without folding
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LatinUpper(a[i]) != LatinUpper(b[i])) return false;
  }
  return true;
}

std::string Cp1251ToUtf8(std::string_view text) {
  return Recode(text, "UTF-8", "CP1251");
}
std::string Utf8ToCp1251(std::string_view text) {
  return Recode(text, "CP1251", "UTF-8");
}

}  // namespace dbf
