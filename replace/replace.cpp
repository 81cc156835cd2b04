#include "replace/replace.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>

#include "dbf/messages.h"

namespace replace {

using dbf::FieldValue;

namespace {

// B's records read between two looks at whether the user asked to stop, and
// A's records written between two reports of the work done (each with such
// a look): a stop is answered at once, and neither costs a pass anything.
constexpr std::size_t kKeysBetweenStopLooks = 4096;
constexpr std::size_t kRecordsBetweenReports = 4096;

// A logical value compares as a number: true as -1, false as 0.
constexpr double kTrueAsNumber = -1.0;
constexpr double kFalseAsNumber = 0.0;

// The kinds values compare as; every kind but text compares as a number.
enum Kind { kText, kNumber, kDate, kLogical };

Kind KindOf(const FieldValue& v) {
  if (std::holds_alternative<double>(v) || std::holds_alternative<std::int64_t>(v)) return kNumber;
  if (std::holds_alternative<dbf::TDate>(v)) return kDate;
  if (std::holds_alternative<bool>(v)) return kLogical;
  return kText;  // texts, and the empty value as the empty text
}

const std::string& TextOf(const FieldValue& v) {
  static const std::string empty;
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : empty;
}

double NumberOf(const FieldValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* t = std::get_if<dbf::TDate>(&v)) return dbf::DateToSerial(*t);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? kTrueAsNumber : kFalseAsNumber;
  return 0;
}

// The regional short date form "dd.MM.yyyy": its three parts, the day and
// the month of one digit or two, the year of four.
constexpr int kDateParts = 3;
constexpr int kDay = 0, kMonth = 1, kYear = 2;
constexpr int kMostDayMonthDigits = 2;
constexpr int kYearDigits = 4;

// A date in the regional short form, blanks around it.
std::optional<double> DateText(std::string_view text) {
  text = dbf::TrimControls(text);
  int parts[kDateParts] = {0, 0, 0};
  int digits[kDateParts] = {0, 0, 0};
  int k = 0;
  for (char c : text) {
    if (c == '.' && k < kDateParts - 1) {
      ++k;
    } else if (c >= '0' && c <= '9' && digits[k] < kYearDigits) {
      parts[k] = parts[k] * 10 + (c - '0');
      ++digits[k];
    } else {
      return std::nullopt;
    }
  }
  if (k != kDateParts - 1 || digits[kDay] == 0 || digits[kDay] > kMostDayMonthDigits ||
      digits[kMonth] == 0 || digits[kMonth] > kMostDayMonthDigits || digits[kYear] != kYearDigits ||
      !dbf::IsValidDate(parts[kYear], parts[kMonth], parts[kDay])) {
    return std::nullopt;
  }
  return dbf::DateToSerial(dbf::TDate{parts[kYear], parts[kMonth], parts[kDay]});
}

std::optional<double> LogicalText(std::string_view text) {
  std::string_view t = dbf::TrimControls(text);
  if (dbf::SameTextLatin(t, "true")) return kTrueAsNumber;
  if (dbf::SameTextLatin(t, "false")) return kFalseAsNumber;
  if (auto n = dbf::ParseRegionalNumber(t)) return *n != 0 ? kTrueAsNumber : kFalseAsNumber;
  return std::nullopt;
}

// A text read as the kind it is compared with. What the error expects names
// the kind, not a message: dbf::ConversionError words it.
double TextAs(Kind kind, const std::string& text) {
  std::optional<double> n;
  const char* what = "number";
  switch (kind) {
    case kDate:
      n = DateText(text);
      what = "date";
      break;
    case kLogical:
      n = LogicalText(text);
      what = "boolean";
      break;
    default:
      if (auto d = dbf::ParseRegionalNumber(text)) n = static_cast<double>(*d);
      break;
  }
  if (!n) throw dbf::ConversionError(text, what);
  return *n;
}

// What a pass is told and asks while it runs, and how long it waits.
struct Run {
  const dbf::RunProgress& progress;
  const ReplaceOptions& options;
};

// Tables held by another program are waited for as the run says.
void OpenOrThrow(dbf::TDBF_Table& h, const std::string& path, std::string_view mode,
                 const Run& run) {
  h.WaitLimit = run.options.WaitLimitMs;
  h.Cancelled = run.progress.WaitCancel();
  dbf::OpenTableOrThrow(h, path, mode, dbf::kOpenWaitWhileHeld);
}

// The names of a pass as its messages give them (UTF-8), and as A and B
// store them (code page 1251 or 866).
struct Tables {
  std::string fileA, fileB;
  std::string fieldA, keyB, valueB;
  std::string fieldStored, keyStored, valueStored;
  int keyCodePage = 0;  // the code page the text of B's keys shows
};

// The field of the open table a name given by the user stands for, as the
// table stores it: the name itself, or its 866 form for a table written under
// DOS. None raises UnknownField listing the table's fields.
std::string StoredName(const dbf::TDBF_Table& h, const std::string& name, const std::string& file) {
  const dbf::TDBF_Fields& fields = dbf::TableFields(h);
  for (const std::string& form : {name, dbf::AnsiToOem(name)}) {
    const std::uint8_t k = dbf::FindField(fields, form);
    if (k != dbf::kNoField) return fields.Items[k].Name;
  }
  const std::string shown = dbf::Cp1251ToUtf8(name);
  if (fields.Items.empty())
    throw UnknownField(dbf::Trf("%s has no field %s (its fields: none)", file, shown));
  std::string list;
  for (const dbf::TDBF_Field& f : fields.Items)
    list += (list.empty() ? "" : ", ") + dbf::Cp1251ToUtf8(f.Name);
  throw UnknownField(dbf::Trf("%s has no field %s (its fields: %s)", file, shown, list));
}

void Warn(const dbf::RunProgress& progress, const dbf::TDBF_Table& h) {
  for (const std::string& warning : dbf::TableWarnings(h))
    progress.Warn(warning);
}

}  // namespace

