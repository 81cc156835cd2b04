#include "dialogs/window_common.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTranslator>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "dbf/dbf.h"

namespace dialogs {

namespace {

// Debian's fonts-wine ships a Tahoma with the metrics the windows were laid
// out for, Cyrillic included.
const char* const kTahomaFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

// Without it, the narrowest of the usual sans fonts come closest; DejaVu Sans
// is wider by a sixth and clips the labels.
const QStringList kStandIns = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                               QStringLiteral("DejaVu Sans Condensed"),
                               QStringLiteral("DejaVu Sans")};

void LoadWindowFont() {
  bool loaded = false;
  for (const char* file : kTahomaFiles) {
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0) loaded = true;
  }
  if (!loaded && !QFontDatabase::families().contains(kWindowFontFamily)) {
    QFont::insertSubstitutions(kWindowFontFamily, kStandIns);
  }
}

void LoadRussianTranslations() {
  static QTranslator qtbase;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (qtbase.load(QStringLiteral("qtbase_ru"), folder)) {
    QCoreApplication::installTranslator(&qtbase);
  }
}

// One step of the translation: every match of pattern becomes russian, where
// \1, \2 ... stand for the pattern's groups.
struct Phrase {
  QRegularExpression pattern;
  QString russian;
};

Phrase P(const char* pattern, const char* russian) {
  return {QRegularExpression(QString::fromUtf8(pattern)), QString::fromUtf8(russian)};
}

