#include <algorithm>
#include <cstring>

#include "dbf/internal.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

// Remembers the field as the last one addressed, so the next access to it by
// the same name skips the search.
const TDBF_Field& Remember(TPrivateStaticDBF_Data& d, std::uint8_t index) {
  d.LastIndex = index;
  d.LastSize = d.Fields.Items[index].Size;
  return d.Fields.Items[index];
}

std::uint8_t LookUp(TPrivateStaticDBF_Data& d, std::string_view name) {
  if (d.LastIndex != kNoField && SameTextLatin(name, d.Fields.Items[d.LastIndex].Name)) {
    return d.LastIndex;
  }
  std::uint8_t index = FindField(d.Fields, name);
  if (index == kNoField) return index;
  // Assigned in place: a name of ten characters never needs the heap.
  d.LastName.assign(Remember(d, index).Name);
  for (char& c : d.LastName)
    c = LatinUpper(c);
  return index;
}

struct Span {
  std::size_t offset;
  std::size_t length;
};

// The part of a field that lies inside the record; fields of a malformed
// table may run past its end.
Span FieldSpan(const TPrivateStaticDBF_Data& d, const TDBF_Field& f) {
  const std::size_t record = d.Header.RecordLength;
  const std::size_t begin = std::min<std::size_t>(f.Displacement, record);
  const std::size_t end = std::min<std::size_t>(begin + f.Width(), record);
  return {begin, end - begin};
}

std::string_view FieldBytes(const TPrivateStaticDBF_Data& d, const TDBF_Field& f) {
  Span s = FieldSpan(d, f);
  return {reinterpret_cast<const char*>(d.Buffer.data()) + s.offset, s.length};
}

// Copies the first bytes of text into the field, as many as both have.
void PutFieldBytes(TPrivateStaticDBF_Data& d, const TDBF_Field& f, std::string_view text) {
  Span s = FieldSpan(d, f);
  std::memcpy(d.Buffer.data() + s.offset, text.data(), std::min(s.length, text.size()));
}

std::string_view UpToNul(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

// The length of text without its trailing blanks, eight bytes a step where
// they are all blanks: a text field is mostly blanks at its end.
std::size_t KeptLength(std::string_view text) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020u;
  std::size_t n = text.size();
  while (n >= sizeof kBlanks) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + n - sizeof word, sizeof word);
    if (word != kBlanks) break;
    n -= sizeof word;
  }
  while (n > 0 && text[n - 1] == ' ')
    --n;
  return n;
}

