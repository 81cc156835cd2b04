#include "convert/convert.h"

namespace convert {

namespace {

std::optional<CodePageClash> ClashOf(dbf::FileSystem& files, const std::string& tablePath,
                                     CodePageChoice choice) {
  if (!dbf::TableFileExists(files, tablePath)) return std::nullopt;
  dbf::TDBF_Table h(files);
  if (!dbf::OpenTable(h, tablePath, "r", false, false, dbf::kOpenOnce)) return std::nullopt;
  const int marked = dbf::MarkedCodePage(dbf::GetHeader(h));
  dbf::CloseTable(h);
  const int chosen = TextCodePage(choice);
  if (marked == 0 || marked == chosen) return std::nullopt;
  return CodePageClash{tablePath, marked, chosen};
}

std::string FileName(const std::string& tablePath) {
  const std::size_t slash = tablePath.rfind('/');
  return (slash == std::string::npos ? tablePath : tablePath.substr(slash + 1)) + ".dbf";
}

}  // namespace

std::uint8_t TableCodePage(CodePageChoice choice) {
  switch (choice) {
    case CodePageChoice::kAncii:
      return 1;
    case CodePageChoice::kAnsi:
      return 2;
    default:
      return 0;
  }
}

int TextCodePage(CodePageChoice choice) {
  return choice == CodePageChoice::kAncii ? 866 : 1251;
}

std::vector<CodePageClash> CodePageClashes(const ConversionJob& job) {
  std::vector<CodePageClash> clashes;
  // Mode 0 reads no source; modes 0 and 1 make a new target.
  if (job.Mode != ConversionMode::kCreate) {
    if (auto clash = ClashOf(*job.Files, job.SourcePath, job.SourceCodePage))
      clashes.push_back(*clash);
  }
  if (job.Mode == ConversionMode::kFillRecords) {
    if (auto clash = ClashOf(*job.Files, job.TargetPath, job.TargetCodePage))
      clashes.push_back(*clash);
  }
  return clashes;
}

std::string ClashWarningLine(const CodePageClash& clash) {
  return "warning: " + clash.TablePath + ".dbf is marked as code page " +
         std::to_string(clash.Marked) + ", but the job's \"Кодировка\" reads it as " +
         std::to_string(clash.Chosen);
}

std::string ClashNotice(const std::vector<CodePageClash>& clashes) {
  if (clashes.empty()) return {};
  std::string notice = "Кодировка не совпадает с отметкой таблицы:";
  for (std::size_t k = 0; k < clashes.size(); ++k) {
    notice += k == 0 ? " " : ", ";
    notice += FileName(clashes[k].TablePath) + " (" + std::to_string(clashes[k].Marked) + ")";
  }
  return dbf::Utf8ToCp1251(notice);
}

}  // namespace convert
