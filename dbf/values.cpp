#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>

#include "dbf/internal.h"

namespace dbf {

namespace {
// The text shown as the caller says (ShownText); as 1251 where it says nothing.
std::string NotValidMessage(const std::string& text, const std::string& expected,
                            int codePage = 1251) {
  return Trf("'%s' is not a valid %s", ShownText(text, codePage), Tr(expected.c_str()));
}
}  // namespace

ConversionError::ConversionError(const std::string& text, const std::string& expected)
    : std::runtime_error(NotValidMessage(text, expected)), text_(text), expected_(expected) {}

ConversionError::ConversionError(Message, const std::string& text, const std::string& expected,
                                 const std::string& message)
    : std::runtime_error(message), text_(text), expected_(expected), ownWords_(true) {}

ConversionError ConversionError::Saying(const std::string& text, const std::string& expected,
                                        const std::string& message) {
  return ConversionError(Message{}, text, expected, message);
}

ConversionError ConversionError::At(const std::string& place) const {
  return ConversionError(Message{}, text_, expected_, std::string(what()) + " (" + place + ")");
}

ConversionError ConversionError::ShownIn(int codePage) const {
  if (ownWords_) return *this;
  return ConversionError(Message{}, text_, expected_, NotValidMessage(text_, expected_, codePage));
}

// ---------------------------------------------------------------- dates

namespace {

std::optional<TDate> g_today;

// Days from 1970-01-01 (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

TDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return TDate{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

// 30 December 1899 counted from 1 January 1970.
constexpr std::int64_t kSerialEpoch = -25569;

}  // namespace

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
  return day <= last;
}

double DateToSerial(const TDate& date) {
  return static_cast<double>(
      DaysFromCivil(date.Year, static_cast<unsigned>(date.Month), static_cast<unsigned>(date.Day)) -
      kSerialEpoch);
}

std::optional<TDate> SerialToDate(double serial) {
  // Years 1..9999 span serials -693593 .. 2958465.
  if (!std::isfinite(serial) || serial < -693594 || serial >= 2958466) return std::nullopt;
  TDate d = CivilFromDays(static_cast<std::int64_t>(std::trunc(serial)) + kSerialEpoch);
  if (!IsValidDate(d.Year, d.Month, d.Day)) return std::nullopt;
  return d;
}

TDate Today() {
  if (g_today) return *g_today;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return TDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void SetTodayForTesting(std::optional<TDate> date) {
  g_today = date;
}

// Every stored date goes through here, so no temporaries.
std::string DateDigits(const TDate& d) {
  if (d.Year < 0 || d.Year > 9999 || d.Month < 0 || d.Month > 99 || d.Day < 0 || d.Day > 99) {
    return IntToStrZero(4, d.Year) + IntToStrZero(2, d.Month) + IntToStrZero(2, d.Day);
  }
  char out[8];
  const int parts[] = {d.Year / 100, d.Year % 100, d.Month, d.Day};
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = static_cast<char>('0' + parts[k] / 10);
    out[2 * k + 1] = static_cast<char>('0' + parts[k] % 10);
  }
  return std::string(out, 8);
}

// ---------------------------------------------------------------- text forms

namespace {

// The date of a text that starts with eight digits, YYYYMMDD, as the
// general reading below has it; the table's usual date, read without it.
std::optional<TDate> EightDigits(std::string_view text) {
  if (text.size() < 8) return std::nullopt;
  int n[8];
  for (std::size_t k = 0; k < 8; ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    n[k] = text[k] - '0';
  }
  return TDate{n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3], n[4] * 10 + n[5], n[6] * 10 + n[7]};
}

bool IsTrueLetter(std::string_view text) {
  if (text.empty()) return false;
  char c = text[0];
  return c == '1' || c == 'T' || c == 'Y' || c == 't' || c == 'y';
}

std::string_view Slice(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return text.substr(from, count);
}

// The value as the stored text starts from, before the field type shapes it.
std::string StoredTextOf(const FieldValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FloatToText(v); }
    std::string operator()(bool v) const { return v ? "T" : "F"; }
    std::string operator()(const TDate& v) const { return DateDigits(v); }
    std::string operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace

namespace {

// The number a value's text reads as, ParseNumber(text), worked out without
// the text for the kinds where that gives the same number: every N field
// written passes here.
long double NumberOf(const FieldValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<long double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return FloatAsRead(*d);
  return ParseNumber(StoredTextOf(value));
}

// x in fixed point, right-aligned in the field's width.
std::string NumberFieldText(long double x, std::uint16_t size) {
  const int width = size & 0xFF;
  const int decimals = size >> 8;
  std::string out =
      decimals == 0 ? FormatNumber(x, static_cast<std::uint8_t>(width), 0)
                    : FormatNumber(x, static_cast<std::uint8_t>(std::max(0, width - decimals - 1)),
                                   static_cast<std::uint8_t>(decimals));
  if (out.size() < static_cast<std::size_t>(width)) out.insert(0, width - out.size(), ' ');
  return out;
}

// The value as a whole number, for the kinds that read as one exactly:
// integers, and doubles without a fraction below 10^15 (their text is all
// their digits). FormatNumber's own path for such numbers ends at 9 * 10^18.
std::optional<std::int64_t> WholeNumber(const FieldValue& value) {
  constexpr std::int64_t kExact = 9'000'000'000'000'000'000;
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    if (*i > -kExact && *i < kExact) return *i;
  } else if (const auto* d = std::get_if<double>(&value)) {
    if (std::fabs(*d) < 1e15 && std::trunc(*d) == *d) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

// NumberFieldText of a whole number: its digits, a point and zeros for the
// decimals, right-aligned; the same text without the detour through long
// double.
std::string WholeFieldText(std::int64_t n, std::uint16_t size) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  const std::size_t width = size & 0xFF;
  const std::size_t decimals = size >> 8;
  const std::size_t made = length + (decimals > 0 ? 1 + decimals : 0);
  std::string out(width > made ? width - made : 0, ' ');
  out.append(digits, length);
  if (decimals > 0) {
    out += '.';
    out.append(decimals, '0');
  }
  return out;
}

}  // namespace

const char* LogicalText(bool value) {
  return value ? "True" : "False";
}

std::string ValueToText(const FieldValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FloatToText(v); }
    std::string operator()(bool v) const { return LogicalText(v); }
    std::string operator()(const TDate& v) const {
      return IntToStrZero(2, v.Day) + "." + IntToStrZero(2, v.Month) + "." +
             IntToStrZero(4, v.Year);
    }
    std::string operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, value);
}

