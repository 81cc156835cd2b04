// The file dialogs and message boxes of the window, behind one seam so that
// tests can answer them without a person.
#pragma once

#include <QString>

class QWidget;

namespace replace {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // The chosen file, or an empty text when the user cancelled.
  virtual QString OpenFileName(QWidget* parent, const QString& filter) = 0;
  virtual void ShowError(QWidget* parent, const QString& message) = 0;
};

// Qt's own dialogs, or what a test installed.
Prompts& CurrentPrompts();
// nullptr goes back to Qt's dialogs.
void SetPrompts(Prompts* prompts);

}  // namespace replace
