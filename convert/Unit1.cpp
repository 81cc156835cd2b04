#include "convert/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <algorithm>
#include <climits>
#include <new>

#include "dbf/dbf.h"
#include "dbf/messages.h"
#include "dialogs/dialogs.h"
#include "dialogs/preview.h"
#include "dialogs/remembered.h"
#include "dialogs/window_common.h"
#include "rules/captions.h"

namespace convert {

using dialogs::FromCp1251;
using dialogs::ToCp1251;

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  for (int k = 0; k < items.size(); ++k)
    group_->addButton(new QRadioButton(items[k], this), k);
  SetItemIndex(0);
}

int RadioGroup::ItemIndex() const {
  return group_->checkedId();
}

void RadioGroup::SetItemIndex(int index) {
  if (index < 0) {
    group_->setExclusive(false);
    for (QAbstractButton* b : group_->buttons())
      b->setChecked(false);
    group_->setExclusive(true);
  } else if (QAbstractButton* b = group_->button(index)) {
    b->setChecked(true);
  }
}

QAbstractButton* RadioGroup::Button(int index) const {
  return group_->button(index);
}

void RadioGroup::LayOut() {
  const auto buttons = group_->buttons();
  const int columns = static_cast<int>(buttons.size());
  const int cell = (width() - 12) / std::max(1, columns);
  for (int k = 0; k < columns; ++k)
    buttons[k]->setGeometry(6 + k * cell, 18, cell - 2, 18);
}

namespace {

// Tables without a fixed header row in Qt: row r of the window's lists
// (1-based, the header being row 0) is Qt row r - 1.
int Rows(const QTableWidget* g) {
  return g->rowCount() + 1;
}

QString Cell(const QTableWidget* g, int r, int c) {
  const QTableWidgetItem* item = g->item(r - 1, c);
  return item ? item->text() : QString();
}

void SetCell(QTableWidget* g, int r, int c, const QString& text) {
  QTableWidgetItem* item = g->item(r - 1, c);
  if (!item) {
    item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    g->setItem(r - 1, c, item);
  }
  item->setText(text);
}

void SetRows(QTableWidget* g, int rows) {
  g->setRowCount(std::max(1, rows - 1));
}

// A grid always has a row selected; a refilled one has row 1.
void SelectFirstRow(QTableWidget* g) {
  g->setCurrentItem(g->item(0, 0));
  g->selectRow(0);
}

void SelectRow(QTableView* g, int row) {
  g->setCurrentIndex(g->model()->index(row, 0));
  g->selectRow(row);
}

void ClearRow(QTableWidget* g, int r) {
  for (int c = 0; c < 5; ++c)
    SetCell(g, r, c, QString());
}

QStringList RowCells(const QTableWidget* g, int r) {
  QStringList cells;
  for (int c = 0; c < 5; ++c)
    cells << Cell(g, r, c);
  return cells;
}

int SelectedRow(const QTableView* g) {
  const int row = g->currentIndex().row();
  return row < 0 ? -1 : row + 1;
}

// A font or style whose header texts are wider than the columns drawn first
// would run "Тип" into "Размер": those columns get what their captions need,
// the name column gives it up.
void FitHeaders(QTableView* grid) {
  constexpr int kNameColumn = 1;
  constexpr int kNarrowestName = 40;
  for (int c : {2, 3}) {
    const int lacking = grid->horizontalHeader()->sectionSizeHint(c) - grid->columnWidth(c);
    const int given = std::min(lacking, grid->columnWidth(kNameColumn) - kNarrowestName);
    if (given <= 0) continue;
    grid->setColumnWidth(c, grid->columnWidth(c) + given);
    grid->setColumnWidth(kNameColumn, grid->columnWidth(kNameColumn) - given);
  }
}

// The look of both field grids; the columns' captions are the model's.
void StyleGrid(QTableView* grid, QRect geometry) {
  grid->setGeometry(geometry);
  // "Тип" and "Размер" need more than 22 and 31 pixels to be read whole; the
  // name column gives them what they lack.
  const int widths[] = {22, 60, 26, 46, 32};
  for (int c = 0; c < 5; ++c)
    grid->setColumnWidth(c, widths[c]);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the grid for the next control; the arrows move inside it.
  grid->setTabKeyNavigation(false);
  QFont small = grid->font();
  small.setPixelSize(10);
  grid->setFont(small);
  FitHeaders(grid);
  grid->verticalHeader()->setDefaultSectionSize(16);
  grid->verticalHeader()->setFixedWidth(10);
  grid->setEnabled(false);
}

QTableWidget* MakeSourceGrid(QWidget* parent, QRect geometry) {
  auto* grid = new QTableWidget(1, OutputFieldsModel::kColumns, parent);
  QStringList captions;
  OutputFieldsModel fields;
  for (int c = 0; c < OutputFieldsModel::kColumns; ++c)
    captions << fields.headerData(c, Qt::Horizontal).toString();
  grid->setHorizontalHeaderLabels(captions);
  StyleGrid(grid, geometry);
  return grid;
}

QTableView* MakeOutputGrid(QWidget* parent, QRect geometry, OutputFieldsModel* fields) {
  auto* grid = new QTableView(parent);
  grid->setModel(fields);
  StyleGrid(grid, geometry);
  return grid;
}

// What a click on the table labels does; looked up when shown, after the
// program has chosen its language.
const char* const kChooseSource = dbf::N_("Click: choose the source table");
const char* const kChooseTarget = dbf::N_("Click: choose the target table");

QString Said(const char* marked) {
  return QString::fromUtf8(dbf::Tr(marked));
}

}  // namespace