// Longer, more particular phrases come before the words they contain.
const std::vector<Phrase>& Phrases() {
  static const std::vector<Phrase> phrases = {
      // Values that cannot be read as what they have to be.
      P(R"~('([^']*)' is not a valid integer value)~", "«\\1» — не целое число"),
      P(R"~('([^']*)' is not a valid date)~", "«\\1» — не дата"),
      P(R"~('([^']*)' is not a valid number)~", "«\\1» — не число"),
      P(R"~('([^']*)' is not a valid boolean)~", "«\\1» — не логическое значение"),
      P(R"~('([^']*)' is not a valid ([^(]+?)( \(|$))~", "«\\1» — недопустимое значение (\\2)\\3"),
      // The replacement's key comparisons.
      P(R"~('([^']*)' in field (\S+) of (.+?) cannot be compared with the numeric key field (\S+) of (.+?) \(record)~",
        "«\\1» в поле \\2 таблицы \\3 нельзя сравнить с числовым ключевым полем \\4 таблицы \\5 "
        "(запись"),
      P(R"~('([^']*)' in field (\S+) of (.+?) cannot be compared with the logical key field (\S+) of (.+?) \(record)~",
        "«\\1» в поле \\2 таблицы \\3 нельзя сравнить с логическим ключевым полем \\4 таблицы \\5 "
        "(запись"),
      P(R"~('([^']*)' in field (\S+) of (.+?) cannot be compared with the date key field (\S+) of (.+?) \(record)~",
        "«\\1» в поле \\2 таблицы \\3 нельзя сравнить с ключевым полем дат \\4 таблицы \\5 "
        "(запись"),
      P(R"~('([^']*)' in key field (\S+) of (.+?) cannot be compared with the numeric field (\S+) of (.+?) \(record)~",
        "«\\1» в ключевом поле \\2 таблицы \\3 нельзя сравнить с числовым полем \\4 таблицы \\5 "
        "(запись"),
      P(R"~('([^']*)' in key field (\S+) of (.+?) cannot be compared with the logical field (\S+) of (.+?) \(record)~",
        "«\\1» в ключевом поле \\2 таблицы \\3 нельзя сравнить с логическим полем \\4 таблицы \\5 "
        "(запись"),
      P(R"~('([^']*)' in key field (\S+) of (.+?) cannot be compared with the date field (\S+) of (.+?) \(record)~",
        "«\\1» в ключевом поле \\2 таблицы \\3 нельзя сравнить с полем дат \\4 таблицы \\5 "
        "(запись"),
      P(R"~( has no field (\S+) \(its fields: none\))~", " не имеет поля \\1 (полей в ней нет)"),
      P(R"~( has no field (\S+) \(its fields: )~", " не имеет поля \\1 (её поля: "),
      // Where an error happened.
      P(R"~(source row (\d+), field (\S+) of )~", "строка источника \\1, поле \\2 таблицы "),
      P(R"~(source row (\d+) of )~", "строка источника \\1, таблица "),
      P(R"~(record (\d+), field (\S+) of )~", "запись \\1, поле \\2 таблицы "),
      P(R"~(record (\d+) of )~", "запись \\1 таблицы "),
      P(R"~(\(record (\d+)\))~", "(запись \\1)"),
      P(R"~(\(запись (\d+) of )~", "(запись \\1 таблицы "),
      // The job and its tables.
      P(R"~(output field (\d+) \(([^)]*)\) has no type)~",
        "у выходного поля \\1 (\\2) не указан тип"),
      P(R"~(a table holds at most 255 fields, the job has (\d+))~",
        "в таблице может быть не больше 255 полей, а в задании их \\1"),
      P(R"~(a table holds at most 255 fields)~", "в таблице может быть не больше 255 полей"),
      P(R"~(cannot be opened \()~", "не открывается ("),
      P(R"~(no attempt was made)~", "попыток открыть не было"),
      P(R"~(held by another program)~", "занята другой программой"),
      P(R"~(not a dBASE table: )~", "это не таблица dBASE: "),
      P(R"~(a dBASE 7 table, whose 48-byte field descriptors this program cannot read)~",
        "таблица dBASE 7: её 48-байтные описания полей эта программа не читает"),
      P(R"~(shorter than (\d+) bytes)~", "короче \\1 байт"),
      P(R"~(header length (\d+) is below (\d+))~", "длина заголовка \\1 меньше \\2"),
      P(R"~(header length (\d+) lies past the end of the (\d+)-byte file)~",
        "длина заголовка \\1 больше длины файла (\\2 байт)"),
      P(R"~(record length 0)~", "длина записи 0"),
      P(R"~(the field descriptors have no end byte \(0x0D\))~",
        "у описаний полей нет завершающего байта (0x0D)"),
      P(R"~(header says (\d+) records, the file holds (\d+))~",
        "в заголовке записей \\1, а в файле \\2"),
      P(R"~(record (\d+) is cut short)~", "запись \\1 обрезана"),
      P(R"~(; the table is left unchanged, as changing it would invent or drop records)~",
        "; таблица оставлена как есть: изменив её, программа добавила бы или потеряла записи"),
      P(R"~(the table holds the largest number of records it can count)~",
        "в таблице уже столько записей, сколько она может учесть"),
      P(R"~(the memo file is full)~", "файл мемо-полей заполнен"),
      P(R"~(the memo file (.+?) is missing; memo fields read as their block numbers)~",
        "нет файла мемо-полей \\1; мемо-поля читаются как номера блоков"),
      P(R"~(the memo of record (\d+) \(block (\d+)\) has no end within 16 MiB and is cut there)~",
        "мемо записи \\1 (блок \\2) не кончается в пределах 16 МиБ и обрезано"),
      P(R"~(further memos without an end are cut at 16 MiB as well)~",
        "следующие мемо без конца тоже обрезаны на 16 МиБ"),
      P(R"~((\S+) is marked as code page (\d+), but the job's "Кодировка" reads it as (\d+))~",
        "\\1 отмечена как кодировка \\2, но «Кодировка» задания читает её как \\3"),
      P(R"~(is (\d+) bytes long; a job file of more than 16 MiB is refused)~",
        "занимает \\1 байт; файл задания больше 16 МиБ не принимается"),
      P(R"~(the path "(.*)" cannot be written in code page 1251)~",
        "путь «\\1» нельзя записать в кодировке 1251"),
      P(R"~(: is a folder$)~", ": это папка"),
      P(R"~(not a regular file)~", "это не обычный файл"),
      // The marks and the put of a change, before the words they contain.
      P(R"~(changed by another program during the run; this run's result is not put in its place)~",
        "изменена другой программой во время запуска; результат запуска не поставлен на её место"),
      P(R"~(; (\S+) marks its change: try again when it has ended)~",
        "; \\1 отмечает её изменение: повторите, когда тот запуск закончится"),
      P(R"~(left alone: this tool marks a change of the table with this name, but this file is )~",
        "оставлен как есть: этим именем программа отмечает изменение таблицы, но этот файл — "),
      P(R"~(a file of user (\d+), who neither owns the table nor runs this tool)~",
        "файл пользователя \\1, который не владеет таблицей и не запускает программу"),
      P(R"~(not a mark this tool wrote)~", "не отметка этой программы"),
      P(R"~(— a symbolic link)~", "— символическая ссылка"),
      P(R"~(— a folder)~", "— папка"),
      P(R"~(; remove it if no program needs it)~",
        "; удалите его, если он не нужен ни одной программе"),
      P(R"~(the mark of a stopped run's change cannot be settled now \()~",
        "отметку изменения прерванного запуска сейчас не завершить ("),
      P(R"~((\S+) cannot be removed \()~", "\\1 не удаляется ("),
      P(R"~(cannot be set aside \()~", "не откладывается ("),
      P(R"~(; remove (\S+) when no run of this tool is at work on the table)~",
        "; удалите \\1, когда ни один запуск программы не работает с таблицей"),
      P(R"~(No locks available: files in this folder, on the mount at (.+?), cannot be locked, so a change of a table in it could not be kept from other runs)~",
        "блокировки недоступны: файлы в этой папке (точка монтирования \\1) не блокируются, и "
        "изменение таблицы в ней нельзя было бы оградить от других запусков"),
      P(R"~(No locks available: files in this folder cannot be locked, so a change of a table in it could not be kept from other runs)~",
        "блокировки недоступны: файлы в этой папке не блокируются, и изменение таблицы в ней "
        "нельзя было бы оградить от других запусков"),
      P(R"~(a table name of (\d+) bytes is too long: with \.dbf and \.dbt its file names may have at most (\d+) bytes)~",
        "имя таблицы длиной \\1 байт слишком длинное: с .dbf и .dbt имена её файлов могут быть "
        "не длиннее \\2 байт"),
      P(R"~(the memo file as it was before the change cannot be removed \((.+?)\); it is no longer needed and may be deleted)~",
        "файл мемо-полей, каким он был до изменения, не удаляется (\\1); он больше не нужен, "
        "его можно удалить"),
      P(R"~(the memo file of the table before the change cannot be removed \((.+?)\); the table no longer uses it and it may be deleted)~",
        "файл мемо-полей таблицы до изменения не удаляется (\\1); таблица им больше не "
        "пользуется, его можно удалить"),
      // Memory.
      P(R"~(about (.+?) would be held in memory, (.+?) are available)~",
        "в памяти пришлось бы держать около \\1, а доступно \\2"),
      P(R"~((\d) GB\b)~", "\\1 ГБ"),
      P(R"~((\d) MB\b)~", "\\1 МБ"),
      P(R"~((\d) KB\b)~", "\\1 КБ"),
      P(R"~((\d) bytes\b)~", "\\1 байт"),
      P(R"~(not enough memory for the rows of )~", "не хватает памяти для строк "),
      P(R"~(not enough memory for the conversion into )~",
        "не хватает памяти для конвертирования в "),
      P(R"~(not enough memory for the values of )~", "не хватает памяти для значений "),
      P(R"~(not enough memory for the pass over )~", "не хватает памяти для прохода по "),
      P(R"~(not enough memory for this action)~", "не хватает памяти для этого действия"),
      P(R"~(not enough memory for the replacement)~", "не хватает памяти для замены"),
      P(R"~(not enough memory for )~", "не хватает памяти: "),
      // What a change of a table promises, after the longer phrases above.
      P(R"~(held by another run)~", "занята другим запуском"),
      P(R"~(, waited (\d+(\.\d+)?) s)~", ", ожидание \\1 с"),
      P(R"~(the table is left unchanged)~", "таблица оставлена без изменений"),
      P(R"~(the table is unchanged)~", "таблица не изменена"),
      P(R"~(no target table is chosen)~", "выходная БД не выбрана"),
      // Reasons the system gives (strerror).
      P(R"~(No such file or directory)~", "нет такого файла или папки"),
      P(R"~(Permission denied)~", "нет прав доступа"),
      P(R"~(Operation not permitted)~", "операция не разрешена"),
      P(R"~(Is a directory)~", "это папка"),
      P(R"~(Not a directory)~", "в пути есть не папка"),
      P(R"~(No space left on device)~", "на диске нет места"),
      P(R"~(Disk quota exceeded)~", "превышена дисковая квота"),
      P(R"~(Read-only file system)~", "файловая система только для чтения"),
      P(R"~(File too large)~", "файл слишком велик"),
      P(R"~(File name too long)~", "слишком длинное имя файла"),
      P(R"~(Too many open files)~", "открыто слишком много файлов"),
      P(R"~(Too many levels of symbolic links)~", "слишком много уровней символических ссылок"),
      P(R"~(Input/output error)~", "ошибка ввода-вывода"),
      P(R"~(Resource temporarily unavailable)~", "ресурс временно недоступен"),
      P(R"~(Device or resource busy)~", "устройство или ресурс заняты"),
      P(R"~(No such device or address)~", "нет такого устройства или адреса"),
      P(R"~(^warning: )~", "предупреждение: "),
  };
  return phrases;
}

}  // namespace

