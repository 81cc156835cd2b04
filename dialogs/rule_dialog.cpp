/*
 * Edits one rule in TForm3. Five radio buttons choose its type: all rows, a row range in SE1..SE2,
 * or one of three formula kinds typed in E. LB lists the rule's instruction lines. SetRule fills
 * the controls from a formul::_Rec, StoreRule writes them back, and OK also rebuilds RuleText
 * through Summary. PopupMenu1 on LB adds instructions through the TForm4 and TForm8 dialogs, adds
 * missing output fields, or deletes a line. PopupMenu2 on E appends fields, values, series and
 * operators to the formula. The helper dialogs come from parts_, which can be given after
 * construction through SetParts, and each handler does nothing when its part is missing.
 */
#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <algorithm>

#include "dbf/messages.h"
#include "dialogs/dialogs.h"
#include "dialogs/window_common.h"
#include "help/Help.h"
#include "rules/captions.h"

namespace dialogs {

namespace {

// The highest row the range's number boxes take; a rule loaded with a
// larger one shows this.
constexpr int kLastRangeRow = 1000000000;

// The object name lets Item find the action later; the name is read as Latin-1.
QAction* AddItem(QMenu* menu, const char* name, const QString& caption) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

}  // namespace

TForm3::TForm3(QWidget* parent, RuleDialogParts parts)
    : ProtocolDialog(parent), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("Form3"));
  // The coordinates below assume the 481×274 layout; CentreControls at the end moves them into a
  // widened window.
  SetUp(QStringLiteral("настройка правила"), 481, 274);
  Button1 = AddButton(QStringLiteral("OK"), {8, 8, 75, 25});
  Button2 = AddButton(QStringLiteral("Отмена"), {88, 8, 75, 25});
  RB1 = new QRadioButton(QString::fromUtf8(captions::kRuleKinds[0]), this);
  RB1->setGeometry(8, 42, 220, 18);
  RB2 = new QRadioButton(QString::fromUtf8(captions::kRuleKinds[1]), this);
  RB2->setGeometry(8, 64, 220, 18);
  SE1 = new QSpinBox(this);
  SE1->setGeometry(24, 86, 95, 21);
  SE2 = new QSpinBox(this);
  SE2->setGeometry(128, 86, 95, 21);
  // Both boxes start disabled because RB1 is the initial choice.
  for (QSpinBox* spin : {SE1, SE2}) {
    spin->setRange(1, kLastRangeRow);
    spin->setValue(1);
    spin->setEnabled(false);
  }
  RB3 = new QRadioButton(QString::fromUtf8(captions::kRuleKinds[2]), this);
  RB3->setGeometry(8, 114, 300, 18);
  E = new QLineEdit(this);
  E->setGeometry(8, 136, 465, 21);
  E->setEnabled(false);
  RB4 = new QRadioButton(QString::fromUtf8(captions::kRuleKinds[3]), this);
  RB4->setGeometry(8, 224, 465, 18);
  RB5 = new QRadioButton(QString::fromUtf8(captions::kRuleKinds[4]), this);
  RB5->setGeometry(8, 248, 465, 18);
  Label1 = new QLabel(QStringLiteral("Переносы полей:"), this);
  Label1->setGeometry(240, 8, 233, 16);
  LB = new QListWidget(this);
  LB->setGeometry(240, 26, 233, 104);
  // The disabled states set above already match RB1, so RB1Click is not called here.
  RB1->setChecked(true);

  Name({{"Button1", Button1},
        {"Button2", Button2},
        {"RB1", RB1},
        {"RB2", RB2},
        {"SE1", SE1},
        {"SE2", SE2},
        {"RB3", RB3},
        {"E", E},
        {"RB4", RB4},
        {"RB5", RB5},
        {"Label1", Label1},
        {"LB", LB}});

  PopupMenu1 = new QMenu(this);
  connect(AddItem(PopupMenu1, "N1", QStringLiteral("Добавить поле")), &QAction::triggered, this,
          &TForm3::N1Click);
  connect(AddItem(PopupMenu1, "N9", QStringLiteral("Добавить переменную")), &QAction::triggered,
          this, &TForm3::N9Click);
  PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N26"));
  connect(AddItem(PopupMenu1, "N3", QStringLiteral("Определить все поля как навые")),
          &QAction::triggered, this, &TForm3::N3Click);
  AddItem(PopupMenu1, "N25", QStringLiteral("Пометить все переменные на удаление"));
  PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N27"));
  connect(AddItem(PopupMenu1, "N2", QStringLiteral("Удалить")), &QAction::triggered, this,
          &TForm3::N2Click);
  LB->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(LB, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(LB->mapToGlobal(at)); });

  PopupMenu2 = new QMenu(this);
  QMenu* add = PopupMenu2->addMenu(QStringLiteral("Добавить"));
  add->menuAction()->setObjectName(QStringLiteral("N4"));
  connect(AddItem(add, "N5", QStringLiteral("Поле")), &QAction::triggered, this, &TForm3::N5Click);
  connect(AddItem(add, "N6", QStringLiteral("Значение")), &QAction::triggered, this,
          &TForm3::N6Click);
  QMenu* series = add->addMenu(QStringLiteral("Серия значений"));
  series->menuAction()->setObjectName(QStringLiteral("N7"));
  connect(AddItem(series, "N8", QStringLiteral("Числовой диапозон")), &QAction::triggered, this,
          &TForm3::N8Click);
  connect(AddItem(series, "N10", QStringLiteral("Поля")), &QAction::triggered, this,
          &TForm3::N10Click);
  QMenu* plain = add->addMenu(QStringLiteral("Действие обычное"));
  plain->menuAction()->setObjectName(QStringLiteral("N11"));
  // Every operator item runs N12Click, which takes the text from the caption; the first element of
  // each pair is only the object name.
  const std::pair<const char*, const char*> operators[] = {
      {"N12", "= / equ"}, {"N13", "<> / !="}, {"N14", "=>"},    {"N15", "<="}, {"N16", "=="},
      {"N17", "!=="},     {"N18", "==>"},     {"N19", "<=="},   {"N20", ">"},  {"M1", "<"},
      {"N21", ">="},      {"N22", "=<"},      {"in1", "in / :"}};
  for (auto [name, caption] : operators) {
    connect(AddItem(plain, name, QString::fromUtf8(caption)), &QAction::triggered, this,
            &TForm3::N12Click);
  }
  QMenu* logical = add->addMenu(QStringLiteral("Действие логическое"));
  logical->menuAction()->setObjectName(QStringLiteral("N23"));
  // A doubled ampersand is how a menu caption shows one.
  const std::pair<const char*, const char*> logicals[] = {
      {"and1", "&& / and"}, {"or1", "|| / or"}, {"xor1", "^^ / xor"}};
  for (auto [name, caption] : logicals) {
    connect(AddItem(logical, name, QString::fromUtf8(caption)), &QAction::triggered, this,
            &TForm3::N12Click);
  }
  connect(AddItem(PopupMenu2, "N24", QStringLiteral("Справка")), &QAction::triggered, this,
          &TForm3::N24Click);
  // F1 opens the help from anywhere in the dialog, not only from the menu.
  E->setToolTip(QString::fromUtf8(dbf::Tr("Help on writing formulas")));
  AddShortcut(
      this, QKeySequence(Qt::Key_F1), [this] { N24Click(); }, E);
  E->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(E, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(E->mapToGlobal(at)); });

  connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
  connect(RB1, &QRadioButton::clicked, this, &TForm3::RB1Click);
  connect(RB2, &QRadioButton::clicked, this, &TForm3::RB2Click);
  // RB3, RB4 and RB5 share one handler because each of them enables only E.
  for (QRadioButton* rb : {RB3, RB4, RB5}) {
    connect(rb, &QRadioButton::clicked, this, &TForm3::RB3Click);
  }
  // Keeps SE2 at or above SE1.
  connect(SE1, &QSpinBox::valueChanged, this, &TForm3::SE1Change);
  CentreControls();
}

