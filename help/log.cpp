#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "dbf/dbf.h"
#include "help/trees.h"

namespace trees {

namespace {

int g_log = -1;
std::string g_logPath;

std::string TimeText(const std::tm& t) {
  return std::to_string(t.tm_hour) + ":" + dbf::IntToStrZero(2, t.tm_min) + ":" +
         dbf::IntToStrZero(2, t.tm_sec);
}

std::string DateText(const std::tm& t) {
  return dbf::IntToStrZero(2, t.tm_mday) + "." + dbf::IntToStrZero(2, t.tm_mon + 1) + "." +
         dbf::IntToStrZero(4, t.tm_year + 1900);
}

}  // namespace

std::string NowTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return TimeText(local);
}

std::string NowDateText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DateText(local);
}

void OpenLog(const std::string& path) {
  CloseLog();
  // Appending writes: every line lands whole at the end, also when another
  // run of the program has the log open at the same time.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) throw dbf::FileError(path, dbf::ErrorText(errno));
  g_log = fd;
  g_logPath = path;
  WriteLog("# open in [" + NowTimeText() + "/" + NowDateText() + "]");
}

void WriteLog(const std::string& text) {
  if (g_log < 0) return;
  // One write per line: a line is in the file as soon as it is written, so
  // diagnostics survive a crash of the program.
  const std::string line = text + "\r\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t put = ::write(g_log, line.data() + done, line.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw dbf::FileError(g_logPath, dbf::ErrorText(put < 0 ? errno : ENOSPC));
    done += static_cast<std::size_t>(put);
  }
}

void CloseLog() {
  if (g_log >= 0) ::close(g_log);
  g_log = -1;
}

}  // namespace trees
