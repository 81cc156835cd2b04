// Help: the window "Справка по написанию формулы" — the topic tree drawn on
// an image with two scroll bars, and the text of the topic last clicked.
#pragma once

#include <QDialog>
#include <QImage>
#include <cstdint>
#include <memory>

#include "help/trees.h"

class QPlainTextEdit;
class QScrollBar;

namespace help {

// The image the tree draws on, shown as a widget that reports its mouse.
class ImageView : public QWidget {
  Q_OBJECT
 public:
  explicit ImageView(QWidget* parent);
  QImage& Image() { return image_; }
 signals:
  void doubleClicked();
  void released(int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage image_;
};

class THelps : public QDialog {
  Q_OBJECT
 public:
  explicit THelps(QWidget* parent = nullptr);
  ~THelps() override;  // FormDestroy

  ImageView* Img;
  QScrollBar* SBX;
  QScrollBar* SBY;
  QPlainTextEdit* M;

  std::unique_ptr<trees::TTree> Tree;
  bool OpenFlag = false;  // true while the window is wanted open

  // The text M shows, as the topic texts are written (lines ended by CR LF).
  QString TopicShown() const;

 public slots:
  void ImgDblClick();
  void ImgMouseUp(int x, int y);

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose
  // Where the tree or SBY holds the focus, Up, Down, Home and End move the
  // selection (the page keys by as many rows as the image shows), Right
  // opens a branch or goes to its first row, Left closes it or goes to the
  // branch above, Enter opens or closes a branch as a double click does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  // The tree's image and bars treeWidth wide, the topic text in the rest of
  // the window.
  void PlaceControls(int treeWidth);
  bool TreeKey(int key);
  std::int64_t SelectedRowOfNode() const;
  // Selects the row, scrolled into sight; a row outside the tree is ignored.
  void SelectRow(std::int64_t row);
  int RowsShown() const;
  void Unfold();
  void Fold();
  // A leaf's text in M; a branch leaves M as it is.
  void ShowSelectedTopic();
  std::unique_ptr<trees::Surface> surface_;
  std::unique_ptr<trees::ScrollBar> horz_;
  std::unique_ptr<trees::ScrollBar> vert_;
};

}  // namespace help
