// The windows speak Russian whatever the locale; their tests hear them as a
// user does, with the build tree's catalog.
#pragma once

#include "dbf/messages.h"

namespace testing_support {

// Once the application exists: starting, Qt sets the process's locale from
// the environment, which would undo the choice.
inline void SpeakAsTheWindows() {
  dbf::SpeakLanguage(dbf::Language::kRussian, FT_CATALOG_DIR);
}

}  // namespace testing_support