std::uint32_t BlockNumberIn(std::string_view fieldText) {
  auto n = ParseInteger(TrimControls(fieldText));
  if (!n || *n < 0 || *n > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(*n);
}

// Kept apart from the conversions, which are on every text's way: a
// look-alike is rare.
[[gnu::noinline]] void CountLookAlikes(TPrivateStaticDBF_Data& d, const TDBF_Field& f,
                                       std::vector<TPrivateStaticDBF_Data::TLookAlikeCount>& counts,
                                       std::size_t made) {
  counts.resize(d.Fields.ItemCount());
  auto& count = counts[static_cast<std::size_t>(&f - d.Fields.Items.data())];
  if (count.Count == 0) count.FirstRecord = d.RecNo;
  count.Count += made;
}

void ToTableInPlace(TDBF_Table& h, const TDBF_Field& f, char* text, std::size_t size) {
  std::size_t made = 0;
  if (h.CodePage == CodePageMode::kTableHolds866) made = AnsiToOemInPlace(text, size);
  if (h.CodePage == CodePageMode::kTableHolds1251) made = OemToAnsiInPlace(text, size);
  if (made == 0) return;
  CountLookAlikes(*h.Data, f, h.Data->LookAlikes.Written, made);
  h.Data->LookAlikes.WrittenInAll += made;
}

void FromTableInPlace(TDBF_Table& h, const TDBF_Field& f, std::string& text) {
  std::size_t made = 0;
  if (h.CodePage == CodePageMode::kTableHolds866) made = OemToAnsiInPlace(text);
  if (h.CodePage == CodePageMode::kTableHolds1251) made = AnsiToOemInPlace(text);
  if (made != 0) CountLookAlikes(*h.Data, f, h.Data->LookAlikes.Read, made);
}

// out becomes the text, keeping the buffer a text it held already had: a
// caller reading many records into one value allocates once.
void AssignText(FieldValue& out, std::string_view text) {
  if (auto* s = std::get_if<std::string>(&out)) {
    s->assign(text);
  } else {
    out = std::string(text);
  }
}

// A field of another kind of table that does not read as the field it shows
// as; false to read it as that field.
bool ReadStored(TDBF_Table& h, const TDBF_Field& f, FieldValue& out) {
  const auto index = static_cast<std::size_t>(&f - h.Data->Fields.Items.data());
  if (!IsSpecialField(*h.Data, index)) return false;
  if (f.FieldType == 'M' && !h.Data->Layout->Stored[index].BinaryMemo) {
    if (const std::string* kept = KeptMemo(*h.Data, StoredMemoBlock(*h.Data, index))) {
      AssignText(out, *kept);
      FromTableInPlace(h, f, std::get<std::string>(out));
      return true;
    }
  }
  std::optional<FieldValue> value = ReadStoredField(h, index);
  if (!value) return false;
  out = *std::move(value);
  if (auto* text = std::get_if<std::string>(&out)) FromTableInPlace(h, f, *text);
  return true;
}

void ReadField(TDBF_Table& h, const TDBF_Field& f, FieldValue& out) {
  if (ReadStored(h, f, out)) return;
  std::string_view bytes = UpToNul(FieldBytes(*h.Data, f));
  std::string memo;
  if (f.FieldType == 'M' && !TrimControls(bytes).empty()) {
    // A long text the record before named too is copied from where it is
    // kept, into the buffer the caller's value already has.
    const std::uint32_t block = BlockNumberIn(bytes);
    if (const std::string* kept = KeptMemo(*h.Data, block)) {
      bytes = *kept;
    } else {
      memo = ReadMemo(h, block);
      bytes = memo;
    }
  }
  const bool typed = f.FieldType == 'N' || f.FieldType == 'D' || f.FieldType == 'L';
  if (typed && !h.RawText) {
    out = FieldTextToValue(bytes, f.FieldType);
    return;
  }
  AssignText(out, bytes);
  FromTableInPlace(h, f, std::get<std::string>(out));
}

// Wide fixed-point columns of other tools (N 24.15 and the like) often lose
// only trailing zero decimals to the cut: that changes no value and is no
// cause for a warning.
bool CutChangesNumber(const std::string& text, std::size_t width) {
  return ParseNumber(std::string_view(text).substr(0, width)) != ParseNumber(text);
}

void CountCut(TPrivateStaticDBF_Data& d, const TDBF_Field& f) {
  d.NumbersCut.resize(d.Fields.ItemCount());
  ++d.NumbersCut[static_cast<std::size_t>(&f - d.Fields.Items.data())];
}

// Whether text is what a blank field of this width reads as.
bool IsBlankFieldText(std::string_view text, std::size_t width) {
  return text.size() == width && text.find_first_not_of(' ') == std::string_view::npos;
}

// Fields whose stored text is the value's text as it stands.
bool HoldsPlainText(char fieldType) {
  return fieldType != 'N' && fieldType != 'D' && fieldType != 'L' && fieldType != 'M';
}

// A text into a field that stores texts as they stand, padded with blanks.
// Every text field of every record passes here: written in place, no copy.
void PutPlainText(TDBF_Table& h, const TDBF_Field& f, std::string_view text) {
  const Span s = FieldSpan(*h.Data, f);
  char* field = reinterpret_cast<char*>(h.Data->Buffer.data()) + s.offset;
  const std::size_t n = std::min(s.length, text.size());
  std::memcpy(field, text.data(), n);
  ToTableInPlace(h, f, field, n);
  std::fill(field + n, field + s.length, ' ');
}

void PutFieldValue(TDBF_Table& h, const TDBF_Field& f, const FieldValue& value) {
  TPrivateStaticDBF_Data& d = *h.Data;
  if (const auto* plain = std::get_if<std::string>(&value); plain && HoldsPlainText(f.FieldType)) {
    PutPlainText(h, f, *plain);
    return;
  }
  // Every date of every record passes here: a real one in a D field of its
  // digits' width is its digits, the same bytes in every code page.
  if (const auto* date = std::get_if<TDate>(&value);
      date && f.FieldType == 'D' && f.Width() == 8 &&
      IsValidDate(date->Year, date->Month, date->Day)) {
    PutFieldBytes(d, f, DateDigits(*date));
    return;
  }
  std::string text = ValueToFieldText(value, f.FieldType, f.Size);
  if (f.FieldType == 'N' && text.size() > f.Width() && CutChangesNumber(text, f.Width())) {
    CountCut(d, f);
  }
  ToTableInPlace(h, f, text.data(), text.size());
  if (f.FieldType == 'M' && IsBlankFieldText(text, f.Width())) {
    // What a blank memo field reads as stays a blank field: no memo of
    // spaces for other programs to show, and no block spent on it.
    text.clear();
  } else if (f.FieldType == 'M') {
    std::uint32_t block = WriteMemo(h, BlockNumberIn(UpToNul(FieldBytes(d, f))), text);
    text = std::to_string(block);
    if (text.size() < 10) text.insert(0, 10 - text.size(), ' ');
  }
  text.resize(f.Width(), ' ');
  PutFieldBytes(d, f, text);
}

}  // namespace