// findChild searches the menu's descendants at any depth, so items in submenus are found; the
// top-level action list is checked as well. Returns null when no menu has the name.
QAction* TForm3::Item(const QString& name) const {
  for (QMenu* menu : {PopupMenu1, PopupMenu2}) {
    if (auto* action = menu->findChild<QAction*>(name)) return action;
    for (QAction* top : menu->actions()) {
      if (top->objectName() == name) return top;
    }
  }
  return nullptr;
}

void TForm3::SelectType(int type) {
  QRadioButton* buttons[] = {RB1, RB2, RB3, RB4, RB5};
  // Does nothing when the button is already checked. setChecked does not emit clicked, so the
  // matching handler is called directly below; types 2 to 4 share RB3Click.
  if (type < 0 || type > 4 || buttons[type]->isChecked()) return;
  // Selecting a button runs its click handler, so the enabled states follow.
  buttons[type]->setChecked(true);
  if (type == 0) {
    RB1Click();
  } else if (type == 1) {
    RB2Click();
  } else {
    RB3Click();
  }
}

int TForm3::SelectedType() const {
  const QRadioButton* buttons[] = {RB1, RB2, RB3, RB4, RB5};
  for (int k = 0; k < 5; ++k) {
    if (buttons[k]->isChecked()) return k;
  }
  // Returns 0 when no button is checked.
  return 0;
}

