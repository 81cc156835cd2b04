/*
 * Works out which code page each table of a conversion job holds, which one the program side works
 * in, and which one the target's text gets, and finds tables whose known code page differs from
 * how the job reads them. A choice maps through ProgramCodePage to the program side and through
 * TextCodePage to the table side. KnownTableCodePage looks at a table's text, then its header
 * mark, then its .cpg. CodePageClashes compares that with ReadAs for each table the mode reads,
 * and ClashWarningLine and ClashNotice turn the clashes into texts. All file access goes through
 * the job's dbf::FileSystem.
 */
#include "convert/convert.h"
#include "dbf/messages.h"

namespace convert {

namespace {

// The code page of the program's side of a run: what "ANCII" and "ANSI "
// convert a table's text into when reading it, and from when writing.
int ProgramCodePage(CodePageChoice choice) {
  // The mapping is the reverse of TextCodePage: the program side is the code page the table's text
  // is converted to or from.
  switch (choice) {
    case CodePageChoice::kAncii:
      return 1251;
    case CodePageChoice::kAnsi:
      return 866;
    default:
      return 0;
  }
}

// The code page the job reads a table in: what its choice says the table
// holds; for "Нет" what the other table's choice converts from, as the text
// passes unchanged; 0 when both are "Нет": the bytes are copied, right in
// any code page.
int ReadAs(CodePageChoice choice, CodePageChoice other) {
  if (choice == CodePageChoice::kAncii || choice == CodePageChoice::kAnsi)
    return TextCodePage(choice);
  // Example: source "Нет", target "ANCII" gives ProgramCodePage(kAncii) = 1251, so the source is
  // read as 1251.
  return ProgramCodePage(other);
}

std::optional<CodePageClash> ClashOf(dbf::FileSystem& files, const std::string& tablePath,
                                     int chosen) {
  // Zero means both sides are "Нет" and the bytes are copied, so no code page can clash.
  if (chosen == 0) return std::nullopt;
  const KnownCodePage known = KnownTableCodePage(files, tablePath);
  // An unknown code page cannot be compared, so it gives no clash.
  if (known.CodePage == 0 || known.CodePage == chosen) return std::nullopt;
  return CodePageClash{tablePath, known.CodePage, chosen, known.From};
}

// Only the part after the last '/' is kept, with ".dbf" added: "data/out" becomes "out.dbf".
std::string FileName(const std::string& tablePath) {
  const std::size_t slash = tablePath.rfind('/');
  return (slash == std::string::npos ? tablePath : tablePath.substr(slash + 1)) + ".dbf";
}

int MarkOf(dbf::FileSystem& files, const std::string& tablePath) {
  dbf::TDBF_Table h(files);
  // A table that cannot be opened counts as having no mark, so the search moves on to the .cpg.
  if (!dbf::OpenTable(h, tablePath, "r", false, false, dbf::kOpenOnce)) return 0;
  const int marked = dbf::MarkedCodePage(dbf::GetHeader(h));
  dbf::CloseTable(h);
  return marked;
}

}  // namespace

dbf::CodePageMode TableCodePage(CodePageChoice choice) {
  switch (choice) {
    case CodePageChoice::kAncii:
      return dbf::CodePageMode::kTableHolds866;
    case CodePageChoice::kAnsi:
      return dbf::CodePageMode::kTableHolds1251;
    default:
      return dbf::CodePageMode::kNone;
  }
}

int TextCodePage(CodePageChoice choice) {
  return choice == CodePageChoice::kAncii ? 866 : 1251;
}

KnownCodePage KnownTableCodePage(dbf::FileSystem& files, const std::string& tablePath) {
  // A missing table is unknown before any file is opened.
  if (!dbf::TableFileExists(files, tablePath)) return {};
  if (const int shown = dbf::TableTextCodePage(files, tablePath); shown != 0)
    return {shown, CodePageSign::kText};
  if (const int marked = MarkOf(files, tablePath); marked != 0)
    return {marked, CodePageSign::kMark};
  if (const int named = dbf::CpgCodePage(files, tablePath); named != 0)
    return {named, CodePageSign::kCpg};
  return {};
}

int ProgramTextCodePage(const ConversionJob& job) {
  // Example: source "Нет", target "ANSI " gives 866, the code page the target's text is converted
  // from.
  if (const int source = ProgramCodePage(job.SourceCodePage); source != 0) return source;
  return ProgramCodePage(job.TargetCodePage);
}

std::string KnownCodePageText(dbf::FileSystem& files, const std::string& tablePath) {
  const KnownCodePage known = KnownTableCodePage(files, tablePath);
  switch (known.From) {
    case CodePageSign::kText:
      return dbf::Trf("%d (by its text)", known.CodePage);
    case CodePageSign::kMark:
      return dbf::Trf("%d (by its mark)", known.CodePage);
    case CodePageSign::kCpg:
      return dbf::Trf("%d (by its .cpg)", known.CodePage);
    default:
      break;
  }
  // This is reached only when nothing names a known code page; a .cpg naming another one is still
  // shown.
  if (!dbf::TableFileExists(files, tablePath)) return {};
  const std::string foreign = dbf::ForeignCpgName(files, tablePath);
  return foreign.empty() ? std::string() : dbf::Trf("%s (by its .cpg)", foreign);
}

int TargetTextCodePage(const ConversionJob& job) {
  // "ANCII" converts the program's 1251 into 866 on the way out, "ANSI " the
  // program's 866 into 1251; on the way in each the other way round.
  if (job.TargetCodePage == CodePageChoice::kAncii || job.TargetCodePage == CodePageChoice::kAnsi)
    return TextCodePage(job.TargetCodePage);
  // Target "Нет" with source "ANCII" writes the program's 1251 unchanged.
  if (const int program = ProgramCodePage(job.SourceCodePage); program != 0) return program;
  // A foreign .cpg means the bytes are copied as that code page, which neither 866 nor 1251
  // describes.
  if (!dbf::ForeignCpgName(*job.Files, job.SourcePath).empty()) return 0;
  return KnownTableCodePage(*job.Files, job.SourcePath).CodePage;
}

std::vector<CodePageClash> CodePageClashes(const ConversionJob& job) {
  std::vector<CodePageClash> clashes;
  // Mode 0 reads no source; modes 0 and 1 make a new target.
  if (job.Mode != ConversionMode::kCreate) {
    const int chosen = ReadAs(job.SourceCodePage, job.TargetCodePage);
    if (auto clash = ClashOf(*job.Files, job.SourcePath, chosen)) clashes.push_back(*clash);
  }
  // In fill mode the existing target is read too, with the roles of the two choices swapped.
  if (job.Mode == ConversionMode::kFillRecords) {
    const int chosen = ReadAs(job.TargetCodePage, job.SourceCodePage);
    if (auto clash = ClashOf(*job.Files, job.TargetPath, chosen)) clashes.push_back(*clash);
  }
  return clashes;
}

std::vector<std::string> ForeignCpgWarnings(const ConversionJob& job) {
  std::vector<std::string> warnings;
  // These point into job, so they are valid only while job lives.
  std::vector<const std::string*> read;
  if (job.Mode != ConversionMode::kCreate) read.push_back(&job.SourcePath);
  if (job.Mode == ConversionMode::kFillRecords) read.push_back(&job.TargetPath);
  for (const std::string* table : read) {
    // A table that does not exist yet has no .cpg to warn of.
    if (!dbf::TableFileExists(*job.Files, *table)) continue;
    if (std::string warning = dbf::ForeignCpgWarning(*job.Files, *table); !warning.empty())
      warnings.push_back(std::move(warning));
  }
  return warnings;
}

std::string ClashWarningLine(const CodePageClash& clash) {
  switch (clash.From) {
    case CodePageSign::kText:
      return dbf::Trf("%s: its text reads as %d, the job reads it as %d", clash.TablePath + ".dbf",
                      clash.Marked, clash.Chosen);
    case CodePageSign::kCpg:
      return dbf::Trf("%s names code page %d, but the job's \"Кодировка\" reads %s as %d",
                      clash.TablePath + ".cpg", clash.Marked, FileName(clash.TablePath),
                      clash.Chosen);
    // kMark and kNone both end up here.
    default:
      return dbf::Trf("%s is marked as code page %d, but the job's \"Кодировка\" reads it as %d",
                      clash.TablePath + ".dbf", clash.Marked, clash.Chosen);
  }
}

std::string ClashNotice(const std::vector<CodePageClash>& clashes) {
  if (clashes.empty()) return {};
  std::string tables;
  for (const CodePageClash& clash : clashes) {
    if (!tables.empty()) tables += ", ";
    // Example: "a.dbf (866), b.dbf (1251, by its text)".
    tables += clash.From == CodePageSign::kText
                  ? dbf::Trf("%s (%d, by its text)", FileName(clash.TablePath), clash.Marked)
                  : FileName(clash.TablePath) + " (" + std::to_string(clash.Marked) + ")";
  }
  // The window takes code page 1251, while Trf yields UTF-8.
  return dbf::Utf8ToCp1251(dbf::Trf("The code page does not match the table's mark: %s", tables));
}

}  // namespace convert
