#include <algorithm>
#include <bitset>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "convert/convert.h"
#include "convert/source_load.h"
#include "dbf/messages.h"

namespace convert {

using dbf::FieldValue;
using formul::_Rec;
using formul::BoundInstruction;
using formul::RuleType;

const std::string kStatusAnalysing = dbf::Utf8ToCp1251("Анализ правил");
const std::string kStatusCreating = dbf::Utf8ToCp1251("Создание БД");
const std::string kStatusOpening = dbf::Utf8ToCp1251("Открытие БД");
const std::string kStatusDone = dbf::Utf8ToCp1251("Конвертирование завершено");

std::string RowsStatus(std::size_t done) {
  static const std::string kRows = dbf::Utf8ToCp1251("обработанно строк: ");
  return kRows + std::to_string(done);
}

namespace {

// One bit per field of the target, which holds at most dbf::kMaxFields.
using TargetFieldSet = std::bitset<dbf::kMaxFields>;

int ReadIntegerOrZero(const std::string& text) {
  auto n = dbf::ParseInteger(text);
  return n ? static_cast<int>(*n) : 0;
}

// The field list the target is created with. An output field without a type
// letter, or more fields than a table holds, stop the run here, before the
// target is touched.
dbf::TDBF_Fields TargetFieldList(const ConversionJob& job) {
  const std::string dbfPath = job.TargetPath + ".dbf";
  if (job.OutputFields.size() > dbf::kMaxFields) {
    throw dbf::FileError(dbfPath, dbf::Trf("a table holds at most %d fields, the job has %d",
                                           dbf::kMaxFields, job.OutputFields.size()));
  }
  // A list read from a table that could not be read is empty; a table
  // without fields put in place of the target would lose all it held.
  if (job.OutputFields.empty()) {
    throw dbf::FileError(dbfPath,
                         dbf::Tr("the job has no output fields; the table is left unchanged"));
  }
  dbf::TDBF_Fields list;
  for (std::size_t k = 0; k < job.OutputFields.size(); ++k) {
    const OutputField& f = job.OutputFields[k];
    if (f.Type.empty()) {
      throw dbf::FileError(
          dbfPath, dbf::Trf("output field %d (%s) has no type", k + 1, dbf::Cp1251ToUtf8(f.Name)));
    }
    dbf::AddField(list, f.Name, f.Type[0], static_cast<std::uint16_t>(ReadIntegerOrZero(f.Size)),
                  static_cast<std::uint8_t>(ReadIntegerOrZero(f.Dec)));
  }
  return list;
}

// Everything of a run that is worked out once, before the first row: the
// parsed instructions of every rule, which target fields each rule names,
// what the fallback copies into the fields no rule names, and the row as
// conditions view it.
struct Plan {
  std::vector<std::vector<BoundInstruction>> instructions;
  std::vector<TargetFieldSet> covers;
  std::vector<BoundInstruction> fallback;  // per target field
  // One entry per source field, the conditions bound to them.
  formul::arv rowView;
  // The entries a condition reads; the others are never looked at and need
  // not be filled for every row.
  std::vector<std::size_t> viewed;
  // Per entry: conditions only compare it as a number.
  std::vector<bool> numberOnly;
};

// rules are the job's, compiled; their conditions get bound to the rows.
Plan MakePlan(std::vector<_Rec>& rules, const dbf::TDBF_Fields& sourceFields,
              const dbf::TDBF_Table& target) {
  Plan plan;
  const std::uint8_t fields = dbf::FieldCount(target);
  for (const _Rec& rule : rules) {
    std::vector<BoundInstruction> parsed;
    for (const std::string& text : rule.Instructions) {
      parsed.push_back(
          formul::BindInstruction(formul::ParseInstruction(text), sourceFields, target));
    }
    plan.instructions.push_back(std::move(parsed));
    TargetFieldSet covered;
    for (std::uint8_t j = 0; j < fields; ++j) {
      if (formul::RuleTargetsField(dbf::FieldName(target, j), rule)) covered.set(j);
    }
    plan.covers.push_back(covered);
  }
  for (std::uint8_t j = 0; j < fields; ++j) {
    const std::string x = dbf::FieldName(target, j);
    const bool inSource = dbf::FindField(sourceFields, x) != dbf::kNoField;
    plan.fallback.push_back(formul::BindInstruction(
        formul::ParseInstruction(inSource ? "[" + x + "] equ [" + x + "]" : "[" + x + "] new"),
        sourceFields, target));
  }
  for (const dbf::TDBF_Field& f : sourceFields.Items)
    plan.rowView.push_back({f.Name, {}, {}});
  std::vector<std::uint8_t> reads(plan.rowView.size(), 0);
  for (_Rec& rule : rules) {
    if (formul::HasFormula(rule.Type)) formul::BindCondition(rule.Nodes, plan.rowView, reads);
  }
  for (std::size_t k = 0; k < reads.size(); ++k) {
    if (reads[k] != 0) plan.viewed.push_back(k);
    plan.numberOnly.push_back(reads[k] == formul::kReadAsNumber);
  }
  return plan;
}

// The row's values as the plan's conditions view them, for the entries they
// read only: trimmed text, or the number of a number only compared as one.
// A table whose fields changed since it was chosen may have fewer values.
// values holds one value per entry, kept from row to row by the caller.
void FillRowEntries(const formul::tTbl& rows, std::size_t rowIndex, Plan& plan,
                    std::vector<FieldValue>& values) {
  formul::arv& rowView = plan.rowView;
  values.resize(rowView.size());
  for (std::size_t k : plan.viewed) {
    std::string& text = rowView[k].Value;
    FieldValue& value = values[k];
    // The blanks at a text's end are trimmed anyway: a text is viewed as
    // stored, without them.
    std::string_view kept;
    std::size_t blanks = 0;
    rowView[k].Number.reset();
    if (rows.TextAt(rowIndex, k, kept, blanks)) {
      text.assign(dbf::TrimControls(kept));
    } else if (!rows.ReadValue(rowIndex, k, value)) {
      text.clear();
    } else if (const auto* held = std::get_if<std::string>(&value)) {
      text.assign(dbf::TrimControls(*held));
    } else if (const auto* x = std::get_if<double>(&value); x && plan.numberOnly[k]) {
      // The number its text would read as; the text itself is never read.
      rowView[k].Number = dbf::FloatAsRead(*x);
    } else if (const auto* truth = std::get_if<bool>(&value)) {
      text.assign(dbf::LogicalText(*truth));
    } else {
      text.assign(dbf::TrimControls(dbf::ValueToText(value)));
    }
  }
}

// Where a value that cannot be stored was met: "source row 5001, field DAY
// of out.dbf". Rows count from 1 here, as the status line counts the rows
// done before.
std::string TargetPlace(std::size_t row, const dbf::TDBF_Table& target, std::uint8_t field,
                        const std::string& targetPath) {
  const std::string table = targetPath + ".dbf";
  if (field == dbf::kNoField) return dbf::Trf("source row %d of %s", row + 1, table);
  return dbf::Trf("source row %d, field %s of %s", row + 1,
                  dbf::Cp1251ToUtf8(dbf::FieldName(target, field)), table);
}

// Applies instr, first saying it is the one applying: a value it cannot
// store is told with its place once, for the whole row.
void Apply(formul::RunState& state, BoundInstruction& instr, std::size_t row,
           dbf::TDBF_Table& target, const BoundInstruction*& applying) {
  applying = &instr;
  formul::ApplyInstruction(state, instr, row, target);
  applying = nullptr;
}

// Whether the rule lets the row go on; applies its instructions when it
// applies to the row.
bool WalkRule(formul::RunState& state, _Rec& rule, std::vector<BoundInstruction>& instructions,
              std::size_t row, const formul::arv& rowView, dbf::TDBF_Table& target,
              const BoundInstruction*& applying, RuleCount& count) {
  auto apply = [&] {
    ++count.Applied;
    for (BoundInstruction& instr : instructions)
      Apply(state, instr, row, target, applying);
  };
  auto holds = [&] {
    return formul::EvaluateCondition(rule.Nodes, rule.LastLogical, rowView, state.Vars);
  };
  switch (rule.Type) {
    case RuleType::kAllRows:
      apply();
      return true;
    case RuleType::kRowRange:
      if (rule.Start <= row && row <= rule.Finish) apply();
      return true;
    case RuleType::kCondition:
      if (holds()) apply();
      return true;
    case RuleType::kSkipUnlessHolds:
    case RuleType::kSkipIfHolds: {
      const bool held = holds();
      const bool proceed = rule.Type == RuleType::kSkipUnlessHolds ? held : !held;
      if (proceed) apply();
      if (!proceed) ++count.Rejected;
      return proceed;
    }
    default:
      return true;
  }
}

// Moves on from a row that a rule rejected, leaving its record as stored.
void SkipRejectedRow(const ConversionJob& job, dbf::TDBF_Table& target) {
  if (job.Mode == ConversionMode::kFillRecords && !dbf::IsEof(target)) {
    dbf::NextRecord(target, true);
    // Past the last record nothing was loaded; the next row is appended.
    if (dbf::IsEof(target)) dbf::ClearRecord(target, true);
  } else {
    // No record is loaded after this row: what the rules put into the
    // buffer must not reach the next record written.
    dbf::ClearRecord(target, true);
  }
}

// The look-alikes written into the target's fields (see
// dbf::LookAlikesWritten), counted only for the rows whose record was
// written, with the first such source row. The counts are looked at again
// only after a row that made some.
class LookAlikeTally {
 public:
  void AfterRow(const dbf::TDBF_Table& target, std::size_t row, bool written) {
    const std::uint64_t inAll = dbf::LookAlikesWrittenInAll(target);
    if (inAll == seen_) return;
    seen_ = inAll;
    for (const dbf::FieldLookAlikes& now : dbf::LookAlikesWritten(target)) {
      std::uint64_t& before = before_[now.Field];
      const std::uint64_t made = now.Count - before;
      before = now.Count;
      if (made == 0 || !written) continue;
      auto [it, first] = tally_.try_emplace(now.Field, now);
      if (first) {
        it->second.Count = 0;
        it->second.FirstRow = row + 1;
      }
      it->second.Count += made;
    }
  }
  // In the target's field order.
  std::vector<dbf::FieldLookAlikes> Fields(const dbf::TDBF_Table& target) const {
    std::vector<dbf::FieldLookAlikes> fields;
    for (const dbf::FieldLookAlikes& l : dbf::LookAlikesWritten(target)) {
      if (auto it = tally_.find(l.Field); it != tally_.end()) fields.push_back(it->second);
    }
    return fields;
  }

