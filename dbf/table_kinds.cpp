// Tables of the dBASE IV, FoxPro 2.x and Visual FoxPro kinds, read as
// sources: each field shows as the dBASE III field it reads as, and the few
// that keep their values otherwise than dBASE III does (binary numbers,
// dates with a time, texts of varying length, binary memo numbers, nulls)
// are read here.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/internal.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

// The descriptor byte of Visual FoxPro's field flags.
constexpr std::uint8_t kFlagNullable = 0x02;

// The hidden field of Visual FoxPro that holds a record's null flags.
constexpr char kNullFlagsType = '0';

// Widths of the binary fields of Visual FoxPro.
constexpr std::uint8_t kIntegerWidth = 4;
constexpr std::uint8_t kEightBytes = 8;  // double, currency, date and time
constexpr std::uint8_t kBinaryBlockWidth = 4;
// Memo numbers kept as digits: dBASE IV and FoxPro 2.x always, Visual
// FoxPro where a field is as wide as theirs.
constexpr std::uint8_t kDigitsBlockWidth = 10;

// The dBASE III fields they read as: an integer of 32 bits takes 11
// characters, a currency of 64 bits with its four decimals 21, a double
// as many as a number of 15 digits with a sign and a point.
constexpr std::uint16_t kIntegerShown = 11;
constexpr std::uint16_t kCurrencyShown = 21 | 4 << 8;
constexpr std::uint8_t kDoubleShownWidth = 20;
constexpr std::uint8_t kDoubleShownDecimals = 15;
// A double whose field gives no decimals keeps six: copied into its field,
// it would lose its fraction otherwise.
constexpr std::uint8_t kDoubleDefaultDecimals = 6;
constexpr std::uint16_t kDateShown = 8;
constexpr std::uint16_t kMemoShown = 10;

// Currency keeps its value times 10,000.
constexpr std::int64_t kCurrencyScale = 10000;

// The Julian day of 30 December 1899, where date serials count from.
constexpr std::int64_t kJulianDayOfSerialEpoch = 2415019;

std::uint32_t Unsigned32(const char* p) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k)
    v = v << 8 | static_cast<std::uint8_t>(p[k]);
  return v;
}

std::int64_t Signed64(const char* p) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k)
    v = v << 8 | static_cast<std::uint8_t>(p[k]);
  return static_cast<std::int64_t>(v);
}

