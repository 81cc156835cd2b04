// Unit1: the main window of fieldtransfer, "Тальвир: редактирование/перенос
// полей". It holds the job being prepared — source and target table, code
// pages, mode, output fields and rules — and runs it, saves it and loads it
// through the conversion core.
#pragma once

#include <QElapsedTimer>
#include <QGroupBox>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/job_model.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableView;
class QTableWidget;

namespace dialogs {
class TForm2;
class TForm3;
class TPreviewForm;
class WarningsButton;
}  // namespace dialogs

namespace convert {

// A labelled group of radio buttons in columns, with an item index (-1: none).
class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  RadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
  int ItemIndex() const;
  void SetItemIndex(int index);  // -1 leaves no item chosen
  QAbstractButton* Button(int index) const;
  void LayOut();  // the items in equal columns

 private:
  QButtonGroup* group_;
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // state: the program's run state, which the window's runs work on.
  explicit TForm1(formul::RunState& state, QWidget* parent = nullptr);
  ~TForm1() override;
  void SetDialogs(dialogs::TForm2* form2, dialogs::TForm3* form3);

  QLabel* Label2;
  QLabel* L1;
  RadioGroup* RG1;
  QTableWidget* SG1;
  QLabel* Label3;
  QLabel* L2;
  RadioGroup* RG2;
  // Beside each "Кодировка": the code page the chosen table's text, mark or
  // .cpg shows, as the run takes it (KnownCodePageText), so that it is seen
  // before a choice.
  QLabel* CP1;
  QLabel* CP2;
  QTableView* SG2;  // shows OutputFieldsModel
  QCheckBox* CB1;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QLabel* Label1;
  QListView* LB;  // shows RulesModel
  RadioGroup* RG3;
  QStatusBar* SB;
  QLabel* StatusText;
  // "Предупреждения (N)" beside the status text: everything the last run
  // warned of (clashes of code pages, what its reads found amiss, numbers
  // cut, look-alikes, a change set aside), kept until the next run.
  dialogs::WarningsButton* Warnings;
  QProgressBar* Progress;
  QPushButton* StopButton;
  QMenu* PopupMenu1;
  QMenu* PopupMenu2;
  QMenu* PopupMenu3;
  QMenu* PopupMenu4;  // of L2: "Просмотр таблицы" of the target, once it exists
  // Button3's menu while there are jobs to offer again: the last jobs loaded
  // or saved, the last one first, and another file through the dialog.
  QMenu* RecentJobsMenu;
  // The source table's preview, made on first use; its code page is RG1's.
  dialogs::TPreviewForm* Preview = nullptr;
  // The target's, read with RG2's code page, so that what a run wrote shows.
  dialogs::TPreviewForm* TargetPreview = nullptr;

  std::string SourcePath;  // without extension; native
  std::string TargetPath;
  // The rules, in the order LB shows them.
  const std::vector<formul::_Rec>& Rules() const;

  // Puts a text (code page 1251) into the status line and lets the window
  // process its events.
  void ShowStatus(const std::string& text);
  // The rows of a run in the progress bar and the status line, painted at
  // most twenty times a second.
  void ShowRows(std::size_t done, std::size_t total);
  void RefreshSourceFields();
  void RefreshTargetFields();
  // The job the window holds.
  ConversionJob Job() const;
  // The output fields SG2 shows, code page 1251.
  std::vector<OutputField> OutputFields() const;
  void SetOutputFields(const std::vector<OutputField>& fields);
  // The menu item of a context menu by object name (N1 .. N9).
  QAction* Item(const QString& name) const;
  // Moves output row `from` to position `to` (1-based rows, as dragging does).
  void MoveOutputRow(int from, int to);
  // Asks a running conversion to stop after the current row, or to give up
  // waiting for a table another run holds.
  void StopRun();

 public slots:
  void L1Click();
  void L2Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();  // the dialog Open2, then the job chosen is loaded
  void LoadJobFile(const QString& file);
  // Raises JobError while the output fields are unknown: none shown, and
  // the target's could not be read (targetFieldsUnread_).
  void RefuseUnreadFields() const;
  void LBDblClick();
  void N5Click();  // rule list: "Добавить"
  void N7Click();  // "Изменить"
  void N6Click();  // "Удалить"
  void SG1DblClick();
  void N2Click();   // source list: "Добавить"
  void N4Click();   // "Заменить"
  void N8Click();   // "Добавить все"
  void N9Click();   // "Просмотр таблицы"
  void N10Click();  // "Просмотр таблицы" of the target
  void SG2DblClick();
  void N3Click();  // output list: "Изменить/добавить"
  void N1Click();  // "          Удалить"
  void SG2RowMoved(int from, int to);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Closed during a run, the window stops the run first, as "Стоп" does,
  // and closes once the target is as it was.
  void closeEvent(QCloseEvent* event) override;

 private:
  dialogs::TPreviewForm* MakePreview(RadioGroup* codePages);
  // Runs a handler; an error it raises is shown with its own message and
  // the window keeps its state.
  template <typename F>
  void Guarded(F&& handler);
  void EditRule(int k);
  // The file chosen in the dialog or dropped on the table's label.
  void ChooseSource(const QString& file);
  // SourcePath shown with its fields: those given, read when it was chosen,
  // or else read now.
  void ShowSource(std::optional<dbf::TDBF_Fields> fields);
  void ChooseTarget(const QString& file);
  // Button3 offers the recent jobs once there are some.
  void UpdateRecentJobs();
  void FillRecentJobsMenu();
  // A job of the menu, unless it was removed meanwhile.
  void LoadRecentJob(const QString& file);
  void EditOutputRow(int r);
  void AppendSourceRow(int sourceRow);
  // The target's name and what depends on its being chosen, its fields aside.
  void ShowTarget();
  // What the table shows of its code page, beside its "Кодировка".
  static void ShowCodePage(QLabel* label, const std::string& tablePath);
  void SetRunning(bool running);
  // A new action of the user: the last one's message leaves the status line.
  void NewAction();
  // Opens the help from the main window (F1).
  void ShowHelp();
  // Asked every few hundredths of a second while a table another run holds
  // is waited for: tells the wait in the status line and lets the window
  // answer, so that "Стоп" ends it. True when it is to end.
  bool WaitGivenUp();
  // After a run that was stopped: the window as before it, closed if asked.
  void StoppedRun();

  formul::RunState& state_;
  OutputFieldsModel* outputFields_;
  RulesModel* rules_;
  dialogs::TForm2* form2_ = nullptr;
  dialogs::TForm3* form3_ = nullptr;
  bool running_ = false;
  bool stopRequested_ = false;
  // The grids are enabled once a target is chosen; a run disables them and
  // gives back what they were.
  bool gridsEnabledBeforeRun_ = false;
  QElapsedTimer lastPaint_;
  QElapsedTimer waitStart_;  // of the wait under way
  // The target's fields could not be read when it was last chosen or
  // loaded: the next load of it reads them afresh, and an empty list shown
  // meanwhile is not saved as the job's.
  bool targetFieldsUnread_ = false;
  QElapsedTimer waitAsked_;  // since the wait last asked
  std::size_t lastRowTold_ = SIZE_MAX;
  bool closeAfterRun_ = false;
};

}  // namespace convert