TForm1::TForm1(formul::RunState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      outputFields_(new OutputFieldsModel(this)),
      rules_(new RulesModel(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Тальвир: редактирование/перенос полей"));
  dialogs::UseWindowFont(this);
  setFixedSize(604, 363);

  Label2 = new QLabel(QStringLiteral("Из"), this);
  Label2->setGeometry(8, 6, 20, 16);
  L1 = new QLabel(QStringLiteral("<База с Данными>"), this);
  L1->setGeometry(30, 6, 182, 16);
  dialogs::MakeClickable(L1, Said(kChooseSource));
  const QStringList codePages = dialogs::Captions(captions::kCodePages);
  RG1 = new RadioGroup(QStringLiteral("Кодировка"), codePages, this);
  RG1->setGeometry(8, 24, 204, 42);
  // On the line of the group's title, clear of "Кодировка".
  CP1 = new QLabel(this);
  CP1->setGeometry(84, 24, 126, 14);
  CP1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SG1 = MakeSourceGrid(this, {8, 70, 204, 196});
  // The source list scrolls only up and down, and its rows are not dragged.
  SG1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SG1->verticalHeader()->hide();
  Label3 = new QLabel(QStringLiteral("В"), this);
  Label3->setGeometry(218, 6, 20, 16);
  L2 = new QLabel(QStringLiteral("<Выходная БД>"), this);
  L2->setGeometry(240, 6, 176, 16);
  dialogs::MakeClickable(L2, Said(kChooseTarget));
  RG2 = new RadioGroup(QStringLiteral("Кодировка"), codePages, this);
  RG2->setGeometry(218, 24, 204, 42);
  CP2 = new QLabel(this);
  CP2->setGeometry(294, 24, 126, 14);
  CP2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SG2 = MakeOutputGrid(this, {218, 70, 204, 196}, outputFields_);
  SG2->verticalHeader()->setSectionsMovable(true);
  CB1 = new QCheckBox(QStringLiteral("h0D в начале\nстрок"), this);
  CB1->setGeometry(428, 4, 168, 32);
  Button1 = new QPushButton(QStringLiteral("Конвертировать"), this);
  Button1->setGeometry(428, 40, 168, 25);
  Button2 = new QPushButton(QStringLiteral("Сохранить параметры"), this);
  Button2->setGeometry(428, 68, 168, 25);
  Button3 = new QPushButton(QStringLiteral("Загрузить параметры"), this);
  Button3->setGeometry(428, 96, 168, 25);
  Label1 = new QLabel(QStringLiteral("Правила переноса"), this);
  Label1->setGeometry(428, 126, 168, 16);
  LB = new QListView(this);
  LB->setModel(rules_);
  LB->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LB->setGeometry(428, 144, 168, 122);
  RG3 = new RadioGroup(QStringLiteral("Рабочее состояние"), dialogs::Captions(captions::kModes),
                       this);
  RG3->setGeometry(8, 272, 588, 44);
  for (RadioGroup* g : {RG1, RG2, RG3})
    g->LayOut();
  SB = new QStatusBar(this);
  SB->setGeometry(0, 341, 604, 22);
  SB->setSizeGripEnabled(false);
  StatusText = new QLabel(this);
  SB->addWidget(StatusText, 1);
  Warnings = new dialogs::WarningsButton(this);
  SB->addWidget(Warnings);
  Progress = new QProgressBar(this);
  Progress->setFixedWidth(160);
  Progress->hide();
  SB->addPermanentWidget(Progress);
  StopButton = new QPushButton(QString::fromUtf8(dbf::Tr("Stop")), this);
  StopButton->hide();
  SB->addPermanentWidget(StopButton);

  auto addItem = [this](QMenu* menu, const char* name, const QString& caption, auto slot) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, slot);
  };
  PopupMenu1 = new QMenu(this);
  addItem(PopupMenu1, "N2", QStringLiteral("Добавить"), &TForm1::N2Click);
  addItem(PopupMenu1, "N4", QStringLiteral("Заменить"), &TForm1::N4Click);
  addItem(PopupMenu1, "N8", QStringLiteral("Добавить все"), &TForm1::N8Click);
  addItem(PopupMenu1, "N9", QString::fromUtf8(dbf::Tr("View the table")), &TForm1::N9Click);
  Item("N9")->setEnabled(false);
  PopupMenu2 = new QMenu(this);
  addItem(PopupMenu2, "N1", QStringLiteral("          Удалить"), &TForm1::N1Click);
  addItem(PopupMenu2, "N3", QStringLiteral("Изменить/добавить"), &TForm1::N3Click);
  PopupMenu3 = new QMenu(this);
  addItem(PopupMenu3, "N5", QStringLiteral("Добавить"), &TForm1::N5Click);
  addItem(PopupMenu3, "N7", QStringLiteral("Изменить"), &TForm1::N7Click);
  addItem(PopupMenu3, "N6", QStringLiteral("Удалить"), &TForm1::N6Click);
  PopupMenu4 = new QMenu(this);
  addItem(PopupMenu4, "N10", QString::fromUtf8(dbf::Tr("View the table")), &TForm1::N10Click);
  Item("N10")->setEnabled(false);
  dialogs::Name({{"Label2", Label2},
                 {"L1", L1},
                 {"RG1", RG1},
                 {"SG1", SG1},
                 {"Label3", Label3},
                 {"L2", L2},
                 {"RG2", RG2},
                 {"CP1", CP1},
                 {"CP2", CP2},
                 {"SG2", SG2},
                 {"CB1", CB1},
                 {"Button1", Button1},
                 {"Button2", Button2},
                 {"Button3", Button3},
                 {"Label1", Label1},
                 {"LB", LB},
                 {"RG3", RG3},
                 {"SB", SB},
                 {"StatusText", StatusText},
                 {"Progress", Progress},
                 {"StopButton", StopButton},
                 {"PopupMenu1", PopupMenu1},
                 {"PopupMenu2", PopupMenu2},
                 {"PopupMenu3", PopupMenu3},
                 {"PopupMenu4", PopupMenu4}});
  const std::pair<QWidget*, QMenu*> menus[] = {
      {SG1, PopupMenu1}, {SG2, PopupMenu2}, {LB, PopupMenu3}, {L2, PopupMenu4}};
  for (auto [widget, menu] : menus) {
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this,
            [widget, menu](const QPoint& at) { menu->popup(widget->mapToGlobal(at)); });
  }

  // An open preview reads the source as RG1 says, whichever side changes it.
  for (int k = 0; k < 3; ++k) {
    connect(RG1->Button(k), &QAbstractButton::toggled, this, [this, k](bool on) {
      if (on && Preview) Preview->SetCodePage(k);
    });
  }

  L1->installEventFilter(this);
  L2->installEventFilter(this);
  dialogs::MakeKeyboardChooser(L1, [this] {
    if (!running_) L1Click();
  });
  dialogs::MakeKeyboardChooser(L2, [this] {
    if (!running_) L2Click();
  });
  // The keys press the buttons, so a disabled button (a run under way)
  // ignores its key as it ignores a click.
  dialogs::AddShortcut(
      this, QKeySequence(Qt::CTRL | Qt::Key_O),
      [this] {
        // With recent jobs, the key opens their menu as a click does.
        if (Button3->menu() && Button3->isEnabled()) {
          Button3->showMenu();
        } else {
          Button3->click();
        }
      },
      Button3);
  dialogs::AddShortcut(
      this, QKeySequence(Qt::CTRL | Qt::Key_S), [this] { Button2->click(); }, Button2);
  dialogs::AddShortcut(
      this, QKeySequence(Qt::Key_F5), [this] { Button1->click(); }, Button1);
  dialogs::AddShortcut(
      this, QKeySequence(Qt::Key_Escape),
      [this] {
        if (running_) StopRun();
      },
      StopButton);
  // The help is about the rules' formulas; their list tells its key.
  LB->setToolTip(QString::fromUtf8(dbf::Tr("Help on writing formulas")));
  dialogs::AddShortcut(
      this, QKeySequence(Qt::Key_F1), [this] { ShowHelp(); }, LB);
  SG2->installEventFilter(this);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  // With jobs to offer again the button opens their menu instead.
  connect(Button3, &QPushButton::clicked, this, [this] {
    if (!Button3->menu()) Button3Click();
  });
  connect(StopButton, &QPushButton::clicked, this, &TForm1::StopRun);
  connect(LB, &QAbstractItemView::doubleClicked, this, &TForm1::LBDblClick);
  connect(SG1, &QTableWidget::cellDoubleClicked, this, &TForm1::SG1DblClick);
  connect(SG2, &QAbstractItemView::doubleClicked, this, &TForm1::SG2DblClick);
  connect(SG2->verticalHeader(), &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
    // The grid shows rows in their own order again; the move is made
    // on the rows themselves.
    QSignalBlocker block(SG2->verticalHeader());
    SG2->verticalHeader()->moveSection(to, from);
    MoveOutputRow(from + 1, to + 1);
  });
  RecentJobsMenu = new QMenu(this);
  RecentJobsMenu->setObjectName(QStringLiteral("RecentJobsMenu"));
  RecentJobsMenu->setToolTipsVisible(true);
  connect(RecentJobsMenu, &QMenu::aboutToShow, this, &TForm1::FillRecentJobsMenu);
  UpdateRecentJobs();
  // Files dropped: a table on its label is chosen as the dialog chooses it,
  // a job anywhere on the window, a label too, is loaded.
  auto tableOrJob = [this](const QString& file) {
    return !running_ && (dialogs::IsNamedAs(dialogs::Folder::kTables, file) ||
                         dialogs::IsNamedAs(dialogs::Folder::kJobs, file));
  };
  auto take = [this](void (TForm1::*choose)(const QString&)) {
    return [this, choose](const QString& file) {
      if (dialogs::IsNamedAs(dialogs::Folder::kJobs, file)) {
        LoadJobFile(file);
      } else {
        (this->*choose)(file);
      }
    };
  };
  dialogs::TakeDroppedFile(L1, tableOrJob, take(&TForm1::ChooseSource));
  dialogs::TakeDroppedFile(L2, tableOrJob, take(&TForm1::ChooseTarget));
  dialogs::TakeDroppedFile(
      this,
      [this](const QString& file) {
        return !running_ && dialogs::IsNamedAs(dialogs::Folder::kJobs, file);
      },
      [this](const QString& file) { LoadJobFile(file); });
  dialogs::KeepGeometry(this);
}