bool KeyEquals(const FieldValue& key, const FieldValue& value) {
  const Kind k = KindOf(key);
  const Kind v = KindOf(value);
  if (k == kText && v == kText) return TextOf(key) == TextOf(value);
  if (k == kText) return TextAs(v, TextOf(key)) == NumberOf(value);
  if (v == kText) return NumberOf(key) == TextAs(k, TextOf(value));
  return NumberOf(key) == NumberOf(value);
}

std::size_t WalkKeys(const std::vector<FieldValue>& keys, const FieldValue& value) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (KeyEquals(keys[i], value)) return i;
  }
  return KeyIndex::npos;
}

namespace {

std::uint64_t HashOf(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

// Equal numbers hash alike, 0 and -0 too.
std::uint64_t HashOf(double number) {
  return std::hash<double>{}(number);
}

std::uint32_t HighHalf(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash >> 32);
}

}  // namespace

KeyIndex::KeyIndex(const std::vector<FieldValue>& keys) : keys_(keys) {
  if (keys.empty()) return;
  const Kind first = KindOf(keys[0]);
  textKeys_ = first == kText;
  std::size_t slots = 2;
  while (slots < 2 * keys.size())
    slots *= 2;
  slots_.resize(slots);
  mask_ = slots - 1;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Kind kind = KindOf(keys[i]);
    // Keys of one field share a kind; should they not, the walk decides.
    if (kind != first) {
      uniform_ = false;
      return;
    }
    // The first key in file order keeps its slot: a later equal one is
    // found there and not added.
    if (textKeys_) {
      const std::string& text = TextOf(keys[i]);
      Probe(
          HashOf(text), [&](const FieldValue& key) { return TextOf(key) == text; }, i);
    } else {
      const double number = NumberOf(keys[i]);
      Probe(
          HashOf(number), [&](const FieldValue& key) { return NumberOf(key) == number; }, i);
    }
  }
}

template <class Same>
std::size_t KeyIndex::Probe(std::uint64_t hash, const Same& same, std::size_t add) {
  if (slots_.empty()) return npos;
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    Slot& slot = slots_[at];
    if (slot.place == 0) {
      // B's record count is a 32-bit number: the index + 1 fits.
      if (add != npos) slot = {HighHalf(hash), static_cast<std::uint32_t>(add + 1)};
      return npos;
    }
    if (slot.hash == HighHalf(hash) && same(keys_[slot.place - 1])) return slot.place - 1;
  }
}

std::size_t KeyIndex::FindText(std::string_view text) {
  return Probe(HashOf(text), [&](const FieldValue& key) { return TextOf(key) == text; });
}

std::size_t KeyIndex::FindNumber(double number) {
  return Probe(HashOf(number), [&](const FieldValue& key) { return NumberOf(key) == number; });
}