 private:
  std::uint64_t seen_ = 0;
  std::map<std::string, std::uint64_t> before_;
  std::map<std::string, dbf::FieldLookAlikes> tally_;
};

// The code page a value of the run's program side is shown in by a message:
// ProgramTextCodePage, or for "Нет" on both sides the source's, told once
// its reading is through (a failing run waits for that anyway); 0 when not
// known.
int ValueCodePage(const ConversionJob& job, SourceLoad& load) {
  if (const int program = ProgramTextCodePage(job); program != 0) return program;
  load.Finish();
  return KnownTableCodePage(*job.Files, job.SourcePath).CodePage;
}

// Walks every source row, as soon as it is read, through the compiled rules
// into the target, counting into result.Counts.
void TransferRows(const ConversionJob& job, formul::RunState& state, SourceLoad& load, Plan& plan,
                  std::vector<_Rec>& rules, dbf::TDBF_Table& target,
                  const dbf::RunProgress& progress, RunResult& result) {
  const bool fillingRecords = job.Mode == ConversionMode::kFillRecords;
  RunCounts& counts = result.Counts;
  TargetFieldSet coveredFields;
  std::vector<FieldValue> viewedValues;
  LookAlikeTally lookAlikes;
  counts.Rules.assign(rules.size(), RuleCount{});
  // Counted once: the compiler cannot know that applying leaves them be.
  const std::size_t ruleCount = rules.size();
  const std::size_t fieldCount = plan.fallback.size();
  std::size_t rowIndex = 0;
  for (; load.WaitForRow(rowIndex); ++rowIndex) {
    FillRowEntries(state.SourceRows, rowIndex, plan, viewedValues);
    bool proceed = true;
    progress.ShowRows(rowIndex, load.Expected());
    progress.StopIfAsked();
    // A stored memo that the rules rewrite is rewritten in place; should a
    // later rule reject the row, the memo file must not keep that.
    if (fillingRecords) dbf::HoldMemoWrites(target);
    const BoundInstruction* applying = nullptr;
    try {
      for (std::size_t r = 0; r < ruleCount && proceed; ++r) {
        proceed = WalkRule(state, rules[r], plan.instructions[r], rowIndex, plan.rowView, target,
                           applying, counts.Rules[r]);
        if (proceed) coveredFields |= plan.covers[r];
      }
      for (std::size_t j = 0; j < fieldCount && proceed; ++j) {
        if (!coveredFields[j]) Apply(state, plan.fallback[j], rowIndex, target, applying);
      }
    } catch (const dbf::ConversionError& e) {
      const dbf::ConversionError shown = e.ShownIn(ValueCodePage(job, load));
      if (!applying) throw shown;
      throw shown.At(TargetPlace(rowIndex, target, applying->TargetField, job.TargetPath));
    }
    if (proceed) {
      if (fillingRecords) dbf::KeepMemoWrites(target);
      const bool transferring = job.Mode == ConversionMode::kTransferRows;
      ++(transferring || dbf::IsEof(target) ? counts.Appended : counts.Rewritten);
      dbf::WriteRecord(target, false, false);
      // Past the last record now, the next row starts a fresh record.
      if (transferring || dbf::IsEof(target)) {
        dbf::ClearRecord(target, true);
      } else {
        dbf::ReadRecord(target, true, false);
      }
    } else {
      if (fillingRecords) dbf::UndoMemoWrites(target);
      SkipRejectedRow(job, target);
    }
    lookAlikes.AfterRow(target, rowIndex, proceed);
  }
  result.LookAlikes = lookAlikes.Fields(target);
  counts.Rows = rowIndex;
  progress.ShowRows(rowIndex, rowIndex);
}

// Reads the source and transfers its rows, as they are read, into the table
// being built: a copy of the target in mode 2, the fresh table otherwise.
// The target is held meanwhile and replaced at the end. What the tables
// found amiss is told as when the source was read whole first: the
// source's, then the target's.
void TransferIntoBuilding(const ConversionJob& job, formul::RunState& state, dbf::TablePut& put,
                          std::vector<_Rec>& rules, const dbf::RunProgress& progress,
                          RunResult& result) {
  SourceLoad load(job, state, progress);
  load.Start();
  dbf::FileSystem& files = *job.Files;
  std::vector<std::string> targetWarnings;
  auto warnOfTarget = [&] {
    for (const std::string& warning : std::exchange(targetWarnings, {}))
      progress.Warn(warning);
  };
  try {
    // A source that is the target itself is read whole before it is held.
    if (dbf::SameTableFile(files, job.SourcePath, put.Table())) load.Finish();
    progress.StopIfAsked();
    std::optional<dbf::TableLock> held;
    dbf::TDBF_Table original(files);
    if (job.Mode == ConversionMode::kFillRecords) {
      // Readers of the target wait until it is replaced, as for the other modes.
      original.HoldAlone = true;
      OpenWaitingOrThrow(original, put.Table(), progress);
      put.CheckUnchanged();
      dbf::RefuseMissingRecords(original);
      targetWarnings = dbf::TableWarnings(original);
      dbf::CopyTableBeside(original, put.Building());
    } else {
      held.emplace(files, put.Table(),
                   dbf::PutOptions{kTableWaitMs, progress.WaitCancel(), progress.WarnTo()});
      put.CheckUnchanged();
    }
    dbf::TDBF_Table target(files);
    target.CodePage = TableCodePage(job.TargetCodePage);
    target.RowStartByte = state.RowStartByte;
    dbf::OpenTableOrThrow(target, put.Building(), "rw", dbf::kOpenOnce);
    Plan plan = MakePlan(rules, state.SourceFields, target);
    if (job.Mode == ConversionMode::kFillRecords) {
      dbf::FirstRecord(target, true);
      // An empty target has no record to load: the first row is appended
      // from a fresh record, not from the bytes after the header.
      if (dbf::IsEof(target)) dbf::ClearRecord(target, true);
    } else {
      dbf::GoToEnd(target, false);
    }
    try {
      TransferRows(job, state, load, plan, rules, target, progress, result);
      load.Finish();
      warnOfTarget();
    } catch (...) {
      // Released before it is removed. A failure to close (a full disk)
      // matters more than what stopped the run.
      dbf::CloseTable(target);
      throw;
    }
    dbf::CloseTable(target);
    put.Commit();
    result.Cuts = dbf::NumbersCut(target);
  } catch (const dbf::RunStopped&) {
    load.Abandon();
    warnOfTarget();
    throw;
  } catch (...) {
    load.Finish();
    warnOfTarget();
    throw;
  }
}

// The code page the target's text will be in, to be marked; 0, and the run
// says so, when that is not known.
int TargetMarkCodePage(const ConversionJob& job, const std::string& target,
                       const dbf::RunProgress& progress) {
  const int codePage = TargetTextCodePage(job);
  if (codePage == 0) {
    const std::string foreign = dbf::ForeignCpgName(*job.Files, job.SourcePath);
    progress.Warn(foreign.empty()
                      ? dbf::Trf("%s gets no code-page mark: the code page of %s is not known "
                                 "from its text, its mark or a .cpg",
                                 target + ".dbf", job.SourcePath + ".dbf")
                      : dbf::Trf("%s gets no code-page mark: its text is copied from %s, whose "
                                 ".cpg names code page %s",
                                 target + ".dbf", job.SourcePath + ".dbf", foreign));
  }
  return codePage;
}

// The .cpg GDAL and others read beside a new target: with the mark, one
// naming the code page the mark names; a .cpg left from before goes unless
// it already names the code page of the text the target holds, for a .cpg
// that says otherwise makes them read the text wrong.
void ChooseTargetCpg(const ConversionJob& job, dbf::TablePut& put, int markedCodePage) {
  dbf::FileSystem& files = *job.Files;
  if (job.MarkCodePage) {
    put.SetCodePageFile(markedCodePage == 0
                            ? std::nullopt
                            : std::optional<std::string>(dbf::CpgText(markedCodePage)));
    return;
  }
  if (!dbf::HasCpgFile(files, put.Table())) return;
  const int named = dbf::CpgCodePage(files, put.Table());
  if (named == 0 || named != TargetTextCodePage(job)) put.SetCodePageFile(std::nullopt);
}

}  // namespace

void LoadSourceRows(const ConversionJob& job, formul::RunState& state,
                    const dbf::RunProgress& progress) {
  SourceLoad load(job, state, progress);
  load.Start();
  load.Finish();
}

RunResult RunConversion(const ConversionJob& job, formul::RunState& state,
                        const dbf::RunProgress& progress) {
  RunResult result;
  progress.ShowStatus(kStatusAnalysing);
  state.RowStartByte = state.HeaderTailByte =
      job.RowBreaks ? dbf::kRowStartLineBreak : dbf::kRowStartBlank;
  // Compiled afresh for every run; the job keeps its rules as text.
  std::vector<_Rec> rules = job.Rules;
  for (_Rec& rule : rules)
    formul::CompileCondition(rule.Formula, rule.LastLogical, rule.Nodes);

  // The target is built beside the table it replaces and put in its place
  // when complete: a run that fails or is stopped leaves that table as it
  // was. Whether it may be changed at all is settled before any work.
  if (job.TargetPath.empty()) throw dbf::JobError(dbf::Tr("no target table is chosen"));
  dbf::FileSystem& files = *job.Files;
  dbf::TablePut put(files, job.TargetPath,
                    dbf::PutOptions{kTableWaitMs, progress.WaitCancel(), progress.WarnTo()});
  const std::string& building = put.Building();
  try {
    if (job.Mode == ConversionMode::kFillRecords) {
      progress.ShowStatus(kStatusOpening);
    } else {
      progress.ShowStatus(kStatusCreating);
      const int marked = job.MarkCodePage ? TargetMarkCodePage(job, put.Table(), progress) : 0;
      dbf::CreateTableFile(files, building, TargetFieldList(job), dbf::CodePageMark(marked),
                           state.HeaderTailByte);
      ChooseTargetCpg(job, put, marked);
    }
    if (job.Mode == ConversionMode::kCreate) {
      const dbf::TableLock held(
          files, put.Table(),
          dbf::PutOptions{kTableWaitMs, progress.WaitCancel(), progress.WarnTo()});
      put.CheckUnchanged();
      put.Commit();
    } else {
      TransferIntoBuilding(job, state, put, rules, progress, result);
    }
  } catch (const dbf::FileError& e) {
    put.Abandon();
    throw dbf::AsTargetError(e, building, put.Table());
  } catch (const std::bad_alloc&) {
    put.Abandon();
    throw dbf::OutOfMemory(
        dbf::Trf("not enough memory for the conversion into %s", put.Table() + ".dbf"));
  } catch (...) {
    put.Abandon();
    throw;
  }
  progress.ShowStatus(kStatusDone);
  return result;
}

}  // namespace convert