std::string_view ReadNumberField(TDBF_Table& h, std::uint8_t index, double& value) {
  value = 0;
  if (!HasBuffer(h) || index >= h.Data->Fields.ItemCount()) return {};
  if (IsSpecialField(*h.Data, index)) {
    // Kept otherwise than as text: the number alone.
    FieldValue number;
    ReadField(h, Remember(*h.Data, index), number);
    if (const auto* x = std::get_if<double>(&number)) value = *x;
    // Empty, but a text all the same: callers copy it as they copy any.
    return std::string_view("", 0);
  }
  const std::string_view text = UpToNul(FieldBytes(*h.Data, Remember(*h.Data, index)));
  value = static_cast<double>(ParseNumber(text));
  return text;
}

bool PutNumberText(TDBF_Table& h, std::uint8_t index, std::string_view text) {
  if (!HasBuffer(h) || !h.Data->Writable || index >= h.Data->Fields.ItemCount()) return false;
  TPrivateStaticDBF_Data& d = *h.Data;
  const TDBF_Field& f = d.Fields.Items[index];
  if (f.FieldType != 'N' || text.size() != f.Width() || FieldSpan(d, f).length != text.size() ||
      !IsNumberFieldForm(text, f.Size >> 8)) {
    return false;
  }
  // Digits, blanks, "-" and "." are the same bytes in every code page.
  PutFieldBytes(d, Remember(d, index), text);
  return true;
}

void SetFieldValue(TDBF_Table& h, std::string_view name, const FieldValue& value) {
  if (!HasBuffer(h) || !h.Data->Writable) return;
  const std::uint8_t index = LookUp(*h.Data, name);
  if (index == kNoField) return;
  PutFieldValue(h, h.Data->Fields.Items[index], value);
}

void SetFieldValueAt(TDBF_Table& h, std::uint8_t index, const FieldValue& value) {
  if (!HasBuffer(h) || !h.Data->Writable || index >= h.Data->Fields.ItemCount()) return;
  PutFieldValue(h, Remember(*h.Data, index), value);
}

void SetFieldTextAt(TDBF_Table& h, std::uint8_t index, std::string_view text, std::size_t blanks) {
  if (!HasBuffer(h) || !h.Data->Writable || index >= h.Data->Fields.ItemCount()) return;
  const TDBF_Field& f = Remember(*h.Data, index);
  // The field's own padding is the blanks: both code-page maps keep them.
  if (HoldsPlainText(f.FieldType)) {
    PutPlainText(h, f, text);
  } else {
    PutFieldValue(h, f, std::string(text).append(blanks, ' '));
  }
}

