#include "replace/Unit1_2.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>
#include <new>
#include <tuple>

#include "dbf/messages.h"
#include "dialogs/preview.h"
#include "dialogs/prompts.h"
#include "dialogs/remembered.h"
#include "dialogs/window_common.h"
#include "replace/replace.h"

namespace replace {

namespace {

// What a click on the table labels does; looked up when shown, after the
// program has chosen its language.
const char* const kChooseA = dbf::N_("Click: choose the table whose values are replaced");
const char* const kChooseB = dbf::N_("Click: choose the table the values are taken from");
// The check box beside the button, and what it does, as its tooltip and
// the warning that keys cannot match say it.
const char* const kTrimKeys = dbf::N_("Without blanks");
const char* const kTrimKeysHint = dbf::N_(
    "Compare the keys of B without the blanks at their end, as the values of A are "
    "compared: a key shorter than its field then finds its pair");
const char* const kTheCheckBox = dbf::N_("the check box \"%s\"");
constexpr QRect kTrimKeysPlace(224, 144, 112, 22);
// A chosen table's label reaches to the right edge of the lists below it.
constexpr int kChosenLabelWidth = 145;
// The window's client area as first shown; each line below the button
// adds a line's height.
constexpr QSize kFirstSize(342, 169);
constexpr int kLineBelow = 18;
constexpr int kMarginBelow = 3;
constexpr QRect kFirstLineBelow(8, 172, 326, 16);
// The warnings button's line below the result.
constexpr QSize kWarningsButton(160, 22);
constexpr int kWarningsLine = 26;

QString Said(const char* marked) {
  return QString::fromUtf8(dbf::Tr(marked));
}

// The counts stand after their names, so no word follows a count's form.
QString ResultText(const ReplaceResult& result) {
  return QString::fromStdString(dbf::Trf("Records read: %d, replaced: %d, without a pair in B: %d",
                                         result.Read, result.Replaced, result.Unmatched));
}

ClickLabel* MakeLink(QWidget* parent, QRect geometry, const char* clickHint) {
  auto* label = new ClickLabel(QStringLiteral("<выбрать>"), parent);
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(geometry);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
  label->setPalette(palette);
  dialogs::MakeClickable(label, Said(clickHint));
  return label;
}

QComboBox* MakeList(QWidget* parent, QRect geometry) {
  auto* list = new QComboBox(parent);
  list->setGeometry(geometry);
  list->setEditable(false);
  list->setEnabled(false);
  return list;
}

}  // namespace

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
}

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral(" замена содержимого полей"));
  dialogs::UseWindowFont(this);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);

  Label1 = dialogs::MakeLabel(this, QStringLiteral("В Базе:"), {141, 8, 44, 16});
  L1 = MakeLink(this, {191, 8, 79, 16}, kChooseA);
  Label3 = dialogs::MakeLabel(this, QStringLiteral("заменить из базы:"), {75, 30, 110, 16});
  L2 = MakeLink(this, {191, 30, 79, 16}, kChooseB);
  Label5 = dialogs::MakeLabel(this, QStringLiteral("Значение поля"), {98, 54, 88, 16});
  CB1 = MakeList(this, {191, 51, 145, 24});
  Label6 = dialogs::MakeLabel(this, QStringLiteral("являющееся интексом поля"), {19, 84, 166, 16});
  CB2 = MakeList(this, {191, 81, 145, 24});
  // Two pixels wider to the left than drawn first: the text ends where
  // the other labels end and fits in the window's font.
  Label7 =
      dialogs::MakeLabel(this, QStringLiteral("Заменить значением из поля"), {11, 116, 174, 16});
  CB3 = MakeList(this, {191, 111, 145, 24});
  Button1 = new QPushButton(QStringLiteral("Заменить"), this);
  Button1->setGeometry(128, 141, 88, 25);
  Button1->setEnabled(false);
  TrimKeys = new QCheckBox(Said(kTrimKeys), this);
  TrimKeys->setGeometry(kTrimKeysPlace);
  TrimKeys->setToolTip(Said(kTrimKeysHint));

  StatusText = dialogs::MakeLabel(this, QString(), kFirstLineBelow);
  StatusText->setWordWrap(true);
  StatusText->hide();
  Warnings = new dialogs::WarningsButton(this);
  Warnings->setGeometry(QRect(kFirstLineBelow.topLeft(), kWarningsButton));

  PopupMenu1 = new QMenu(this);
  PopupMenu2 = new QMenu(this);
  dialogs::Name({{"Label1", Label1},
                 {"L1", L1},
                 {"Label3", Label3},
                 {"L2", L2},
                 {"Label5", Label5},
                 {"CB1", CB1},
                 {"Label6", Label6},
                 {"CB2", CB2},
                 {"Label7", Label7},
                 {"CB3", CB3},
                 {"Button1", Button1},
                 {"TrimKeys", TrimKeys},
                 {"StatusText", StatusText},
                 {"PopupMenu1", PopupMenu1},
                 {"PopupMenu2", PopupMenu2}});
  const std::tuple<ClickLabel*, QMenu*, const char*, void (TForm1::*)()> menus[] = {
      {L1, PopupMenu1, "N1", &TForm1::N1Click}, {L2, PopupMenu2, "N2", &TForm1::N2Click}};
  for (auto [label, menu, name, slot] : menus) {
    QAction* action = menu->addAction(QString::fromUtf8(dbf::Tr("View the table")));
    action->setObjectName(QString::fromLatin1(name));
    action->setEnabled(false);
    connect(action, &QAction::triggered, this, slot);
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(label, &QWidget::customContextMenuRequested, this,
            [label, menu](const QPoint& at) { menu->popup(label->mapToGlobal(at)); });
  }

  connect(L1, &ClickLabel::clicked, this, &TForm1::L1Click);
  connect(L2, &ClickLabel::clicked, this, &TForm1::L2Click);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  dialogs::MakeKeyboardChooser(L1, [this] {
    if (!passing_) L1Click();
  });
  dialogs::MakeKeyboardChooser(L2, [this] {
    if (!passing_) L2Click();
  });
  dialogs::AddShortcut(
      this, QKeySequence(Qt::Key_F5), [this] { Button1->click(); }, Button1);
  dialogs::AddShortcut(this, QKeySequence(Qt::Key_Escape), [this] { StopPass(); });
  // The window has no stop button; the button that starts a pass tells how
  // to stop it.
  Button1->setToolTip(
      QString::fromStdString(dbf::Trf("%s, Esc stops it", Button1->toolTip().toStdString())));
  // A result told stays until the user does something else.
  for (QComboBox* list : {CB1, CB2, CB3}) {
    connect(list, &QComboBox::currentIndexChanged, this, [this] { ShowResult({}, {}); });
  }
  connect(TrimKeys, &QCheckBox::toggled, this, [this] { ShowResult({}, {}); });
  dialogs::KeepChecked(TrimKeys);

  // A table file dropped on a label is chosen as the dialog would choose it.
  const std::pair<ClickLabel*, void (TForm1::*)(const QString&)> choosers[] = {
      {L1, &TForm1::ChooseA}, {L2, &TForm1::ChooseB}};
  for (auto [label, choose] : choosers) {
    dialogs::TakeDroppedFile(
        label,
        [this](const QString& file) {
          return !passing_ && dialogs::IsNamedAs(dialogs::Folder::kTables, file);
        },
        [this, choose](const QString& file) { (this->*choose)(file); });
  }

  resize(kFirstSize);
  move(0, 0);
  dialogs::KeepGeometry(this);
}

