#include <algorithm>
#include <bitset>
#include <charconv>
#include <new>
#include <optional>
#include <unordered_map>

#include "convert/convert.h"

namespace convert {

using dbf::FieldValue;
using formul::_Rec;
using formul::BoundInstruction;

const std::string kStatusAnalysing = dbf::Utf8ToCp1251("Анализ правил");
const std::string kStatusCreating = dbf::Utf8ToCp1251("Создание БД");
const std::string kStatusOpening = dbf::Utf8ToCp1251("Открытие БД");
const std::string kStatusRows = dbf::Utf8ToCp1251("обработанно строк: ");
const std::string kStatusDone = dbf::Utf8ToCp1251("Конвертирование завершено");

namespace {

constexpr std::size_t kMaxTargetFields = 256;

// How long a table held by another program or run is waited for, source and
// target alike.
constexpr std::int32_t kSourceWaitMs = 10000;

// Memo texts this long or longer are kept once for all records that name
// their block; shorter ones cost no more than a field.
constexpr std::size_t kSharedMemoFrom = 256;

// About how much holding every record of an open table in SourceRows takes:
// each row's index entry and count, each field at its full width, each memo
// text once (the memo file's size).
std::uint64_t RowsMemory(const dbf::TDBF_Table& table) {
  std::uint64_t perRow = sizeof(char*) + sizeof(std::uint32_t);
  for (const dbf::TDBF_Field& f : table.Data->Fields.Items) {
    switch (f.FieldType) {
      case 'N':
        perRow += 9;
        break;
      case 'D':
        perRow += 5;
        break;
      case 'L':
        perRow += 1;
        break;
      case 'M':
        perRow += 5;
        break;
      default:
        perRow += 3 + f.Width();
    }
  }
  return perRow * dbf::GetHeader(table).RecordCount + dbf::MemoFileSize(table);
}

// Memo texts without an end can each be up to 16 MiB, more than the memo
// file's size taken once: the memory is checked again as they add up.
struct SharedMemoCheck {
  std::string file;
  std::uint64_t estimate = 0;
  std::uint64_t held = 0;
  std::uint64_t checkedAt = 0;
  void Add(std::size_t bytes) {
    held += bytes;
    constexpr std::uint64_t kStep = std::uint64_t{256} << 20;
    if (held - checkedAt < kStep) return;
    checkedAt = held;
    dbf::CheckMemory(file, estimate + held);
  }
};

// Every record of the open source into SourceRows; records naming the same
// long memo share its text.
void ReadRows(dbf::TDBF_Table& source, SharedMemoCheck memoCheck, const StopCheck& Stopped) {
  const std::uint8_t n = dbf::FieldCount(source);
  formul::SourceRows.Reserve(dbf::GetHeader(source).RecordCount);
  std::unordered_map<std::uint32_t, std::uint32_t> sharedByBlock;
  // One value per column keeps its kind and its text buffer from row to row.
  std::vector<FieldValue> values(n);
  std::size_t read = 0;
  // Only memo fields name a block: the others are not asked, row after row.
  std::vector<bool> memo(n);
  // Most fields are text padded with blanks: they go to the rows as bytes,
  // the blanks as a count, without becoming a value first.
  std::vector<bool> plain(n);
  for (std::uint8_t j = 0; j < n; ++j) {
    memo[j] = source.Data->Fields.Items[j].FieldType == 'M';
    plain[j] = dbf::ReadsAsPlainText(source, j);
  }
  std::string scratch;
  for (dbf::FirstRecord(source, true); !dbf::IsEof(source); dbf::NextRecord(source, true)) {
    if ((++read & 4095) == 0 && Stopped && Stopped()) throw dbf::RunStopped();
    formul::SourceRows.StartRow();
    for (std::uint8_t j = 0; j < n; ++j) {
      if (plain[j]) {
        std::size_t blanks = 0;
        const std::string_view text = dbf::ReadPlainText(source, j, scratch, blanks);
        formul::SourceRows.AppendText(text, blanks);
        continue;
      }
      if (!memo[j]) {
        dbf::ReadFieldValue(source, j, values[j]);
        formul::SourceRows.Append(values[j]);
        continue;
      }
      const std::optional<std::uint32_t> block = dbf::MemoBlockAt(source, j);
      if (block) {
        if (auto it = sharedByBlock.find(*block); it != sharedByBlock.end()) {
          formul::SourceRows.AppendShared(it->second);
          continue;
        }
      }
      dbf::ReadFieldValue(source, j, values[j]);
      const auto* text = std::get_if<std::string>(&values[j]);
      if (block && text && text->size() >= kSharedMemoFrom) {
        memoCheck.Add(text->size());
        const std::uint32_t shared = formul::SourceRows.Share(*text);
        sharedByBlock.emplace(*block, shared);
        formul::SourceRows.AppendShared(shared);
        continue;
      }
      formul::SourceRows.Append(values[j]);
    }
  }
}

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
    throw dbf::FileError(dbfPath, "a table holds at most 255 fields, the job has " +
                                      std::to_string(job.OutputFields.size()));
  }
  dbf::TDBF_Fields list;
  for (std::size_t k = 0; k < job.OutputFields.size(); ++k) {
    const OutputField& f = job.OutputFields[k];
    if (f.Type.empty()) {
      throw dbf::FileError(dbfPath, "output field " + std::to_string(k + 1) + " (" +
                                        dbf::Cp1251ToUtf8(f.Name) + ") has no type");
    }
    dbf::AddField(list, f.Name, f.Type[0], static_cast<std::uint16_t>(ReadIntegerOrZero(f.Size)),
                  static_cast<std::uint8_t>(ReadIntegerOrZero(f.Dec)));
  }
  return list;
}

