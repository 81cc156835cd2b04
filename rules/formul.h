// Formul: the rule language of fieldtransfer.
//
//   _Rec            one rule: which rows (all, a range, a condition) and its
//                   instruction texts.
//   ParseInstruction / InstructionText / ApplyInstruction
//                   transfer instructions such as "[T] equ [S]", "#V# & {A,var:B}",
//                   "[T] copy [S]:2..4" as text, parsed, printed and applied
//                   to the target's record buffer and to the variables.
//   CompileCondition / EvaluateCondition
//                   condition formulas such as [CITY] = "X" and [SUM] > "100",
//                   compiled once per run into nodes, evaluated per row.
//   TVars           named variables that live as long as the program.
//   RunState        what the program keeps from one run to the next: the
//                   source table's fields and rows, the variables, the bytes
//                   that shape fresh records and headers.
//
// Text is code page 1251. Case-blind comparisons fold the Latin letters A..Z
// only; Cyrillic letters always compare exactly. Nothing here reports errors:
// malformed texts do nothing, missing fields read as empty text, missing
// variables as the number 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbf/dbf.h"

namespace formul {

using dbf::FieldValue;

// ---------------------------------------------------------------- variables

struct TVar {
  FieldValue Value;
  std::string Name;  // compared exactly, every byte significant
};

// Variables in the order they were added; names are unique.
class TVars {
 public:
  TVars() = default;   // Create
  ~TVars() = default;  // Destroy
  TVars(const TVars&) = delete;
  TVars& operator=(const TVars&) = delete;

  void Clear();
  // Sets a copy of value, adding the variable at the end when it is new.
  void SetValue(const std::string& name, const FieldValue& value);
  // A copy of the value, or the integer 0 for a name that is not there.
  FieldValue GetValue(const std::string& name);
  // SetValue and GetValue (into out) for a caller that names the same
  // variable row after row: hint keeps where it was found last, so that it
  // is found again without the index. Any hint will do; SIZE_MAX for none.
  void SetValue(const std::string& name, const FieldValue& value, std::size_t& hint);
  void GetValue(const std::string& name, FieldValue& out, std::size_t& hint);
  void Remove(const std::string& name);
  // The name at position index in the order of adding; positions from Count()
  // on wrap around. Empty text when the table is empty.
  std::string NameAt(std::size_t index);
  // On success Current() is that variable.
  bool Find(const std::string& name);
  bool Find(const std::string& name, std::size_t& hint);
  // Current() := the variable index steps from the oldest, around the ring.
  void MoveTo(std::size_t index);
  std::size_t Count() const { return vars_.size(); }
  // The variable found, moved to or added last; null when there is none.
  const TVar* Current() const;

