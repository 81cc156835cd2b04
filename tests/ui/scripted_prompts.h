// The file dialogs, input boxes and message boxes of both programs, answered
// by a test: answers come from a queue (an empty text once it runs out, as a
// cancel), and the error messages and the dialogs' filters and folders are
// kept.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

#include "dialogs/prompts.h"

namespace testing_support {

// The seam of both programs' windows.
class ScriptedPrompts : public dialogs::Prompts {
 public:
  QString OpenFileName(QWidget*, const QString& filter, dialogs::FileChoice choice,
                       const QString& folder) override {
    filters << filter;
    choices << choice;
    folders << folder;
    return Next();
  }
  QString SaveFileName(QWidget*, const QString& filter, const QString&,
                       const QString& folder) override {
    filters << filter;
    folders << folder;
    return Next();
  }
  std::optional<QString> InputText(QWidget*, const QString& title, const QString& prompt,
                                   const QString&) override {
    asked << title + "|" + prompt;
    return Next();
  }
  void ShowError(QWidget*, const QString& message) override { errors << message; }
  bool Confirm(QWidget*, const QString& question) override {
    questions << question;
    return confirm;
  }
  std::deque<QString> answers;
  QStringList filters;
  QStringList errors;
  QList<dialogs::FileChoice> choices;  // of the open dialogs, in order
  QStringList folders;                 // the file dialogs opened in, in order
  QStringList asked;                   // the input boxes, as "title|prompt"
  QStringList questions;
  bool confirm = true;

 private:
  QString Next() {
    if (answers.empty()) return {};
    QString a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace testing_support
