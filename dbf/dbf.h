// DBF_File: dBASE III tables (".dbf" with a ".dbt" memo file) for both
// programs.
//
//   CreateTableFile    makes a new, empty table from a field list.
//   TDBF_Table         a handle: OpenTable, walk the records through one record
//                      buffer (FirstRecord, NextRecord, ReadRecord, WriteRecord,
//                      ...), CloseTable, which writes the header back.
//   SetFieldValue,     typed access to the fields of the record buffer, with
//   GetFieldValue      memo texts and the 866/1251 conversion of the handle.
//
// dBASE IV, FoxPro 2.x and Visual FoxPro tables, with their memo files, are
// read as well, each field as the nearest dBASE III field (TableKindName);
// they are never written.
//
// A table is named by its path without extension. Text is code page 1251 bytes
// on the program side. Failures to create or write raise FileError; a stored
// date that is no date raises ConversionError; everything else reports through
// results (an open that fails returns false, unknown names give index 255).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dbf/file_layer.h"
#include "dbf/messages.h"

namespace dbf {

// Where the table code tells what it found amiss and read around, or did
// and left on its own (a put set aside, a file it could not remove): one
// line, UTF-8, naming the file. Left empty, nobody is told.
using WarnFunction = std::function<void(const std::string& warning)>;

// What a ConversionError says a text should have been. Expected() keeps the
// English word; the message says it in the language spoken.
namespace expected {
inline constexpr const char* kDate = N_("date");
inline constexpr const char* kNumber = N_("number");
inline constexpr const char* kBoolean = N_("boolean");
inline constexpr const char* kInteger = N_("integer");
inline constexpr const char* kIntegerValue = N_("integer value");
inline constexpr const char* kJulianDay = N_("Julian day");
}  // namespace expected

// A text that cannot be read as the value it has to be (a date, a number):
// "'20261345' is not a valid date", expected one of the words above.
// what() is UTF-8; Text() holds the bytes as they came (code page 1251).
class ConversionError : public std::runtime_error {
 public:
  ConversionError(const std::string& text, const std::string& expected);
  // An error about text in words of its own (UTF-8).
  static ConversionError Saying(const std::string& text, const std::string& expected,
                                const std::string& message);
  const std::string& Text() const { return text_; }
  const std::string& Expected() const { return expected_; }
  // The same error, saying where it happened: "'20261345' is not a valid
  // date (source row 5001, field DAY of out.dbf)".
  ConversionError At(const std::string& place) const;
  // The same error with its text shown as text of codePage is shown
  // (ShownText), for a caller that knows where the text came from; an error
  // in words of its own (Saying, At) is left as it is.
  ConversionError ShownIn(int codePage) const;