bool IsFieldBlank(const TDBF_Table& h, std::uint8_t index) {
  if (!HasBuffer(h) || index >= h.Data->Fields.ItemCount()) return true;
  if (IsNullAt(*h.Data, index)) return true;
  if (IsSpecialField(*h.Data, index) && h.Data->Fields.Items[index].FieldType == 'M') {
    return StoredMemoBlock(*h.Data, index) == 0;
  }
  return TrimControls(UpToNul(FieldBytes(*h.Data, h.Data->Fields.Items[index]))).empty();
}

std::optional<std::uint32_t> MemoBlockAt(const TDBF_Table& h, std::uint8_t index) {
  if (!HasBuffer(h) || index >= h.Data->Fields.ItemCount()) return std::nullopt;
  const TDBF_Field& f = h.Data->Fields.Items[index];
  if (f.FieldType != 'M') return std::nullopt;
  if (IsSpecialField(*h.Data, index)) {
    // Pictures and OLE objects are read, as empty, one by one.
    if (h.Data->Layout->Stored[index].BinaryMemo) return std::nullopt;
    const std::uint32_t block = StoredMemoBlock(*h.Data, index);
    if (block == 0) return std::nullopt;
    return block;
  }
  const std::string_view bytes = UpToNul(FieldBytes(*h.Data, f));
  if (TrimControls(bytes).empty()) return std::nullopt;
  return BlockNumberIn(bytes);
}

std::uint32_t MemoBlockInRecord(const TPrivateStaticDBF_Data& d, std::size_t index,
                                std::string_view record) {
  const TDBF_Field& f = d.Fields.Items[index];
  std::size_t width = f.Width();
  bool binary = false;
  if (d.Layout && index < d.Layout->Stored.size()) {
    const TStoredField& stored = d.Layout->Stored[index];
    width = stored.Width;
    binary = d.Layout->Kind == TableKind::kVisualFoxPro && stored.Width == 4;
  }
  if (f.Displacement >= record.size()) return 0;
  const std::string_view bytes = record.substr(f.Displacement, width);
  if (binary) {
    if (bytes.size() < 4) return 0;
    std::uint32_t block = 0;
    for (int k = 3; k >= 0; --k)
      block = block << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(k)]);
    return block;
  }
  return BlockNumberIn(UpToNul(bytes));
}

FieldValue GetFieldValue(TDBF_Table& h, std::uint8_t index) {
  FieldValue out = std::string();
  ReadFieldValue(h, index, out);
  return out;
}

void ReadFieldValue(TDBF_Table& h, std::uint8_t index, FieldValue& out) {
  if (!HasBuffer(h) || index >= h.Data->Fields.ItemCount()) {
    AssignText(out, {});
    return;
  }
  ReadField(h, Remember(*h.Data, index), out);
}

bool ReadsAsPlainText(const TDBF_Table& h, std::uint8_t index) {
  if (!h.Data || index >= h.Data->Fields.ItemCount()) return false;
  const char type = h.Data->Fields.Items[index].FieldType;
  if (IsSpecialField(*h.Data, index)) return false;
  return type != 'M' && (h.RawText || (type != 'N' && type != 'D' && type != 'L'));
}

std::string_view ReadPlainText(TDBF_Table& h, std::uint8_t index, std::string& scratch,
                               std::size_t& blanks) {
  blanks = 0;
  if (!HasBuffer(h) || index >= h.Data->Fields.ItemCount()) return {};
  const TDBF_Field& f = Remember(*h.Data, index);
  const std::string_view bytes = UpToNul(FieldBytes(*h.Data, f));
  blanks = bytes.size() - KeptLength(bytes);
  const std::size_t kept = bytes.size() - blanks;
  // Both code-page maps keep blanks and move no other byte to one, so the
  // blanks at the end are the same before and after decoding.
  if (h.CodePage == CodePageMode::kNone) return bytes.substr(0, kept);
  scratch.assign(bytes.data(), kept);
  FromTableInPlace(h, f, scratch);
  return scratch;
}

std::size_t PlainTextRoom(const TDBF_Table& h, std::uint8_t index) {
  if (!h.Data || index >= h.Data->Fields.ItemCount()) return 0;
  return FieldSpan(*h.Data, h.Data->Fields.Items[index]).length;
}

