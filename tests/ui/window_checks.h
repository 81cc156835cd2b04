// What the window tests ask of open windows beyond finding their widgets.
#pragma once

#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

namespace testing_support {

// Runs `act` on the next modal dialog once it is open.
inline void WhenShown(std::function<void()> act) {
  QTimer::singleShot(0, [act = std::move(act)] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    act();
  });
}

// The texts of a list's lines, in order.
inline QStringList Lines(const QListView* list) {
  QStringList lines;
  for (int k = 0; k < list->model()->rowCount(); ++k)
    lines << list->model()->index(k, 0).data().toString();
  return lines;
}

}  // namespace testing_support
