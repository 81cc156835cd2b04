#include <algorithm>
#include <cstring>

#include "dbf/internal.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

// Remembers the field as the last one addressed, so the next access to it by
// the same name or index skips the search.
const TDBF_Field& Remember(TPrivateStaticDBF_Data& d, std::uint8_t index) {
  const TDBF_Field& f = d.Fields.Items[index];
  if (d.LastIndex == index) return f;
  // Assigned in place: a name of ten characters never needs the heap.
  d.LastName.assign(f.Name);
  for (char& c : d.LastName)
    c = LatinUpper(c);
  d.LastIndex = index;
  d.LastSize = f.Size;
  return f;
}

std::uint8_t LookUp(TPrivateStaticDBF_Data& d, std::string_view name) {
  if (d.LastIndex != kNoField && SameTextLatin(name, d.LastName)) return d.LastIndex;
  std::uint8_t index = FindField(d.Fields, name);
  if (index != kNoField) Remember(d, index);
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

std::uint32_t BlockNumberIn(std::string_view fieldText) {
  auto n = ParseInteger(TrimControls(fieldText));
  if (!n || *n < 0 || *n > UINT32_MAX) return 0;
  return static_cast<std::uint32_t>(*n);
}

std::string ToTable(const TDBF_Table& h, std::string text) {
  if (h.CodePage == 1) AnsiToOemInPlace(text);
  if (h.CodePage == 2) OemToAnsiInPlace(text);
  return text;
}

std::string FromTable(const TDBF_Table& h, std::string text) {
  if (h.CodePage == 1) OemToAnsiInPlace(text);
  if (h.CodePage == 2) AnsiToOemInPlace(text);
  return text;
}

void ReadField(TDBF_Table& h, const TDBF_Field& f, FieldValue& out) {
  std::string text(UpToNul(FieldBytes(*h.Data, f)));
  if (f.FieldType == 'M' && !TrimControls(text).empty()) {
    text = ReadMemo(h, BlockNumberIn(text));
  }
  if (h.RawText) {
    out = FromTable(h, std::move(text));
    return;
  }
  out = FieldTextToValue(text, f.FieldType);
  if (auto* s = std::get_if<std::string>(&out)) *s = FromTable(h, std::move(*s));
}

}  // namespace

void SetFieldValue(TDBF_Table& h, std::string_view name, const FieldValue& value) {
  if (!HasBuffer(h) || !h.Data->Writable) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  const std::uint8_t index = LookUp(d, name);
  if (index == kNoField) return;
  const TDBF_Field& f = d.Fields.Items[index];
  std::string text = ToTable(h, ValueToFieldText(value, f.FieldType, f.Size));
  if (f.FieldType == 'M') {
    std::uint32_t block = WriteMemo(h, BlockNumberIn(UpToNul(FieldBytes(d, f))), text);
    text = std::to_string(block);
    if (text.size() < 10) text.insert(0, 10 - text.size(), ' ');
  }
  text.resize(f.Width(), ' ');
  PutFieldBytes(d, f, text);
}

FieldValue GetFieldValue(TDBF_Table& h, std::uint8_t index) {
  FieldValue out = std::string();
  if (!HasBuffer(h) || index >= h.Data->Fields.ItemCount()) return out;
  ReadField(h, Remember(*h.Data, index), out);
  return out;
}

FieldValue GetFieldValueByName(TDBF_Table& h, std::string_view name) {
  if (!HasBuffer(h)) return FieldValue{};
  std::uint8_t index = LookUp(*h.Data, name);
  if (index == kNoField) return std::string();
  FieldValue out;
  ReadField(h, h.Data->Fields.Items[index], out);
  return out;
}

FieldValue GetFieldValueTrimmed(TDBF_Table& h, std::string_view name) {
  FieldValue v = GetFieldValueByName(h, name);
  if (h.RawText && !std::holds_alternative<std::string>(v)) v = ValueToText(v);
  if (auto* s = std::get_if<std::string>(&v)) *s = std::string(TrimControls(*s));
  return v;
}

void BlankRecord(TDBF_Table& h) {
  if (!HasBuffer(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  std::fill(d.Buffer.begin(), d.Buffer.end(), ' ');
  d.Buffer[0] = RowStartByte;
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

}  // namespace dbf
