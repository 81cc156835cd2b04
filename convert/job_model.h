// The job the main window holds, as models its views show: the output
// fields under the grid SG2 and the rules under the list LB. The views only
// show them and hand the user's edits in; a run or a save takes the job from
// here, never from what the views draw.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "convert/convert.h"

namespace convert {

// The output fields as the grid shows them: a row per field, numbered from
// 1, and one empty row after them, the place of a field still to be added.
// Columns: "№", "Имя", "Тип", "Размер", "Дес.". Texts are code page 1251.
class OutputFieldsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumns = 5;

  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  const std::vector<OutputField>& Fields() const { return fields_; }
  void SetFields(const std::vector<OutputField>& fields);
  // True for the row of a field, false for the empty row after them (rows
  // from 0).
  bool IsField(int row) const;
  void Append(const OutputField& field);
  void Replace(int row, const OutputField& field);
  void Remove(int row);
  // Moves a row, the empty one included, to another place, as dragging
  // does: the empty row moved becomes an empty field, and a new empty row
  // follows the fields.
  void Move(int from, int to);

 private:
  std::vector<OutputField> fields_;
};

// The rules in list order, each shown as its line, the summary the rule
// dialog makes of it.
class RulesModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  const std::vector<formul::_Rec>& Rules() const { return rules_; }
  const QString& Line(int row) const;
  void Clear();
  void Append(const formul::_Rec& rule, const QString& line);
  void Replace(int row, const formul::_Rec& rule, const QString& line);
  void Remove(int row);

 private:
  std::vector<formul::_Rec> rules_;
  std::vector<QString> lines_;
};

}  // namespace convert