TForm1::~TForm1() = default;

void TForm1::SetDialogs(dialogs::TForm2* form2, dialogs::TForm3* form3) {
  form2_ = form2;
  form3_ = form3;
}

QAction* TForm1::Item(const QString& name) const {
  for (QMenu* menu : {PopupMenu1, PopupMenu2, PopupMenu3, PopupMenu4}) {
    for (QAction* a : menu->actions()) {
      if (a->objectName() == name) return a;
    }
  }
  return nullptr;
}

template <typename F>
void TForm1::Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::bad_alloc&) {
    dialogs::CurrentPrompts().ShowError(
        this, QString::fromUtf8(dbf::Tr("not enough memory for this action")));
  } catch (const std::exception& e) {
    dialogs::CurrentPrompts().ShowError(this, QString::fromStdString(e.what()));
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // A click is the left button's, as elsewhere: a right click on a label
  // must not open a file dialog.
  if (event->type() == QEvent::MouseButtonRelease && !running_ &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == L1) L1Click();
    if (watched == L2) L2Click();
  }
  if (watched == SG2 && event->type() == QEvent::KeyRelease &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    N1Click();
  }
  return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- status

void TForm1::ShowStatus(const std::string& text) {
  lastPaint_.start();
  StatusText->setText(FromCp1251(text));
  QApplication::processEvents();
}

