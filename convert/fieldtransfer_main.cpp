// fieldtransfer ("Тальвир"): the main window and its dialogs over the
// conversion core.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <string>

#include "convert/Program.h"
#include "dbf/messages.h"
#include "dbf/start_up.h"
#include "dialogs/dialogs.h"
#include "dialogs/remembered.h"
#include "dialogs/window_common.h"
#include "help/trees.h"

namespace {

// Qt has no general handler for errors that escape an event: this is the
// program's, showing the error's own message; the windows keep their state.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      dialogs::CurrentPrompts().ShowError(activeWindow(), QString::fromStdString(e.what()));
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  dbf::TakeFileSizeLimitAsFullDisk();
  // Already for the log's failure, told before the windows exist.
  dbf::SpeakLanguage(dbf::Language::kRussian);
  // Start-up before the application: the log with its start line. The run
  // state (no source rows, an empty variables table, 10 as the record and
  // header bytes) is made with the windows.
  std::string logFailure;
  try {
    trees::OpenLog();
  } catch (const std::exception& e) {
    logFailure = e.what();
  }

  Application app(argc, argv);
  // Starting, Qt has set the locale from the environment again; the windows
  // speak Russian whatever it says.
  dbf::SpeakLanguage(dbf::Language::kRussian);
  // The application title; every window keeps its own caption.
  dialogs::SetUpApplication(QStringLiteral("Тальвир"), QStringLiteral("fieldtransfer"));
  // Folders, window places and recent jobs, kept from one start to the next.
  dialogs::RememberBetweenSessions(QStringLiteral("fieldtransfer"));
  if (!logFailure.empty()) {
    // Without its log the program does not start.
    QMessageBox::critical(nullptr, QStringLiteral("Тальвир"), QString::fromStdString(logFailure));
    return 1;
  }

  // The windows, once each, in their order; only the main one is shown.
  convert::Program program;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    program.Form1.move(screen->availableGeometry().center() - program.Form1.rect().center());
  }
  program.Form1.show();
  const int result = app.exec();
  trees::CloseLog();
  return result;
}