void SetUpApplication(const QString& name, const QString& desktopName) {
  QApplication::setApplicationName(name);
  // Lets the desktop match the windows with the installed menu entry and icon.
  QGuiApplication::setDesktopFileName(desktopName);
  QApplication::setWindowIcon(QIcon::fromTheme(desktopName));
  LoadWindowFont();
  LoadRussianTranslations();
}

QString WindowFontFamily() {
  return QFontInfo(QFont(kWindowFontFamily)).family();
}

void UseWindowFont(QWidget* window) {
  QFont font(kWindowFontFamily);
  // Pixels, not points: the windows were laid out in pixels.
  font.setPixelSize(13);
  window->setFont(font);
}

QString FromCp1251(const std::string& text) {
  return QString::fromStdString(dbf::Cp1251ToUtf8(text));
}

std::string ToCp1251(const QString& text) {
  return dbf::Utf8ToCp1251(text.toStdString());
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, QRect geometry) {
  auto* label = new QLabel(caption, parent);
  label->setGeometry(geometry);
  return label;
}

QString NamePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

void Name(std::initializer_list<std::pair<const char*, QWidget*>> widgets) {
  for (auto [name, widget] : widgets)
    widget->setObjectName(QString::fromLatin1(name));
}

QString RussianMessage(const QString& english) {
  QString text = english;
  for (const Phrase& p : Phrases())
    text.replace(p.pattern, p.russian);
  return text;
}

