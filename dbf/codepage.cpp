#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "dbf/internal.h"

namespace dbf {

namespace {

// A conversion between the code pages, byte by byte: what each byte becomes,
// and whether it had no counterpart and became a look-alike.
struct ByteMap {
  std::array<char, 256> to{};
  std::array<std::uint8_t, 256> lookAlike{};
};

ByteMap IdentityMap() {
  ByteMap map{};
  for (int b = 0; b < 256; ++b)
    map.to[b] = static_cast<char>(b);
  return map;
}

// Besides the Cyrillic letters, the few signs both code pages have move
// too ("№" is in most document numbers).
struct SharedSign {
  unsigned char Oem;
  unsigned char Ansi;
};
constexpr SharedSign kSharedSigns[] = {
    {0xF2, 0xAA}, {0xF3, 0xBA}, {0xF4, 0xAF}, {0xF5, 0xBF}, {0xF6, 0xA1}, {0xF7, 0xA2},
    {0xF8, 0xB0}, {0xFA, 0xB7}, {0xFC, 0xB9}, {0xFD, 0xA4}, {0xFF, 0xA0},
};

// A sign the other code page lacks would keep its byte and so become another
// sign there, most often a letter ("«" of 1251 is "л" in 866): it becomes a
// sign of one byte that looks like it, or "?", so that widths stay.
struct LookAlike {
  unsigned char From;
  char To;
};
// Of 1251, to 866: quotes, dashes, the ellipsis and the bullet.
constexpr LookAlike kAnsiLookAlikes[] = {
    {0xAB, '"'},  {0xBB, '"'},  {0x84, '"'}, {0x93, '"'}, {0x94, '"'}, {0x91, '\''},
    {0x92, '\''}, {0x82, '\''}, {0x96, '-'}, {0x97, '-'}, {0x85, '.'}, {0x95, '*'},
};
// Of 866, to 1251: box drawing as lines and crossings.
constexpr LookAlike kOemLookAlikes[] = {
    {0xB3, '|'},
    {0xBA, '|'},
    {0xC4, '-'},
    {0xCD, '-'},
};
// 866 box drawing: 0xB3..0xDA; around it shades and blocks.
constexpr unsigned char kOemBoxFirst = 0xB3;
constexpr unsigned char kOemBoxLast = 0xDA;

// Every byte from 0x80 on that is not yet mapped to another becomes a
// look-alike: "?" unless the list has a better one.
void MapTheRestAsLookAlikes(ByteMap& m, const std::array<bool, 256>& moves,
                            std::span<const LookAlike> better, char fallback(unsigned char)) {
  for (int b = 0x80; b < 256; ++b) {
    if (moves[b]) continue;
    m.to[b] = fallback(static_cast<unsigned char>(b));
    m.lookAlike[b] = 1;
  }
  for (const LookAlike& l : better)
    m.to[l.From] = l.To;
}

char Unknown(unsigned char) {
  return '?';
}
char OemBoxOrUnknown(unsigned char b) {
  return b >= kOemBoxFirst && b <= kOemBoxLast ? '+' : '?';
}

const ByteMap& AnsiToOemMap() {
  static const ByteMap map = [] {
    ByteMap m = IdentityMap();
    std::array<bool, 256> moves{};
    auto move = [&](int from, int to) {
      m.to[from] = static_cast<char>(to);
      moves[from] = true;
    };
    move(0xA8, 0xF0);
    move(0xB8, 0xF1);
    for (int b = 0xC0; b <= 0xEF; ++b)
      move(b, b - 0x40);
    for (int b = 0xF0; b <= 0xFF; ++b)
      move(b, b - 0x10);
    for (const SharedSign& s : kSharedSigns)
      move(s.Ansi, s.Oem);
    MapTheRestAsLookAlikes(m, moves, kAnsiLookAlikes, Unknown);
    return m;
  }();
  return map;
}

const ByteMap& OemToAnsiMap() {
  static const ByteMap map = [] {
    ByteMap m = IdentityMap();
    std::array<bool, 256> moves{};
    auto move = [&](int from, int to) {
      m.to[from] = static_cast<char>(to);
      moves[from] = true;
    };
    for (int b = 0x80; b <= 0xAF; ++b)
      move(b, b + 0x40);
    for (int b = 0xE0; b <= 0xEF; ++b)
      move(b, b + 0x10);
    move(0xF0, 0xA8);
    move(0xF1, 0xB8);
    for (const SharedSign& s : kSharedSigns)
      move(s.Oem, s.Ansi);
    MapTheRestAsLookAlikes(m, moves, kOemLookAlikes, OemBoxOrUnknown);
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
// and blanks: runs of eight such bytes are stepped over whole. Counts the
// look-alikes made.
std::size_t MapInPlace(char* text, std::size_t size, const ByteMap& map) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t lookAlikes = 0;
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
    for (; k < end; ++k) {
      const auto b = static_cast<unsigned char>(text[k]);
      text[k] = map.to[b];
      lookAlikes += map.lookAlike[b];
    }
  }
  return lookAlikes;
}

}  // namespace

std::size_t CopyFieldText(std::string_view bytes, CodePageMode mode, char* out, std::size_t& kept,
                          std::size_t& lookAlikes) {
  static const ByteMap kIdentity = IdentityMap();
  const ByteMap& map = mode == CodePageMode::kTableHolds866    ? OemToAnsiMap()
                       : mode == CodePageMode::kTableHolds1251 ? AnsiToOemMap()
                                                               : kIdentity;
  // Both maps keep blanks and make no other byte one: the blanks at the end
  // are found among the bytes read. Both leave bytes below 0x80 alone: runs
  // of eight such bytes, no NUL among them, are copied whole, and a field's
  // blank end mostly is such runs.
  constexpr std::uint64_t kLowBits = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  constexpr std::uint64_t kBlanks = 0x2020202020202020u;
  const std::size_t size = bytes.size();
  std::size_t n = 0;
  std::size_t last = 0;
  std::size_t made = 0;
  while (n < size) {
    std::uint64_t word;
    if (size - n >= sizeof word) {
      std::memcpy(&word, bytes.data() + n, sizeof word);
      const bool hasNul = ((word - kLowBits) & ~word & kHighBits) != 0;
      if ((word & kHighBits) == 0 && !hasNul) {
        std::memcpy(out + n, &word, sizeof word);
        if (word != kBlanks) {
          std::size_t k = sizeof word;
          while (bytes[n + k - 1] == ' ')
            --k;
          last = n + k;
        }
        n += sizeof word;
        continue;
      }
    }
    const std::size_t end = std::min(size, n + sizeof word);
    for (; n < end; ++n) {
      const auto b = static_cast<unsigned char>(bytes[n]);
      if (b == 0) {
        kept = last;
        lookAlikes = made;
        return n;
      }
      out[n] = map.to[b];
      made += map.lookAlike[b];
      last = b != ' ' ? n + 1 : last;
    }
  }
  kept = last;
  lookAlikes = made;
  return n;
}

std::size_t AnsiToOemInPlace(char* text, std::size_t size) {
  return MapInPlace(text, size, AnsiToOemMap());
}

std::size_t OemToAnsiInPlace(char* text, std::size_t size) {
  return MapInPlace(text, size, OemToAnsiMap());
}

std::size_t AnsiToOemInPlace(std::string& text) {
  return AnsiToOemInPlace(text.data(), text.size());
}

std::size_t OemToAnsiInPlace(std::string& text) {
  return OemToAnsiInPlace(text.data(), text.size());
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

std::string ShownText(std::string_view text, int codePage) {
  if (codePage == 1251) return Cp1251ToUtf8(text);
  if (codePage == 866) return Recode(text, "UTF-8", "CP866");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 0xF];
    }
  }
  return shown;
}

}  // namespace dbf