 private:
  std::vector<TVar> vars_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t current_ = 0;
};

// ---------------------------------------------------------------- rules

// The operators of a condition formula (rf::Op). Relative comparisons fold
// the Latin letters, absolute ones compare every byte; "contains" needs a
// non-empty right side.
enum Operator : std::uint8_t {
  kOpEqual = 0,             // "=", "equ"
  kOpNotEqual = 1,          // "!=", "<>"
  kOpAnd = 2,               // "&&", "and"
  kOpOr = 3,                // "||", "or"
  kOpContains = 4,          // "<=": the left contains the right
  kOpContainedIn = 5,       // "=>": the right contains the left
  kOpExactEqual = 6,        // "=="
  kOpExactNotEqual = 7,     // "!=="
  kOpExactContains = 8,     // "<=="
  kOpExactContainedIn = 9,  // "==>"
  kOpGreater = 10,          // ">", numbers
  kOpGreaterOrEqual = 11,   // ">="
  kOpLess = 12,             // "<"
  kOpLessOrEqual = 13,      // "=<"
  kOpIn = 14,               // ":", "in": one of a series
  kOpXor = 15,              // "^^", "xor"
  kOpUnknown = 255,         // any other word: holds for no row
};

// An operand of a condition bound to the rows of one run: the row entry a
// [name] reads (kNoEntry: a name the rows lack, read as empty text), or for
// any other operand kNotAField and, for a constant, the number it reads as.
struct BoundOperand {
  static constexpr std::int32_t kNotAField = -1;
  static constexpr std::int32_t kNoEntry = -2;
  std::int32_t Entry = kNotAField;
  std::optional<long double> Number = std::nullopt;
};

// One node of a compiled condition: a comparison (Operands: left operand,
// then the right one or every series element) or a logical operator (Links:
// its two inputs).
struct rf {
  std::vector<std::string> Operands;
  std::vector<std::int32_t> Links;
  Operator Op = kOpEqual;
  std::uint8_t Result = 0;
  // Set by BindCondition, one per operand; empty until then.
  std::vector<BoundOperand> Bound;
};

using arrf = std::vector<rf>;

// Which rows a rule applies to (_Rec::Type, saved as this number). A type
// past kSkipIfHolds, read from a settings file, is kept but never applies.
enum class RuleType : std::uint8_t {
  kAllRows = 0,    // "Для всех строк"
  kRowRange = 1,   // "Диапозон строк": rows Start..Finish, from 0
  kCondition = 2,  // "Соотвутствующие условию"
  kSkipUnlessHolds = 3,  // "Пропустить строку если не удовлетворяет условию"
  kSkipIfHolds = 4,  // "Пропустить строку если удовлетворяет условию"
};
// Whether a rule of this type has a Formula (the condition types).
bool HasFormula(RuleType type);
// Whether a rule of this type can reject a row.
bool SkipsRows(RuleType type);

struct _Rec {
  RuleType Type = RuleType::kAllRows;
  std::uint32_t Start = 0;
  std::uint32_t Finish = 0;
  std::string Formula;
  arrf Nodes;                     // compiled Formula; rebuilt at every run
  std::int32_t LastLogical = -1;  // compiled with Nodes
  std::vector<std::string> Instructions;
};

// What an instruction does: the low 7 bits of rec_ar::Action. An instruction
// whose target is a variable (#T#) has its verb's code plus kVariableTarget.
enum InstructionAction : std::uint8_t {
  kEquField = 0,     // [T] equ [S]
  kJoinField = 1,    // [T] & {A,var:B}
  kAssignField = 2,  // [T] := "text"
  kNewField = 3,     // [T] new: the field blank
  kCopyField = 4,    // [T] copy [S]:a..b
  kEquVariable = 5,
  kJoinVariable = 6,
  kAssignVariable = 7,
  kDelVariable = 8,  // #T# del: the variable removed
  kCopyVariable = 9,
  kNoAction = 255,  // a text in none of the forms
};
constexpr std::uint8_t kVariableTarget = kEquVariable - kEquField;
constexpr std::uint8_t kActionBits = 0x7F;

struct rec_ar {
  std::string Target;
  std::uint8_t Action = kEquField;  // an InstructionAction; bit 7: the source is a variable
  std::string Source;
  std::vector<std::string> Args;  // "&": the parts; "copy": first and last position
};

// The Action of an instruction, without the source's mark.
inline InstructionAction ActionOf(const rec_ar& instr) {
  return static_cast<InstructionAction>(instr.Action & kActionBits);
}

// Whether the instruction is printed with a variable target (#T#): every
// action past the field forms, kNoAction too.
inline bool TargetsVariable(const rec_ar& instr) {
  return ActionOf(instr) > kCopyField;
}

constexpr std::uint8_t kSourceIsVariable = 0x80;
// Starts an "&" part that names a variable.
constexpr char kVariableMarker = '\x01';

// The source table in memory: one value per field, rows in file order. A
// million-row table must fit, so the rows are packed into large blocks that
// never move once written, each value stored as a kind byte and its bytes,
// and come back as values when asked for.
//
// One thread may read the rows while another still adds them: a row is
// readable from its EndRow on, and neither it nor where it is kept changes
// after that. Adding is for one thread at a time, and so is reading; Clear
// only while nothing reads or adds.
class tTbl {
 public:
  tTbl() = default;
  ~tTbl();
  tTbl(const tTbl&) = delete;
  tTbl& operator=(const tTbl&) = delete;

