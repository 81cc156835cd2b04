// What the windows of both programs share beyond their own controls:
//
//   SetUpApplication   names, icon, the window font and Qt's Russian texts,
//                      once at start.
//   UseWindowFont      the font every window and dialog is laid out for.
//   FromCp1251,        the core's text (code page 1251) and the windows'
//   ToCp1251           Unicode.
//   Captions           a caption list of rules/captions.h as a QStringList.
//   MakeLabel          a fixed label at its place in a window.
//   Name               widgets named as their members are.
//   NamePart           the file name part of a path.
//   ShowTablePath      a table label that shows the file name and keeps the
//                      whole path in its tooltip.
//   MakeClickable      the look of a label that acts on a click.
//   MakeKeyboardChooser  a clickable label reached with Tab and chosen with
//                      Enter or Space.
//   AddShortcut        a key of the window, told in its control's tooltip.
//   WarningsButton     "Предупреждения (N)" beside a status text, opening
//                      every warning of the last run.
//   RunWarnings        the warnings a run tells, its tables' own included.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

class QAction;
class QDialog;
class QKeySequence;
class QLabel;
class QWidget;

namespace dialogs {

// The family the windows ask for; SetUpApplication makes it available.
inline const QString kWindowFontFamily = QStringLiteral("Tahoma");

// Sets the application and desktop names and the icon, loads the
// Tahoma-compatible font (or names a stand-in of close metrics when it is not
// installed) and Qt's Russian translations, whatever the locale. No display
// name is set, so the window system shows each window's own caption.
void SetUpApplication(const QString& name, const QString& desktopName);
// The family texts are drawn with when the windows ask for Tahoma.
QString WindowFontFamily();
// Sets the window font on a top-level window or dialog; its controls take it.
void UseWindowFont(QWidget* window);

// Texts of the core are code page 1251; the windows show Unicode. A
// character without a 1251 form becomes "?".
QString FromCp1251(const std::string& text);
std::string ToCp1251(const QString& text);

// A caption list of rules/captions.h as the windows show it.
template <std::size_t N>
QStringList Captions(const std::array<const char*, N>& utf8) {
  QStringList list;
  for (const char* caption : utf8)
    list << QString::fromUtf8(caption);
  return list;
}

// A label with caption at geometry in parent.
QLabel* MakeLabel(QWidget* parent, const QString& caption, QRect geometry);

// Widgets carry their members' names, so tests and tools can find them
// without reaching into the window.
void Name(std::initializer_list<std::pair<const char*, QWidget*>> widgets);

// The file name part of a path, as the windows show it.
QString NamePart(const std::string& path);

// label shows shown, a table's path or file name; when it is wider than the
// label, the folder part is elided in the middle so that the file name stays
// whole. The tooltip holds the whole path and what a click does.
void ShowTablePath(QLabel* label, const QString& shown, const QString& path,
                   const QString& clickHint);
// A pointing hand over the label and the tooltip clickHint.
void MakeClickable(QLabel* label, const QString& clickHint);

// The label takes the focus from Tab and a click, shows it underlined, and
// runs choose on Enter or Space, as a click on it does.
void MakeKeyboardChooser(QLabel* label, std::function<void()> choose);

// key runs act while window is the active window. When control is given, its
// tooltip ends with the key, so that the key can be learnt where it is used.
QAction* AddShortcut(QWidget* window, const QKeySequence& key, std::function<void()> act,
                     QWidget* control = nullptr);

// The warnings of a run, kept whole: the button says how many there are and
// opens a window listing them one a line, to be read, selected and copied.
// Hidden while there are none.
class WarningsButton : public QPushButton {
 public:
  explicit WarningsButton(QWidget* parent);
  void SetWarnings(const QStringList& warnings);
  const QStringList& Warnings() const { return warnings_; }
  // The window, once opened (object name "WarningsForm", its text "Text").
  QDialog* List() const { return list_; }
  void ShowList();

 private:
  QStringList warnings_;
  QDialog* list_ = nullptr;
};

// Gathers the warnings of one run as the windows show them (UTF-8, already in
// the language spoken): those handed to Add (a RunProgress's Warning) and, while it lives, those
// the table code tells on its own (a stopped run's change set aside, a file left behind), which
// would otherwise go to standard error. Safe from any thread.
class RunWarnings {
 public:
  RunWarnings();
  ~RunWarnings();
  RunWarnings(const RunWarnings&) = delete;
  RunWarnings& operator=(const RunWarnings&) = delete;
  void Add(const std::string& utf8);
  QStringList Lines() const;

 private:
  mutable std::mutex mutex_;
  QStringList lines_;
};

}  // namespace dialogs
