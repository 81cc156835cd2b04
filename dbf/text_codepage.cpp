// The code page Russian text shows: its letters lie at other bytes in 866 and
// in 1251, and only one of the two readings gives Russian words. Weighed by
// uchardet and by a model of Russian letter pairs of our own.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include <uchardet.h>

#include "dbf/internal.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

// Letter classes: the 32 letters а..я without case, ё as е; then a class for
// whatever lies between words.
constexpr int kLetters = 32;
constexpr int kBetween = kLetters;
constexpr int kClasses = kLetters + 1;
// A byte from 0x80 on that is no letter in the code page read: one sign
// among Russian text is common ("№", "«"), many mean the wrong reading.
constexpr int kOtherSign = kClasses;
// A sign Russian text uses ("«", "№", "—"), which costs as another sign but
// is no sign of a wrong reading.
constexpr int kTextSign = kClasses + 1;
constexpr int kLetterE = 5;  // е, which ё counts as

// How unlikely each letter is after each other one in Russian text, in
// bits: -log2 P(next | before), rounded, at most 15, as a hex digit; row and
// column kBetween are the ends of words. Counted from the Russian messages
// of Debian's packages by scripts/russian_letter_model.py.
constexpr const char* kPairBits[kClasses] = {
    "a6465574945453b54538976589fffd742", "3aab94d94d33963b36d4c77bc554bac96",
    "3e7ba3ea4e5475386665e7ee99e4add83", "397865cc4ca5642a3794b9bccccacaab3",
    "2d6952694e63943856a4c9a99ee7aba95", "98565767765443773449a97786fffdba2",
    "46bb32cc2c6b9279b7c6ccccaccccbcc7", "284b46bb5d67343c67c5ddaaddd4bdd64",
    "6557649554554486544b68666bffff743", "ba9a59db9d62876a844bac9a9ddadda91",
    "2a8cc5cc3e94a63b4555ea6daeecc8bd4", "38b9a36c3e68953be7a5bce7ede63c534",
    "375bb2dd4d986636c7c6cbbcbdd4bab43", "3cb752ca3f8bc43dd5568a89aff48e974",
    "a4354555754355854449a9865afffcd83", "3cbee3ee4e77e8262984db9dcee7ada96",
    "2866825a4e7865397565a6ab6ee5acc74", "577aa58e4e3477448525a7a87ed64db44",
    "395db3ee3e58953944a5bbe9dee63bb93", "6576345597454594434b7aa575ddd85a3",
    "1bb9b5bb3ba5a92b48656abbbbba8bbb7", "4a6ba5bb3bb9862b4686bbbbabbaa8ba1",
    "3959a2ba1b4aba68b9a5b99bbbb5bbab4", "3cbcb19c2c47a36ca946cacbaccc8ccc6",
    "3a6bb3bb1b35956a6667bbbabbba8bba5", "3aaaa1aa2aaaa8aaaaa6aaaaaaaa6aaa9",
    "888880888888888888888888888888848", "d64964a6d25559d5564dd3b66adddcdb2",
    "da9997d3bd5d939ab56dad8a6ddddd771", "a8767aa8863254a75428679a4aaaaaaa6",
    "a7b97b58997886a9683baba2b3bbb98b2", "ca6a65a5daaa76c9785bc879c8dddb770",
    "554648954b465343535558877cfdf6a7f",
};

int PairBits(int before, int next) {
  const char digit = kPairBits[before][next];
  return digit <= '9' ? digit - '0' : digit - 'a' + 10;
}

// What a sign that is no letter costs a reading, and a Cyrillic letter
// beside a Latin one: Latin text of code page 1252 has accented letters in
// its words, which read as lone Cyrillic letters.
constexpr std::uint64_t kOtherSignBits = 12;
constexpr std::uint64_t kMixedBits = 10;
// A reading is taken only with this many pairs of letters in it, when it is
// this many bits more likely than the other, and when its words are Russian
// enough: on average at most 5 bits a step from letter to letter (Russian
// text takes about 3.7, letters at random 5 and more), and at most 7 with
// the other signs counted. A name or a town has only a few pairs; one that
// short is taken only without a sign Russian text does not use and without
// a Latin letter touching a Cyrillic one, which is how accented Latin words
// and box drawing read.
constexpr std::uint64_t kMinPairs = 3;
constexpr std::uint64_t kShortPairs = 10;
constexpr std::uint64_t kMinMarginBits = 16;
constexpr std::uint64_t kMaxLetterBitsPerStep = 5;
constexpr std::uint64_t kMaxBitsPerStep = 7;