QString TForm1::ChooseTable() {
  return dialogs::OpenFile(this, QStringLiteral("DBF - файлы (*.dbf)"),
                           dialogs::FileChoice::Existing, dialogs::Folder::kTables);
}

std::optional<QStringList> TForm1::FieldNamesOf(const std::string& tablePath) {
  try {
    // Not waited for: a table held now is told at once, and may be chosen
    // again once it is free.
    dbf::TDBF_Fields fields = dbf::ReadChosenFieldList(dbf::OsFileSystem(), tablePath);
    QStringList names;
    for (std::size_t k = 0; k < fields.ItemCount(); ++k) {
      names << dialogs::FromCp1251(dbf::FieldNameAt(fields, k));
    }
    dbf::ClearFieldList(fields);
    return names;
  } catch (const std::bad_alloc&) {
    dialogs::CurrentPrompts().ShowError(
        this, QString::fromUtf8(dbf::Tr("not enough memory for this action")));
  } catch (const std::exception& e) {
    dialogs::CurrentPrompts().ShowError(this, QString::fromStdString(e.what()));
  }
  return std::nullopt;
}

void TForm1::AppendFieldNames(QComboBox* list, const QStringList& names) {
  const int choice = list->currentIndex();
  list->addItems(names);
  list->setCurrentIndex(choice);  // adding to an empty list must not choose
}