  // The rows ended so far.
  std::size_t RowCount() const { return ended_.load(std::memory_order_acquire); }
  void Clear();
  // Rows are built value by value: StartRow, then Append for each field,
  // then EndRow.
  void StartRow();
  void Append(const FieldValue& value);
  // Append of the text made of text and blanks blanks after it, without
  // that text being made.
  void AppendText(std::string_view text, std::size_t blanks);
  // The same, the text written where TextRoom says, at most most bytes
  // (below 256) of it and its blanks, then ended by EndText.
  char* TextRoom(std::size_t most);
  void EndText(std::size_t kept, std::size_t blanks);
  static constexpr std::size_t kMostTextRoom = 255;
  void EndRow();
  void AddRow(const std::vector<FieldValue>& values);
  // Append of a number read from a table with the text it was stored as,
  // which NumberTextAt gives back.
  void AppendNumber(double value, std::string_view text);
  // A text that many rows hold (a memo that records share) is kept once:
  // Share keeps it and gives its number, AppendShared appends it as a value.
  std::uint32_t Share(std::string text);
  void AppendShared(std::uint32_t text);
  // The value at column col of a row; nullopt for a row or column that does
  // not exist.
  std::optional<FieldValue> Value(std::size_t row, std::size_t col) const;
  // Value(row, col) into out, reusing the text buffer out holds; false (out
  // untouched) for a cell that does not exist.
  bool ReadValue(std::size_t row, std::size_t col, FieldValue& out) const;
  // For a text cell, its text as the part before the trailing blanks (a
  // view of the stored bytes, valid until the rows are cleared) and the
  // count of those blanks; false for any other cell and for one that does
  // not exist.
  bool TextAt(std::size_t row, std::size_t col, std::string_view& kept, std::size_t& blanks) const;
  // For a date cell, the date; false for any other cell and for one that
  // does not exist.
  bool DateAt(std::size_t row, std::size_t col, dbf::TDate& date) const;
  // For a number cell added by AppendNumber, the text it was stored as;
  // false for any other cell and for one that does not exist.
  bool NumberTextAt(std::size_t row, std::size_t col, std::string_view& text) const;
  // Every value of a row, in column order.
  std::vector<FieldValue> Row(std::size_t row) const;
  // For the reading thread while it would wait for rows: gets memory ready
  // for rows still to come, about bytesToCome of them, so that the adding
  // thread does not stop for the kernel to clear it. Nothing when they fit
  // in a block or one is ready already.
  void PrepareBlock(std::size_t bytesToCome) noexcept;

 private:
  // Room for n more bytes of the row being built, moving it to a new block
  // when the current one is full.
  char* Room(std::size_t n);
  // Writes a text cell at the end of the row being built; where it ends.
  char* PutText(std::string_view text, std::size_t blanks);
  void CountCell();
  const char* RowStart(std::size_t row) const;
  // Where a cell starts; the rules ask for a row's cells many times, in any
  // order, so the cells of the row asked for last are found once, kept in
  // reading_, by CacheRow (false for a row not yet ended).
  const char* Cell(std::size_t row, std::size_t col) const;
  [[gnu::noinline]] bool CacheRow(std::size_t row) const;
  const std::string& SharedText(const char* cell) const;
  FieldValue Decode(const char* cell) const;

  // What reading keeps, on cache lines of its own: shared with what adding
  // writes, each row would cost both threads a trip between their caches.
  struct alignas(64) Reading {
    // Where the cells of the row read last start.
    std::size_t cachedRow = SIZE_MAX;
    std::vector<const char*> cachedCells;
    std::size_t rowsSeen = 0;  // rows known to have ended
  };
  mutable Reading reading_;

  struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
  };
  // Each row starts with its cell count (32 bits), then its cells. Where the
  // rows start is kept in pieces of a fixed size that never move, so that
  // rows can be found while more are added. Read for every row walked: kept
  // off the cache lines that adding writes, which would have to travel
  // between the threads' caches each time.
  alignas(64) std::unique_ptr<std::unique_ptr<char*[]>[]> starts_;
  alignas(64) std::atomic<std::size_t> ended_{0};
  // A block made ready by PrepareBlock, taken by the next one needed.
  std::atomic<char*> spare_{nullptr};
  // Written cell after cell by the adding thread alone.
  alignas(64) std::vector<std::unique_ptr<char[], FreeBlock>> blocks_;
  char* free_ = nullptr;  // next byte to write in the last block
  char* limit_ = nullptr;
  char* building_ = nullptr;  // the row being built, until it ends
  // Texts kept once; a deque, so that a text read stays where it is while
  // more are kept.
  mutable std::mutex sharedGuard_;
  std::deque<std::string> shared_;
};

// The state of fieldtransfer between runs, owned by the program (the main
// window's program, the batch tool's main) and handed to the engine, the
// dialogs and the windows. The variables outlive a run; the source rows are
// those of the last run.
struct RunState {
  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  dbf::TDBF_Fields SourceFields;  // the source table's, read when it was chosen
  tTbl SourceRows;
  TVars Vars;
  // Flag byte of the target's fresh records, and byte 31 of the header and
  // descriptors of a target the run creates: 10, or 32 without row breaks.
  std::uint8_t RowStartByte = dbf::kDefaultRowStartByte;
  std::uint8_t HeaderTailByte = dbf::kDefaultHeaderTailByte;
};

