#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "convert/convert.h"
#include "dbf/messages.h"

namespace convert {

using formul::_Rec;
using formul::RuleType;

namespace {

// The longest value a key gives back.
constexpr std::size_t kMaxValue = 2047;

std::string SectionName(char letter, std::int64_t n) {
  return letter + dbf::IntToStrZero(3, n);
}
std::string InstructionKey(std::int64_t k) {
  return "F_" + dbf::IntToStrZero(3, k);
}

// ---------------------------------------------------------------- reading

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Sections and keys of a settings file; names without case, the first of
// equal names counts.
class IniFile {
 public:
  explicit IniFile(const std::string& text) {
    std::map<std::string, std::string>* section = nullptr;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = TrimBlanks(line);
      if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        section = &sections_[dbf::LatinUpper(TrimBlanks(line.substr(1, line.size() - 2)))];
        continue;
      }
      const std::size_t eq = line.find('=');
      if (section == nullptr || eq == std::string_view::npos) continue;
      const std::string key = dbf::LatinUpper(TrimBlanks(line.substr(0, eq)));
      std::string_view value = TrimBlanks(line.substr(eq + 1));
      section->emplace(key, std::string(value.substr(0, kMaxValue)));
    }
  }

  bool Has(const std::string& section) const {
    return sections_.count(dbf::LatinUpper(section)) > 0;
  }
  std::optional<std::string> Text(const std::string& section, const std::string& key) const {
    auto s = sections_.find(dbf::LatinUpper(section));
    if (s == sections_.end()) return std::nullopt;
    auto k = s->second.find(dbf::LatinUpper(key));
    if (k == s->second.end()) return std::nullopt;
    return k->second;
  }
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& fallback) const {
    return Text(section, key).value_or(fallback);
  }
  // A key that holds no 32-bit decimal integer reads as missing.
  std::optional<std::int64_t> Integer(const std::string& section, const std::string& key) const {
    auto text = Text(section, key);
    auto n = text ? dbf::ParseInteger(*text) : std::nullopt;
    if (n && (*n < INT32_MIN || *n > INT32_MAX)) return std::nullopt;
    return n;
  }
  std::int64_t Integer(const std::string& section, const std::string& key,
                       std::int64_t fallback) const {
    return Integer(section, key).value_or(fallback);
  }
  // Row numbers are unsigned 32-bit; negative 32-bit numbers wrap as they did
  // when they were written as signed ones.
  std::uint32_t RowNumber(const std::string& section, const std::string& key) const {
    auto text = Text(section, key);
    auto n = text ? dbf::ParseInteger(*text) : std::nullopt;
    if (!n || *n < INT32_MIN || *n > UINT32_MAX) return 0;
    return static_cast<std::uint32_t>(*n);
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// A job file is a few kilobytes; anything this large is no job file.
constexpr std::uint64_t kMaxJobFile = std::uint64_t{16} << 20;

// The job file's bytes; a missing file reads as empty. Only a regular file of
// at most 16 MiB is read: a FIFO would wait for a writer, a device would
// never end.
std::string ReadJobFile(dbf::FileSystem& files, const std::string& path) {
  int err = 0;
  const std::unique_ptr<dbf::RawFile> file = files.Open(path, dbf::OpenFor::kRead, err);
  if (!file && err == ENOENT) return {};
  if (!file && err == EISDIR) throw dbf::FileError(path, dbf::Tr("is a folder"));
  if (!file) throw dbf::FileError(path, dbf::ErrorText(err));
  std::uint64_t size = 0;
  if ((err = file->Size(size)) != 0) throw dbf::FileError(path, dbf::ErrorText(err));
  if (size > kMaxJobFile) {
    throw dbf::FileError(
        path, dbf::Trf("is %d bytes long; a job file of more than 16 MiB is refused", size));
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  const std::size_t got = file->ReadAt(0, text.data(), text.size(), err);
  if (err != 0) throw dbf::FileError(path, dbf::ErrorText(err));
  text.resize(got);
  return text;
}

// The character of the UTF-8 sequence at text[k], RFC 3629 strictly: no
// overlong form, no surrogate, nothing above U+10FFFF; nullopt for any other
// bytes. length is the sequence's byte count.
std::optional<char32_t> Utf8CharAt(std::string_view text, std::size_t k, std::size_t& length) {
  const auto at = [&](std::size_t j) { return static_cast<unsigned char>(text[k + j]); };
  const unsigned char lead = at(0);
  // The range the second byte must lie in rules out the overlong forms and
  // the surrogates; the other following bytes are 0x80..0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  if (text.size() - k < length) return std::nullopt;
  if (at(1) < low || at(1) > high) return std::nullopt;
  for (std::size_t j = 1; j < length; ++j) {
    if ((at(j) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (at(j) & 0x3F);
  }
  return c;
}

// The Cyrillic letters code page 1251 has: Ѐ..џ and Ґ ґ.
bool IsCyrillicLetter(char32_t c) {
  return (c >= 0x0400 && c <= 0x045F) || c == 0x0490 || c == 0x0491;
}

// Whether a job file without a byte-order mark was saved as UTF-8 by hand.
// A file of code page 1251 may form valid UTF-8 by chance ("р‹ЉЂ", "с«Є"),
// so UTF-8 is taken only for what such a file holds: strictly valid
// sequences, every character one code page 1251 has, among them at least
// one Cyrillic letter.
bool LooksLikeUtf8(std::string_view text) {
  bool cyrillic = false;
  for (std::size_t k = 0; k < text.size();) {
    if (static_cast<unsigned char>(text[k]) < 0x80) {
      ++k;
      continue;
    }
    std::size_t length = 0;
    const std::optional<char32_t> c = Utf8CharAt(text, k, length);
    if (!c) return false;
    cyrillic = cyrillic || IsCyrillicLetter(*c);
    k += length;
  }
  // Every character has a form in 1251 when the text comes back from it.
  return cyrillic && dbf::Cp1251ToUtf8(dbf::Utf8ToCp1251(text)) == text;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A choice of a radio group: below 0 nothing is chosen, above 2 the last item.
int ChoiceInRange(std::int64_t n) {
  if (n < 0) return -1;
  return n > 2 ? 2 : static_cast<int>(n);
}

// The number a choice is stored as.
template <typename Choice>
std::int64_t Stored(Choice choice) {
  return static_cast<std::int64_t>(choice);
}

// ---------------------------------------------------------------- writing

class IniWriter {
 public:
  void Section(const std::string& name) { text_ += "[" + name + "]\r\n"; }
  void Key(const std::string& key, const std::string& value) {
    text_ += key + "=" + value + "\r\n";
  }
  void Key(const std::string& key, std::int64_t value) { Key(key, std::to_string(value)); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Paths are native (UTF-8); the file holds code page 1251.
std::string PathForFile(const std::string& path, const std::string& fileName) {
  std::string cp1251 = dbf::Utf8ToCp1251(path);
  if (dbf::Cp1251ToUtf8(cp1251) != path) {
    throw dbf::FileError(fileName,
                         dbf::Trf("the path \"%s\" cannot be written in code page 1251", path));
  }
  return cp1251;
}

// How the texts of a loaded file become the job's: paths native (UTF-8),
// everything else code page 1251.
struct FileTexts {
  bool utf8 = false;
  std::string Path(const std::string& stored) const {
    return utf8 ? stored : dbf::Cp1251ToUtf8(stored);
  }
  std::string Text(const std::string& stored) const {
    return utf8 ? dbf::Utf8ToCp1251(stored) : stored;
  }
};

// Writes the whole text beside the file, makes it durable, then puts it in
// the file's place, so a failed save leaves the old settings as they were.
void ReplaceFile(dbf::FileSystem& files, const std::string& fileName, const std::string& text) {
  const std::string temporary = fileName + ".new";
  int err = 0;
  std::unique_ptr<dbf::RawFile> file = files.Create(temporary, err);
  if (!file) throw dbf::FileError(fileName, dbf::ErrorText(err));
  if ((err = file->Truncate(0)) == 0 && (err = file->WriteAt(0, text.data(), text.size())) == 0) {
    err = files.Sync(temporary);
  }
  file.reset();
  if (err == 0) err = files.Rename(temporary, fileName);
  if (err != 0) {
    files.Remove(temporary);
    throw dbf::FileError(fileName, dbf::ErrorText(err));
  }
}

// A table path the file names relative to itself, as the file's folder sees
// it: a job moved with its tables keeps working wherever it is run from.
std::string BesideJobFile(const std::string& jobFile, const std::string& path) {
  // A drive path of a job made under Windows is no relative path either.
  const bool drive = path.size() > 1 && path[1] == ':';
  if (path.empty() || path.front() == '/' || drive) return path;
  const std::size_t slash = jobFile.rfind('/');
  if (slash == std::string::npos) return path;
  return jobFile.substr(0, slash + 1) + path;
}

}  // namespace

std::string SettingsFileName(const std::string& chosen) {
  // Only the file's own name is lower-cased: folders differ by case here.
  const std::size_t slash = chosen.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string name = chosen.substr(0, nameStart) + dbf::LatinLower(chosen.substr(nameStart));
  if (name.find("_set.ini", nameStart) != std::string::npos) return name;
  if (name.find(".ini", nameStart) != std::string::npos) name.resize(name.size() - 4);
  return name + "_SET.ini";
}

CodePageChoice CodePageChoiceOf(std::int64_t number) {
  return static_cast<CodePageChoice>(ChoiceInRange(number));
}

ConversionMode ConversionModeOf(std::int64_t number) {
  return static_cast<ConversionMode>(ChoiceInRange(number));
}

void SaveJob(const std::string& fileName, const ConversionJob& job) {
  IniWriter ini;
  ini.Section("DEF");
  ini.Key("Path1", PathForFile(job.SourcePath, fileName));
  ini.Key("Path2", PathForFile(job.TargetPath, fileName));
  ini.Key("DeCode1", Stored(job.SourceCodePage));
  ini.Key("DeCode2", Stored(job.TargetCodePage));
  ini.Key("Style", Stored(job.Mode));
  ini.Key("term", job.RowBreaks ? 1 : 0);
  ini.Key("Fields", static_cast<std::int64_t>(job.OutputFields.size()));
  ini.Key("Count", static_cast<std::int64_t>(job.Rules.size()));
  for (std::size_t i = 0; i < job.OutputFields.size(); ++i) {
    const OutputField& f = job.OutputFields[i];
    ini.Section(SectionName('F', static_cast<std::int64_t>(i + 1)));
    ini.Key("Name", f.Name);
    ini.Key("Type", f.Type);
    ini.Key("Size", f.Size);
    ini.Key("Dec", f.Dec);
  }
  for (std::size_t r = 0; r < job.Rules.size(); ++r) {
    const _Rec& rule = job.Rules[r];
    ini.Section(SectionName('P', static_cast<std::int64_t>(r)));
    ini.Key("Type", Stored(rule.Type));
    if (rule.Type == RuleType::kRowRange) {
      ini.Key("Start", rule.Start);
      ini.Key("Finish", rule.Finish);
    } else if (formul::HasFormula(rule.Type)) {
      ini.Key("Formula", rule.Formula);
    }
    ini.Key("Count", static_cast<std::int64_t>(rule.Instructions.size()));
    for (std::size_t k = 0; k < rule.Instructions.size(); ++k) {
      ini.Key(InstructionKey(static_cast<std::int64_t>(k)), rule.Instructions[k]);
    }
  }
  ReplaceFile(*job.Files, fileName, ini.Text());
}

std::vector<OutputField> OutputFieldsOf(dbf::FileSystem& files, const std::string& tablePath,
                                        const std::function<bool()>& cancelled) {
  std::vector<OutputField> out;
  for (const dbf::TDBF_Field& f :
       dbf::ReadFieldListOrThrow(files, tablePath, kTableWaitMs, cancelled).Items) {
    out.push_back({f.Name, std::string(1, f.FieldType), std::to_string(f.Width()),
                   std::to_string(f.Decimals())});
  }
  return out;
}

namespace {

// A new target's fields as output fields; with UnreadableTargetLoads a table
// that cannot be read gives none and its error goes to error.
std::vector<OutputField> TargetFields(const ConversionJob& job, const LoadOptions& options,
                                      std::string& error) {
  try {
    return OutputFieldsOf(*job.Files, job.TargetPath, options.Cancelled);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (!options.UnreadableTargetLoads) throw;
    error = e.what();
    return {};
  }
}

}  // namespace

LoadedJob LoadJob(const std::string& fileName, const ConversionJob& before,
                  const LoadOptions& options) {
  std::string text = ReadJobFile(*before.Files, fileName);
  FileTexts texts;
  if (text.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0) {
    text.erase(0, kUtf8Mark.size());
    texts.utf8 = true;
  } else {
    texts.utf8 = LooksLikeUtf8(text);
  }
  const IniFile ini(text);
  auto pathOf = [&](const std::string& stored) { return texts.Path(stored); };
  auto textOf = [&](const std::string& section, const std::string& key,
                    const std::string& fallback) {
    return texts.Text(ini.Text(section, key, fallback));
  };
  LoadedJob loaded;
  loaded.Job = before;
  ConversionJob& job = loaded.Job;
  job.Rules.clear();

  // Entries the file names by count but does not hold take their defaults;
  // a damaged count (two thousand million rules) must not exhaust memory, so
  // such entries stop at the file's line count plus 65536.
  std::size_t defaultsLeft =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 65536;
  auto mayDefault = [&](bool present) {
    if (present) return true;
    if (defaultsLeft == 0) return false;
    --defaultsLeft;
    return true;
  };

  auto tablePath = [&](const std::optional<std::string>& given,
                       const char* key) -> std::optional<std::string> {
    if (given) return given;
    if (auto p = ini.Text("DEF", key)) return BesideJobFile(fileName, pathOf(*p));
    return std::nullopt;
  };
  if (auto p = tablePath(options.Paths.Source, "Path1"); p && *p != job.SourcePath) {
    job.SourcePath = *p;
    loaded.SourceChanged = true;
  }
  if (auto p = tablePath(options.Paths.Target, "Path2");
      p && (*p != job.TargetPath || options.RereadTarget)) {
    job.TargetPath = *p;
    loaded.TargetChanged = true;
    job.OutputFields = TargetFields(job, options, loaded.TargetError);
    // A target held past the wait keeps the job's own fields: the file's.
    const bool unread = !loaded.TargetError.empty();
    if (unread || !dbf::TableFileExistsOrThrow(*job.Files, job.TargetPath)) {
      const std::int64_t n = ini.Integer("DEF", "Fields", 0);
      if (n > 0 || unread) job.OutputFields.clear();
      loaded.TargetFieldsUnread = unread && n <= 0;
      for (std::int64_t i = 1; i <= n; ++i) {
        const std::string section = SectionName('F', i);
        if (!mayDefault(ini.Has(section))) break;
        job.OutputFields.push_back({textOf(section, "Name", "NoName"), textOf(section, "Type", "C"),
                                    textOf(section, "Size", "12"), textOf(section, "Dec", "0")});
      }
    }
  }
  job.SourceCodePage = CodePageChoiceOf(ini.Integer("DEF", "DeCode1", Stored(job.SourceCodePage)));
  job.TargetCodePage = CodePageChoiceOf(ini.Integer("DEF", "DeCode2", Stored(job.TargetCodePage)));
  const std::int64_t style = ini.Integer("DEF", "Style", Stored(job.Mode));
  job.Mode = ConversionModeOf(style);
  // A number past the last mode runs the last one, which may not be the one
  // meant, so the mode it runs in is told.
  if (style > Stored(job.Mode)) {
    loaded.Warnings.push_back(
        dbf::Trf("%s: Style=%d is no mode (0, 1 or 2); the job runs in mode %d", fileName, style,
                 Stored(job.Mode)));
  }
  job.RowBreaks = ini.Integer("DEF", "term", job.RowBreaks ? 1 : 0) != 0;

  // A negative count loads nothing.
  const std::int64_t rules = ini.Integer("DEF", "Count", 0);
  for (std::int64_t r = 0; r < rules; ++r) {
    const std::string section = SectionName('P', r);
    if (!mayDefault(ini.Has(section))) break;
    _Rec rule;
    // Kept as 8 bits, whatever the number.
    rule.Type = static_cast<RuleType>(static_cast<std::uint8_t>(ini.Integer(section, "Type", 0)));
    if (rule.Type == RuleType::kRowRange) {
      rule.Start = ini.RowNumber(section, "Start");
      rule.Finish = ini.RowNumber(section, "Finish");
    } else if (formul::HasFormula(rule.Type)) {
      rule.Formula = textOf(section, "Formula", "");
    }
    const std::int64_t count = ini.Integer(section, "Count", 0);
    for (std::int64_t k = 0; k < count; ++k) {
      auto instruction = ini.Text(section, InstructionKey(k));
      if (!mayDefault(instruction.has_value())) break;
      rule.Instructions.push_back(texts.Text(instruction.value_or("")));
    }
    job.Rules.push_back(std::move(rule));
  }
  return loaded;
}

std::string SavedMessage(const std::string& fileName) {
  return dbf::Utf8ToCp1251("Настройки созранены в Файл \"" + fileName + "\"");
}

std::string LoadedMessage(const std::string& fileName) {
  return dbf::Utf8ToCp1251("Настройки загруженны из файла \"" + fileName + "\"");
}

}  // namespace convert