// Everything of a run that is worked out once, before the first row: the
// parsed instructions of every rule, which target fields each rule names, and
// what the fallback copies into the fields no rule names.
struct Plan {
  std::vector<std::vector<BoundInstruction>> instructions;
  std::vector<std::bitset<kMaxTargetFields>> covers;
  std::vector<BoundInstruction> fallback;  // per target field
  // The row view entries a condition can read; the others are never looked
  // at and need not be filled for every row.
  std::vector<std::size_t> viewed;
};

// Conditions read a row only through [name] operands, which find the first
// entry of that name.
std::vector<std::size_t> ViewedFields(const std::vector<_Rec>& rules) {
  const auto& fields = formul::SourceFields.Items;
  std::vector<bool> wanted(fields.size(), false);
  for (const _Rec& rule : rules) {
    if (rule.Type < 2 || rule.Type > 4) continue;
    for (const formul::rf& node : rule.Nodes) {
      for (const std::string& token : node.Operands) {
        if (!formul::IsEnclosed(token, '[', ']') || token.size() < 2) continue;
        const std::string_view name = std::string_view(token).substr(1, token.size() - 2);
        for (std::size_t k = 0; k < fields.size(); ++k) {
          if (dbf::SameTextLatin(fields[k].Name, name)) {
            wanted[k] = true;
            break;
          }
        }
      }
    }
  }
  std::vector<std::size_t> viewed;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    if (wanted[k]) viewed.push_back(k);
  }
  return viewed;
}

Plan MakePlan(const ConversionJob& job, const dbf::TDBF_Table& target) {
  Plan plan;
  const std::uint8_t fields = dbf::FieldCount(target);
  for (const _Rec& rule : job.Rules) {
    std::vector<BoundInstruction> parsed;
    for (const std::string& text : rule.Instructions) {
      parsed.push_back(formul::BindInstruction(formul::ParseInstruction(text), target));
    }
    plan.instructions.push_back(std::move(parsed));
    std::bitset<kMaxTargetFields> covered;
    for (std::uint8_t j = 0; j < fields; ++j) {
      if (formul::RuleTargetsField(dbf::FieldName(target, j), rule)) covered.set(j);
    }
    plan.covers.push_back(covered);
  }
  for (std::uint8_t j = 0; j < fields; ++j) {
    const std::string x = dbf::FieldName(target, j);
    const bool inSource = dbf::FindField(formul::SourceFields, x) != dbf::kNoField;
    plan.fallback.push_back(formul::BindInstruction(
        formul::ParseInstruction(inSource ? "[" + x + "] equ [" + x + "]" : "[" + x + "] new"),
        target));
  }
  plan.viewed = ViewedFields(job.Rules);
  return plan;
}