double Double64(const char* p) {
  const auto bits = static_cast<std::uint64_t>(Signed64(p));
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

bool HasBit(std::string_view flags, int bit) {
  if (bit < 0 || static_cast<std::size_t>(bit) / 8 >= flags.size()) return false;
  return (static_cast<std::uint8_t>(flags[static_cast<std::size_t>(bit) / 8]) >> (bit % 8) & 1) !=
         0;
}

// The bytes of a field within the record buffer; fields of a malformed
// table may run past its end.
std::string_view BytesAt(const TPrivateStaticDBF_Data& d, std::size_t at, std::size_t width) {
  const std::size_t record = d.Header.RecordLength;
  const std::size_t begin = std::min(at, record);
  const std::size_t end = std::min(begin + width, record);
  return {reinterpret_cast<const char*>(d.Buffer.data()) + begin, end - begin};
}

std::string_view NullFlags(const TPrivateStaticDBF_Data& d) {
  return BytesAt(d, d.Layout->NullFlagsAt, d.Layout->NullFlagsWidth);
}

// A width is named when the type is known but not at that width.
std::string TypeRefused(const TPrivateStaticDBF_Data& d, const TDBF_Field& f, char type,
                        std::optional<std::uint8_t> width) {
  // A byte that is no letter is named by its number.
  const auto byte = static_cast<std::uint8_t>(type);
  char number[8];
  std::snprintf(number, sizeof number, "0x%02X", byte);
  const std::string named =
      byte > ' ' && byte < 0x7F ? std::string{'\'', type, '\''} : std::string(number);
  if (width) {
    return Trf("%s: field %s has type %s of width %d, which this program cannot read",
               d.DbfHandle->Path(), Cp1251ToUtf8(f.Name), named, *width);
  }
  return Trf("%s: field %s has type %s, which this program cannot read", d.DbfHandle->Path(),
             Cp1251ToUtf8(f.Name), named);
}

// Shows f as the dBASE III field it reads as; an empty text when it can be
// read, else why not.
std::string ShowAsDbase3(const TPrivateStaticDBF_Data& d, TDBF_Field& f, TStoredField& stored) {
  const TableKind kind = d.Layout->Kind;
  const bool visual = kind == TableKind::kVisualFoxPro;
  auto needsWidth = [&](std::uint8_t width) {
    return stored.Width == width ? std::string() : TypeRefused(d, f, stored.Type, stored.Width);
  };
  auto show = [&](char type, std::uint16_t size) {
    f.FieldType = type;
    f.Size = size;
    stored.Special = true;
  };
  // A memo number narrower than the table's kind keeps it would read a
  // stray byte as the text (or the block) of every record.
  auto needsMemoWidth = [&]() {
    const bool digits = stored.Width == kDigitsBlockWidth;
    const bool binary = visual && stored.Width == kBinaryBlockWidth;
    return digits || binary ? std::string() : TypeRefused(d, f, stored.Type, stored.Width);
  };
  switch (stored.Type) {
    case 'C':
    case 'N':
    case 'L':
    case 'D':
      return {};
    case 'F':  // kept as N keeps its numbers
      f.FieldType = 'N';
      return {};
    case 'M':
      if (visual && f.Width() == kBinaryBlockWidth) show('M', kMemoShown);
      return needsMemoWidth();
    case 'G':
    case 'P':
      stored.BinaryMemo = true;
      show('M', kMemoShown);
      return needsMemoWidth();
    case 'B':
      // In Visual FoxPro a double; elsewhere a binary memo.
      if (!visual) {
        stored.BinaryMemo = true;
        show('M', kMemoShown);
        return needsMemoWidth();
      }
      {
        const std::uint8_t decimals =
            f.Decimals() == 0 ? kDoubleDefaultDecimals
                              : std::min<std::uint8_t>(f.Decimals(), kDoubleShownDecimals);
        show('N', static_cast<std::uint16_t>(kDoubleShownWidth | decimals << 8));
      }
      return needsWidth(kEightBytes);
    case 'I':
      show('N', kIntegerShown);
      return needsWidth(kIntegerWidth);
    case 'Y':
      show('N', kCurrencyShown);
      return needsWidth(kEightBytes);
    case 'T':
      show('D', kDateShown);
      return needsWidth(kEightBytes);
    case 'V':
    case 'Q':
      show('C', f.Width());
      return {};
    default:
      return TypeRefused(d, f, stored.Type, std::nullopt);
  }
}

// The binary date and time of Visual FoxPro: a Julian day, then the
// milliseconds since midnight. Day 0 is a blank date.
struct DateTime {
  std::optional<TDate> date;  // nullopt: no valid date
  std::uint32_t julianDay = 0;
  std::uint32_t ms = 0;
};

DateTime ReadDateTime(std::string_view bytes) {
  DateTime t;
  t.julianDay = Unsigned32(bytes.data());
  t.ms = Unsigned32(bytes.data() + 4);
  if (t.julianDay == 0) {
    t.date = TDate{};
  } else {
    t.date = SerialToDate(static_cast<double>(std::int64_t{t.julianDay} - kJulianDayOfSerialEpoch));
  }
  return t;
}

// "dd.MM.yyyy H:mm:ss", the text a date with a time reads as.
std::string DateTimeText(const TDate& date, std::uint32_t ms) {
  const std::uint32_t seconds = ms / 1000;
  return IntToStrZero(2, date.Day) + "." + IntToStrZero(2, date.Month) + "." +
         IntToStrZero(4, date.Year) + " " + std::to_string(seconds / 3600 % 24) + ":" +
         IntToStrZero(2, seconds / 60 % 60) + ":" + IntToStrZero(2, seconds % 60);
}

// The exact decimal text of a currency: its four decimals always shown.
std::string CurrencyText(std::int64_t scaled) {
  const bool negative = scaled < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  const auto scale = static_cast<std::uint64_t>(kCurrencyScale);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / scale);
  text += '.';
  text += IntToStrZero(4, static_cast<std::int64_t>(magnitude % scale));
  return text;
}

// A number as the text an N field would hold it in: "." as the separator.
std::string NumberText(double x) {
  std::string text = FloatToText(x);
  for (char& c : text)
    if (c == ',') c = '.';
  return text;
}

// The blank value of the type a field shows as: what its blanks read as.
FieldValue BlankValue(const TDBF_Table& h, const TDBF_Field& f) {
  if (h.RawText || f.FieldType == 'C' || f.FieldType == 'M') {
    return std::string(f.Width(), ' ');
  }
  return FieldTextToValue("", f.FieldType);
}

// The text of a varying-length field: when its length bit is set, the
// field's last byte holds how many of the bytes before it are the text.
std::string VaryingText(std::string_view bytes, bool shorter) {
  if (!shorter || bytes.empty()) return std::string(bytes);
  const std::size_t used = static_cast<std::uint8_t>(bytes.back());
  return std::string(bytes.substr(0, std::min(used, bytes.size() - 1)));
}

