#include <algorithm>
#include <cstring>

#include "dbf/internal.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

constexpr std::uint64_t kBlock = kMemoBlockSize;

// A memo ends with two end bytes; readers stop at the first, and some
// stop only at both.
constexpr char kMemoEnd[] = {static_cast<char>(kEndOfFile), static_cast<char>(kEndOfFile)};

// Keeps what the bytes [offset, offset + n) of the memo file held, when a
// row's memo writes are held.
void Cover(TPrivateStaticDBF_Data& d, std::uint64_t offset, std::size_t n) {
  TPrivateStaticDBF_Data::TMemoUndo& undo = d.MemoUndo;
  if (!undo.Holding) return;
  std::string before;
  if (offset < undo.SizeBefore) {
    before.resize(static_cast<std::size_t>(std::min<std::uint64_t>(n, undo.SizeBefore - offset)));
    d.DbtHandle->Seek(offset);
    before.resize(d.DbtHandle->Read(before.data(), before.size()));
  }
  undo.Covered.emplace_back(offset, std::move(before));
}

// The first 4 bytes of block 0 count the blocks in use: the next memo is
// appended at that block.
std::uint32_t ReadCounter(TableFile& dbt) {
  std::uint8_t b[4] = {};
  dbt.Seek(0);
  dbt.Read(b, sizeof b);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void WriteCounter(TPrivateStaticDBF_Data& d, std::uint32_t n) {
  std::uint8_t b[4];
  for (int k = 0; k < 4; ++k)
    b[k] = static_cast<std::uint8_t>(n >> (8 * k));
  Cover(d, 0, sizeof b);
  TableFile& dbt = *d.DbtHandle;
  dbt.Seek(0);
  dbt.Write(b, sizeof b);
}

// Blocks the memo at block spans: up to and including the first block that
// holds the end byte, starts with 0x00 or lies past the end of the file.
std::uint64_t MeasureBlocks(TableFile& dbt, std::uint64_t block) {
  std::uint64_t count = 0;
  char buf[kBlock];
  dbt.Seek(block * kBlock);
  while (true) {
    ++count;
    std::size_t got = dbt.Read(buf, sizeof buf);
    if (got == 0 || buf[0] == 0) break;
    if (std::memchr(buf, kEndOfFile, got) != nullptr) break;
    if (got < sizeof buf) {
      ++count;  // the rest of this block and the next lie past the end
      break;
    }
  }
  return count;
}

// A memo that runs on without an end (or claims a length it does not have)
// is cut: at kMaxMemoText, or where the next memo another record names
// begins, so that no text holds another's blocks. The first cuts of a table
// are named one by one, in the words of where it was cut: the memo file, the
// record and the block.
void NoteMemoCut(TPrivateStaticDBF_Data& d, const std::string& dbtPath, std::uint64_t block,
                 const char* cutWords) {
  constexpr std::uint64_t kListed = 10;
  ++d.MemosCut;
  if (d.MemosCut <= kListed) {
    d.Warnings.push_back(Trf(cutWords, dbtPath, d.RecNo, block));
  } else if (d.MemosCut == kListed + 1) {
    d.Warnings.push_back(Trf("%s: further memos without an end are cut as well", dbtPath));
  }
}

// The memo file ends before a text a record names is through (a copy cut
// short): the text reads as far as the file holds it. Such texts are
// counted per table, a record read again counting once, and told in one
// warning kept up to date as the count grows.
void NoteMemoShort(TPrivateStaticDBF_Data& d, std::uint64_t block) {
  TPrivateStaticDBF_Data::TMemosShort& s = d.MemosShort;
  if (d.RecNo < s.LastRecord) return;
  if (d.RecNo > s.LastRecord) {
    s.LastRecord = d.RecNo;
    s.LastBlocks.clear();
  } else if (std::find(s.LastBlocks.begin(), s.LastBlocks.end(), block) != s.LastBlocks.end()) {
    return;
  }
  s.LastBlocks.push_back(block);
  if (s.Count++ == 0) {
    s.FirstRecord = d.RecNo;
    s.WarningAt = d.Warnings.size();
    d.Warnings.emplace_back();
  }
  d.Warnings[s.WarningAt] =
      Trn("%s: the memo file ends early: %d memo text reads cut short or empty; first at record %d",
          "%s: the memo file ends early: %d memo texts read cut short or empty; first at record %d",
          s.Count, d.DbtHandle->Path(), s.Count, s.FirstRecord);
}

constexpr const char* kCutAtCap =
    N_("%s: the memo of record %d (block %d) has no end within 16 MiB and is cut there");
constexpr const char* kCutAtNextMemo =
    N_("%s: the memo of record %d (block %d) has no end before the next memo and is cut there");

std::uint64_t BlocksFor(std::uint64_t length) {
  return (length + kBlock - 1) / kBlock;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The header of a FoxPro memo file: the next free block (4 bytes) and, at
// byte 6, the block size (2 bytes), both big-endian.
constexpr std::size_t kFoxBlockSizeAt = 6;
// A dBASE IV memo file keeps its block size at byte 20 (2 bytes,
// little-endian); each memo starts with this mark and a length that counts
// the 8 bytes of mark and length.
constexpr std::size_t kDbase4BlockSizeAt = 20;
constexpr std::uint8_t kDbase4Mark[] = {0xFF, 0xFF, 0x08, 0x00};
constexpr std::uint64_t kDbase4BlockStep = 64;
constexpr std::uint64_t kDbase4LargestBlock = 32768;
constexpr std::size_t kMemoHeaderSize = 8;
// The block types of a FoxPro memo: a picture, a text, an OLE object.
constexpr std::uint32_t kFoxPicture = 0;
constexpr std::uint32_t kFoxObject = 2;

// Texts this long are kept after they are read, for the next record naming
// the same block.
constexpr std::size_t kKeptFrom = 4096;

// The first memo blocks every record of the table names, sorted, read in one
// walk that leaves the cursor where it was.
std::vector<std::uint32_t> NamedBlocks(TPrivateStaticDBF_Data& d) {
  std::vector<std::uint32_t> named;
  std::vector<std::size_t> memoFields;
  for (std::size_t k = 0; k < d.Fields.ItemCount(); ++k) {
    if (d.Fields.Items[k].FieldType == 'M') memoFields.push_back(k);
  }
  TableFile& file = *d.DbfHandle;
  const std::uint64_t at = file.Tell();
  std::string record(d.Header.RecordLength, '\0');
  file.Seek(d.Header.HeaderLength);
  for (std::uint32_t r = 0; r < d.Header.RecordCount; ++r) {
    if (file.Read(record.data(), record.size()) < record.size()) break;
    for (std::size_t k : memoFields) {
      if (const std::uint32_t block = MemoBlockInRecord(d, k, record)) named.push_back(block);
    }
  }
  file.Seek(at);
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}

// Where the text starting at byte start of block ends at the latest: the end
// of the file, kMaxMemoText on, and, in a table only read, once the text
// would leave its first block, the start of the next block a record names.
// cut says which. A table being written keeps its texts whole: a text cut
// there and written back in place would put its end bytes into the memo of
// the next record, whose block a record being rewritten may not name yet.
std::uint64_t TextLimit(TPrivateStaticDBF_Data& d, std::uint64_t block, std::uint64_t start,
                        std::uint64_t wanted, const char*& cut) {
  TMemoReading& m = *d.Memo;
  const std::uint64_t fileEnd = d.DbtHandle->Size();
  std::uint64_t limit = start + kMaxMemoText;
  cut = kCutAtCap;
  const std::uint64_t firstBlockEnd = (block + 1) * m.BlockSize;
  if (!d.Writable && std::min(wanted, fileEnd) > firstBlockEnd) {
    if (!m.NamedKnown) {
      m.Named = NamedBlocks(d);
      m.NamedKnown = true;
    }
    const auto next = std::upper_bound(m.Named.begin(), m.Named.end(), block);
    if (next != m.Named.end() && std::uint64_t{*next} * m.BlockSize < limit) {
      limit = std::uint64_t{*next} * m.BlockSize;
      cut = kCutAtNextMemo;
    }
  }
  if (fileEnd <= limit) {
    limit = fileEnd;
    cut = nullptr;  // the end of the file ends a memo without a word
  }
  return std::max(limit, start);
}

// A text from start up to its first end byte, within its limit; ranOut
// when the file ends before that byte.
std::string TextUpToEnd(TPrivateStaticDBF_Data& d, std::uint64_t block, std::uint64_t start,
                        bool& ranOut) {
  TableFile& dbt = *d.DbtHandle;
  std::string text;
  char buf[kBlock];
  dbt.Seek(start);
  std::uint64_t limit = start + d.Memo->BlockSize;
  const char* cut = nullptr;
  bool limited = false;
  while (true) {
    if (start + text.size() >= limit) {
      if (limited) break;
      limit = TextLimit(d, block, start, UINT64_MAX, cut);
      limited = true;
      if (start + text.size() >= limit) break;
    }
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - start - text.size()));
    const std::size_t got = dbt.Read(buf, room);
    if (got == 0) {
      ranOut = true;
      return text;
    }
    if (const void* end = std::memchr(buf, kEndOfFile, got)) {
      text.append(buf, static_cast<const char*>(end) - buf);
      return text;
    }
    text.append(buf, got);
  }
  if (cut) {
    NoteMemoCut(d, dbt.Path(), block, cut);
  } else {
    ranOut = true;
  }
  return text;
}

