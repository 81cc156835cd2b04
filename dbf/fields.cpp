/*
 * Encodes and decodes the fixed table header with little-endian counts, maps the code page mark
 * kept in its reserved bytes, and finds a table's files in whatever letter case the disk spells
 * their extension. Field lists get running displacements from 1, since byte 0 of each record is
 * the deleted flag. CreateTableFile writes a zeroed placeholder header, then one descriptor per
 * field and a terminator, and rewrites the header last, once the record length has been summed
 * from the fields.
 */
#include <cstring>

#include "dbf/internal.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

// Low byte first: 0x1234 is stored as 34 12.
void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k)
    p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Offset of the next field in a record: 1 on an empty list, else the last field's Displacement
// plus its Width(); widths 10 and 8 put the second field at 11 and the next at 19.
std::uint16_t NextDisplacement(const TDBF_Fields& list) {
  if (list.Items.empty()) return 1;
  const TDBF_Field& last = list.Items.back();
  return static_cast<std::uint16_t>(last.Displacement + last.Width());
}

}  // namespace

// Bytes not set here stay zero.
std::array<std::uint8_t, kHeaderSize> EncodeHeader(const TDBF_Header& h) {
  std::array<std::uint8_t, kHeaderSize> b{};
  b[header_at::kVersion] = h.Version;
  b[header_at::kUpdateYear] = h.UpdateYear;
  b[header_at::kUpdateMonth] = h.UpdateMonth;
  b[header_at::kUpdateDay] = h.UpdateDay;
  PutU32(&b[header_at::kRecordCount], h.RecordCount);
  PutU16(&b[header_at::kHeaderLength], h.HeaderLength);
  PutU16(&b[header_at::kRecordLength], h.RecordLength);
  std::memcpy(&b[header_at::kReserved], h.Reserved.data(), h.Reserved.size());
  return b;
}

// b must hold at least kHeaderSize bytes.
TDBF_Header DecodeHeader(const std::uint8_t* b) {
  TDBF_Header h;
  h.Version = b[header_at::kVersion];
  h.UpdateYear = b[header_at::kUpdateYear];
  h.UpdateMonth = b[header_at::kUpdateMonth];
  h.UpdateDay = b[header_at::kUpdateDay];
  h.RecordCount = GetU32(&b[header_at::kRecordCount]);
  h.HeaderLength = GetU16(&b[header_at::kHeaderLength]);
  h.RecordLength = GetU16(&b[header_at::kRecordLength]);
  std::memcpy(h.Reserved.data(), &b[header_at::kReserved], h.Reserved.size());
  return h;
}

namespace {
// Bytes of the header past the counted part, as indices into Reserved.
constexpr std::size_t kCodePageMarkAt = header_at::kLanguageMark - header_at::kReserved;
constexpr std::size_t kTailAt = header_at::kTail - header_at::kReserved;
}  // namespace

// Two marks both read as 866; any unknown mark gives 0, no code page marked.
int MarkedCodePage(const TDBF_Header& header) {
  switch (header.Reserved[kCodePageMarkAt]) {
    case kMark866:
    case kMark866Other:
      return 866;
    case kMark1251:
      return 1251;
    default:
      return 0;
  }
}

// Not the exact inverse: 866 always gives kMark866, never kMark866Other, and any other page gives
// 0.
std::uint8_t CodePageMark(int codePage) {
  return codePage == 866 ? kMark866 : codePage == 1251 ? kMark1251 : 0;
}

namespace {

// The file of path's folder whose name is path's name and ext, both in any
// letter case of their Latin letters; empty when there is none or the
// folder cannot be listed. Of several, the one whose extension is spelled
// as TableFilePath tries them first, then the first by bytes.
std::string FileOfAnyCase(FileSystem& fs, const std::string& path, std::string_view lowerExt) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  // A path ending in a slash names no file.
  if (nameAt == path.size()) return {};
  // "a" lies in ".", "/a" in "/", since a slash at 0 keeps one byte.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  std::vector<std::string> names;
  if (fs.FolderNames(folder, names) != 0) return {};
  const std::string wanted = path.substr(nameAt) + std::string(lowerExt);
  const std::string upperExt = LatinUpper(lowerExt);
  // 0 for an all-lowercase extension, 1 for all uppercase, 2 for any other mix; equal ranks fall
  // to byte order below.
  auto rank = [&](const std::string& name) {
    const std::string_view ext = std::string_view(name).substr(name.size() - lowerExt.size());
    return ext == lowerExt ? 0 : ext == upperExt ? 1 : 2;
  };
  const std::string* best = nullptr;
  for (const std::string& name : names) {
    if (!SameTextLatin(name, wanted)) continue;
    if (!best || rank(name) < rank(*best) || (rank(name) == rank(*best) && name < *best)) {
      best = &name;
    }
  }
  return best ? path.substr(0, nameAt) + *best : std::string();
}

}  // namespace