void TForm1::L1Click() {
  const QString file = ChooseTable();
  if (!file.isEmpty()) ChooseA(file);
}

void TForm1::L2Click() {
  const QString file = ChooseTable();
  if (!file.isEmpty()) ChooseB(file);
}

void TForm1::ChooseA(const QString& file) {
  const std::string path = dbf::TablePathOf(file.toStdString());
  // A table that cannot be read leaves the choice made before as it was.
  const auto names = FieldNamesOf(path);
  if (!names) return;
  ShowResult({}, {});
  PathA = path;
  L1->resize(kChosenLabelWidth, L1->height());
  dialogs::ShowTablePath(L1, QString::fromStdString(PathA), QString::fromStdString(PathA + ".dbf"),
                         Said(kChooseA));
  CB1->setEnabled(true);
  PopupMenu1->actions().first()->setEnabled(true);
  AppendFieldNames(CB1, *names);
  if (CB2->isEnabled()) Button1->setEnabled(true);
}

void TForm1::ChooseB(const QString& file) {
  const std::string path = dbf::TablePathOf(file.toStdString());
  const auto names = FieldNamesOf(path);
  if (!names) return;
  ShowResult({}, {});
  PathB = path;
  L2->resize(kChosenLabelWidth, L2->height());
  dialogs::ShowTablePath(L2, QString::fromStdString(PathB), QString::fromStdString(PathB + ".dbf"),
                         Said(kChooseB));
  CB2->setEnabled(true);
  CB3->setEnabled(true);
  PopupMenu2->actions().first()->setEnabled(true);
  AppendFieldNames(CB2, *names);
  CB3->clear();
  for (int k = 0; k < CB2->count(); ++k)
    CB3->addItem(CB2->itemText(k));
  CB3->setCurrentIndex(-1);
  if (CB1->isEnabled()) Button1->setEnabled(true);
}

void TForm1::ShowPreview(dialogs::TPreviewForm*& preview, const std::string& path) {
  if (path.empty()) return;
  if (!preview) {
    preview = new dialogs::TPreviewForm(this);
  }
  // Asked again for the table it shows, an open preview keeps the code page
  // the user chose in it.
  const bool same = preview->isVisible() && preview->TablePath() == path;
  preview->ShowTable(path, same ? preview->CodePage() : 0);
}

void TForm1::N1Click() {
  ShowPreview(PreviewA, PathA);
}

void TForm1::N2Click() {
  ShowPreview(PreviewB, PathB);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!passing_) {
    closeAfterPass_ = false;
    // The size remembered is the window's own, without a result below.
    ShowResult({}, {});
    QWidget::closeEvent(event);
    return;
  }
  closeAfterPass_ = true;
  event->ignore();
}

void TForm1::ShowResult(const QString& result, const QStringList& notices) {
  StatusText->setText(result);
  StatusText->setVisible(!result.isEmpty());
  Warnings->SetWarnings(notices);
  // Counts of millions take a second line rather than being cut.
  const int resultHeight =
      std::max(kFirstLineBelow.height(), StatusText->heightForWidth(kFirstLineBelow.width()));
  StatusText->resize(kFirstLineBelow.width(), resultHeight);
  const int resultSpace =
      result.isEmpty() ? 0 : resultHeight + kLineBelow - kFirstLineBelow.height();
  // The warnings stand right under the button when there is no result.
  Warnings->move(kFirstLineBelow.topLeft() + QPoint(0, resultSpace));
  const int below = resultSpace + (notices.isEmpty() ? 0 : kWarningsLine);
  const int shown = below > 0 ? below + kMarginBelow : 0;
  // The lines below come and go; the size the user gave the window stays.
  resize(width(), height() - shownBelow_ + shown);
  shownBelow_ = shown;
}