// A text of length bytes from start, within its limit. A length past the
// end of the file is told as a text the file ends before.
std::string CountedText(TPrivateStaticDBF_Data& d, std::uint64_t block, std::uint64_t start,
                        std::uint64_t length) {
  const char* cut = nullptr;
  const std::uint64_t limit = TextLimit(d, block, start, start + length, cut);
  std::string text(static_cast<std::size_t>(std::min(length, limit - start)), '\0');
  if (text.size() < length && cut) NoteMemoCut(d, d.DbtHandle->Path(), block, cut);
  d.DbtHandle->Seek(start);
  text.resize(d.DbtHandle->Read(text.data(), text.size()));
  if (text.size() < length && !cut) NoteMemoShort(d, block);
  return text;
}

std::string TextUpToEndOrNote(TPrivateStaticDBF_Data& d, std::uint64_t block, std::uint64_t start) {
  bool ranOut = false;
  std::string text = TextUpToEnd(d, block, start, ranOut);
  if (ranOut) NoteMemoShort(d, block);
  return text;
}

// A memo of the FoxPro memo file: a picture or an OLE object is no text.
std::string FoxProText(TPrivateStaticDBF_Data& d, std::uint64_t block, bool& binary) {
  const std::uint64_t start = block * d.Memo->BlockSize;
  std::uint8_t head[kMemoHeaderSize] = {};
  d.DbtHandle->Seek(start);
  if (d.DbtHandle->Read(head, sizeof head) < sizeof head) {
    NoteMemoShort(d, block);
    return {};
  }
  const std::uint32_t type = BigEndian32(head);
  if (type == kFoxPicture || type == kFoxObject) {
    binary = true;
    return {};
  }
  return CountedText(d, block, start + kMemoHeaderSize, BigEndian32(head + 4));
}

