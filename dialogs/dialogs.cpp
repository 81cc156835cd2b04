/*
 * Builds the fixed-size Qt dialogs for editing a field definition, choosing one field, entering a
 * number range, choosing several fields, and writing an instruction for an output field or a
 * variable. ProtocolDialog holds the shared flow. SetUp sets the caption, flags, font and size,
 * AddButton makes the first button added the default, and CentreControls moves the controls right
 * when the window had to grow to fit its caption. Run clears Accepted, sets Waiting and blocks in
 * exec; OK sets Accepted, and done clears Waiting on every close. InstructionDialog is one layout
 * shared by TForm4 (output fields as targets) and TForm8 (variables as targets): PrepareLists
 * fills its lists before a run and ReadInstruction turns the choices into Instr afterwards.
 */
#include "dialogs/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <climits>
#include <utility>

#include "dialogs/window_common.h"

namespace dialogs {

namespace {

// The window system writes a caption in its title font, beside a window
// menu and a close button at least (some show more whatever a tool window
// asks for): the buttons are squares as high as the bar, and the caption
// keeps a little space from them and from the frame.
constexpr int kTitleBarButtons = 3;
// The bar's height is the title font's height plus this padding above and below; with a 16-pixel
// font the bar is 28 pixels, so the three buttons take 84.
constexpr int kTitleBarPadding = 6;
constexpr int kTitleSpace = 8;

// Gives the narrowest window whose title bar holds the whole caption. A caption 100 pixels wide in
// a 16-pixel font needs 100 + 3 * 28 + 2 * 8 = 200.
int TitleBarWidth(const QString& caption) {
  const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
  const int barHeight = metrics.height() + 2 * kTitleBarPadding;
  return metrics.horizontalAdvance(caption) + kTitleBarButtons * barHeight + 2 * kTitleSpace;
}

// The value is set after the range so that Qt clamps it into low..high; set first, it would be
// clamped to the spin box's default range instead.
QSpinBox* MakeSpin(QWidget* parent, QRect geometry, int low, int high, int value) {
  auto* spin = new QSpinBox(parent);
  spin->setGeometry(geometry);
  spin->setRange(low, high);
  spin->setValue(value);
  return spin;
}

}  // namespace

// ---------------------------------------------------------------- protocol

void ProtocolDialog::Run() {
  // Accepted is reset so that OK from an earlier run does not carry over. exec returns only once
  // done has run.
  Accepted = false;
  Waiting = true;
  exec();
}

void ProtocolDialog::Button1Click() {
  // Accepted is set before accept(), because accept ends in done and the caller reads Accepted
  // after exec returns.
  Accepted = true;
  accept();
}

void ProtocolDialog::Button2Click() {
  reject();
}

void ProtocolDialog::done(int result) {
  // Every way of closing (OK, Cancel, Escape, the close button) reaches done, so Waiting is false
  // once the dialog is gone.
  Waiting = false;
  QDialog::done(result);
}

void ProtocolDialog::SetUp(const QString& caption, int width, int height) {
  setWindowTitle(caption);
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  UseWindowFont(this);
  // Remembers the width the controls were placed for, so CentreControls can split the extra width
  // the caption forced.
  laidOutWidth_ = width;
  setFixedSize(std::max(width, TitleBarWidth(caption)), height);
}

// Must run after all controls exist, and only once, because each call shifts them again. With a
// laid-out width of 157 and a window 200 wide, every direct child moves 21 pixels right. Child
// windows are skipped because they are not placed inside this one.
void ProtocolDialog::CentreControls() {
  const int shift = (width() - laidOutWidth_) / 2;
  if (shift <= 0) return;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow()) child->move(child->x() + shift, child->y());
  }
}

QPushButton* ProtocolDialog::AddButton(const QString& caption, QRect geometry) {
  auto* button = new QPushButton(caption, this);
  button->setGeometry(geometry);
  // Without auto-default, a button that takes focus does not become the default in place of the
  // first one.
  button->setAutoDefault(false);
  // OK comes first: Enter confirms the dialog.
  button->setDefault(!hasDefault_);
  hasDefault_ = true;
  return button;
}

