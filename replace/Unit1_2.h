// Unit1_2: the one window of fieldreplace. "В Базе: <A>, заменить из базы:
// <B>; Значение поля [CB1] являющееся интексом поля [CB2] Заменить значением
// из поля [CB3]" — in table A, the value of field CB1, being a key of field
// CB2 of table B, is replaced with the value of field CB3 of B.
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QMenu;
class QPushButton;

namespace dialogs {
class TPreviewForm;
class WarningsButton;
}  // namespace dialogs

namespace replace {

// A label that reacts to clicks.
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);

  QLabel* Label1;
  ClickLabel* L1;
  QLabel* Label3;
  ClickLabel* L2;
  QLabel* Label5;
  QComboBox* CB1;
  QLabel* Label6;
  QComboBox* CB2;
  QLabel* Label7;
  QComboBox* CB3;
  QPushButton* Button1;
  // Beside the button: B's character keys compared without the blanks at
  // their end, as A's values are (ReplaceOptions::TrimKeys). Off at first,
  // then as the user last left it.
  QCheckBox* TrimKeys;
  // What the last pass did, under the button: "Записей прочитано: 1000,
  // заменено: 812, без пары в B: 188"; kept until the next action (a table
  // or a field chosen, the button pressed again).
  QLabel* StatusText;
  // "Предупреждения (N)" below the result, after a pass that met some:
  // numbers too wide for A's field cut, texts too long for it cut, keys of
  // B that end in blanks, what the tables' reads found amiss, a change set
  // aside. Opens them all, to be read and copied.
  dialogs::WarningsButton* Warnings;
  // Right click on L1 and L2: "Просмотр таблицы" (N1, N2), usable once the
  // table is chosen. The previews, made on first use, open on "Нет", as the
  // replacement reads the tables; their own choice changes nothing here.
  QMenu* PopupMenu1;
  QMenu* PopupMenu2;
  dialogs::TPreviewForm* PreviewA = nullptr;
  dialogs::TPreviewForm* PreviewB = nullptr;

  std::string PathA;  // table A without extension; empty until chosen
  std::string PathB;

 public slots:
  void L1Click();
  void L2Click();
  void Button1Click();
  void N1Click();  // preview of table A
  void N2Click();  // preview of table B
  // Asks a pass under way to stop; A stays as it was.
  void StopPass();

 protected:
  // Closed while a pass waits for a held table, the window gives up the
  // wait, A unchanged, and closes then.
  void closeEvent(QCloseEvent* event) override;

 private:
  bool passing_ = false;
  bool stopRequested_ = false;
  // The controls a pass must not see changed while it runs.
  void SetPassing(bool passing);
  // Shows the result line and the notices below it, the window grown to
  // hold them; nothing shown, the window has its first size.
  void ShowResult(const QString& result, const QStringList& notices);
  bool closeAfterPass_ = false;
  // The height the lines below the button add to the window.
  int shownBelow_ = 0;
  // The file chosen in the dialog, or an empty text when it was cancelled.
  QString ChooseTable();
  // Choose file as table A or B, from the dialog or dropped on the label.
  void ChooseA(const QString& file);
  void ChooseB(const QString& file);
  // The table's field names, or nothing when it cannot be read: the user is
  // told why.
  std::optional<QStringList> FieldNamesOf(const std::string& tablePath);
  // Adds names to the end of the list; its choice stays.
  void AppendFieldNames(QComboBox* list, const QStringList& names);
  void ShowPreview(dialogs::TPreviewForm*& preview, const std::string& path);
};

}  // namespace replace