void TForm1::ShowRows(std::size_t done, std::size_t total) {
  const int rows = static_cast<int>(std::min<std::size_t>(total, INT_MAX));
  if (Progress->maximum() != rows) Progress->setRange(0, rows);
  // A million rows must not wait for a million repaints, nor for a million
  // looks at the clock; a row told again, still being read, is looked at
  // each time, and the last count is always shown, so a finished run ends
  // with a full bar.
  const bool toldAgain = done == lastRowTold_;
  lastRowTold_ = done;
  if (done < total && !toldAgain && done % 256 != 0) return;
  if (done < total && lastPaint_.isValid() && lastPaint_.elapsed() < 50) return;
  Progress->setValue(static_cast<int>(std::min<std::size_t>(done, INT_MAX)));
  ShowStatus(RowsStatus(done));
}

void TForm1::SetRunning(bool running) {
  running_ = running;
  stopRequested_ = false;
  for (QWidget* w :
       {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2),
        static_cast<QWidget*>(Button3), static_cast<QWidget*>(LB), static_cast<QWidget*>(RG1),
        static_cast<QWidget*>(RG2), static_cast<QWidget*>(RG3), static_cast<QWidget*>(CB1)}) {
    w->setEnabled(!running);
  }
  if (running) {
    gridsEnabledBeforeRun_ = SG1->isEnabled();
    SG1->setEnabled(false);
    SG2->setEnabled(false);
  } else if (gridsEnabledBeforeRun_) {
    SG1->setEnabled(true);
    SG2->setEnabled(true);
  }
  Progress->setVisible(running);
  StopButton->setVisible(running);
}

void TForm1::StopRun() {
  stopRequested_ = true;
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!running_) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  // The question comes from inside the run, which waits for the answer.
  if (closeAfterRun_ ||
      !dialogs::CurrentPrompts().Confirm(
          this, QString::fromUtf8(
                    dbf::Tr("Stop the conversion? The target table will stay as it was.")))) {
    return;
  }
  stopRequested_ = true;
  closeAfterRun_ = true;
}

// ---------------------------------------------------------------- tables

void TForm1::L1Click() {
  const QString file = dialogs::OpenFile(this, QStringLiteral("DBF (*.dbf)"),
                                         dialogs::FileChoice::AnyName, dialogs::Folder::kTables);
  if (!file.isEmpty()) ChooseSource(file);
}

void TForm1::L2Click() {
  const QString file =
      dialogs::SaveFile(this, QStringLiteral("DBF (*.dbf)"), QString(), dialogs::Folder::kTables);
  if (!file.isEmpty()) ChooseTarget(file);
}

// A table that cannot be read is refused when it is chosen, with the reason,
// and the choice made before stays; not waited for, so that the window
// answers meanwhile and a held table may be chosen again once it is free.
void TForm1::ChooseSource(const QString& file) {
  Guarded([&] {
    const std::string path = dbf::TablePathOf(file.toStdString());
    dbf::TDBF_Fields fields = dbf::ReadChosenFieldList(dbf::OsFileSystem(), path);
    NewAction();
    SourcePath = path;
    ShowSource(std::move(fields));
  });
}

