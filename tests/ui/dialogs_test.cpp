// The dialogs of fieldtransfer on the offscreen platform: the output-field
// dialog's type limits, the number series, the instruction dialogs and the
// rule dialog with its menus, answered as a user would answer them.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "dialogs/dialogs.h"
#include "help/Help.h"
#include "tests/ui/find_widget.h"
#include "tests/ui/scripted_prompts.h"
#include "tests/ui/spoken_language.h"
#include "tests/ui/window_checks.h"

using namespace dialogs;
using testing_support::Find;
using testing_support::Lines;
using testing_support::WhenShown;

namespace {

// Selects exactly the rows whose text is in lines, after clearing any earlier selection. Rows not
// listed stay unselected, names with no matching row are ignored, and an empty list leaves nothing
// selected.
void SelectLines(QListWidget* list, const QStringList& lines) {
  list->clearSelection();
  for (int k = 0; k < list->count(); ++k) {
    if (lines.contains(list->item(k)->text())) list->item(k)->setSelected(true);
  }
}

}  // namespace

// Drives each dialog through its named child widgets and its public slots, then checks the state
// those calls leave. Modal runs are answered by callbacks queued with WhenShown before the dialog
// opens.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the other slots, since the titles and button texts compared below depend on
  // the language set here.
  void initTestCase() { testing_support::SpeakAsTheWindows(); }
  void outputFieldDialogLimitsByType() {
    TForm2 f;
    auto* SE1 = Find<QSpinBox>(f, "SE1");
    auto* CB = Find<QComboBox>(f, "CB");
    auto* SE2 = Find<QSpinBox>(f, "SE2");
    auto* E = Find<QLineEdit>(f, "E");
    QCOMPARE(f.windowTitle(), QStringLiteral(" Настройка поля"));
    QCOMPARE(f.height(), 133);
    QCOMPARE(SE1->value(), 10);
    QCOMPARE(SE1->maximum(), 30);
    // Changing the combo's index alone does not touch the spin boxes; CBChange is called by hand
    // to apply the type's defaults and limits. Index 1 gives width 12 with 2 decimals.
    CB->setCurrentIndex(1);
    f.CBChange();
    QVERIFY(SE1->isEnabled() && SE2->isEnabled());
    QCOMPARE(SE1->value(), 12);
    QCOMPARE(SE2->value(), 2);
    QCOMPARE(SE1->maximum(), 30);
    // Index 3 fixes the width at 8 with no decimals and disables both boxes, so neither can be
    // edited.
    CB->setCurrentIndex(3);
    f.CBChange();
    QVERIFY(!SE1->isEnabled() && !SE2->isEnabled());
    QCOMPARE(SE1->value(), 8);
    QCOMPARE(SE2->value(), 0);
    CB->setCurrentIndex(0);
    f.CBChange();
    // After CBChange for index 0, the width box accepts 255 unclamped, above the 30 it allowed
    // when first built.
    SE1->setValue(255);
    QCOMPARE(SE1->value(), 255);
    // An unknown type letter, or an empty string, falls back to index 0.
    QCOMPARE(TForm2::TypeIndex("M"), 4);
    QCOMPARE(TForm2::TypeIndex("X"), 0);
    QCOMPARE(TForm2::TypeIndex(""), 0);
    // The twenty typed keys pass through the editor's limits and come out as the first ten, in
    // upper case.
    QTest::keyClicks(E, "name_longer_than_ten");
    QCOMPARE(E->text(), QStringLiteral("NAME_LONGE"));
  }

  // The window system writes a caption in its title font beside its buttons:
  // each dialog is as wide as that needs, its laid-out width at least, with
  // its controls in the middle.
  void captionsFitTheirTitleBars() {
    // All seven dialogs are built together because TForm3 takes pointers to the others and to the
    // help window for its menus. TForm4 and TForm8 share one variables table.
    formul::TVars vars;
    TForm2 f2;
    TForm4 f4(nullptr, vars, {});
    TForm5 f5;
    TForm6 f6;
    TForm7 f7;
    TForm8 f8(nullptr, vars);
    help::THelps helps;
    TForm3 f3(nullptr, {{}, {}, &f4, &f5, &f6, &f7, &f8, &helps});
    const struct {
      QDialog* dialog;
      QSize laidOut;
    } dialogs[] = {
        {&f2, {234, 133}}, {&f3, {481, 274}}, {&f4, {248, 369}}, {&f5, {157, 65}},
        {&f6, {223, 102}}, {&f7, {152, 263}}, {&f8, {255, 366}},
    };
    // The required width comes from the platform's title font, so it is computed here rather than
    // fixed.
    const QFontMetrics title(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    // A window menu, a close button and one more that some window systems
    // show anyway, squares as high as the text at least, and the frame.
    const int buttons = 3 * title.height() + 16;
    for (const auto& [dialog, laidOut] : dialogs) {
      const QString caption = dialog->windowTitle();
      const QString where = QStringLiteral("\"%1\": %2 wide, its caption %3")
                                .arg(caption)
                                .arg(dialog->width())
                                .arg(title.horizontalAdvance(caption));
      // Height must match the layout exactly; width may only grow, and only enough to hold the
      // caption plus the buttons.
      QCOMPARE(dialog->height(), laidOut.height());
      QVERIFY2(dialog->width() >= laidOut.width(), qPrintable(where));
      QVERIFY2(dialog->width() >= title.horizontalAdvance(caption) + buttons, qPrintable(where));
      // The union of the direct, non-window children's geometries is the box around all the
      // controls, and its distance to each side is the margin.
      QRect controls;
      for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow()) controls |= child->geometry();
      }
      const int left = controls.left();
      const int right = dialog->width() - 1 - controls.right();
      // Both margins must be at least 8. A dialog widened past its layout must keep its controls
      // centred within a pixel: widened by 20 from margins of 8 and 8, each side becomes 18.
      QVERIFY2(left >= 8 && right >= 8, qPrintable(where));
      if (dialog->width() > laidOut.width())
        QVERIFY2(std::abs(left - right) <= 1, qPrintable(where));
    }
  }

  void numberSeries() {
    TForm6 f;
    auto* SE3 = Find<QSpinBox>(f, "SE3");
    auto* SE1 = Find<QSpinBox>(f, "SE1");
    auto* SE2 = Find<QSpinBox>(f, "SE2");
    // The padding box stays disabled until the check box is clicked.
    QVERIFY(!SE3->isEnabled());
    SE1->setValue(8);
    SE2->setValue(11);
    // Unpadded, the range 8..11 gives each number quoted and comma-separated, both ends included.
    QCOMPARE(f.SeriesText(), std::string("\"8\",\"9\",\"10\",\"11\""));
    Find<QCheckBox>(f, "CB")->click();
    QVERIFY(SE3->isEnabled());
    SE3->setValue(3);
    // With padding 3, each number is filled on the left with zeros to three characters.
    QCOMPARE(f.SeriesText(), std::string("\"008\",\"009\",\"010\",\"011\""));
    SE1->setValue(-5);
    SE2->setValue(-5);
    // A range of one number gives a single item; -5 padded to three comes out as "0-5", with the
    // zero put before the minus sign.
    QCOMPARE(f.SeriesText(), std::string("\"0-5\""));
    QCOMPARE(Find<QPushButton>(f, "Button1")->text(), QStringLiteral("ОК"));  // Cyrillic О and К
  }

  // Each case sets one instruction dialog's controls as a user would, reads them back as an
  // instruction and compares its text form.
  void instructionDialogsBuildEveryForm() {
    formul::TVars vars;
    // Y exists before the lists are prepared, so "var:Y" follows the two fields in every list.
    vars.SetValue("Y", std::string());
    TForm4 f4(nullptr, vars, [] { return QStringList{"NAME", "AGE"}; });
    TForm8 f8(nullptr, vars);
    struct Case {
      InstructionDialog* dialog;
      int action;
      QString target;
      QString source;
      QStringList parts;
      QString constant;
      int from, to;
      QString text;
    } cases[] = {
        {&f4, 0, "NAME", "FIO", {}, "", 1, 1, "[NAME] equ [FIO]"},
        {&f4, 0, "NAME", "var:Y", {}, "", 1, 1, "[NAME] equ #Y#"},
        {&f4, 1, "NAME", "", {"FIO", "var:Y"}, "", 1, 1, "[NAME] & {FIO,var:Y}"},
        {&f4, 1, "NAME", "", {}, "", 1, 1, "[NAME] & {}"},
        {&f4, 2, "NAME", "", {}, "abc", 1, 1, "[NAME] := \"abc\""},
        {&f4, 3, "NAME", "", {}, "", 1, 1, "[NAME] new "},
        {&f4, 4, "NAME", "FIO", {}, "", 2, 4, "[NAME] copy [FIO]:2..4"},
        {&f8, 0, "X", "FIO", {}, "", 1, 1, "#X# equ [FIO]"},
        {&f8, 3, "X", "", {}, "", 1, 1, "#X# del"},
        {&f8, 4, "X", "var:Y", {}, "", 1, 3, "#X# copy #Y#:1..3"},
    };
    for (const Case& c : cases) {
      InstructionDialog& d = *c.dialog;
      // The lists are refilled for each case from the given fields plus the known variables, and
      // the source combo is left with no current item.
      d.PrepareLists({"FIO", "AGE"});
      QCOMPARE(Lines(Find<QListWidget>(d, "LB")).mid(0, 3), (QStringList{"FIO", "AGE", "var:Y"}));
      QCOMPARE(Find<QComboBox>(d, "CB3")->currentIndex(), -1);  // no source until one is picked
      Find<QComboBox>(d, "CB1")->setCurrentIndex(c.action);
      // CB1Change must follow the index change, because it is what enables the controls that the
      // chosen action needs.
      d.CB1Change();
      // When the target combo is editable, the name is typed as edit text; otherwise an existing
      // item is chosen by its text.
      if (Find<QComboBox>(d, "CB2")->isEditable()) {
        Find<QComboBox>(d, "CB2")->setEditText(c.target);  // a new variable name is typed
      } else {
        Find<QComboBox>(d, "CB2")->setCurrentText(c.target);
      }
      Find<QComboBox>(d, "CB3")->setCurrentText(c.source);
      SelectLines(Find<QListWidget>(d, "LB"), c.parts);
      Find<QLineEdit>(d, "E")->setText(c.constant);
      Find<QSpinBox>(d, "SE1")->setValue(c.from);
      Find<QSpinBox>(d, "SE2")->setValue(c.to);
      // ReadInstruction turns the controls into d.Instr. InstructionText renders that in cp1251,
      // which is converted back for the comparison.
      d.ReadInstruction();
      QCOMPARE(FromCp1251(formul::InstructionText(d.Instr)), c.text);
    }
    // Reading "#X# ..." made X known: it is listed the next time.
    QCOMPARE(vars.Count(), std::size_t{2});
    // With one field, its entry and Y come first, so X, which the TForm8 cases registered, is at
    // index 2.
    f4.PrepareLists({"FIO"});
    QCOMPARE(Find<QComboBox>(f4, "CB3")->itemText(2), QStringLiteral("var:X"));
    // Groups follow the action; the range cannot end before it starts.
    Find<QComboBox>(f4, "CB1")->setCurrentIndex(4);
    f4.CB1Change();
    QVERIFY(Find<QComboBox>(f4, "CB3")->isEnabled() && Find<QSpinBox>(f4, "SE1")->isEnabled() &&
            !Find<QLineEdit>(f4, "E")->isEnabled());
    Find<QComboBox>(f4, "CB1")->setCurrentIndex(2);
    f4.CB1Change();
    QVERIFY(!Find<QComboBox>(f4, "CB3")->isEnabled() && !Find<QSpinBox>(f4, "SE1")->isEnabled() &&
            Find<QLineEdit>(f4, "E")->isEnabled());
    // An end set below the start is raised to the start: 2 becomes 5.
    Find<QSpinBox>(f4, "SE1")->setValue(5);
    Find<QSpinBox>(f4, "SE2")->setValue(2);
    QCOMPARE(Find<QSpinBox>(f4, "SE2")->value(), 5);
  }

  void ruleDialog() {
    formul::TVars vars;
    testing_support::ScriptedPrompts prompts;
    // The scripted prompts answer every confirmation with no and hand out the typed answers in
    // order. They are installed for the whole program, so the last line removes them.
    prompts.confirm = false;
    SetPrompts(&prompts);
    QStringList outputs;
    // outputs is captured by reference, so the later assignment of A, B and C is what the
    // instruction menu sees.
    TForm4 f4(nullptr, vars, [&] { return outputs; });
    TForm5 f5;
    TForm6 f6;
    TForm7 f7;
    TForm8 f8(nullptr, vars);
    help::THelps helps;
    TForm3 f(nullptr, {[&] { return outputs; },
                       [] {
                         return QStringList{"FIO", "AGE"};
                       },
                       &f4, &f5, &f6, &f7, &f8, &helps});
    auto* SE1 = Find<QSpinBox>(f, "SE1");
    auto* E = Find<QLineEdit>(f, "E");
    auto* Button1 = Find<QPushButton>(f, "Button1");
    auto* LB = Find<QListWidget>(f, "LB");
    QCOMPARE(f.windowTitle(), QStringLiteral("настройка правила"));
    QCOMPARE(f.height(), 274);
    // The first rule type starts checked, with neither the range nor the formula editable.
    QVERIFY(Find<QRadioButton>(f, "RB1")->isChecked() && !SE1->isEnabled() && !E->isEnabled());

    // Summaries on OK; Cancel keeps the caller's text.
    f.SelectType(1);
    QVERIFY(SE1->isEnabled() && !E->isEnabled());
    SE1->setValue(3);
    Find<QSpinBox>(f, "SE2")->setValue(7);
    // The click is queued before Run, which blocks until the dialog closes; Accepted and Waiting
    // report the outcome.
    WhenShown([&] { Button1->click(); });
    f.Run();
    QVERIFY(f.Accepted && !f.Waiting);
    // The range type summarises the two spin boxes, so 3 and 7 give this text.
    QCOMPARE(f.RuleText, QStringLiteral("С 3 по 7 строку"));
    f.SelectType(4);
    QVERIFY(E->isEnabled());
    f.RuleText = "before";
    WhenShown([&] { Find<QPushButton>(f, "Button2")->click(); });
    f.Run();
    QVERIFY(!f.Accepted);
    QCOMPARE(f.RuleText, QStringLiteral("before"));
    WhenShown([&] { Button1->click(); });
    f.Run();
    QCOMPARE(f.RuleText, QStringLiteral("~Задано формулой"));

    // Formula menu: operators, a field, a value, a series, fields.
    E->clear();
    WhenShown([&] { Find<QPushButton>(f5, "Button2")->click(); });
    f.Item("N5")->trigger();  // cancelled: nothing
    QCOMPARE(E->text(), QString());
    WhenShown([&] {
      Find<QComboBox>(f5, "CB")->setCurrentText("AGE");
      Find<QPushButton>(f5, "Button1")->click();
    });
    f.Item("N5")->trigger();
    f.Item("N22")->trigger();
    // Items append in trigger order, each followed by a space: the chosen field, an operator, the
    // prompted value (quoted with its inner quote left as typed), then two more operators.
    prompts.answers = {QStringLiteral("1\"8")};
    f.Item("N6")->trigger();
    f.Item("and1")->trigger();
    f.Item("in1")->trigger();
    QCOMPARE(prompts.asked, (QStringList{"Значение|Введите значение:"}));
    QCOMPARE(E->text(), QStringLiteral("[AGE] =< \"1\"8\" && in "));
    E->clear();
    WhenShown([&] {
      Find<QCheckBox>(f6, "CB")->setChecked(false);
      Find<QSpinBox>(f6, "SE1")->setValue(1);
      Find<QSpinBox>(f6, "SE2")->setValue(3);
      Find<QPushButton>(f6, "Button1")->click();
    });
    // The series dialog, unpadded from 1 to 3, appends the quoted list; N10 then appends the
    // selected fields in brackets, joined by commas.
    f.Item("N8")->trigger();
    WhenShown([&] {
      SelectLines(Find<QListWidget>(f7, "LB"), {"FIO", "AGE"});
      Find<QPushButton>(f7, "Button1")->click();
    });
    f.Item("N10")->trigger();
    QCOMPARE(E->text(), QStringLiteral("\"1\",\"2\",\"3\" [FIO],[AGE]"));

    // Instruction menu: nothing without output fields; "new" for the others.
    LB->clear();
    // With no output fields, N1 adds no line.
    f.Item("N1")->trigger();
    QCOMPARE(LB->count(), 0);
    outputs = {"A", "B", "C"};
    LB->addItem("[B] equ [X]");
    // N3 adds a "new" line for each output field that no line targets yet. Names match exactly, so
    // "[b]" does not count for B and B gets its own line.
    f.Item("N3")->trigger();
    QCOMPARE(Lines(LB), (QStringList{"[B] equ [X]", "[A] new", "[C] new"}));
    LB->clear();
    LB->addItem("[b] equ [x]");
    f.Item("N3")->trigger();
    QCOMPARE(Lines(LB), (QStringList{"[b] equ [x]", "[A] new", "[B] new", "[C] new"}));
    WhenShown([&] {
      Find<QComboBox>(f4, "CB1")->setCurrentIndex(2);
      Find<QComboBox>(f4, "CB2")->setCurrentText("B");
      Find<QLineEdit>(f4, "E")->setText("x");
      Find<QPushButton>(f4, "Button1")->click();
    });
    // N1 runs TForm4, which is answered by the queued callback, and appends the accepted
    // instruction after the four lines.
    f.Item("N1")->trigger();
    WhenShown([&] {
      Find<QComboBox>(f8, "CB1")->setCurrentIndex(3);
      Find<QComboBox>(f8, "CB2")->setEditText("V");
      Find<QPushButton>(f8, "Button1")->click();
    });
    // N9 runs TForm8; reading the instruction with the typed name V also registers V in vars.
    f.Item("N9")->trigger();
    QCOMPARE(Lines(LB).mid(4), (QStringList{"[B] := \"x\"", "#V# del"}));
    QVERIFY(vars.Find("V"));
    LB->setCurrentRow(0);
    // With row 0 current, N2 removes one line, so six become five.
    f.Item("N2")->trigger();
    QCOMPARE(LB->count(), 5);
    f.Item("N25")->trigger();  // no action
    QCOMPARE(LB->count(), 5);

    // "Справка" holds the dialog until the help closes.
    WhenShown([&] {
      QVERIFY(helps.OpenFlag);
      helps.close();
    });
    // The trigger returns only after the help window closes; the callback sees OpenFlag set while
    // the window is shown.
    f.Item("N24")->trigger();
    QVERIFY(!helps.OpenFlag);
    SetPrompts(nullptr);
  }
};

// QTEST_MAIN builds the application object and runs each private slot in order, initTestCase
// first.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
