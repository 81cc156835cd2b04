#include <cstring>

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
  kShortText,  // length in one byte
  kLongText,   // length in four bytes
};

template <typename T>
void Put(std::vector<char>& out, const T& v) {
  const auto* p = reinterpret_cast<const char*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

template <typename T>
T Get(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void tTbl::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  rowStarts_.clear();
  rowStarts_.shrink_to_fit();
}

void tTbl::StartRow() {
  rowStarts_.push_back(data_.size());
}

void tTbl::Append(const FieldValue& value) {
  struct Encoder {
    std::vector<char>& out;
    void operator()(std::monostate) const { out.push_back(kEmpty); }
    void operator()(std::int64_t v) const {
      out.push_back(kInteger);
      Put(out, v);
    }
    void operator()(double v) const {
      out.push_back(kNumber);
      Put(out, v);
    }
    void operator()(bool v) const { out.push_back(v ? kTrue : kFalse); }
    void operator()(const dbf::TDate& v) const {
      out.push_back(kDate);
      Put(out, static_cast<std::int16_t>(v.Year));
      out.push_back(static_cast<char>(v.Month));
      out.push_back(static_cast<char>(v.Day));
    }
    void operator()(const std::string& v) const {
      if (v.size() < 256) {
        out.push_back(kShortText);
        out.push_back(static_cast<char>(v.size()));
      } else {
        out.push_back(kLongText);
        Put(out, static_cast<std::uint32_t>(v.size()));
      }
      out.insert(out.end(), v.begin(), v.end());
    }
  };
  std::visit(Encoder{data_}, value);
}

void tTbl::AddRow(const std::vector<FieldValue>& values) {
  StartRow();
  for (const FieldValue& v : values)
    Append(v);
}

std::size_t tTbl::Skip(std::size_t offset) const {
  const char* p = data_.data() + offset;
  switch (*p) {
    case kInteger:
    case kNumber:
      return offset + 9;
    case kDate:
      return offset + 5;
    case kShortText:
      return offset + 2 + static_cast<unsigned char>(p[1]);
    case kLongText:
      return offset + 5 + Get<std::uint32_t>(p + 1);
    default:
      return offset + 1;
  }
}

FieldValue tTbl::Decode(std::size_t offset) const {
  const char* p = data_.data() + offset;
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
    default:
      return FieldValue{};
  }
}

std::size_t tTbl::RowEnd(std::size_t row) const {
  return row + 1 < rowStarts_.size() ? rowStarts_[row + 1] : data_.size();
}

std::optional<FieldValue> tTbl::Value(std::size_t row, std::size_t col) const {
  if (row >= rowStarts_.size()) return std::nullopt;
  const std::size_t end = RowEnd(row);
  std::size_t at = rowStarts_[row];
  for (std::size_t k = 0; k < col && at < end; ++k)
    at = Skip(at);
  if (at >= end) return std::nullopt;
  return Decode(at);
}

std::vector<FieldValue> tTbl::Row(std::size_t row) const {
  std::vector<FieldValue> values;
  if (row >= rowStarts_.size()) return values;
  const std::size_t end = RowEnd(row);
  for (std::size_t at = rowStarts_[row]; at < end; at = Skip(at))
    values.push_back(Decode(at));
  return values;
}

}  // namespace formul