 private:
  struct Message {};
  ConversionError(Message, const std::string& text, const std::string& expected,
                  const std::string& message);
  std::string text_;
  std::string expected_;
  bool ownWords_ = false;  // the message is Saying's or At's, not made of the text here
};

// ---------------------------------------------------------------- memory

// Bytes of memory the program can still be given before the system has to
// refuse or kill it: what the kernel counts available, free swap included,
// within the limit of the program's control group.
std::uint64_t AvailableMemory();
// Tests set what AvailableMemory answers; nullopt asks the system again.
void SetAvailableMemoryForTesting(std::optional<std::uint64_t> bytes);
// A run that would hold needed bytes is refused before it starts to grow:
// raises FileError(file, "about 48 GB would be held in memory, 22 GB are
// available") when needed exceeds AvailableMemory().
void CheckMemory(const std::string& file, std::uint64_t needed);
// The error for a failed allocation, its message saying for what:
// "not enough memory for the rows of people.dbf".
class OutOfMemory : public std::runtime_error {
 public:
  explicit OutOfMemory(const std::string& message);
};

// ---------------------------------------------------------------- record and header bytes

// The two flag bytes a conversion starts its rows with: a line break, which
// "h0D в начале строк" asks for, or the blank of a record not deleted.
constexpr std::uint8_t kRowStartLineBreak = 10;
constexpr std::uint8_t kRowStartBlank = 32;
// Flag byte of a fresh record buffer, and what an end-of-file byte read as a
// record's flag becomes, unless a handle asks otherwise (TDBF_Table).
constexpr std::uint8_t kDefaultRowStartByte = kRowStartLineBreak;
// Byte 31 of the header and of every descriptor written by CreateTableFile,
// unless the call asks otherwise.
constexpr std::uint8_t kDefaultHeaderTailByte = 10;

// ---------------------------------------------------------------- field values

struct TDate {
  int Year = 1900;
  int Month = 1;
  int Day = 1;
  friend bool operator==(const TDate&, const TDate&) = default;
};

// Empty, integer, number, logical, date or text (code page 1251 bytes).
using FieldValue = std::variant<std::monostate, std::int64_t, double, bool, TDate, std::string>;

bool IsValidDate(int year, int month, int day);
// Days since 30 December 1899, the serial that numbers and dates compare by.
double DateToSerial(const TDate& date);
// The calendar date of a serial (its fraction dropped); nullopt outside years 1..9999.
std::optional<TDate> SerialToDate(double serial);
// The local date of the machine, or the date set for tests.
TDate Today();
void SetTodayForTesting(std::optional<TDate> date);

// The text form of a value: text unchanged; numbers in their shortest decimal
// form of at most 15 significant digits with ","; dates "dd.MM.yyyy";
// "True"/"False"; empty text for empty.
std::string ValueToText(const FieldValue& value);
// The text form of a logical value, "True" or "False".
const char* LogicalText(bool value);
// The shortest decimal form of x with at most 15 significant digits and ",".
std::string FloatToText(double x);
// ParseNumber(FloatToText(x)), without making the text.
long double FloatAsRead(double x);

// ---------------------------------------------------------------- field lists

struct TDBF_Field {
  std::string Name;                // at most 10 characters, case kept
  char FieldType = 0;              // 'C', 'N', 'L', 'D', 'M' or any byte read
  std::uint16_t Displacement = 0;  // first byte inside a record; the flag is byte 0
  std::uint16_t Size = 0;          // low byte width, high byte decimals of N
  std::uint8_t Width() const { return static_cast<std::uint8_t>(Size & 0xFF); }
  std::uint8_t Decimals() const { return static_cast<std::uint8_t>(Size >> 8); }
  friend bool operator==(const TDBF_Field&, const TDBF_Field&) = default;
};

// A table has at most 255 fields; index 255 means "no field".
constexpr std::uint8_t kNoField = 255;
constexpr std::size_t kMaxFields = 255;

struct TDBF_Fields {
  std::vector<TDBF_Field> Items;
  std::size_t ItemCount() const { return Items.size(); }
};

void ClearFieldList(TDBF_Fields& list);
void AddField(TDBF_Fields& list, std::string_view name, char fieldType, std::uint16_t size,
              std::uint8_t decimals);
void AddFieldFromDescriptor(TDBF_Fields& list, const std::uint8_t (&descriptor)[32]);
// Index of the first field named name, Latin letters without case; kNoField if none.
std::uint8_t FindField(const TDBF_Fields& list, std::string_view name);
std::string FieldNameAt(const TDBF_Fields& list, std::size_t index);
TDBF_Field GetFieldDef(const TDBF_Fields& list, std::size_t index);
// Whether path.dbf (or path.DBF) exists in fs.
bool TableFileExists(FileSystem& fs, const std::string& path);
// The same for a run that relies on the answer: a look that fails otherwise
// than "no such file" raises FileError (FileExistsOrThrow).
bool TableFileExistsOrThrow(FileSystem& fs, const std::string& path);
// Whether two table paths lead to the same .dbf file of fs, however spelled
// (links, relative paths, the extension's case).
bool SameTableFile(FileSystem& fs, const std::string& a, const std::string& b);
// The field list of a table of fs, or an empty list when it cannot be opened:
// what a window shows while the user chooses.
TDBF_Fields ReadFieldList(FileSystem& fs, const std::string& path);
// The field list a run relies on. An empty list only for a table that does
// not exist; one another program holds is waited for up to waitLimit ms (no
// longer once cancelled answers true), and one that exists but cannot be
// read raises FileError: taken as empty, it would have the run write a
// table without fields or rows without values. What the open warned of
// (TableWarnings, a stopped run's change it settled among them) goes to warn.
TDBF_Fields ReadFieldListOrThrow(FileSystem& fs, const std::string& path, std::int32_t waitLimit,
                                 const std::function<bool()>& cancelled,
                                 const WarnFunction& warn = {});
// The field list of a table the user chooses, read at once: one that is not
// there, is held by another program or cannot be read raises FileError, so
// that the window refuses it with the reason.
TDBF_Fields ReadChosenFieldList(FileSystem& fs, const std::string& path);

// ---------------------------------------------------------------- table file

struct TDBF_Header {
  std::uint8_t Version = 0;
  std::uint8_t UpdateYear = 0;
  std::uint8_t UpdateMonth = 0;
  std::uint8_t UpdateDay = 0;
  std::uint32_t RecordCount = 0;
  std::uint16_t HeaderLength = 0;
  std::uint16_t RecordLength = 0;
  std::array<std::uint8_t, 20> Reserved{};  // bytes 12..31
};

// The code page the language mark of a header (byte 29) names: 866 for 0x65
// and 0x26, 1251 for 0xC9; 0 for no mark or another code page's. 0x57, which
// shapelib writes into every table, says only "ANSI": readers take it as a
// Western code page, and the Cyrillic text may be in either: 0.
int MarkedCodePage(const TDBF_Header& header);
// The mark other programs know a table of 866 (0x65) or 1251 (0xC9) text by;
// 0, no mark, for any other code page.
std::uint8_t CodePageMark(int codePage);

// Creates or overwrites path.dbf in fs, and path.dbt when a field has type
// M; the header's byte 29 holds codePageMark, byte 31 of it and of every
// descriptor headerTailByte.
// Raises FileError when a file cannot be made or written, also when a table
// holds it open or the list has more than 255 fields.
void CreateTableFile(FileSystem& fs, const std::string& path, const TDBF_Fields& fields,
                     std::uint8_t codePageMark = 0,
                     std::uint8_t headerTailByte = kDefaultHeaderTailByte);

// ---------------------------------------------------------------- table handle

class TableFile;
struct TTableLayout;
struct TMemoReading;

struct TPrivateStaticDBF_Data {
  TPrivateStaticDBF_Data();
  ~TPrivateStaticDBF_Data();