// The trimmed text forms of the row's values, for the given entries only. A
// table whose fields changed since it was chosen may have fewer values.
// values holds one value per entry, kept from row to row by the caller.
void FillRowEntries(std::size_t rowIndex, formul::arv& rowView,
                    const std::vector<std::size_t>& entries, std::vector<FieldValue>& values) {
  values.resize(rowView.size());
  for (std::size_t k : entries) {
    std::string& text = rowView[k].Value;
    FieldValue& value = values[k];
    // The blanks at a text's end are trimmed anyway: a text is viewed as
    // stored, without them.
    std::string_view kept;
    std::size_t blanks = 0;
    if (formul::SourceRows.TextAt(rowIndex, k, kept, blanks)) {
      text.assign(dbf::TrimControls(kept));
    } else if (!formul::SourceRows.ReadValue(rowIndex, k, value)) {
      text.clear();
    } else if (const auto* held = std::get_if<std::string>(&value)) {
      text.assign(dbf::TrimControls(*held));
    } else {
      text.assign(dbf::TrimControls(dbf::ValueToText(value)));
    }
  }
}

// The status text of a row, made in a buffer kept from row to row.
const std::string& RowsStatus(std::size_t rowIndex, std::string& status) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, rowIndex).ptr;
  status.assign(kStatusRows).append(digits, end);
  return status;
}

// Where a value that cannot be stored was met: "source row 5001, field DAY
// of out.dbf". Rows count from 1 here, as the status line counts the rows
// done before.
std::string TargetPlace(std::size_t row, const dbf::TDBF_Table& target, std::uint8_t field,
                        const std::string& targetPath) {
  std::string place = "source row " + std::to_string(row + 1);
  if (field != dbf::kNoField) {
    place += ", field " + dbf::Cp1251ToUtf8(dbf::FieldName(target, field));
  }
  return place + " of " + targetPath + ".dbf";
}

void Apply(BoundInstruction& instr, std::size_t row, dbf::TDBF_Table& target,
           const std::string& targetPath) {
  try {
    formul::ApplyInstruction(instr, row, target);
  } catch (const dbf::ConversionError& e) {
    throw e.At(TargetPlace(row, target, instr.TargetField, targetPath));
  }
}

