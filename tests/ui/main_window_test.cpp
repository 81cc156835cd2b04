// The fieldtransfer windows on the offscreen platform, driven along the main
// user paths: tables, output fields, rules through the dialogs, saving and
// loading a job, and a run. Each window is also rendered to a PNG.
#include <fstream>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "convert/Program.h"
#include "dbf/dbf.h"
#include "dialogs/preview.h"
#include "dialogs/prompts.h"
#include "dialogs/remembered.h"
#include "dialogs/window_common.h"
#include "tests/ui/drop_file.h"
#include "tests/ui/find_widget.h"
#include "tests/ui/scripted_prompts.h"
#include "tests/ui/spoken_language.h"
#include "tests/ui/window_checks.h"

using convert::Program;

namespace {

using testing_support::DropFile;
using testing_support::Find;
using testing_support::Lines;
using testing_support::ScriptedPrompts;
using testing_support::WhenShown;

// The rows a grid shows, its cells joined by "|".
QStringList GridRows(const QTableView* g) {
  const QAbstractItemModel& cells = *g->model();
  QStringList rows;
  for (int r = 0; r < cells.rowCount(); ++r) {
    QStringList row;
    for (int c = 0; c < 5; ++c)
      row << cells.index(r, c).data().toString();
    rows << row.join('|');
  }
  return rows;
}

// Makes row r (from 0) of a grid or list the current one, as a click does.
void SetCurrentRow(QAbstractItemView* view, int r) {
  view->setCurrentIndex(view->model()->index(r, 0));
}

// NAME C 20, AGE N 3: Ivanov 34, Petrova 15, Sidorov 51.
void MakeSource(const std::string& path) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NAME", 'C', 20, 0);
  dbf::AddField(f, "AGE", 'N', 3, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), path, f);
  dbf::TDBF_Table h;
  QVERIFY(dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce));
  for (auto [name, age] : {std::pair{"Ivanov", 34}, {"Petrova", 15}, {"Sidorov", 51}}) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    dbf::SetFieldValue(h, "NAME", std::string(name));
    dbf::SetFieldValue(h, "AGE", std::int64_t{age});
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
}

// NAME C 20, AGE N 3: n rows.
void MakeRows(const std::string& path, int n) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NAME", 'C', 20, 0);
  dbf::AddField(f, "AGE", 'N', 3, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), path, f);
  dbf::TDBF_Table h;
  QVERIFY(dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce));
  for (int k = 0; k < n; ++k) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    dbf::SetFieldValue(h, "NAME", "N" + std::to_string(k));
    dbf::SetFieldValue(h, "AGE", std::int64_t{k % 100});
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
}

// NAME C 20 holding names in code page 866 or 1251, marked as mark says.
void MakeNames(const std::string& path, const std::vector<const char*>& names, int codePage,
               std::uint8_t mark = 0) {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NAME", 'C', 20, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), path, f, mark);
  dbf::TDBF_Table h;
  h.CodePage = codePage == 866 ? dbf::CodePageMode::kTableHolds866 : dbf::CodePageMode::kNone;
  QVERIFY(dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce));
  for (const char* name : names) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    dbf::SetFieldValue(h, "NAME", dbf::Utf8ToCp1251(name));
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
}

QStringList TargetRows(const std::string& path) {
  dbf::TDBF_Table h;
  h.RawText = true;
  QStringList rows;
  if (!dbf::OpenTable(h, path, "r", true, true, dbf::kOpenOnce)) return rows;
  for (dbf::FirstRecord(h, true); !dbf::IsEof(h); dbf::NextRecord(h, true)) {
    QStringList cells;
    for (std::uint8_t k = 0; k < dbf::FieldCount(h); ++k) {
      cells << QString::fromStdString(dbf::Cp1251ToUtf8(
          std::get<std::string>(dbf::GetFieldValueTrimmed(h, dbf::FieldName(h, k)))));
    }
    rows << cells.join('|');
  }
  return rows;
}

}  // namespace

