#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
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

namespace {

// 10^n; from the exact table where it reaches (powl gives the same there).
long double PowerOfTen(int n) {
  return n < static_cast<int>(kExactPowersOfTen.size())
             ? kExactPowersOfTen[static_cast<std::size_t>(n)]
             : std::pow(10.0L, n);
}

void AppendIntegral(std::string& out, long double t) {
  if (std::fabs(t) < 9e18L) {
    char digits[24];
    out.append(digits,
               std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(t)).ptr);
  } else {
    out += IntegralText(t);
  }
}

}  // namespace

std::string FormatNumber(long double x, std::uint8_t intWidth, std::uint8_t decimals) {
  if (!std::isfinite(x)) x = 0;
  long double t = std::trunc(x);
  long double q = 0;  // the decimals as a whole number
  if (decimals > 0) {
    // One guard digit is rounded first so that 1.9999 (just below a boundary
    // in binary) keeps its unit, while a true 5 in that place does not round up.
    // rint rounds as nearbyint in the one rounding mode the programs use, in
    // one instruction instead of a library call.
    const long double r = std::rint((x - t) * PowerOfTen(decimals + 1));
    q = std::trunc(r / 10);
    if (std::fabs(q) >= PowerOfTen(decimals)) {
      t += (x > 0) ? 1 : -1;
      q = 0;
    }
  }
  std::string whole;
  if (x < 0 && x > -1 && q != 0) {
    whole = "-0";
  } else {
    AppendIntegral(whole, t);
  }
  std::string out;
  out.reserve(std::max<std::size_t>(intWidth, whole.size()) + 1 + decimals);
  if (whole.size() < intWidth) out.append(intWidth - whole.size(), ' ');
  out += whole;
  if (decimals > 0) {
    std::string fraction;
    AppendIntegral(fraction, std::fabs(q));
    out += '.';
    if (fraction.size() < decimals) out.append(decimals - fraction.size(), '0');
    out += fraction;
  }
  return out;
}

namespace {

// The decimal number grammar of the programs: optional blanks and sign,
// digits with at most one separator, an optional exponent, optional blanks.
// The separator is ","; with firstDot also the text's first "." (tables
// store "."), as if it had been replaced by ",".
std::optional<long double> ParseDecimal(std::string_view s, bool firstDot) {
  std::size_t i = 0;
  std::size_t n = s.size();
  while (i < n && s[i] == ' ')
    ++i;
  while (n > i && s[n - 1] == ' ')
    --n;
  const std::size_t begin = i;
  const bool negative = i < n && s[i] == '-';
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  // The digits, as one integer as far as 19 of them go (beyond, the value
  // is read the general way below), and those after the separator.
  std::uint64_t mantissa = 0;
  const std::size_t wholeFrom = i;
  for (; i < n && IsDigit(s[i]); ++i)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[i] - '0');
  std::size_t digits = i - wholeFrom;
  std::size_t fractionDigits = 0;
  if (i < n && (s[i] == ',' || (s[i] == '.' && firstDot))) {
    const std::size_t fractionFrom = ++i;
    for (; i < n && IsDigit(s[i]); ++i)
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[i] - '0');
    fractionDigits = i - fractionFrom;
    digits += fractionDigits;
  }
  if (digits == 0) return std::nullopt;
  const std::size_t exponentAt = i;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t expDigits = i;
    while (i < n && IsDigit(s[i]))
      ++i;
    if (i == expDigits) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  // The usual table number: both the digits and the power of ten are exact
  // in extended precision, so one division rounds exactly as strtold would.
  if (exponentAt == n && digits <= 19 && fractionDigits <= 27) {
    long double value = static_cast<long double>(mantissa) / kExactPowersOfTen[fractionDigits];
    return negative ? -value : value;
  }
  std::string number;
  for (std::size_t k = begin; k < n; ++k) {
    const char c = s[k];
    if (c == '+') continue;
    number += (c == ',' || c == '.') ? '.' : c;
  }
  long double value = 0;
  auto res = std::from_chars(number.data(), number.data() + number.size(), value);
  if (res.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

long double ParseNumber(std::string_view text) {
  return ParseDecimal(text, true).value_or(0);
}

std::optional<long double> ParseRegionalNumber(std::string_view s) {
  return ParseDecimal(s, false);
}

bool IsNumberFieldForm(std::string_view text, std::size_t decimals) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end && *at == ' ')
    ++at;
  const bool negative = at < end && *at == '-';
  if (negative) ++at;
  const char* const digits = at;
  while (at < end && IsDigit(*at))
    ++at;
  const auto whole = static_cast<std::size_t>(at - digits);
  // Without leading zeros, the integer part is zero only as "0".
  if (whole == 0 || (whole > 1 && *digits == '0')) return false;
  bool zero = *digits == '0';
  std::size_t fraction = 0;
  if (decimals > 0) {
    if (at == end || *at != '.') return false;
    const char* const from = ++at;
    for (; at < end && IsDigit(*at); ++at)
      zero = zero && *at == '0';
    fraction = static_cast<std::size_t>(at - from);
  }
  return at == end && fraction == decimals && whole + fraction <= 15 && !(negative && zero);
}