void TForm3::RB1Click() {
  SE1->setEnabled(false);
  SE2->setEnabled(false);
  E->setEnabled(false);
}

void TForm3::RB2Click() {
  SE1->setEnabled(true);
  SE2->setEnabled(true);
  E->setEnabled(false);
}

void TForm3::RB3Click() {
  SE1->setEnabled(false);
  SE2->setEnabled(false);
  E->setEnabled(true);
}

void TForm3::SE1Change() {
  // Example: setting SE1 to 5 while SE2 shows 3 raises SE2's minimum to 5, and QSpinBox moves SE2
  // up to 5.
  SE2->setMinimum(SE1->value());
}

QString TForm3::Summary() const {
  switch (SelectedType()) {
    case 0:
      return QStringLiteral("ВСЕ");
    case 1:
      // Example: the range 3 to 10 gives "С 3 по 10 строку".
      return QStringLiteral("С %1 по %2 строку").arg(SE1->value()).arg(SE2->value());
    case 2:
      return QStringLiteral("Задано формулой");
    case 3:
      return QStringLiteral("*Задано формулой");
    default:
      return QStringLiteral("~Задано формулой");
  }
}

void TForm3::SetRule(const formul::_Rec& rule, const QString& ruleText) {
  // The type is set first so that the enabled states follow it; a type outside 0..4 leaves the
  // previous choice.
  SelectType(static_cast<int>(rule.Type));
  E->setText(FromCp1251(rule.Formula));
  // SE1 is set before SE2, so SE1Change raises SE2's minimum first. Example: Start 7 and Finish 4
  // make SE2 show 7. Values above kLastRangeRow are cut to it.
  SE1->setValue(static_cast<int>(std::min<std::uint32_t>(rule.Start, kLastRangeRow)));
  SE2->setValue(static_cast<int>(std::min<std::uint32_t>(rule.Finish, kLastRangeRow)));
  LB->clear();
  for (const std::string& text : rule.Instructions)
    LB->addItem(FromCp1251(text));
  // Taken as given, not rebuilt from the controls; only OK rebuilds it.
  RuleText = ruleText;
}

void TForm3::StoreRule(formul::_Rec& rule) const {
  // The formula and the range are stored whatever the type, so switching type in the dialog does
  // not lose them.
  rule.Type = static_cast<formul::RuleType>(SelectedType());
  rule.Formula = ToCp1251(E->text());
  rule.Start = static_cast<std::uint32_t>(SE1->value());
  rule.Finish = static_cast<std::uint32_t>(SE2->value());
  if (LB->count() == 0) return;
  rule.Instructions.clear();
  for (int i = 0; i < LB->count(); ++i)
    rule.Instructions.push_back(ToCp1251(LB->item(i)->text()));
}

void TForm3::Button1Click() {
  // Computed before the base handler closes the dialog, so the caller reads the new line once Run
  // returns.
  RuleText = Summary();
  ProtocolDialog::Button1Click();
}