  std::string LastName;  // upper-case name of the field last looked up by name
  std::uint8_t LastIndex = kNoField;
  std::uint16_t LastSize = 0;
  TDBF_Fields Fields;
  bool Writable = false;
  std::uint32_t RecNo = 0;
  std::unique_ptr<TableFile> DbfHandle;
  std::unique_ptr<TableFile> DbtHandle;  // null: the table has no memo file
  // Tables of other kinds than dBASE III: how their fields are kept.
  std::unique_ptr<TTableLayout> Layout;
  std::unique_ptr<TMemoReading> Memo;  // the memo file's format and what was read of it
  TDBF_Header Header;
  std::array<std::uint8_t, 32> DescBuf{};
  std::vector<std::uint8_t> Buffer;  // RecordLength + 1 bytes; empty: no buffer
  std::string OpenFailure;           // why the last OpenTable returned false
  // What the header counts and the file lacks (see MissingRecords).
  std::string MissingRecords;
  // What the open and the reads since found amiss, UTF-8, each naming a file.
  std::vector<std::string> Warnings;
  std::uint64_t MemosCut = 0;  // memo texts cut at kMaxMemoText since the open
  // Memo texts the memo file ends before since the open, and where their
  // one warning is in Warnings.
  struct TMemosShort {
    std::uint64_t Count = 0;
    std::uint32_t FirstRecord = 0;
    std::size_t WarningAt = 0;
    // The record last counted and the blocks counted of it: a record read
    // again does not count again.
    std::uint32_t LastRecord = 0;
    std::vector<std::uint64_t> LastBlocks;
  } MemosShort;
  // Per field, how many numbers since the open were too wide for it and cut.
  std::vector<std::uint64_t> NumbersCut;
  // Per field, the signs the code-page conversion made look-alikes of since
  // the open, reading and writing apart, and the record of the first.
  struct TLookAlikeCount {
    std::uint64_t Count = 0;
    std::uint32_t FirstRecord = 0;
  };
  struct TLookAlikes {
    std::vector<TLookAlikeCount> Read;
    std::vector<TLookAlikeCount> Written;
    std::uint64_t WrittenInAll = 0;
  } LookAlikes;
  // Memo writes that may still be taken back (see HoldMemoWrites).
  struct TMemoUndo {
    bool Holding = false;
    std::uint64_t SizeBefore = 0;
    // Offset and the bytes there before each write, oldest first.
    std::vector<std::pair<std::uint64_t, std::string>> Covered;
  } MemoUndo;
};

// How a handle converts the text of C and M fields between the table and the
// program's side, the numbers the handle's CodePage always had.
enum class CodePageMode : std::uint8_t {
  kNone = 0,            // the bytes as they are
  kTableHolds866 = 1,   // the program's side is 1251
  kTableHolds1251 = 2,  // the program's side is 866
};

struct TDBF_Table {
  // A handle to tables of the operating system's files.
  TDBF_Table();
  // A handle to tables of files, which it keeps for every open until it goes.
  explicit TDBF_Table(FileSystem& files);
  // Writes are buffered: close a writable table with CloseTable, on error
  // paths too, so that a failed write raises FileError. A handle destroyed
  // open flushes what it can, cannot report a failure, and does not write the
  // header.
  ~TDBF_Table();
  TDBF_Table(TDBF_Table&&) noexcept;
  TDBF_Table& operator=(TDBF_Table&&) noexcept;

