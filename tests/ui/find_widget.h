// Widgets found by their object names, as the windows name them, rather
// than through the windows' members.
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace testing_support {

// The child of `root` of type W named `name`, the nearest one first. A
// missing widget ends the run naming both, since no check after it could
// mean anything.
template <class W>
W* Find(const QObject& root, const char* name) {
  W* found = root.findChild<W*>(QString::fromLatin1(name));
  if (found == nullptr) {
    qFatal("no %s named \"%s\" in %s", W::staticMetaObject.className(), name,
           qPrintable(root.objectName()));
  }
  return found;
}

}  // namespace testing_support
