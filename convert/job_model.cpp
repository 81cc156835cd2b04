/*
 * Implements the main window's two job models over plain vectors. Every edit goes through the
 * model's own methods, which wrap the change in Qt's insert, remove, reset or dataChanged
 * notifications so attached views redraw. The fields table always has one more row than it has
 * fields. The rules list keeps each rule and its display line in two parallel vectors that every
 * method grows, replaces or shrinks together.
 */
#include "convert/job_model.h"

#include <algorithm>
#include <utility>

#include "dialogs/window_common.h"

namespace convert {

using dialogs::FromCp1251;

namespace {

// Captions are UTF-8 literals decoded with fromUtf8, unlike the field texts, which are converted
// from code page 1251.
const char* const kFieldCaptions[OutputFieldsModel::kColumns] = {"№", "Имя", "Тип", "Размер",
                                                                 "Дес."};

// Column 0, the row number, is answered in data before this is called, so it falls to the default
// here.
QString FieldText(const OutputField& field, int column) {
  switch (column) {
    case 1:
      return FromCp1251(field.Name);
    case 2:
      return FromCp1251(field.Type);
    case 3:
      return FromCp1251(field.Size);
    case 4:
      return FromCp1251(field.Dec);
    default:
      return {};
  }
}

}  // namespace

// ---------------------------------------------------------------- output fields

int OutputFieldsModel::rowCount(const QModelIndex& parent) const {
  // The extra row is the empty row after the fields, e.g. 3 fields give 4 rows.
  return parent.isValid() ? 0 : static_cast<int>(fields_.size()) + 1;
}

int OutputFieldsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant OutputFieldsModel::data(const QModelIndex& index, int role) const {
  // The empty row fails IsField, so it shows nothing, not even a number.
  if (role != Qt::DisplayRole || !index.isValid() || !IsField(index.row())) return {};
  if (index.column() == 0) return QString::number(index.row() + 1);
  return FieldText(fields_[static_cast<std::size_t>(index.row())], index.column());
}

QVariant OutputFieldsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
  return QString::fromUtf8(kFieldCaptions[section]);
}

void OutputFieldsModel::SetFields(const std::vector<OutputField>& fields) {
  beginResetModel();
  fields_ = fields;
  endResetModel();
}

bool OutputFieldsModel::IsField(int row) const {
  return row >= 0 && row < static_cast<int>(fields_.size());
}

void OutputFieldsModel::Append(const OutputField& field) {
  const int row = static_cast<int>(fields_.size());
  beginInsertRows({}, row, row);
  fields_.push_back(field);
  endInsertRows();
}

void OutputFieldsModel::Replace(int row, const OutputField& field) {
  if (!IsField(row)) return;
  fields_[static_cast<std::size_t>(row)] = field;
  emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

void OutputFieldsModel::Remove(int row) {
  if (!IsField(row)) return;
  beginRemoveRows({}, row, row);
  fields_.erase(fields_.begin() + row);
  endRemoveRows();
}

void OutputFieldsModel::Move(int from, int to) {
  const int last = static_cast<int>(fields_.size());
  // last equals the field count, which is the empty row's index, so the empty row may be moved or
  // be the target.
  if (from == to || from < 0 || to < 0 || from > last || to > last) return;
  // The rows as the grid shows them, the empty one last; once moved, every
  // row but a new empty one after them is a field.
  std::vector<OutputField> rows = fields_;
  rows.emplace_back();
  OutputField moved = rows[static_cast<std::size_t>(from)];
  rows.erase(rows.begin() + from);
  rows.insert(rows.begin() + to, std::move(moved));
  // Worked cases with fields A,B (last 2): Move(0,1) gives B,A,empty and the pop drops that empty;
  // Move(2,0) gives empty,A,B, three fields; Move(0,2) gives B,empty,A, with the empty one kept as
  // a field.
  if (from != last && to != last) rows.pop_back();
  // The whole model is reset, so views lose their current selection.
  SetFields(rows);
}

// ---------------------------------------------------------------- rules

int RulesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rules_.size());
}

QVariant RulesModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  return Line(index.row());
}

const QString& RulesModel::Line(int row) const {
  // No bounds check: callers must pass a row below rowCount.
  return lines_[static_cast<std::size_t>(row)];
}

void RulesModel::Clear() {
  beginResetModel();
  rules_.clear();
  lines_.clear();
  endResetModel();
}

void RulesModel::Append(const formul::_Rec& rule, const QString& line) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  rules_.push_back(rule);
  lines_.push_back(line);
  endInsertRows();
}

void RulesModel::Replace(int row, const formul::_Rec& rule, const QString& line) {
  if (row < 0 || row >= rowCount()) return;
  rules_[static_cast<std::size_t>(row)] = rule;
  lines_[static_cast<std::size_t>(row)] = line;
  emit dataChanged(index(row), index(row));
}

void RulesModel::Remove(int row) {
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows({}, row, row);
  // Both vectors lose the same row so rules and lines stay aligned.
  rules_.erase(rules_.begin() + row);
  lines_.erase(lines_.begin() + row);
  endRemoveRows();
}

}  // namespace convert
