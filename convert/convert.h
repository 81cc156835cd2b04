// The conversion of fieldtransfer, without windows.
//
//   RunConversion   one run of a job: the target is created (modes 0, 1) or
//                   opened (mode 2), every source row walks the rules, and the
//                   target record is written; the run tells its stages and
//                   rows, and asks whether to stop, through dbf::RunProgress.
//   SaveJob         a job to a "_SET.ini" settings file (code page 1251, CR LF).
//   LoadJob         a settings file over a job, key by key, each missing key
//                   leaving what the job held before, as the main window does.
//
// Texts are code page 1251, paths are native. Errors are dbf::FileError and
// dbf::ConversionError.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbf/progress.h"
#include "rules/formul.h"

namespace convert {

// One output field as the user typed it; all four are texts.
struct OutputField {
  std::string Name;
  std::string Type;  // its first letter is the field type
  std::string Size;
  std::string Dec;
  friend bool operator==(const OutputField&, const OutputField&) = default;
};

// A table's "Кодировка" choice; the settings file (DeCode1, DeCode2) and the
// radio group keep these numbers.
enum class CodePageChoice : int {
  kNothingChosen = -1,  // read as kAsIs
  kAsIs = 0,            // "Нет": the text as it is
  kAncii = 1,           // "ANCII": the table holds 866
  kAnsi = 2,            // "ANSI ": the table holds 1251
};

// What a run does with the target; the settings file (Style) and the radio
// group keep these numbers.
enum class ConversionMode : int {
  kNothingChosen = -1,  // runs as kTransferRows
  kCreate = 0,          // "Создание БД": the target only
  kTransferRows = 1,    // "Перенос строк": created, a record per accepted row
  kFillRecords = 2,     // "Дополнение данными": an existing target filled in place
};

// A stored or shown choice (-1 nothing, 0..2) as a choice; others come into
// range: below 0 nothing is chosen, above 2 the last item.
CodePageChoice CodePageChoiceOf(std::int64_t number);
ConversionMode ConversionModeOf(std::int64_t number);
// The handle's code page (dbf::TDBF_Table::CodePage) for a choice.
dbf::CodePageMode TableCodePage(CodePageChoice choice);

struct ConversionJob {
  std::string SourcePath;  // without extension
  std::string TargetPath;
  CodePageChoice SourceCodePage = CodePageChoice::kAsIs;
  CodePageChoice TargetCodePage = CodePageChoice::kAsIs;
  ConversionMode Mode = ConversionMode::kCreate;
  bool RowBreaks = false;  // fresh records start with 10 instead of 32
  // A target the run creates gets the code-page mark of its text in its
  // header (byte 29); without it the header's mark stays 0. Not saved.
  bool MarkCodePage = false;
  std::vector<OutputField> OutputFields;
  std::vector<formul::_Rec> Rules;
  // Where the job's tables and its settings file are: the disk, or what a
  // dry run or a test hands in.
  dbf::FileSystem* Files = &dbf::OsFileSystem();
};

// The stages a run names through RunProgress::Status (code page 1251).
extern const std::string kStatusAnalysing;  // "Анализ правил"
extern const std::string kStatusCreating;   // "Создание БД"
extern const std::string kStatusOpening;    // "Открытие БД"
extern const std::string kStatusDone;       // "Конвертирование завершено"
// The status line of the rows, "обработанно строк: " and the rows done, for
// whoever shows RunProgress::Rows as text (code page 1251).
std::string RowsStatus(std::size_t done);

// What a run did with the rows: for each rule, the rows it carried out its
// instructions for and the rows it rejected (skip rules only).
struct RuleCount {
  std::uint64_t Applied = 0;
  std::uint64_t Rejected = 0;
};
struct RunCounts {
  std::uint64_t Rows = 0;       // rows of the source walked
  std::uint64_t Appended = 0;   // records added to the target
  std::uint64_t Rewritten = 0;  // records of the target filled in place (mode 2)
  std::vector<RuleCount> Rules;
};

// What a run did.
struct RunResult {
  RunCounts Counts;
  // Where numbers too wide for a target field were cut to fit it.
  std::vector<dbf::FieldCuts> Cuts;
  // Where signs the target's code page lacks were written as look-alikes,
  // counted in the records written, FirstRow the source row (from 1). Those
  // the source's reading made go to the progress's Warning.
  std::vector<dbf::FieldLookAlikes> LookAlikes;
};

// Performs one run of job. The target is refused before any work when it may
// not be changed (see dbf::TablePut), and a table held by another program or
// run is waited for about ten seconds. A stop asked through progress leaves
// the target as it was; what the tables' reads found amiss goes to its
// Warning.
// state.SourceFields (the source table's field list, read when it was chosen)
// fixes the names conditions see; state.SourceRows keeps the rows afterwards,
// state.Vars what the instructions left in the variables, and the record and
// header bytes follow job.RowBreaks.
RunResult RunConversion(const ConversionJob& job, formul::RunState& state,
                        const dbf::RunProgress& progress = {});
// Reads every record of the source table into state.SourceRows, after
// checking that they fit in memory; what the source lacks goes to progress's
// Warning. A stored value that cannot be read raises ConversionError naming
// row and field.
void LoadSourceRows(const ConversionJob& job, formul::RunState& state,
                    const dbf::RunProgress& progress = {});

// ---------------------------------------------------------------- settings files

// The name a job is saved under: the file name in lower case (Latin letters),
// ending in "_SET.ini".
std::string SettingsFileName(const std::string& chosen);
// Writes the settings file into job.Files; the old file stays whole until
// the new one is complete and synced. Raises dbf::FileError naming the file.
void SaveJob(const std::string& fileName, const ConversionJob& job);

// Tables that stand in for the file's Path1 and Path2 (native paths without
// extension), so one saved job converts many tables.
struct TablePaths {
  std::optional<std::string> Source;
  std::optional<std::string> Target;
};

// How long a table held by another program or run is waited for, source and
// target alike.
constexpr std::int32_t kTableWaitMs = 10000;

// How a load reads the tables the file names.
struct LoadOptions {
  // Tables in place of the file's Path1 and Path2, taken as they are.
  TablePaths Paths;
  // Ends the wait (kTableWaitMs) for a new target another program holds.
  std::function<bool()> Cancelled;
  // A new target that cannot be read loads with no output fields and why in
  // LoadedJob::TargetError, rather than failing the load: the window says
  // why and keeps the rest of the job.
  bool UnreadableTargetLoads = false;
  // The target's fields could not be read when it was last chosen or
  // loaded: a file naming the same target reads them afresh, as a new one.
  bool RereadTarget = false;
};

// What a settings file loaded.
struct LoadedJob {
  ConversionJob Job;
  // The file names another source: the field list read from the old one is
  // stale, and whoever keeps it reads the new one's.
  bool SourceChanged = false;
  // The file names another target, whose fields are Job's output fields
  // (the file's own when the table does not exist yet).
  bool TargetChanged = false;
  // Why the new target could not be read (UnreadableTargetLoads only);
  // the output fields are then the file's own, as for a target not made
  // yet, and none when the file has none (TargetFieldsUnread).
  std::string TargetError;
  // The target could not be read and the file names no output fields: the
  // job has no known output fields, and must not be saved as if it had none.
  bool TargetFieldsUnread = false;
  // What the file holds that loading changed (a mode brought into range).
  std::vector<std::string> Warnings;
};
// Loads a settings file of before.Files over the job before: rules replaced,
// paths, output fields and choices taken from the file where it has them,
// what it lacks kept from before. Reads the settings file and, when the
// target changes, the target's field list; calls nothing else.
// A choice outside 0..2 comes in range (CodePageChoiceOf, ConversionModeOf). A missing file loads
// as a file without keys. The file is code page 1251, or UTF-8 when it starts with a byte-order
// mark or is strictly valid UTF-8 of characters code page 1251 has, Cyrillic letters among them
// (a file edited by hand). Raises dbf::FileError
// for a folder ("is a folder"), a FIFO or device, a file of more than 16 MiB, and a failed read. A
// relative Path1 or Path2 is taken from the file's folder.
LoadedJob LoadJob(const std::string& fileName, const ConversionJob& before,
                  const LoadOptions& options = {});

// A table's fields as output fields, as the output-field list shows them;
// none when the table does not exist in files. A table held by another
// program is waited for (kTableWaitMs, or until cancelled answers true); one
// that exists but cannot be read raises dbf::FileError.
std::vector<OutputField> OutputFieldsOf(dbf::FileSystem& files, const std::string& tablePath,
                                        const std::function<bool()>& cancelled = {});

// The status texts of saving and loading (code page 1251).
std::string SavedMessage(const std::string& fileName);
std::string LoadedMessage(const std::string& fileName);

// ---------------------------------------------------------------- code-page marks

// The code page of the text a table holds under a "Кодировка" choice: 866
// for "ANCII", 1251 for the others (the program's own text is 1251).
int TextCodePage(CodePageChoice choice);

// Where the code page of a table's text is known from.
enum class CodePageSign {
  kNone,
  kText,  // the text itself (dbf::TableTextCodePage)
  kMark,  // the header's mark, byte 29 (dbf::MarkedCodePage)
  kCpg,   // the .cpg file beside it (dbf::CpgCodePage)
};
struct KnownCodePage {
  int CodePage = 0;  // 866 or 1251; 0 unknown
  CodePageSign From = CodePageSign::kNone;
};
// What is known of the code page of a table's text: what the text shows
// where it shows one, which outweighs a mark or a .cpg that says otherwise;
// else the mark; else the .cpg.
KnownCodePage KnownTableCodePage(dbf::FileSystem& files, const std::string& tablePath);
// What the window shows beside a table's "Кодировка" (UTF-8): the code page
// KnownTableCodePage finds and where from ("866 (by its text)"), else one a
// .cpg names that these tools do not read ("UTF-8 (by its .cpg)"); "" when
// nothing tells it or the table is not there.
std::string KnownCodePageText(dbf::FileSystem& files, const std::string& tablePath);
// The code page of the text a run writes into its target: the one the
// target's choice converts into, or, for "Нет", the one the source's choice
// converts into, or, for "Нет" on both sides, the source's as far as it is
// known; 0 when it is not, and when the source's .cpg names a code page
// these tools do not read (its bytes are copied as that code page's).
int TargetTextCodePage(const ConversionJob& job);
// The code page of the program's side of a run, the text its values are
// held in: the one the source's choice converts into, or, for "Нет", the one
// the target's choice converts from; 0 for "Нет" on both sides, where the
// values are the source's bytes as they are.
int ProgramTextCodePage(const ConversionJob& job);

// A table the job reads whose text, header mark (byte 29) or .cpg names
// another code page than the job's choice for it: its text is likely to come
// out garbled.
struct CodePageClash {
  std::string TablePath;  // native, without extension
  int Marked = 0;         // 866 or 1251
  int Chosen = 0;         // what the job's choice means
  CodePageSign From = CodePageSign::kMark;
  friend bool operator==(const CodePageClash&, const CodePageClash&) = default;
};
// The source (modes 1 and 2) and an existing target (mode 2) checked, by
// KnownTableCodePage; a table whose code page is not known gives nothing.
// A table read with "Нет" is read as the other table's choice converts from
// ("ANCII" from 1251, "ANSI " from 866); with "Нет" on both sides its bytes
// are copied and nothing is checked.
std::vector<CodePageClash> CodePageClashes(const ConversionJob& job);
// The batch tool's warning for one clash (UTF-8, no newline), to be said as
// a warning.
std::string ClashWarningLine(const CodePageClash& clash);
// The window's one-line notice for all clashes (code page 1251); empty text
// when there are none.
std::string ClashNotice(const std::vector<CodePageClash>& clashes);
// The warnings (UTF-8) of the tables the job reads, the source (modes 1 and
// 2) and an existing target (mode 2), whose .cpg names a code page these
// tools do not read (dbf::ForeignCpgWarning).
std::vector<std::string> ForeignCpgWarnings(const ConversionJob& job);

}  // namespace convert