// ---------------------------------------------------------------- TForm2

TForm2::TForm2(QWidget* parent) : ProtocolDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  SetUp(QStringLiteral(" Настройка поля"), 234, 133);
  Label1 = MakeLabel(this, QStringLiteral("Имя поля:"), {8, 12, 70, 16});
  E = new QLineEdit(this);
  E->setGeometry(80, 8, 146, 21);
  E->setMaxLength(10);
  // Letters become capitals as they are typed.
  connect(E, &QLineEdit::textEdited, this, [this](const QString& text) {
    const int cursor = E->cursorPosition();
    E->setText(text.toUpper());
    E->setCursorPosition(cursor);
  });
  Label2 = MakeLabel(this, QStringLiteral("Тип поля:"), {8, 39, 70, 16});
  CB = new QComboBox(this);
  CB->setGeometry(80, 35, 60, 21);
  // This order must match the letters in TypeIndex and the rows of kByType in CBChange.
  CB->addItems({"C", "N", "L", "D", "M"});
  Label3 = MakeLabel(this, QStringLiteral("Размер:"), {8, 66, 70, 16});
  SE1 = MakeSpin(this, {80, 62, 60, 21}, 1, 30, 10);
  Label4 = MakeLabel(this, QStringLiteral("Десятые:"), {8, 93, 70, 16});
  SE2 = MakeSpin(this, {80, 89, 60, 21}, 0, 16, 0);
  Button1 = AddButton(QStringLiteral("OK"), {152, 35, 75, 25});
  Button2 = AddButton(QStringLiteral("Отмена"), {152, 66, 75, 25});
  Name({{"Label1", Label1},
        {"E", E},
        {"Label2", Label2},
        {"CB", CB},
        {"Label3", Label3},
        {"SE1", SE1},
        {"Label4", Label4},
        {"SE2", SE2},
        {"Button1", Button1},
        {"Button2", Button2}});
  connect(CB, &QComboBox::activated, this, &TForm2::CBChange);
  connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
  CentreControls();
}

// Looks up the first letter only; an empty or unknown letter falls back to index 0, "C". For
// example, "N" gives 1.
int TForm2::TypeIndex(const QString& letter) {
  static const QString kLetters = QStringLiteral("CNLDM");
  const int at = letter.isEmpty() ? -1 : static_cast<int>(kLetters.indexOf(letter.at(0)));
  return at < 0 ? 0 : at;
}

void TForm2::CBChange() {
  struct Limits {
    bool size;
    bool decimals;
    int maxSize;
    int sizeValue;
    int decimalsValue;
  };
  // One row per type, in combo order: C allows sizes up to 255 (default 10); N up to 30 (default
  // 12 with 2 decimals); L, D and M have fixed sizes 1, 8 and 10 and a disabled size box.
  static const Limits kByType[] = {
      {true, false, 255, 10, 0}, {true, true, 30, 12, 2},   {false, false, 1, 1, 0},
      {false, false, 8, 8, 0},   {false, false, 10, 10, 0},
  };
  const Limits& l = kByType[std::max(0, CB->currentIndex())];
  SE1->setEnabled(l.size);
  SE2->setEnabled(l.decimals);
  // The maximum is set before the value. Going from L (maximum 1) to C would otherwise clamp C's
  // default 10 down to 1.
  SE1->setMaximum(l.maxSize);
  SE1->setValue(l.sizeValue);
  SE2->setValue(l.decimalsValue);
}

void TForm2::SetField(const QString& name, const QString& type,
                      std::optional<std::pair<int, int>> sizeAndDecimals) {
  E->setText(name);
  CB->setCurrentIndex(TypeIndex(type));
  // Setting the index from code does not emit activated, so the type's limits are applied here by
  // hand. Any sizes passed then replace the defaults, clamped to that type's maximum.
  CBChange();
  if (sizeAndDecimals) {
    SE1->setValue(sizeAndDecimals->first);
    SE2->setValue(sizeAndDecimals->second);
  }
  E->setFocus();
}

QStringList TForm2::FieldCells() const {
  // Four cells in order: name, type letter, size, decimals.
  return {E->text(), CB->currentText(), QString::number(SE1->value()),
          QString::number(SE2->value())};
}