QString RussianMessage(const std::string& englishUtf8) {
  return RussianMessage(QString::fromStdString(englishUtf8));
}

QString RussianMessage(const char* englishUtf8) {
  return RussianMessage(QString::fromUtf8(englishUtf8));
}

void ShowTablePath(QLabel* label, const QString& shown, const QString& path,
                   const QString& clickHint) {
  const QFontMetrics metrics(label->font());
  const int room = label->contentsRect().width();
  QString text = shown;
  if (metrics.horizontalAdvance(text) > room) {
    const int slash = static_cast<int>(shown.lastIndexOf(QLatin1Char('/')));
    const QString name = shown.mid(slash + 1);
    const QString folder = slash < 0 ? QString() : shown.left(slash + 1);
    const int nameWidth = metrics.horizontalAdvance(name);
    // The folder gives way first; a name that does not fit alone keeps its
    // start and end.
    text = nameWidth >= room ? metrics.elidedText(name, Qt::ElideMiddle, room)
                             : metrics.elidedText(folder, Qt::ElideMiddle, room - nameWidth) + name;
  }
  label->setText(text);
  label->setToolTip(QDir::toNativeSeparators(path) + QLatin1Char('\n') + clickHint);
}

void MakeClickable(QLabel* label, const QString& clickHint) {
  label->setCursor(Qt::PointingHandCursor);
  label->setToolTip(clickHint);
}