// Counted once per record however often it is read, from the first record
// on.
void NoteNotANumber(const TPrivateStaticDBF_Data& d, TStoredField& stored) {
  if (stored.NotNumbers > 0 && d.RecNo <= stored.LastNotNumber) return;
  if (stored.NotNumbers == 0) stored.FirstNotNumber = d.RecNo;
  stored.LastNotNumber = d.RecNo;
  ++stored.NotNumbers;
}

std::string MemoText(TDBF_Table& h, const TDBF_Field& f, std::uint32_t block) {
  if (block == 0) return std::string(f.Width(), ' ');
  return ReadMemo(h, block);
}

// Why a field's bit lies past the null flags the record holds, naming the
// first such field; empty when every bit is there. Without its bit a null
// reads as the bytes left in the field, and a varying text with its unused
// bytes and its length byte.
std::string NullFlagsRefused(const TPrivateStaticDBF_Data& d, bool hasNullFlags) {
  // The flags the record holds: a malformed table's run past its end.
  const std::size_t record = d.Header.RecordLength;
  const std::size_t at = std::min<std::size_t>(d.Layout->NullFlagsAt, record);
  const std::size_t end = std::min<std::size_t>(at + d.Layout->NullFlagsWidth, record);
  const auto room = static_cast<int>((end - at) * 8);
  for (std::size_t k = 0; k < d.Layout->Stored.size(); ++k) {
    const TStoredField& stored = d.Layout->Stored[k];
    const int bit = std::max(stored.NullBit, stored.LengthBit);
    if (bit < room) continue;
    const std::string name = Cp1251ToUtf8(d.Fields.Items[k].Name);
    if (!hasNullFlags) {
      return Trf(
          "%s: field %s needs a bit of field _NullFlags, which the table does not have; "
          "this program cannot read it",
          d.DbfHandle->Path(), name);
    }
    return Trf(
        "%s: field %s needs bit %d of field _NullFlags, which holds only %d bits; this "
        "program cannot read it",
        d.DbfHandle->Path(), name, bit, room);
  }
  return {};
}

}  // namespace

TableKind KindOfVersion(std::uint8_t version) {
  switch (version) {
    case kVersionDbase4Memo:
    case kVersionDbase4SqlMemo:
      return TableKind::kDbase4;
    case kVersionFoxPro2Memo:
    case kVersionFoxBaseMemo:
      return TableKind::kFoxPro2;
    case kVersionVisualFoxPro:
    case kVersionVisualFoxProAutoIncrement:
    case kVersionVisualFoxProVarchar:
      return TableKind::kVisualFoxPro;
    default:
      return TableKind::kDbase3;
  }
}

const char* KindName(TableKind kind) {
  switch (kind) {
    case TableKind::kDbase4:
      return "dBASE IV";
    case TableKind::kFoxPro2:
      return "FoxPro 2.x";
    case TableKind::kVisualFoxPro:
      return "Visual FoxPro";
    case TableKind::kDbase3:
      break;
  }
  return "dBASE III";
}

