// A file dragged from a file manager and dropped on a window, delivered as
// the window system delivers it: to the window, at a point of it, where Qt
// finds the control under the point.
#pragma once

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace testing_support {

// Drops file on the middle of target (shown, in its window); true when
// something there took it.
inline bool DropFile(QWidget* target, const QString& file) {
  QWidget* window = target->window();
  QWindow* handle = window->windowHandle();
  if (!handle) return false;
  const QPoint at = target->mapTo(window, target->rect().center());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QGuiApplication::sendEvent(handle, &enter);
  if (!enter.isAccepted()) {
    QDragLeaveEvent leave;
    QGuiApplication::sendEvent(handle, &leave);
    return false;
  }
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QGuiApplication::sendEvent(handle, &drop);
  return drop.isAccepted();
}

}  // namespace testing_support