std::size_t ReadPlainTextTo(TDBF_Table& h, std::uint8_t index, char* out, std::size_t& blanks) {
  blanks = 0;
  if (!HasBuffer(h) || index >= h.Data->Fields.ItemCount()) return 0;
  const TDBF_Field& f = Remember(*h.Data, index);
  std::size_t kept = 0;
  std::size_t made = 0;
  const std::size_t n = CopyFieldText(FieldBytes(*h.Data, f), h.CodePage, out, kept, made);
  if (made != 0) CountLookAlikes(*h.Data, f, h.Data->LookAlikes.Read, made);
  blanks = n - kept;
  return kept;
}

FieldValue GetFieldValueByName(TDBF_Table& h, std::string_view name) {
  if (!HasBuffer(h)) return FieldValue{};
  std::uint8_t index = LookUp(*h.Data, name);
  if (index == kNoField) return std::string();
  FieldValue out;
  ReadField(h, h.Data->Fields.Items[index], out);
  return out;
}

namespace {

// A text (any value when RawText) without blanks and control characters at
// either end, trimmed in its own buffer.
void Trim(const TDBF_Table& h, FieldValue& v) {
  if (h.RawText && !std::holds_alternative<std::string>(v)) v = ValueToText(v);
  if (auto* text = std::get_if<std::string>(&v)) {
    const std::string_view kept = TrimControls(*text);
    const auto from = static_cast<std::size_t>(kept.data() - text->data());
    text->erase(from + kept.size());
    text->erase(0, from);
  }
}

}  // namespace

FieldValue GetFieldValueTrimmed(TDBF_Table& h, std::string_view name) {
  FieldValue v = GetFieldValueByName(h, name);
  Trim(h, v);
  return v;
}

void ReadFieldValueTrimmed(TDBF_Table& h, std::uint8_t index, FieldValue& out) {
  ReadFieldValue(h, index, out);
  Trim(h, out);
}

std::vector<FieldCuts> NumbersCut(const TDBF_Table& h) {
  std::vector<FieldCuts> cuts;
  if (!h.Data) return cuts;
  const TPrivateStaticDBF_Data& d = *h.Data;
  for (std::size_t k = 0; k < d.NumbersCut.size() && k < d.Fields.ItemCount(); ++k) {
    if (d.NumbersCut[k] > 0) cuts.push_back({d.Fields.Items[k].Name, d.NumbersCut[k]});
  }
  return cuts;
}

namespace {

// A notice of the windows: its words in code page 1251, filled with names and
// numbers that already are.
template <class... A>
std::string Notice1251(const char* words, const A&... args) {
  return FillMessage(Utf8ToCp1251(words), {MessageArg(args)...});
}

}  // namespace

std::string CutWarningLine(const FieldCuts& cut) {
  return Trn("warning: %d number too wide for field %s cut to its width",
             "warning: %d numbers too wide for field %s cut to its width", cut.Count, cut.Count,
             Cp1251ToUtf8(cut.Field));
}

std::string CutNotice(const std::vector<FieldCuts>& cuts) {
  if (cuts.empty()) return {};
  std::string notice = Notice1251(Tr("Numbers wider than their field were cut:"));
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    notice += k == 0 ? " " : ", ";
    notice += cuts[k].Field + " (" + std::to_string(cuts[k].Count) + ")";
  }
  return notice;
}

namespace {

std::vector<FieldLookAlikes> LookAlikesOf(
    const TPrivateStaticDBF_Data& d,
    const std::vector<TPrivateStaticDBF_Data::TLookAlikeCount>& counts, int lacking) {
  std::vector<FieldLookAlikes> out;
  for (std::size_t k = 0; k < counts.size() && k < d.Fields.ItemCount(); ++k) {
    if (counts[k].Count > 0) {
      out.push_back({d.Fields.Items[k].Name, counts[k].Count, counts[k].FirstRecord, lacking});
    }
  }
  return out;
}

// The code page the table's text is converted into when read, and from when
// written; 0 without a conversion.
int ProgramCodePage(const TDBF_Table& h) {
  switch (h.CodePage) {
    case CodePageMode::kTableHolds866:
      return 1251;
    case CodePageMode::kTableHolds1251:
      return 866;
    default:
      return 0;
  }
}
int TableCodePage(const TDBF_Table& h) {
  return ProgramCodePage(h) == 0 ? 0 : ProgramCodePage(h) == 866 ? 1251 : 866;
}

}  // namespace

