#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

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
};

// Rows are packed into blocks of this size; a row larger than that gets a
// block of its own.
constexpr std::size_t kBlockSize = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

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
    default:
      return p + 1;
  }
}

void AssignPadded(std::string& text, const char* p) {
  text.assign(p + 3, static_cast<unsigned char>(p[1]));
  text.append(static_cast<unsigned char>(p[2]), ' ');
}

FieldValue Decode(const char* p, const std::vector<std::string>& shared) {
  switch (*p) {
    case kInteger:
      return Get<std::int64_t>(p + 1);
    case kNumber:
      return Get<double>(p + 1);
    case kFalse:
      return false;
    case kTrue:
      return true;
    case kDate:
      return dbf::TDate{Get<std::int16_t>(p + 1), static_cast<unsigned char>(p[3]),
                        static_cast<unsigned char>(p[4])};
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
      return shared[Get<std::uint32_t>(p + 1)];
    default:
      return FieldValue{};
  }
}

std::uint32_t CellCount(const char* row) {
  return Get<std::uint32_t>(row);
}

}  // namespace

void tTbl::Clear() {
  cachedRow_ = SIZE_MAX;
  blocks_.clear();
  blocks_.shrink_to_fit();
  free_ = limit_ = nullptr;
  rowStarts_.clear();
  rowStarts_.shrink_to_fit();
  shared_.clear();
  shared_.shrink_to_fit();
}

char* tTbl::Room(std::size_t n) {
  if (static_cast<std::size_t>(limit_ - free_) >= n) return free_;
  char* row = rowStarts_.back();
  const std::size_t built = static_cast<std::size_t>(free_ - row);
  const std::size_t size = RoundUp(std::max(kBlockSize, 2 * (built + n)), kHugePage);
  // Every page of a block gets written: asked for in large pages, a
  // million-row table costs a few hundred page faults instead of some 50,000.
  void* memory = std::aligned_alloc(kHugePage, size);
  if (!memory) throw std::bad_alloc();
  madvise(memory, size, MADV_HUGEPAGE);
  blocks_.emplace_back(static_cast<char*>(memory));
  char* block = blocks_.back().get();
  if (built > 0) std::memcpy(block, row, built);
  rowStarts_.back() = block;
  free_ = block + built;
  limit_ = block + size;
  return free_;
}

void tTbl::Reserve(std::size_t rows) {
  rowStarts_.reserve(rowStarts_.size() + rows);
}

void tTbl::StartRow() {
  cachedRow_ = SIZE_MAX;
  // The row is not known yet, so its count slot is reserved before it
  // is recorded as started.
  rowStarts_.push_back(free_);
  char* at = Room(sizeof(std::uint32_t));
  rowStarts_.back() = at;
  free_ = Put(at, std::uint32_t{0});
}

void tTbl::Append(const FieldValue& value) {
  cachedRow_ = SIZE_MAX;  // the row being built grows and may move
  if (rowStarts_.empty()) StartRow();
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
  char* row = rowStarts_.back();
  Put(row, CellCount(row) + 1);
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
  cachedRow_ = SIZE_MAX;
  if (rowStarts_.empty()) StartRow();
  free_ = PutText(text, blanks);
  char* row = rowStarts_.back();
  Put(row, CellCount(row) + 1);
}

std::uint32_t tTbl::Share(std::string text) {
  shared_.push_back(std::move(text));
  return static_cast<std::uint32_t>(shared_.size() - 1);
}

void tTbl::AppendShared(std::uint32_t text) {
  cachedRow_ = SIZE_MAX;
  if (rowStarts_.empty()) StartRow();
  char* at = Room(1 + sizeof text);
  *at = kSharedText;
  free_ = Put(at + 1, text);
  char* row = rowStarts_.back();
  Put(row, CellCount(row) + 1);
}

void tTbl::AddRow(const std::vector<FieldValue>& values) {
  StartRow();
  for (const FieldValue& v : values)
    Append(v);
}

const char* tTbl::Cell(std::size_t row, std::size_t col) const {
  if (row >= rowStarts_.size()) return nullptr;
  if (row != cachedRow_) {
    const char* start = rowStarts_[row];
    cachedCells_.resize(CellCount(start));
    const char* at = start + sizeof(std::uint32_t);
    for (const char*& cell : cachedCells_) {
      cell = at;
      at = Skip(at);
    }
    cachedRow_ = row;
  }
  return col < cachedCells_.size() ? cachedCells_[col] : nullptr;
}

std::optional<FieldValue> tTbl::Value(std::size_t row, std::size_t col) const {
  const char* cell = Cell(row, col);
  if (!cell) return std::nullopt;
  return Decode(cell, shared_);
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
    text->assign(shared_[Get<std::uint32_t>(cell + 1)]);
  } else {
    out = Decode(cell, shared_);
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
      text = shared_[Get<std::uint32_t>(cell + 1)];
      break;
    default:
      return false;
  }
  kept = text.substr(0, text.find_last_not_of(' ') + 1);
  blanks = text.size() - kept.size();
  return true;
}

std::vector<FieldValue> tTbl::Row(std::size_t row) const {
  std::vector<FieldValue> values;
  if (row >= rowStarts_.size()) return values;
  const std::uint32_t n = CellCount(rowStarts_[row]);
  values.reserve(n);
  for (const char* at = Cell(row, 0); values.size() < n; at = Skip(at))
    values.push_back(Decode(at, shared_));
  return values;
}

}  // namespace formul
