// The fieldreplace window on the offscreen platform: choosing tables, the
// three lists, the button, and what reaches the table on disk.
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "dbf/dbf.h"
#include "dialogs/prompts.h"
#include "dialogs/remembered.h"
#include "dialogs/window_common.h"
#include "replace/Unit1_2.h"
#include "tests/ui/drop_file.h"
#include "tests/ui/find_widget.h"
#include "tests/ui/scripted_prompts.h"
#include "tests/ui/spoken_language.h"

using replace::TForm1;

namespace {

using testing_support::DropFile;
using testing_support::Find;
using testing_support::ScriptedPrompts;

QStringList Items(const QComboBox* list) {
  QStringList items;
  for (int k = 0; k < list->count(); ++k)
    items << list->itemText(k);
  return items;
}

struct Field {
  const char* name;
  char type;
  std::uint16_t size = 0;  // 0: the type's default width
};

void MakeTable(const std::string& path, const std::vector<Field>& fields,
               const std::vector<std::vector<dbf::FieldValue>>& rows) {
  dbf::TDBF_Fields list;
  for (const Field& f : fields) {
    dbf::AddField(list, dbf::Utf8ToCp1251(f.name), f.type, f.size, 0);
  }
  dbf::CreateTableFile(dbf::OsFileSystem(), path, list);
  dbf::TDBF_Table h;
  QVERIFY(dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce));
  for (const auto& row : rows) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    for (std::size_t k = 0; k < row.size(); ++k) {
      dbf::SetFieldValue(h, list.Items[k].Name, row[k]);
    }
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
}

std::vector<std::string> Column(const std::string& path, std::uint8_t k) {
  dbf::TDBF_Table h;
  h.RawText = true;  // every field as its stored text
  std::vector<std::string> out;
  if (!dbf::OpenTable(h, path, "r", true, true, dbf::kOpenOnce)) return out;
  for (dbf::FirstRecord(h, true); !dbf::IsEof(h); dbf::NextRecord(h, true)) {
    out.push_back(dbf::Cp1251ToUtf8(
        std::get<std::string>(dbf::GetFieldValueTrimmed(h, dbf::FieldName(h, k)))));
  }
  return out;
}

}  // namespace

class ReplaceWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    testing_support::SpeakAsTheWindows();
    // What the window remembers goes to the test's folder, never the home.
    QVERIFY(settings.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  }
  void init() {
    prompts = std::make_unique<ScriptedPrompts>();
    dialogs::SetPrompts(prompts.get());
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  void cleanup() {
    form.reset();
    dialogs::SetPrompts(nullptr);
    dialogs::ForgetBetweenSessions();
  }

  void startsWithEverythingToChoose() {
    auto* Button1 = Find<QPushButton>(*form, "Button1");
    auto* L1 = Find<QLabel>(*form, "L1");
    QCOMPARE(form->windowTitle(), QStringLiteral(" замена содержимого полей"));
    QVERIFY(form->windowFlags() & Qt::Tool);
    QCOMPARE(form->size(), QSize(342, 169));
    QCOMPARE(form->font().pixelSize(), 13);
    // Found by the names the window gives its controls, as a tester's
    // script would find them.
    const struct {
      const char* name;
      QRect geometry;
      QString caption;
    } controls[] = {
        {"Label1", {141, 8, 44, 16}, QStringLiteral("В Базе:")},
        {"L1", {191, 8, 79, 16}, QStringLiteral("<выбрать>")},
        {"Label3", {75, 30, 110, 16}, QStringLiteral("заменить из базы:")},
        {"L2", {191, 30, 79, 16}, QStringLiteral("<выбрать>")},
        {"Label5", {98, 54, 88, 16}, QStringLiteral("Значение поля")},
        {"Label6", {19, 84, 166, 16}, QStringLiteral("являющееся интексом поля")},
        {"Label7", {11, 116, 174, 16}, QStringLiteral("Заменить значением из поля")},
        {"CB1", {191, 51, 145, 24}, {}},
        {"CB2", {191, 81, 145, 24}, {}},
        {"CB3", {191, 111, 145, 24}, {}},
        {"Button1", {128, 141, 88, 25}, QStringLiteral("Заменить")},
    };
    for (const auto& c : controls) {
      auto* widget = Find<QWidget>(*form, c.name);
      QCOMPARE(widget->geometry(), c.geometry);
      if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), c.caption);
    }
    QCOMPARE(Button1->text(), QStringLiteral("Заменить"));
    QVERIFY(L1->font().bold());
    QCOMPARE(L1->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    for (const char* name : {"CB1", "CB2", "CB3", "Button1"}) {
      QVERIFY(!Find<QWidget>(*form, name)->isEnabled());
    }
  }

  void choosingTablesFillsTheListsAndReplacing() {
    auto* L1 = Find<QLabel>(*form, "L1");
    auto* CB1 = Find<QComboBox>(*form, "CB1");
    auto* Button1 = Find<QPushButton>(*form, "Button1");
    auto* L2 = Find<QLabel>(*form, "L2");
    auto* CB2 = Find<QComboBox>(*form, "CB2");
    auto* CB3 = Find<QComboBox>(*form, "CB3");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a1", {{"X", 'C'}, {"Y", 'N'}}, {});
    MakeTable(root + "/old.a2", {{"ИМЯ", 'C'}, {"KEY", 'C'}},
              {{dbf::Utf8ToCp1251("Иван"), std::string("k1")},
               {dbf::Utf8ToCp1251("Анна"), std::string("k9")}});
    // B's keys are compared as stored: a key that fills its field has no blanks.
    MakeTable(root + "/b", {{"K", 'C', 2}, {"V", 'C'}},
              {{std::string("k1"), dbf::Utf8ToCp1251("Пётр")}});

    // A cancelled dialog changes nothing.
    QTest::mouseClick(L1, Qt::LeftButton);
    QCOMPARE(prompts->filters.value(0), QStringLiteral("DBF - файлы (*.dbf)"));
    // A table to replace in must be there to be chosen.
    QCOMPARE(prompts->choices.value(0), dialogs::FileChoice::Existing);
    QCOMPARE(L1->text(), QStringLiteral("<выбрать>"));
    QVERIFY(!CB1->isEnabled());

    prompts->answers = {QString::fromStdString(root + "/a1.dbf")};
    QTest::mouseClick(L1, Qt::LeftButton);
    QCOMPARE(form->PathA, root + "/a1");
    // The folder gives way to the file name; the tooltip has the whole path.
    QVERIFY(L1->text().endsWith(QStringLiteral("/a1")));
    QVERIFY(L1->toolTip().startsWith(QString::fromStdString(root + "/a1.dbf\n")));
    QCOMPARE(L1->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(CB1->isEnabled());
    QCOMPARE(Items(CB1), (QStringList{"X", "Y"}));
    QCOMPARE(CB1->currentIndex(), -1);
    QVERIFY(!Button1->isEnabled());

    // Choosing A again appends the second table's names after the first's.
    prompts->answers = {QString::fromStdString(root + "/old.a2.dbf")};
    QTest::mouseClick(L1, Qt::LeftButton);
    QCOMPARE(form->PathA, root + "/old.a2");
    QCOMPARE(Items(CB1), (QStringList{"X", "Y", "ИМЯ", "KEY"}));

    prompts->answers = {QString::fromStdString(root + "/b.dbf")};
    QTest::mouseClick(L2, Qt::LeftButton);
    QVERIFY(CB2->isEnabled() && CB3->isEnabled());
    QCOMPARE(Items(CB2), (QStringList{"K", "V"}));
    QCOMPARE(Items(CB3), Items(CB2));
    QVERIFY(Button1->isEnabled());

    // Without all three choices the button does nothing.
    CB1->setCurrentIndex(3);
    CB2->setCurrentIndex(0);
    QTest::mouseClick(Button1, Qt::LeftButton);
    QCOMPARE(Column(root + "/old.a2", 1), (std::vector<std::string>{"k1", "k9"}));

    // Choosing B again clears the value field's choice.
    CB3->setCurrentIndex(1);
    prompts->answers = {QString::fromStdString(root + "/b.dbf")};
    QTest::mouseClick(L2, Qt::LeftButton);
    QCOMPARE(Items(CB2), (QStringList{"K", "V", "K", "V"}));
    QCOMPARE(CB2->currentIndex(), 0);
    QCOMPARE(CB3->currentIndex(), -1);

    CB3->setCurrentIndex(1);
    QTest::mouseClick(Button1, Qt::LeftButton);
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(Column(root + "/old.a2", 1), (std::vector<std::string>{"Пётр", "k9"}));
    QCOMPARE(Column(root + "/old.a2", 0), (std::vector<std::string>{"Иван", "Анна"}));
  }

  void numbersCutAreShownBelowWithoutAMessageBox() {
    auto* Warnings = Find<dialogs::WarningsButton>(*form, "WarningsButton");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"NUM", 'N', 2}}, {{std::int64_t{1}}, {std::int64_t{2}}});
    MakeTable(root + "/b", {{"K", 'N', 2}, {"V", 'N', 6}},
              {{std::int64_t{1}, std::int64_t{123}}, {std::int64_t{2}, std::int64_t{7}}});
    ChooseTables(root);
    QVERIFY(!Warnings->isVisible());
    Replace(1);
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(Warnings->Warnings(), QStringList{"Числа шире поля обрезаны: NUM (1)"});
    QCOMPARE(Warnings->text(), QStringLiteral("Предупреждения (1)"));
    QVERIFY(Warnings->isVisible());
    QVERIFY(form->rect().contains(Warnings->geometry()));
    QVERIFY(Warnings->geometry().top() >= Find<QLabel>(*form, "StatusText")->geometry().bottom());
    QTest::mouseClick(Warnings, Qt::LeftButton);
    auto* listed = Find<QPlainTextEdit>(*Warnings->List(), "Text");
    QVERIFY(Warnings->List()->isVisible() && listed->isReadOnly());
    QCOMPARE(listed->toPlainText(), QStringLiteral("Числа шире поля обрезаны: NUM (1)"));
    QCOMPARE(Column(root + "/a", 0), (std::vector<std::string>{"12", "7"}));
    // The next pass with nothing to cut takes the warnings away.
    Replace(0);
    QVERIFY(!Warnings->isVisible() && !Warnings->List()->isVisible());
  }

  // The result stays under the button until the next action.
  void theResultIsShownUntilTheNextAction() {
    auto* StatusText = Find<QLabel>(*form, "StatusText");
    auto* Button1 = Find<QPushButton>(*form, "Button1");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"CODE", 'C', 2}, {"NAME", 'C'}},
              {{std::string("k1"), std::string("x")},
               {std::string("k2"), std::string("y")},
               {std::string("k1"), std::string("z")}});
    MakeTable(root + "/b", {{"K", 'C', 2}, {"V", 'C'}}, {{std::string("k1"), std::string("v")}});
    ChooseTables(root);
    QVERIFY(!StatusText->isVisible());
    Replace(0);
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(StatusText->text(),
             QStringLiteral("Записей прочитано: 3, заменено: 2, без пары в B: 1"));
    QVERIFY(StatusText->isVisible());
    QVERIFY(StatusText->geometry().top() >= Button1->geometry().bottom());
    QVERIFY(form->rect().contains(StatusText->geometry()));
    QCOMPARE(form->width(), 342);
    // A choice of a field is the next action.
    Find<QComboBox>(*form, "CB3")->setCurrentIndex(1);
    QVERIFY(!StatusText->isVisible());
    QCOMPARE(form->size(), QSize(342, 169));
    // So is the next press; a pass that fails tells no result.
    Replace(1);
    QVERIFY(StatusText->isVisible());
    MakeTable(root + "/b", {{"K", 'N'}, {"V", 'C'}}, {{1.0, std::string("one")}});
    QTest::mouseClick(Button1, Qt::LeftButton);
    QCOMPARE(prompts->errors.size(), 1);
    QVERIFY(!StatusText->isVisible());
  }

  void aFailedPassShowsItsMessage() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"CODE", 'C'}}, {{std::string("x")}});
    MakeTable(root + "/b", {{"K", 'N'}, {"V", 'C'}}, {{1.0, std::string("one")}});
    ChooseTables(root);
    Replace(1);
    QCOMPARE(prompts->errors, (QStringList{QString::fromStdString(
                                  "«x» в поле CODE таблицы " + root +
                                  "/a.dbf нельзя сравнить с числовым ключевым полем K таблицы " +
                                  root + "/b.dbf (запись 1)")}));
    QCOMPARE(Column(root + "/a", 0), (std::vector<std::string>{"x"}));
    // The table is free again for the next press.
    dbf::TDBF_Table h;
    QVERIFY(dbf::OpenTable(h, root + "/a", "rw", true, true, dbf::kOpenOnce));
  }

  // A table A whose header counts records its file lacks is refused in a
  // message box naming it, and left as it is; a B like it is read, with a
  // notice below the fields.
  void tablesWithRecordsMissingAreRefusedOrNoticed() {
    auto* Button1 = Find<QPushButton>(*form, "Button1");
    auto* Warnings = Find<dialogs::WarningsButton>(*form, "WarningsButton");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"CODE", 'C', 40}}, {{std::string("k")}});
    MakeTable(root + "/b", {{"K", 'C', 1}, {"V", 'C', 40}}, {{std::string("k"), std::string("v")}});
    auto claim = [&](const std::string& file) {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(4);
      f.put(2);
    };
    claim(root + "/a.dbf");
    ChooseTables(root);
    Replace(1);
    QCOMPARE(prompts->errors.size(), 1);
    QVERIFY(prompts->errors[0].startsWith(
        QString::fromStdString(root + "/a.dbf: в заголовке 2 записи, а в файле 1")));
    QCOMPARE(Column(root + "/a", 0), (std::vector<std::string>{"k"}));

    claim(root + "/b.dbf");
    {
      std::fstream f(root + "/a.dbf", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(4);
      f.put(1);
    }
    QTest::mouseClick(Button1, Qt::LeftButton);
    QCOMPARE(prompts->errors.size(), 1);
    QCOMPARE(
        Warnings->Warnings(),
        QStringList{QString::fromStdString(root + "/b.dbf: в заголовке 2 записи, а в файле 1")});
    QVERIFY(Warnings->isVisible());
    QCOMPARE(Column(root + "/a", 0), (std::vector<std::string>{"v"}));
  }

  // What the table code tells on its own during a pass joins its warnings.
  void theTablesOwnWarningsJoinTheList() {
    auto* Warnings = Find<dialogs::WarningsButton>(*form, "WarningsButton");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"CODE", 'C', 2}}, {{std::string("k1")}});
    MakeTable(root + "/b", {{"K", 'C', 2}, {"V", 'C', 2}},
              {{std::string("k1"), std::string("v1")}});
    ChooseTables(root);
    QVERIFY(QDir().mkdir(dir.path() + "/b~put"));
    Replace(1);
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(Warnings->Warnings().size(), 1);
    QVERIFY2(Warnings->Warnings()[0].startsWith(dir.path() + "/b~put: "),
             qPrintable(Warnings->Warnings()[0]));
    QVERIFY(Warnings->isVisible());
  }

  // A .cpg naming a code page these tools do not read joins the warnings.
  void aCpgOfACodePageNotReadIsWarnedOf() {
    auto* Warnings = Find<dialogs::WarningsButton>(*form, "WarningsButton");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"CODE", 'C', 2}}, {{std::string("k1")}});
    MakeTable(root + "/b", {{"K", 'C', 2}, {"V", 'C', 2}},
              {{std::string("k1"), std::string("v1")}});
    std::ofstream(root + "/b.cpg") << "UTF-8";
    ChooseTables(root);
    Replace(1);
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(Warnings->Warnings(),
             QStringList{dir.path() + "/b.cpg называет кодировку UTF-8, которую эти программы не "
                                      "читают (они читают 866 и 1251)"});
  }

  // From the keyboard: Tab from label to label to the lists and the button,
  // Enter or Space on a label chooses its table, F5 replaces, Esc stops.
  void theKeyboardDrivesTheWindow() {
    auto* L1 = Find<QLabel>(*form, "L1");
    auto* L2 = Find<QLabel>(*form, "L2");
    auto* Button1 = Find<QPushButton>(*form, "Button1");
    auto* StatusText = Find<QLabel>(*form, "StatusText");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"CODE", 'C', 2}}, {{std::string("k1")}, {std::string("k2")}});
    MakeTable(root + "/b", {{"K", 'C', 2}, {"V", 'C', 2}},
              {{std::string("k1"), std::string("v1")}});
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    L1->setFocus();
    QVERIFY(L1->hasFocus() && L1->font().underline());
    prompts->answers = {QString::fromStdString(root + "/a.dbf")};
    QTest::keyClick(L1, Qt::Key_Return);
    QCOMPARE(form->PathA, root + "/a");
    QTest::keyClick(L1, Qt::Key_Tab);
    QVERIFY(L2->hasFocus() && !L1->font().underline() && L2->font().underline());
    prompts->answers = {QString::fromStdString(root + "/b.dbf")};
    QTest::keyClick(L2, Qt::Key_Space);
    QCOMPARE(form->PathB, root + "/b");
    QTest::keyClick(L2, Qt::Key_Tab);
    QVERIFY(Find<QComboBox>(*form, "CB1")->hasFocus());
    QCOMPARE(Button1->toolTip(), QStringLiteral("Заменить (F5), остановить — Esc"));

    Find<QComboBox>(*form, "CB1")->setCurrentIndex(0);
    Find<QComboBox>(*form, "CB2")->setCurrentIndex(0);
    Find<QComboBox>(*form, "CB3")->setCurrentIndex(1);
    // Esc while the pass reads B stops it, A as it was.
    QTimer::singleShot(0, [&] { QTest::keyClick(form.get(), Qt::Key_Escape); });
    QTest::keyClick(form.get(), Qt::Key_F5);
    QCOMPARE(StatusText->text(), QStringLiteral("Замена остановлена, таблица A не изменена"));
    QCOMPARE(Column(root + "/a", 0), (std::vector<std::string>{"k1", "k2"}));
    QVERIFY(Button1->isEnabled() && L1->isEnabled());
    QTest::keyClick(form.get(), Qt::Key_F5);
    QCOMPARE(StatusText->text(),
             QStringLiteral("Записей прочитано: 2, заменено: 1, без пары в B: 1"));
    QCOMPARE(Column(root + "/a", 0), (std::vector<std::string>{"v1", "k2"}));
    QVERIFY(prompts->errors.isEmpty());
  }

  // A table that cannot be read is refused when it is chosen, saying why;
  // the choice made before stays as it was.
  void tablesThatCannotBeReadLeaveTheChoiceAsItWas_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("fault");
    for (const char* label : {"L1", "L2"}) {
      for (const char* fault : {"not a table", "held table", "no read permission"})
        QTest::addRow("%s, %s", label, fault) << QString(label) << QString(fault);
    }
  }
  void tablesThatCannotBeReadLeaveTheChoiceAsItWas() {
    QFETCH(QString, label);
    QFETCH(QString, fault);
    if (fault == "no read permission" && geteuid() == 0) QSKIP("root reads any file");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"X", 'C'}}, {});
    MakeTable(root + "/b", {{"K", 'C'}, {"V", 'C'}}, {});
    ChooseTables(root);
    Find<QComboBox>(*form, "CB3")->setCurrentIndex(1);
    const QString bad = dir.path() + "/bad.dbf";
    dbf::TDBF_Table held;
    if (fault == "not a table") {
      QFile junk(bad);
      QVERIFY(junk.open(QIODevice::WriteOnly));
      junk.write("no table here\n");
    } else {
      MakeTable(root + "/bad", {{"Z", 'C'}}, {});
    }
    if (fault == "held table") {
      QVERIFY(dbf::OpenTable(held, root + "/bad", "rw", true, true, dbf::kOpenOnce));
    }
    if (fault == "no read permission") QVERIFY(QFile::setPermissions(bad, {}));
    const QStringList before = Shown();
    const auto paths = std::pair{form->PathA, form->PathB};

    prompts->answers = {bad};
    QTest::mouseClick(Find<QLabel>(*form, qPrintable(label)), Qt::LeftButton);
    QCOMPARE(prompts->errors.size(), 1);
    QVERIFY2(prompts->errors[0].startsWith(bad + ": "), qPrintable(prompts->errors[0]));
    QCOMPARE(Shown(), before);
    QCOMPARE((std::pair{form->PathA, form->PathB}), paths);
    QVERIFY(Find<QPushButton>(*form, "Button1")->isEnabled());
    if (fault == "held table") dbf::CloseTable(held);
  }

  // A table file dropped on a label is chosen as the dialog chooses it, with
  // the same checks; other files are not taken.
  void tablesDroppedOnTheLabelsAreChosen() {
    auto* L1 = Find<QLabel>(*form, "L1");
    auto* L2 = Find<QLabel>(*form, "L2");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"X", 'C'}, {"Y", 'N'}}, {});
    MakeTable(root + "/b", {{"K", 'C'}, {"V", 'C'}}, {});
    QFile notes(dir.path() + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    QFile junk(dir.path() + "/junk.DBF");
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("no table here\n");
    junk.close();

    QVERIFY(DropFile(L1, dir.path() + "/a.dbf"));
    QCOMPARE(form->PathA, root + "/a");
    QCOMPARE(Items(Find<QComboBox>(*form, "CB1")), (QStringList{"X", "Y"}));
    QVERIFY(DropFile(L2, dir.path() + "/b.dbf"));
    QCOMPARE(form->PathB, root + "/b");
    QVERIFY(Find<QPushButton>(*form, "Button1")->isEnabled());
    QVERIFY(!DropFile(L1, dir.path() + "/notes.txt"));
    QVERIFY(!DropFile(Find<QWidget>(*form, "Label5"), dir.path() + "/a.dbf"));
    QVERIFY(prompts->errors.isEmpty());
    const QStringList before = Shown();
    QVERIFY(DropFile(L2, dir.path() + "/junk.DBF"));
    QCOMPARE(prompts->errors.size(), 1);
    QCOMPARE(Shown(), before);
    QCOMPARE(form->PathB, root + "/b");
    // No dialog was opened on the way.
    QVERIFY(prompts->filters.isEmpty());
  }

  // Beside the button, off at first: B's keys are compared as stored, so a
  // key shorter than its field matches nothing, and the warnings say why,
  // naming the check box. Checked, the keys are compared without their end
  // blanks. Changing it is the next action, which the result gives way to.
  void theCheckBoxComparesKeysWithoutTheirBlanks() {
    auto* TrimKeys = Find<QCheckBox>(*form, "TrimKeys");
    auto* Button1 = Find<QPushButton>(*form, "Button1");
    auto* StatusText = Find<QLabel>(*form, "StatusText");
    auto* Warnings = Find<dialogs::WarningsButton>(*form, "WarningsButton");
    QCOMPARE(TrimKeys->text(), QStringLiteral("Без пробелов"));
    QVERIFY(!TrimKeys->isChecked());
    QVERIFY(TrimKeys->isEnabled());
    QVERIFY(form->rect().contains(TrimKeys->geometry()));
    QVERIFY(!TrimKeys->geometry().intersects(Button1->geometry()));
    QVERIFY(!TrimKeys->toolTip().isEmpty());
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"CODE", 'C', 4}}, {{std::string("ab")}, {std::string("cd")}});
    MakeTable(root + "/b", {{"K", 'C', 4}, {"V", 'C', 4}},
              {{std::string("ab"), std::string("one")}});
    ChooseTables(root);
    Replace(1);
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(StatusText->text(),
             QStringLiteral("Записей прочитано: 2, заменено: 0, без пары в B: 2"));
    QCOMPARE(Warnings->Warnings(),
             QStringList{QString::fromStdString(
                 root +
                 "/b.dbf: ключей поля K с пробелами в конце: 1 из 1; такие ключи не совпадут ни с "
                 "одним значением A, которое сравнивается без пробелов по краям; флажок «Без "
                 "пробелов» сравнивает ключи без пробелов в конце")});
    TrimKeys->click();
    QVERIFY(!StatusText->isVisible() && !Warnings->isVisible());
    QTest::mouseClick(Button1, Qt::LeftButton);
    QCOMPARE(StatusText->text(),
             QStringLiteral("Записей прочитано: 2, заменено: 1, без пары в B: 1"));
    QVERIFY(!Warnings->isVisible());
    QCOMPARE(Column(root + "/a", 0), (std::vector<std::string>{"one", "cd"}));
  }

  // A text of B cut to fit A's field is told among the warnings, with the
  // record of A it was first in.
  void textsCutAreShownBelow() {
    auto* Warnings = Find<dialogs::WarningsButton>(*form, "WarningsButton");
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeTable(root + "/a", {{"CITY", 'C', 3}}, {{std::string("k0")}, {std::string("k1")}});
    MakeTable(root + "/b", {{"K", 'C', 2}, {"V", 'C', 8}},
              {{std::string("k1"), dbf::Utf8ToCp1251("Тверь")}});
    ChooseTables(root);
    Replace(1);
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(
        Warnings->Warnings(),
        QStringList{QStringLiteral("Тексты длиннее поля обрезаны: CITY (1, первый — в записи 2)")});
    QCOMPARE(Column(root + "/a", 0), (std::vector<std::string>{"k0", "Тве"}));
  }

  // The check box is as the user last left it, from one start to the next;
  // a window that remembers nothing starts with it off.
  void theCheckBoxIsRememberedBetweenSessions() {
    form.reset();
    for (const bool checked : {true, false, true}) {
      dialogs::RememberBetweenSessions("fieldreplace");
      {
        TForm1 session;
        Find<QCheckBox>(session, "TrimKeys")->setChecked(checked);
      }
      dialogs::ForgetBetweenSessions();
      dialogs::RememberBetweenSessions("fieldreplace");
      TForm1 next;
      QCOMPARE(Find<QCheckBox>(next, "TrimKeys")->isChecked(), checked);
      dialogs::ForgetBetweenSessions();
    }
    TForm1 forgetting;
    QVERIFY(!Find<QCheckBox>(forgetting, "TrimKeys")->isChecked());
  }

  // Closed and started again, the window opens where it was left, as large,
  // and its dialog opens in the folder of the tables last chosen.
  void theFolderAndThePlaceAreRememberedBetweenSessions() {
    form.reset();
    QTemporaryDir dir;
    const std::string tables = dir.path().toStdString() + "/tables";
    QVERIFY(QDir().mkpath(QString::fromStdString(tables)));
    MakeTable(tables + "/a", {{"CODE", 'C', 2}}, {{std::string("k1")}});
    MakeTable(tables + "/b", {{"K", 'C', 2}, {"V", 'C', 2}},
              {{std::string("k1"), std::string("v")}});
    dialogs::RememberBetweenSessions("fieldreplace");
    const QRect place(40, 50, 420, 190);
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->setGeometry(place);
    ChooseTables(tables);
    Replace(1);
    // The result below the button is no part of the window's size.
    QVERIFY(form->height() > place.height());
    form->close();
    form.reset();
    QCOMPARE(prompts->folders, (QStringList{QString(), QString::fromStdString(tables)}));
    dialogs::ForgetBetweenSessions();
    QVERIFY(QFile::exists(settings.path() + "/talvir/fieldreplace.conf"));

    dialogs::RememberBetweenSessions("fieldreplace");
    TForm1 second;
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.geometry(), place);
    QTest::mouseClick(Find<QLabel>(second, "L1"), Qt::LeftButton);
    QCOMPARE(prompts->folders.last(), QString::fromStdString(tables));
  }

 private:
  // What the window shows of the tables chosen.
  QStringList Shown() const {
    QStringList shown;
    for (const char* name : {"L1", "L2"}) {
      shown << Find<QLabel>(*form, name)->text() << Find<QLabel>(*form, name)->toolTip();
    }
    for (const char* name : {"CB1", "CB2", "CB3"}) {
      auto* list = Find<QComboBox>(*form, name);
      shown << Items(list).join('|') << QString::number(list->currentIndex());
    }
    return shown;
  }
  // Chooses root/a.dbf as A and root/b.dbf as B, as the file dialogs would.
  void ChooseTables(const std::string& root) {
    prompts->answers = {QString::fromStdString(root + "/a.dbf"),
                        QString::fromStdString(root + "/b.dbf")};
    QTest::mouseClick(Find<QLabel>(*form, "L1"), Qt::LeftButton);
    QTest::mouseClick(Find<QLabel>(*form, "L2"), Qt::LeftButton);
  }
  // Replaces A's first field by B's field at value where B's first field
  // equals it.
  void Replace(int value) {
    Find<QComboBox>(*form, "CB1")->setCurrentIndex(0);
    Find<QComboBox>(*form, "CB2")->setCurrentIndex(0);
    Find<QComboBox>(*form, "CB3")->setCurrentIndex(value);
    QTest::mouseClick(Find<QPushButton>(*form, "Button1"), Qt::LeftButton);
  }

  std::unique_ptr<ScriptedPrompts> prompts;
  std::unique_ptr<TForm1> form;
  QTemporaryDir settings;
};

QTEST_MAIN(ReplaceWindowTest)
#include "replace_window_test.moc"