// A target not there yet is a new table to make; one that is there must be
// readable.
void TForm1::ChooseTarget(const QString& file) {
  Guarded([&] {
    const std::string path = dbf::TablePathOf(file.toStdString());
    const std::vector<OutputField> fields =
        OutputFieldsOf(dbf::OsFileSystem(), path, [] { return true; });
    NewAction();
    TargetPath = path;
    targetFieldsUnread_ = false;
    ShowTarget();
    SetOutputFields(fields);
  });
}

void TForm1::RefreshSourceFields() {
  ShowSource(std::nullopt);
}

void TForm1::ShowSource(std::optional<dbf::TDBF_Fields> fields) {
  SetRows(SG1, 2);
  ClearRow(SG1, 1);
  dialogs::ShowTablePath(L1, dialogs::NamePart(SourcePath),
                         QString::fromStdString(SourcePath + ".dbf"), Said(kChooseSource));
  Item("N9")->setEnabled(!SourcePath.empty());
  ShowCodePage(CP1, SourcePath);
  // An open preview shows the source chosen now, never one chosen before.
  if (Preview && Preview->isVisible()) {
    if (dbf::TableFileExists(dbf::OsFileSystem(), SourcePath)) {
      Preview->ShowTable(SourcePath, RG1->ItemIndex());
    } else {
      Preview->hide();
    }
  }
  // A table that cannot be read shows no fields and says why; the run then
  // refuses it rather than reading rows without names.
  state_.SourceFields = {};
  if (fields) {
    state_.SourceFields = std::move(*fields);
  } else {
    Guarded([&] {
      state_.SourceFields = dbf::ReadFieldListOrThrow(dbf::OsFileSystem(), SourcePath, 0, {});
    });
  }
  const auto& items = state_.SourceFields.Items;
  SetRows(SG1, static_cast<int>(items.size()) + 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    SetCell(SG1, r, 0, QString::number(r));
    SetCell(SG1, r, 1, FromCp1251(items[i].Name));
    SetCell(SG1, r, 2, FromCp1251(std::string(1, items[i].FieldType)));
    SetCell(SG1, r, 3, QString::number(items[i].Width()));
    SetCell(SG1, r, 4, QString::number(items[i].Decimals()));
  }
  SelectFirstRow(SG1);
}

void TForm1::ShowTarget() {
  dialogs::ShowTablePath(L2, dialogs::NamePart(TargetPath),
                         QString::fromStdString(TargetPath + ".dbf"), Said(kChooseTarget));
  Item("N10")->setEnabled(dbf::TableFileExists(dbf::OsFileSystem(), TargetPath));
  ShowCodePage(CP2, TargetPath);
  if (TargetPreview) TargetPreview->hide();
  SG1->setEnabled(true);
  SG2->setEnabled(true);
}

void TForm1::ShowCodePage(QLabel* label, const std::string& tablePath) {
  const QString shown = QString::fromUtf8(
      tablePath.empty() ? std::string() : KnownCodePageText(dbf::OsFileSystem(), tablePath));
  // A long name from a .cpg is cut to the label; the tooltip has it whole.
  label->setText(
      QFontMetrics(label->font()).elidedText(shown, Qt::ElideRight, label->contentsRect().width()));
  label->setToolTip(shown.isEmpty()
                        ? QString()
                        : shown + QLatin1Char('\n') +
                              QString::fromUtf8(dbf::Tr(
                                  "The code page the table's text, its mark or its .cpg shows")));
}

void TForm1::RefreshTargetFields() {
  outputFields_->SetFields({});
  ShowTarget();
  // Not waited for: the window would not answer meanwhile. A target that
  // cannot be read shows no fields and says why, and the run refuses to
  // make a table without fields in its place.
  std::vector<OutputField> fields;
  targetFieldsUnread_ = true;
  Guarded([&] {
    fields = OutputFieldsOf(dbf::OsFileSystem(), TargetPath, [] { return true; });
    targetFieldsUnread_ = false;
  });
  SetOutputFields(fields);
}

void TForm1::RefuseUnreadFields() const {
  if (!targetFieldsUnread_ || !OutputFields().empty()) return;
  throw dbf::JobError(
      dbf::Trf("%s: the output fields of the target could not be read; the job is not saved. "
               "Load the job again, or choose the target again, once the table is free",
               TargetPath + ".dbf"));
}

std::vector<OutputField> TForm1::OutputFields() const {
  return outputFields_->Fields();
}

void TForm1::SetOutputFields(const std::vector<OutputField>& fields) {
  outputFields_->SetFields(fields);
  SelectRow(SG2, 0);
}

namespace {

// A row of the source grid as an output field.
OutputField SourceField(const QTableWidget* sourceGrid, int r) {
  const QStringList cells = RowCells(sourceGrid, r);
  return {ToCp1251(cells[1]), ToCp1251(cells[2]), ToCp1251(cells[3]), ToCp1251(cells[4])};
}

}  // namespace