  std::unique_ptr<TPrivateStaticDBF_Data> Data;
  FileSystem* Files = &OsFileSystem();          // where the table's files are
  bool RawText = false;                         // read fields as their stored text
  CodePageMode CodePage = CodePageMode::kNone;  // how C and M fields are converted
  std::int32_t RetryPeriod = 0;                 // ms, kOpenRetryForPeriod and kOpenRetryCountPaced
  std::int32_t RetryCount = 0;                  // kOpenRetryCount and kOpenRetryCountPaced
  // kOpenWaitWhileHeld waits for a table that another program holds, but no
  // longer than this many ms, and stops early once Cancelled answers true.
  std::int32_t WaitLimit = 10000;
  std::function<bool()> Cancelled;
  // Opened only to read, yet held against every other open, reader or not:
  // the table a run is about to replace. Other reads are shared.
  bool HoldAlone = false;
  // Flag byte of a fresh record buffer, and what an end-of-file byte read as
  // a record's flag becomes.
  std::uint8_t RowStartByte = kDefaultRowStartByte;
};

// How OpenTable tries again when the files cannot be opened at once; the
// numbers are the ones the open kinds always had.
enum OpenKind : std::uint8_t {
  kOpenOnce = 0,
  // Only while another program holds the table, up to WaitLimit ms: a
  // missing file does not appear by waiting.
  kOpenWaitWhileHeld = 1,
  kOpenRetryForPeriod = 2,   // for RetryPeriod ms, whatever the failure
  kOpenRetryCount = 3,       // up to RetryCount attempts
  kOpenRetryCountPaced = 4,  // up to RetryCount attempts, each after RetryPeriod ms
};

// Opens path.dbf (and path.dbt if there is one) of h.Files. Mode "rw"/"wr"
// reads and writes, "w" writes, anything else reads. loadFields reads the
// field descriptors (without them the handle knows only the header);
// makeBuffer makes the record buffer the cursor reads into and writes from.
bool OpenTable(TDBF_Table& h, const std::string& path, std::string_view mode, bool loadFields,
               bool makeBuffer, OpenKind openKind);
// Why the last OpenTable of h failed (empty after a success). A file that
// cannot be a dBASE table (shorter than its header, a header length below 33
// or past the end of the file, record length 0, no end of the descriptors) is
// refused, whatever the mode.
std::string OpenFailure(const TDBF_Table& h);
// Only whole records are counted: a header that counts more than the file
// holds is held to the whole ones, and this says what is missing ("t.dbf:
// header says 4 records, the file holds 3; record 4 is cut short"), empty
// when nothing is. A writable open of such a table fails with this reason.
std::string MissingRecords(const TDBF_Table& h);
// For a table opened to be copied and changed: raises FileError when records
// are missing, as the changed table would either invent or drop them, and
// when the table is of a kind this program only reads (TableKindName).
void RefuseMissingRecords(const TDBF_Table& h);
// What the table's open and reads found amiss and read around, UTF-8, one
// line each naming the file: records missing, a memo file missing for memo
// fields, memo texts without an end cut at kMaxMemoText.
std::vector<std::string> TableWarnings(const TDBF_Table& h);
// The kind of table the open header names, as users know it: "dBASE III"
// (also for any version byte this program does not know), "dBASE IV",
// "FoxPro 2.x", "Visual FoxPro". Tables of the last three are read only:
// their fields read as the nearest dBASE III fields (see README), and a
// writable open of one fails.
std::string TableKindName(const TDBF_Table& h);
// OpenTable with fields and buffer; a table that cannot be opened raises
// FileError naming path.dbf and the reason.
void OpenTableOrThrow(TDBF_Table& h, const std::string& path, std::string_view mode,
                      OpenKind openKind);
// WriteHeader(h, true, true): a writable table's header gets today's date.
void CloseTable(TDBF_Table& h);
// Writes the header of a writable table, with today's date when stampDate;
// closeFiles then closes the files (as CloseTable), else the cursor stays.
void WriteHeader(TDBF_Table& h, bool stampDate, bool closeFiles);
std::uint8_t FieldCount(const TDBF_Table& h);
std::string FieldName(const TDBF_Table& h, std::size_t index);
std::uint8_t FieldIndexByName(const TDBF_Table& h, std::string_view name);
TDBF_Header GetHeader(const TDBF_Table& h);

// ---------------------------------------------------------------- the handle's state, read outside

// What code outside the table code may know of a handle's state block, so
// that it never reads the block itself. Each answers at once, with no copy
// and no allocation: cheap enough for every record. A handle without a
// state block (moved from) answers as a closed table.
//
// The field list of the open table, as its descriptors give it; an empty
// list before an open with fields. The reference is valid until the next
// OpenTable of h or h goes.
const TDBF_Fields& TableFields(const TDBF_Table& h);
// The record the cursor is on, from 1; RecordCount + 1 at the end, 0 for a
// table never opened.
std::uint32_t CursorRecord(const TDBF_Table& h);
// The field the last read or write of a field went to (by index or by name);
// kNoField before any. With CursorRecord it says where a read that failed
// was, for a caller that reads many fields in a loop.
std::uint8_t LastFieldAddressed(const TDBF_Table& h);
// Puts from's record buffer, as last read, into to's: the record as to will
// write it unless changed. For two tables of one record layout (a table and
// the copy CopyTableFrameBeside made of it); only the bytes both buffers
// hold are copied, and nothing without a buffer.
void CopyRecordBuffer(const TDBF_Table& from, TDBF_Table& to);

// The cursor: RecNo counts from 1, RecordCount + 1 is the end (IsEof), and
// for a writable table the place a write appends at.
//
// To record 1; read: load it into the buffer, the cursor staying on it.
void FirstRecord(TDBF_Table& h, bool read);
// To the next record (not past the end); read: load it, as FirstRecord.
void NextRecord(TDBF_Table& h, bool read);
// To record n; a number outside 1..RecordCount leaves the cursor where it is.
void GoToRecord(TDBF_Table& h, std::uint32_t n);
// Writable tables only: to the end, to append; blank: blank the buffer too.
void GoToEnd(TDBF_Table& h, bool blank);
bool IsEof(const TDBF_Table& h);
// Loads the record at the cursor; peek: stay on it, else move to the next;
// blankDeleted: a record marked deleted loads as blanks.
void ReadRecord(TDBF_Table& h, bool peek, bool blankDeleted);
// Writes the buffer at the cursor (at the end: appends); stay: stay on the
// record, else move past it; markDeleted: store it marked deleted.
void WriteRecord(TDBF_Table& h, bool stay, bool markDeleted);
// plain: all blanks after RowStartByte (a fresh record); else BlankRecord.
void ClearRecord(TDBF_Table& h, bool plain);

// Memo texts by first block; used by the field value operations. A text is
// stored followed by two end bytes, as dBASE III ends it; it reads up to the
// first end byte (in a ".fpt" or a dBASE IV ".dbt": its length), but never
// past the end of the file, kMaxMemoText bytes, or the start of the next
// block a record of the table names (with a warning naming the memo file and
// the record): the texts of a table together hold at most its memo file. The
// last long text read is kept, so records naming it one after another do not
// read it again.
constexpr std::size_t kMaxMemoText = std::size_t{16} << 20;
std::string ReadMemo(TDBF_Table& h, std::uint32_t block);
// The first memo block a memo field of the record buffer names; nullopt for
// a field that is no memo field or holds no block number. Records naming the
// same block hold the same text.
std::optional<std::uint32_t> MemoBlockAt(const TDBF_Table& h, std::uint8_t index);
// The size of the open table's memo file in bytes; 0 without one.
std::uint64_t MemoFileSize(const TDBF_Table& h);
std::uint32_t WriteMemo(TDBF_Table& h, std::uint32_t block, std::string_view text);

// Filling existing records, the rules may write memos for a row that a later
// rule rejects; the memo file must then be as it was before the row. From
// HoldMemoWrites on, the bytes each memo write covers are kept, until
// KeepMemoWrites lets the writes stand or UndoMemoWrites puts the memo file
// back as it was at HoldMemoWrites. Accepted rows thus write exactly what
// they would have written unheld.
void HoldMemoWrites(TDBF_Table& h);
void KeepMemoWrites(TDBF_Table& h);
void UndoMemoWrites(TDBF_Table& h);

// ---------------------------------------------------------------- field access

// Stores value into the named field of the record buffer (writable tables only).
void SetFieldValue(TDBF_Table& h, std::string_view name, const FieldValue& value);
// The same for the field at index, for callers that looked the name up once.
void SetFieldValueAt(TDBF_Table& h, std::uint8_t index, const FieldValue& value);
// SetFieldValueAt of the text made of text and blanks blanks after it,
// without that text being made where the field does not need it.
void SetFieldTextAt(TDBF_Table& h, std::uint8_t index, std::string_view text,
                    std::size_t blanks = 0);
FieldValue GetFieldValue(TDBF_Table& h, std::uint8_t index);
// GetFieldValue into a value the caller keeps: reading many records into the
// same value reuses its text buffer.
void ReadFieldValue(TDBF_Table& h, std::uint8_t index, FieldValue& out);
// Whether ReadFieldValue reads the field at index as text without a memo
// behind it: what ReadPlainText reads.
bool ReadsAsPlainText(const TDBF_Table& h, std::uint8_t index);
// The text ReadFieldValue reads from such a field, told as the part before
// its trailing blanks and the count of those blanks: a caller keeping many
// records stores the blanks as a count and never decodes or copies them.
// A decoded text is in scratch, whose buffer is kept from call to call;
// otherwise the view is of the record buffer, valid until the next read.
std::string_view ReadPlainText(TDBF_Table& h, std::uint8_t index, std::string& scratch,
                               std::size_t& blanks);
// ReadPlainText's text written to out, in one pass over the record's bytes:
// out takes the field's bytes up to a NUL, decoded, PlainTextRoom of them at
// most; the text is the first of them (its length returned), its blanks the
// rest.
std::size_t ReadPlainTextTo(TDBF_Table& h, std::uint8_t index, char* out, std::size_t& blanks);
std::size_t PlainTextRoom(const TDBF_Table& h, std::uint8_t index);
// For an N field that ReadFieldValue reads as a number (not RawText): that
// number, and the text it was stored as, up to a NUL (valid until the next
// read).
std::string_view ReadNumberField(TDBF_Table& h, std::uint8_t index, double& value);
// Stores text, the stored text of an N field, into the N field at index as
// it stands when it is exactly what SetFieldValueAt would store there for
// the number the text reads as; false, and nothing stored, otherwise. A
// number copied between like fields is thus not written out again.
bool PutNumberText(TDBF_Table& h, std::uint8_t index, std::string_view text);
// By name: empty text for an unknown name, empty value without a buffer.
FieldValue GetFieldValueByName(TDBF_Table& h, std::string_view name);
// As GetFieldValueByName; a text (any value when RawText) comes back as text
// without blanks and control characters at either end.
FieldValue GetFieldValueTrimmed(TDBF_Table& h, std::string_view name);
// GetFieldValueTrimmed of the field at index into a value the caller keeps,
// as ReadFieldValue does.
void ReadFieldValueTrimmed(TDBF_Table& h, std::uint8_t index, FieldValue& out);
// The buffer as a new record: RowStartByte, blanks, today in dates, "F" in
// logicals and zero in numbers.
void BlankRecord(TDBF_Table& h);
// Whether the field at index holds no text at all in the record buffer (only
// blanks, or a 0x00 first): for a memo field, that it refers to no memo.
bool IsFieldBlank(const TDBF_Table& h, std::uint8_t index);

// A number too wide for its N field is stored cut at the field's width, as
// it always was; these say where that happened since the table was opened,
// in field order, also after CloseTable.
struct FieldCuts {
  std::string Field;
  std::uint64_t Count = 0;
  friend bool operator==(const FieldCuts&, const FieldCuts&) = default;
};
std::vector<FieldCuts> NumbersCut(const TDBF_Table& h);
// The batch tools' warning line for one field (UTF-8, no newline).
std::string CutWarningLine(const FieldCuts& cut);
// The windows' one-line notice for all fields (code page 1251); empty text
// when nothing was cut.
std::string CutNotice(const std::vector<FieldCuts>& cuts);

// A sign one code page has and the other lacks ("«" of 1251, box drawing of
// 866) would keep its byte and become another sign, most often a letter: the
// conversion writes a one-byte look-alike instead ('"', "-", "+", "|", "?").
// These say where that happened since the table was opened, in field order,
// also after CloseTable: for the values read, and for those written.
struct FieldLookAlikes {
  std::string Field;
  std::uint64_t Count = 0;
  std::uint64_t FirstRow = 0;  // the record the first was in; callers may count otherwise
  int Lacking = 0;             // the code page without them: 866 or 1251
  friend bool operator==(const FieldLookAlikes&, const FieldLookAlikes&) = default;
};
std::vector<FieldLookAlikes> LookAlikesRead(const TDBF_Table& h);
std::vector<FieldLookAlikes> LookAlikesWritten(const TDBF_Table& h);
// How many were written in all fields: cheap enough to look at after every row.
std::uint64_t LookAlikesWrittenInAll(const TDBF_Table& h);
// The batch tools' warning line for one field (UTF-8, no newline): "warning:
// 12 characters of field NAME have no form in 866 and were written as
// look-alikes; first at source row 5".
std::string LookAlikeWarningLine(const FieldLookAlikes& lookAlikes);
// The same for a table read, as a table's warnings say it (UTF-8, naming the
// file, no "warning: ").
std::string LookAlikeReadLine(const std::string& file, const FieldLookAlikes& lookAlikes);
// The windows' one-line notice for all fields written (code page 1251);
// empty text when there were none.
std::string LookAlikeNotice(const std::vector<FieldLookAlikes>& lookAlikes);

std::string ValueToFieldText(const FieldValue& value, char fieldType, std::uint16_t size);
FieldValue FieldTextToValue(std::string_view text, char fieldType);

// ---------------------------------------------------------------- rebuilding beside

// A run that changes a table builds the new one beside it, under names unique
// to the run, and puts it in place only when it is complete, so that a
// failure, a stop or a killed program leaves the table as it was.
//
// While a run changes table NAME, the file NAME~put marks it: it holds the
// run's token (the pid and a random number) naming its files
// NAME~TOKEN.dbf/.dbt, and, once the put begins, what the table was and what
// takes its place. The run holds the mark, so a second run waits for it; a
// mark no run holds is what a killed run left, and the next open settles it.
// Only marks of the table's owner or of the user running the tool, plain
// files in the tool's own words, are acted on; any other is left alone and
// named. An error of looking at a file other than its absence is never
// taken for absence: it fails the run.

struct PutOptions {
  // How long a table another run changes is waited for (ms), no longer once
  // Cancelled answers true.
  std::int32_t WaitLimit = 10000;
  std::function<bool()> Cancelled;
  // What the put did on its own: a stopped run's change set aside, files of
  // this run or of an earlier one that could not be removed.
  WarnFunction Warning;
};

// The put of one run. Before any work, the constructor finds the file the
// name leads to (links followed), settles what a stopped run left, waits for
// another run of the same table, and raises FileError, changing nothing, for
// a table the user may not write, one with other hard links, one whose owner
// or group a new file could not keep, and a folder where no file can be made.
class TablePut {
 public:
  TablePut(FileSystem& fs, const std::string& path, const PutOptions& options = {});
  // Without Commit, removes the run's files.
  ~TablePut();
  TablePut(const TablePut&) = delete;
  TablePut& operator=(const TablePut&) = delete;

