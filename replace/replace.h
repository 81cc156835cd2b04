// The field replacement of fieldreplace, without windows: in table A, the
// value of one field is replaced by table B's value field wherever B's key
// field equals it.
//
//   ReplaceFieldValues  one pass: B read once (a memo text that many of its
//                       records name held once), then every record of A, as it
//                       is read, written again with its new value, its
//                       deletion flag as it was. A's value is
//                       trimmed, B's keys are not (unless TrimKeys asks for
//                       it); the first equal key of B in file order wins;
//                       where none is equal, A's field gets its own
//                       (trimmed) value back.
//   KeyEquals           the equality of a key of B and a value of A across
//                       kinds; dbf::ConversionError when a text cannot be read
//                       as the other side's kind.
//
// The new A is built beside the old one and put in its place when complete:
// a pass that meets an error, is stopped or is killed changes nothing in A.
// A that may not be changed (see dbf::TablePut) is refused before any work.
// Names and texts are code page 1251; paths are native. Errors and warnings
// are UTF-8, in the language dbf::SpeakLanguage chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/progress.h"

namespace replace {

struct ReplaceRequest {
  std::string PathA;   // table A without extension
  std::string FieldA;  // the field of A to replace
  std::string PathB;
  std::string KeyB;    // the field of B whose values are compared with A's
  std::string ValueB;  // the field of B whose values go into A
};

// How long the window waits for a table another program holds: the user
// sees the wait and can end it sooner, so it may be long.
constexpr std::int32_t kWindowWaitLimitMs = 60000;

struct ReplaceOptions {
  // A table held by another program is waited for this long, and no longer
  // once the progress's Cancelled or Stopped answers true.
  std::int32_t WaitLimitMs = 10000;
  // Where the tables are: the disk, or what a test hands in.
  dbf::FileSystem* Files = &dbf::OsFileSystem();
  // B's character keys compared without the blanks (and control characters)
  // at their end, as A's values are: a key shorter than its field then
  // matches. Off, a key keeps them and matches no text of A.
  bool TrimKeys = false;
  // How the user turns TrimKeys on, as the warning that keys ending in
  // blanks cannot match names it: the batch tool's option, the window's
  // check box.
  std::string TrimKeysChoice = "--trim-keys";
};

// A field name that the table does not have; what() names the table and
// lists its fields.
class UnknownField : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Texts compare byte for byte; numbers, dates (as day serials) and logical
// values (true = -1) compare as numbers; a text against one of those is first
// read as that kind.
bool KeyEquals(const dbf::FieldValue& key, const dbf::FieldValue& value);

// The values of one field of B in record order. Records may share a value:
// a long memo text that many records name is held once, each of them naming
// its place.
class Column {
 public:
  std::size_t size() const { return places_.empty() ? held_.size() : places_.size(); }
  bool empty() const { return size() == 0; }
  const dbf::FieldValue& operator[](std::size_t record) const { return held_[PlaceOf(record)]; }
  // Where the value of the record is held: records with one place share it,
  // and a record that added its value has a place no record before it has.
  std::size_t PlaceOf(std::size_t record) const {
    return places_.empty() ? record : places_[record];
  }
  void Reserve(std::size_t records) { held_.reserve(records); }
  // The next record, with a value of its own; returns its place.
  std::size_t Add(dbf::FieldValue value);
  // The next record, sharing the value held at place.
  void AddShared(std::size_t place);
  // The bytes of the texts held, each shared one once.
  std::uint64_t HeldTextBytes() const;

 private:
  std::vector<dbf::FieldValue> held_;
  // Per record, the place of its value; empty while no record shares one.
  std::vector<std::uint32_t> places_;
};

// The first key equal to a value, found as a walk over the keys in order
// would find it (errors included) without walking: every key of B comes from
// one field, so the keys share one kind and can be hashed.
class KeyIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  explicit KeyIndex(const Column& keys);
  KeyIndex(const Column&&) = delete;  // the keys must outlive the index
  std::size_t Find(const dbf::FieldValue& value);
  // Whether every key is a text (or there is none): a text is then found
  // with FindText, as Find would find it, without being made a value.
  bool AllTexts() const { return uniform_ && textKeys_; }
  std::size_t FindText(std::string_view text);

