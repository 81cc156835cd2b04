// The dialogs of fieldtransfer: the output-field dialog TForm2, the rule
// dialog TForm3, the instruction dialogs TForm4 (output field) and TForm8
// (variable), and the pickers TForm5 (one field), TForm6 (a run of numbers)
// and TForm7 (several fields).
//
// Every dialog follows one protocol: the caller clears Accepted and sets
// Waiting, shows the dialog with Run(), and reads the controls afterwards;
// OK sets Accepted, every way of closing clears Waiting. Run() is modal, so
// nothing the dialog edits can be removed or moved while it is open.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "dialogs/prompts.h"
#include "dialogs/window_common.h"
#include "rules/formul.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace help {
class THelps;
}

namespace dialogs {

// The Accepted/Waiting protocol over a modal QDialog.
class ProtocolDialog : public QDialog {
  Q_OBJECT
 public:
  using QDialog::QDialog;
  bool Accepted = false;
  bool Waiting = false;
  // Clears Accepted, sets Waiting, shows the dialog until it closes.
  void Run();

 public slots:
  void Button1Click();  // OK
  void Button2Click();  // Отмена

 protected:
  void done(int result) override;
  // A fixed-size window with the program's font, centred on its owner, laid
  // out for width × height. It is made wider when the window system's title
  // bar needs more room to show the caption whole beside its buttons.
  void SetUp(const QString& caption, int width, int height);
  // Called once the controls are placed: in a window made wider than its
  // layout, they move to its middle.
  void CentreControls();
  // The first button added is the default one, which Enter presses.
  QPushButton* AddButton(const QString& caption, QRect geometry);

 private:
  bool hasDefault_ = false;
  int laidOutWidth_ = 0;
};

// " Настройка поля": one output field.
class TForm2 : public ProtocolDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);
  QLabel* Label1;
  QLineEdit* E;
  QLabel* Label2;
  QComboBox* CB;
  QLabel* Label3;
  QSpinBox* SE1;
  QLabel* Label4;
  QSpinBox* SE2;
  QPushButton* Button1;
  QPushButton* Button2;
  // Position of a type letter in CB: C 0, N 1, L 2, D 3, M 4, any other 0.
  static int TypeIndex(const QString& letter);
  // Shows a field, the name focused: its name and type letter, with the
  // size and decimals given or else the type's usual ones.
  void SetField(const QString& name, const QString& type,
                std::optional<std::pair<int, int>> sizeAndDecimals = std::nullopt);
  // The field as the controls describe it: name, type letter, size, decimals.
  QStringList FieldCells() const;

 public slots:
  void CBChange();  // SetSizeLimits for the chosen type
};

// " Выбор поля": one source field.
class TForm5 : public ProtocolDialog {
  Q_OBJECT
 public:
  explicit TForm5(QWidget* parent = nullptr);
  QComboBox* CB;
  QPushButton* Button1;
  QPushButton* Button2;
};

// " Числовой диапозон": a run of numbers for a series.
class TForm6 : public ProtocolDialog {
  Q_OBJECT
 public:
  explicit TForm6(QWidget* parent = nullptr);
  QSpinBox* SE1;
  QSpinBox* SE2;
  QCheckBox* CB;
  QSpinBox* SE3;
  QPushButton* Button1;
  QPushButton* Button2;
  // The series text the controls describe (code page 1251).
  std::string SeriesText() const;

 public slots:
  void CBClick();
};

// " Поля": several source fields.
class TForm7 : public ProtocolDialog {
  Q_OBJECT
 public:
  explicit TForm7(QWidget* parent = nullptr);
  QListWidget* LB;
  QPushButton* Button1;
  QPushButton* Button2;
  // The selected lines, in list order.
  QStringList Selected() const;
};

// The common body of TForm4 and TForm8: one instruction.
class InstructionDialog : public ProtocolDialog {
  Q_OBJECT
 public:
  QLabel* Label1;
  QComboBox* CB1;
  QLabel* Label2;
  QComboBox* CB2;
  QLabel* L1;
  QComboBox* CB3;
  QLabel* L4;
  QLabel* L4_1;
  QSpinBox* SE1;
  QLabel* L4_2;
  QSpinBox* SE2;
  QLabel* L2;
  QListWidget* LB;
  QLabel* L3;
  QLineEdit* E;
  QPushButton* Button1;
  QPushButton* Button2;