  // The table as its files resolve: the one the new table replaces.
  const std::string& Table() const { return table_; }
  // The table path to build the new table under; its ".dbf" and ".dbt" are
  // already made, empty, readable by the user alone.
  const std::string& Building() const { return building_; }
  // The constructor records the table's files: Commit replaces only these.
  // Once the run holds or has read the table, this raises FileError
  // ("changed by another program during the run") when they are no longer
  // there as they were, before any work rests on them.
  void CheckUnchanged();
  // What the table's .cpg file (any letter case) says once the put is
  // through: text, written beside the new table now (0600, as the run's other
  // files) and put in place with it; nullopt, no .cpg at all. Without a call
  // the put leaves the .cpg as it is.
  void SetCodePageFile(std::optional<std::string> text);
  // Puts the complete, closed new table in place: synced with its folder,
  // with the owner, group and mode of the table it replaces. A step that
  // fails is undone: the table stays as it was, the run's files go, and
  // FileError says why. A table another program replaced or changed since
  // the constructor is left as that program left it.
  void Commit();
  // Removes the run's files; what cannot be removed is reported as a warning.
  void Abandon();

 private:
  void TakeMark(const PutOptions& options);
  void Reserve();
  void CheckOwnerCanBeKept();

  FileSystem& fs_;
  WarnFunction warn_;
  std::string table_;
  std::string building_;
  std::string token_;
  std::unique_ptr<RawFile> mark_;
  bool linkedAway_ = false;  // the table file is a link to another folder
  bool done_ = false;
  bool cpgChosen_ = false;  // SetCodePageFile was called
  // The table's files as the run began reading them.
  std::string startIdentity_;
  // The new memo file, once moved beside the file a memo link leads to.
  std::string placedMemo_;
};

// Copies an open table's files, as they are, to toPath's, in its file system.
void CopyTableBeside(TDBF_Table& h, const std::string& toPath);
// CopyTableBeside for a caller that writes every record of the copy itself:
// the header and what follows the records are copied where they stand, the
// records' bytes are left as zeros, neither read nor written. Missing
// records must have been refused (RefuseMissingRecords).
void CopyTableFrameBeside(TDBF_Table& h, const std::string& toPath);
// Settles what a run stopped half-way left of the table at path: finishes
// its put while the table is still exactly the one that run replaced, sets
// it aside with a warning otherwise, and removes the files of a run stopped
// before its put; a mark it leaves alone is warned of too. OpenTable does it
// before it opens a table, its warnings among the table's (TableWarnings).
// With wait, a mark another run holds (a change under way, or one stopped
// in its put) is waited for as wait says, then FileError names the mark;
// without, the table is read as it stands.
void FinishPutTable(FileSystem& fs, const std::string& path, const WarnFunction& warn,
                    const PutOptions* wait = nullptr);
// An error about a file of the table built beside, as an error about the
// table it replaces: the user knows that one's name.
FileError AsTargetError(const FileError& e, const std::string& building, const std::string& target);

// Holds a table's files, without reading them, against every other open;
// waits for them as PutOptions say, then raises FileError. A file that does
// not exist is not held.
class TableLock {
 public:
  TableLock(FileSystem& fs, const std::string& path, const PutOptions& options = {});
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  std::vector<std::unique_ptr<RawFile>> files_;
};

// ---------------------------------------------------------------- preview

// The first records of a table as the user sees them before converting it,
// every field as its stored text (memo fields as their memo texts), so that
// a malformed date or number never stops the look. codePage is the choice of
// the windows: 0 the bytes as they are, 1 the table holds 866 text (converted
// as a conversion converts it), 2 the table holds 1251 text. Cells are code
// page 1251; character and memo fields lose their trailing blanks, numbers
// their blanks; a memo shows its first 64 KiB at most.
struct TablePreview {
  struct Row {
    bool Deleted = false;
    std::vector<std::string> Cells;  // one per field, in field order
  };
  TDBF_Fields Fields;
  std::string Kind;               // TableKindName
  std::uint32_t RecordCount = 0;  // of the whole table
  std::vector<Row> Rows;          // at most maxRecords, from the first
};
// Opens the table once for reading and closes it before returning; a table
// that cannot be opened raises FileError.
TablePreview PreviewTable(FileSystem& fs, const std::string& path, int codePage,
                          std::size_t maxRecords);

// ---------------------------------------------------------------- the code page text shows

// Russian text puts its letters at other bytes in 866 and in 1251, so text
// shows which of the two it is in: 866 or 1251 when uchardet or a model of
// Russian letter pairs tells it and neither says otherwise (a name and a
// town are mostly enough), 0 when too few letters do, or none: Latin text,
// box drawing, digits, text of another Cyrillic code page (KOI8-R, UTF-8).
int TextCodePageOf(std::string_view text);
// The same for the text of a table's character fields, sampled from records
// spread over it; 0 for a table that cannot be opened or read.
int TableTextCodePage(FileSystem& fs, const std::string& path);
// The same for one character field of an open table read as its bytes are
// (CodePage 0); 0 for a field of another type. Leaves the table at some
// record.
int FieldTextCodePage(TDBF_Table& h, std::uint8_t field);
// The code page the .cpg file beside a table names ("CP866", "866",
// "CP1251", "windows-1251", ...): 866 or 1251; 0 without one, and for any
// other code page.
int CpgCodePage(FileSystem& fs, const std::string& path);
// What the .cpg beside a table names when it is a code page these tools do
// not read ("UTF-8" as GDAL and QGIS write, "1252", "KOI8-R"), as written;
// "" without a .cpg, and where it names 866 or 1251.
std::string ForeignCpgName(FileSystem& fs, const std::string& path);
// The warning of a table whose .cpg names such a code page, naming the .cpg
// and the code page; "" where it names none.
std::string ForeignCpgWarning(FileSystem& fs, const std::string& path);
// Whether a .cpg file (any letter case) lies beside the table.
bool HasCpgFile(FileSystem& fs, const std::string& path);
// What a .cpg names code page 866 or 1251 with, as GDAL writes it: "CP866".
std::string CpgText(int codePage);

// ---------------------------------------------------------------- helpers

// Fixed point: the integer part padded to intWidth, then d decimals truncated
// with a guard digit (the (d+1)-th decimal is rounded first).
std::string FormatNumber(long double x, std::uint8_t intWidth, std::uint8_t decimals);
// A decimal number with "," or "." as separator; 0 when the text is none.
long double ParseNumber(std::string_view text);
// Whether text is in the form an N field of its width and these decimals
// stores for every number: blanks, a minus before a number that is not zero,
// the integer digits without leading zeros, for decimals a "." and that many
// digits; at most 15 digits in all, so that reading the text loses none.
bool IsNumberFieldForm(std::string_view text, std::size_t decimals);
// A decimal number in the regional form: optional blanks and sign, digits
// with at most one ",", an optional exponent; nullopt for any other text.
std::optional<long double> ParseRegionalNumber(std::string_view text);
// A decimal integer with optional leading blanks and sign, nothing after it.
std::optional<std::int64_t> ParseInteger(std::string_view text);
// Without blanks and control characters (codes up to 32) at either end.
std::string_view TrimControls(std::string_view text);
std::string AnsiToOem(std::string_view text);
std::string OemToAnsi(std::string_view text);
// The decimal text padded on the left with "0" to width (a minus sign counts).
std::string IntToStrZero(std::uint8_t width, std::int64_t value);
std::string RepeatStr(std::string_view text, std::uint16_t count);
std::int64_t IntPow(std::uint8_t exponent, std::int64_t base);
// 1-based position of the last c in text, 0 when there is none.
int LastCharPos(std::string_view text, char c);
// The table a chosen file names: the path without a ".dbf" (any letter case)
// that ends its file name; folders are never cut.
std::string TablePathOf(const std::string& chosenFile);

// Latin letters A..Z only; every other byte, Cyrillic included, stays as it is.
char LatinUpper(char c);
char LatinLower(char c);
std::string LatinUpper(std::string_view text);
std::string LatinLower(std::string_view text);
bool SameTextLatin(std::string_view a, std::string_view b);

// Code page 1251 and UTF-8, for messages and windows.
std::string Cp1251ToUtf8(std::string_view text);
// Bytes of a table's text as a message shows them (UTF-8): read as code
// page 866 or 1251; for any other codePage (0: not known) the bytes from
// 0x80 on are written "\xNN", for a letter of a guessed code page would
// show another word.
std::string ShownText(std::string_view text, int codePage);
// Characters with no 1251 form become "?".
std::string Utf8ToCp1251(std::string_view text);

}  // namespace dbf
