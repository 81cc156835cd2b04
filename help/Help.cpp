#include "help/Help.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "dbf/dbf.h"
#include "dialogs/window_common.h"
#include "help/topics.h"

namespace help {

namespace {

// The tree's surface: the image of the view, written with the view's font.
class ImageSurface final : public trees::Surface {
 public:
  explicit ImageSurface(ImageView* view) : view_(view) {}
  void SetBrush(trees::Color color) override { brush_ = QColor(color.r, color.g, color.b); }
  void FillRect(int x1, int y1, int x2, int y2) override {
    QPainter p(&view_->Image());
    p.fillRect(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)), brush_);
    view_->update();
  }
  void TextOut(int x, int y, const std::string& text) override {
    QPainter p(&view_->Image());
    p.setFont(view_->font());
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(brush_);
    p.setPen(Qt::black);
    const QFontMetrics metrics(view_->font());
    p.drawText(x, y + metrics.ascent(), dialogs::FromCp1251(text));
    view_->update();
  }
  int TextWidth(const std::string& text) override {
    return QFontMetrics(view_->font()).horizontalAdvance(dialogs::FromCp1251(text));
  }
  int TextHeight(const std::string&) override { return QFontMetrics(view_->font()).height(); }
  void SetPixel(int x, int y, trees::Color color) override {
    if (view_->Image().rect().contains(x, y)) {
      view_->Image().setPixelColor(x, y, QColor(color.r, color.g, color.b));
    }
  }

 private:
  ImageView* view_;
  QColor brush_ = Qt::white;
};

class Bar final : public trees::ScrollBar {
 public:
  explicit Bar(QScrollBar* bar) : bar_(bar) {
    QObject::connect(bar_, &QScrollBar::valueChanged, [this] {
      if (OnChange) OnChange();
    });
  }
  int Position() const override { return bar_->value(); }
  int Max() const override { return bar_->maximum(); }
  // Qt moves the value into the new range and reports the change.
  void SetMax(int max) override { bar_->setMaximum(max); }

 private:
  QScrollBar* bar_;
};

QScrollBar* MakeBar(Qt::Orientation orientation, QRect geometry, QWidget* parent) {
  auto* bar = new QScrollBar(orientation, parent);
  bar->setGeometry(geometry);
  bar->setPageStep(0);
  bar->setRange(0, 0);
  return bar;
}

}  // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::resizeEvent(QResizeEvent*) {
  if (image_.size() != size()) {
    image_ = QImage(size(), QImage::Format_RGB32);
    image_.fill(Qt::white);
  }
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, image_);
}

void ImageView::mouseDoubleClickEvent(QMouseEvent*) {
  emit doubleClicked();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  emit released(at.x(), at.y());
}

THelps::THelps(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Helps"));
  setWindowTitle(QStringLiteral("Справка по написанию формулы"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  dialogs::UseWindowFont(this);
  setFixedSize(527, 259);

  Img = new ImageView(this);
  Img->setObjectName(QStringLiteral("Img"));
  Img->setGeometry(8, 8, 153, 217);
  Img->Image() = QImage(Img->size(), QImage::Format_RGB32);
  Img->Image().fill(Qt::white);
  SBX = MakeBar(Qt::Horizontal, {8, 231, 153, 21}, this);
  SBX->setObjectName(QStringLiteral("SBX"));
  SBY = MakeBar(Qt::Vertical, {167, 8, 21, 217}, this);
  SBY->setObjectName(QStringLiteral("SBY"));
  M = new QPlainTextEdit(this);
  M->setObjectName(QStringLiteral("M"));
  M->setGeometry(194, 8, 325, 244);
  M->setReadOnly(true);
  M->setLineWrapMode(QPlainTextEdit::NoWrap);
  M->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  M->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  connect(Img, &ImageView::doubleClicked, this, &THelps::ImgDblClick);
  connect(Img, &ImageView::released, this, &THelps::ImgMouseUp);
  SBY->installEventFilter(this);
  FormCreate();
}

THelps::~THelps() {
  // FormDestroy: the tree goes before the scroll bars it listens to.
  Tree.reset();
}

void THelps::FormCreate() {
  surface_ = std::make_unique<ImageSurface>(Img);
  horz_ = std::make_unique<Bar>(SBX);
  vert_ = std::make_unique<Bar>(SBY);
  Tree = std::make_unique<trees::TTree>(surface_.get(), horz_.get(), vert_.get(),
                                        dbf::Utf8ToCp1251("Справка"));
  Tree->SurfaceHeight = [this] { return Img->height(); };
  Tree->SurfaceWidth = [this] { return Img->width(); };
  trees::BuildHelpTree(*Tree);
  Tree->Redraw();
}

void THelps::ImgDblClick() {
  if (auto* branch = Tree->SelectedNode ? Tree->SelectedNode->AsDir() : nullptr) {
    branch->SetExpanded(!branch->Expanded);
  }
}

void THelps::ImgMouseUp(int x, int y) {
  Tree->ClickAt(x, y);
  SBY->setFocus();
  ShowSelectedTopic();
}

void THelps::ShowSelectedTopic() {
  trees::TreeClass* node = Tree->SelectedNode;
  if (!node || node->AsDir()) return;
  if (auto text = trees::TopicText(node->Title)) {
    // The box shows lines; the texts keep their CR LF.
    M->setPlainText(
        dialogs::FromCp1251(*text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  }
}

bool THelps::eventFilter(QObject* watched, QEvent* event) {
  if (watched != SBY || event->type() != QEvent::KeyPress)
    return QDialog::eventFilter(watched, event);
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Up:
      MoveSelection(-1);
      return true;
    case Qt::Key_Down:
      MoveSelection(1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ImgDblClick();
      Tree->Redraw();
      return true;
    default:
      return QDialog::eventFilter(watched, event);
  }
}

void THelps::MoveSelection(int rows) {
  // The row of the node selected, not SelectedRow: a click below the last
  // row moves that and keeps the node.
  const trees::TreeClass* node = Tree->SelectedNode;
  const std::int64_t from = !node || node == Tree.get() ? 0 : node->Row;
  const std::int64_t to = from + rows;
  if (to < 0 || to >= Tree->RowCounter) return;
  // The bar counts half rows; the new row is scrolled into sight first, as
  // only a row drawn becomes the selected node.
  const int rowHeight = std::max(1, QFontMetrics(Img->font()).height());
  const int shown = std::max(1, Img->height() / rowHeight);
  const int top = SBY->value() / 2;
  if (to < top) {
    SBY->setValue(static_cast<int>(to) * 2);
  } else if (to >= top + shown) {
    SBY->setValue(static_cast<int>(to - shown + 1) * 2);
  }
  Tree->SelectedRow = static_cast<std::uint32_t>(to);
  Tree->Redraw();
  ShowSelectedTopic();
}

QString THelps::TopicShown() const {
  return M->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

void THelps::closeEvent(QCloseEvent* event) {
  OpenFlag = false;
  hide();
  event->ignore();
}

}  // namespace help