// ---------------------------------------------------------------- pickers

TForm5::TForm5(QWidget* parent) : ProtocolDialog(parent) {
  setObjectName(QStringLiteral("Form5"));
  SetUp(QStringLiteral(" Выбор поля"), 157, 65);
  CB = new QComboBox(this);
  CB->setGeometry(8, 8, 141, 21);
  Button1 = AddButton(QStringLiteral("OK"), {8, 35, 65, 25});
  Button2 = AddButton(QStringLiteral("Отмена"), {84, 35, 65, 25});
  Name({{"CB", CB}, {"Button1", Button1}, {"Button2", Button2}});
  connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
  CentreControls();
}

TForm6::TForm6(QWidget* parent) : ProtocolDialog(parent) {
  setObjectName(QStringLiteral("Form6"));
  SetUp(QStringLiteral(" Числовой диапозон"), 223, 102);
  // Both ends accept any int.
  SE1 = MakeSpin(this, {8, 8, 100, 21}, INT_MIN, INT_MAX, 0);
  SE2 = MakeSpin(this, {115, 8, 100, 21}, INT_MIN, INT_MAX, 0);
  CB = new QCheckBox(QStringLiteral("добавлять символ \"0\"\nв начало"), this);
  CB->setGeometry(8, 33, 152, 32);
  SE3 = MakeSpin(this, {163, 38, 52, 21}, 0, 255, 0);
  // Stays disabled until the checkbox is ticked; CBClick keeps the two in step.
  SE3->setEnabled(false);
  Button1 = AddButton(QStringLiteral("ОК"), {30, 70, 75, 25});
  Button2 = AddButton(QStringLiteral("Отмена"), {118, 70, 75, 25});
  Name({{"SE1", SE1},
        {"SE2", SE2},
        {"CB", CB},
        {"SE3", SE3},
        {"Button1", Button1},
        {"Button2", Button2}});
  connect(CB, &QCheckBox::clicked, this, &TForm6::CBClick);
  connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm6::Button2Click);
  CentreControls();
}

void TForm6::CBClick() {
  SE3->setEnabled(CB->isChecked());
}

std::string TForm6::SeriesText() const {
  // The width is 0 whenever the box is unticked, whatever SE3 shows. SE3's range 0..255 keeps the
  // cast to uint8 exact.
  const int width = CB->isChecked() ? SE3->value() : 0;
  return formul::NumberSeriesText(SE1->value(), SE2->value(), static_cast<std::uint8_t>(width));
}

TForm7::TForm7(QWidget* parent) : ProtocolDialog(parent) {
  setObjectName(QStringLiteral("Form7"));
  SetUp(QStringLiteral(" Поля"), 152, 263);
  LB = new QListWidget(this);
  LB->setGeometry(8, 8, 136, 216);
  LB->setSelectionMode(QAbstractItemView::MultiSelection);
  Button1 = AddButton(QStringLiteral("ОК"), {8, 232, 65, 25});
  Button2 = AddButton(QStringLiteral("Отмена"), {79, 232, 65, 25});
  Name({{"LB", LB}, {"Button1", Button1}, {"Button2", Button2}});
  connect(Button1, &QPushButton::clicked, this, &TForm7::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm7::Button2Click);
  CentreControls();
}

// Returns the texts of the selected rows in list order; the result is empty when nothing is
// selected.
QStringList TForm7::Selected() const {
  QStringList names;
  for (int k = 0; k < LB->count(); ++k) {
    if (LB->item(k)->isSelected()) names << LB->item(k)->text();
  }
  return names;
}

// ---------------------------------------------------------------- instruction dialogs