// A memo of a dBASE IV memo file; a block without the mark is read as
// dBASE III wrote it.
std::string Dbase4Text(TPrivateStaticDBF_Data& d, std::uint64_t block) {
  const std::uint64_t start = block * d.Memo->BlockSize;
  std::uint8_t head[kMemoHeaderSize] = {};
  d.DbtHandle->Seek(start);
  const std::size_t got = d.DbtHandle->Read(head, sizeof head);
  if (got < sizeof head || std::memcmp(head, kDbase4Mark, sizeof kDbase4Mark) != 0) {
    return TextUpToEndOrNote(d, block, start);
  }
  const std::uint32_t length = LittleEndian32(head + 4);
  return CountedText(d, block, start + kMemoHeaderSize,
                     length > kMemoHeaderSize ? length - kMemoHeaderSize : 0);
}

std::string Dbase3Text(TPrivateStaticDBF_Data& d, std::uint32_t block) {
  constexpr std::uint64_t kCounterSize = 4;
  if (block != 0 && d.DbtHandle->Size() < kCounterSize) {
    NoteMemoShort(d, block);  // not even the counter came through
    return {};
  }
  const std::uint32_t last = ReadCounter(*d.DbtHandle);
  if (block > last) return {};
  if (last == 0 || block == 0) {
    // No block of the record's own: the block after the last in use, which
    // a file need not hold yet.
    bool ranOut = false;
    return TextUpToEnd(d, std::uint64_t{last} + 1, (std::uint64_t{last} + 1) * kBlock, ranOut);
  }
  return TextUpToEndOrNote(d, block, std::uint64_t{block} * kBlock);
}

}  // namespace

