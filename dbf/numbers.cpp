#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "dbf/internal.h"

namespace dbf {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// 10^0 .. 10^27, every one exact in an 80-bit long double.
const auto kExactPowersOfTen = [] {
  std::array<long double, 28> p{};
  p[0] = 1;
  for (std::size_t k = 1; k < p.size(); ++k)
    p[k] = p[k - 1] * 10;
  return p;
}();

// The decimal digits of an integral long double; exact for every value a
// 64-bit integer holds, and no overflow beyond it.
std::string IntegralText(long double t) {
  if (std::fabs(t) < 9e18L) return std::to_string(static_cast<std::int64_t>(t));
  // The largest long double has 4933 integer digits.
  char buf[5000];
  auto res = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed, 0);
  std::string s(buf, res.ptr);
  if (s == "-0") s = "0";
  return s;
}

std::string PadLeft(std::string s, std::size_t width, char fill = ' ') {
  if (s.size() < width) s.insert(0, width - s.size(), fill);
  return s;
}

}  // namespace

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  std::string_view rest = text.substr(i);
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && rest[0] == '-') return std::nullopt;  // one sign only
  }
  std::int64_t value = 0;
  auto res = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (res.ec != std::errc() || res.ptr != rest.data() + rest.size() || rest.empty()) {
    return std::nullopt;
  }
  return value;
}

std::string_view TrimControls(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32)
    ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32)
    --e;
  return text.substr(b, e - b);
}

std::string FormatNumber(long double x, std::uint8_t intWidth, std::uint8_t decimals) {
  if (!std::isfinite(x)) x = 0;
  long double t = std::trunc(x);
  std::string fraction;
  if (decimals > 0) {
    // One guard digit is rounded first so that 1.9999 (just below a boundary
    // in binary) keeps its unit, while a true 5 in that place does not round up.
    long double scale = std::pow(10.0L, decimals + 1);
    long double r = std::nearbyint((x - t) * scale);
    long double q = std::trunc(r / 10);
    long double unit = std::pow(10.0L, decimals);
    if (std::fabs(q) >= unit) {
      t += (x > 0) ? 1 : -1;
      q = 0;
    }
    fraction = PadLeft(IntegralText(std::fabs(q)), decimals, '0');
  }
  std::string whole = IntegralText(t);
  if (x < 0 && x > -1 && fraction.find_first_not_of('0') != std::string::npos) whole = "-0";
  std::string out = PadLeft(std::move(whole), intWidth);
  if (decimals > 0) out += "." + fraction;
  return out;
}

long double ParseNumber(std::string_view text) {
  // Tables store "."; the regional form the programs read is ",". Both reach
  // the same grammar here.
  std::string s(text);
  if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return ParseRegionalNumber(s).value_or(0);
}

std::optional<long double> ParseRegionalNumber(std::string_view s) {
  std::size_t i = 0;
  std::size_t n = s.size();
  while (i < n && s[i] == ' ')
    ++i;
  while (n > i && s[n - 1] == ' ')
    --n;
  std::string number;
  if (i < n && (s[i] == '+' || s[i] == '-')) number += s[i++];
  const bool negative = !number.empty() && number[0] == '-';
  bool separator = false;
  std::size_t digits = 0;
  std::size_t fractionDigits = 0;
  std::uint64_t mantissa = 0;
  for (; i < n && (IsDigit(s[i]) || s[i] == ','); ++i) {
    if (s[i] == ',') {
      if (separator) return std::nullopt;
      separator = true;
      number += '.';
    } else {
      ++digits;
      if (separator) ++fractionDigits;
      if (digits <= 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[i] - '0');
      number += s[i];
    }
  }
  if (digits == 0) return std::nullopt;
  bool exponent = false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    exponent = true;
    number += 'e';
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) number += s[i++];
    bool expDigits = false;
    for (; i < n && IsDigit(s[i]); ++i) {
      number += s[i];
      expDigits = true;
    }
    if (!expDigits) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  // The usual table number: both the digits and the power of ten are exact
  // in extended precision, so one division rounds exactly as strtold would.
  if (!exponent && digits <= 19 && fractionDigits <= 27) {
    long double value = static_cast<long double>(mantissa) / kExactPowersOfTen[fractionDigits];
    return negative ? -value : value;
  }
  const char* first = number.data();
  if (*first == '+') ++first;
  long double value = 0;
  auto res = std::from_chars(first, number.data() + number.size(), value);
  if (res.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FloatToText(double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  if (x == 0) return "0";
  char buf[64];
  // Shortest round-trip digits first; values that need more than 15 digits
  // are rounded to 15.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  auto mantissaDigits = [](const std::string& s) {
    std::size_t e = s.find('e');
    std::size_t count = 0;
    for (std::size_t k = 0; k < e; ++k)
      count += IsDigit(s[k]) ? 1 : 0;
    return count;
  };
  if (mantissaDigits(sci) > 15) {
    res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    sci.assign(buf, res.ptr);
  }
  bool negative = sci[0] == '-';
  std::size_t ePos = sci.find('e');
  std::string digits;
  for (std::size_t k = 0; k < ePos; ++k) {
    if (IsDigit(sci[k])) digits += sci[k];
  }
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  int exponent = std::stoi(sci.substr(ePos + 1));

  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += "," + digits.substr(1);
    out += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0," + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    auto intDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out += digits + std::string(intDigits - digits.size(), '0');
    } else {
      out += digits.substr(0, intDigits) + "," + digits.substr(intDigits);
    }
  }
  return out;
}

std::string IntToStrZero(std::uint8_t width, std::int64_t value) {
  // Zeros go in front of the whole decimal text, a minus sign included: -5 in
  // width 3 is "0-5".
  return PadLeft(std::to_string(value), width, '0');
}

std::string RepeatStr(std::string_view text, std::uint16_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (std::uint16_t k = 0; k < count; ++k)
    out += text;
  return out;
}

std::int64_t IntPow(std::uint8_t exponent, std::int64_t base) {
  // Wraps like the machine multiplication it stands for, without overflow UB.
  std::uint64_t result = 1;
  for (std::uint8_t k = 0; k < exponent; ++k)
    result *= static_cast<std::uint64_t>(base);
  return static_cast<std::int64_t>(result);
}

int LastCharPos(std::string_view text, char c) {
  std::size_t pos = text.rfind(c);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

}  // namespace dbf
