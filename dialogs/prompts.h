// The file dialogs, the input box and the message boxes of both programs'
// windows, behind one seam so that tests answer them without a person.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace dialogs {

// What a file dialog for reading accepts.
enum class FileChoice {
  Existing,  // only a file that is there (a table to read from)
  AnyName,   // any name: a settings file that is not there loads as one without keys
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // The chosen file, or an empty text when cancelled; the dialog opens in
  // folder (empty: the working folder).
  virtual QString OpenFileName(QWidget* parent, const QString& filter, FileChoice choice,
                               const QString& folder) = 0;
  virtual QString SaveFileName(QWidget* parent, const QString& filter, const QString& suffix,
                               const QString& folder) = 0;
  // The text typed, or nothing when cancelled.
  virtual std::optional<QString> InputText(QWidget* parent, const QString& title,
                                           const QString& prompt, const QString& initial) = 0;
  // A message box under the program's name.
  virtual void ShowError(QWidget* parent, const QString& message) = 0;
  // Whether the user answers the question with yes.
  virtual bool Confirm(QWidget* parent, const QString& question) = 0;
};

// Qt's own dialogs, or what a test installed.
Prompts& CurrentPrompts();
void SetPrompts(Prompts* prompts);  // nullptr: Qt's own dialogs

}  // namespace dialogs
