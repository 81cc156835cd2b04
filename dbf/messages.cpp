#include "dbf/messages.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbf/file_layer.h"

// glibc's count of catalog changes: raising it drops the translations it has
// cached, so that a new language is looked up afresh.
extern "C" int _nl_msg_cat_cntr;

namespace dbf {

namespace {

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// Installed programs live in <prefix>/bin beside <prefix>/share/locale; in the
// build tree they live one or two folders below its "locale" folder.
std::string CatalogBeside(const std::string& programFolder) {
  const std::string mo = std::string("/ru/LC_MESSAGES/") + kTextDomain + ".mo";
  for (const char* up : {"/../share/locale", "/../locale", "/../../locale"}) {
    const std::string folder = programFolder + up;
    try {
      if (FileExistsOrThrow(OsFileSystem(), folder + mo)) return folder;
    } catch (const FileError&) {
      // A folder that cannot be looked into holds no catalog we could read.
    }
  }
  return programFolder + "/../share/locale";
}

bool IsPlainC(const char* locale) {
  return locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0;
}

}  // namespace

void SpeakLanguage(Language language) {
  SpeakLanguage(language, CatalogBeside(ProgramFolder()));
}

void SpeakLanguage(Language language, const std::string& catalogFolder) {
  // Only the messages' category: the rest of the program (case, numbers)
  // never follows the locale.
  const char* chosen = std::setlocale(LC_MESSAGES, "");
  if (language == Language::kRussian) {
    // gettext ignores LANGUAGE under the plain C locale; C.UTF-8 is always
    // there and counts as a locale of its own.
    if (IsPlainC(chosen ? chosen : std::setlocale(LC_MESSAGES, nullptr)))
      std::setlocale(LC_MESSAGES, "C.UTF-8");
    setenv("LANGUAGE", "ru", 1);
  }
  bindtextdomain(kTextDomain, catalogFolder.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  ++_nl_msg_cat_cntr;
}

const char* Tr(const char* english) {
  return dgettext(kTextDomain, english);
}

const char* TrnText(const char* singular, const char* plural, std::uint64_t n) {
  return dngettext(kTextDomain, singular, plural, static_cast<unsigned long>(n));
}

namespace {

// Skips a conversion's flags, width, precision and length after '%' and the
// position; returns the index past its conversion letter.
std::size_t SkipConversion(std::string_view format, std::size_t i) {
  while (i < format.size() && std::strchr("-+ #0123456789.hlLqjzt", format[i]) != nullptr)
    ++i;
  return i < format.size() ? i + 1 : i;
}

}  // namespace

std::string FillMessage(std::string_view format, std::initializer_list<MessageArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i++];
    if (c != '%' || i == format.size()) {
      out += c;
      continue;
    }
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t index = next++;
    std::size_t digits = i;
    while (digits < format.size() && format[digits] >= '0' && format[digits] <= '9')
      ++digits;
    if (digits > i && digits < format.size() && format[digits] == '$') {
      index = 0;
      for (std::size_t k = i; k < digits && index < args.size() + 1; ++k)
        index = index * 10 + static_cast<std::size_t>(format[k] - '0');
      index = index == 0 ? args.size() : index - 1;
      i = digits + 1;
    }
    i = SkipConversion(format, i);
    if (index < args.size()) out += args.begin()[index].Text();
  }
  return out;
}

}  // namespace dbf