void TForm1::AppendSourceRow(int sourceRow) {
  outputFields_->Append(SourceField(SG1, sourceRow));
}

void TForm1::SG1DblClick() {
  N2Click();
}

void TForm1::N2Click() {
  NewAction();
  const int r = SG1->currentRow() + 1;
  if (r > 0) AppendSourceRow(r);
}

void TForm1::N4Click() {
  NewAction();
  const int target = SelectedRow(SG2);
  const int source = SG1->currentRow() + 1;
  if (target <= 0 || source <= 0 || !outputFields_->IsField(target - 1)) return;
  outputFields_->Replace(target - 1, SourceField(SG1, source));
}

void TForm1::N8Click() {
  NewAction();
  for (int r = 1; r < Rows(SG1); ++r)
    AppendSourceRow(r);
}

// A preview of one table, made when first asked for: the code page chosen in
// it becomes the table's choice in codePages.
dialogs::TPreviewForm* TForm1::MakePreview(RadioGroup* codePages) {
  auto* preview = new dialogs::TPreviewForm(this);
  connect(preview, &dialogs::TPreviewForm::CodePageChosen, this,
          [codePages](int codePage) { codePages->SetItemIndex(codePage); });
  return preview;
}

void TForm1::N9Click() {
  if (SourcePath.empty()) return;
  if (!Preview) Preview = MakePreview(RG1);
  Preview->ShowTable(SourcePath, RG1->ItemIndex());
}

void TForm1::N10Click() {
  if (!dbf::TableFileExists(dbf::OsFileSystem(), TargetPath)) return;
  if (!TargetPreview) TargetPreview = MakePreview(RG2);
  // Read as the run wrote it: "ANSI " on 1251 text shows the letters it made.
  TargetPreview->ShowTable(TargetPath, RG2->ItemIndex());
}

void TForm1::SG2DblClick() {
  N3Click();
}

void TForm1::N3Click() {
  const int r = SelectedRow(SG2);
  if (r > 0) Guarded([&] { EditOutputRow(r); });
}

void TForm1::EditOutputRow(int r) {
  if (!form2_) return;
  NewAction();
  dialogs::TForm2& f = *form2_;
  const bool existing = outputFields_->IsField(r - 1);
  if (existing) {
    const OutputField& field = outputFields_->Fields()[static_cast<std::size_t>(r - 1)];
    // A size that is no number stops the edit before the dialog opens.
    for (const std::string* number : {&field.Size, &field.Dec}) {
      if (!dbf::ParseInteger(*number)) {
        dialogs::CurrentPrompts().ShowError(
            this, QString::fromStdString(dbf::Trf("The size or decimals \"%s\" of output field %d "
                                                  "is not a whole number",
                                                  FromCp1251(*number).toStdString(), r)));
        return;
      }
    }
    f.SetField(FromCp1251(field.Name), FromCp1251(field.Type),
               std::pair{FromCp1251(field.Size).toInt(), FromCp1251(field.Dec).toInt()});
  } else {
    f.SetField(QStringLiteral("NoName"), QStringLiteral("C"));
  }
  f.Run();
  if (!f.Accepted) return;
  const QStringList cells = f.FieldCells();
  const OutputField edited{ToCp1251(cells[0]), ToCp1251(cells[1]), ToCp1251(cells[2]),
                           ToCp1251(cells[3])};
  if (existing) {
    outputFields_->Replace(r - 1, edited);
  } else {
    outputFields_->Append(edited);
  }
}

void TForm1::N1Click() {
  NewAction();
  const int r = SelectedRow(SG2);
  if (r <= 0 || !outputFields_->IsField(r - 1)) return;
  outputFields_->Remove(r - 1);
}

void TForm1::MoveOutputRow(int from, int to) {
  const int rows = outputFields_->rowCount();
  if (from == to || from < 1 || to < 1 || from > rows || to > rows) return;
  outputFields_->Move(from - 1, to - 1);
  SG2RowMoved(from, to);
}

void TForm1::SG2RowMoved(int, int to) {
  // The row dragged stays the one selected.
  SelectRow(SG2, to - 1);
}

// ---------------------------------------------------------------- rules

const std::vector<formul::_Rec>& TForm1::Rules() const {
  return rules_->Rules();
}

void TForm1::EditRule(int k) {
  NewAction();
  dialogs::TForm3& f = *form3_;
  formul::_Rec rule = rules_->Rules()[static_cast<std::size_t>(k)];
  f.SetRule(rule, rules_->Line(k));
  // Modal: the rule under edit stays where it is until the result is stored.
  f.Run();
  if (!f.Accepted) return;
  f.StoreRule(rule);
  rules_->Replace(k, rule, f.RuleText);
}

void TForm1::LBDblClick() {
  if (!form3_ || LB->currentIndex().row() < 0) return;
  EditRule(LB->currentIndex().row());
}

void TForm1::N5Click() {
  if (!form3_) return;
  rules_->Append({}, QString());
  const int last = rules_->rowCount() - 1;
  LB->setCurrentIndex(rules_->index(last));
  EditRule(last);
  if (!form3_->Accepted) rules_->Remove(last);
}