KeyIndex::ConvertedKeys& KeyIndex::Converted(int kind) {
  ConvertedKeys& c = converted_[kind];
  if (c.built) return c;
  c.built = true;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    try {
      c.first.emplace(TextAs(static_cast<Kind>(kind), TextOf(keys_[i])), i);
    } catch (const dbf::ConversionError&) {
      c.firstBad = i;
      break;
    }
  }
  return c;
}

std::size_t KeyIndex::Find(const FieldValue& value) {
  if (keys_.empty()) return npos;
  if (!uniform_) return WalkKeys(keys_, value);
  const Kind v = KindOf(value);
  if (v == kText) {
    if (textKeys_) return FindText(TextOf(value));
    // The walk reads the value as the keys' kind at its first comparison.
    return FindNumber(TextAs(KindOf(keys_[0]), TextOf(value)));
  }
  if (!textKeys_) {
    return FindNumber(NumberOf(value));
  }
  ConvertedKeys& c = Converted(v);
  auto it = c.first.find(NumberOf(value));
  if (it != c.first.end()) return it->second;
  if (c.firstBad != npos) TextAs(v, TextOf(keys_[c.firstBad]));  // raises as the walk would
  return npos;
}

namespace {

// What a comparison that failed says, by the kind the text was to be read
// as: a text of A against the keys of B, or a key of B against A's value.
struct NotComparableTexts {
  std::string_view expected;  // as dbf::ConversionError::Expected() names the kind
  const char* textOfA;        // text, field A, file A, key field B, file B, record
  const char* keyOfB;         // text, key field B, file B, field A, file A, record, file A
};
constexpr NotComparableTexts kNotComparable[] = {
    {"number",
     dbf::N_("'%s' in field %s of %s cannot be compared with the numeric key field %s of %s "
             "(record %d)"),
     dbf::N_("'%s' in key field %s of %s cannot be compared with the numeric field %s of %s "
             "(record %d of %s)")},
    {"boolean",
     dbf::N_("'%s' in field %s of %s cannot be compared with the logical key field %s of %s "
             "(record %d)"),
     dbf::N_("'%s' in key field %s of %s cannot be compared with the logical field %s of %s "
             "(record %d of %s)")},
    {"date",
     dbf::N_("'%s' in field %s of %s cannot be compared with the date key field %s of %s "
             "(record %d)"),
     dbf::N_("'%s' in key field %s of %s cannot be compared with the date field %s of %s "
             "(record %d of %s)")},
};

const NotComparableTexts& NotComparableTextsOf(std::string_view expected) {
  for (const NotComparableTexts& texts : kNotComparable) {
    if (texts.expected == expected) return texts;
  }
  return kNotComparable[std::size(kNotComparable) - 1];  // a date, as any other kind
}

// Texts of A compared with keys of another kind, or keys compared with
// values of another kind, that cannot be read as that kind.
dbf::ConversionError NotComparable(const dbf::ConversionError& e, const FieldValue& value,
                                   const Tables& t, std::size_t record) {
  const NotComparableTexts& texts = NotComparableTextsOf(e.Expected());
  const std::string text = dbf::Cp1251ToUtf8(e.Text());
  const auto* own = std::get_if<std::string>(&value);
  if (own && *own == e.Text()) {
    return dbf::ConversionError::Saying(
        e.Text(), e.Expected(),
        dbf::Trf(texts.textOfA, text, t.fieldA, t.fileA, t.keyB, t.fileB, record));
  }
  return dbf::ConversionError::Saying(
      e.Text(), e.Expected(),
      dbf::Trf(texts.keyOfB, text, t.keyB, t.fileB, t.fieldA, t.fileA, record, t.fileA));
}

std::string RecordPlace(std::size_t record, const std::string& field, const std::string& file) {
  return dbf::Trf("record %d, field %s of %s", record, field, file);
}

// The B read once into the lookup list.
struct LookupList {
  std::vector<FieldValue> keys;
  std::vector<FieldValue> values;
};

// About what holding n values of a field as FieldValue takes.
std::uint64_t ValuesMemory(const dbf::TDBF_Field& f, std::uint64_t n) {
  constexpr std::size_t kInPlace = 15;  // texts this short live inside the value
  std::uint64_t each = sizeof(FieldValue);
  if ((f.FieldType == 'C' || f.FieldType == 'M') && f.Width() > kInPlace) each += f.Width() + 1;
  return each * n;
}

LookupList ReadLookupList(const ReplaceRequest& request, const Run& run, Tables& t) {
  dbf::TDBF_Table b(*run.options.Files);
  OpenOrThrow(b, request.PathB, "r", run);
  t.keyStored = StoredName(b, request.KeyB, t.fileB);
  t.valueStored = StoredName(b, request.ValueB, t.fileB);
  t.keyB = dbf::Cp1251ToUtf8(t.keyStored);
  t.valueB = dbf::Cp1251ToUtf8(t.valueStored);
  const std::uint32_t records = dbf::GetHeader(b).RecordCount;
  const std::uint8_t key = dbf::FieldIndexByName(b, t.keyStored);
  const std::uint8_t value = dbf::FieldIndexByName(b, t.valueStored);
  const dbf::TDBF_Fields& fields = dbf::TableFields(b);
  dbf::CheckMemory(t.fileB, ValuesMemory(fields.Items[key], records) +
                                ValuesMemory(fields.Items[value], records));
  LookupList list;
  list.keys.reserve(records);
  list.values.reserve(records);
  const std::string* reading = &t.keyB;  // the field a conversion error is of
  try {
    for (dbf::FirstRecord(b, true); !dbf::IsEof(b); dbf::NextRecord(b, true)) {
      if (list.keys.size() % kKeysBetweenStopLooks == 0) run.progress.StopIfAsked();
      reading = &t.keyB;
      list.keys.push_back(dbf::GetFieldValue(b, key));
      reading = &t.valueB;
      list.values.push_back(dbf::GetFieldValue(b, value));
    }
  } catch (const dbf::ConversionError& e) {
    throw e.At(RecordPlace(dbf::CursorRecord(b), *reading, t.fileB));
  } catch (const std::bad_alloc&) {
    throw dbf::OutOfMemory(dbf::Trf("not enough memory for the values of %s", t.fileB));
  }
  t.keyCodePage = dbf::FieldTextCodePage(b, key);
  dbf::CloseTable(b);
  Warn(run.progress, b);
  return list;
}

// A opened to be read, its field to replace looked up.
struct TableA {
  explicit TableA(dbf::FileSystem& files) : table(files) {}
  dbf::TDBF_Table table;
  std::uint8_t field = dbf::kNoField;
  dbf::TDBF_Field def;
};

void OpenTableA(TableA& a, const std::string& path, const ReplaceRequest& request, const Run& run,
                Tables& t) {
  // Readers of A wait until the new A is in place.
  a.table.HoldAlone = true;
  OpenOrThrow(a.table, path, "r", run);
  t.fieldStored = StoredName(a.table, request.FieldA, t.fileA);
  t.fieldA = dbf::Cp1251ToUtf8(t.fieldStored);
  dbf::RefuseMissingRecords(a.table);
  a.field = dbf::FieldIndexByName(a.table, t.fieldStored);
  a.def = dbf::GetFieldDef(dbf::TableFields(a.table), a.field);
}

// A's value of the record read, trimmed.
void ReadValue(TableA& a, FieldValue& v, const Tables& t, std::size_t record) {
  try {
    dbf::ReadFieldValueTrimmed(a.table, a.field, v);
  } catch (const dbf::ConversionError& e) {
    throw e.At(RecordPlace(record, t.fieldA, t.fileA));
  }
}

std::size_t FindKey(KeyIndex& index, const FieldValue& v, const Tables& t, std::size_t record) {
  try {
    return index.Find(v);
  } catch (const dbf::ConversionError& e) {
    throw NotComparable(e, v, t, record);
  }
}

// The copy's record, before its new value, is A's record as read.
void CopyRecord(const TableA& a, dbf::TDBF_Table& copy) {
  dbf::CopyRecordBuffer(a.table, copy);
}

void PutFound(dbf::TDBF_Table& copy, const TableA& a, const FieldValue& found, const Tables& t,
              std::size_t record) {
  try {
    dbf::SetFieldValueAt(copy, a.field, found);
  } catch (const dbf::ConversionError& e) {
    throw e.At(RecordPlace(record, t.fieldA, t.fileA));
  }
}

// Where no key matched, the field gets its own (trimmed) value back. A memo
// is read again from the copy, since a record before may share its block and
// have written there. A blank memo field read back trimmed is an empty text,
// which would be stored as a memo of its own: it keeps referring to none
// instead.
void PutOwn(dbf::TDBF_Table& copy, const TableA& a, FieldValue& own, const Tables& t,
            std::size_t record) {
  try {
    if (a.def.FieldType == 'M') {
      if (dbf::IsFieldBlank(copy, a.field)) return;
      dbf::ReadFieldValueTrimmed(copy, a.field, own);
    }
    dbf::SetFieldValueAt(copy, a.field, own);
  } catch (const dbf::ConversionError& e) {
    throw e.At(RecordPlace(record, t.fieldA, t.fileA));
  }
}

// What the pass keeps from record to record.
struct Scratch {
  FieldValue value;
  std::string text;
};

// One record read from A, its new value in the copy's record buffer; the
// key of B found, or npos.
std::size_t ReplaceValue(TableA& a, dbf::TDBF_Table& copy, const LookupList& list, KeyIndex& index,
                         const Tables& t, std::size_t record, Scratch& scratch) {
  ReadValue(a, scratch.value, t, record);
  const std::size_t j = FindKey(index, scratch.value, t, record);
  CopyRecord(a, copy);
  if (j == KeyIndex::npos) {
    PutOwn(copy, a, scratch.value, t, record);
  } else {
    PutFound(copy, a, list.values[j], t, record);
  }
  return j;
}

// ReplaceValue for a text field of A and text keys of B: the text is looked
// up and put back as it stands in the record, never made a value.
std::size_t ReplaceText(TableA& a, dbf::TDBF_Table& copy, const LookupList& list, KeyIndex& index,
                        const Tables& t, std::size_t record, Scratch& scratch) {
  std::size_t blanks = 0;
  const std::string_view text =
      dbf::TrimControls(dbf::ReadPlainText(a.table, a.field, scratch.text, blanks));
  const std::size_t j = index.FindText(text);
  CopyRecord(a, copy);
  if (j == KeyIndex::npos) {
    dbf::SetFieldTextAt(copy, a.field, text);
  } else {
    PutFound(copy, a, list.values[j], t, record);
  }
  return j;
}

// The one pass over A: each record, as it is read, gets its new value and
// is written to the same place in the copy. A value that cannot be compared
// or stored ends the pass at its record, the copy unfinished.
void ReplaceRecords(TableA& a, dbf::TDBF_Table& copy, const LookupList& list, KeyIndex& index,
                    const Tables& t, const Run& run, ReplaceResult& result) {
  const std::size_t keys = list.keys.size();
  const std::size_t total = keys + dbf::GetHeader(a.table).RecordCount;
  const bool texts = dbf::ReadsAsPlainText(a.table, a.field) && index.AllTexts();
  Scratch scratch;
  dbf::FirstRecord(copy, false);
  for (dbf::FirstRecord(a.table, true); !dbf::IsEof(a.table); dbf::NextRecord(a.table, true)) {
    const std::size_t record = result.Read + 1;
    const std::size_t j = texts ? ReplaceText(a, copy, list, index, t, record, scratch)
                                : ReplaceValue(a, copy, list, index, t, record, scratch);
    dbf::WriteRecord(copy, false, false);
    ++result.Read;
    if (j == KeyIndex::npos) {
      ++result.Unmatched;
    } else {
      ++result.Replaced;
    }
    if (record % kRecordsBetweenReports == 0 || keys + record == total) {
      run.progress.ShowRows(keys + record, total);
      run.progress.StopIfAsked();
    }
  }
}

// An error about a file of the copy built beside A, as one about A: the
// user knows A's name, and the copy's may stand in the reason too ("cannot
// be opened (a~TOKEN.dbf: not a dBASE table: ...)").
dbf::FileError AsErrorOfA(const dbf::FileError& e, const std::string& building,
                          const std::string& table) {
  const dbf::FileError mapped = dbf::AsTargetError(e, building, table);
  std::string reason = mapped.reason();
  for (std::size_t at = reason.find(building); at != std::string::npos;
       at = reason.find(building, at + table.size())) {
    reason.replace(at, building.size(), table);
  }
  return dbf::FileError(mapped.path(), reason);
}

// Text in 866 and text in 1251 share no Cyrillic word's bytes: no key of B
// can then equal a value of A, and the pass would replace nothing unsaid.
void WarnOfCodePages(const ReplaceResult& r, const Tables& t, const Run& run) {
  if (r.TextCodePageA == 0 || r.TextCodePageB == 0 || r.TextCodePageA == r.TextCodePageB) return;
  run.progress.Warn(dbf::Trf(
      "%s: the text of field %s reads as %d, that of key field %s of %s as %d; no key can match",
      t.fileA, t.fieldA, r.TextCodePageA, t.keyB, t.fileB, r.TextCodePageB));
}

// The tables' files as the pass's messages name them.
Tables NamesOf(const ReplaceRequest& request) {
  Tables t;
  t.fileA = request.PathA + ".dbf";
  t.fileB = request.PathB + ".dbf";
  return t;
}

// A opened to be read as the table the put will replace, still as the put
// found it, its field looked up; what its text and B's keys show of their
// code pages is the first thing the result tells, and a .cpg of A or B
// naming a code page these tools do not read is warned of.
ReplaceResult CheckTableA(TableA& a, dbf::TablePut& put, const ReplaceRequest& request,
                          const Run& run, Tables& t) {
  OpenTableA(a, put.Table(), request, run, t);
  put.CheckUnchanged();
  ReplaceResult result;
  result.TextCodePageA = dbf::FieldTextCodePage(a.table, a.field);
  result.TextCodePageB = t.keyCodePage;
  WarnOfCodePages(result, t, run);
  for (const std::string* table : {&request.PathA, &request.PathB}) {
    if (std::string cpg = dbf::ForeignCpgWarning(*run.options.Files, *table); !cpg.empty())
      run.progress.Warn(cpg);
  }
  return result;
}

// The copy of A built at building, every record of A read once and written
// there with its new value, and closed: complete, but not yet in A's place.
void BuildCopy(TableA& a, dbf::TDBF_Table& copy, const std::string& building,
               const LookupList& list, KeyIndex& index, const Tables& t, const Run& run,
               ReplaceResult& result) {
  dbf::CopyTableFrameBeside(a.table, building);
  copy.CodePage = a.table.CodePage;
  dbf::OpenTableOrThrow(copy, building, "rw", dbf::kOpenOnce);
  ReplaceRecords(a, copy, list, index, t, run, result);
  Warn(run.progress, a.table);
  dbf::CloseTable(copy);
}

// Lets go of the copy before its files go, unclosed: what went wrong while
// building it is the error to report, not its closing.
void AbandonCopy(dbf::TDBF_Table& copy, dbf::TablePut& put) {
  copy = dbf::TDBF_Table();
  put.Abandon();
}

// The new A is built beside the old one, which stays held until the new one
// takes its place: a pass that fails or is killed leaves A as it was.
void WriteTableA(TableA& a, dbf::TablePut& put, const LookupList& list, KeyIndex& index,
                 const Tables& t, const Run& run, ReplaceResult& result) {
  const std::string& building = put.Building();
  dbf::TDBF_Table copy(*run.options.Files);
  try {
    BuildCopy(a, copy, building, list, index, t, run, result);
    put.Commit();
  } catch (const dbf::FileError& e) {
    AbandonCopy(copy, put);
    throw AsErrorOfA(e, building, put.Table());
  } catch (...) {
    AbandonCopy(copy, put);
    throw;
  }
  result.Cuts = dbf::NumbersCut(copy);
}

// B is read once; A is opened and checked, then read once and written anew.
ReplaceResult Pass(const ReplaceRequest& request, const Run& run) {
  // Whether A may be changed at all is settled before any work.
  dbf::TablePut put(
      *run.options.Files, request.PathA,
      dbf::PutOptions{run.options.WaitLimitMs, run.progress.WaitCancel(), run.progress.WarnTo()});
  Tables t = NamesOf(request);
  const LookupList list = ReadLookupList(request, run, t);
  KeyIndex index(list.keys);
  TableA a(*run.options.Files);
  ReplaceResult result = CheckTableA(a, put, request, run, t);
  WriteTableA(a, put, list, index, t, run, result);
  return result;
}

}  // namespace

ReplaceResult ReplaceFieldValues(const ReplaceRequest& request, const dbf::RunProgress& progress,
                                 const ReplaceOptions& options) {
  try {
    return Pass(request, Run{progress, options});
  } catch (const std::bad_alloc&) {
    throw dbf::OutOfMemory(
        dbf::Trf("not enough memory for the pass over %s", request.PathA + ".dbf"));
  }
}

}  // namespace replace
