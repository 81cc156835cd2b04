#include "dialogs/prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "dialogs/window_common.h"

namespace dialogs {

namespace {

class QtPrompts final : public Prompts {
 public:
  QString OpenFileName(QWidget* parent, const QString& filter, FileChoice choice,
                       const QString& folder) override {
    QFileDialog dialog(parent, QString(), folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(choice == FileChoice::Existing ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
    return Chosen(dialog);
  }
  // The proposed extension is not handed to Qt, which would add it after a
  // dot ("MyJob._SET.ini"); the settings-file name rule adds "_SET.ini".
  QString SaveFileName(QWidget* parent, const QString& filter, const QString&,
                       const QString& folder) override {
    QFileDialog dialog(parent, QString(), folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    return Chosen(dialog);
  }
  std::optional<QString> InputText(QWidget* parent, const QString& title, const QString& prompt,
                                   const QString& initial) override {
    QInputDialog dialog(parent);
    // A window of its own takes the application's font, not its owner's.
    if (parent) dialog.setFont(parent->window()->font());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(initial);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
  }
  // Under "Тальвир" in fieldtransfer and "fieldreplace" in fieldreplace.
  void ShowError(QWidget* parent, const QString& message) override {
    QMessageBox::critical(parent, QApplication::applicationName(), message);
  }
  bool Confirm(QWidget* parent, const QString& question) override {
    return QMessageBox::question(parent, QApplication::applicationName(), question) ==
           QMessageBox::Yes;
  }

 private:
  static QString Chosen(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.selectedFiles().value(0);
  }
};

Prompts* g_prompts = nullptr;

}  // namespace

Prompts& CurrentPrompts() {
  static QtPrompts qt;
  return g_prompts ? *g_prompts : qt;
}

void SetPrompts(Prompts* prompts) {
  g_prompts = prompts;
}

}  // namespace dialogs
