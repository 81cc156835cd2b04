#include "dialogs/preview.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "dbf/dbf.h"
#include "dbf/messages.h"
#include "dialogs/prompts.h"
#include "dialogs/window_common.h"
#include "rules/captions.h"

namespace dialogs {

namespace {

// A memo on one line of its cell; the breaks stay visible, so that a text
// of several lines does not pass for one.
QString OneLine(QString text) {
  const QString mark = QStringLiteral("¶");
  text.replace(QStringLiteral("\r\n"), mark);
  text.replace(QLatin1Char('\r'), mark);
  text.replace(QLatin1Char('\n'), mark);
  return text;
}

QTableWidgetItem* Cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

int ValidCodePage(int codePage) {
  return codePage >= 0 && codePage <= 2 ? codePage : 0;
}

constexpr int kWidestColumn = 240;

}  // namespace

TPreviewForm::TPreviewForm(QWidget* owner)
    : TPreviewForm(owner, [](QWidget* parent, const QString& message) {
        CurrentPrompts().ShowError(parent, message);
      }) {}

TPreviewForm::TPreviewForm(QWidget* owner, ErrorSink showError)
    : QWidget(owner, Qt::Window), group_(new QButtonGroup(this)), showError_(std::move(showError)) {
  setObjectName(QStringLiteral("PreviewForm"));
  if (owner) setFont(owner->font());
  resize(640, 420);

  RG = new QGroupBox(QStringLiteral("Кодировка"), this);
  RG->setObjectName(QStringLiteral("RG"));
  auto* choices = new QHBoxLayout(RG);
  const QStringList items = Captions(captions::kCodePages);
  for (int k = 0; k < items.size(); ++k) {
    auto* button = new QRadioButton(items[k], RG);
    group_->addButton(button, k);
    choices->addWidget(button);
  }
  choices->addStretch();
  group_->button(0)->setChecked(true);

  Grid = new QTableWidget(this);
  Grid->setObjectName(QStringLiteral("Grid"));
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->setWordWrap(false);
  Grid->verticalHeader()->setDefaultSectionSize(18);
  CountText = new QLabel(this);
  CountText->setObjectName(QStringLiteral("CountText"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(RG);
  layout->addWidget(Grid, 1);
  layout->addWidget(CountText);

  // Escape closes it, as it closes the dialogs.
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);

  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    if (id == codePage_) return;
    codePage_ = id;
    Reload();
    emit CodePageChosen(id);
  });
}

bool TPreviewForm::ShowTable(const std::string& path, int codePage) {
  path_ = path;
  setWindowTitle(NamePart(path));
  codePage_ = ValidCodePage(codePage);
  group_->button(codePage_)->setChecked(true);
  if (!Reload()) return false;
  // Opened first over the window it belongs to; where the user moved it
  // afterwards, it stays.
  if (!placed_ && parentWidget()) {
    const QWidget* owner = parentWidget()->window();
    move(owner->frameGeometry().center() - rect().center());
    placed_ = true;
  }
  show();
  raise();
  activateWindow();
  return true;
}

void TPreviewForm::SetCodePage(int codePage) {
  codePage = ValidCodePage(codePage);
  if (codePage == codePage_) return;
  codePage_ = codePage;
  group_->button(codePage_)->setChecked(true);
  // A closed window reads the table when it is shown again.
  if (isVisible() && !path_.empty()) Reload();
}

void TPreviewForm::Clear() {
  Grid->clear();
  Grid->setRowCount(0);
  Grid->setColumnCount(0);
  CountText->clear();
}

bool TPreviewForm::Reload() {
  dbf::TablePreview preview;
  try {
    preview = dbf::PreviewTable(dbf::OsFileSystem(), path_, codePage_, kShownRecords);
  } catch (const std::exception& e) {
    Clear();
    if (showError_)
      showError_(isVisible() ? this : parentWidget(), QString::fromStdString(e.what()));
    return false;
  }
  const auto& fields = preview.Fields.Items;
  Clear();
  Grid->setColumnCount(static_cast<int>(fields.size()) + 1);
  Grid->setRowCount(static_cast<int>(preview.Rows.size()));
  QStringList headers{QString()};
  for (const dbf::TDBF_Field& f : fields)
    headers << FromCp1251(f.Name);
  Grid->setHorizontalHeaderLabels(headers);
  for (int r = 0; r < Grid->rowCount(); ++r) {
    const dbf::TablePreview::Row& row = preview.Rows[static_cast<std::size_t>(r)];
    Grid->setItem(r, 0, Cell(row.Deleted ? QStringLiteral("*") : QString()));
    for (std::size_t k = 0; k < fields.size() && k < row.Cells.size(); ++k) {
      const QString text = FromCp1251(row.Cells[k]);
      QTableWidgetItem* item = Cell(fields[k].FieldType == 'M' ? OneLine(text) : text);
      if (fields[k].FieldType == 'M') item->setToolTip(text);
      Grid->setItem(r, static_cast<int>(k) + 1, item);
    }
  }
  Grid->resizeColumnsToContents();
  for (int c = 0; c < Grid->columnCount(); ++c)
    Grid->setColumnWidth(c, std::min(Grid->columnWidth(c), kWidestColumn));
  // The counts stand after their names, so no word follows a count's form.
  std::string count = dbf::Trf("Records shown: %d of %d", preview.Rows.size(), preview.RecordCount);
  // A table of another kind than the tools write is named as such: it is
  // read, but never changed.
  if (preview.Kind != "dBASE III") count += " — " + preview.Kind;
  // Which choice reads the table right, where its text shows it.
  if (const int shown = dbf::TableTextCodePage(dbf::OsFileSystem(), path_); shown != 0)
    count = dbf::Trf("%s; text in code page %d", count, shown);
  CountText->setText(QString::fromStdString(count));
  return true;
}

}  // namespace dialogs