using ClassMap = std::array<std::uint8_t, 256>;

ClassMap Classes866() {
  ClassMap m{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      m[b] = kBetween;
    } else if (b <= 0x9F) {
      m[b] = static_cast<std::uint8_t>(b - 0x80);  // А..Я
    } else if (b <= 0xAF) {
      m[b] = static_cast<std::uint8_t>(b - 0xA0);  // а..п
    } else if (b >= 0xE0 && b <= 0xEF) {
      m[b] = static_cast<std::uint8_t>(b - 0xE0 + 16);  // р..я
    } else {
      m[b] = kOtherSign;
    }
  }
  m[0xF0] = m[0xF1] = kLetterE;
  for (const int b : {0xF8, 0xFC, 0xFF})
    m[b] = kTextSign;  // ° № no-break space
  return m;
}

ClassMap Classes1251() {
  ClassMap m{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      m[b] = kBetween;
    } else if (b >= 0xC0) {
      m[b] = static_cast<std::uint8_t>((b - 0xC0) % kLetters);  // А..Я, а..я
    } else {
      m[b] = kOtherSign;
    }
  }
  m[0xA8] = m[0xB8] = kLetterE;
  // „ … ‘ ’ “ ” • – — no-break space « № »
  for (const int b : {0x84, 0x85, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0xA0, 0xAB, 0xB9, 0xBB})
    m[b] = kTextSign;
  return m;
}

// KOI8-R and ISO-8859-5 hold Cyrillic letters at the bytes of 1251's: text
// in them may read as Russian of 1251 too, only less so than as itself.
ClassMap ClassesKoi8r() {
  ClassMap m{};
  for (int b = 0; b < 256; ++b)
    m[b] = b < 0x80 ? kBetween : kOtherSign;
  // ю а б ц д е ф г х и й к л м н о п я р с т у ж в ь ы з ш э щ ч ъ, from
  // 0xC0 in small letters, from 0xE0 in capitals
  constexpr std::uint8_t kOrder[kLetters] = {30, 0,  1,  22, 4,  5,  20, 3,  21, 8,  9,
                                             10, 11, 12, 13, 14, 15, 31, 16, 17, 18, 19,
                                             6,  2,  28, 27, 7,  24, 29, 25, 23, 26};
  for (int k = 0; k < kLetters; ++k)
    m[0xC0 + k] = m[0xE0 + k] = kOrder[k];
  m[0xA3] = m[0xB3] = kLetterE;
  return m;
}

ClassMap ClassesIso8859_5() {
  ClassMap m{};
  for (int b = 0; b < 256; ++b)
    m[b] = b < 0x80 ? kBetween : kOtherSign;
  for (int k = 0; k < kLetters; ++k)
    m[0xB0 + k] = m[0xD0 + k] = static_cast<std::uint8_t>(k);  // А..Я, а..я
  m[0xA1] = m[0xF1] = kLetterE;
  return m;
}

bool IsLatinLetter(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

struct Reading {
  std::uint64_t bits = 0;        // all that the reading costs
  std::uint64_t letterBits = 0;  // of it, the steps between letters and word ends
  std::uint64_t steps = 0;
  std::uint64_t pairs = 0;
  std::uint64_t strange = 0;  // signs Russian text does not use, Latin letters touching
};

// How unlikely text is as Russian read through classes.
Reading Read(std::string_view text, const ClassMap& classes) {
  Reading r;
  int before = kBetween;
  unsigned char last = ' ';
  int repeats = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Russian has no letter three times over; lines of one sign ("═════")
    // would otherwise pass for the double letters of words.
    repeats = b == last ? repeats + 1 : 0;
    const bool mixed = (classes[b] < kLetters && IsLatinLetter(last)) ||
                       (IsLatinLetter(b) && classes[last] < kLetters);
    last = b;
    if (repeats >= 2) continue;
    if (mixed) {
      r.bits += kMixedBits;
      ++r.strange;
    }
    int next = classes[b];
    if (next == kOtherSign || next == kTextSign) {
      r.bits += kOtherSignBits;
      r.strange += next == kOtherSign;
      next = kBetween;
    }
    if (next == kBetween && before == kBetween) continue;
    r.letterBits += static_cast<std::uint64_t>(PairBits(before, next));
    ++r.steps;
    if (next != kBetween && before != kBetween) ++r.pairs;
    before = next;
  }
  if (before != kBetween) {
    r.letterBits += static_cast<std::uint64_t>(PairBits(before, kBetween));
    ++r.steps;
  }
  r.bits += r.letterBits;
  return r;
}