  formul::rec_ar Instr;

  // Lists for this use: targets, the source entries (source fields, then
  // "var:" + every variable); clears E and the flags.
  void PrepareLists(const QStringList& sourceFields);
  // Instr := what the dialog shows; a variable it fills becomes known.
  void ReadInstruction();

 public slots:
  void CB1Change();
  void SE1Change();

 protected:
  // vars: the program's variables, listed as sources and targets.
  InstructionDialog(QWidget* parent, bool variables, formul::TVars& vars);
  virtual QStringList Targets() const = 0;
  // The action chosen in CB1, in its field form.
  formul::InstructionAction ChosenVerb() const;
  formul::TVars& vars_;

 private:
  bool variables_;
};

// "Изменение полей": an instruction that fills an output field.
class TForm4 : public InstructionDialog {
  Q_OBJECT
 public:
  // outputFields gives the names of the main window's output-field list.
  TForm4(QWidget* parent, formul::TVars& vars, std::function<QStringList()> outputFields);

 protected:
  QStringList Targets() const override;

 private:
  std::function<QStringList()> outputFields_;
};

// " Доб./изм. переменной": an instruction that fills or deletes a variable.
class TForm8 : public InstructionDialog {
  Q_OBJECT
 public:
  TForm8(QWidget* parent, formul::TVars& vars);

 protected:
  QStringList Targets() const override;
};

// What the rule dialog needs of the rest of the program.
struct RuleDialogParts {
  std::function<QStringList()> OutputFields;  // the output-field names, in list order
  std::function<QStringList()> SourceFields;  // the source field names, in directory order
  TForm4* Form4 = nullptr;
  TForm5* Form5 = nullptr;
  TForm6* Form6 = nullptr;
  TForm7* Form7 = nullptr;
  TForm8* Form8 = nullptr;
  help::THelps* Helps = nullptr;
};

// "настройка правила": one rule.
class TForm3 : public ProtocolDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* parent, RuleDialogParts parts = {});
  // The dialogs it opens are made after it; they are handed in then.
  void SetParts(RuleDialogParts parts) { parts_ = std::move(parts); }
  QPushButton* Button1;
  QPushButton* Button2;
  QRadioButton* RB1;
  QRadioButton* RB2;
  QSpinBox* SE1;
  QSpinBox* SE2;
  QRadioButton* RB3;
  QLineEdit* E;
  QRadioButton* RB4;
  QRadioButton* RB5;
  QLabel* Label1;
  QListWidget* LB;
  QMenu* PopupMenu1;
  QMenu* PopupMenu2;

  QString RuleText;  // the rule's line in the main window's rule list

  // Shows rule, whose line in the main window's rule list is ruleText.
  void SetRule(const formul::_Rec& rule, const QString& ruleText);
  // Writes the rule the controls describe into rule. An empty instruction
  // list leaves rule's instructions as they were.
  void StoreRule(formul::_Rec& rule) const;

  // Selects the radio button of a rule type (0 to 4); another value leaves
  // the choice as it is.
  void SelectType(int type);
  // The type of the selected radio button.
  int SelectedType() const;
  // The rule's line in the main window's rule list, as OK makes it from the
  // controls: "ВСЕ", "С a по b строку", "Задано формулой", "*…", "~…".
  QString Summary() const;
  // The menu item of PopupMenu1/PopupMenu2 by object name (N1, N5, in1, ...).
  QAction* Item(const QString& name) const;

 public slots:
  void Button1Click();
  void RB1Click();
  void RB2Click();
  void RB3Click();
  void SE1Change();
  void N1Click();
  void N9Click();
  void N3Click();
  void N2Click();
  void N5Click();
  void N6Click();
  void N8Click();
  void N10Click();
  void N12Click();
  void N24Click();

 private:
  void AddInstruction(InstructionDialog* dialog);
  void AppendToFormula(const QString& text);
  RuleDialogParts parts_;
};

}  // namespace dialogs