 private:
  // The keys sit in an open-addressed table of at most half full slots: a
  // look-up reads a slot or two and the key a matching hash names, where a
  // table of linked nodes would miss the cache at every link.
  struct Slot {
    std::uint32_t hash = 0;   // the high half of the key's hash
    std::uint32_t place = 0;  // the key's index + 1; 0 for an empty slot
  };
  // The first key with that hash that same accepts; npos when none. With
  // add, the key at index i takes the empty slot met first.
  template <class Same>
  std::size_t Probe(std::uint64_t hash, const Same& same, std::size_t add = npos);
  std::size_t FindNumber(double number);
  // Text keys read as one kind of the values: the numbers they give, up to the
  // first text that is none, which a walk would stop at with an error.
  struct ConvertedKeys {
    bool built = false;
    std::unordered_map<double, std::size_t> first;
    std::size_t firstBad = npos;
  };
  ConvertedKeys& Converted(int kind);

  const Column& keys_;
  bool textKeys_ = true;
  bool uniform_ = true;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  ConvertedKeys converted_[4];
};

// The first key equal to the value by walking the keys in order; npos when
// none is.
std::size_t WalkKeys(const Column& keys, const dbf::FieldValue& value);

// Texts of B too long for A's field cut to its width, losing more than
// blanks: in which field, how many, and the record of A the first was in.
struct TextCuts {
  std::string Field;  // as the pass's messages name it (UTF-8)
  std::uint64_t Count = 0;
  std::uint64_t FirstRecord = 0;
  friend bool operator==(const TextCuts&, const TextCuts&) = default;
};
// The batch tool's warning line for one field (UTF-8, no newline).
std::string TextCutWarningLine(const TextCuts& cut);
// The window's one-line notice for all fields (UTF-8); empty text when
// nothing was cut.
std::string TextCutNotice(const std::vector<TextCuts>& cuts);

// What a pass did: every record of A read is either replaced or matched
// no key of B.
struct ReplaceResult {
  std::uint64_t Read = 0;       // records of A read (and written)
  std::uint64_t Replaced = 0;   // values of A that took a value of B
  std::uint64_t Unmatched = 0;  // records of A whose value no key of B equalled
  // The code page (866, 1251) the text of A's field and of B's key field
  // shows, each alone or, where one is too short to tell, both read
  // together; 0 where it shows none. When both show one and they differ,
  // the pass warns through its progress before it reads A: no key can match.
  int TextCodePageA = 0;
  int TextCodePageB = 0;
  // When A's field holds text and TrimKeys is off: the keys of B's character
  // key field that end in blanks, which no value of A can equal. When there
  // are any, the pass warns through its progress before it reads A.
  std::uint64_t KeysEndingInBlanks = 0;
  // Where numbers too wide for A's field were cut to fit it.
  std::vector<dbf::FieldCuts> Cuts;
  // Where texts too long for A's field were cut to fit it.
  std::vector<TextCuts> TextsCut;
};

// Runs one pass. The pass tells progress, now and then, the work done of the
// work there is (B's records read, then A's records written);
// a stop asked through progress leaves A as it was; what the tables' reads
// found amiss (records or a memo file missing in B, memo texts cut) goes to
// its Warning. Field names match as FindField matches them, or in their
// 866 form. Raises UnknownField for a name a table lacks and dbf::FileError
// for a table that cannot be opened, that lacks records its header counts
// (A), or that would not fit in memory (B), all before A is read;
// dbf::ConversionError for a value that cannot be compared or stored (naming
// table, field and record, the value shown as its table's text shows its
// code page, dbf::ShownText), dbf::FileError for a failed write, and
// dbf::OutOfMemory for a failed allocation, each leaving A as it was.
ReplaceResult ReplaceFieldValues(const ReplaceRequest& request,
                                 const dbf::RunProgress& progress = {},
                                 const ReplaceOptions& options = {});

// B's key field and value field, as the pass holds them while it reads A.
struct TableB {
  Column Keys;
  Column Values;
};

// B read as ReplaceFieldValues reads it before A, with the same errors and
// stops; for a look at what a pass holds.
TableB ReadTableB(const ReplaceRequest& request, const dbf::RunProgress& progress = {},
                  const ReplaceOptions& options = {});

}  // namespace replace
