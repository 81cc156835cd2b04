// A saved job run from the main window, as a user runs it: the job file is
// opened with the load button, then the run button is pressed. The window is
// drawn on the offscreen platform; status line and progress bar work as on
// screen. Exits non-zero when the run does not finish.
//
// usage: window_run JOB_SET.ini
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <cstdio>

#include "convert/Program.h"

namespace {

// Answers the load button's file dialog with the job; reports errors.
class JobPrompts : public dialogs::Prompts {
 public:
  explicit JobPrompts(QString job) : job_(std::move(job)) {}
  QString OpenFileName(QWidget*, const QString&, dialogs::FileChoice, const QString&) override {
    return job_;
  }
  QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  std::optional<QString> InputText(QWidget*, const QString&, const QString&,
                                   const QString&) override {
    return std::nullopt;
  }
  void ShowError(QWidget*, const QString& message) override {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    failed = true;
  }
  bool Confirm(QWidget*, const QString&) override { return false; }
  bool failed = false;

 private:
  QString job_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_run JOB_SET.ini\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  JobPrompts prompts(QString::fromLocal8Bit(argv[1]));
  dialogs::SetPrompts(&prompts);
  convert::Program program;
  convert::TForm1& form = program.Form1;
  form.show();
  form.Button3->click();
  if (prompts.failed) return 1;
  form.Button1->click();
  const bool done = form.StatusText->text() == QStringLiteral("Конвертирование завершено");
  dialogs::SetPrompts(nullptr);
  return prompts.failed || !done ? 1 : 0;
}