// Whether the rule lets the row go on; applies its instructions when it
// applies to the row.
bool WalkRule(const _Rec& rule, std::vector<BoundInstruction>& instructions, std::size_t row,
              formul::arrf& nodes, const formul::arv& rowView, dbf::TDBF_Table& target,
              const std::string& targetPath, RuleCount& count) {
  auto apply = [&] {
    ++count.Applied;
    for (BoundInstruction& instr : instructions)
      Apply(instr, row, target, targetPath);
  };
  switch (rule.Type) {
    case 0:
      apply();
      return true;
    case 1:
      if (rule.Start <= row && row <= rule.Finish) apply();
      return true;
    case 2:
      if (formul::EvaluateCondition(nodes, rule.LastLogical, rowView)) apply();
      return true;
    case 3:
    case 4: {
      const bool holds = formul::EvaluateCondition(nodes, rule.LastLogical, rowView);
      const bool proceed = rule.Type == 3 ? holds : !holds;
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
  if (job.Mode == 2 && !dbf::IsEof(target)) {
    dbf::NextRecord(target, true);
    // Past the last record nothing was loaded; the next row is appended.
    if (dbf::IsEof(target)) dbf::ClearRecord(target, true);
  } else {
    // No record is loaded after this row: what the rules put into the
    // buffer must not reach the next record written.
    dbf::ClearRecord(target, true);
  }
}

void TransferRows(ConversionJob& job, Plan& plan, dbf::TDBF_Table& target,
                  const StatusSink& ShowStatus, const StopCheck& Stopped, RunCounts& counts) {
  const bool fillingRecords = job.Mode == 2;
  formul::arv rowView;
  for (const dbf::TDBF_Field& f : formul::SourceFields.Items)
    rowView.push_back({f.Name, {}});
  std::bitset<kMaxTargetFields> coveredFields;
  std::vector<FieldValue> viewedValues;
  std::string status;
  const std::size_t rows = formul::SourceRows.RowCount();
  counts.Rows = rows;
  counts.Rules.assign(job.Rules.size(), RuleCount{});
  for (std::size_t rowIndex = 0; rowIndex < rows; ++rowIndex) {
    FillRowEntries(rowIndex, rowView, plan.viewed, viewedValues);
    bool proceed = true;
    ShowStatus(RowsStatus(rowIndex, status));
    if (Stopped && Stopped()) throw dbf::RunStopped();
    // A stored memo that the rules rewrite is rewritten in place; should a
    // later rule reject the row, the memo file must not keep that.
    if (fillingRecords) dbf::HoldMemoWrites(target);
    for (std::size_t r = 0; r < job.Rules.size() && proceed; ++r) {
      _Rec& rule = job.Rules[r];
      proceed = WalkRule(rule, plan.instructions[r], rowIndex, rule.Nodes, rowView, target,
                         job.TargetPath, counts.Rules[r]);
      if (proceed) coveredFields |= plan.covers[r];
    }
    if (proceed) {
      for (std::size_t j = 0; j < plan.fallback.size(); ++j) {
        if (!coveredFields.test(j)) Apply(plan.fallback[j], rowIndex, target, job.TargetPath);
      }
      if (fillingRecords) dbf::KeepMemoWrites(target);
      ++(job.Mode == 1 || dbf::IsEof(target) ? counts.Appended : counts.Rewritten);
      dbf::WriteRecord(target, false, false);
      if (job.Mode == 1 || dbf::IsEof(target)) {
        dbf::ClearRecord(target, true);
      } else {
        dbf::ReadRecord(target, true, false);
      }
    } else {
      if (fillingRecords) dbf::UndoMemoWrites(target);
      SkipRejectedRow(job, target);
    }
  }
}

// Loads the source and transfers its rows into the table being built: a
// copy of the target in mode 2, the fresh table otherwise. The target is
// held meanwhile and replaced at the end.
std::vector<dbf::FieldCuts> TransferIntoBuilding(ConversionJob& job, dbf::TablePut& put,
                                                 const StatusSink& ShowStatus,
                                                 const StopCheck& Stopped, RunCounts& counts) {
  LoadSourceRows(job, &counts.Warnings, Stopped);
  if (Stopped && Stopped()) throw dbf::RunStopped();
  std::optional<dbf::TableLock> held;
  dbf::TDBF_Table original;
  if (job.Mode == 2) {
    original.WaitLimit = kSourceWaitMs;
    original.Cancelled = Stopped;
    dbf::OpenTableOrThrow(original, put.Table(), "r", 1);
    dbf::RefuseMissingRecords(original);
    for (const std::string& warning : dbf::TableWarnings(original))
      counts.Warnings.push_back(warning);
    dbf::CopyTableBeside(original, put.Building());
  } else {
    held.emplace(put.Table(), dbf::PutOptions{kSourceWaitMs, Stopped});
  }
  dbf::TDBF_Table target;
  target.CodePage = static_cast<std::uint8_t>(job.TargetCodePage);
  dbf::OpenTableOrThrow(target, put.Building(), "rw", 0);
  Plan plan = MakePlan(job, target);
  if (job.Mode == 2) {
    dbf::FirstRecord(target, true);
    // An empty target has no record to load: the first row is appended
    // from a fresh record, not from the bytes after the header.
    if (dbf::IsEof(target)) dbf::ClearRecord(target, true);
  } else {
    dbf::GoToEnd(target, false);
  }
  try {
    TransferRows(job, plan, target, ShowStatus, Stopped, counts);
  } catch (...) {
    // Released before it is removed. A failure to close (a full disk)
    // matters more than what stopped the run.
    dbf::CloseTable(target);
    throw;
  }
  dbf::CloseTable(target);
  put.Commit();
  return dbf::NumbersCut(target);
}

}  // namespace

void LoadSourceRows(const ConversionJob& job, std::vector<std::string>* warnings,
                    const StopCheck& Stopped) {
  const std::string sourceFile = job.SourcePath + ".dbf";
  dbf::TDBF_Table source;
  source.CodePage = static_cast<std::uint8_t>(job.SourceCodePage);
  source.WaitLimit = kSourceWaitMs;
  source.Cancelled = Stopped;
  dbf::OpenTableOrThrow(source, job.SourcePath, "r", 1);
  const std::uint64_t estimate = RowsMemory(source);
  dbf::CheckMemory(sourceFile, estimate);
  formul::SourceRows.Clear();
  try {
    ReadRows(source, SharedMemoCheck{sourceFile, estimate}, Stopped);
  } catch (const dbf::ConversionError& e) {
    const std::uint32_t row = source.Data->RecNo;
    const std::uint8_t field = source.Data->LastIndex;
    formul::SourceRows.Clear();
    throw e.At("source row " + std::to_string(row) + ", field " +
               dbf::Cp1251ToUtf8(dbf::FieldName(source, field)) + " of " + sourceFile);
  } catch (const std::bad_alloc&) {
    formul::SourceRows.Clear();
    throw dbf::OutOfMemory("the rows of " + sourceFile);
  }
  dbf::CloseTable(source);
  if (warnings) {
    for (const std::string& warning : dbf::TableWarnings(source))
      warnings->push_back(warning);
  }
}

void FillRowView(std::size_t rowIndex, formul::arv& rowView) {
  std::vector<std::size_t> all(rowView.size());
  for (std::size_t k = 0; k < all.size(); ++k)
    all[k] = k;
  std::vector<FieldValue> values;
  FillRowEntries(rowIndex, rowView, all, values);
}

void ApplyRuleInstructions(const _Rec& rule, std::size_t rowIndex, dbf::TDBF_Table& target) {
  for (const std::string& text : rule.Instructions) {
    formul::ApplyInstruction(text, rowIndex, target);
  }
}

std::vector<dbf::FieldCuts> RunConversion(ConversionJob& job, const StatusSink& ShowStatus,
                                          RunCounts* counts, const StopCheck& Stopped) {
  std::vector<dbf::FieldCuts> cuts;
  RunCounts counted;
  ShowStatus(kStatusAnalysing);
  dbf::RowStartByte = dbf::HeaderTailByte = job.RowBreaks ? 10 : 32;
  for (_Rec& rule : job.Rules)
    formul::CompileCondition(rule.Formula, rule.LastLogical, rule.Nodes);

  // The target is built beside the table it replaces and put in its place
  // when complete: a run that fails or is stopped leaves that table as it
  // was. Whether it may be changed at all is settled before any work.
  if (job.TargetPath.empty()) throw dbf::FileError(".dbf", "no target table is chosen");
  dbf::TablePut put(job.TargetPath, dbf::PutOptions{kSourceWaitMs, Stopped});
  const std::string& building = put.Building();
  try {
    if (job.Mode == 2) {
      ShowStatus(kStatusOpening);
    } else {
      ShowStatus(kStatusCreating);
      const std::uint8_t mark =
          job.MarkCodePage ? dbf::CodePageMark(TextCodePage(job.TargetCodePage)) : 0;
      dbf::CreateTableFile(building, TargetFieldList(job), mark);
    }
    if (job.Mode == 0) {
      const dbf::TableLock held(put.Table(), dbf::PutOptions{kSourceWaitMs, Stopped});
      put.Commit();
    } else {
      cuts = TransferIntoBuilding(job, put, ShowStatus, Stopped, counted);
    }
  } catch (const dbf::FileError& e) {
    put.Abandon();
    throw dbf::AsTargetError(e, building, put.Table());
  } catch (const std::bad_alloc&) {
    put.Abandon();
    throw dbf::OutOfMemory("the conversion into " + put.Table() + ".dbf");
  } catch (...) {
    put.Abandon();
    throw;
  }
  ShowStatus(kStatusDone);
  if (counts) *counts = std::move(counted);
  return cuts;
}

}  // namespace convert
