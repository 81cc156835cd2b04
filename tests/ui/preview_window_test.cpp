// The table preview on the offscreen platform: a table of 866 text read in
// each code page, its deleted record, memo and a date no date parser takes;
// the table let go once shown; errors through each program's seam; and the
// menu items of both programs that open it.
#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "convert/Program.h"
#include "dbf/dbf.h"
#include "dialogs/preview.h"
#include "dialogs/prompts.h"
#include "replace/Unit1_2.h"
#include "tests/ui/find_widget.h"
#include "tests/ui/scripted_prompts.h"
#include "tests/ui/spoken_language.h"

using dialogs::TPreviewForm;

namespace {

using testing_support::Find;
using testing_support::ScriptedPrompts;

std::string Cp(const char* utf8) {
  return dbf::Utf8ToCp1251(utf8);
}

// What a reader taking 866 bytes for 1251 text sees.
QString AsRaw(const char* utf8) {
  return dialogs::FromCp1251(dbf::AnsiToOem(Cp(utf8)));
}

// NAME C 20, NOTE M, DAY D, SUM N 8.2 in 866: Иванов with a memo of two
// lines; Петрова, deleted; Сидоров, whose date is stored as "31.01.24".
void MakePeople(const std::string& path) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NAME", 'C', 20, 0);
  dbf::AddField(f, "NOTE", 'M', 10, 0);
  dbf::AddField(f, "DAY", 'D', 8, 0);
  dbf::AddField(f, "SUM", 'N', 8, 2);
  dbf::CreateTableFile(dbf::OsFileSystem(), path, f);
  dbf::TDBF_Table h;
  h.CodePage = dbf::CodePageMode::kTableHolds866;
  QVERIFY(dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce));
  const struct {
    const char* name;
    const char* note;
    int year;
    bool deleted;
  } rows[] = {{"Иванов", "Первая строка\r\nвторая", 2024, false},
              {"Петрова", "", 2023, true},
              {"Сидоров", "", 1999, false}};
  for (const auto& r : rows) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    dbf::SetFieldValue(h, "NAME", Cp(r.name));
    if (*r.note) dbf::SetFieldValue(h, "NOTE", Cp(r.note));
    dbf::SetFieldValue(h, "DAY", dbf::TDate{r.year, 1, 31});
    dbf::SetFieldValue(h, "SUM", 12.5);
    dbf::WriteRecord(h, false, r.deleted);
  }
  dbf::CloseTable(h);
  // A conversion would stop at this date; the preview must not.
  std::fstream file(path + ".dbf", std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(file), {}};
  const std::size_t at = bytes.find("19990131");
  QVERIFY(at != std::string::npos);
  file.seekp(static_cast<std::streamoff>(at));
  file.write("31.01.24", 8);
}

QStringList Row(const TPreviewForm& f, int r) {
  auto* Grid = Find<QTableWidget>(f, "Grid");
  QStringList cells;
  for (int c = 0; c < Grid->columnCount(); ++c)
    cells << (Grid->item(r, c) ? Grid->item(r, c)->text() : QString());
  return cells;
}

QList<QRadioButton*> Choices(const TPreviewForm& f) {
  return Find<QGroupBox>(f, "RG")->findChildren<QRadioButton*>();
}

bool Released(const std::string& path) {
  dbf::TDBF_Table h;
  if (!dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce)) return false;
  dbf::CloseTable(h);
  return true;
}

// A right click on w, then a left click on the menu's item.
void ChooseFromContextMenu(QWidget* w, QMenu* menu, QAction* item) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(w, &event);
  QTRY_VERIFY(menu->isVisible());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  QTRY_VERIFY(!menu->isVisible());
}

}  // namespace

class PreviewWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { testing_support::SpeakAsTheWindows(); }
  void init() {
    QVERIFY(dir.isValid());
    people = dir.path().toStdString() + "/people";
    MakePeople(people);
    prompts = std::make_unique<ScriptedPrompts>();
    dialogs::SetPrompts(prompts.get());
  }
  void cleanup() { dialogs::SetPrompts(nullptr); }

  void readsTheTableInEachCodePage() {
    QStringList errors;
    QWidget owner;
    TPreviewForm f(&owner, [&](QWidget*, const QString& m) { errors << m; });
    auto* Grid = Find<QTableWidget>(f, "Grid");
    QSignalSpy chosen(&f, &TPreviewForm::CodePageChosen);
    QVERIFY(f.ShowTable(people, 1));
    QVERIFY(f.isVisible() && f.isWindow());
    QCOMPARE(f.windowTitle(), QStringLiteral("people"));
    QStringList texts;
    for (QRadioButton* b : Choices(f))
      texts << b->text();
    QCOMPARE(texts, (QStringList{"Нет", "ANCII", "ANSI "}));
    QVERIFY(Choices(f)[1]->isChecked());

    QStringList headers;
    for (int c = 0; c < Grid->columnCount(); ++c)
      headers << Grid->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"", "NAME", "NOTE", "DAY", "SUM"}));
    QCOMPARE(Grid->rowCount(), 3);
    QCOMPARE(Row(f, 0), (QStringList{"", "Иванов", "Первая строка¶вторая", "20240131", "12.50"}));
    QCOMPARE(Grid->item(0, 2)->toolTip(), QStringLiteral("Первая строка\r\nвторая"));
    QCOMPARE(Row(f, 1), (QStringList{"*", "Петрова", "", "20230131", "12.50"}));
    QCOMPARE(Row(f, 2), (QStringList{"", "Сидоров", "", "31.01.24", "12.50"}));
    // The names' letters show the code page the table holds.
    QCOMPARE(Find<QLabel>(f, "CountText")->text(),
             QStringLiteral("Записей показано: 3 из 3; текст в кодировке 866"));

    // "Нет" and "ANSI " both show the bytes as the program's own 1251 text.
    for (int k : {0, 2}) {
      Choices(f)[k]->click();
      QCOMPARE(f.CodePage(), k);
      QCOMPARE(Grid->item(1, 1)->text(), AsRaw("Петрова"));
      QCOMPARE(Grid->item(0, 2)->toolTip(), AsRaw("Первая строка") + "\r\n" + AsRaw("вторая"));
    }
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(chosen.at(1).at(0).toInt(), 2);

    // Set by the owner: read again, but the owner is not told back.
    f.SetCodePage(1);
    QVERIFY(Choices(f)[1]->isChecked());
    QCOMPARE(Grid->item(1, 1)->text(), QStringLiteral("Петрова"));
    QCOMPARE(chosen.count(), 2);
    QVERIFY(errors.isEmpty());
    QVERIFY(Released(people));
  }

  // It opens over the window it belongs to, not in a corner of the screen,
  // and Escape closes it.
  void opensOverItsWindowAndClosesOnEscape() {
    QWidget owner;
    owner.setGeometry(300, 200, 700, 500);
    owner.show();
    TPreviewForm f(&owner, [](QWidget*, const QString&) {});
    QVERIFY(f.ShowTable(people, 0));
    QVERIFY(owner.frameGeometry().contains(f.frameGeometry().center()));
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QTest::keyClick(Find<QTableWidget>(f, "Grid"), Qt::Key_Escape);
    QVERIFY(!f.isVisible());
  }

  void showsTheFirstHundredRecords() {
    const std::string big = dir.path().toStdString() + "/big";
    dbf::TDBF_Fields fields;
    dbf::AddField(fields, "N", 'N', 4, 0);
    dbf::CreateTableFile(dbf::OsFileSystem(), big, fields);
    dbf::TDBF_Table h;
    QVERIFY(dbf::OpenTable(h, big, "rw", true, true, dbf::kOpenOnce));
    for (int k = 1; k <= 105; ++k) {
      dbf::GoToEnd(h, false);
      dbf::SetFieldValue(h, "N", std::int64_t{k});
      dbf::WriteRecord(h, false, false);
    }
    dbf::CloseTable(h);
    TPreviewForm f(nullptr, {});
    auto* Grid = Find<QTableWidget>(f, "Grid");
    QVERIFY(f.ShowTable(big, 0));
    QCOMPARE(Grid->rowCount(), 100);
    QCOMPARE(Grid->item(99, 1)->text(), QStringLiteral("100"));
    QCOMPARE(Find<QLabel>(f, "CountText")->text(), QStringLiteral("Записей показано: 100 из 105"));
  }

  void aTableThatCannotBeReadIsReported() {
    QStringList errors;
    TPreviewForm f(nullptr, [&](QWidget*, const QString& m) { errors << m; });
    auto* Grid = Find<QTableWidget>(f, "Grid");
    QVERIFY(!f.ShowTable(dir.path().toStdString() + "/none", 0));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0].contains("none.dbf"));
    QVERIFY(!f.isVisible());

    // Held by a handle changing it: reported at once, nothing waited for.
    QVERIFY(f.ShowTable(people, 0));
    dbf::TDBF_Table held;
    QVERIFY(dbf::OpenTable(held, people, "rw", true, true, dbf::kOpenOnce));
    Choices(f)[1]->click();
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors[1].contains(QStringLiteral("занята другой программой")));
    QCOMPARE(Grid->rowCount(), 0);
    QVERIFY(Find<QLabel>(f, "CountText")->text().isEmpty());
    dbf::CloseTable(held);
    Choices(f)[0]->click();
    QCOMPARE(Grid->rowCount(), 3);
  }

  void fieldtransferPreviewsTheSourceAsRG1Says() {
    convert::Program p;
    convert::TForm1& form = p.Form1;
    auto* L1 = Find<QLabel>(form, "L1");
    auto* RG1 = Find<convert::RadioGroup>(form, "RG1");
    QAction* item = form.Item("N9");
    QCOMPARE(item->text(), QStringLiteral("Просмотр таблицы"));
    QCOMPARE(Find<QMenu>(form, "PopupMenu1")->actions().indexOf(item), 3);
    QVERIFY(!item->isEnabled());

    prompts->answers = {QString::fromStdString(people + ".dbf")};
    // Only the left button chooses a table.
    QTest::mouseClick(L1, Qt::RightButton);
    QCOMPARE(prompts->answers.size(), std::size_t{1});
    QTest::mouseClick(L1, Qt::LeftButton);
    QVERIFY(prompts->answers.empty());
    QVERIFY(item->isEnabled());
    RG1->SetItemIndex(1);
    item->trigger();
    QVERIFY(form.Preview && form.Preview->isVisible());
    QCOMPARE(form.Preview->CodePage(), 1);
    QCOMPARE(Find<QTableWidget>(*form.Preview, "Grid")->item(0, 1)->text(),
             QStringLiteral("Иванов"));
    QVERIFY(Released(people));

    RG1->Button(0)->click();
    QCOMPARE(Find<QTableWidget>(*form.Preview, "Grid")->item(0, 1)->text(), AsRaw("Иванов"));
    Choices(*form.Preview)[2]->click();
    QCOMPARE(RG1->ItemIndex(), 2);
    QCOMPARE(form.Job().SourceCodePage, convert::CodePageChoice::kAnsi);

    // Another source chosen: the open preview shows it, not the one before.
    const std::string other = dir.path().toStdString() + "/other";
    MakePeople(other);
    prompts->answers = {QString::fromStdString(other + ".dbf")};
    form.L1Click();
    QCOMPARE(form.Preview->TablePath(), other);
    QVERIFY(form.Preview->isVisible());

    // A source that went away since it was chosen: the program's own seam.
    QVERIFY(dbf::TableFileExists(dbf::OsFileSystem(), other));
    std::remove((other + ".dbf").c_str());
    item->trigger();
    QCOMPARE(prompts->errors.size(), 1);
  }

  void fieldreplacePreviewsEachTableFromItsLabel() {
    replace::TForm1 form;
    auto* PopupMenu1 = Find<QMenu>(form, "PopupMenu1");
    auto* L1 = Find<QLabel>(form, "L1");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QAction* itemA = PopupMenu1->actions().value(0);
    QAction* itemB = Find<QMenu>(form, "PopupMenu2")->actions().value(0);
    QCOMPARE(itemA->text(), QStringLiteral("Просмотр таблицы"));
    QCOMPARE(itemB->text(), QStringLiteral("Просмотр таблицы"));
    QVERIFY(!itemA->isEnabled() && !itemB->isEnabled());

    prompts->answers = {QString::fromStdString(people + ".dbf")};
    QTest::mouseClick(L1, Qt::LeftButton);
    QCOMPARE(form.PathA, people);
    QVERIFY(itemA->isEnabled() && !itemB->isEnabled());
    ChooseFromContextMenu(L1, PopupMenu1, itemA);
    QVERIFY(form.PreviewA && form.PreviewA->isVisible());
    QCOMPARE(form.PreviewA->CodePage(), 0);
    QCOMPARE(Find<QTableWidget>(*form.PreviewA, "Grid")->item(1, 1)->text(), AsRaw("Петрова"));
    // The right click did not open the file dialog.
    QVERIFY(prompts->answers.empty() && form.PathA == people);

    Choices(*form.PreviewA)[1]->click();
    QCOMPARE(Find<QTableWidget>(*form.PreviewA, "Grid")->item(1, 1)->text(),
             QStringLiteral("Петрова"));
    itemA->trigger();  // asked again: the user's choice stays
    QCOMPARE(form.PreviewA->CodePage(), 1);
    QVERIFY(Released(people));

    form.PreviewA->close();
    std::remove((people + ".dbf").c_str());
    itemA->trigger();
    QCOMPARE(prompts->errors.size(), 1);
  }

 private:
  QTemporaryDir dir;
  std::string people;
  std::unique_ptr<ScriptedPrompts> prompts;
};

QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"
