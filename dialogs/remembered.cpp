/*
 * Keeps the folders of this session in g_folders and g_lastFolder. Once RememberBetweenSessions
 * has made g_settings, it also stores those folders, window geometry, check-box states and the
 * recent-job list in QSettings. OpenFile and SaveFile open the prompt seam in LastFolder and pass
 * the chosen file to RememberFolder. KeepGeometry and TakeDroppedFile install event filters
 * parented to the watched widget, so each filter is destroyed with its widget. Every step that
 * touches settings checks g_settings first, so before RememberBetweenSessions or after
 * ForgetBetweenSessions only the folders are remembered, in memory.
 */
#include "dialogs/remembered.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
#include <QWidget>
#include <map>
#include <memory>
#include <utility>

namespace dialogs {

namespace {

// The one key for the recent-job list; RecentJobs rewrites it when it prunes, and AddRecentJob
// rewrites it when it adds.
const QString kRecentJobsKey = QStringLiteral("Jobs/Recent");

// Any kind other than kTables maps to the jobs key.
QString FolderKey(Folder kind) {
  return kind == Folder::kTables ? QStringLiteral("Folders/Tables")
                                 : QStringLiteral("Folders/Jobs");
}

// Geometry is grouped under the window's object name, so two windows with the same object name
// share one stored geometry.
QString GeometryKey(const QWidget* window) {
  return window->objectName() + QStringLiteral("/Geometry");
}

// A null g_settings means nothing is kept between sessions.
std::unique_ptr<QSettings> g_settings;  // while kept between sessions
// Holds only the kinds used this session or loaded with a non-empty value, so LastFolder can tell
// a missing kind and fall back.
std::map<Folder, QString> g_folders;    // of this session
QString g_lastFolder;                   // of either kind

// Makes a window take its remembered geometry when first shown, and
// remember it when closed (a minimised window is hidden by the window system,
// and keeps its place).
class GeometryKeeper : public QObject {
 public:
  explicit GeometryKeeper(QWidget* window) : QObject(window), window_(window) {}

 protected:
  // Always returns false, so the window still receives every event. While g_settings is null,
  // restored_ is not set, so the first Show after settings appear still restores. A spontaneous
  // Hide (for example minimising) is not saved.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || !g_settings) return false;
    if (event->type() == QEvent::Show && !restored_) {
      restored_ = true;
      const QByteArray geometry = g_settings->value(GeometryKey(window_)).toByteArray();
      if (!geometry.isEmpty()) window_->restoreGeometry(geometry);
    } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
      g_settings->setValue(GeometryKey(window_), window_->saveGeometry());
    }
    return false;
  }

 private:
  QWidget* window_;
  bool restored_ = false;
};

// The one local file a drag carries, or an empty text.
QString DraggedFile(const QMimeData* data) {
  // No URLs, several URLs or a non-local URL all give an empty text, which the drop taker refuses.
  if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().first();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

class DropTaker : public QObject {
 public:
  DropTaker(QWidget* target, std::function<bool(const QString&)> wanted,
            std::function<void(const QString&)> take)
      : QObject(target), target_(target), wanted_(std::move(wanted)), take_(std::move(take)) {}

 protected:
  // The same wanted_ test runs on enter, move and drop. take_ is called only on Drop, with the
  // local path.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != target_) return false;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        // Refused on entering already, so the pointer tells before the drop.
        auto* drop = static_cast<QDropEvent*>(event);
        const QString file = DraggedFile(drop->mimeData());
        if (file.isEmpty() || !wanted_(file)) {
          drop->ignore();
          return true;
        }
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop) take_(file);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  QWidget* target_;
  std::function<bool(const QString&)> wanted_;
  std::function<void(const QString&)> take_;
};

}  // namespace

// Replaces any earlier settings object and drops the session folders, so only stored values
// remain. Empty stored folders are skipped, which leaves those kinds to the fallback.
void RememberBetweenSessions(const QString& application) {
  g_settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           kSettingsOrganization, application);
  g_folders.clear();
  g_lastFolder.clear();
  for (Folder kind : {Folder::kTables, Folder::kJobs}) {
    const QString folder = g_settings->value(FolderKey(kind)).toString();
    if (!folder.isEmpty()) g_folders[kind] = folder;
  }
  g_lastFolder = g_settings->value(QStringLiteral("Folders/Last")).toString();
}

