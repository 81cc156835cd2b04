// Messages for a person, in the language the program speaks.
//
// Every text made for a person is marked where it is made with Tr, Trf or
// Trn; its English is the key of the catalog (po/ru.po, compiled with GNU
// gettext), so a program without the catalog, or under another language,
// speaks English. File names, field names and values are never part of the
// key: they are handed in as printf-style arguments ("%s", "%d", or "%1$s"
// when a translation reorders them), so they come out as they were given.
//
// The texts are UTF-8 whatever the locale; texts the tables keep are the
// caller's to turn into code page 1251.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dbf {

// The name of the catalog, "<folder>/<language>/LC_MESSAGES/fieldtools.mo".
inline constexpr const char* kTextDomain = "fieldtools";

enum class Language {
  kOfLocale,  // the batch tools: the language of LC_MESSAGES, LANG and LANGUAGE
  kRussian,   // the windows: Russian whatever the locale says
};

// Chooses the language of every message from here on and finds the catalog
// beside the program: in "<program>/../share/locale" when installed, in the
// build tree's "locale" folder when run from there. Calls after the first
// choose again (tests switch languages).
void SpeakLanguage(Language language);
// The same with the catalog's folder given.
void SpeakLanguage(Language language, const std::string& catalogFolder);

// A marked message: its text in the language spoken (UTF-8).
const char* Tr(const char* english);

// One argument of a message: a text as it is, or an integer in plain digits
// (never through the locale).
class MessageArg {
 public:
  MessageArg(const std::string& text) : text_(text) {}
  MessageArg(std::string_view text) : text_(text) {}
  MessageArg(const char* text) : text_(text) {}
  template <std::integral N>
  requires(!std::same_as<N, char> && !std::same_as<N, bool>) MessageArg(N number)
      : text_(std::to_string(number)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The format filled with args: each conversion ("%s", "%d", "%zu", ...) takes
// the next argument, "%2$s" the second; "%%" is "%". A conversion without
// its argument comes out empty, so a faulty translation never reads past them.
std::string FillMessage(std::string_view format, std::initializer_list<MessageArg> args);

// A marked message with arguments: Trf("%s: is a folder", path).
template <class... A>
std::string Trf(const char* english, const A&... args) {
  return FillMessage(Tr(english), {MessageArg(args)...});
}

// A marked message whose words follow a count n, as the language counts:
// Trn("%d record", "%d records", n, n) is "5 записей" in Russian.
const char* TrnText(const char* singular, const char* plural, std::uint64_t n);
template <class... A>
std::string Trn(const char* singular, const char* plural, std::uint64_t n, const A&... args) {
  return FillMessage(TrnText(singular, plural, n), {MessageArg(args)...});
}

// Marks a text for the catalog where it is defined, to be given to Tr where
// it is shown.
constexpr const char* N_(const char* english) {
  return english;
}

}  // namespace dbf