void StartMemoReading(TPrivateStaticDBF_Data& d) {
  d.Memo = std::make_unique<TMemoReading>();
  if (!d.DbtHandle) return;
  TMemoReading& m = *d.Memo;
  TableFile& dbt = *d.DbtHandle;
  const std::string& path = dbt.Path();
  const bool fpt = path.size() >= 4 && LatinLower(path.substr(path.size() - 4)) == ".fpt";
  const TableKind kind = KindOfVersion(d.Header.Version);
  std::uint8_t head[kDbase4BlockSizeAt + 2] = {};
  dbt.Seek(0);
  dbt.Read(head, sizeof head);
  std::uint64_t size = 0;
  if (fpt) {
    m.Format = MemoFormat::kFoxPro;
    size = static_cast<std::uint64_t>(head[kFoxBlockSizeAt]) << 8 | head[kFoxBlockSizeAt + 1];
  } else if (kind == TableKind::kDbase4) {
    m.Format = MemoFormat::kDbase4;
    size = head[kDbase4BlockSizeAt] | static_cast<std::uint64_t>(head[kDbase4BlockSizeAt + 1]) << 8;
    // dBASE III leaves these bytes as they happen to be: a size dBASE IV
    // would not make is taken for its 512.
    if (size % kDbase4BlockStep != 0 || size > kDbase4LargestBlock) size = 0;
  }
  // A block size of 0 would put every memo on the header.
  m.BlockSize = size > 0 ? size : kBlock;
}

const std::string* KeptMemo(const TPrivateStaticDBF_Data& d, std::uint32_t block) {
  if (!d.DbtHandle || !d.Memo || !d.Memo->HasLast || d.Memo->LastBlock != block) return nullptr;
  return &d.Memo->LastText;
}

void NoteMemoWritten(TPrivateStaticDBF_Data& d, std::uint32_t block) {
  if (!d.Memo) return;
  TMemoReading& m = *d.Memo;
  m.HasLast = false;
  if (!m.NamedKnown) return;
  const auto at = std::lower_bound(m.Named.begin(), m.Named.end(), block);
  if (at == m.Named.end() || *at != block) m.Named.insert(at, block);
}

