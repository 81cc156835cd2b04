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

// A memo file without end bytes would have every read run to its end, and
// every record keep a copy: the text is cut, and the first cuts of a table
// are named one by one.
void NoteMemoCut(TPrivateStaticDBF_Data& d, const std::string& dbtPath, std::uint64_t block) {
  constexpr std::uint64_t kListed = 10;
  ++d.MemosCut;
  if (d.MemosCut <= kListed) {
    d.Warnings.push_back(dbtPath + ": the memo of record " + std::to_string(d.RecNo) + " (block " +
                         std::to_string(block) + ") has no end within 16 MiB and is cut there");
  } else if (d.MemosCut == kListed + 1) {
    d.Warnings.push_back(dbtPath + ": further memos without an end are cut at 16 MiB as well");
  }
}

std::uint64_t BlocksFor(std::uint64_t length) {
  return (length + kBlock - 1) / kBlock;
}

}  // namespace

std::string ReadMemo(TDBF_Table& h, std::uint32_t block) {
  if (!h.Data || !h.Data->DbtHandle) return std::to_string(block);
  TableFile& dbt = *h.Data->DbtHandle;
  const std::uint32_t last = ReadCounter(dbt);
  if (block > last) return {};
  std::uint64_t b = (last == 0 || block == 0) ? std::uint64_t{last} + 1 : block;
  std::string text;
  char buf[kBlock];
  dbt.Seek(b * kBlock);
  while (text.size() < kMaxMemoText) {
    std::size_t got = dbt.Read(buf, std::min<std::size_t>(sizeof buf, kMaxMemoText - text.size()));
    if (got == 0) return text;
    if (const void* end = std::memchr(buf, kEndOfFile, got)) {
      text.append(buf, static_cast<const char*>(end) - buf);
      return text;
    }
    text.append(buf, got);
  }
  NoteMemoCut(*h.Data, dbt.Path(), b);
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
  if (last > UINT32_MAX) throw FileError(dbt.Path(), "the memo file is full");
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
  KeepMemoWrites(h);
}

}  // namespace dbf