void TForm1::StopPass() {
  if (passing_) stopRequested_ = true;
}

void TForm1::SetPassing(bool passing) {
  passing_ = passing;
  stopRequested_ = false;
  // Afterwards each control is as the chosen tables make it.
  L1->setEnabled(!passing);
  L2->setEnabled(!passing);
  CB1->setEnabled(!passing && !PathA.empty());
  CB2->setEnabled(!passing && !PathB.empty());
  CB3->setEnabled(!passing && !PathB.empty());
  Button1->setEnabled(!passing && !PathA.empty() && !PathB.empty());
  TrimKeys->setEnabled(!passing);
}

void TForm1::Button1Click() {
  if (CB1->currentIndex() < 0 || CB2->currentIndex() < 0 || CB3->currentIndex() < 0) return;
  ReplaceRequest request{PathA, dialogs::ToCp1251(CB1->currentText()), PathB,
                         dialogs::ToCp1251(CB2->currentText()),
                         dialogs::ToCp1251(CB3->currentText())};
  // A table another program holds is waited for a while; the window stays
  // alive meanwhile and the user may give up.
  std::unique_ptr<QProgressDialog> waiting;
  ReplaceOptions options;
  options.WaitLimitMs = kWindowWaitLimitMs;
  options.TrimKeys = TrimKeys->isChecked();
  options.TrimKeysChoice = dbf::Trf(kTheCheckBox, dbf::Tr(kTrimKeys));
  dbf::RunProgress progress;
  progress.Cancelled = [&] {
    if (!waiting) {
      waiting = std::make_unique<QProgressDialog>(
          QString::fromUtf8(dbf::Tr("The table is held by another program, waiting…")),
          QString::fromUtf8(dbf::Tr("Cancel")), 0, 0, this);
      waiting->setWindowModality(Qt::WindowModal);
      waiting->show();
    }
    QApplication::processEvents();
    return waiting->wasCanceled() || closeAfterPass_ || stopRequested_;
  };
  dialogs::RunWarnings told;
  progress.Warning = [&](const std::string& warning) { told.Add(warning); };
  // Asked every few thousand records: the window answers meanwhile, so
  // that Esc can stop a long pass.
  progress.Stopped = [this] {
    QApplication::processEvents();
    return stopRequested_ || closeAfterPass_;
  };
  SetPassing(true);
  struct Passing {
    TForm1* form;
    ~Passing() {
      form->SetPassing(false);
      if (form->closeAfterPass_)
        QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
    }
  } passing{this};
  ShowResult({}, {});
  try {
    const ReplaceResult result = ReplaceFieldValues(request, progress, options);
    QStringList notices = told.Lines();
    const std::string cuts = dbf::CutNotice(result.Cuts);
    if (!cuts.empty()) notices << dialogs::FromCp1251(cuts);
    const std::string textCuts = TextCutNotice(result.TextsCut);
    if (!textCuts.empty()) notices << QString::fromStdString(textCuts);
    ShowResult(ResultText(result), notices);
  } catch (const dbf::RunStopped&) {
    waiting.reset();
    ShowResult(QString::fromUtf8(dbf::Tr("The replacement was stopped, table A is unchanged")),
               told.Lines());
  } catch (const std::bad_alloc&) {
    waiting.reset();
    ShowResult({}, told.Lines());
    dialogs::CurrentPrompts().ShowError(
        this, QString::fromUtf8(dbf::Tr("not enough memory for the replacement")));
  } catch (const std::exception& e) {
    waiting.reset();
    ShowResult({}, told.Lines());
    // A window closed meanwhile asked for nothing more than that.
    if (!closeAfterPass_)
      dialogs::CurrentPrompts().ShowError(this, QString::fromStdString(e.what()));
  }
}

}  // namespace replace