InstructionDialog::InstructionDialog(QWidget* parent, bool variables, formul::TVars& vars)
    : ProtocolDialog(parent), vars_(vars), variables_(variables) {
  const int w = variables ? 255 : 248;
  const int h = variables ? 366 : 369;
  SetUp(variables ? QStringLiteral(" Доб./изм. переменной") : QStringLiteral("Изменение полей"), w,
        h);
  const int inner = w - 16;
  Label1 = MakeLabel(this, QStringLiteral("Действие:"), {8, 8, inner, 16});
  CB1 = new QComboBox(this);
  CB1->setGeometry(8, 24, inner, 21);
  // ChosenVerb casts the index of this list to an action, so the order must not change; only the
  // fourth label differs between the two modes.
  CB1->addItems({"Equ", "&", ":=", variables ? "Del" : "New", "Copy"});
  Label2 = MakeLabel(
      this, variables ? QStringLiteral("Имя переменной:") : QStringLiteral("Выходное поле:"),
      {8, 52, inner, 16});
  CB2 = new QComboBox(this);
  CB2->setGeometry(8, 68, inner, 21);
  // Only the variable form lets a new name be typed as the target.
  CB2->setEditable(variables);
  L1 = MakeLabel(this, QStringLiteral("Поле из исходной БД:"), {8, 96, inner, 16});
  CB3 = new QComboBox(this);
  CB3->setGeometry(8, 112, inner, 21);
  L4 = MakeLabel(this, QStringLiteral("Диапозон:"), {8, 140, inner, 16});
  L4_1 = MakeLabel(this, QStringLiteral("С"), {8, 160, 14, 16});
  SE1 = MakeSpin(this, {24, 156, 60, 21}, 1, 255, 1);
  L4_2 = MakeLabel(this, QStringLiteral("по"), {92, 160, 20, 16});
  SE2 = MakeSpin(this, {116, 156, 60, 21}, 1, 255, 1);
  L2 = MakeLabel(this, QStringLiteral("Выделите поля:"), {8, 184, inner, 16});
  LB = new QListWidget(this);
  LB->setGeometry(8, 200, inner, 88);
  LB->setSelectionMode(QAbstractItemView::MultiSelection);
  L3 = MakeLabel(this, QStringLiteral("Значение по умолчанию:"), {8, 294, inner, 16});
  E = new QLineEdit(this);
  E->setGeometry(8, 310, inner, 21);
  Button1 = AddButton(QStringLiteral("OK"), {8, h - 30, 75, 25});
  Button2 = AddButton(QStringLiteral("Отмена"), {w - 83, h - 30, 75, 25});
  Name({{"Label1", Label1},
        {"CB1", CB1},
        {"Label2", Label2},
        {"CB2", CB2},
        {"L1", L1},
        {"CB3", CB3},
        {"L4", L4},
        {"L4_1", L4_1},
        {"SE1", SE1},
        {"L4_2", L4_2},
        {"SE2", SE2},
        {"L2", L2},
        {"LB", LB},
        {"L3", L3},
        {"E", E},
        {"Button1", Button1},
        {"Button2", Button2}});
  connect(CB1, &QComboBox::activated, this, &InstructionDialog::CB1Change);
  connect(SE1, &QSpinBox::valueChanged, this, &InstructionDialog::SE1Change);
  connect(Button1, &QPushButton::clicked, this, &InstructionDialog::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &InstructionDialog::Button2Click);
  // Run once here so the enabled states match the first action before the dialog is first shown.
  CB1Change();
  CentreControls();
}

// The action list holds the verbs in the order of their field actions:
// "equ", "&", ":=", "new" (or "del"), "copy".
formul::InstructionAction InstructionDialog::ChosenVerb() const {
  return static_cast<formul::InstructionAction>(CB1->currentIndex());
}

// Enables only the control groups the chosen action reads: the source combo for Equ and Copy, the
// field list for &, the default value for :=, and the range for Copy. The fourth action enables
// none of them.
void InstructionDialog::CB1Change() {
  const formul::InstructionAction action = ChosenVerb();
  const bool source = action == formul::kEquField || action == formul::kCopyField;
  for (QWidget* w : {static_cast<QWidget*>(L1), static_cast<QWidget*>(CB3)}) {
    w->setEnabled(source);
  }
  for (QWidget* w : {static_cast<QWidget*>(L2), static_cast<QWidget*>(LB)}) {
    w->setEnabled(action == formul::kJoinField);
  }
  for (QWidget* w : {static_cast<QWidget*>(L3), static_cast<QWidget*>(E)}) {
    w->setEnabled(action == formul::kAssignField);
  }
  for (QWidget* w :
       {static_cast<QWidget*>(L4), static_cast<QWidget*>(L4_1), static_cast<QWidget*>(L4_2),
        static_cast<QWidget*>(SE1), static_cast<QWidget*>(SE2)}) {
    w->setEnabled(action == formul::kCopyField);
  }
}