class MainWindowTest : public QObject {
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
  }
  void cleanup() {
    dialogs::SetPrompts(nullptr);
    dialogs::ForgetBetweenSessions();
  }

  void startsEmpty() {
    Program p;
    convert::TForm1& f = p.Form1;
    auto* SG1 = Find<QTableWidget>(f, "SG1");
    QCOMPARE(f.windowTitle(), QStringLiteral("Тальвир: редактирование/перенос полей"));
    QCOMPARE(f.size(), QSize(604, 363));
    QCOMPARE(Find<QLabel>(f, "L1")->text(), QStringLiteral("<База с Данными>"));
    QCOMPARE(Find<QLabel>(f, "L2")->text(), QStringLiteral("<Выходная БД>"));
    QCOMPARE(SG1->horizontalHeaderItem(4)->text(), QStringLiteral("Дес."));
    // "Тип" and "Размер" fit their columns and do not run into each other.
    for (int c : {2, 3})
      QVERIFY(SG1->columnWidth(c) >= SG1->horizontalHeader()->sectionSizeHint(c));
    QVERIFY(SG1->columnWidth(1) >= 40);
    QVERIFY(!SG1->isEnabled() && !Find<QTableView>(f, "SG2")->isEnabled());
    QVERIFY(Find<QPushButton>(f, "Button1")->isEnabled() && Find<QListView>(f, "LB")->isEnabled());
    QCOMPARE(f.Item("N1")->text(), QStringLiteral("          Удалить"));
  }

  void preparingRunningSavingAndLoadingAJob() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");

    Program p;
    convert::TForm1& f = p.Form1;
    auto* L1 = Find<QLabel>(f, "L1");
    auto* SG1 = Find<QTableWidget>(f, "SG1");
    auto* L2 = Find<QLabel>(f, "L2");
    auto* SG2 = Find<QTableView>(f, "SG2");
    auto* LB = Find<QListView>(f, "LB");
    auto* RG1 = Find<convert::RadioGroup>(f, "RG1");
    auto* StatusText = Find<QLabel>(f, "StatusText");
    auto* Button1 = Find<QPushButton>(f, "Button1");
    auto* Warnings = Find<dialogs::WarningsButton>(f, "WarningsButton");
    p.Form1.show();
    prompts->answers = {QString::fromStdString(root + "/src.dbf"),
                        QString::fromStdString(root + "/out")};
    QTest::mouseClick(L1, Qt::LeftButton);
    QCOMPARE(f.SourcePath, root + "/src");
    QCOMPARE(L1->text(), QStringLiteral("src"));
    QCOMPARE(GridRows(SG1), (QStringList{"1|NAME|C|20|0", "2|AGE|N|3|0"}));
    QTest::mouseClick(L2, Qt::LeftButton);
    QCOMPARE(L2->text(), QStringLiteral("out"));
    QVERIFY(SG1->isEnabled() && SG2->isEnabled());
    QCOMPARE(GridRows(SG2), (QStringList{"||||"}));
    QCOMPARE(SG2->currentIndex().row(), 0);  // a grid always has a row selected

    // Output fields: all source fields, one more through the dialog, edits,
    // a deletion and a drag.
    f.Item("N8")->trigger();
    QCOMPARE(GridRows(SG2), (QStringList{"1|NAME|C|20|0", "2|AGE|N|3|0", "||||"}));
    SetCurrentRow(SG2, 2);
    WhenShown([&] {
      QCOMPARE(Find<QLineEdit>(p.Form2, "E")->text(), QStringLiteral("NoName"));
      Find<QLineEdit>(p.Form2, "E")->setText("NOTE");
      Find<QPushButton>(p.Form2, "Button1")->click();
    });
    f.Item("N3")->trigger();
    SetCurrentRow(SG2, 1);
    WhenShown([&] {
      QCOMPARE(Find<QComboBox>(p.Form2, "CB")->currentText(), QStringLiteral("N"));
      QCOMPARE(Find<QSpinBox>(p.Form2, "SE1")->value(), 3);
      Find<QComboBox>(p.Form2, "CB")->setCurrentIndex(0);
      p.Form2.CBChange();
      QCOMPARE(Find<QSpinBox>(p.Form2, "SE1")->maximum(), 255);
      Find<QSpinBox>(p.Form2, "SE1")->setValue(5);
      Find<QPushButton>(p.Form2, "Button1")->click();
    });
    f.Item("N3")->trigger();
    QCOMPARE(GridRows(SG2), (QStringList{"1|NAME|C|20|0", "2|AGE|C|5|0", "3|NOTE|C|10|0", "||||"}));
    SetCurrentRow(SG2, 1);
    f.Item("N1")->trigger();
    QCOMPARE(GridRows(SG2), (QStringList{"1|NAME|C|20|0", "2|NOTE|C|10|0", "||||"}));
    f.MoveOutputRow(2, 1);
    QCOMPARE(GridRows(SG2), (QStringList{"1|NOTE|C|10|0", "2|NAME|C|20|0", "||||"}));
    f.MoveOutputRow(3, 1);  // the empty row dragged up becomes a numbered row
    QCOMPARE(GridRows(SG2), (QStringList{"1||||", "2|NOTE|C|10|0", "3|NAME|C|20|0", "||||"}));
    SetCurrentRow(SG2, 0);
    f.Item("N1")->trigger();
    SetCurrentRow(SG2, 1);
    QTest::keyClick(SG2, Qt::Key_Delete);  // the Delete key deletes too
    QCOMPARE(GridRows(SG2), (QStringList{"1|NOTE|C|10|0", "||||"}));
    SG1->setCurrentCell(0, 0);
    f.Item("N2")->trigger();
    QCOMPARE(GridRows(SG2), (QStringList{"1|NOTE|C|10|0", "2|NAME|C|20|0", "||||"}));

    // Rules: one of every type, with instructions from both dialogs and a
    // formula from the menus; a cancelled edit changes nothing.
    WhenShown([&] {
      WhenShown([&] {
        Find<QComboBox>(p.Form4, "CB1")->setCurrentIndex(2);
        p.Form4.CB1Change();
        Find<QComboBox>(p.Form4, "CB2")->setCurrentText("NOTE");
        Find<QLineEdit>(p.Form4, "E")->setText("adult");
        Find<QPushButton>(p.Form4, "Button1")->click();
      });
      p.Form3.Item("N1")->trigger();
      WhenShown([&] {
        Find<QComboBox>(p.Form5, "CB")->setCurrentText("AGE");
        Find<QPushButton>(p.Form5, "Button1")->click();
      });
      p.Form3.SelectType(3);
      Find<QLineEdit>(p.Form3, "E")->clear();
      p.Form3.Item("N5")->trigger();
      p.Form3.Item("N21")->trigger();
      prompts->answers = {"18"};
      p.Form3.Item("N6")->trigger();
      Find<QPushButton>(p.Form3, "Button1")->click();
    });
    f.Item("N5")->trigger();
    WhenShown([&] {
      WhenShown([&] {
        Find<QComboBox>(p.Form8, "CB1")->setCurrentIndex(0);
        p.Form8.CB1Change();
        Find<QComboBox>(p.Form8, "CB2")->setEditText("LAST");
        Find<QComboBox>(p.Form8, "CB3")->setCurrentText("NAME");
        Find<QPushButton>(p.Form8, "Button1")->click();
      });
      p.Form3.Item("N9")->trigger();
      p.Form3.SelectType(0);
      Find<QPushButton>(p.Form3, "Button1")->click();
    });
    f.Item("N5")->trigger();
    for (int type : {1, 2, 4}) {
      WhenShown([&, type] {
        Find<QListWidget>(p.Form3, "LB")->clear();
        p.Form3.SelectType(type);
        Find<QSpinBox>(p.Form3, "SE1")->setValue(5);
        Find<QSpinBox>(p.Form3, "SE2")->setValue(9);
        Find<QLineEdit>(p.Form3, "E")->setText("[NAME] = \"nobody\"");
        Find<QPushButton>(p.Form3, "Button1")->click();
      });
      f.Item("N5")->trigger();
    }
    QCOMPARE(Lines(LB), (QStringList{"*Задано формулой", "ВСЕ", "С 5 по 9 строку",
                                     "Задано формулой", "~Задано формулой"}));
    QCOMPARE(f.Rules()[0].Formula, std::string("[AGE] >= \"18\" "));
    QCOMPARE(f.Rules()[0].Instructions, (std::vector<std::string>{"[NOTE] := \"adult\""}));
    QCOMPARE(f.Rules()[1].Instructions, (std::vector<std::string>{"#LAST# equ [NAME]"}));
    SetCurrentRow(LB, 0);
    WhenShown([&] {
      p.Form3.SelectType(0);
      Find<QLineEdit>(p.Form3, "E")->setText("changed");
      Find<QPushButton>(p.Form3, "Button2")->click();
    });
    f.LBDblClick();
    QCOMPARE(f.Rules()[0].Type, formul::RuleType::kSkipUnlessHolds);
    QCOMPARE(Lines(LB).first(), QStringLiteral("*Задано формулой"));
    WhenShown([&] { Find<QPushButton>(p.Form3, "Button2")->click(); });
    f.Item("N5")->trigger();  // a cancelled new rule is removed again
    QCOMPARE(LB->model()->rowCount(), 5);
    for (int k : {4, 3, 2}) {
      SetCurrentRow(LB, k);
      f.Item("N6")->trigger();
    }
    QCOMPARE(LB->model()->rowCount(), 2);
    // Help from the rule dialog, which waits for it.
    WhenShown([&] {
      WhenShown([&] { p.Helps.close(); });
      p.Form3.Item("N24")->trigger();
      Find<QPushButton>(p.Form3, "Button2")->click();
    });
    f.LBDblClick();

    // Save, then load into a fresh program.
    RG1->Button(0)->click();
    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    prompts->answers = {QString::fromStdString(root + "/Job")};
    Find<QPushButton>(f, "Button2")->click();
    QCOMPARE(StatusText->text(),
             QString::fromStdString("Настройки созранены в Файл \"" + root + "/job_SET.ini\""));
    {
      Program fresh;
      prompts->answers = {QString::fromStdString(root + "/job_SET.ini")};
      Find<QPushButton>(fresh.Form1, "Button3")->click();
      // A settings file that is not there loads as one without keys, so any
      // name may be chosen.
      QCOMPARE(prompts->choices.last(), dialogs::FileChoice::AnyName);
      QCOMPARE(fresh.Form1.SourcePath, root + "/src");
      QCOMPARE(Find<QLabel>(fresh.Form1, "L2")->text(), QStringLiteral("out"));
      QCOMPARE(GridRows(Find<QTableView>(fresh.Form1, "SG2")), GridRows(SG2));
      QCOMPARE(Lines(Find<QListView>(fresh.Form1, "LB")), Lines(LB));
      QCOMPARE(Find<convert::RadioGroup>(fresh.Form1, "RG3")->ItemIndex(), 1);
      QCOMPARE(fresh.Form1.Rules()[0].Instructions, f.Rules()[0].Instructions);
    }

    // Run it.
    Button1->click();
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование завершено"));
    QCOMPARE(TargetRows(root + "/out"), (QStringList{"adult|Ivanov", "adult|Sidorov"}));
    QVERIFY(Button1->isEnabled());

    QVERIFY(Warnings->isHidden());
    // Numbers too wide for their field are noted beside the status text.
    p.Form1.SetOutputFields({{"AGE", "N", "1", "0"}});
    Button1->click();
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование завершено"));
    QCOMPARE(Warnings->Warnings(), QStringList{"Числа шире поля обрезаны: AGE (2)"});
    QCOMPARE(Warnings->text(), QStringLiteral("Предупреждения (1)"));
    QVERIFY(!Warnings->isHidden());
    // So is a source whose header marks 866 text while "ANSI " reads it as 1251.
    {
      QFile source(QString::fromStdString(root + "/src.dbf"));
      QVERIFY(source.open(QIODevice::ReadWrite));
      source.seek(29);
      source.write("\x65", 1);
    }
    RG1->Button(2)->click();
    Button1->click();
    QCOMPARE(Warnings->Warnings(),
             (QStringList{"Кодировка не совпадает с отметкой таблицы: src.dbf (866)",
                          "Числа шире поля обрезаны: AGE (2)"}));
    // The button opens them whole, one a line, to be selected and copied.
    QTest::mouseClick(Warnings, Qt::LeftButton);
    QVERIFY(Warnings->List() && Warnings->List()->isVisible());
    auto* listed = Find<QPlainTextEdit>(*Warnings->List(), "Text");
    QVERIFY(listed->isReadOnly());
    QCOMPARE(listed->toPlainText(), Warnings->Warnings().join('\n'));
    listed->selectAll();
    listed->copy();
    QCOMPARE(QApplication::clipboard()->text(), Warnings->Warnings().join('\n'));
    p.Form1.SetOutputFields({{"AGE", "N", "3", "0"}});
    Button1->click();
    QCOMPARE(Warnings->Warnings(),
             QStringList{"Кодировка не совпадает с отметкой таблицы: src.dbf (866)"});
    // An open list follows the run it belongs to.
    QCOMPARE(listed->toPlainText(), Warnings->Warnings().join('\n'));
    RG1->Button(1)->click();  // "ANCII": the mark and the choice agree
    Button1->click();
    QVERIFY(Warnings->Warnings().isEmpty());
    QVERIFY(Warnings->isHidden() && !Warnings->List()->isVisible());
    RG1->Button(0)->click();

    // An error is shown with its own message and the window keeps its state.
    p.Form1.SetOutputFields({{"X", "", "1", "0"}});
    Button1->click();
    QCOMPARE(prompts->errors.size(), 1);
    QVERIFY(prompts->errors[0].contains(QStringLiteral("у выходного поля 1 (X) не указан тип")));
    // The status line says the run failed, not the stage it failed in.
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование не выполнено"));
    QCOMPARE(LB->model()->rowCount(), 2);
  }

  void aRunCanBeStopped() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    Program p;
    convert::TForm1& f = p.Form1;
    auto* Button1 = Find<QPushButton>(f, "Button1");
    auto* StopButton = Find<QPushButton>(f, "StopButton");
    auto* StatusText = Find<QLabel>(f, "StatusText");
    f.show();
    f.SourcePath = root + "/src";
    f.RefreshSourceFields();
    f.TargetPath = root + "/out";
    f.RefreshTargetFields();
    f.Item("N8")->trigger();
    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    // The stop comes while the run shows its first status.
    QTimer::singleShot(0, [&] {
      QVERIFY(!Button1->isEnabled() && !Find<QListView>(f, "LB")->isEnabled() &&
              StopButton->isVisible());
      f.StopRun();
    });
    Button1->click();
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование остановлено"));
    QVERIFY(Button1->isEnabled() && !StopButton->isVisible());
    QVERIFY(prompts->errors.isEmpty());
    // A stopped run leaves the target as it was: here, none.
    QVERIFY(!dbf::TableFileExists(dbf::OsFileSystem(), root + "/out"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"src.dbf"}));

    // Closing the window during a run asks first; a "no" lets the run go on.
    prompts->confirm = false;
    QTimer::singleShot(0, [&] { f.close(); });
    Button1->click();
    QCOMPARE(prompts->questions,
             QStringList{"Остановить конвертирование? Выходная БД останется прежней."});
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование завершено"));
    QVERIFY(f.isVisible());
    QVERIFY(dbf::TableFileExists(dbf::OsFileSystem(), root + "/out"));
    QVERIFY(QFile::remove(dir.path() + "/out.dbf"));

    // A "yes" stops it the same way as "Стоп", then closes.
    prompts->confirm = true;
    QTimer::singleShot(0, [&] { f.close(); });
    Button1->click();
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование остановлено"));
    QVERIFY(!f.isVisible());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"src.dbf"}));
  }

  // Everything from the keyboard: the table labels take the focus and open
  // on Enter or Space, Tab leaves the grids while the arrows move in them,
  // and the keys shown in the tooltips run, save, load, stop and help.
  void theKeyboardDrivesTheWindow() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    Program p;
    convert::TForm1& f = p.Form1;
    auto* L1 = Find<QLabel>(f, "L1");
    auto* L2 = Find<QLabel>(f, "L2");
    auto* SG2 = Find<QTableView>(f, "SG2");
    auto* StatusText = Find<QLabel>(f, "StatusText");
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));

    L1->setFocus();
    QVERIFY(L1->hasFocus() && L1->font().underline());
    prompts->answers = {QString::fromStdString(root + "/src.dbf")};
    QTest::keyClick(L1, Qt::Key_Return);
    QCOMPARE(f.SourcePath, root + "/src");
    // Tab goes on from the label to the next controls and reaches the other.
    for (int k = 0; k < 4 && !L2->hasFocus(); ++k)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(L2->hasFocus() && !L1->font().underline() && L2->font().underline());
    prompts->answers = {QString::fromStdString(root + "/out")};
    QTest::keyClick(L2, Qt::Key_Space);
    QCOMPARE(f.TargetPath, root + "/out");

    f.Item("N8")->trigger();
    SG2->setFocus();
    SetCurrentRow(SG2, 0);
    QTest::keyClick(SG2, Qt::Key_Down);
    QCOMPARE(SG2->currentIndex().row(), 1);
    QTest::keyClick(SG2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Find<QWidget>(f, "CB1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(SG2->hasFocus());
    QCOMPARE(SG2->currentIndex().row(), 1);

    const std::pair<const char*, QString> told[] = {{"Button1", QStringLiteral("(F5)")},
                                                    {"Button2", QStringLiteral("(Ctrl+S)")},
                                                    {"Button3", QStringLiteral("(Ctrl+O)")},
                                                    {"StopButton", QStringLiteral("(Esc)")},
                                                    {"LB", QStringLiteral("(F1)")}};
    for (const auto& [name, key] : told)
      QVERIFY2(Find<QWidget>(f, name)->toolTip().endsWith(key), name);

    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    QTest::keyClick(&f, Qt::Key_F5);
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование завершено"));
    QCOMPARE(TargetRows(root + "/out"), (QStringList{"Ivanov|34", "Petrova|15", "Sidorov|51"}));
    // Esc during a run stops it, the target as it was.
    const QStringList before = TargetRows(root + "/out");
    QTimer::singleShot(0, [&] { QTest::keyClick(&f, Qt::Key_Escape); });
    QTest::keyClick(&f, Qt::Key_F5);
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование остановлено"));
    QCOMPARE(TargetRows(root + "/out"), before);

    prompts->answers = {QString::fromStdString(root + "/keys")};
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(QFile::exists(dir.path() + "/keys_SET.ini"));
    const QString saved = QStringLiteral("Настройки созранены в Файл \"") + dir.path() +
                          QStringLiteral("/keys_SET.ini\"");
    QCOMPARE(StatusText->text(), saved);
    // A cancelled dialog is no action; a table chosen is, and takes the last
    // one's message from the status line.
    prompts->answers = {QString()};
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(StatusText->text(), saved);
    L1->setFocus();
    prompts->answers = {QString::fromStdString(root + "/src.dbf")};
    QTest::keyClick(L1, Qt::Key_Enter);
    QCOMPARE(StatusText->text(), QString());
    f.TargetPath = root + "/other";
    f.RefreshTargetFields();
    prompts->answers = {dir.path() + "/keys_SET.ini"};
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(f.TargetPath, root + "/out");
    QCOMPARE(Find<QTableView>(f, "SG2")->model()->rowCount(), 3);

    // F1 opens the help, from the main window and from the rule dialog.
    bool helped = false;
    WhenShown([&] {
      helped = p.Helps.isVisible();
      p.Helps.close();
    });
    QTest::keyClick(&f, Qt::Key_F1);
    QVERIFY(helped);
    helped = false;
    WhenShown([&] {
      // The offscreen platform does not give the focus back to the dialog
      // after the help closed, as a window manager does.
      p.Form3.activateWindow();
      QTRY_COMPARE(QApplication::activeWindow(), &p.Form3);
      WhenShown([&] {
        helped = p.Helps.isVisible();
        p.Helps.close();
      });
      QTest::keyClick(Find<QLineEdit>(p.Form3, "E"), Qt::Key_F1);
      Find<QPushButton>(p.Form3, "Button2")->click();
    });
    f.Item("N5")->trigger();
    QVERIFY(helped);
    QVERIFY(prompts->errors.isEmpty());
  }

  // A source another run holds is waited for in sight: the status line
  // counts the wait, the window answers, and "Стоп" ends it with the
  // target as it was.
  void aWaitForAHeldTableIsShownAndStoppable() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    MakeSource(root + "/out");
    const QStringList before = TargetRows(root + "/out");
    Program p;
    convert::TForm1& f = p.Form1;
    auto* StatusText = Find<QLabel>(f, "StatusText");
    auto* StopButton = Find<QPushButton>(f, "StopButton");
    f.show();
    f.SourcePath = root + "/src";
    f.RefreshSourceFields();
    f.TargetPath = root + "/out";
    f.RefreshTargetFields();
    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    dbf::TDBF_Table held;
    QVERIFY(dbf::OpenTable(held, root + "/src", "rw", true, true, dbf::kOpenOnce));
    QString seen;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, [&] {
      if (!StatusText->text().startsWith(QStringLiteral("Таблица src.dbf занята"))) return;
      seen = StatusText->text();
      watch.stop();
      StopButton->click();
    });
    watch.start();
    Find<QPushButton>(f, "Button1")->click();
    QVERIFY2(
        QRegularExpression(QStringLiteral("^Таблица src\\.dbf занята \\(блокировка flock процесса "
                                          "\\d+\\), ожидание… \\d+ с$"))
            .match(seen)
            .hasMatch(),
        qPrintable(seen));
    QCOMPARE(StatusText->text(), QStringLiteral("Конвертирование остановлено"));
    QVERIFY(prompts->errors.isEmpty());
    dbf::CloseTable(held);
    QCOMPARE(TargetRows(root + "/out"), before);
    QVERIFY(Find<QPushButton>(f, "Button1")->isEnabled());
  }

  // A job loaded while its target is held waits for it in sight and
  // stoppable; its output fields are then the job file's, said so, and a
  // save keeps them. A job file without them leaves them unknown, and no
  // save writes them as none. Once the table is free, loading the job again
  // reads the target afresh.
  void aJobLoadedWhileItsTargetIsHeldKeepsItsOutputFields() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/out");
    auto write = [&](const QString& name, const QByteArray& text) {
      QFile job(dir.path() + name);
      QVERIFY(job.open(QIODevice::WriteOnly));
      job.write(text);
    };
    write("/with_SET.ini",
          "[DEF]\r\nPath2=out\r\nFields=2\r\n[F001]\r\nName=FIO\r\nType=C\r\nSize=30\r\n"
          "Dec=0\r\n[F002]\r\nName=SUM\r\nType=N\r\nSize=10\r\nDec=2\r\n");
    write("/bare_SET.ini", "[DEF]\r\nPath2=out\r\n");
    dbf::TDBF_Table held;
    QVERIFY(dbf::OpenTable(held, root + "/out", "rw", true, true, dbf::kOpenOnce));
    const QStringList fromFile{"1|FIO|C|30|0", "2|SUM|N|10|2", "||||"};
    const QStringList fromTable{"1|NAME|C|20|0", "2|AGE|N|3|0", "||||"};
    for (const bool withFields : {true, false}) {
      Program p;
      convert::TForm1& f = p.Form1;
      auto* StatusText = Find<QLabel>(f, "StatusText");
      auto* SG2 = Find<QTableView>(f, "SG2");
      f.show();
      QString seen;
      QTimer watch;
      watch.setInterval(5);
      connect(&watch, &QTimer::timeout, [&] {
        if (!StatusText->text().startsWith(QStringLiteral("Таблица out.dbf занята"))) return;
        seen = StatusText->text();
        watch.stop();
        Find<QPushButton>(f, "StopButton")->click();
      });
      watch.start();
      prompts->errors.clear();
      prompts->answers = {dir.path() + (withFields ? "/with_SET.ini" : "/bare_SET.ini")};
      Find<QPushButton>(f, "Button3")->click();
      QVERIFY2(seen.contains(QStringLiteral("ожидание")), qPrintable(seen));
      QCOMPARE(prompts->errors.size(), 1);
      QVERIFY2(prompts->errors[0].contains(QStringLiteral("out.dbf: занята другой программой")),
               qPrintable(prompts->errors[0]));
      QVERIFY2(
          prompts->errors[0].contains(withFields ? QStringLiteral("выходные поля взяты из файла")
                                                 : QStringLiteral("выходные поля не прочитаны")),
          qPrintable(prompts->errors[0]));
      QCOMPARE(GridRows(SG2), withFields ? fromFile : QStringList{"||||"});
      prompts->errors.clear();
      prompts->answers = {dir.path() + "/saved"};
      Find<QPushButton>(f, "Button2")->click();
      QFile saved(dir.path() + "/saved_SET.ini");
      if (withFields) {
        QVERIFY(prompts->errors.isEmpty());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("Fields=2"));
        QVERIFY(saved.remove());
      } else {
        QCOMPARE(prompts->errors.size(), 1);
        QVERIFY2(prompts->errors[0].contains(QStringLiteral("задание не сохранено")),
                 qPrintable(prompts->errors[0]));
        QVERIFY(!saved.exists());
      }
      if (!withFields) {
        dbf::CloseTable(held);
        prompts->errors.clear();
        prompts->answers = {dir.path() + "/bare_SET.ini"};
        Find<QPushButton>(f, "Button3")->click();
        QVERIFY(prompts->errors.isEmpty());
        QCOMPARE(GridRows(SG2), fromTable);
      }
    }
  }

  // What the table code tells on its own during a run, such as a folder
  // that bears the name of its change mark, joins the run's warnings rather
  // than standard error; the next run starts a new list.
  void theTablesOwnWarningsJoinTheList() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    Program p;
    convert::TForm1& f = p.Form1;
    auto* Warnings = Find<dialogs::WarningsButton>(f, "WarningsButton");
    f.show();
    f.SourcePath = root + "/src";
    f.RefreshSourceFields();
    f.TargetPath = root + "/out";
    f.RefreshTargetFields();
    f.Item("N8")->trigger();
    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    QVERIFY(QDir().mkdir(dir.path() + "/src~put"));
    Find<QPushButton>(f, "Button1")->click();
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(Warnings->Warnings().size(), 1);
    QVERIFY2(Warnings->Warnings()[0].startsWith(dir.path() + "/src~put: "),
             qPrintable(Warnings->Warnings()[0]));
    QCOMPARE(Warnings->text(), QStringLiteral("Предупреждения (1)"));
    QVERIFY(QDir().rmdir(dir.path() + "/src~put"));
    Find<QPushButton>(f, "Button1")->click();
    QVERIFY(Warnings->Warnings().isEmpty() && Warnings->isHidden());
  }

  // Beside each "Кодировка" the chosen table's code page as the run takes it:
  // by its text, else its mark, else its .cpg, which may name one these
  // tools do not read; a run's target shows what the run wrote.
  void theChosenTablesCodePageShowsBesideItsChoice() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeNames(root + "/dos", {"Иванов Пётр", "Тверь"}, 866);
    MakeNames(root + "/win", {"Иванов Пётр", "Тверь"}, 1251, 0x65);  // the text outweighs
    MakeNames(root + "/marked", {"Smith"}, 1251, 0x65);
    MakeNames(root + "/named", {"Smith"}, 1251);
    std::ofstream(root + "/named.cpg") << "CP1251";
    MakeNames(root + "/qgis", {"Smith"}, 1251);
    std::ofstream(root + "/qgis.cpg") << "UTF-8";
    MakeNames(root + "/latin", {"Smith"}, 1251);
    Program p;
    convert::TForm1& f = p.Form1;
    auto* CP1 = Find<QLabel>(f, "CP1");
    auto* CP2 = Find<QLabel>(f, "CP2");
    f.show();
    QCOMPARE(CP1->text(), QString());
    const std::pair<const char*, QString> cases[] = {
        {"dos", QStringLiteral("866 (по тексту)")},     {"win", QStringLiteral("1251 (по тексту)")},
        {"marked", QStringLiteral("866 (по отметке)")}, {"named", QStringLiteral("1251 (по .cpg)")},
        {"qgis", QStringLiteral("UTF-8 (по .cpg)")},    {"latin", QString()},
    };
    for (const auto& [table, shown] : cases) {
      const QString file = QString::fromStdString(root + "/" + table + ".dbf");
      prompts->answers = {file};
      QTest::mouseClick(Find<QLabel>(f, "L1"), Qt::LeftButton);
      QCOMPARE(CP1->text(), shown);
      QVERIFY(QFontMetrics(CP1->font()).horizontalAdvance(shown) <= CP1->contentsRect().width());
      prompts->answers = {file};
      QTest::mouseClick(Find<QLabel>(f, "L2"), Qt::LeftButton);
      QCOMPARE(CP2->text(), shown);
    }
    QCOMPARE(CP1->toolTip(), QString());  // nothing shown, nothing explained
    // A long name from a .cpg is cut; the tooltip has it whole.
    std::ofstream(root + "/qgis.cpg") << "x-mac-cyrillic-and-more";
    prompts->answers = {QString::fromStdString(root + "/qgis.dbf")};
    QTest::mouseClick(Find<QLabel>(f, "L1"), Qt::LeftButton);
    QVERIFY(CP1->text().endsWith(QChar(0x2026)));
    QVERIFY(CP1->toolTip().startsWith(QStringLiteral("x-mac-cyrillic-and-more (по .cpg)\n")));
    // A job loaded shows its tables' code pages too.
    convert::ConversionJob job;
    job.SourcePath = root + "/dos";
    job.TargetPath = root + "/out";
    job.Mode = convert::ConversionMode::kTransferRows;
    job.SourceCodePage = convert::CodePageChoice::kAncii;
    job.TargetCodePage = convert::CodePageChoice::kAsIs;  // 866 read into 1251, written as it is
    job.OutputFields = {{"NAME", "C", "20", "0"}};
    convert::SaveJob(root + "/job_SET.ini", job);
    prompts->answers = {QString::fromStdString(root + "/job_SET.ini")};
    Find<QPushButton>(f, "Button3")->click();
    QCOMPARE(CP1->text(), QStringLiteral("866 (по тексту)"));
    QVERIFY(!CP1->toolTip().isEmpty());
    QCOMPARE(CP2->text(), QString());  // out is not there yet
    Find<QPushButton>(f, "Button1")->click();
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(CP2->text(), QStringLiteral("1251 (по тексту)"));
  }

  // A .cpg naming a code page these tools do not read is among the run's
  // warnings, of the source and of a target filled in place.
  void aCpgOfACodePageNotReadIsWarnedOf() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeNames(root + "/src", {"Smith"}, 1251);
    MakeNames(root + "/dst", {"Jones"}, 1251);
    std::ofstream(root + "/src.cpg") << "UTF-8";
    std::ofstream(root + "/dst.cpg") << "1252";
    Program p;
    convert::TForm1& f = p.Form1;
    auto* Warnings = Find<dialogs::WarningsButton>(f, "WarningsButton");
    f.show();
    f.SourcePath = root + "/src";
    f.RefreshSourceFields();
    f.TargetPath = root + "/dst";
    f.RefreshTargetFields();
    Find<convert::RadioGroup>(f, "RG3")->Button(2)->click();
    Find<QPushButton>(f, "Button1")->click();
    QVERIFY(prompts->errors.isEmpty());
    auto told = [&](const char* cpg, const char* codePage) {
      return QString::fromStdString(root + "/" + cpg) +
             QStringLiteral(
                 " называет кодировку %1, которую эти программы не читают (они "
                 "читают 866 и 1251)")
                 .arg(QLatin1String(codePage));
    };
    QCOMPARE(Warnings->Warnings(),
             (QStringList{told("src.cpg", "UTF-8"), told("dst.cpg", "1252")}));
  }

  void noTargetChosenShowsAMessageAndWritesNothing() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    Program p;
    convert::TForm1& f = p.Form1;
    f.SourcePath = root + "/src";
    f.RefreshSourceFields();
    f.Item("N8")->trigger();
    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    Find<QPushButton>(f, "Button1")->click();
    QDir::setCurrent(before);
    QCOMPARE(prompts->errors, (QStringList{"Не выбрана выходная БД"}));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"src.dbf"}));
  }

  // An output field whose size is no number is refused before its dialog
  // opens, in the window's words.
  void aSizeThatIsNoNumberIsRefusedBeforeTheDialog() {
    Program p;
    convert::TForm1& f = p.Form1;
    f.SetOutputFields({{"NAME", "C", "2x", "0"}});
    f.Item("N3")->trigger();
    QCOMPARE(prompts->errors,
             QStringList{"Размер или число десятых «2x» выходного поля 1 — не целое число"});
    QVERIFY(!p.Form2.isVisible());
  }

  // Tables another program holds while they are chosen show no fields and
  // say why, and a run then refuses to write a table from those empty lists.
  // A table chosen that cannot be read is refused at once, with why, and
  // the tables chosen before stay with their fields; a target not there yet
  // is a new table and is taken.
  void tablesChosenThatCannotBeReadLeaveTheChoiceAsItWas() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    MakeSource(root + "/out");
    {
      std::ofstream text(root + "/text.dbf");
      text << "no table";
    }
    Program p;
    convert::TForm1& f = p.Form1;
    f.show();
    prompts->answers = {QString::fromStdString(root + "/src.dbf"),
                        QString::fromStdString(root + "/out.dbf")};
    f.L1Click();
    f.L2Click();
    const int sourceRows = Find<QTableWidget>(f, "SG1")->rowCount();
    const int targetRows = Find<QTableView>(f, "SG2")->model()->rowCount();
    dbf::TDBF_Table held;
    QVERIFY(dbf::OpenTable(held, root + "/src", "rw", true, true, dbf::kOpenOnce));
    const std::string cases[] = {"/text.dbf", "/missing.dbf", "/src.dbf"};
    for (const std::string& file : cases) {
      prompts->errors.clear();
      prompts->answers = {QString::fromStdString(root + file)};
      f.L1Click();
      QCOMPARE(prompts->errors.size(), 1);
      QVERIFY2(prompts->errors[0].contains(QString::fromStdString(file.substr(1))),
               qPrintable(prompts->errors[0]));
      QCOMPARE(f.SourcePath, root + "/src");
      QCOMPARE(Find<QLabel>(f, "L1")->text(), QStringLiteral("src"));
      QCOMPARE(Find<QTableWidget>(f, "SG1")->rowCount(), sourceRows);
    }
    dbf::CloseTable(held);
    prompts->errors.clear();
    prompts->answers = {QString::fromStdString(root + "/text.dbf")};
    f.L2Click();
    QCOMPARE(prompts->errors.size(), 1);
    QCOMPARE(f.TargetPath, root + "/out");
    QCOMPARE(Find<QTableView>(f, "SG2")->model()->rowCount(), targetRows);
    prompts->answers = {QString::fromStdString(root + "/new.dbf")};
    f.L2Click();
    QCOMPARE(prompts->errors.size(), 1);
    QCOMPARE(f.TargetPath, root + "/new");
  }

  void tablesThatCannotBeReadAreNeverTakenAsEmpty() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    MakeSource(root + "/out");
    const QStringList before = TargetRows(root + "/out");
    Program p;
    convert::TForm1& f = p.Form1;
    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    {
      dbf::TDBF_Table source;
      dbf::TDBF_Table target;
      QVERIFY(dbf::OpenTable(source, root + "/src", "rw", true, true, dbf::kOpenOnce));
      QVERIFY(dbf::OpenTable(target, root + "/out", "rw", true, true, dbf::kOpenOnce));
      f.SourcePath = root + "/src";
      f.RefreshSourceFields();
      f.TargetPath = root + "/out";
      f.RefreshTargetFields();
      QCOMPARE(prompts->errors.size(), 2);
      QVERIFY(prompts->errors[0].contains("src.dbf"));
      QVERIFY(prompts->errors[1].contains("out.dbf"));
      QCOMPARE(Find<QTableWidget>(f, "SG1")->rowCount(), 1);
    }
    f.SetOutputFields({{"NAME", "C", "20", "0"}});
    Find<QPushButton>(f, "Button1")->click();
    QCOMPARE(prompts->errors.size(), 3);
    QVERIFY(prompts->errors[2].contains("src.dbf"));
    QCOMPARE(TargetRows(root + "/out"), before);
  }

  // After a run of a few rows, a long run's bar counts its own rows and
  // ends full; a failed run says so in the status line.
  void progressCountsThisRunsRows() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/small");
    MakeRows(root + "/big", 300);
    Program p;
    convert::TForm1& f = p.Form1;
    f.show();
    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    for (auto [source, rows] : {std::pair{"/small", 3}, {"/big", 300}, {"/small", 3}}) {
      f.SourcePath = root + source;
      f.RefreshSourceFields();
      f.TargetPath = root + "/out";
      f.RefreshTargetFields();
      f.Item("N8")->trigger();
      Find<QPushButton>(f, "Button1")->click();
      QCOMPARE(Find<QLabel>(f, "StatusText")->text(), QStringLiteral("Конвертирование завершено"));
      QCOMPARE(Find<QProgressBar>(f, "Progress")->maximum(), rows);
      QCOMPARE(Find<QProgressBar>(f, "Progress")->value(), rows);
    }
    QVERIFY(prompts->errors.isEmpty());
  }

  // The labels look clickable and say what a click does; after a run the
  // target can be previewed as the run wrote it.
  void labelsAndTheTargetPreview() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    Program p;
    convert::TForm1& f = p.Form1;
    auto* L1 = Find<QLabel>(f, "L1");
    auto* L2 = Find<QLabel>(f, "L2");
    f.show();
    for (QLabel* label : {L1, L2}) {
      QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
      QVERIFY(label->toolTip().startsWith(QStringLiteral("Щелчок: выбрать")));
    }
    prompts->answers = {QString::fromStdString(root + "/src.dbf"),
                        QString::fromStdString(root + "/out")};
    QTest::mouseClick(L1, Qt::LeftButton);
    QTest::mouseClick(L2, Qt::LeftButton);
    QVERIFY(L1->toolTip().startsWith(QString::fromStdString(root + "/src.dbf\n")));
    QVERIFY(!f.Item("N10")->isEnabled());
    f.Item("N8")->trigger();
    Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
    Find<convert::RadioGroup>(f, "RG2")->Button(2)->click();  // "ANSI ": 1251 text taken for 866
    Find<QPushButton>(f, "Button1")->click();
    QVERIFY(f.Item("N10")->isEnabled());
    f.Item("N10")->trigger();
    QVERIFY(f.TargetPreview && f.TargetPreview->isVisible());
    QCOMPARE(f.TargetPreview->CodePage(), 2);
    QCOMPARE(Find<QTableWidget>(*f.TargetPreview, "Grid")->item(0, 1)->text(),
             QStringLiteral("Ivanov"));
    QVERIFY(prompts->errors.isEmpty());
  }

  // Qt's own file dialog: a name typed without extension is saved by the
  // settings-file rule, the dialogs open where the last one was left, and
  // Enter confirms the small dialogs.
  void jobFilesThroughTheRealDialogs() {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Jobs";
    QDir().mkpath(folder);
    dialogs::SetPrompts(nullptr);
    dialogs::RememberFolder(dialogs::Folder::kJobs, folder + "/earlier_SET.ini");
    Program p;
    p.Form1.show();
    QString openedIn;
    WhenShown([&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      openedIn = dialog->directory().absolutePath();
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText("MyJob");
      QMetaObject::invokeMethod(dialog, "accept");
    });
    Find<QPushButton>(p.Form1, "Button2")->click();
    QCOMPARE(openedIn, folder);
    QVERIFY(QFile::exists(folder + "/myjob_SET.ini"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"myjob_SET.ini"});

    // The input box is written in the windows' font.
    QFont asked;
    WhenShown([&] {
      asked = QApplication::activeModalWidget()->font();
      QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
    });
    QVERIFY(!dialogs::CurrentPrompts().InputText(&p.Form3, "Значение", "", ""));
    QCOMPARE(asked.family(), p.Form1.font().family());
    QCOMPARE(asked.pixelSize(), 13);

    WhenShown([] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
    Find<QLineEdit>(p.Form2, "E")->setText("NAME");
    p.Form2.Run();
    QVERIFY(p.Form2.Accepted);
  }

  // Files dropped on the window: a table on its label is chosen as the
  // dialog chooses it, a job anywhere is loaded as the load button loads it.
  void filesDroppedOnTheWindow() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    MakeSource(root + "/out");
    QFile notes(dir.path() + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    {
      Program p;
      convert::TForm1& f = p.Form1;
      f.show();
      QVERIFY(QTest::qWaitForWindowExposed(&f));
      QVERIFY(DropFile(Find<QLabel>(f, "L1"), dir.path() + "/src.dbf"));
      QCOMPARE(f.SourcePath, root + "/src");
      QCOMPARE(Find<QTableWidget>(f, "SG1")->rowCount(), 2);
      QVERIFY(DropFile(Find<QLabel>(f, "L2"), dir.path() + "/out.dbf"));
      QCOMPARE(f.TargetPath, root + "/out");
      QCOMPARE(f.OutputFields().size(), 2u);
      Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
      prompts->answers = {dir.path() + "/job"};
      Find<QPushButton>(f, "Button2")->click();
      QVERIFY(!DropFile(Find<QLabel>(f, "L1"), dir.path() + "/notes.txt"));
      QVERIFY(!DropFile(Find<QListWidget>(f, "LB"), dir.path() + "/src.dbf"));
      QCOMPARE(f.SourcePath, root + "/src");
    }
    const QString job = dir.path() + "/job_SET.ini";
    for (const char* on : {"LB", "L1"}) {
      Program p;
      convert::TForm1& f = p.Form1;
      f.show();
      QVERIFY(QTest::qWaitForWindowExposed(&f));
      QVERIFY(DropFile(Find<QWidget>(f, on), job));
      QCOMPARE(f.SourcePath, root + "/src");
      QCOMPARE(f.TargetPath, root + "/out");
      QCOMPARE(Find<convert::RadioGroup>(f, "RG3")->ItemIndex(), 1);
      QCOMPARE(Find<QLabel>(f, "StatusText")->text(),
               dialogs::FromCp1251(convert::LoadedMessage(job.toStdString())));
    }
    // Only the save dialog was opened.
    QCOMPARE(prompts->filters.size(), 1);
    QVERIFY(prompts->errors.isEmpty());
  }

  // Closed and started again, the window stands where it was left, its
  // dialogs open in the folders last used for tables and for jobs, and the
  // load button offers the last jobs, the last one first and those gone
  // left out.
  void recentJobsFoldersAndThePlaceAreRememberedBetweenSessions() {
    QTemporaryDir dir;
    const QString jobs = dir.path() + "/jobs";
    const QString tables = dir.path() + "/tables";
    QVERIFY(QDir().mkpath(jobs) && QDir().mkpath(tables));
    MakeSource(tables.toStdString() + "/src");
    dialogs::RememberBetweenSessions("fieldtransfer");
    const QPoint place(30, 40);
    {
      Program p;
      auto* Button3 = Find<QPushButton>(p.Form1, "Button3");
      p.Form1.show();
      QVERIFY(QTest::qWaitForWindowExposed(&p.Form1));
      QVERIFY(!Button3->menu());
      prompts->answers = {tables + "/src.dbf"};
      QTest::mouseClick(Find<QLabel>(p.Form1, "L1"), Qt::LeftButton);
      for (int k = 1; k <= 9; ++k) {
        prompts->answers = {jobs + QStringLiteral("/job%1").arg(k)};
        Find<QPushButton>(p.Form1, "Button2")->click();
      }
      QVERIFY(Button3->menu());
      p.Form1.move(place);
      p.Form1.close();
    }
    QVERIFY(QFile::remove(jobs + "/job8_SET.ini"));
    dialogs::ForgetBetweenSessions();
    QVERIFY(QFile::exists(settings.path() + "/talvir/fieldtransfer.conf"));

    dialogs::RememberBetweenSessions("fieldtransfer");
    Program p;
    convert::TForm1& f = p.Form1;
    auto* Button3 = Find<QPushButton>(f, "Button3");
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.pos(), place);
    QCOMPARE(Button3->menu(), f.RecentJobsMenu);
    QStringList offered;
    QTimer::singleShot(0, f.RecentJobsMenu, [&] {
      for (QAction* a : f.RecentJobsMenu->actions()) {
        if (!a->isSeparator()) offered << a->text().section('\t', 0, 0);
      }
      f.RecentJobsMenu->hide();
    });
    QTest::mouseClick(Button3, Qt::LeftButton);
    QTRY_VERIFY(!offered.isEmpty());
    QCOMPARE(offered, (QStringList{"&1 job9_SET.ini", "&2 job7_SET.ini", "&3 job6_SET.ini",
                                   "&4 job5_SET.ini", "&5 job4_SET.ini", "&6 job3_SET.ini",
                                   "&7 job2_SET.ini", "Другой файл настроек…"}));
    QCOMPARE(f.RecentJobsMenu->defaultAction()->objectName(), QStringLiteral("RecentJob1"));
    const int opened = static_cast<int>(prompts->folders.size());
    // Ctrl+O opens the same menu, no dialog. The menu closed, its window
    // gives the keys back.
    f.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&f));
    bool menuOpened = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, f.RecentJobsMenu, [&] {
      if (!f.RecentJobsMenu->isVisible()) return;
      menuOpened = true;
      f.RecentJobsMenu->hide();
    });
    watch.start(10);
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(menuOpened);
    watch.stop();
    Find<QAction>(*f.RecentJobsMenu, "RecentJob2")->trigger();
    QCOMPARE(Find<QLabel>(f, "StatusText")->text(),
             dialogs::FromCp1251(convert::LoadedMessage((jobs + "/job7_SET.ini").toStdString())));
    QCOMPARE(f.SourcePath, tables.toStdString() + "/src");
    QCOMPARE(dialogs::RecentJobs().value(0), jobs + "/job7_SET.ini");
    QCOMPARE(prompts->folders.size(), opened);
    // Another job through the dialog, cancelled, and a table.
    Find<QAction>(*f.RecentJobsMenu, "OtherJob")->trigger();
    QTest::mouseClick(Find<QLabel>(f, "L1"), Qt::LeftButton);
    QCOMPARE(prompts->folders.mid(opened), (QStringList{jobs, tables}));
    QVERIFY(prompts->errors.isEmpty());
    // A job removed while the menu is open is not loaded as an empty job.
    QVERIFY(QFile::remove(jobs + "/job9_SET.ini"));
    Find<QAction>(*f.RecentJobsMenu, "RecentJob1")->trigger();
    QCOMPARE(prompts->errors, QStringList{jobs + "/job9_SET.ini: файла настроек больше нет"});
    QCOMPARE(f.SourcePath, tables.toStdString() + "/src");
    QCOMPARE(dialogs::RecentJobs().size(), 6);
  }

  // A job that names its tables relative to itself loads them from its own
  // folder, wherever the program was started.
  void relativeTablePathsAreTheJobsFolder() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    {
      QFile job(dir.path() + "/rel_SET.ini");
      QVERIFY(job.open(QIODevice::WriteOnly));
      job.write(
          "[DEF]\r\nPath1=src\r\nPath2=out\r\nStyle=1\r\nFields=1\r\n"
          "[F001]\r\nName=NAME\r\nType=C\r\nSize=20\r\nDec=0\r\n");
    }
    Program p;
    convert::TForm1& f = p.Form1;
    f.show();
    prompts->answers = {dir.path() + "/rel_SET.ini"};
    Find<QPushButton>(f, "Button3")->click();
    QCOMPARE(f.SourcePath, root + "/src");
    QCOMPARE(f.TargetPath, root + "/out");
    QCOMPARE(Find<QTableWidget>(f, "SG1")->rowCount(), 2);
    Find<QPushButton>(f, "Button1")->click();
    QVERIFY(prompts->errors.isEmpty());
    QCOMPARE(TargetRows(root + "/out"), (QStringList{"Ivanov", "Petrova", "Sidorov"}));
  }

  // A job loaded, changed through the grid and the rule list and saved again
  // is the file those changes make: the save takes the job the views show.
  void aLoadedJobEditedThroughTheViewsIsSavedAsShown() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    MakeSource(root + "/src");
    const QByteArray head = QByteArray::fromStdString(
        "[DEF]\r\nPath1=" + root + "/src\r\nPath2=" + root + "/new\r\nDeCode1=1\r\nDeCode2=0\r\n");
    {
      QFile job(dir.path() + "/edit_SET.ini");
      QVERIFY(job.open(QIODevice::WriteOnly));
      job.write(head +
                "Style=1\r\nterm=0\r\nFields=2\r\nCount=2\r\n"
                "[F001]\r\nName=FIO\r\nType=C\r\nSize=30\r\nDec=0\r\n"
                "[F002]\r\nName=AGE\r\nType=N\r\nSize=3\r\nDec=0\r\n"
                "[P000]\r\nType=0\r\nCount=1\r\nF_000=[FIO] equ [NAME]\r\n"
                "[P001]\r\nType=1\r\nStart=2\r\nFinish=3\r\nCount=0\r\n");
    }
    Program p;
    convert::TForm1& f = p.Form1;
    auto* SG1 = Find<QTableWidget>(f, "SG1");
    auto* SG2 = Find<QTableView>(f, "SG2");
    auto* LB = Find<QListView>(f, "LB");
    f.show();
    prompts->answers = {dir.path() + "/edit_SET.ini"};
    Find<QPushButton>(f, "Button3")->click();
    QCOMPARE(GridRows(SG2), (QStringList{"1|FIO|C|30|0", "2|AGE|N|3|0", "||||"}));
    QCOMPARE(Lines(LB), (QStringList{"ВСЕ", "С 2 по 3 строку"}));

    // AGE dragged above FIO, FIO deleted with the key, the source's NAME
    // added by a double click, the first rule deleted.
    SG2->verticalHeader()->moveSection(1, 0);
    QCOMPARE(GridRows(SG2), (QStringList{"1|AGE|N|3|0", "2|FIO|C|30|0", "||||"}));
    SetCurrentRow(SG2, 1);
    QTest::keyClick(SG2, Qt::Key_Delete);
    const QRect name = SG1->visualRect(SG1->model()->index(0, 1));
    // A double click follows a press, as the mouse makes it.
    QTest::mouseClick(SG1->viewport(), Qt::LeftButton, {}, name.center());
    QTest::mouseDClick(SG1->viewport(), Qt::LeftButton, {}, name.center());
    QCOMPARE(GridRows(SG2), (QStringList{"1|AGE|N|3|0", "2|NAME|C|20|0", "||||"}));
    SetCurrentRow(LB, 0);
    f.Item("N6")->trigger();
    QCOMPARE(Lines(LB), QStringList{"С 2 по 3 строку"});

    prompts->answers = {dir.path() + "/edited"};
    Find<QPushButton>(f, "Button2")->click();
    QFile saved(dir.path() + "/edited_SET.ini");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), head +
                                  "Style=1\r\nterm=0\r\nFields=2\r\nCount=1\r\n"
                                  "[F001]\r\nName=AGE\r\nType=N\r\nSize=3\r\nDec=0\r\n"
                                  "[F002]\r\nName=NAME\r\nType=C\r\nSize=20\r\nDec=0\r\n"
                                  "[P000]\r\nType=1\r\nStart=2\r\nFinish=3\r\nCount=0\r\n");
    QVERIFY(prompts->errors.isEmpty());
  }

  // Every window renders; the pictures go to a folder of the test's own.
  void picturesOfEveryWindow() {
    Program p;
    QTemporaryDir dir;
    const QString folder = dir.path();
    const std::pair<QWidget*, const char*> windows[] = {
        {&p.Form1, "TForm1"}, {&p.Form2, "TForm2"}, {&p.Form3, "TForm3"},
        {&p.Form4, "TForm4"}, {&p.Form5, "TForm5"}, {&p.Form6, "TForm6"},
        {&p.Form7, "TForm7"}, {&p.Helps, "THelps"}, {&p.Form8, "TForm8"}};
    for (auto [window, name] : windows) {
      QVERIFY(window->grab().save(folder + "/" + name + ".png"));
    }
  }

 private:
  std::unique_ptr<ScriptedPrompts> prompts;
  QTemporaryDir settings;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