namespace {

// x to at most 15 significant digits, shortest first: the digits without
// trailing zeros and the decimal exponent of the first one.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// x as m / 10^k, its whole value scaled.
struct Scaled {
  std::uint64_t m = 0;
  int k = 0;
};

// Most numbers of tables have a few decimals. When x reads back from m / 10^k
// for a small k, and its neighbouring doubles lie far closer together than
// 10^-k, no other text of at most k decimals reads as x, and any text with
// fewer significant digits would have fewer decimals: m's digits are the
// shortest form, found without the general conversion.
std::optional<Scaled> FewDecimalsScaled(double x) {
  const double a = std::fabs(x);
  if (!(a >= 1e-3 && a < 1e12)) return std::nullopt;
  // The gap to the next double up: a is normal, so it is 2^-52 of a's power
  // of two, which is a double of its own made from a's exponent bits.
  const std::uint64_t exponent = std::bit_cast<std::uint64_t>(a) >> 52;
  const double ulp = std::bit_cast<double>((exponent - 52) << 52);
  double scale = 1;
  for (int k = 1; k <= 3; ++k) {
    scale *= 10;
    if (ulp * scale * 10 >= 1) break;
    const double m = std::rint(a * scale);
    if (m / scale == a) return Scaled{static_cast<std::uint64_t>(m), k};
  }
  return std::nullopt;
}

std::optional<Decimal> FewDecimals(double x) {
  const std::optional<Scaled> scaled = FewDecimalsScaled(x);
  if (!scaled) return std::nullopt;
  char buf[24];
  char* end = std::to_chars(buf, buf + sizeof buf, scaled->m).ptr;
  Decimal d;
  d.negative = x < 0;
  d.exponent = static_cast<int>(end - buf) - 1 - scaled->k;
  while (end - buf > 1 && end[-1] == '0')
    --end;
  d.digits.assign(buf, end);
  return d;
}

Decimal ShortestDecimal(double x) {
  if (std::optional<Decimal> d = FewDecimals(x)) return *std::move(d);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::size_t e = static_cast<std::size_t>(std::find(buf, res.ptr, 'e') - buf);
  std::size_t count = 0;
  for (std::size_t k = 0; k < e; ++k)
    count += IsDigit(buf[k]) ? 1 : 0;
  if (count > 15) {
    res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    e = static_cast<std::size_t>(std::find(buf, res.ptr, 'e') - buf);
  }
  Decimal d;
  d.negative = buf[0] == '-';
  for (std::size_t k = 0; k < e; ++k) {
    if (IsDigit(buf[k])) d.digits += buf[k];
  }
  while (d.digits.size() > 1 && d.digits.back() == '0')
    d.digits.pop_back();
  std::from_chars(buf + e + 1 + (buf[e + 1] == '+' ? 1 : 0), res.ptr, d.exponent);
  return d;
}

// Numbers from 1e-5 up to below 1e15 are written in fixed form.
bool FixedForm(int exponent) {
  return exponent >= -5 && exponent < 15;
}

// d's digits in fixed form after the sign, with point before the fraction.
void AppendFixed(std::string& out, const Decimal& d, char point) {
  if (d.exponent < 0) {
    out += '0';
    out += point;
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return;
  }
  const auto intDigits = static_cast<std::size_t>(d.exponent) + 1;
  if (d.digits.size() <= intDigits) {
    out += d.digits;
    out.append(intDigits - d.digits.size(), '0');
  } else {
    out.append(d.digits, 0, intDigits);
    out += point;
    out.append(d.digits, intDigits);
  }
}

}  // namespace