std::string ReadMemo(TDBF_Table& h, std::uint32_t block) {
  if (!h.Data || !h.Data->DbtHandle) return std::to_string(block);
  TPrivateStaticDBF_Data& d = *h.Data;
  if (!d.Memo) StartMemoReading(d);
  TMemoReading& m = *d.Memo;
  if (m.HasLast && m.LastBlock == block) return m.LastText;
  std::string text;
  bool binary = false;
  switch (m.Format) {
    case MemoFormat::kDbase3:
      text = Dbase3Text(d, block);
      break;
    case MemoFormat::kDbase4:
      if (block != 0) text = Dbase4Text(d, block);
      break;
    case MemoFormat::kFoxPro:
      if (block != 0) text = FoxProText(d, block, binary);
      break;
  }
  if (binary) NoteBinaryMemo(d, d.LastIndex);
  if (text.size() >= kKeptFrom) {
    m.HasLast = true;
    m.LastBlock = block;
    m.LastText = text;
  }
  return text;
}

std::uint64_t MemoFileSize(const TDBF_Table& h) {
  return h.Data && h.Data->DbtHandle ? h.Data->DbtHandle->Size() : 0;
}

std::uint32_t WriteMemo(TDBF_Table& h, std::uint32_t block, std::string_view text) {
  if (!h.Data || !h.Data->DbtHandle) return block;
  TableFile& dbt = *h.Data->DbtHandle;
  // A counter past the end of a damaged memo file would put the next memo
  // gigabytes away behind a hole; the blocks the file really has count instead.
  const std::uint64_t blocksInFile = BlocksFor(dbt.Size());
  std::uint64_t last =
      std::min<std::uint64_t>(ReadCounter(dbt), std::max<std::uint64_t>(blocksInFile, 1) - 1);
  std::uint64_t b = (block > last || last == 0 || block == 0) ? last + 1 : block;
  const std::uint64_t spans = MeasureBlocks(dbt, b);

  std::string stored(text);
  stored.append(kMemoEnd, sizeof kMemoEnd);
  const std::uint64_t needed = BlocksFor(stored.size());

  std::uint64_t result = b;
  if (stored.size() < spans * kBlock) {
    last = std::max(last, b + needed - 1);
  } else {
    result = last + 1;
    last += needed;
  }
  // Block numbers are 32-bit on disk; one past that would wrap onto the header.
  if (last > UINT32_MAX) throw FileError(dbt.Path(), Tr("the memo file is full"));
  NoteMemoWritten(*h.Data, static_cast<std::uint32_t>(result));
  Cover(*h.Data, result * kBlock, stored.size());
  dbt.Seek(result * kBlock);
  dbt.Write(stored.data(), stored.size());
  WriteCounter(*h.Data, static_cast<std::uint32_t>(last));
  return static_cast<std::uint32_t>(result);
}

void HoldMemoWrites(TDBF_Table& h) {
  if (!h.Data || !h.Data->DbtHandle) return;
  TPrivateStaticDBF_Data::TMemoUndo& undo = h.Data->MemoUndo;
  undo.Holding = true;
  undo.SizeBefore = h.Data->DbtHandle->Size();
  undo.Covered.clear();
}

void KeepMemoWrites(TDBF_Table& h) {
  if (!h.Data) return;
  h.Data->MemoUndo.Holding = false;
  h.Data->MemoUndo.Covered.clear();
}

void UndoMemoWrites(TDBF_Table& h) {
  if (!h.Data || !h.Data->MemoUndo.Holding) return;
  TPrivateStaticDBF_Data::TMemoUndo& undo = h.Data->MemoUndo;
  TableFile& dbt = *h.Data->DbtHandle;
  // Newest first, so that a range written twice gets its first bytes back.
  for (auto k = undo.Covered.rbegin(); k != undo.Covered.rend(); ++k) {
    dbt.Seek(k->first);
    dbt.Write(k->second.data(), k->second.size());
  }
  if (dbt.Size() > undo.SizeBefore) dbt.CutTo(undo.SizeBefore);
  if (h.Data->Memo) h.Data->Memo->HasLast = false;
  KeepMemoWrites(h);
}

}  // namespace dbf