// The text read in each code page that has Cyrillic letters where 1251 has.
struct Readings {
  Reading as866, as1251, asKoi8r, asIso8859_5;
  const Reading& Of(int codePage) const { return codePage == 866 ? as866 : as1251; }
  // Whether the reading of codePage (866 or 1251) costs no more than any
  // other, and, by margin bits, less than each.
  bool Cheapest(int codePage, std::uint64_t margin) const {
    const Reading& mine = Of(codePage);
    for (const Reading* other : {&as866, &as1251, &asKoi8r, &asIso8859_5}) {
      if (other != &mine && other->bits < mine.bits + margin) return false;
    }
    return true;
  }
};

Readings ReadAll(std::string_view text) {
  static const ClassMap classes866 = Classes866();
  static const ClassMap classes1251 = Classes1251();
  static const ClassMap classesKoi8r = ClassesKoi8r();
  static const ClassMap classesIso8859_5 = ClassesIso8859_5();
  return {Read(text, classes866), Read(text, classes1251), Read(text, classesKoi8r),
          Read(text, classesIso8859_5)};
}

bool ReadsAsRussian(const Readings& all, int codePage) {
  const Reading& r = all.Of(codePage);
  return r.pairs >= kMinPairs && (r.pairs >= kShortPairs || r.strange == 0) &&
         all.Cheapest(codePage, kMinMarginBits) &&
         r.letterBits <= r.steps * kMaxLetterBitsPerStep && r.bits <= r.steps * kMaxBitsPerStep;
}

// What the letter model alone makes of the readings: 866, 1251 or 0.
int ModelCodePage(const Readings& all) {
  if (ReadsAsRussian(all, 866)) return 866;
  if (ReadsAsRussian(all, 1251)) return 1251;
  return 0;
}

// What uchardet names text's code page: its own name ("IBM866",
// "WINDOWS-1251", "KOI8-R", "UTF-8", "ASCII", ...), "" for none.
std::string UchardetName(std::string_view text) {
  const uchardet_t detector = uchardet_new();
  if (detector == nullptr) return {};
  std::string name;
  if (uchardet_handle_data(detector, text.data(), text.size()) == 0) {
    uchardet_data_end(detector);
    if (const char* found = uchardet_get_charset(detector)) name = found;
  }
  uchardet_delete(detector);
  for (char& c : name)
    c = LatinUpper(c);
  return name;
}

}  // namespace

int TextCodePageOf(std::string_view text) {
  // uchardet weighs whole words of several languages and tells more short
  // texts than the letter model does; the model tells what uchardet takes
  // for a Latin code page or leaves undecided. Where the two name different
  // code pages neither is trusted, nor uchardet where the model finds the
  // text more likely in another code page: uchardet takes 1251 capitals for
  // KOI8-R and KOI8-R capitals for 1251.
  const std::string named = UchardetName(text);
  const Readings all = ReadAll(text);
  const int model = ModelCodePage(all);
  const int detected = named == "IBM866" ? 866 : named == "WINDOWS-1251" ? 1251 : 0;
  if (detected == 0) return model;
  if (model != 0) return model == detected ? model : 0;
  return all.Cheapest(detected, 0) ? detected : 0;
}