void InstructionDialog::SE1Change() {
  // Keeps the range's end at or above its start. If SE1 becomes 5 while SE2 is 3, Qt raises SE2 to
  // 5.
  SE2->setMinimum(SE1->value());
}

void InstructionDialog::PrepareLists(const QStringList& sourceFields) {
  Accepted = false;
  Waiting = true;
  CB2->clear();
  CB2->addItems(Targets());
  // No target is preselected; in variable mode the edit text is also cleared so an earlier name
  // does not stay.
  CB2->setCurrentIndex(-1);
  if (variables_) CB2->setEditText(QString());
  QStringList entries = sourceFields;
  for (std::size_t k = 0; k < vars_.Count(); ++k) {
    // Variables follow the source fields, each marked "var:", so that ReadInstruction can tell
    // them apart.
    entries << QStringLiteral("var:") + FromCp1251(vars_.NameAt(k));
  }
  CB3->clear();
  CB3->addItems(entries);
  CB3->setCurrentIndex(-1);  // no source until one is picked
  LB->clear();
  LB->addItems(entries);
  E->clear();
}

void InstructionDialog::ReadInstruction() {
  // In variable mode this may be a name that was typed rather than picked from the list.
  Instr.Target = ToCp1251(CB2->currentText());
  const formul::InstructionAction action = ChosenVerb();
  // The same verb is coded with '#' for a variable and '[' for an output field.
  Instr.Action = formul::ActionCode(action, variables_ ? '#' : '[');
  switch (action) {
    case formul::kEquField:
    case formul::kCopyField: {
      const QString source = CB3->currentText();
      if (source.startsWith(QStringLiteral("var:"))) {
        Instr.Action |= formul::kSourceIsVariable;
        // Strips the "var:" mark and flags the source as a variable; mid keeps at most 255
        // characters of the name.
        Instr.Source = ToCp1251(source.mid(4, 255));
      } else {
        Instr.Source = ToCp1251(source);
      }
      if (action == formul::kCopyField) {
        // The range's two ends are stored as decimal strings, from first.
        Instr.Args = {std::to_string(SE1->value()), std::to_string(SE2->value())};
      }
      break;
    }
    case formul::kJoinField:
      Instr.Args.clear();
      for (int k = 0; k < LB->count(); ++k) {
        if (LB->item(k)->isSelected()) Instr.Args.push_back(ToCp1251(LB->item(k)->text()));
      }
      // When nothing is selected, a single empty argument is kept, so Args is never empty for this
      // action.
      if (Instr.Args.empty()) Instr.Args.emplace_back();
      break;
    case formul::kAssignField:
      Instr.Source = ToCp1251(E->text());
      break;
    default:
      break;
  }
  formul::DeclareVariable(Instr, vars_);
}

TForm4::TForm4(QWidget* parent, formul::TVars& vars, std::function<QStringList()> outputFields)
    : InstructionDialog(parent, false, vars), outputFields_(std::move(outputFields)) {
  setObjectName(QStringLiteral("Form4"));
}

QStringList TForm4::Targets() const {
  // Called on each PrepareLists, so the targets reflect the output fields at that moment; with no
  // callback the list is empty.
  return outputFields_ ? outputFields_() : QStringList();
}

TForm8::TForm8(QWidget* parent, formul::TVars& vars) : InstructionDialog(parent, true, vars) {
  setObjectName(QStringLiteral("Form8"));
}

// The targets are the variables that exist when PrepareLists runs.
QStringList TForm8::Targets() const {
  QStringList names;
  for (std::size_t k = 0; k < vars_.Count(); ++k) {
    names << FromCp1251(vars_.NameAt(k));
  }
  return names;
}

}  // namespace dialogs
