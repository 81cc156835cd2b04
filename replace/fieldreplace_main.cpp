// fieldreplace: one window that replaces a field of table A by key from table B.
#include <QApplication>

#include "dbf/messages.h"
#include "dbf/start_up.h"
#include "dialogs/remembered.h"
#include "dialogs/window_common.h"
#include "replace/Unit1_2.h"

int main(int argc, char** argv) {
  dbf::TakeFileSizeLimitAsFullDisk();
  QApplication app(argc, argv);
  // After the application: starting, Qt sets the locale from the
  // environment; the window speaks Russian whatever it says.
  dbf::SpeakLanguage(dbf::Language::kRussian);
  dialogs::SetUpApplication(QStringLiteral("fieldreplace"), QStringLiteral("fieldreplace"));
  // The folder of the tables and the window's place, kept from one start to
  // the next.
  dialogs::RememberBetweenSessions(QStringLiteral("fieldreplace"));
  replace::TForm1 form;
  // A tool window does not end the program by default; this one is the program.
  form.setAttribute(Qt::WA_QuitOnClose, true);
  form.show();
  return app.exec();
}
