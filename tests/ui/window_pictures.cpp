// Pictures of the real windows for the README's walkthrough, made on the
// offscreen platform: fieldtransfer with the example job loaded, its rule
// dialog, the finished run and the target's preview, and fieldreplace after
// a replacement, its result under the button.
//
// usage: window_pictures EXAMPLES_DIR OUTPUT_DIR
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>

#include "convert/Program.h"
#include "dialogs/preview.h"
#include "dialogs/window_common.h"
#include "replace/Unit1_2.h"
#include "tests/ui/find_widget.h"
#include "tests/ui/scripted_prompts.h"
#include "tests/ui/spoken_language.h"

namespace {

using testing_support::Find;

bool Save(QWidget& window, const QString& folder, const char* name) {
  window.show();
  QApplication::processEvents();
  const QString file = folder + "/" + name + ".png";
  if (!window.grab().save(file)) {
    std::fprintf(stderr, "window_pictures: cannot write %s\n", qPrintable(file));
    return false;
  }
  return true;
}

// The rule dialog as "Изменить" opens it on the job's rule k.
void ShowRule(convert::Program& p, int k) {
  const formul::_Rec& rule = p.Form1.Rules()[static_cast<std::size_t>(k)];
  p.Form3.SetRule(rule, Find<QListView>(p.Form1, "LB")->model()->index(k, 0).data().toString());
}

bool TransferPictures(const QString& work, const QString& out) {
  testing_support::ScriptedPrompts prompts;
  dialogs::SetPrompts(&prompts);
  convert::Program p;
  p.Form1.show();
  prompts.answers = {work + "/people_SET.ini"};
  Find<QPushButton>(p.Form1, "Button3")->click();
  bool ok = Save(p.Form1, out, "fieldtransfer-job");
  ShowRule(p, 1);
  ok = Save(p.Form3, out, "fieldtransfer-rule") && ok;
  p.Form3.hide();
  Find<QPushButton>(p.Form1, "Button1")->click();
  ok = Save(p.Form1, out, "fieldtransfer-run") && ok;
  p.Form1.Item("N10")->trigger();
  if (p.Form1.TargetPreview) ok = Save(*p.Form1.TargetPreview, out, "fieldtransfer-preview") && ok;
  dialogs::SetPrompts(nullptr);
  for (const QString& error : prompts.errors)
    std::fprintf(stderr, "window_pictures: %s\n", qPrintable(error));
  return ok && prompts.errors.isEmpty();
}

bool ReplacePictures(const QString& work, const QString& out) {
  testing_support::ScriptedPrompts prompts;
  dialogs::SetPrompts(&prompts);
  replace::TForm1 form;
  form.show();
  prompts.answers = {work + "/towns.dbf", work + "/codes.dbf"};
  Find<replace::ClickLabel>(form, "L1")->clicked();
  Find<replace::ClickLabel>(form, "L2")->clicked();
  Find<QComboBox>(form, "CB1")->setCurrentText(QStringLiteral("CODE"));
  Find<QComboBox>(form, "CB2")->setCurrentText(QStringLiteral("CODE"));
  Find<QComboBox>(form, "CB3")->setCurrentText(QStringLiteral("NAME"));
  Find<QPushButton>(form, "Button1")->click();
  // The picture is of a pass that replaced values, as the README tells it.
  const QString result = Find<QLabel>(form, "StatusText")->text();
  const bool replaced =
      result == QStringLiteral("Записей прочитано: 6, заменено: 5, без пары в B: 1");
  if (!replaced)
    std::fprintf(stderr, "window_pictures: fieldreplace said \"%s\"\n", qPrintable(result));
  const bool ok = Save(form, out, "fieldreplace");
  dialogs::SetPrompts(nullptr);
  for (const QString& error : prompts.errors)
    std::fprintf(stderr, "window_pictures: %s\n", qPrintable(error));
  return ok && replaced && prompts.errors.isEmpty();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_pictures EXAMPLES_DIR OUTPUT_DIR\n");
    return 2;
  }
  testing_support::SpeakAsTheWindows();
  dialogs::SetUpApplication(QStringLiteral("Тальвир"), QStringLiteral("fieldtransfer"));
  // The run writes beside the tables: a copy of the examples takes it.
  QTemporaryDir work;
  const QString examples = QString::fromLocal8Bit(argv[1]);
  for (const char* name :
       {"people.dbf", "people.dbt", "people_SET.ini", "towns.dbf", "codes.dbf"}) {
    if (!QFile::copy(examples + "/" + name, work.path() + "/" + name)) {
      std::fprintf(stderr, "window_pictures: cannot copy %s\n", name);
      return 1;
    }
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);
  const bool transfer = TransferPictures(work.path(), out);
  const bool replacing = ReplacePictures(work.path(), out);
  return transfer && replacing ? 0 : 1;
}
