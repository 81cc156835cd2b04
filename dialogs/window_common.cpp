/*
 * Shared setup and helpers for the program windows. SetUpApplication runs once at start: it
 * registers the bundled Tahoma files, or substitutes close sans families when none can be found,
 * and installs Qt's Russian translations. Windows then call UseWindowFont and the label, naming
 * and shortcut helpers while they build themselves. ShowTablePath and MakeKeyboardChooser work on
 * labels that already exist, and each ChooserKeys filter is parented to its label. WarningsButton
 * keeps its own copy of a warnings list and builds one dialog lazily, refilling it on each show,
 * while RunWarnings collects lines under a mutex.
 */
#include "dialogs/window_common.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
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
#include <QTranslator>
#include <QVBoxLayout>
#include <utility>

#include "dbf/dbf.h"
#include "dbf/messages.h"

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
    // addApplicationFont returns -1 on failure, so registering either one of the two files counts
    // as loaded.
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0) loaded = true;
  }
  if (!loaded && !QFontDatabase::families().contains(kWindowFontFamily)) {
    QFont::insertSubstitutions(kWindowFontFamily, kStandIns);
  }
}

void LoadRussianTranslations() {
  // Static so the translator outlives this call, because installTranslator keeps only a pointer to
  // it.
  static QTranslator qtbase;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // When qtbase_ru is missing from Qt's translations folder, nothing is installed and Qt's
  // built-in texts stay in English.
  if (qtbase.load(QStringLiteral("qtbase_ru"), folder)) {
    QCoreApplication::installTranslator(&qtbase);
  }
}

}  // namespace

void SetUpApplication(const QString& name, const QString& desktopName) {
  QApplication::setApplicationName(name);
  // Lets the desktop match the windows with the installed menu entry and icon.
  QGuiApplication::setDesktopFileName(desktopName);
  // The icon is looked up in the icon theme by the desktop name, so it matches the installed menu
  // entry.
  QApplication::setWindowIcon(QIcon::fromTheme(desktopName));
  // Runs before any window is built, so windows asking for Tahoma get the loaded file or a
  // substitute.
  LoadWindowFont();
  LoadRussianTranslations();
}

QString WindowFontFamily() {
  return QFontInfo(QFont(kWindowFontFamily)).family();
}

// Meant for the top-level widget; its children inherit the font unless they set their own.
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
  // For "/data/a.dbf", rfind gives 5 and the result is "a.dbf". A path with no slash is returned
  // whole, and a backslash is not treated as a separator.
  const std::size_t slash = path.rfind('/');
  return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

void Name(std::initializer_list<std::pair<const char*, QWidget*>> widgets) {
  // Every widget pointer in the list must be non-null, since each is used directly.
  for (auto [name, widget] : widgets)
    widget->setObjectName(QString::fromLatin1(name));
}

void ShowTablePath(QLabel* label, const QString& shown, const QString& path,
                   const QString& clickHint) {
  const QFontMetrics metrics(label->font());
  // contentsRect excludes margins and frame, so the label's geometry must already be set before
  // this call.
  const int room = label->contentsRect().width();
  QString text = shown;
  if (metrics.horizontalAdvance(text) > room) {
    // lastIndexOf gives -1 when there is no slash, so name becomes the whole text and folder stays
    // empty.
    const int slash = static_cast<int>(shown.lastIndexOf(QLatin1Char('/')));
    const QString name = shown.mid(slash + 1);
    const QString folder = slash < 0 ? QString() : shown.left(slash + 1);
    // Example: with room 200 and a name 150 wide, the folder is elided into 50 pixels and the name
    // appended. With a name 220 wide, the folder is dropped and the name itself is cut in the
    // middle.
    const int nameWidth = metrics.horizontalAdvance(name);
    // The folder gives way first; a name that does not fit alone keeps its
    // start and end.
    text = nameWidth >= room ? metrics.elidedText(name, Qt::ElideMiddle, room)
                             : metrics.elidedText(folder, Qt::ElideMiddle, room - nameWidth) + name;
  }
  label->setText(text);
  // The tooltip shows the full path with native separators, not the possibly elided text.
  label->setToolTip(QDir::toNativeSeparators(path) + QLatin1Char('\n') + clickHint);
}

void MakeClickable(QLabel* label, const QString& clickHint) {
  label->setCursor(Qt::PointingHandCursor);
  label->setToolTip(clickHint);
}