void TForm1::N7Click() {
  if (rules_->rowCount() > 0) {
    LBDblClick();
  } else {
    N5Click();
  }
}

void TForm1::N6Click() {
  NewAction();
  const int k = LB->currentIndex().row();
  if (k < 0 || !LB->selectionModel()->isRowSelected(k, {})) return;
  rules_->Remove(k);
}

// ---------------------------------------------------------------- job

ConversionJob TForm1::Job() const {
  ConversionJob job;
  job.SourcePath = SourcePath;
  job.TargetPath = TargetPath;
  job.SourceCodePage = CodePageChoiceOf(RG1->ItemIndex());
  job.TargetCodePage = CodePageChoiceOf(RG2->ItemIndex());
  job.Mode = ConversionModeOf(RG3->ItemIndex());
  job.RowBreaks = CB1->isChecked();
  job.OutputFields = OutputFields();
  job.Rules = Rules();
  return job;
}

void TForm1::Button1Click() {
  Guarded([&] {
    NewAction();
    if (TargetPath.empty()) {
      dialogs::CurrentPrompts().ShowError(this,
                                          QString::fromUtf8(dbf::Tr("No target table is chosen")));
      return;
    }
    ConversionJob job = Job();
    Progress->setRange(0, 0);
    // A clash of code pages shows before the run, so it is seen also when
    // the run fails.
    const std::string clashes = ClashNotice(CodePageClashes(job));
    QStringList before = clashes.empty() ? QStringList() : QStringList{FromCp1251(clashes)};
    for (const std::string& warning : ForeignCpgWarnings(job))
      before << QString::fromUtf8(warning);
    Warnings->SetWarnings(before);
    SetRunning(true);
    RunResult result;
    dialogs::RunWarnings told;
    dbf::RunProgress progress;
    progress.Status = [this](const std::string& text) { ShowStatus(text); };
    progress.Rows = [this](std::size_t done, std::size_t total) { ShowRows(done, total); };
    progress.Stopped = [this] { return stopRequested_; };
    progress.Cancelled = [this] { return WaitGivenUp(); };
    progress.Warning = [&](const std::string& warning) { told.Add(warning); };
    try {
      result = RunConversion(job, state_, progress);
    } catch (const dbf::RunStopped&) {
      Warnings->SetWarnings(before + told.Lines());
      StoppedRun();
      return;
    } catch (...) {
      Warnings->SetWarnings(before + told.Lines());
      // A wait given up by "Стоп" fails the open; the tables are as they
      // were, as after any stop.
      if (stopRequested_) {
        StoppedRun();
        return;
      }
      SetRunning(false);
      // The message box says why; the status line must not claim a stage.
      StatusText->setText(QString::fromUtf8(dbf::Tr("The conversion was not made")));
      throw;
    }
    SetRunning(false);
    // What the tables lacked or how they are marked comes before the cuts.
    QStringList warnings = before + told.Lines();
    if (!result.Cuts.empty()) warnings << FromCp1251(dbf::CutNotice(result.Cuts));
    if (!result.LookAlikes.empty()) {
      warnings << FromCp1251(dbf::LookAlikeNotice(result.LookAlikes));
    }
    Warnings->SetWarnings(warnings);
    Item("N10")->setEnabled(dbf::TableFileExists(dbf::OsFileSystem(), TargetPath));
    ShowCodePage(CP2, TargetPath);
    if (TargetPreview && TargetPreview->isVisible()) N10Click();
  });
}

void TForm1::NewAction() {
  StatusText->clear();
}

namespace {

// The table waited for and who holds it, as the wait under way tells them.
QString WaitText(qint64 waitedMs) {
  const dbf::HeldFile held = dbf::FileWaitedFor();
  const std::string name = QFileInfo(QString::fromStdString(held.Path)).fileName().toStdString();
  const auto seconds = static_cast<std::int64_t>(waitedMs / 1000);
  return QString::fromStdString(
      held.Holder.empty()
          ? dbf::Trf("The table %s is held by another program, waiting… %d s", name, seconds)
          : dbf::Trf("The table %s is held (%s), waiting… %d s", name, held.Holder, seconds));
}

}  // namespace

bool TForm1::WaitGivenUp() {
  // The waits are polled every 20 ms; a longer pause means a new wait.
  constexpr qint64 kSameWaitMs = 500;
  if (!waitAsked_.isValid() || waitAsked_.elapsed() > kSameWaitMs) waitStart_.start();
  waitAsked_.start();
  StatusText->setText(WaitText(waitStart_.elapsed()));
  QApplication::processEvents();
  return stopRequested_;
}

void TForm1::ShowHelp() {
  if (form3_ && !running_) form3_->N24Click();
}

void TForm1::StoppedRun() {
  SetRunning(false);
  ShowStatus(dbf::Utf8ToCp1251(dbf::Tr("The conversion was stopped")));
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    close();
  }
}