std::vector<FieldLookAlikes> LookAlikesRead(const TDBF_Table& h) {
  if (!h.Data) return {};
  return LookAlikesOf(*h.Data, h.Data->LookAlikes.Read, ProgramCodePage(h));
}

std::vector<FieldLookAlikes> LookAlikesWritten(const TDBF_Table& h) {
  if (!h.Data) return {};
  return LookAlikesOf(*h.Data, h.Data->LookAlikes.Written, TableCodePage(h));
}

std::uint64_t LookAlikesWrittenInAll(const TDBF_Table& h) {
  return h.Data ? h.Data->LookAlikes.WrittenInAll : 0;
}

std::string LookAlikeWarningLine(const FieldLookAlikes& lookAlikes) {
  const FieldLookAlikes& l = lookAlikes;
  return Trn(
      "warning: %d character of field %s has no form in %d and was written as a "
      "look-alike; first at source row %d",
      "warning: %d characters of field %s have no form in %d and were written as "
      "look-alikes; first at source row %d",
      l.Count, l.Count, Cp1251ToUtf8(l.Field), l.Lacking, l.FirstRow);
}

std::string LookAlikeReadLine(const std::string& file, const FieldLookAlikes& lookAlikes) {
  const FieldLookAlikes& l = lookAlikes;
  return file + ": " +
         Trn("%d character of field %s has no form in %d and was read as a look-alike; first at "
             "source row %d",
             "%d characters of field %s have no form in %d and were read as look-alikes; first "
             "at source row %d",
             l.Count, l.Count, Cp1251ToUtf8(l.Field), l.Lacking, l.FirstRow);
}

std::string LookAlikeNotice(const std::vector<FieldLookAlikes>& lookAlikes) {
  if (lookAlikes.empty()) return {};
  std::string notice;
  for (std::size_t k = 0; k < lookAlikes.size(); ++k) {
    const FieldLookAlikes& l = lookAlikes[k];
    if (k == 0 || l.Lacking != lookAlikes[k - 1].Lacking) {
      notice += k == 0 ? "" : "; ";
      notice += Notice1251(Tr("Signs %d lacks were written as look-alikes:"), l.Lacking);
      notice += " ";
    } else {
      notice += ", ";
    }
    notice += Notice1251(Tr("%s (%d, the first in row %d)"), l.Field, l.Count, l.FirstRow);
  }
  return notice;
}

void BlankRecord(TDBF_Table& h) {
  if (!HasBuffer(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  std::fill(d.Buffer.begin(), d.Buffer.end(), ' ');
  d.Buffer[0] = h.RowStartByte;
  const TDate today = Today();
  const std::string todayDigits =
      IntToStrZero(4, today.Year) + IntToStrZero(2, today.Month) + IntToStrZero(2, today.Day);
  for (const TDBF_Field& f : d.Fields.Items) {
    std::string text;
    switch (f.FieldType) {
      case 'D':
        text = todayDigits;
        break;
      case 'L':
        text = "F";
        break;
      case 'N':
        text = FormatNumber(0, f.Width(), f.Decimals());
        break;
      default:
        continue;
    }
    PutFieldBytes(d, f, text);
  }
}

void CopyRecordBuffer(const TDBF_Table& from, TDBF_Table& to) {
  if (!HasBuffer(from) || !HasBuffer(to)) return;
  const std::vector<std::uint8_t>& source = from.Data->Buffer;
  std::vector<std::uint8_t>& target = to.Data->Buffer;
  const std::size_t bytes =
      std::min<std::size_t>({from.Data->Header.RecordLength, source.size(), target.size()});
  std::memcpy(target.data(), source.data(), bytes);
}

}  // namespace dbf
