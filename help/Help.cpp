#include "help/Help.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include "dbf/dbf.h"
#include "dialogs/window_common.h"
#include "help/topics.h"

namespace help {

namespace {

// The window's fixed layout: the tree's image with its two bars on the
// left, the topic text filling the rest.
constexpr QSize kWindowSize(527, 259);
constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kBarThickness = 21;
constexpr int kTreeWidth = 153;  // at least; wider when a title needs it
constexpr int kTreeHeight = 217;
constexpr int kTextHeight = 244;
constexpr int kTextMargin = 2;

// The tree's surface: the image of the view, written with the view's font.
// The tree scrolls by the width of "T" and maps clicks as if two of those made
// a row; Tahoma's "T" is wider than half its line, so rows are made as tall as
// two "T"s, the text in their middle, and the picture, the bar and the clicks
// agree row for row.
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
    const int above = (RowHeight() - metrics.height()) / 2;
    p.drawText(x, y + above + metrics.ascent(), dialogs::FromCp1251(text));
    view_->update();
  }
  int TextWidth(const std::string& text) override {
    return QFontMetrics(view_->font()).horizontalAdvance(dialogs::FromCp1251(text));
  }
  int TextHeight(const std::string&) override { return RowHeight(); }
  void SetPixel(int x, int y, trees::Color color) override {
    if (view_->Image().rect().contains(x, y)) {
      view_->Image().setPixelColor(x, y, QColor(color.r, color.g, color.b));
    }
  }

 private:
  int RowHeight() const {
    const QFontMetrics metrics(view_->font());
    return std::max(metrics.height(), 2 * metrics.horizontalAdvance(QLatin1Char('T')));
  }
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

QScrollBar* MakeBar(Qt::Orientation orientation, QWidget* parent) {
  auto* bar = new QScrollBar(orientation, parent);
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
  setFixedSize(kWindowSize);

  Img = new ImageView(this);
  Img->setObjectName(QStringLiteral("Img"));
  // The tree takes the keys: it has the focus when the window opens.
  Img->setFocusPolicy(Qt::StrongFocus);
  Img->setFocus();
  SBX = MakeBar(Qt::Horizontal, this);
  SBX->setObjectName(QStringLiteral("SBX"));
  SBY = MakeBar(Qt::Vertical, this);
  SBY->setObjectName(QStringLiteral("SBY"));
  M = new QPlainTextEdit(this);
  M->setObjectName(QStringLiteral("M"));
  M->setReadOnly(true);
  M->setLineWrapMode(QPlainTextEdit::NoWrap);
  M->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  M->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Half the usual margin round the text: the box is narrower than it was
  // laid out for by what the tree's titles need, and the widest topic line
  // still fits.
  M->document()->setDocumentMargin(kTextMargin);
  PlaceControls(kTreeWidth);

  connect(Img, &ImageView::doubleClicked, this, &THelps::ImgDblClick);
  connect(Img, &ImageView::released, this, &THelps::ImgMouseUp);
  Img->installEventFilter(this);
  SBY->installEventFilter(this);
  FormCreate();
}

THelps::~THelps() {
  // FormDestroy: the tree goes before the scroll bars it listens to.
  Tree.reset();
}

void THelps::PlaceControls(int treeWidth) {
  const int barLeft = kMargin + treeWidth + kGap;
  const int textLeft = barLeft + kBarThickness + kGap;
  Img->setGeometry(kMargin, kMargin, treeWidth, kTreeHeight);
  SBX->setGeometry(kMargin, kMargin + kTreeHeight + kGap, treeWidth, kBarThickness);
  SBY->setGeometry(barLeft, kMargin, kBarThickness, kTreeHeight);
  M->setGeometry(textLeft, kMargin, kWindowSize.width() - kMargin - textLeft, kTextHeight);
  // A hidden view is told of its new size only when shown; the tree draws
  // before that.
  Img->Image() = QImage(Img->size(), QImage::Format_RGB32);
  Img->Image().fill(Qt::white);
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
  // The window keeps its size; the topic text gives up what the widest
  // title needs beyond the tree's own width.
  PlaceControls(std::max(kTreeWidth, Tree->WidthNeeded()));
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
  if ((watched == SBY || watched == Img) && event->type() == QEvent::KeyPress &&
      TreeKey(static_cast<QKeyEvent*>(event)->key())) {
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool THelps::TreeKey(int key) {
  switch (key) {
    case Qt::Key_Up:
      SelectRow(SelectedRowOfNode() - 1);
      return true;
    case Qt::Key_Down:
      SelectRow(SelectedRowOfNode() + 1);
      return true;
    case Qt::Key_PageUp:
      SelectRow(std::max<std::int64_t>(0, SelectedRowOfNode() - RowsShown()));
      return true;
    case Qt::Key_PageDown:
      SelectRow(std::min<std::int64_t>(Tree->RowCounter - 1, SelectedRowOfNode() + RowsShown()));
      return true;
    case Qt::Key_Home:
      SelectRow(0);
      return true;
    case Qt::Key_End:
      SelectRow(Tree->RowCounter - 1);
      return true;
    case Qt::Key_Right:
      Unfold();
      return true;
    case Qt::Key_Left:
      Fold();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      ImgDblClick();
      Tree->Redraw();
      return true;
    default:
      return false;
  }
}

std::int64_t THelps::SelectedRowOfNode() const {
  // The row of the node selected, not SelectedRow: a click below the last
  // row moves that and keeps the node.
  const trees::TreeClass* node = Tree->SelectedNode;
  return !node || node == Tree.get() ? 0 : node->Row;
}

void THelps::Unfold() {
  trees::TreeDir* branch = Tree->SelectedNode ? Tree->SelectedNode->AsDir() : nullptr;
  if (!branch) return;
  if (!branch->Expanded) {
    branch->SetExpanded(true);
    SelectRow(SelectedRowOfNode());
    return;
  }
  for (const trees::TreeClass* child : branch->Children) {
    if (child && child->Shown && child->Matched) {
      SelectRow(child->Row);
      return;
    }
  }
}

void THelps::Fold() {
  trees::TreeClass* node = Tree->SelectedNode;
  if (!node) return;
  if (trees::TreeDir* branch = node->AsDir(); branch && branch->Expanded) {
    branch->SetExpanded(false);
    SelectRow(SelectedRowOfNode());
    return;
  }
  if (node == Tree.get() || !node->Owner) return;
  SelectRow(node->Owner == Tree.get() ? 0 : node->Owner->Row);
}

int THelps::RowsShown() const {
  return std::max(1, Img->height() / std::max(1, surface_->TextHeight("T")));
}

void THelps::SelectRow(std::int64_t row) {
  Tree->Redraw();  // a branch opened or closed changes the rows
  if (row < 0 || row >= Tree->RowCounter) return;
  // The bar counts half rows; the new row is scrolled into sight first, as
  // only a row drawn becomes the selected node.
  const int shown = RowsShown();
  const int top = SBY->value() / 2;
  if (row < top) {
    SBY->setValue(static_cast<int>(row) * 2);
  } else if (row >= top + shown) {
    SBY->setValue(static_cast<int>(row - shown + 1) * 2);
  }
  Tree->SelectedRow = static_cast<std::uint32_t>(row);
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