void TForm1::Button2Click() {
  Guarded([&] {
    const QString chosen = dialogs::SaveFile(this, QStringLiteral("Файлы настроек (*_SET.ini)"),
                                             QStringLiteral("_SET.ini"), dialogs::Folder::kJobs);
    if (chosen.isEmpty()) return;
    NewAction();
    const std::string name = SettingsFileName(chosen.toStdString());
    RefuseUnreadFields();
    SaveJob(name, Job());
    ShowStatus(SavedMessage(name));
    dialogs::AddRecentJob(QString::fromStdString(name));
    UpdateRecentJobs();
  });
}

void TForm1::Button3Click() {
  const QString chosen = dialogs::OpenFile(this, QStringLiteral("Файлы настроек (*_SET.ini)"),
                                           dialogs::FileChoice::AnyName, dialogs::Folder::kJobs);
  if (!chosen.isEmpty()) LoadJobFile(chosen);
}

void TForm1::UpdateRecentJobs() {
  Button3->setMenu(dialogs::RecentJobs().isEmpty() ? nullptr : RecentJobsMenu);
}

void TForm1::FillRecentJobsMenu() {
  RecentJobsMenu->clear();
  const QStringList jobs = dialogs::RecentJobs();
  const QFontMetrics metrics(RecentJobsMenu->font());
  constexpr int kFolderWidth = 260;
  for (int k = 0; k < jobs.size(); ++k) {
    const QFileInfo job(jobs[k]);
    // The folder stands where a shortcut would, so that jobs of one name
    // are told apart.
    const QString folder = metrics.elidedText(QDir::toNativeSeparators(job.absolutePath()),
                                              Qt::ElideMiddle, kFolderWidth);
    QAction* action = RecentJobsMenu->addAction(
        QStringLiteral("&%1 %2\t%3").arg(k + 1).arg(job.fileName(), folder));
    action->setObjectName(QStringLiteral("RecentJob%1").arg(k + 1));
    action->setToolTip(QDir::toNativeSeparators(jobs[k]));
    const QString file = jobs[k];
    connect(action, &QAction::triggered, this, [this, file] { LoadRecentJob(file); });
    if (k == 0) RecentJobsMenu->setDefaultAction(action);  // the last job, in bold
  }
  RecentJobsMenu->addSeparator();
  QAction* other = RecentJobsMenu->addAction(QString::fromUtf8(dbf::Tr("Another job file…")));
  other->setObjectName(QStringLiteral("OtherJob"));
  connect(other, &QAction::triggered, this, &TForm1::Button3Click);
}

void TForm1::LoadRecentJob(const QString& file) {
  // A job file that is not there would load as an empty job in place of the
  // window's.
  if (!QFileInfo(file).isFile()) {
    dialogs::CurrentPrompts().ShowError(
        this, QString::fromStdString(dbf::Trf("%s: the job file is gone", file.toStdString())));
    UpdateRecentJobs();
    return;
  }
  LoadJobFile(file);
}

void TForm1::LoadJobFile(const QString& chosen) {
  Guarded([&] {
    NewAction();
    // A held target is waited for as a run waits, in sight and stoppable
    // with "Стоп"; the rules stay until the job is read.
    LoadOptions options;
    options.Cancelled = [this] { return WaitGivenUp(); };
    options.UnreadableTargetLoads = true;
    options.RereadTarget = targetFieldsUnread_;
    const ConversionJob before = Job();
    SetRunning(true);
    LoadedJob loaded;
    try {
      loaded = LoadJob(chosen.toStdString(), before, options);
    } catch (...) {
      SetRunning(false);
      StatusText->clear();
      throw;
    }
    SetRunning(false);
    StatusText->clear();
    rules_->Clear();
    const ConversionJob& job = loaded.Job;
    if (loaded.SourceChanged) {
      SourcePath = job.SourcePath;
      RefreshSourceFields();
    }
    if (loaded.TargetChanged) {
      TargetPath = job.TargetPath;
      ShowTarget();
      targetFieldsUnread_ = !loaded.TargetError.empty();
      if (!loaded.TargetError.empty()) {
        dialogs::CurrentPrompts().ShowError(
            this,
            QString::fromStdString(
                loaded.TargetFieldsUnread
                    ? dbf::Trf("%s; its output fields could not be read", loaded.TargetError)
                    : dbf::Trf("%s; the output fields are the job file's", loaded.TargetError)));
      }
    }
    if (loaded.TargetChanged || job.OutputFields != OutputFields())
      SetOutputFields(job.OutputFields);
    RG1->SetItemIndex(static_cast<int>(job.SourceCodePage));
    RG2->SetItemIndex(static_cast<int>(job.TargetCodePage));
    RG3->SetItemIndex(static_cast<int>(job.Mode));
    CB1->setChecked(job.RowBreaks);
    // Each rule's line is the summary the rule dialog makes of it.
    for (const formul::_Rec& rule : job.Rules) {
      QString line;
      if (form3_) {
        form3_->SetRule(rule, QString());
        line = form3_->Summary();
      }
      rules_->Append(rule, line);
    }
    // Shown when the handler returns, with the window's first paint after
    // a load at start-up: a run started at once does not wait for it.
    StatusText->setText(FromCp1251(LoadedMessage(chosen.toStdString())));
    dialogs::AddRecentJob(chosen);
    UpdateRecentJobs();
  });
}

}  // namespace convert
