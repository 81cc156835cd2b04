// What every program of the system does first, windows and batch tools alike.
#pragma once

#include <csignal>

namespace dbf {

// A file-size limit is a full disk to these programs: the write fails and is
// reported, the tables stay as they were, instead of a signal ending the
// program.
inline void TakeFileSizeLimitAsFullDisk() {
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace dbf