std::string ApplyTableKind(TPrivateStaticDBF_Data& d, const std::vector<std::uint8_t>& flags) {
  d.Layout = std::make_unique<TTableLayout>();
  TTableLayout& layout = *d.Layout;
  layout.Kind = KindOfVersion(d.Header.Version);
  if (layout.Kind == TableKind::kDbase3) return {};
  layout.TablePath = d.DbfHandle->Path();
  const bool visual = layout.Kind == TableKind::kVisualFoxPro;
  std::vector<TDBF_Field>& items = d.Fields.Items;
  int bits = 0;
  bool hasNullFlags = false;
  // k counts the fields kept, descriptor the descriptors read.
  for (std::size_t k = 0, descriptor = 0; k < items.size(); ++descriptor) {
    TDBF_Field& f = items[k];
    if (visual && f.FieldType == kNullFlagsType) {
      hasNullFlags = true;
      layout.NullFlagsAt = f.Displacement;
      layout.NullFlagsWidth = f.Width();
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    TStoredField stored;
    stored.Type = f.FieldType;
    stored.Width = f.Width();
    // Visual FoxPro gives each varying-length field a bit saying it is
    // shorter than its field, then each nullable field one saying it is null.
    if (visual && (f.FieldType == 'V' || f.FieldType == 'Q')) stored.LengthBit = bits++;
    if (visual && descriptor < flags.size() && (flags[descriptor] & kFlagNullable)) {
      stored.NullBit = bits++;
    }
    if (std::string refused = ShowAsDbase3(d, f, stored); !refused.empty()) return refused;
    if (stored.NullBit >= 0) stored.Special = true;
    layout.Stored.push_back(stored);
    ++k;
  }
  return NullFlagsRefused(d, hasNullFlags);
}

bool IsSpecialField(const TPrivateStaticDBF_Data& d, std::size_t index) {
  return d.Layout && index < d.Layout->Stored.size() && d.Layout->Stored[index].Special;
}

bool IsNullAt(const TPrivateStaticDBF_Data& d, std::size_t index) {
  return IsSpecialField(d, index) && HasBit(NullFlags(d), d.Layout->Stored[index].NullBit);
}

std::optional<FieldValue> ReadStoredField(TDBF_Table& h, std::size_t index) {
  TPrivateStaticDBF_Data& d = *h.Data;
  TStoredField& stored = d.Layout->Stored[index];
  const TDBF_Field& f = d.Fields.Items[index];
  if (HasBit(NullFlags(d), stored.NullBit)) return BlankValue(h, f);
  const std::string_view bytes = BytesAt(d, f.Displacement, stored.Width);
  // A field cut by the end of the record holds no whole value.
  if (bytes.size() < stored.Width) return BlankValue(h, f);
  switch (stored.Type) {
    case 'I': {
      const auto n = static_cast<std::int32_t>(Unsigned32(bytes.data()));
      if (h.RawText) return std::to_string(n);
      return static_cast<double>(n);
    }
    case 'B': {
      if (stored.BinaryMemo) break;
      const double x = Double64(bytes.data());
      // No number field can hold it, and no number stands for it: it reads
      // as a null does, said with the field.
      if (!std::isfinite(x)) {
        NoteNotANumber(d, stored);
        return BlankValue(h, f);
      }
      if (h.RawText) return NumberText(x);
      return x;
    }
    case 'Y': {
      const std::int64_t scaled = Signed64(bytes.data());
      if (h.RawText) return CurrencyText(scaled);
      return static_cast<double>(scaled) / static_cast<double>(kCurrencyScale);
    }
    case 'T': {
      const DateTime t = ReadDateTime(bytes);
      if (!t.date) throw ConversionError(std::to_string(t.julianDay), expected::kJulianDay);
      if (t.julianDay == 0) return BlankValue(h, f);
      if (h.RawText) return DateTimeText(*t.date, t.ms);
      return *t.date;
    }
    case 'V':
    case 'Q':
      return VaryingText(bytes, HasBit(NullFlags(d), stored.LengthBit));
    case 'M':
      return MemoText(h, f, StoredMemoBlock(d, index));
    default:
      break;
  }
  if (stored.BinaryMemo) {
    if (StoredMemoBlock(d, index) != 0) NoteBinaryMemo(d, index);
    return std::string(f.Width(), ' ');
  }
  // A nullable field that is not null reads as the field it shows as.
  return std::nullopt;
}

std::uint32_t StoredMemoBlock(const TPrivateStaticDBF_Data& d, std::size_t index) {
  const std::string_view record(reinterpret_cast<const char*>(d.Buffer.data()),
                                std::min<std::size_t>(d.Buffer.size(), d.Header.RecordLength));
  if (IsNullAt(d, index)) return 0;
  return MemoBlockInRecord(d, index, record);
}

void NoteBinaryMemo(TPrivateStaticDBF_Data& d, std::size_t index) {
  const std::string file = d.DbfHandle->Path();
  if (!d.Layout || index >= d.Layout->Stored.size()) {
    d.Warnings.push_back(
        Trf("%s: a memo of field %s is a picture or an OLE object, which has no "
            "text; read as empty",
            file, Cp1251ToUtf8(FieldNameAt(d.Fields, index))));
    return;
  }
  TStoredField& stored = d.Layout->Stored[index];
  if (stored.BinaryMemosSeen++ > 0) return;
  d.Warnings.push_back(
      Trf("%s: field %s holds pictures or OLE objects, which have no text; they "
          "read as empty",
          file, Cp1251ToUtf8(d.Fields.Items[index].Name)));
}

void AddReadingWarnings(const TPrivateStaticDBF_Data& d, std::vector<std::string>& warnings) {
  if (!d.Layout) return;
  for (std::size_t k = 0; k < d.Layout->Stored.size() && k < d.Fields.ItemCount(); ++k) {
    const TStoredField& stored = d.Layout->Stored[k];
    if (stored.NotNumbers == 0) continue;
    warnings.push_back(d.Layout->TablePath + ": " +
                       Trn("%d value of field %s is not a number (NaN or infinity), the first in "
                           "record %d; it reads as a null does: blank, 0 as a number",
                           "%d values of field %s are not numbers (NaN or infinity), the first in "
                           "record %d; they read as a null does: blank, 0 as a number",
                           stored.NotNumbers, stored.NotNumbers,
                           Cp1251ToUtf8(d.Fields.Items[k].Name), stored.FirstNotNumber));
  }
}

std::string TableKindName(const TDBF_Table& h) {
  if (!IsOpen(h)) return {};
  return KindName(KindOfVersion(h.Data->Header.Version));
}

}  // namespace dbf