std::string TableFilePath(FileSystem& fs, const std::string& path, std::string_view lowerExt) {
  std::string lower = path + std::string(lowerExt);
  if (fs.Exists(lower)) return lower;
  std::string upper = path + LatinUpper(lowerExt);
  if (fs.Exists(upper)) return upper;
  // Any other mix of cases, as a user's chosen "a.Dbf" names it.
  std::string ext(lowerExt);
  // Bit k-1 of mix raises letter k, skipping the leading dot; mix runs from 1 to all bits but one
  // set, leaving out all-lower and all-upper, tried above. For ".dbf" it tries 1 ".Dbf" through 6
  // ".dBF".
  for (unsigned mix = 1; mix + 1 < (1u << (ext.size() - 1)); ++mix) {
    std::string mixed = ext;
    for (std::size_t k = 1; k < mixed.size(); ++k) {
      if (mix & (1u << (k - 1))) mixed[k] = LatinUpper(mixed[k]);
    }
    if (fs.Exists(path + mixed)) return path + mixed;
  }
  // The files beside a table, copied from DOS or another system, may differ
  // from it in the case of their name too. The table file itself is named
  // as the user names it: its name is the one the tools' marks and held
  // files go by.
  if (!SameTextLatin(lowerExt, ".dbf")) {
    // Only companion files get the folder scan; a table file keeps the spellings tried above.
    if (std::string found = FileOfAnyCase(fs, path, lowerExt); !found.empty()) return found;
  }
  // With nothing found the lowercase name is returned, so a file created under it gets a lowercase
  // extension.
  return lower;
}

bool TableFileExists(FileSystem& fs, const std::string& path) {
  return fs.Exists(TableFilePath(fs, path, ".dbf"));
}

bool TableFileExistsOrThrow(FileSystem& fs, const std::string& path) {
  return FileExistsOrThrow(fs, TableFilePath(fs, path, ".dbf"));
}

// Same device and inode means one file even under two names or links; when either status fails,
// the resolved paths are compared instead.
bool SameTableFile(FileSystem& fs, const std::string& a, const std::string& b) {
  const std::string fileA = TableFilePath(fs, a, ".dbf");
  const std::string fileB = TableFilePath(fs, b, ".dbf");
  FileStatus statusA;
  FileStatus statusB;
  if (fs.Status(fileA, statusA) == 0 && fs.Status(fileB, statusB) == 0) {
    return statusA.Device == statusB.Device && statusA.Inode == statusB.Inode;
  }
  return fs.RealPath(fileA) == fs.RealPath(fileB);
}

// ---------------------------------------------------------------- field lists

void ClearFieldList(TDBF_Fields& list) {
  list.Items.clear();
}

void AddField(TDBF_Fields& list, std::string_view name, char fieldType, std::uint16_t size,
              std::uint8_t decimals) {
  TDBF_Field f;
  // Names longer than kMaxNameLength are cut, not refused.
  f.Name = std::string(name.substr(0, kMaxNameLength));
  f.FieldType = fieldType;
  f.Displacement = NextDisplacement(list);
  if (size != 0) {
    // For N the low byte is the width and the high byte the decimals: width 12 with 2 decimals
    // gives 0x020C; a width above 255 loses its high bits.
    f.Size = fieldType == 'N' ? static_cast<std::uint16_t>((size & 0xFF) | decimals << 8) : size;
  } else {
    switch (fieldType) {
      case 'C':
      case 'M':
        f.Size = 10;
        break;
      case 'D':
        f.Size = 8;
        break;
      case 'L':
        f.Size = 1;
        break;
      case 'N':
        // Width 11 with 1 decimal, packed as for a given N size.
        f.Size = 11 | 1 << 8;
        break;
      default:
        f.Size = 0;
    }
  }
  list.Items.push_back(std::move(f));
}

// Size is taken raw, so an N field keeps width and decimals packed; the displacement is recomputed
// from the list, not read from the descriptor.
void AddFieldFromDescriptor(TDBF_Fields& list, const std::uint8_t (&d)[32]) {
  static_assert(sizeof d == kDescriptorSize);
  TDBF_Field f;
  const auto* name = reinterpret_cast<const char*>(d + descriptor_at::kName);
  // The name stops at the first NUL within kNameRoom.
  f.Name = std::string(name, strnlen(name, descriptor_at::kNameRoom)).substr(0, kMaxNameLength);
  f.FieldType = static_cast<char>(d[descriptor_at::kType]);
  f.Size = GetU16(&d[descriptor_at::kSize]);
  f.Displacement = NextDisplacement(list);
  list.Items.push_back(std::move(f));
}

