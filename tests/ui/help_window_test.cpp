// The help window on the offscreen platform: the tree opens and closes by
// double clicks and keys, a leaf shows its text, every title shows whole, and
// the state stays between openings.
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "dbf/dbf.h"
#include "dialogs/window_common.h"
#include "help/Help.h"
#include "help/topics.h"
#include "tests/ui/find_widget.h"
#include "tests/ui/spoken_language.h"

using help::THelps;
using testing_support::Find;

class HelpWindowTest : public QObject {
  Q_OBJECT

 private:
  // The tree's row height, as its clicks and its bar count rows.
  int RowHeight(THelps& w) { return w.Tree->Canvas->TextHeight("T"); }
  // The middle of row k at bar position 0.
  int RowY(THelps& w, int k) { return k * RowHeight(w) + RowHeight(w) / 2; }
  QString Selected(THelps& w) {
    return QString::fromStdString(dbf::Cp1251ToUtf8(w.Tree->SelectedNode->Title));
  }
  void Click(THelps& w, int row, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(Find<help::ImageView>(w, "Img"), button, {}, QPoint(60, RowY(w, row)));
  }
  // As a mouse does it: a click, the second press that makes it double, and
  // its release, which redraws.
  void DoubleClick(THelps& w, int row) {
    auto* Img = Find<help::ImageView>(w, "Img");
    const QPoint at(60, RowY(w, row));
    QTest::mouseClick(Img, Qt::LeftButton, {}, at);
    QTest::mouseDClick(Img, Qt::LeftButton, {}, at);
    QTest::mouseRelease(Img, Qt::LeftButton, {}, at);
  }
  QString Text(const char* title) {
    return QString::fromStdString(
        dbf::Cp1251ToUtf8(trees::TopicText(dbf::Utf8ToCp1251(title)).value()));
  }
  // Where the picture shows the selection colour: the selected title's own
  // extent, as far as the image shows it.
  static QRect Highlight(THelps& w) {
    const QImage& image = Find<help::ImageView>(w, "Img")->Image();
    QRect found;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, y) == QColor(0, 192, 255)) found |= QRect(x, y, 1, 1);
      }
    }
    return found;
  }
  // Opens every branch from the keyboard, walking down to the last row.
  void OpenEverything(THelps& w, QWidget* keys) {
    QTest::keyClick(keys, Qt::Key_Home);
    while (true) {
      if (auto* branch = w.Tree->SelectedNode->AsDir(); branch && !branch->Expanded) {
        QTest::keyClick(keys, Qt::Key_Right);
      }
      if (w.Tree->SelectedNode->Row == w.Tree->RowCounter - 1) break;
      QTest::keyClick(keys, Qt::Key_Down);
    }
  }

 private slots:
  void initTestCase() {
    testing_support::SpeakAsTheWindows();
    // The font the programs draw with, wine's Tahoma.
    dialogs::SetUpApplication(QStringLiteral("Тальвир"), QStringLiteral("fieldtransfer"));
  }

  void layoutAndFirstPicture() {
    THelps w;
    auto* Img = Find<help::ImageView>(w, "Img");
    auto* SBX = Find<QScrollBar>(w, "SBX");
    auto* SBY = Find<QScrollBar>(w, "SBY");
    auto* M = Find<QPlainTextEdit>(w, "M");
    QCOMPARE(w.windowTitle(), QStringLiteral("Справка по написанию формулы"));
    QCOMPARE(w.size(), QSize(527, 259));
    // The tree is as wide as its widest title needs, at least 153; its bars
    // follow it and the topic text fills the rest.
    QCOMPARE(Img->pos(), QPoint(8, 8));
    QCOMPARE(Img->height(), 217);
    QVERIFY(Img->width() >= 153);
    QCOMPARE(SBX->geometry(), QRect(8, 231, Img->width(), 21));
    QCOMPARE(SBY->geometry(), QRect(Img->geometry().right() + 7, 8, 21, 217));
    QCOMPARE(M->geometry(),
             QRect(SBY->geometry().right() + 7, 8, 519 - SBY->geometry().right() - 7, 244));
    QVERIFY(M->isReadOnly());
    QVERIFY(M->toPlainText().isEmpty());
    QCOMPARE(SBX->maximum(), 2048);
    QCOMPARE(SBY->maximum(), 0);
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());
    // Only the root row is drawn, on the selection colour, at the margin.
    const QRect root = Highlight(w);
    QCOMPARE(root.left(), 2);
    QVERIFY(root.top() >= 2 && root.bottom() < 2 + RowHeight(w));
    // Rows are two bar units high, as the clicks count them.
    QCOMPARE(RowHeight(w), 2 * w.Tree->Canvas->TextWidth("T"));
  }

  // Every title, with every branch open, shows whole in the image: its
  // highlight is as wide as the title's text and inside the picture.
  void everyTopicNameShowsWhole() {
    THelps w;
    auto* Img = Find<help::ImageView>(w, "Img");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    OpenEverything(w, Img);
    QCOMPARE(w.Tree->RowCounter, 24);
    const QFontMetrics metrics(Img->font());
    QTest::keyClick(Img, Qt::Key_Home);
    for (int row = 0; row < w.Tree->RowCounter; ++row) {
      QCOMPARE(w.Tree->SelectedNode->Row, row);
      const QString title = Selected(w);
      const QRect shown = Highlight(w);
      const QString where = QStringLiteral("row %1 \"%2\": %3,%4 %5x%6 in %7x%8")
                                .arg(row)
                                .arg(title)
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(Img->width())
                                .arg(Img->height());
      QVERIFY2(shown.width() >= metrics.horizontalAdvance(title) - 1, qPrintable(where));
      QVERIFY2(shown.height() >= metrics.height() - 1, qPrintable(where));
      QVERIFY2(shown.left() > 0 && shown.right() < Img->width() - 1, qPrintable(where));
      QVERIFY2(shown.top() >= 0 && shown.bottom() < Img->height(), qPrintable(where));
      QTest::keyClick(Img, Qt::Key_Down);
    }
  }

  // The topic text gave up width to the tree: every text still shows its
  // lines whole.
  void everyTopicTextFitsItsBox() {
    THelps w;
    auto* Img = Find<help::ImageView>(w, "Img");
    auto* M = Find<QPlainTextEdit>(w, "M");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    OpenEverything(w, Img);
    QTest::keyClick(Img, Qt::Key_Home);
    int texts = 0;
    for (int row = 0; row < w.Tree->RowCounter; ++row, QTest::keyClick(Img, Qt::Key_Down)) {
      if (w.Tree->SelectedNode->AsDir()) continue;
      ++texts;
      QCOMPARE(w.TopicShown(), QString::fromStdString(dbf::Cp1251ToUtf8(
                                   *trees::TopicText(w.Tree->SelectedNode->Title))));
      QVERIFY2(M->horizontalScrollBar()->maximum() == 0, qPrintable(Selected(w)));
    }
    QCOMPARE(texts, 19);
  }

  void browsingTheTopics() {
    THelps w;
    auto* SBY = Find<QScrollBar>(w, "SBY");
    auto* M = Find<QPlainTextEdit>(w, "M");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DoubleClick(w, 0);  // opens "Справка"
    QCOMPARE(SBY->maximum(), 4);
    Click(w, 1);
    QCOMPARE(Selected(w), QStringLiteral("Синтаксис описания"));
    QVERIFY(M->toPlainText().isEmpty());
    DoubleClick(w, 2);  // the branch "Операторы"
    QCOMPARE(Selected(w), QStringLiteral("Операторы"));
    QCOMPARE(SBY->maximum(), 8);
    QVERIFY(M->toPlainText().isEmpty());  // a branch has no text
    DoubleClick(w, 1);  // opens "Синтаксис описания"; its leaf "Операторы" is row 4
    Click(w, 4);
    QCOMPARE(Selected(w), QStringLiteral("Операторы"));
    QCOMPARE(w.TopicShown(), Text("Операторы"));
    Click(w, 2, Qt::RightButton);  // any button selects a leaf
    QCOMPARE(Selected(w), QStringLiteral("Общий синтаксис"));
    QCOMPARE(w.TopicShown(), Text("Общий синтаксис"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(SBY));
    Click(w, 12);  // below the last row: the selection and its text stay
    QCOMPARE(Selected(w), QStringLiteral("Общий синтаксис"));
    QCOMPARE(w.TopicShown(), Text("Общий синтаксис"));

    // Closing only hides; the next opening shows the tree as it was left.
    w.OpenFlag = true;
    w.close();
    QVERIFY(!w.OpenFlag);
    QVERIFY(!w.isVisible());
    w.show();
    QCOMPARE(SBY->maximum(), 14);  // 2 + 3 + 2 rows shown, as they were left
    QCOMPARE(w.TopicShown(), Text("Общий синтаксис"));
  }

  // Scrolled down, a click selects the row drawn under the pointer.
  void clicksHitTheRowDrawnWhenScrolled() {
    THelps w;
    auto* Img = Find<help::ImageView>(w, "Img");
    auto* SBY = Find<QScrollBar>(w, "SBY");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    OpenEverything(w, Img);
    for (int position : {1, 6, 7, 20}) {
      SBY->setValue(position);
      for (int y : {4, 60, 150, 200}) {
        QTest::mouseClick(Img, Qt::LeftButton, {}, QPoint(90, y));
        const QRect shown = Highlight(w);
        if (shown.isEmpty()) continue;  // the row under the pointer has a short title
        // The mapping leaves out the 2-pixel top margin, and the text sits a
        // pixel inside its row.
        QVERIFY2(shown.top() - 3 <= y && y <= shown.bottom() + 3,
                 qPrintable(QStringLiteral("bar %1, y %2: row drawn at %3..%4")
                                .arg(position)
                                .arg(y)
                                .arg(shown.top())
                                .arg(shown.bottom())));
      }
    }
  }

  // Up, Down, Home and End move the selection through the rows shown, its
  // text following; Right and Left open and close branches and go in and
  // out of them; Enter opens a branch as a double click does.
  void theArrowsMoveTheSelection() {
    THelps w;
    auto* Img = Find<help::ImageView>(w, "Img");
    auto* SBY = Find<QScrollBar>(w, "SBY");
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Img));  // the tree has the keys
    QTest::keyClick(Img, Qt::Key_Right);                                // opens "Справка"
    QCOMPARE(SBY->maximum(), 4);
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());
    QTest::keyClick(Img, Qt::Key_Right);  // into it
    QCOMPARE(Selected(w), QStringLiteral("Синтаксис описания"));
    QTest::keyClick(Img, Qt::Key_Down);
    QCOMPARE(Selected(w), QStringLiteral("Операторы"));
    QCOMPARE(SBY->value(), 0);
    QTest::keyClick(Img, Qt::Key_Up);
    QCOMPARE(Selected(w), QStringLiteral("Синтаксис описания"));

    // After a click SBY holds the focus, and the keys work there alike.
    Click(w, 1);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(SBY));
    QTest::keyClick(SBY, Qt::Key_Return);
    QTest::keyClick(SBY, Qt::Key_Down);
    QCOMPARE(Selected(w), QStringLiteral("Общий синтаксис"));
    QCOMPARE(w.TopicShown(), Text("Общий синтаксис"));
    QTest::keyClick(SBY, Qt::Key_Left);  // out to the branch
    QCOMPARE(Selected(w), QStringLiteral("Синтаксис описания"));
    QTest::keyClick(SBY, Qt::Key_Left);  // closes it
    QCOMPARE(Selected(w), QStringLiteral("Синтаксис описания"));
    QCOMPARE(SBY->maximum(), 4);
    QTest::keyClick(SBY, Qt::Key_Left);  // out to the root
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());
    QTest::keyClick(SBY, Qt::Key_End);
    QCOMPARE(Selected(w), QStringLiteral("Операторы"));
    QCOMPARE(w.Tree->SelectedNode->Row, w.Tree->RowCounter - 1);
    QTest::keyClick(SBY, Qt::Key_Down);  // past the last row the selection stays
    QCOMPARE(w.Tree->SelectedNode->Row, w.Tree->RowCounter - 1);
    QTest::keyClick(SBY, Qt::Key_Home);
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());
    QTest::keyClick(SBY, Qt::Key_Up);  // nor above the first
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());

    // Every branch open: the rows outgrow the image, and the selection
    // scrolls into sight, drawn whole, all the way down and up again.
    OpenEverything(w, Img);
    const int shown = Img->height() / RowHeight(w);
    QVERIFY(w.Tree->RowCounter > shown);
    QVERIFY(SBY->value() > 0);
    for (int k = w.Tree->RowCounter - 1; k >= 0; --k) {
      QCOMPARE(w.Tree->SelectedNode->Row, k);
      const QRect drawn = Highlight(w);
      QVERIFY2(drawn.top() >= 0 && drawn.bottom() < Img->height(),
               qPrintable(QStringLiteral("row %1 drawn at %2").arg(k).arg(drawn.top())));
      QTest::keyClick(Img, Qt::Key_Up);
    }
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());
    QCOMPARE(SBY->value(), 0);
    QTest::keyClick(Img, Qt::Key_End);
    QCOMPARE(Selected(w), QStringLiteral("^^ / xor"));
    QTest::keyClick(Img, Qt::Key_PageUp);
    QCOMPARE(w.Tree->SelectedNode->Row, w.Tree->RowCounter - 1 - shown);
    QTest::keyClick(Img, Qt::Key_PageDown);
    QCOMPARE(w.Tree->SelectedNode->Row, w.Tree->RowCounter - 1);
  }
};

QTEST_MAIN(HelpWindowTest)
#include "help_window_test.moc"