namespace {

// A table's text is sampled from this many records spread over it, up to
// this many bytes: enough for the letters of a few hundred words, and quick
// before a run of millions of records.
constexpr std::uint32_t kSampledRecords = 2000;
constexpr std::size_t kSampledBytes = std::size_t{64} << 10;

// The bytes of the character fields (or of the one given) of records spread
// over the open table, a blank between fields.
std::string SampleText(TDBF_Table& h, std::uint8_t onlyField = kNoField) {
  std::string text;
  std::string scratch;
  const std::uint32_t records = GetHeader(h).RecordCount;
  const std::uint32_t step = records / kSampledRecords + 1;
  // A record every so many of a large table: reading a window for each
  // would read the table many times over.
  TableFile& file = *h.Data->DbfHandle;
  file.ExpectReadsApart(std::uint64_t{step} * h.Data->Header.RecordLength);
  struct Walked {
    TableFile& file;
    ~Walked() { file.ExpectReadsApart(0); }
  } walked{file};
  const std::uint8_t fields = FieldCount(h);
  for (std::uint64_t n = 1; n <= records && text.size() < kSampledBytes; n += step) {
    GoToRecord(h, static_cast<std::uint32_t>(n));
    ReadRecord(h, true, false);
    for (std::uint8_t j = 0; j < fields; ++j) {
      if (h.Data->Fields.Items[j].FieldType != 'C') continue;
      if (onlyField != kNoField && j != onlyField) continue;
      std::size_t blanks = 0;
      text += ReadPlainText(h, j, scratch, blanks);
      text += ' ';
    }
  }
  return text;
}

// A .cpg file names one code page in a few bytes.
constexpr std::size_t kMaxCpgSize = 64;

}  // namespace

int TableTextCodePage(FileSystem& fs, const std::string& path) {
  if (!TableFileExists(fs, path)) return 0;
  TDBF_Table h(fs);
  h.RawText = true;
  if (!OpenTable(h, path, "r", true, true, kOpenOnce)) return 0;
  int codePage = 0;
  try {
    codePage = TextCodePageOf(SampleText(h));
  } catch (const FileError&) {
    // A table that cannot be read through shows nothing; the run says why.
  }
  CloseTable(h);
  return codePage;
}

int FieldTextCodePage(TDBF_Table& h, std::uint8_t field) {
  if (!IsOpen(h) || field >= FieldCount(h) || h.Data->Fields.Items[field].FieldType != 'C')
    return 0;
  try {
    return TextCodePageOf(SampleText(h, field));
  } catch (const FileError&) {
    return 0;  // what cannot be read shows nothing; the run says why
  }
}

namespace {

// What the .cpg beside a table says, its blanks and line ends around cut
// off; "" without one, for one that cannot be read and for one too long to
// name a code page.
std::string CpgName(FileSystem& fs, const std::string& path) {
  const std::string file = TableFilePath(fs, path, ".cpg");
  if (!fs.Exists(file)) return {};
  int err = 0;
  const std::unique_ptr<RawFile> cpg = fs.Open(file, OpenFor::kRead, err);
  if (!cpg) return {};
  char bytes[kMaxCpgSize];
  const std::size_t got = cpg->ReadAt(0, bytes, sizeof bytes, err);
  if (err != 0 || got == sizeof bytes) return {};
  std::string_view name(bytes, got);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!name.empty() && blank(name.front()))
    name.remove_prefix(1);
  while (!name.empty() && blank(name.back()))
    name.remove_suffix(1);
  return std::string(name);
}

// 866 or 1251 for a name of either ("CP866", "866", "IBM866", "OEM 866",
// "CP1251", "1251", "windows-1251", "ANSI 1251": the number, after a name of
// its kind); 0 for any other.
int CodePageNamed(std::string_view text) {
  std::string name;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += LatinUpper(c);
  }
  for (const char* kind : {"WINDOWS", "ANSI", "OEM", "IBM", "CP"}) {
    if (name.rfind(kind, 0) == 0) {
      name.erase(0, std::string_view(kind).size());
      break;
    }
  }
  return name == "866" ? 866 : name == "1251" ? 1251 : 0;
}

}  // namespace

int CpgCodePage(FileSystem& fs, const std::string& path) {
  return CodePageNamed(CpgName(fs, path));
}

std::string ForeignCpgName(FileSystem& fs, const std::string& path) {
  std::string name = CpgName(fs, path);
  if (CodePageNamed(name) != 0) return {};
  // Told in a message: what is no printable ASCII shows as "?".
  for (char& c : name) {
    if (c < ' ' || c > '~') c = '?';
  }
  return name;
}

std::string ForeignCpgWarning(FileSystem& fs, const std::string& path) {
  const std::string name = ForeignCpgName(fs, path);
  if (name.empty()) return {};
  return Trf("%s names code page %s, which these tools do not read (they read 866 and 1251)",
             TableFilePath(fs, path, ".cpg"), name);
}

bool HasCpgFile(FileSystem& fs, const std::string& path) {
  return fs.Exists(TableFilePath(fs, path, ".cpg"));
}

std::string CpgText(int codePage) {
  return "CP" + std::to_string(codePage);
}

}  // namespace dbf