// The action of a verb (its field form, base) for a target marked by marker:
// "[" a field, "#" a variable, anything else kNewField.
std::uint8_t ActionCode(std::uint8_t base, char marker);
rec_ar ParseInstruction(std::string_view text);
// The canonical text.
std::string InstructionText(const rec_ar& instr);
// An instruction that fills a variable makes the variable known to the
// dialogs (as empty text) once it is written.
void DeclareVariable(const rec_ar& instr, TVars& vars);
// The value a source name stands for in a row: a variable when the name
// starts with the marker, else the like-named source field; empty text for a
// name that is no source field and for a row that does not exist.
FieldValue GetSourceValue(RunState& state, std::size_t row, std::string_view name);
bool RuleTargetsField(std::string_view fieldName, const _Rec& rule);
// Carries out one instruction for a source row on the target's record buffer
// and on the state's variables.
void ApplyInstruction(RunState& state, std::string_view text, std::size_t row,
                      dbf::TDBF_Table& target);
void ApplyInstruction(RunState& state, const rec_ar& instr, std::size_t row,
                      dbf::TDBF_Table& target);

// An instruction with its names looked up once for a run of many rows: the
// target's field in the target table, the source fields in sourceFields.
// Applying it has the effect of applying the instruction itself, as long as
// neither field list changes.
struct BoundInstruction {
  rec_ar Instr;
  std::uint8_t TargetField = dbf::kNoField;
  std::uint8_t SourceField = dbf::kNoField;  // a source field that equ or copy reads
  std::vector<std::uint8_t> PartFields;      // "&": the field of each part
  std::vector<std::string> PartVariables;    // "&": the variable a part names
  std::vector<std::size_t> PartHints;        // where TVars found them last
  std::size_t TargetHint = SIZE_MAX;         // where TVars found the target
  std::size_t SourceHint = SIZE_MAX;         // and the source
  std::int64_t From = 1, To = 1;             // "copy": the positions read
  FieldValue Scratch;                        // reused from row to row
  std::string Joined;                        // "&": the parts joined, reused
};
BoundInstruction BindInstruction(const rec_ar& instr, const dbf::TDBF_Fields& sourceFields,
                                 const dbf::TDBF_Table& target);
void ApplyInstruction(RunState& state, BoundInstruction& instr, std::size_t row,
                      dbf::TDBF_Table& target);

// ---------------------------------------------------------------- conditions

struct RowEntry {
  std::string Name;
  std::string Value;  // the text form of the value, trimmed
  // For an entry that bound conditions only compare as a number: the number
  // that text reads as, with Value then left unmade. Unset: read Value.
  std::optional<long double> Number = std::nullopt;
};
using arv = std::vector<RowEntry>;

// How bound conditions read a row entry (bits of BindCondition's reads).
enum EntryRead : std::uint8_t { kReadAsText = 1, kReadAsNumber = 2 };

std::vector<std::string> SplitFormula(std::string_view formula);
void NormalizeTokens(std::vector<std::string>& tokens);
std::vector<Operator> OperatorCodes(const std::vector<std::string>& tokens);
arrf BuildNodes(const std::vector<std::string>& tokens, const std::vector<Operator>& codes,
                std::int32_t& lastLogical);
std::vector<std::string> SplitSeries(std::string_view text);
std::size_t OperandIndex(std::size_t operatorIndex, bool right);
void CompileCondition(std::string_view formula, std::int32_t& lastLogical, arrf& nodes);

// The series of values from a to b as formula text: "a","a+1",...,"b", each
// number zero-filled to width; b <= a gives a alone.
std::string NumberSeriesText(std::int32_t a, std::int32_t b, std::uint8_t width);

// Binds the nodes' operands to rows with the entries of row, in that order:
// [name] operands find their entry once instead of at every row, constants
// their number. reads (one per entry) gains how each entry is read.
void BindCondition(arrf& nodes, const arv& row, std::vector<std::uint8_t>& reads);

// Whether the compiled condition holds for the row; updates the Result of
// the logical nodes. #name# operands read vars.
bool EvaluateCondition(arrf& nodes, std::int32_t lastLogical, const arv& row, TVars& vars);
bool EvaluateNode(const rf& node, const arv& row, TVars& vars);
std::string OperandValue(std::string_view token, const arv& row, TVars& vars);
bool IsEnclosed(std::string_view s, char open, char close);
std::string LookupRowValue(const arv& row, std::string_view name);

}  // namespace formul
