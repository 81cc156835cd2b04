#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "dbf/messages.h"
#include "rules/formul.h"

namespace formul {

namespace {

// Kind bytes of the cells.
enum Kind : char {
  kEmpty,
  kInteger,
  kNumber,
  kFalse,
  kTrue,
  kDate,
  kShortText,   // length in one byte
  kLongText,    // length in four bytes
  kPaddedText,  // length and count of trailing blanks in one byte each
  kSharedText,  // the number of a text kept once for many rows, four bytes
  kNumberText,  // a number, then the length of its stored text in one byte and the text
};

// Rows are packed into blocks of this size; a row larger than that gets a
// block of its own.
constexpr std::size_t kBlockSize = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;

// Where rows start is kept in pieces of this many rows; a table file counts
// its records in 32 bits.
constexpr unsigned kPieceBits = 16;
constexpr std::size_t kPieceRows = std::size_t{1} << kPieceBits;
constexpr std::size_t kPieces = (std::size_t{1} << 32) >> kPieceBits;

std::size_t RoundUp(std::size_t n, std::size_t unit) {
  return (n + unit - 1) / unit * unit;
}

template <typename T>
char* Put(char* out, const T& v) {
  std::memcpy(out, &v, sizeof v);
  return out + sizeof v;
}

template <typename T>
T Get(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Where the cell after the one at p starts.
const char* Skip(const char* p) {
  switch (*p) {
    case kInteger:
    case kNumber:
      return p + 9;
    case kDate:
      return p + 5;
    case kShortText:
      return p + 2 + static_cast<unsigned char>(p[1]);
    case kLongText:
      return p + 5 + Get<std::uint32_t>(p + 1);
    case kSharedText:
      return p + 5;
    case kPaddedText:
      return p + 3 + static_cast<unsigned char>(p[1]);
    case kNumberText:
      return p + 10 + static_cast<unsigned char>(p[9]);
    default:
      return p + 1;
  }
}

dbf::TDate DateIn(const char* cell) {
  return dbf::TDate{Get<std::int16_t>(cell + 1), static_cast<unsigned char>(cell[3]),
                    static_cast<unsigned char>(cell[4])};
}

void AssignPadded(std::string& text, const char* p) {
  text.assign(p + 3, static_cast<unsigned char>(p[1]));
  text.append(static_cast<unsigned char>(p[2]), ' ');
}

std::uint32_t CellCount(const char* row) {
  return Get<std::uint32_t>(row);
}

}  // namespace

void tTbl::Clear() {
  reading_ = Reading{};
  blocks_.clear();
  blocks_.shrink_to_fit();
  std::free(spare_.exchange(nullptr, std::memory_order_acq_rel));
  free_ = limit_ = building_ = nullptr;
  starts_.reset();
  ended_.store(0, std::memory_order_relaxed);
  const std::lock_guard lock(sharedGuard_);
  shared_.clear();
  shared_.shrink_to_fit();
}

namespace {

// Every page of a block gets written: asked for in large pages, a
// million-row table costs a few hundred page faults instead of some 50,000.
char* NewBlock(std::size_t size) noexcept {
  void* memory = std::aligned_alloc(kHugePage, size);
  if (memory) madvise(memory, size, MADV_HUGEPAGE);
  return static_cast<char*>(memory);
}

}  // namespace

tTbl::~tTbl() {
  std::free(spare_.load(std::memory_order_acquire));
}

void tTbl::PrepareBlock(std::size_t bytesToCome) noexcept {
  if (bytesToCome < kBlockSize || spare_.load(std::memory_order_acquire)) return;
  char* block = NewBlock(kBlockSize);
  // Short of memory, the thread adding rows finds out for itself.
  if (!block) return;
  // The kernel clears each page at its first write: here, not in the middle
  // of the adding.
  for (std::size_t at = 0; at < kBlockSize; at += kSmallPage)
    static_cast<volatile char*>(block)[at] = 0;
  spare_.store(block, std::memory_order_release);
}

char* tTbl::Room(std::size_t n) {
  if (static_cast<std::size_t>(limit_ - free_) >= n) return free_;
  const std::size_t built = static_cast<std::size_t>(free_ - building_);
  const std::size_t size = RoundUp(std::max(kBlockSize, 2 * (built + n)), kHugePage);
  char* spare = size == kBlockSize ? spare_.exchange(nullptr, std::memory_order_acq_rel) : nullptr;
  std::unique_ptr<char[], FreeBlock> fresh(spare ? spare : NewBlock(size));
  if (!fresh) throw std::bad_alloc();
  blocks_.push_back(std::move(fresh));
  char* block = blocks_.back().get();
  if (built > 0) std::memcpy(block, building_, built);
  building_ = block;
  free_ = block + built;
  limit_ = block + size;
  return free_;
}

void tTbl::StartRow() {
  // Room() keeps what is built of this row when it moves to a new block.
  building_ = free_;
  char* at = Room(sizeof(std::uint32_t));
  building_ = at;
  free_ = Put(at, std::uint32_t{0});
}

void tTbl::EndRow() {
  if (!building_) return;
  const std::size_t row = ended_.load(std::memory_order_relaxed);
  if (row == kPieces * kPieceRows) throw std::length_error(dbf::Tr("more rows than a table holds"));
  if (!starts_) starts_ = std::make_unique<std::unique_ptr<char*[]>[]>(kPieces);
  std::unique_ptr<char*[]>& piece = starts_[row >> kPieceBits];
  if (!piece) piece = std::make_unique_for_overwrite<char*[]>(kPieceRows);
  piece[row & (kPieceRows - 1)] = building_;
  building_ = nullptr;
  // Whoever reads the count from here on finds the row whole.
  ended_.store(row + 1, std::memory_order_release);
}

void tTbl::CountCell() {
  Put(building_, CellCount(building_) + 1);
}

void tTbl::Append(const FieldValue& value) {
  if (!building_) StartRow();
  struct Encoder {
    tTbl& table;
    char* operator()(std::monostate) const { return Open(kEmpty, 0); }
    char* operator()(std::int64_t v) const { return Put(Open(kInteger, sizeof v), v); }
    char* operator()(double v) const { return Put(Open(kNumber, sizeof v), v); }
    char* operator()(bool v) const { return Open(v ? kTrue : kFalse, 0); }
    char* operator()(const dbf::TDate& v) const {
      char* at = Put(Open(kDate, 4), static_cast<std::int16_t>(v.Year));
      *at++ = static_cast<char>(v.Month);
      *at++ = static_cast<char>(v.Day);
      return at;
    }
    char* operator()(const std::string& v) const { return table.PutText(v, 0); }
    // Room for the kind byte and payload bytes; where the payload goes.
    char* Open(Kind kind, std::size_t payload) const {
      char* at = table.Room(1 + payload);
      *at = kind;
      return at + 1;
    }
  };
  free_ = std::visit(Encoder{*this}, value);
  CountCell();
}

void tTbl::AppendNumber(double value, std::string_view text) {
  if (text.size() > UINT8_MAX) {
    Append(value);
    return;
  }
  if (!building_) StartRow();
  char* at = Room(10 + text.size());
  *at = kNumberText;
  at = Put(at + 1, value);
  *at++ = static_cast<char>(text.size());
  std::memcpy(at, text.data(), text.size());
  free_ = at + text.size();
  CountCell();
}

char* tTbl::PutText(std::string_view text, std::size_t blanks) {
  // Text fields are mostly blanks at the end: only their count is kept.
  const std::size_t kept = text.find_last_not_of(' ') + 1;
  blanks += text.size() - kept;
  const std::size_t size = kept + blanks;
  char* at;
  if (blanks > 0 && blanks < 256 && kept < 256) {
    at = Room(3 + kept);
    *at++ = kPaddedText;
    *at++ = static_cast<char>(kept);
    *at++ = static_cast<char>(blanks);
    std::memcpy(at, text.data(), kept);
    return at + kept;
  }
  if (size < 256) {
    at = Room(2 + size);
    *at++ = kShortText;
    *at++ = static_cast<char>(size);
  } else {
    at = Put(Room(5 + size) + 1, static_cast<std::uint32_t>(size));
    at[-5] = kLongText;
  }
  std::memcpy(at, text.data(), kept);
  std::memset(at + kept, ' ', blanks);
  return at + size;
}

void tTbl::AppendText(std::string_view text, std::size_t blanks) {
  if (!building_) StartRow();
  free_ = PutText(text, blanks);
  CountCell();
}

char* tTbl::TextRoom(std::size_t most) {
  if (!building_) StartRow();
  return Room(3 + most) + 3;
}

void tTbl::EndText(std::size_t kept, std::size_t blanks) {
  // Padded also without blanks: its length is known only once written.
  free_[0] = kPaddedText;
  free_[1] = static_cast<char>(kept);
  free_[2] = static_cast<char>(blanks);
  free_ += 3 + kept;
  CountCell();
}

std::uint32_t tTbl::Share(std::string text) {
  const std::lock_guard lock(sharedGuard_);
  if (shared_.size() > UINT32_MAX)
    throw std::length_error(dbf::Tr("more shared texts than a table holds"));
  shared_.push_back(std::move(text));
  return static_cast<std::uint32_t>(shared_.size() - 1);
}

void tTbl::AppendShared(std::uint32_t text) {
  if (!building_) StartRow();
  char* at = Room(1 + sizeof text);
  *at = kSharedText;
  free_ = Put(at + 1, text);
  CountCell();
}

void tTbl::AddRow(const std::vector<FieldValue>& values) {
  StartRow();
  for (const FieldValue& v : values)
    Append(v);
  EndRow();
}

const char* tTbl::RowStart(std::size_t row) const {
  return starts_[row >> kPieceBits][row & (kPieceRows - 1)];
}

bool tTbl::CacheRow(std::size_t row) const {
  Reading& r = reading_;
  // The count is asked again only past the rows known: asking is a trip to
  // the cache of a thread still adding rows.
  if (row >= r.rowsSeen) r.rowsSeen = RowCount();
  if (row >= r.rowsSeen) return false;
  const char* start = RowStart(row);
  r.cachedCells.resize(CellCount(start));
  const char* at = start + sizeof(std::uint32_t);
  for (const char*& cell : r.cachedCells) {
    cell = at;
    at = Skip(at);
  }
  r.cachedRow = row;
  // Rows are walked in order: the next one is asked for now, so that
  // fetching it, from the cache of the thread still adding rows, overlaps
  // the work on this one.
  if (row + 1 < r.rowsSeen) {
    const char* next = RowStart(row + 1);
    for (int line = 0; line < 4; ++line)
      __builtin_prefetch(next + 64 * line);
  }
  return true;
}

inline const char* tTbl::Cell(std::size_t row, std::size_t col) const {
  const Reading& r = reading_;
  if (row != r.cachedRow && !CacheRow(row)) return nullptr;
  return col < r.cachedCells.size() ? r.cachedCells[col] : nullptr;
}

const std::string& tTbl::SharedText(const char* cell) const {
  // A deque's elements stay where they are as it grows: the text may be
  // read after the lock is let go.
  const std::lock_guard lock(sharedGuard_);
  return shared_[Get<std::uint32_t>(cell + 1)];
}

FieldValue tTbl::Decode(const char* p) const {
  switch (*p) {
    case kInteger:
      return Get<std::int64_t>(p + 1);
    case kNumber:
    case kNumberText:
      return Get<double>(p + 1);
    case kFalse:
      return false;
    case kTrue:
      return true;
    case kDate:
      return DateIn(p);
    case kShortText:
      return std::string(p + 2, static_cast<unsigned char>(p[1]));
    case kLongText:
      return std::string(p + 5, Get<std::uint32_t>(p + 1));
    case kPaddedText: {
      std::string text;
      AssignPadded(text, p);
      return text;
    }
    case kSharedText:
      return SharedText(p);
    default:
      return FieldValue{};
  }
}

std::optional<FieldValue> tTbl::Value(std::size_t row, std::size_t col) const {
  const char* cell = Cell(row, col);
  if (!cell) return std::nullopt;
  return Decode(cell);
}

bool tTbl::ReadValue(std::size_t row, std::size_t col, FieldValue& out) const {
  const char* cell = Cell(row, col);
  if (!cell) return false;
  std::string* text = std::get_if<std::string>(&out);
  if (text && *cell == kShortText) {
    text->assign(cell + 2, static_cast<unsigned char>(cell[1]));
  } else if (text && *cell == kLongText) {
    text->assign(cell + 5, Get<std::uint32_t>(cell + 1));
  } else if (text && *cell == kPaddedText) {
    AssignPadded(*text, cell);
  } else if (text && *cell == kSharedText) {
    text->assign(SharedText(cell));
  } else {
    out = Decode(cell);
  }
  return true;
}

bool tTbl::TextAt(std::size_t row, std::size_t col, std::string_view& kept,
                  std::size_t& blanks) const {
  const char* cell = Cell(row, col);
  if (!cell) return false;
  std::string_view text;
  switch (*cell) {
    case kPaddedText:
      kept = std::string_view(cell + 3, static_cast<unsigned char>(cell[1]));
      blanks = static_cast<unsigned char>(cell[2]);
      return true;
    case kShortText:
      text = std::string_view(cell + 2, static_cast<unsigned char>(cell[1]));
      break;
    case kLongText:
      text = std::string_view(cell + 5, Get<std::uint32_t>(cell + 1));
      break;
    case kSharedText:
      text = SharedText(cell);
      break;
    default:
      return false;
  }
  kept = text.substr(0, text.find_last_not_of(' ') + 1);
  blanks = text.size() - kept.size();
  return true;
}

bool tTbl::DateAt(std::size_t row, std::size_t col, dbf::TDate& date) const {
  const char* cell = Cell(row, col);
  if (!cell || *cell != kDate) return false;
  date = DateIn(cell);
  return true;
}

bool tTbl::NumberTextAt(std::size_t row, std::size_t col, std::string_view& text) const {
  const char* cell = Cell(row, col);
  if (!cell || *cell != kNumberText) return false;
  text = std::string_view(cell + 10, static_cast<unsigned char>(cell[9]));
  return true;
}

std::vector<FieldValue> tTbl::Row(std::size_t row) const {
  std::vector<FieldValue> values;
  if (row >= RowCount()) return values;
  const std::uint32_t n = CellCount(RowStart(row));
  values.reserve(n);
  for (const char* at = RowStart(row) + sizeof(std::uint32_t); values.size() < n; at = Skip(at))
    values.push_back(Decode(at));
  return values;
}

}  // namespace formul
