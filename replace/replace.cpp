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
// Records of long memo texts are slow to read or write: after this many
// bytes of text the stop is looked at sooner.
constexpr std::size_t kKeysBetweenStopLooks = 4096;
constexpr std::size_t kRecordsBetweenReports = 4096;
constexpr std::size_t kTextBetweenStopLooks = std::size_t{1} << 20;

// Memo texts this long or longer are held once for all the records of B
// that name their block; shorter ones cost little more than the place that
// would name them.
constexpr std::size_t kSharedMemoFrom = 256;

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

std::size_t TextSize(const FieldValue& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? s->size() : 0;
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
  int keyCodePage = 0;             // the code page the text of B's keys shows
  int fieldCodePage = 0;           // the code page the text of A's field shows
  bool keysAreCharacters = false;  // B's key field is a character field
  // Where a message that shows a text of A or B finds more of their text,
  // to tell its code page by: A open, B's columns as far as read, B's mark.
  dbf::FileSystem* files = nullptr;
  std::string pathA, pathB;
  dbf::TDBF_Table* openA = nullptr;
  const TableB* columnsB = nullptr;
  int markB = 0;
};

// What A's values lose at their end, trimmed: blanks and control characters
// (dbf::TrimControls).
bool IsEndBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view WithoutEndBlanks(std::string_view text) {
  while (!text.empty() && IsEndBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Text sampled to tell its code page by: from records spread over a table,
// up to this many bytes; as dbf::FieldTextCodePage samples a field.
constexpr std::size_t kSampledRecords = 2000;
constexpr std::size_t kSampledBytes = std::size_t{64} << 10;

// The texts of a column of B, from records spread over it, a blank after each.
std::string ColumnSample(const Column& column) {
  std::string sample;
  const std::size_t step = column.size() / kSampledRecords + 1;
  for (std::size_t record = 0; record < column.size() && sample.size() < kSampledBytes;
       record += step) {
    if (const auto* text = std::get_if<std::string>(&column[record])) {
      sample += WithoutEndBlanks(*text);
      sample += ' ';
    }
  }
  return sample;
}

// The text of one field of an open table, or of all its character fields
// (kNoField), in its first records, a blank after each: read one after
// another, which costs little more than a record's bytes each. Leaves the
// table at some record.
std::string HeadSample(dbf::TDBF_Table& h, std::uint8_t onlyField) {
  std::string sample;
  std::string scratch;
  const std::uint8_t fields = dbf::FieldCount(h);
  std::size_t records = 0;
  for (dbf::FirstRecord(h, true);
       !dbf::IsEof(h) && records < kSampledRecords && sample.size() < kSampledBytes;
       dbf::NextRecord(h, true), ++records) {
    for (std::uint8_t j = 0; j < fields; ++j) {
      if (onlyField != dbf::kNoField && j != onlyField) continue;
      if (dbf::TableFields(h).Items[j].FieldType != 'C' || !dbf::ReadsAsPlainText(h, j)) continue;
      std::size_t blanks = 0;
      sample += dbf::ReadPlainText(h, j, scratch, blanks);
      sample += ' ';
    }
  }
  return sample;
}

// The code page a text of A shows, for a message to show it in: that of
// A's field, else of the text with A's other text, else A's mark or .cpg;
// 0 when none tells.
int CodePageOfA(const Tables& t, std::string_view text) {
  if (t.fieldCodePage != 0) return t.fieldCodePage;
  try {
    std::string sample(text);
    sample += ' ';
    if (t.openA) sample += HeadSample(*t.openA, dbf::kNoField);
    if (const int shown = dbf::TextCodePageOf(sample); shown != 0) return shown;
    if (t.openA) {
      if (const int marked = dbf::MarkedCodePage(dbf::GetHeader(*t.openA)); marked != 0)
        return marked;
    }
    return t.files ? dbf::CpgCodePage(*t.files, t.pathA) : 0;
  } catch (const std::exception&) {
    return 0;  // what cannot be read tells nothing; the message is said all the same
  }
}

// The same for a text of B, told by B's columns as read.
int CodePageOfB(const Tables& t, std::string_view text) {
  if (t.keyCodePage != 0) return t.keyCodePage;
  try {
    std::string sample(text);
    sample += ' ';
    if (t.columnsB) sample += ColumnSample(t.columnsB->Keys) + ColumnSample(t.columnsB->Values);
    if (const int shown = dbf::TextCodePageOf(sample); shown != 0) return shown;
    if (t.markB != 0) return t.markB;
    return t.files ? dbf::CpgCodePage(*t.files, t.pathB) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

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

std::size_t Column::Add(FieldValue value) {
  held_.push_back(std::move(value));
  const std::size_t place = held_.size() - 1;
  if (!places_.empty()) places_.push_back(static_cast<std::uint32_t>(place));
  return place;
}

void Column::AddShared(std::size_t place) {
  if (places_.empty()) {
    // From the first record that shares on, every record names its place.
    places_.reserve(held_.capacity());
    for (std::size_t record = 0; record < held_.size(); ++record)
      places_.push_back(static_cast<std::uint32_t>(record));
  }
  // B's record count is a 32-bit number: every place fits.
  places_.push_back(static_cast<std::uint32_t>(place));
}

std::uint64_t Column::HeldTextBytes() const {
  std::uint64_t bytes = 0;
  for (const FieldValue& v : held_)
    bytes += TextSize(v);
  return bytes;
}

bool KeyEquals(const FieldValue& key, const FieldValue& value) {
  const Kind k = KindOf(key);
  const Kind v = KindOf(value);
  if (k == kText && v == kText) return TextOf(key) == TextOf(value);
  if (k == kText) return TextAs(v, TextOf(key)) == NumberOf(value);
  if (v == kText) return NumberOf(key) == TextAs(k, TextOf(value));
  return NumberOf(key) == NumberOf(value);
}

std::size_t WalkKeys(const Column& keys, const FieldValue& value) {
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

KeyIndex::KeyIndex(const Column& keys) : keys_(keys) {
  if (keys.empty()) return;
  const Kind first = KindOf(keys[0]);
  textKeys_ = first == kText;
  std::size_t slots = 2;
  while (slots < 2 * keys.size())
    slots *= 2;
  slots_.resize(slots);
  mask_ = slots - 1;
  std::size_t nextOwnPlace = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A key sharing an earlier key's value would be found equal to it and
    // not added: its text, however long, is not hashed again.
    const std::size_t place = keys.PlaceOf(i);
    if (place < nextOwnPlace) continue;
    nextOwnPlace = place + 1;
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
  const auto* own = std::get_if<std::string>(&value);
  if (own && *own == e.Text()) {
    const std::string text = dbf::ShownText(e.Text(), CodePageOfA(t, e.Text()));
    return dbf::ConversionError::Saying(
        e.Text(), e.Expected(),
        dbf::Trf(texts.textOfA, text, t.fieldA, t.fileA, t.keyB, t.fileB, record));
  }
  const std::string text = dbf::ShownText(e.Text(), CodePageOfB(t, e.Text()));
  return dbf::ConversionError::Saying(
      e.Text(), e.Expected(),
      dbf::Trf(texts.keyOfB, text, t.keyB, t.fileB, t.fieldA, t.fileA, record, t.fileA));
}

std::string RecordPlace(std::size_t record, const std::string& field, const std::string& file) {
  return dbf::Trf("record %d, field %s of %s", record, field, file);
}

// About what holding n values of a field as FieldValue takes; the memo texts
// that records share are counted apart (MemoTextsMemory).
std::uint64_t ValuesMemory(const dbf::TDBF_Field& f, std::uint64_t n) {
  constexpr std::size_t kInPlace = 15;  // texts this short live inside the value
  std::uint64_t each = sizeof(FieldValue);
  if (f.FieldType == 'M') {
    each += sizeof(std::uint32_t);  // the place of a value records share
  } else if (f.FieldType == 'C' && f.Width() > kInPlace) {
    each += f.Width() + 1;
  }
  return each * n;
}

// The memo texts of a table only read together hold at most its memo file,
// however many records name each of them.
std::uint64_t MemoTextsMemory(const dbf::TDBF_Table& b, const dbf::TDBF_Field& key,
                              const dbf::TDBF_Field& value) {
  return key.FieldType == 'M' || value.FieldType == 'M' ? dbf::MemoFileSize(b) : 0;
}

// What reading a memo of B finds amiss is said for each record that names
// it, as reading every record says it: a text is shared without being read
// again only while no read of B has said anything.
class ReadsSkipped {
 public:
  explicit ReadsSkipped(const dbf::TDBF_Table& b) : b_(b), said_(dbf::TableWarnings(b).size()) {}
  bool Allowed() {
    if (allowed_ && dbf::TableWarnings(b_).size() != said_) allowed_ = false;
    return allowed_;
  }

 private:
  const dbf::TDBF_Table& b_;
  std::size_t said_;
  bool allowed_ = true;
};

// One field of B read into its column, record by record. A record naming a
// memo block an earlier record named shares the text read then. With
// trimEnd, the texts of a character field lose their end blanks.
class ColumnReader {
 public:
  ColumnReader(dbf::TDBF_Table& b, std::uint8_t field, ReadsSkipped& skipped, bool trimEnd = false)
      : b_(b),
        field_(field),
        memo_(dbf::TableFields(b).Items[field].FieldType == 'M'),
        trimEnd_(trimEnd && dbf::TableFields(b).Items[field].FieldType == 'C'),
        skipped_(skipped) {}

  // The field of the record at the cursor into column; returns the bytes of
  // text read for it.
  std::size_t Read(Column& column) {
    std::optional<std::uint32_t> block;
    if (memo_) block = dbf::MemoBlockAt(b_, field_);
    if (block) {
      if (auto it = placeOfBlock_.find(*block); it != placeOfBlock_.end()) {
        std::size_t read = 0;
        if (!skipped_.Allowed()) {
          dbf::ReadFieldValue(b_, field_, reread_);
          read = TextSize(reread_);
        }
        column.AddShared(it->second);
        return read;
      }
    }
    FieldValue value = dbf::GetFieldValue(b_, field_);
    if (auto* text = std::get_if<std::string>(&value); text && trimEnd_)
      text->resize(WithoutEndBlanks(*text).size());
    const std::size_t read = TextSize(value);
    const std::size_t place = column.Add(std::move(value));
    if (block && read >= kSharedMemoFrom) placeOfBlock_.emplace(*block, place);
    return read;
  }

 private:
  dbf::TDBF_Table& b_;
  std::uint8_t field_;
  bool memo_;
  bool trimEnd_;
  ReadsSkipped& skipped_;
  std::unordered_map<std::uint32_t, std::size_t> placeOfBlock_;
  FieldValue reread_;  // a shared text read again for what the read says
};

TableB ReadLookupList(const ReplaceRequest& request, const Run& run, Tables& t) {
  dbf::TDBF_Table b(*run.options.Files);
  OpenOrThrow(b, request.PathB, "r", run);
  t.keyStored = StoredName(b, request.KeyB, t.fileB);
  t.valueStored = StoredName(b, request.ValueB, t.fileB);
  t.keyB = dbf::Cp1251ToUtf8(t.keyStored);
  t.valueB = dbf::Cp1251ToUtf8(t.valueStored);
  t.markB = dbf::MarkedCodePage(dbf::GetHeader(b));
  const std::uint32_t records = dbf::GetHeader(b).RecordCount;
  const std::uint8_t key = dbf::FieldIndexByName(b, t.keyStored);
  const std::uint8_t value = dbf::FieldIndexByName(b, t.valueStored);
  const dbf::TDBF_Fields& fields = dbf::TableFields(b);
  const dbf::TDBF_Field& keyField = fields.Items[key];
  const dbf::TDBF_Field& valueField = fields.Items[value];
  t.keysAreCharacters = keyField.FieldType == 'C';
  dbf::CheckMemory(t.fileB, ValuesMemory(keyField, records) + ValuesMemory(valueField, records) +
                                MemoTextsMemory(b, keyField, valueField));
  TableB list;
  list.Keys.Reserve(records);
  list.Values.Reserve(records);
  ReadsSkipped skipped(b);
  ColumnReader keys(b, key, skipped, run.options.TrimKeys);
  ColumnReader values(b, value, skipped);
  const std::string* reading = &t.keyB;  // the field a conversion error is of
  std::size_t textSinceLook = 0;
  try {
    for (dbf::FirstRecord(b, true); !dbf::IsEof(b); dbf::NextRecord(b, true)) {
      if (list.Keys.size() % kKeysBetweenStopLooks == 0 || textSinceLook >= kTextBetweenStopLooks) {
        run.progress.StopIfAsked();
        textSinceLook = 0;
      }
      reading = &t.keyB;
      textSinceLook += keys.Read(list.Keys);
      reading = &t.valueB;
      textSinceLook += values.Read(list.Values);
    }
  } catch (const dbf::ConversionError& e) {
    t.columnsB = &list;
    const int codePage = CodePageOfB(t, e.Text());
    t.columnsB = nullptr;  // the columns go with this function
    throw e.ShownIn(codePage).At(RecordPlace(dbf::CursorRecord(b), *reading, t.fileB));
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
  // The field stores texts as they stand, cut to its width (not N, D, L, M).
  bool holdsText = false;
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
  const char type = a.def.FieldType;
  a.holdsText = type != 'N' && type != 'D' && type != 'L' && type != 'M';
}

// A's value of the record read, trimmed.
void ReadValue(TableA& a, FieldValue& v, const Tables& t, std::size_t record) {
  try {
    dbf::ReadFieldValueTrimmed(a.table, a.field, v);
  } catch (const dbf::ConversionError& e) {
    throw e.ShownIn(CodePageOfA(t, e.Text())).At(RecordPlace(record, t.fieldA, t.fileA));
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

// Texts too long for A's field, as the pass counts them.
struct TextCutCount {
  std::uint64_t count = 0;
  std::uint64_t firstRecord = 0;
};

// Whether B's value loses more than blanks to the width of A's field, which
// stores texts as they stand.
bool CutToFit(const TableA& a, const FieldValue& found) {
  const std::size_t width = a.def.Width();
  if (const auto* text = std::get_if<std::string>(&found))
    return text->size() > width && WithoutEndBlanks(*text).size() > width;
  if (std::holds_alternative<std::monostate>(found)) return false;
  return dbf::ValueToFieldText(found, a.def.FieldType, a.def.Size).size() > width;
}

void PutFound(dbf::TDBF_Table& copy, const TableA& a, const FieldValue& found, const Tables& t,
              std::size_t record, TextCutCount& cuts) {
  try {
    dbf::SetFieldValueAt(copy, a.field, found);
  } catch (const dbf::ConversionError& e) {
    // The text that does not fit A's field is B's.
    throw e.ShownIn(CodePageOfB(t, e.Text())).At(RecordPlace(record, t.fieldA, t.fileA));
  }
  if (a.holdsText && CutToFit(a, found)) {
    if (cuts.count++ == 0) cuts.firstRecord = record;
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
    throw e.ShownIn(CodePageOfA(t, e.Text())).At(RecordPlace(record, t.fieldA, t.fileA));
  }
}

// What the pass keeps from record to record.
struct Scratch {
  FieldValue value;
  std::string text;
  TextCutCount cuts;
};

// One record read from A, its new value in the copy's record buffer; the
// key of B found, or npos.
std::size_t ReplaceValue(TableA& a, dbf::TDBF_Table& copy, const TableB& list, KeyIndex& index,
                         const Tables& t, std::size_t record, Scratch& scratch) {
  ReadValue(a, scratch.value, t, record);
  const std::size_t j = FindKey(index, scratch.value, t, record);
  CopyRecord(a, copy);
  if (j == KeyIndex::npos) {
    PutOwn(copy, a, scratch.value, t, record);
  } else {
    PutFound(copy, a, list.Values[j], t, record, scratch.cuts);
  }
  return j;
}

// ReplaceValue for a text field of A and text keys of B: the text is looked
// up and put back as it stands in the record, never made a value.
std::size_t ReplaceText(TableA& a, dbf::TDBF_Table& copy, const TableB& list, KeyIndex& index,
                        const Tables& t, std::size_t record, Scratch& scratch) {
  std::size_t blanks = 0;
  const std::string_view text =
      dbf::TrimControls(dbf::ReadPlainText(a.table, a.field, scratch.text, blanks));
  const std::size_t j = index.FindText(text);
  CopyRecord(a, copy);
  if (j == KeyIndex::npos) {
    dbf::SetFieldTextAt(copy, a.field, text);
  } else {
    PutFound(copy, a, list.Values[j], t, record, scratch.cuts);
  }
  return j;
}

// The one pass over A: each record, as it is read, gets its new value and
// is written to the same place in the copy. A value that cannot be compared
// or stored ends the pass at its record, the copy unfinished.
void ReplaceRecords(TableA& a, dbf::TDBF_Table& copy, const TableB& list, KeyIndex& index,
                    const Tables& t, const Run& run, ReplaceResult& result) {
  const std::size_t keys = list.Keys.size();
  const std::size_t total = keys + dbf::GetHeader(a.table).RecordCount;
  const bool texts = dbf::ReadsAsPlainText(a.table, a.field) && index.AllTexts();
  Scratch scratch;
  std::size_t textSinceLook = 0;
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
      textSinceLook += TextSize(list.Values[j]);
    }
    textSinceLook += TextSize(scratch.value);
    if (record % kRecordsBetweenReports == 0 || keys + record == total) {
      run.progress.ShowRows(keys + record, total);
      run.progress.StopIfAsked();
      textSinceLook = 0;
    } else if (textSinceLook >= kTextBetweenStopLooks) {
      run.progress.StopIfAsked();
      textSinceLook = 0;
    }
  }
  if (scratch.cuts.count > 0)
    result.TextsCut.push_back({t.fieldA, scratch.cuts.count, scratch.cuts.firstRecord});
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

// The tables' files as the pass's messages name them, and where they are.
Tables NamesOf(const ReplaceRequest& request, const Run& run) {
  Tables t;
  t.fileA = request.PathA + ".dbf";
  t.fileB = request.PathB + ".dbf";
  t.files = run.options.Files;
  t.pathA = request.PathA;
  t.pathB = request.PathB;
  return t;
}

bool IsHighByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

std::size_t HighBytes(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), IsHighByte));
}

// The text up to its n-th byte from 0x80 on, and the rest of the word that
// byte is in.
std::string UpToHighBytes(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < n; ++at)
    seen += IsHighByte(text[at]) ? 1 : 0;
  while (at < text.size() && IsHighByte(text[at]))
    ++at;
  return std::string(text.substr(0, at));
}

// Text of code page from (866 or 1251) in the other one.
std::string InOtherCodePage(std::string_view text, int from) {
  return from == 866 ? dbf::OemToAnsi(text) : dbf::AnsiToOem(text);
}

int OtherCodePage(int codePage) {
  return codePage == 866 ? 1251 : 866;
}

struct CodePages {
  int a = 0;
  int b = 0;
};

// Whether a byte from 0x80 on is a Cyrillic letter in codePage.
bool IsLetterIn(unsigned char b, int codePage) {
  if (codePage == 1251) return b >= 0xC0 || b == 0xA8 || b == 0xB8;  // А..я, Ё, ё
  return (b >= 0x80 && b <= 0xAF) || (b >= 0xE0 && b <= 0xF1);       // А..п, р..я, Ё, ё
}

// Whether a short text reads as Russian in codePage: its bytes from 0x80 on
// are letters there, but for a sign among eight of them ("№", "«"), and,
// taken thrice for the pairs of letters a reading needs, its steps from
// letter to letter are those of Russian words.
bool ReadsAsRussianIn(const std::string& text, int codePage) {
  std::size_t letters = 0;
  std::size_t signs = 0;
  for (const char c : text) {
    if (!IsHighByte(c)) continue;
    ++(IsLetterIn(static_cast<unsigned char>(c), codePage) ? letters : signs);
  }
  constexpr std::size_t kLettersPerSign = 8;
  return signs * kLettersPerSign <= letters &&
         dbf::TextCodePageOf(text + ' ' + text + ' ' + text) == codePage;
}

// The code pages of A's text and B's keys, told by both samples where one
// alone cannot tell (a few short texts). Each is cut to as many bytes of
// Cyrillic letters as the other has, so that neither outweighs the other.
// Read together, they show one code page: both are in it. They differ when
// B's text put into A's code page reads as Russian together with A's, A's
// put into B's code page reads so together with B's, and each reads as
// Russian in its own; a sample in one code page whose letters the other
// turns into signs or blanks passes only one of these. Anything else, or
// what contradicts a code page one alone shows, tells nothing more than
// each alone.
CodePages ReadTogether(std::string_view a, std::string_view b, CodePages alone) {
  const std::size_t letters = std::min(HighBytes(a), HighBytes(b));
  if (letters == 0) return alone;
  const std::string cutA = UpToHighBytes(a, letters);
  const std::string cutB = UpToHighBytes(b, letters);
  const auto fits = [&](int codePageA, int codePageB) {
    return (alone.a == 0 || alone.a == codePageA) && (alone.b == 0 || alone.b == codePageB);
  };
  if (const int same = dbf::TextCodePageOf(cutA + ' ' + cutB); same != 0)
    return fits(same, same) ? CodePages{same, same} : alone;
  CodePages differ;
  int ways = 0;
  for (const int codePageA : {866, 1251}) {
    const int codePageB = OtherCodePage(codePageA);
    if (fits(codePageA, codePageB) &&
        dbf::TextCodePageOf(cutA + ' ' + InOtherCodePage(cutB, codePageB)) == codePageA &&
        dbf::TextCodePageOf(InOtherCodePage(cutA, codePageA) + ' ' + cutB) == codePageB &&
        ReadsAsRussianIn(cutA, codePageA) && ReadsAsRussianIn(cutB, codePageB)) {
      differ = {codePageA, codePageB};
      ++ways;
    }
  }
  return ways == 1 ? differ : alone;
}

// The code pages A's field and B's keys show: each alone, or read together
// where only one tells or neither does. A's first records are read for it
// only when B's keys have letters of either code page.
CodePages CodePagesOf(TableA& a, const TableB& list, const Tables& t) {
  CodePages alone{dbf::FieldTextCodePage(a.table, a.field), t.keyCodePage};
  if ((alone.a != 0 && alone.b != 0) || a.def.FieldType != 'C' || !t.keysAreCharacters)
    return alone;
  const std::string keys = ColumnSample(list.Keys);
  if (HighBytes(keys) == 0) return alone;
  return ReadTogether(HeadSample(a.table, a.field), keys, alone);
}

// A key of B's character field that ends in blanks never equals a value of
// A's text field, which is compared trimmed: a pass over tables whose keys
// are shorter than their field would replace nothing without a word.
std::uint64_t KeysEndingInBlanks(const TableA& a, const TableB& list, const Tables& t,
                                 const Run& run) {
  const char type = a.def.FieldType;
  if (run.options.TrimKeys || !t.keysAreCharacters || type == 'N' || type == 'D' || type == 'L')
    return 0;
  std::uint64_t count = 0;
  for (std::size_t record = 0; record < list.Keys.size(); ++record) {
    const auto* key = std::get_if<std::string>(&list.Keys[record]);
    if (key && !key->empty() && IsEndBlank(key->back())) ++count;
  }
  return count;
}

void WarnOfKeysEndingInBlanks(std::uint64_t count, const TableB& list, const Tables& t,
                              const Run& run) {
  if (count == 0) return;
  run.progress.Warn(dbf::Trn(
      "%s: %d of %d keys of field %s ends in blanks and can never equal a value of A, which is "
      "compared trimmed; %s compares it trimmed",
      "%s: %d of %d keys of field %s end in blanks and can never equal a value of A, which is "
      "compared trimmed; %s compares them trimmed",
      count, t.fileB, count, list.Keys.size(), t.keyB, run.options.TrimKeysChoice));
}

// A opened to be read as the table the put will replace, still as the put
// found it, its field looked up; what its text and B's keys show of their
// code pages, and the keys that cannot match, are the first things the
// result tells; a .cpg of A or B naming a code page these tools do not read
// is warned of.
ReplaceResult CheckTableA(TableA& a, dbf::TablePut& put, const ReplaceRequest& request,
                          const TableB& list, const Run& run, Tables& t) {
  OpenTableA(a, put.Table(), request, run, t);
  t.openA = &a.table;
  put.CheckUnchanged();
  ReplaceResult result;
  const CodePages shown = CodePagesOf(a, list, t);
  result.TextCodePageA = shown.a;
  result.TextCodePageB = shown.b;
  t.fieldCodePage = shown.a;
  t.keyCodePage = shown.b;
  WarnOfCodePages(result, t, run);
  result.KeysEndingInBlanks = KeysEndingInBlanks(a, list, t, run);
  WarnOfKeysEndingInBlanks(result.KeysEndingInBlanks, list, t, run);
  for (const std::string* table : {&request.PathA, &request.PathB}) {
    if (std::string cpg = dbf::ForeignCpgWarning(*run.options.Files, *table); !cpg.empty())
      run.progress.Warn(cpg);
  }
  return result;
}

// The copy of A built at building, every record of A read once and written
// there with its new value, and closed: complete, but not yet in A's place.
void BuildCopy(TableA& a, dbf::TDBF_Table& copy, const std::string& building, const TableB& list,
               KeyIndex& index, const Tables& t, const Run& run, ReplaceResult& result) {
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
void WriteTableA(TableA& a, dbf::TablePut& put, const TableB& list, KeyIndex& index,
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
  Tables t = NamesOf(request, run);
  const TableB list = ReadLookupList(request, run, t);
  t.columnsB = &list;
  KeyIndex index(list.Keys);
  TableA a(*run.options.Files);
  ReplaceResult result = CheckTableA(a, put, request, list, run, t);
  WriteTableA(a, put, list, index, t, run, result);
  return result;
}

}  // namespace

std::string TextCutWarningLine(const TextCuts& cut) {
  return dbf::Trn(
      "warning: %d text too long for field %s cut to its width; the first in record %d",
      "warning: %d texts too long for field %s cut to its width; the first in record %d", cut.Count,
      cut.Count, cut.Field, cut.FirstRecord);
}

std::string TextCutNotice(const std::vector<TextCuts>& cuts) {
  if (cuts.empty()) return {};
  std::string notice = dbf::Tr("Texts longer than their field were cut:");
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    notice += k == 0 ? " " : ", ";
    notice += dbf::Trf("%s (%d, the first in record %d)", cuts[k].Field, cuts[k].Count,
                       cuts[k].FirstRecord);
  }
  return notice;
}

ReplaceResult ReplaceFieldValues(const ReplaceRequest& request, const dbf::RunProgress& progress,
                                 const ReplaceOptions& options) {
  try {
    return Pass(request, Run{progress, options});
  } catch (const std::bad_alloc&) {
    throw dbf::OutOfMemory(
        dbf::Trf("not enough memory for the pass over %s", request.PathA + ".dbf"));
  }
}

TableB ReadTableB(const ReplaceRequest& request, const dbf::RunProgress& progress,
                  const ReplaceOptions& options) {
  const Run run{progress, options};
  Tables t = NamesOf(request, run);
  return ReadLookupList(request, run, t);
}

}  // namespace replace