std::uint8_t FindField(const TDBF_Fields& list, std::string_view name) {
  // Only the first kMaxFields are searched, so the index fits in a byte; the first
  // case-insensitive match wins, kNoField when none does.
  std::size_t n = std::min(list.Items.size(), kMaxFields);
  for (std::size_t k = 0; k < n; ++k) {
    if (SameTextLatin(list.Items[k].Name, name)) return static_cast<std::uint8_t>(k);
  }
  return kNoField;
}

std::string FieldNameAt(const TDBF_Fields& list, std::size_t index) {
  // An index past the end gives an empty name, as GetFieldDef gives a default field.
  return index < list.Items.size() ? list.Items[index].Name : std::string();
}

TDBF_Field GetFieldDef(const TDBF_Fields& list, std::size_t index) {
  return index < list.Items.size() ? list.Items[index] : TDBF_Field{};
}

// ---------------------------------------------------------------- creating

void CreateTableFile(FileSystem& fs, const std::string& path, const TDBF_Fields& fields,
                     std::uint8_t codePageMark, std::uint8_t headerTailByte) {
  const std::string dbfPath = TableFilePath(fs, path, ".dbf");
  const std::size_t n = fields.ItemCount();
  // Checked before anything is created, so too many fields leave no file behind.
  if (n > kMaxFields) throw FileError(dbfPath, Trf("a table holds at most %d fields", kMaxFields));

  int err = 0;
  auto raw = fs.Create(dbfPath, err);
  if (!raw) throw FileError(dbfPath, ErrorText(err));
  // The lock is taken before the file is cut, so a table another handle holds
  // is never emptied under it.
  TableFile file(std::move(raw), dbfPath);
  file.Clear();

  TDBF_Header header;
  header.Version = kVersionDbase3;
  TDate today = Today();
  header.UpdateYear = static_cast<std::uint8_t>(today.Year % 100);
  header.UpdateMonth = static_cast<std::uint8_t>(today.Month);
  header.UpdateDay = static_cast<std::uint8_t>(today.Day);
  // One descriptor per field after the fixed header, plus one byte for the header end mark.
  header.HeaderLength = static_cast<std::uint16_t>(kDescriptorSize * n + kHeaderSize + 1);
  header.RecordLength = 1;  // the deleted flag before the fields
  header.Reserved[kTailAt] = headerTailByte;
  header.Reserved[kCodePageMarkAt] = codePageMark;

  // Reserves the header's room; the real header is written over it last, when RecordLength is
  // known.
  std::uint8_t placeholder[kHeaderSize] = {};
  file.Write(placeholder, sizeof placeholder);

  bool memoMade = false;
  for (const TDBF_Field& f : fields.Items) {
    std::uint8_t d[kDescriptorSize] = {};
    std::memcpy(d + descriptor_at::kName, f.Name.data(),
                std::min<std::size_t>(f.Name.size(), kMaxNameLength));
    d[descriptor_at::kType] = static_cast<std::uint8_t>(f.FieldType);
    // Only the first M field makes the memo file, emptied and given one zeroed block; later ones
    // add only their width.
    if (f.FieldType == 'M' && !memoMade) {
      header.Version |= kVersionMemoFlag;
      const std::string dbtPath = TableFilePath(fs, path, ".dbt");
      auto memo = fs.Create(dbtPath, err);
      if (!memo) throw FileError(dbtPath, ErrorText(err));
      TableFile dbt(std::move(memo), dbtPath);
      dbt.Clear();
      std::uint8_t block[kMemoBlockSize] = {};
      dbt.Write(block, sizeof block);
      dbt.Close();
      memoMade = true;
    }
    PutU16(&d[descriptor_at::kSize], f.Size);  // for N: width, then decimals
    // Starts from 1 for the deleted flag and adds each field's width.
    header.RecordLength = static_cast<std::uint16_t>(header.RecordLength + f.Width());
    // Displacement and reserved bytes are spaces, not the field's Displacement.
    std::memset(&d[descriptor_at::kDisplacement], ' ',
                descriptor_at::kSize - descriptor_at::kDisplacement);
    std::memset(&d[descriptor_at::kReserved], ' ', descriptor_at::kTail - descriptor_at::kReserved);
    d[descriptor_at::kTail] = headerTailByte;
    file.Write(d, sizeof d);
  }
  // The header end and end-of-file marks first, the rest zero.
  std::uint8_t terminator[kDescriptorSize] = {kHeaderEnd, kEndOfFile};
  file.Write(terminator, sizeof terminator);

  auto bytes = EncodeHeader(header);
  // Back to the start to overwrite the placeholder with the finished header.
  file.Seek(0);
  file.Write(bytes.data(), bytes.size());
  file.Close();
}

}  // namespace dbf