namespace {

// What makes a label a chooser for the keyboard; lives as the label's child.
class ChooserKeys : public QObject {
 public:
  // Parented to the label, so the filter is deleted along with it and needs no other owner.
  ChooserKeys(QLabel* label, std::function<void()> choose)
      : QObject(label), label_(label), choose_(std::move(choose)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only events of the watched label are handled; all others pass through untouched.
    if (watched != label_) return false;
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut: {
        QFont font = label_->font();
        // Underlining marks keyboard focus, set on FocusIn and cleared on FocusOut. Returning
        // false lets the label still process the focus change.
        font.setUnderline(event->type() == QEvent::FocusIn);
        label_->setFont(font);
        return false;
      }
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Other keys go on to the label, so Tab still moves the focus.
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
        if (label_->isEnabled()) choose_();
        // The activation key is consumed even when the label is disabled, so it never reaches the
        // parent dialog.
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
  // StrongFocus lets the label take focus from both Tab and a click.
  label->setFocusPolicy(Qt::StrongFocus);
  label->installEventFilter(new ChooserKeys(label, std::move(choose)));
}

QAction* AddShortcut(QWidget* window, const QKeySequence& key, std::function<void()> act,
                     QWidget* control) {
  auto* action = new QAction(window);
  action->setShortcut(key);
  // WindowShortcut makes the key work anywhere in the window, not only in the focused control.
  action->setShortcutContext(Qt::WindowShortcut);
  window->addAction(action);
  // The window is the connection's context, so the connection ends when the window is destroyed.
  QObject::connect(action, &QAction::triggered, window, [act = std::move(act)] { act(); });
  if (control) {
    const QString told = key.toString(QKeySequence::NativeText);
    QString tip = control->toolTip();
    // A button without its own tooltip uses its caption as the base text. Example: a "Start"
    // button with F5 gets "Start (F5)", and a control with neither a tooltip nor a caption gets
    // just "F5".
    if (auto* button = qobject_cast<QAbstractButton*>(control); button && tip.isEmpty()) {
      tip = button->text();
    }
    control->setToolTip(tip.isEmpty() ? told : tip + QStringLiteral(" (") + told + ')');
  }
  return action;
}

WarningsButton::WarningsButton(QWidget* parent) : QPushButton(parent) {
  setObjectName(QStringLiteral("WarningsButton"));
  setToolTip(QString::fromUtf8(dbf::Tr("Show the warnings of the last run")));
  // Stays hidden until SetWarnings receives a non-empty list.
  hide();
  connect(this, &QPushButton::clicked, this, &WarningsButton::ShowList);
}

void WarningsButton::SetWarnings(const QStringList& warnings) {
  warnings_ = warnings;
  setText(QString::fromStdString(dbf::Trf("Warnings (%d)", warnings_.size())));
  setVisible(!warnings_.isEmpty());
  // An open list shows the run it belongs to, never an earlier one.
  if (list_ && list_->isVisible()) {
    if (warnings_.isEmpty()) {
      list_->hide();
    } else {
      // ShowList refills the open window with the new list and raises it.
      ShowList();
    }
  }
}

void WarningsButton::ShowList() {
  if (!list_) {
    // Built once, on first show, with the top-level window as parent, then kept and reused;
    // closing it only hides it.
    list_ = new QDialog(window());
    list_->setObjectName(QStringLiteral("WarningsForm"));
    list_->setWindowTitle(QString::fromUtf8(dbf::Tr("Warnings")));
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
  // The text edit is found by its object name, so it must keep the name set above.
  list_->findChild<QPlainTextEdit*>(QStringLiteral("Text"))
      ->setPlainText(warnings_.join(QLatin1Char('\n')));
  list_->show();
  list_->raise();
  list_->activateWindow();
}

RunWarnings::RunWarnings() {}

RunWarnings::~RunWarnings() {}

void RunWarnings::Add(const std::string& utf8) {
  const QString line = QString::fromStdString(utf8);
  // The conversion happens before the lock is taken, so the lock is held only for the append.
  const std::lock_guard<std::mutex> lock(mutex_);
  lines_ << line;
}

QStringList RunWarnings::Lines() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so callers can read it while other threads keep adding.
  return lines_;
}

}  // namespace dialogs
