// What the windows of both programs remember:
//
//   RememberBetweenSessions  keeps it in the user's settings of the program
//                            (~/.config/talvir/<program>.conf), read back at
//                            the next start; until called, only the folders
//                            are remembered, for this session.
//   OpenFile, SaveFile       the file dialogs of the seam, opened in the
//                            folder last used for tables or for jobs.
//   KeepGeometry             a window's size and place.
//   KeepChecked              a check box's state.
//   RecentJobs, AddRecentJob the jobs last loaded or saved.
//   TakeDroppedFile          a file dropped on a control.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "dialogs/prompts.h"

class QAbstractButton;
class QWidget;

namespace dialogs {

// The folders the file dialogs remember, one for each kind of file.
enum class Folder { kTables, kJobs };

// The settings of both programs lie side by side under this name.
inline const QString kSettingsOrganization = QStringLiteral("talvir");
// The most jobs the windows offer again.
constexpr int kRecentJobsMax = 8;

// From now on what the windows remember is kept in the user's settings of
// application (the program's desktop name) and read from there.
void RememberBetweenSessions(const QString& application);
// Back to remembering only the folders of this session, none yet.
void ForgetBetweenSessions();

// The folder a dialog for kind opens in: the one last used for kind, else
// the one last used for any file, else the working folder (empty).
QString LastFolder(Folder kind);
void RememberFolder(Folder kind, const QString& chosenFile);

// The seam's file dialogs opened in LastFolder(kind); the folder of the file
// chosen is remembered. Empty when cancelled.
QString OpenFile(QWidget* parent, const QString& filter, FileChoice choice, Folder kind);
QString SaveFile(QWidget* parent, const QString& filter, const QString& suffix, Folder kind);

// window takes the size and place it had when last hidden, when it is first
// shown; while kept between sessions only.
void KeepGeometry(QWidget* window);

// box takes the state it was last left in and keeps each change; while
// kept between sessions only. It is known by its window's object name and
// its own, both given before the call.
void KeepChecked(QAbstractButton* box);

// The jobs last loaded or saved that are still there, the last one first.
QStringList RecentJobs();
void AddRecentJob(const QString& file);

// target accepts a drop of one local file that wanted accepts, and hands it
// to take; other drops go past it to the controls it lies in.
void TakeDroppedFile(QWidget* target, std::function<bool(const QString&)> wanted,
                     std::function<void(const QString&)> take);
// Whether file is named as kind's files are (".dbf", "_SET.ini", any case).
bool IsNamedAs(Folder kind, const QString& file);

}  // namespace dialogs
