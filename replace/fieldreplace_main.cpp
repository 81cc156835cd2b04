// fieldreplace: one window that replaces a field of table A by key from table B.
#include <QApplication>

#include "dbf/messages.h"
#include "dbf/start_up.h"
#include "dialogs/window_common.h"
#include "replace/Unit1_2.h"

int main(int argc, char** argv) {
  dbf::TakeFileSizeLimitAsFullDisk();
  dbf::SpeakLanguage(dbf::Language::kRussian);
  QApplication app(argc, argv);
  dialogs::SetUpApplication(QStringLiteral("fieldreplace"), QStringLiteral("fieldreplace"));
  replace::TForm1 form;
  // A tool window does not end the program by default; this one is the program.
  form.setAttribute(Qt::WA_QuitOnClose, true);
  form.show();
  return app.exec();
}
