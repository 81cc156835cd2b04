// What every window of both programs says: texts that fit their boxes in the
// font the windows actually draw with, the captions exactly as written, and
// Russian throughout, Qt's own buttons included.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>

#include "convert/Program.h"
#include "dialogs/preview.h"
#include "dialogs/window_common.h"
#include "replace/Unit1_2.h"
#include "tests/ui/spoken_language.h"

namespace {

// Where a widget's text must fit: its width and height for the text.
QRect TextRoom(QWidget* w) {
  if (auto* box = qobject_cast<QCheckBox*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
  }
  if (auto* radio = qobject_cast<QRadioButton*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(radio);
    opt.text = radio->text();
    return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, radio);
  }
  if (qobject_cast<QPushButton*>(w)) {
    // The frame and a little air on either side.
    return w->rect().adjusted(4, 2, -4, -2);
  }
  return w->contentsRect();
}

QString Text(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return {};
}

// One complaint per text wider or taller than its box.
QStringList Clipped(QWidget* window) {
  QStringList faults;
  const QString where = window->objectName() + QLatin1Char('.');
  auto check = [&](const QString& name, const QString& text, const QFont& font, QSize room) {
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines)
      widest = std::max(widest, metrics.horizontalAdvance(line));
    const int height = static_cast<int>(lines.size()) * metrics.height();
    if (widest > room.width() || height > room.height() + 2) {
      faults << QStringLiteral("%1%2 \"%3\" needs %4x%5, has %6x%7 in %8")
                    .arg(where, name, text)
                    .arg(widest)
                    .arg(height)
                    .arg(room.width())
                    .arg(room.height())
                    .arg(QFontInfo(font).family());
    }
  };
  for (QWidget* w : window->findChildren<QWidget*>()) {
    const bool shown = !w->isHidden() || w->parentWidget() == nullptr;
    if (!shown) continue;
    if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
      const QString text = Text(w);
      if (!text.isEmpty()) {
        check(w->objectName(), text, w->font(), TextRoom(w).size());
      }
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
      // The title sits on the frame, a few pixels in from either end.
      check(group->objectName(), group->title(), group->font(), {group->width() - 16, 20});
    }
    if (auto* grid = qobject_cast<QTableView*>(w); grid && grid->model()) {
      QHeaderView* header = grid->horizontalHeader();
      const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
      for (int c = 0; c < grid->model()->columnCount(); ++c) {
        const QString caption = grid->model()->headerData(c, Qt::Horizontal).toString();
        if (!caption.isEmpty()) {
          check(grid->objectName() + QStringLiteral(" header"), caption, header->font(),
                {header->sectionSize(c) - margin, header->height()});
        }
      }
    }
  }
  return faults;
}

}  // namespace

class WindowTextsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    testing_support::SpeakAsTheWindows();
    dialogs::SetUpApplication(QStringLiteral("Тальвир"), QStringLiteral("fieldtransfer"));
  }

  void windowsDrawWithTahomaMetrics() {
    // Installed with the programs; a stand-in would be named here.
    QCOMPARE(dialogs::WindowFontFamily(), QStringLiteral("Tahoma"));
  }

  void everyTextFitsItsBox() {
    convert::Program p;
    replace::TForm1 replacing;
    dialogs::TPreviewForm preview(&p.Form1, {});
    QStringList faults;
    for (QWidget* window :
         std::initializer_list<QWidget*>{&p.Form1, &p.Form2, &p.Form3, &p.Form4, &p.Form5, &p.Form6,
                                         &p.Form7, &p.Helps, &p.Form8, &replacing, &preview}) {
      window->ensurePolished();
      for (QWidget* w : window->findChildren<QWidget*>())
        w->ensurePolished();
      faults << Clipped(window);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
  }

  // A chosen table keeps its file name in sight however deep its folder is.
  void tableLabelsShowTheFileName() {
    QLabel label;
    label.setFont(QFont(dialogs::kWindowFontFamily));
    label.resize(145, 16);
    const QString deep = QStringLiteral("/home/user/очень/длинная/папка/с/таблицами/город");
    dialogs::ShowTablePath(&label, deep, deep + ".dbf", QStringLiteral("Щелчок: выбрать"));
    QVERIFY(label.text().endsWith(QStringLiteral("/город")));
    QVERIFY(label.text().startsWith(QStringLiteral("/home")));
    QVERIFY(label.text().contains(QChar(0x2026)));
    QVERIFY(QFontMetrics(label.font()).horizontalAdvance(label.text()) <= 145);
    QVERIFY(label.toolTip().startsWith(deep + ".dbf\n"));
    dialogs::ShowTablePath(&label, QStringLiteral("/t/город"), QStringLiteral("/t/город.dbf"), {});
    QCOMPARE(label.text(), QStringLiteral("/t/город"));
  }

  void captionsAreExactlyTheirOwn() {
    convert::Program p;
    replace::TForm1 replacing;
    const std::pair<QWidget*, const char*> windows[] = {
        {&p.Form1, "Тальвир: редактирование/перенос полей"},
        {&p.Form2, " Настройка поля"},
        {&p.Form3, "настройка правила"},
        {&p.Form4, "Изменение полей"},
        {&p.Form5, " Выбор поля"},
        {&p.Form6, " Числовой диапозон"},
        {&p.Form7, " Поля"},
        {&p.Helps, "Справка по написанию формулы"},
        {&p.Form8, " Доб./изм. переменной"},
        {&replacing, " замена содержимого полей"},
    };
    for (auto [window, caption] : windows)
      QCOMPARE(window->windowTitle(), QString::fromUtf8(caption));
    // With a display name set, the window system would append it to every
    // caption ("Вы… — Тальвир"); the start-up leaves it to follow the name.
    QCoreApplication::setApplicationName(QStringLiteral("probe"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("probe"));
    QCoreApplication::setApplicationName(QStringLiteral("Тальвир"));
  }

  void qtSpeaksRussian() {
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
  }
};

QTEST_MAIN(WindowTextsTest)
#include "window_texts_test.moc"