std::string ValueToFieldText(const FieldValue& value, char fieldType, std::uint16_t size) {
  if (fieldType == 'N') {
    if (const std::optional<std::int64_t> whole = WholeNumber(value)) {
      return WholeFieldText(*whole, size);
    }
    if (const auto* x = std::get_if<double>(&value)) {
      if (auto text = FewDecimalsFieldText(*x, size & 0xFF, size >> 8)) return *std::move(text);
    }
    return NumberFieldText(NumberOf(value), size);
  }
  if (const auto* date = std::get_if<TDate>(&value); date && fieldType == 'D') {
    // A real date's digits read back as the same date.
    if (IsValidDate(date->Year, date->Month, date->Day)) return DateDigits(*date);
  }
  std::string text = StoredTextOf(value);
  switch (fieldType) {
    case 'D': {
      auto year = ParseInteger(Slice(text, 0, 4));
      auto month = ParseInteger(Slice(text, 4, 2));
      auto day = ParseInteger(Slice(text, 6, 2));
      if (!year || !month || !day ||
          !IsValidDate(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day))) {
        throw ConversionError(text, expected::kDate);
      }
      return DateDigits(
          TDate{static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day)});
    }
    case 'L':
      return IsTrueLetter(text) ? "T" : "F";
    default:
      return text;
  }
}

FieldValue FieldTextToValue(std::string_view text, char fieldType) {
  switch (fieldType) {
    case 'D': {
      // Other programs store an empty date as eight zeros: it is as blank as
      // eight blanks, not a date that is wrong.
      if (text.substr(0, 8) == "00000000") return TDate{};
      if (const auto digits = EightDigits(text)) {
        if (IsValidDate(digits->Year, digits->Month, digits->Day)) return *digits;
      }
      TDate d{static_cast<int>(ParseIntegerOr(Slice(text, 0, 4), 1900)),
              static_cast<int>(ParseIntegerOr(Slice(text, 4, 2), 1)),
              static_cast<int>(ParseIntegerOr(Slice(text, 6, 2), 1))};
      if (!IsValidDate(d.Year, d.Month, d.Day))
        throw ConversionError(std::string(text), expected::kDate);
      return d;
    }
    case 'L':
      return IsTrueLetter(text);
    case 'N':
      return static_cast<double>(ParseNumber(text));
    default:
      return std::string(text);
  }
}

}  // namespace dbf