void TForm3::AddInstruction(InstructionDialog* dialog) {
  // No dialog opens when there are no output fields or the dialog was not handed in. Without
  // SourceFields, the dialog gets an empty source list.
  if (!dialog || !parts_.OutputFields || parts_.OutputFields().isEmpty()) return;
  dialog->PrepareLists(parts_.SourceFields ? parts_.SourceFields() : QStringList());
  dialog->Run();
  if (!dialog->Accepted) return;
  dialog->ReadInstruction();
  LB->addItem(FromCp1251(formul::InstructionText(dialog->Instr)));
}

void TForm3::N1Click() {
  AddInstruction(parts_.Form4);
}
void TForm3::N9Click() {
  AddInstruction(parts_.Form8);
}

void TForm3::N3Click() {
  // Adds "[name] new" for each output field that has no line starting with "[name]". Example: with
  // fields A and B and the line "[A] = 1", only "[B] new" is added. The closing bracket keeps
  // "[AB]" from matching "[A]".
  if (!parts_.OutputFields) return;
  for (const QString& name : parts_.OutputFields()) {
    const QString head = QStringLiteral("[") + name + QStringLiteral("]");
    bool present = false;
    for (int k = 0; k < LB->count() && !present; ++k)
      present = LB->item(k)->text().startsWith(head);
    if (!present) LB->addItem(head + QStringLiteral(" new"));
  }
}

void TForm3::N2Click() {
  const int row = LB->currentRow();
  // Deletes only when the current row is also selected, so a current row with no selection stays.
  if (row >= 0 && LB->item(row)->isSelected()) delete LB->takeItem(row);
}

void TForm3::AppendToFormula(const QString& text) {
  // Appends at the end of the text, whatever the cursor position.
  E->setText(E->text() + text);
}

void TForm3::N5Click() {
  if (!parts_.Form5) return;
  // The combo is refilled on each opening so that it follows the current source fields; index -1
  // starts it with no field chosen.
  parts_.Form5->CB->clear();
  if (parts_.SourceFields) parts_.Form5->CB->addItems(parts_.SourceFields());
  parts_.Form5->CB->setCurrentIndex(-1);
  parts_.Form5->Run();
  if (parts_.Form5->Accepted) {
    AppendToFormula(QStringLiteral("[") + parts_.Form5->CB->currentText() + QStringLiteral("] "));
  }
}

void TForm3::N6Click() {
  auto text = CurrentPrompts().InputText(this, QStringLiteral("Значение"),
                                         QStringLiteral("Введите значение:"), QString());
  // A cancelled prompt appends nothing; a value is wrapped in double quotes and followed by a
  // space.
  if (text) AppendToFormula(QStringLiteral("\"") + *text + QStringLiteral("\" "));
}

void TForm3::N8Click() {
  if (!parts_.Form6) return;
  parts_.Form6->Run();
  // The series comes in code page 1251 and is converted before it is appended.
  if (parts_.Form6->Accepted) AppendToFormula(FromCp1251(parts_.Form6->SeriesText()) + " ");
}

void TForm3::N10Click() {
  if (!parts_.Form7) return;
  parts_.Form7->LB->clear();
  if (parts_.SourceFields) parts_.Form7->LB->addItems(parts_.SourceFields());
  parts_.Form7->Run();
  if (!parts_.Form7->Accepted) return;
  QStringList fields;
  for (const QString& name : parts_.Form7->Selected())
    fields << "[" + name + "]";
  // Example: choosing A and C appends "[A],[C]", with no trailing space.
  AppendToFormula(fields.join(QStringLiteral(",")));
}

void TForm3::N12Click() {
  // Only QAction senders are handled; a call from anything else appends nothing.
  auto* item = qobject_cast<QAction*>(sender());
  if (!item) return;
  const QString caption = item->text();
  const qsizetype slash = caption.indexOf('/');
  // Keeps the part before the first slash. Examples: "<> / !=" appends "<> ", and ">" appends ">
  // ".
  const QString op = (slash < 0 ? caption : caption.left(slash)).trimmed();
  AppendToFormula(op + QStringLiteral(" "));
}

void TForm3::N24Click() {
  if (!parts_.Helps) return;
  // The rule dialog waits until the help window is closed; the help keeps
  // its tree between openings.
  parts_.Helps->OpenFlag = true;
  parts_.Helps->exec();
  parts_.Helps->OpenFlag = false;
}

}  // namespace dialogs
