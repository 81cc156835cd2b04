#include <ctime>
#include <memory>

#include "dbf/dbf.h"
#include "help/trees.h"

namespace trees {

namespace {

std::unique_ptr<dbf::RawFile> g_log;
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

void OpenLog(const std::string& path, dbf::FileSystem& files) {
  CloseLog();
  // Not held: other runs of the program append to the same log.
  int err = 0;
  std::unique_ptr<dbf::RawFile> log = files.OpenAppending(path, err);
  if (!log) throw dbf::FileError(path, dbf::ErrorText(err));
  g_log = std::move(log);
  g_logPath = path;
  WriteLog("# open in [" + NowTimeText() + "/" + NowDateText() + "]");
}

void WriteLog(const std::string& text) {
  if (!g_log) return;
  // One write per line: a line is in the file as soon as it is written, so
  // diagnostics survive a crash of the program.
  const std::string line = text + "\r\n";
  if (const int err = g_log->Append(line.data(), line.size())) {
    throw dbf::FileError(g_logPath, dbf::ErrorText(err));
  }
}

void CloseLog() {
  g_log.reset();
}

}  // namespace trees