void ForgetBetweenSessions() {
  g_settings.reset();
  g_folders.clear();
  g_lastFolder.clear();
}

// Example: after a table is chosen at "/data/a.dbf" and no job yet, LastFolder(kJobs) gives
// "/data".
QString LastFolder(Folder kind) {
  const auto found = g_folders.find(kind);
  return found != g_folders.end() ? found->second : g_lastFolder;
}

void RememberFolder(Folder kind, const QString& chosenFile) {
  // A cancelled dialog gives an empty name and changes nothing.
  if (chosenFile.isEmpty()) return;
  // A relative name is resolved against the working folder.
  const QString folder = QFileInfo(chosenFile).absolutePath();
  g_folders[kind] = folder;
  g_lastFolder = folder;
  if (!g_settings) return;
  g_settings->setValue(FolderKey(kind), folder);
  g_settings->setValue(QStringLiteral("Folders/Last"), folder);
}

QString OpenFile(QWidget* parent, const QString& filter, FileChoice choice, Folder kind) {
  const QString file = CurrentPrompts().OpenFileName(parent, filter, choice, LastFolder(kind));
  RememberFolder(kind, file);
  return file;
}

QString SaveFile(QWidget* parent, const QString& filter, const QString& suffix, Folder kind) {
  const QString file = CurrentPrompts().SaveFileName(parent, filter, suffix, LastFolder(kind));
  RememberFolder(kind, file);
  return file;
}

void KeepGeometry(QWidget* window) {
  window->installEventFilter(new GeometryKeeper(window));
}

// Example key: "Form1/CB1". The box's current state is the default when nothing is stored. It is
// restored before the connect, so restoring does not write the value back.
void KeepChecked(QAbstractButton* box) {
  const QString key = box->window()->objectName() + QStringLiteral("/") + box->objectName();
  if (g_settings) box->setChecked(g_settings->value(key, box->isChecked()).toBool());
  QObject::connect(box, &QAbstractButton::toggled, box, [key](bool checked) {
    if (g_settings) g_settings->setValue(key, checked);
  });
}

// Keeps the first occurrence of each stored file that still exists, cuts the list to
// kRecentJobsMax, and writes it back only when it changed.
QStringList RecentJobs() {
  if (!g_settings) return {};
  const QStringList stored = g_settings->value(kRecentJobsKey).toStringList();
  QStringList there;
  for (const QString& file : stored) {
    if (QFileInfo(file).isFile() && !there.contains(file)) there << file;
  }
  while (there.size() > kRecentJobsMax)
    there.removeLast();
  if (there != stored) g_settings->setValue(kRecentJobsKey, there);
  return there;
}

// Stores the absolute path, so the same file named two ways is one entry. Example: with [A, B],
// adding B gives [B, A].
void AddRecentJob(const QString& file) {
  if (!g_settings || !QFileInfo(file).isFile()) return;
  const QString path = QFileInfo(file).absoluteFilePath();
  QStringList jobs = RecentJobs();
  jobs.removeAll(path);
  jobs.prepend(path);
  while (jobs.size() > kRecentJobsMax)
    jobs.removeLast();
  g_settings->setValue(kRecentJobsKey, jobs);
}

void TakeDroppedFile(QWidget* target, std::function<bool(const QString&)> wanted,
                     std::function<void(const QString&)> take) {
  // Without this the widget receives no drag events for the filter to see.
  target->setAcceptDrops(true);
  target->installEventFilter(new DropTaker(target, std::move(wanted), std::move(take)));
}

// Only the ending is checked, in any case: "job_set.INI" counts as a job file.
bool IsNamedAs(Folder kind, const QString& file) {
  return file.endsWith(
      kind == Folder::kTables ? QStringLiteral(".dbf") : QStringLiteral("_SET.ini"),
      Qt::CaseInsensitive);
}

}  // namespace dialogs
