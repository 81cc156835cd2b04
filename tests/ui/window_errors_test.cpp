// What both windows say when a table lets them down: the message box of each
// usual error speaks Russian, with no English sentence left in it. File names
// are the user's own and are taken out before the message is read.
#include <unistd.h>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "convert/Program.h"
#include "dbf/dbf.h"
#include "dialogs/prompts.h"
#include "replace/Unit1_2.h"
#include "tests/ui/find_widget.h"
#include "tests/ui/scripted_prompts.h"
#include "tests/ui/spoken_language.h"

namespace {

using testing_support::Find;
using testing_support::ScriptedPrompts;

// The usual ways a table lets the user down.
enum class Fault {
  kMissingTable,      // the table is not there (any more)
  kReadOnlyFolder,    // the table to write lies in a folder nobody may write in
  kHeldTable,         // another program holds the table
  kValueNotStorable,  // a value does not fit the type of its field
  kUnknownField,      // a field the job or the choice names is not as named
  kNotATable,         // the file is no dBASE table
};

}  // namespace

Q_DECLARE_METATYPE(Fault)

namespace {

// An English sentence: two or more Latin words in a row, a word being Latin
// letters only. Field names and single letters (table "B") stand alone.
const QRegularExpression kEnglish(
    QStringLiteral(R"((?<![\p{L}\d_])[A-Za-z]+(?: [A-Za-z]+)+(?![\p{L}\d_]))"));

// What is left English in message once the paths into the test's folder
// are taken out.
QString EnglishIn(QString message, const QString& folder) {
  message.remove(QRegularExpression(QRegularExpression::escape(folder) + R"([\w.~/-]*)"));
  const QRegularExpressionMatch found = kEnglish.match(message);
  return found.hasMatch() ? found.captured() : QString();
}

struct Field {
  const char* name;
  char type;
  std::uint16_t size;
};

void MakeTable(const std::string& path, const std::vector<Field>& fields,
               const std::vector<std::vector<dbf::FieldValue>>& rows) {
  dbf::TDBF_Fields list;
  for (const Field& f : fields)
    dbf::AddField(list, f.name, f.type, f.size, 0);
  dbf::CreateTableFile(dbf::OsFileSystem(), path, list);
  dbf::TDBF_Table h;
  QVERIFY(dbf::OpenTable(h, path, "rw", true, true, dbf::kOpenOnce));
  for (const auto& row : rows) {
    dbf::GoToEnd(h, false);
    dbf::ClearRecord(h, true);
    for (std::size_t k = 0; k < row.size(); ++k)
      dbf::SetFieldValue(h, list.Items[k].Name, row[k]);
    dbf::WriteRecord(h, false, false);
  }
  dbf::CloseTable(h);
}

void WriteJunk(const QString& file) {
  QFile junk(file);
  QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
  junk.write("no table here\n");
}

// A folder the test's user may read but not write in; root may write
// anywhere, so under root the case cannot be made.
bool LockFolder(const QString& folder) {
  return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

void UnlockFolder(const QString& folder) {
  QFile::setPermissions(folder,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void AddFaults() {
  QTest::addColumn<Fault>("fault");
  QTest::newRow("missing table") << Fault::kMissingTable;
  QTest::newRow("read-only folder") << Fault::kReadOnlyFolder;
  QTest::newRow("held table") << Fault::kHeldTable;
  QTest::newRow("value that cannot be stored") << Fault::kValueNotStorable;
  QTest::newRow("unknown field") << Fault::kUnknownField;
  QTest::newRow("not a table") << Fault::kNotATable;
}

}  // namespace

class WindowErrorsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { testing_support::SpeakAsTheWindows(); }
  void init() {
    prompts = std::make_unique<ScriptedPrompts>();
    dialogs::SetPrompts(prompts.get());
    // Each case in a folder of its own.
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    folder = work->path();
    root = folder.toStdString();
  }
  void cleanup() {
    dialogs::SetPrompts(nullptr);
    UnlockFolder(folder + "/locked");
    work.reset();
  }

  void fieldtransferSpeaksRussian_data() { AddFaults(); }
  void fieldtransferSpeaksRussian() {
    QFETCH(Fault, fault);
    if (fault == Fault::kReadOnlyFolder && geteuid() == 0)
      QSKIP("root writes in any folder: a read-only folder needs another user");
    Transfer(fault);
    CheckOneRussianMessage();
  }

  void fieldreplaceSpeaksRussian_data() { AddFaults(); }
  void fieldreplaceSpeaksRussian() {
    QFETCH(Fault, fault);
    if (fault == Fault::kReadOnlyFolder && geteuid() == 0)
      QSKIP("root writes in any folder: a read-only folder needs another user");
    Replace(fault);
    CheckOneRussianMessage();
  }

 private:
  // root/src: NAME C 20, AGE N 3, three people.
  std::string MakeSource() {
    const std::string path = root + "/src";
    MakeTable(path, {{"NAME", 'C', 20}, {"AGE", 'N', 3}},
              {{std::string("Ivanov"), std::int64_t{34}},
               {std::string("Petrova"), std::int64_t{15}},
               {std::string("Sidorov"), std::int64_t{51}}});
    return path;
  }

  // Brings fieldtransfer to the fault: choosing the source for the faults of
  // reading it, a run that transfers rows for the others.
  void Transfer(Fault fault) {
    convert::Program p;
    convert::TForm1& f = p.Form1;
    f.show();
    const std::string source = MakeSource();
    auto choose = [&](const std::string& dbfFile) {
      prompts->answers = {QString::fromStdString(dbfFile)};
      QTest::mouseClick(Find<QLabel>(f, "L1"), Qt::LeftButton);
    };
    auto run = [&](const std::string& target, const std::vector<convert::OutputField>& fields) {
      f.TargetPath = target;
      f.SetOutputFields(fields);
      Find<convert::RadioGroup>(f, "RG3")->Button(1)->click();
      Find<QPushButton>(f, "Button1")->click();
    };
    switch (fault) {
      case Fault::kMissingTable:
        // Chosen while it was there; a missing table shows no fields.
        choose(source + ".dbf");
        QVERIFY(QFile::remove(QString::fromStdString(source + ".dbf")));
        run(root + "/out", {{"NAME", "C", "20", "0"}});
        break;
      case Fault::kReadOnlyFolder: {
        const QString locked = folder + "/locked";
        QVERIFY(QDir().mkdir(locked));
        QVERIFY(LockFolder(locked));
        choose(source + ".dbf");
        run(root + "/locked/out", {{"NAME", "C", "20", "0"}});
        break;
      }
      case Fault::kHeldTable: {
        dbf::TDBF_Table held;
        QVERIFY(dbf::OpenTable(held, source, "rw", true, true, dbf::kOpenOnce));
        choose(source + ".dbf");
        break;
      }
      case Fault::kValueNotStorable:
        // NAME is copied by its name into a date field.
        choose(source + ".dbf");
        run(root + "/out", {{"NAME", "D", "8", "0"}});
        break;
      case Fault::kUnknownField:
        // A field unknown to a rule reads as empty text; what fieldtransfer
        // refuses is an output field of the job without a type.
        choose(source + ".dbf");
        run(root + "/out", {{"NAME", "", "20", "0"}});
        break;
      case Fault::kNotATable:
        WriteJunk(folder + "/junk.dbf");
        choose(root + "/junk.dbf");
        break;
    }
  }

  // Brings fieldreplace to the fault: A and B chosen while they were fine,
  // then A changed under the window before "Заменить".
  void Replace(Fault fault) {
    replace::TForm1 form;
    form.show();
    std::string tables = root;
    if (fault == Fault::kReadOnlyFolder) {
      tables += "/locked";
      QVERIFY(QDir().mkdir(QString::fromStdString(tables)));
    }
    const std::string a = tables + "/a";
    const std::string b = tables + "/b";
    if (fault == Fault::kValueNotStorable) {
      // A's dates are replaced by B's texts.
      const dbf::TDate day{2026, 12, 17};
      MakeTable(a, {{"DAY", 'D', 8}}, {{day}});
      MakeTable(b, {{"K", 'D', 8}, {"V", 'C', 5}}, {{day, std::string("abc")}});
    } else {
      MakeTable(a, {{"CODE", 'C', 2}}, {{std::string("k1")}});
      MakeTable(b, {{"K", 'C', 2}, {"V", 'C', 2}}, {{std::string("k1"), std::string("v1")}});
    }
    prompts->answers = {QString::fromStdString(a + ".dbf"), QString::fromStdString(b + ".dbf")};
    QTest::mouseClick(Find<QLabel>(form, "L1"), Qt::LeftButton);
    QTest::mouseClick(Find<QLabel>(form, "L2"), Qt::LeftButton);
    Find<QComboBox>(form, "CB1")->setCurrentIndex(0);
    Find<QComboBox>(form, "CB2")->setCurrentIndex(0);
    Find<QComboBox>(form, "CB3")->setCurrentIndex(1);
    auto press = [&] { Find<QPushButton>(form, "Button1")->click(); };
    switch (fault) {
      case Fault::kMissingTable:
        QVERIFY(QFile::remove(QString::fromStdString(a + ".dbf")));
        press();
        break;
      case Fault::kReadOnlyFolder:
        QVERIFY(LockFolder(QString::fromStdString(tables)));
        press();
        break;
      case Fault::kHeldTable: {
        dbf::TDBF_Table held;
        QVERIFY(dbf::OpenTable(held, a, "rw", true, true, dbf::kOpenOnce));
        // The user gives up the wait as soon as it shows.
        QTimer giveUp;
        connect(&giveUp, &QTimer::timeout, &form, [&form] {
          if (auto* waiting = form.findChild<QProgressDialog*>()) waiting->cancel();
        });
        giveUp.start(20);
        press();
        break;
      }
      case Fault::kValueNotStorable:
        press();
        break;
      case Fault::kUnknownField:
        MakeTable(a, {{"OTHER", 'C', 2}}, {{std::string("k1")}});
        press();
        break;
      case Fault::kNotATable:
        WriteJunk(QString::fromStdString(a + ".dbf"));
        press();
        break;
    }
  }

  void CheckOneRussianMessage() {
    QCOMPARE(prompts->errors.size(), 1);
    const QString message = prompts->errors[0];
    const QString english = EnglishIn(message, folder);
    QVERIFY2(english.isEmpty(), qPrintable(QStringLiteral("\"%1\" in: %2").arg(english, message)));
  }

  std::unique_ptr<ScriptedPrompts> prompts;
  std::unique_ptr<QTemporaryDir> work;
  QString folder;
  std::string root;
};

QTEST_MAIN(WindowErrorsTest)
#include "window_errors_test.moc"