std::string FloatToText(double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  if (x == 0) return "0";
  if (std::fabs(x) < 1e15 && std::trunc(x) == x)
    return std::to_string(static_cast<std::int64_t>(x));
  const Decimal d = ShortestDecimal(x);
  std::string out = d.negative ? "-" : "";
  if (!FixedForm(d.exponent)) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += ',';
      out.append(d.digits, 1);
    }
    out += 'E';
    out += std::to_string(d.exponent);
  } else {
    AppendFixed(out, d, ',');
  }
  return out;
}

std::optional<std::string> FewDecimalsFieldText(double x, std::size_t width, std::size_t decimals) {
  // Up to 4 decimals, FormatNumber's rounding of m / 10^k (k <= 3, below
  // 10^12) to them is exact: its digits only move around the point.
  if (decimals < 1 || decimals > 4 || !std::isfinite(x) || std::trunc(x) == x) return std::nullopt;
  const std::optional<Decimal> d = FewDecimals(x);
  if (!d) return std::nullopt;
  const auto length = static_cast<int>(d->digits.size());
  const int places = length - 1 - d->exponent;  // > 0: x has a fraction
  if (places < 1 || places > static_cast<int>(decimals)) return std::nullopt;
  std::string number = d->negative ? "-" : "";
  AppendFixed(number, *d, '.');
  number.append(decimals - static_cast<std::size_t>(places), '0');
  return PadLeft(std::move(number), width);
}

long double FloatAsRead(double x) {
  if (!std::isfinite(x) || x == 0) return ParseNumber(FloatToText(x));
  // A whole number below 10^15 is written with all its digits, and reads
  // back as itself.
  if (std::fabs(x) < 1e15 && std::trunc(x) == x) return x;
  // m / 10^k, both exact in extended precision: the division rounds as
  // reading the digits would, trailing zeros or not.
  if (const std::optional<Scaled> scaled = FewDecimalsScaled(x)) {
    const long double value = static_cast<long double>(scaled->m) /
                              kExactPowersOfTen[static_cast<std::size_t>(scaled->k)];
    return x < 0 ? -value : value;
  }
  const Decimal d = ShortestDecimal(x);
  if (!FixedForm(d.exponent)) return ParseNumber(FloatToText(x));
  // The fixed text's digits as one integer over a power of ten: at most 15
  // digits and 19 places, both exact, so the division rounds as reading would.
  const auto len = static_cast<int>(d.digits.size());
  std::uint64_t mantissa = 0;
  for (char c : d.digits)
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
  int fraction = len - 1 - d.exponent;
  for (; fraction < 0; ++fraction)
    mantissa *= 10;
  const long double value =
      static_cast<long double>(mantissa) / kExactPowersOfTen[static_cast<std::size_t>(fraction)];
  return d.negative ? -value : value;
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

std::string TablePathOf(const std::string& chosenFile) {
  const std::size_t slash = chosenFile.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t size = chosenFile.size();
  if (size >= nameStart + 4 &&
      SameTextLatin(std::string_view(chosenFile).substr(size - 4), ".dbf")) {
    return chosenFile.substr(0, size - 4);
  }
  return chosenFile;
}

int LastCharPos(std::string_view text, char c) {
  std::size_t pos = text.rfind(c);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

}  // namespace dbf
