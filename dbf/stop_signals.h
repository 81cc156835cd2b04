// The batch tools' answer to SIGINT and SIGTERM: the signal only raises a
// flag, which the run looks at before every row and while it waits for a
// table; the run then stops, removes its files and leaves the tables as they
// were, and the tool exits with 128 plus the signal's number.
#pragma once

#include <atomic>
#include <csignal>

namespace dbf {

inline std::atomic<int>& StopSignal() {
  static std::atomic<int> signal{0};
  return signal;
}

extern "C" inline void RaiseStopFlag(int signal) {
  StopSignal().store(signal);
}

inline void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = RaiseStopFlag;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

inline bool StopAsked() {
  return StopSignal().load() != 0;
}

// 130 after SIGINT, 143 after SIGTERM.
inline int StopExitStatus() {
  return 128 + StopSignal().load();
}

}  // namespace dbf