namespace {
QString g_folder;
}

QString DialogFolder() {
  return g_folder;
}

void RememberFolder(const QString& chosenFile) {
  if (chosenFile.isEmpty()) return;
  g_folder = QFileInfo(chosenFile).absolutePath();
}

namespace {

// What makes a label a chooser for the keyboard; lives as the label's child.
class ChooserKeys : public QObject {
 public:
  ChooserKeys(QLabel* label, std::function<void()> choose)
      : QObject(label), label_(label), choose_(std::move(choose)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != label_) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut: {
        QFont font = label_->font();
        font.setUnderline(event->type() == QEvent::FocusIn);
        label_->setFont(font);
        return false;
      }
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
        if (label_->isEnabled()) choose_();
        return true;
      }
      default:
        return false;
    }
  }

 private:
  QLabel* label_;
  std::function<void()> choose_;
};

}  // namespace

void MakeKeyboardChooser(QLabel* label, std::function<void()> choose) {
  label->setFocusPolicy(Qt::StrongFocus);
  label->installEventFilter(new ChooserKeys(label, std::move(choose)));
}

QAction* AddShortcut(QWidget* window, const QKeySequence& key, std::function<void()> act,
                     QWidget* control) {
  auto* action = new QAction(window);
  action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  window->addAction(action);
  QObject::connect(action, &QAction::triggered, window, [act = std::move(act)] { act(); });
  if (control) {
    const QString told = key.toString(QKeySequence::NativeText);
    QString tip = control->toolTip();
    if (auto* button = qobject_cast<QAbstractButton*>(control); button && tip.isEmpty()) {
      tip = button->text();
    }
    control->setToolTip(tip.isEmpty() ? told : tip + QStringLiteral(" (") + told + ')');
  }
  return action;
}

WarningsButton::WarningsButton(QWidget* parent) : QPushButton(parent) {
  setObjectName(QStringLiteral("WarningsButton"));
  setToolTip(QStringLiteral("Показать предупреждения последнего запуска"));
  hide();
  connect(this, &QPushButton::clicked, this, &WarningsButton::ShowList);
}

void WarningsButton::SetWarnings(const QStringList& warnings) {
  warnings_ = warnings;
  setText(QStringLiteral("Предупреждения (%1)").arg(warnings_.size()));
  setVisible(!warnings_.isEmpty());
  // An open list shows the run it belongs to, never an earlier one.
  if (list_ && list_->isVisible()) {
    if (warnings_.isEmpty()) {
      list_->hide();
    } else {
      ShowList();
    }
  }
}

void WarningsButton::ShowList() {
  if (!list_) {
    list_ = new QDialog(window());
    list_->setObjectName(QStringLiteral("WarningsForm"));
    list_->setWindowTitle(QStringLiteral("Предупреждения"));
    list_->resize(560, 240);
    auto* text = new QPlainTextEdit(list_);
    text->setObjectName(QStringLiteral("Text"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, list_);
    connect(buttons, &QDialogButtonBox::rejected, list_, &QDialog::reject);
    auto* layout = new QVBoxLayout(list_);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
  }
  list_->findChild<QPlainTextEdit*>(QStringLiteral("Text"))
      ->setPlainText(warnings_.join(QLatin1Char('\n')));
  list_->show();
  list_->raise();
  list_->activateWindow();
}

RunWarnings::RunWarnings() {}

RunWarnings::~RunWarnings() {}

void RunWarnings::Add(const std::string& englishUtf8) {
  const QString line = RussianMessage(englishUtf8);
  const std::lock_guard<std::mutex> lock(mutex_);
  lines_ << line;
}

QStringList RunWarnings::Lines() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

}  // namespace dialogs
