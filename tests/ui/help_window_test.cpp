// The help window on the offscreen platform: the tree opens and closes by
// double clicks, a leaf shows its text, and the state stays between openings.
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "dbf/dbf.h"
#include "help/Help.h"
#include "help/topics.h"
#include "tests/ui/find_widget.h"
#include "tests/ui/spoken_language.h"

using help::THelps;
using testing_support::Find;

class HelpWindowTest : public QObject {
  Q_OBJECT

 private:
  // The middle of row k at bar position 0.
  int RowY(THelps& w, int k) {
    const int h = QFontMetrics(Find<help::ImageView>(w, "Img")->font()).height();
    return k * h + h / 2;
  }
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

 private slots:
  void initTestCase() { testing_support::SpeakAsTheWindows(); }
  void layoutAndFirstPicture() {
    THelps w;
    auto* Img = Find<help::ImageView>(w, "Img");
    auto* SBX = Find<QScrollBar>(w, "SBX");
    auto* SBY = Find<QScrollBar>(w, "SBY");
    auto* M = Find<QPlainTextEdit>(w, "M");
    QCOMPARE(w.windowTitle(), QStringLiteral("Справка по написанию формулы"));
    QCOMPARE(w.size(), QSize(527, 259));
    QCOMPARE(Img->geometry(), QRect(8, 8, 153, 217));
    QCOMPARE(SBX->geometry(), QRect(8, 231, 153, 21));
    QCOMPARE(SBY->geometry(), QRect(167, 8, 21, 217));
    QCOMPARE(M->geometry(), QRect(194, 8, 325, 244));
    QVERIFY(M->isReadOnly());
    QVERIFY(M->toPlainText().isEmpty());
    QCOMPARE(SBX->maximum(), 2048);
    QCOMPARE(SBY->maximum(), 0);
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());
    // Only the root row is drawn, on the selection colour.
    QCOMPARE(Img->Image().pixelColor(4, 4), QColor(0, 192, 255));
    QCOMPARE(Img->Image().pixelColor(4, RowY(w, 1)), QColor(Qt::white));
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

  // Up and Down move the selection through the rows shown, its text
  // following; Enter opens a branch as a double click does.
  void theArrowsMoveTheSelection() {
    THelps w;
    auto* SBY = Find<QScrollBar>(w, "SBY");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DoubleClick(w, 0);
    Click(w, 1);
    QCOMPARE(Selected(w), QStringLiteral("Синтаксис описания"));
    QTest::keyClick(SBY, Qt::Key_Down);
    QCOMPARE(Selected(w), QStringLiteral("Операторы"));
    QCOMPARE(SBY->value(), 0);
    QTest::keyClick(SBY, Qt::Key_Up);
    QCOMPARE(Selected(w), QStringLiteral("Синтаксис описания"));
    QTest::keyClick(SBY, Qt::Key_Return);
    QTest::keyClick(SBY, Qt::Key_Down);
    QCOMPARE(Selected(w), QStringLiteral("Общий синтаксис"));
    QCOMPARE(w.TopicShown(), Text("Общий синтаксис"));
    // Past the last row the selection stays.
    for (int k = 0; k < 20; ++k)
      QTest::keyClick(SBY, Qt::Key_Down);
    const QString last = Selected(w);
    QTest::keyClick(SBY, Qt::Key_Down);
    QCOMPARE(Selected(w), last);
    QCOMPARE(w.Tree->SelectedNode->Row, w.Tree->RowCounter - 1);
    for (int k = 0; k < 20; ++k)
      QTest::keyClick(SBY, Qt::Key_Up);
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());

    // Every branch opened on the way down: the rows outgrow the image, and
    // the selection scrolls into sight.
    const int rowHeight = QFontMetrics(Find<help::ImageView>(w, "Img")->font()).height();
    const int shown = Find<help::ImageView>(w, "Img")->height() / rowHeight;
    for (int k = 0; k < 200; ++k) {
      if (auto* branch = w.Tree->SelectedNode->AsDir(); branch && !branch->Expanded) {
        QTest::keyClick(SBY, Qt::Key_Return);
      }
      QTest::keyClick(SBY, Qt::Key_Down);
    }
    QVERIFY(w.Tree->RowCounter > shown);
    QCOMPARE(w.Tree->SelectedNode->Row, w.Tree->RowCounter - 1);
    QVERIFY(SBY->value() > 0);
    QVERIFY(w.Tree->SelectedNode->Row >= SBY->value() / 2);
    QVERIFY(w.Tree->SelectedNode->Row < SBY->value() / 2 + shown);
    for (int k = 0; k < 200; ++k)
      QTest::keyClick(SBY, Qt::Key_Up);
    QCOMPARE(w.Tree->SelectedNode, w.Tree.get());
    QCOMPARE(SBY->value(), 0);
  }
};

QTEST_MAIN(HelpWindowTest)
#include "help_window_test.moc"
