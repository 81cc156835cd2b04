// A .dbf/.dbt (or .fpt) pair from outside: opened, walked, every field and
// memo read, and copied into a new table. Input: one byte of choices (memo
// file present, code page, raw text, the memo file a FoxPro ".fpt"), then the
// two files cut by fuzz_support::Split. Checked on the way: only whole
// records are walked, no memo text is longer than the cap or the memo file,
// whatever lengths the memo file claims, and a table with records missing,
// or of a kind only read (FoxPro, dBASE IV), is never opened for writing,
// and the code page its text shows is 866, 1251 or none.
#include <algorithm>
#include <cstdlib>

#include "dbf/dbf.h"
#include "fuzz/fuzz_support.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choices = data[0];
  auto [dbfPart, dbtPart] = fuzz_support::Split(data + 1, size - 1);
  auto& fs = fuzz_support::FreshFiles();
  fuzz_support::Put(fs, "t.dbf", dbfPart.first, dbfPart.second);
  const char* memoFile = (choices & 16) != 0 ? "t.fpt" : "t.dbt";
  if (choices & 1) fuzz_support::Put(fs, memoFile, dbtPart.first, dbtPart.second);
  const std::size_t memoSize = (choices & 1) != 0 ? dbtPart.second : 0;

  dbf::TDBF_Table source(fs);
  source.CodePage = static_cast<dbf::CodePageMode>((choices >> 1) % 3);
  source.RawText = (choices & 8) != 0;
  if (!dbf::OpenTable(source, "t", "r", true, true, dbf::kOpenOnce)) return 0;
  const dbf::TDBF_Header header = dbf::GetHeader(source);
  Check(header.HeaderLength > 32 && header.RecordLength > 0);
  Check(header.HeaderLength + std::uint64_t{header.RecordCount} * header.RecordLength <=
        dbfPart.second);
  if (!dbf::MissingRecords(source).empty() || dbf::TableKindName(source) != "dBASE III") {
    dbf::CloseTable(source);
    dbf::TDBF_Table writable(fs);
    Check(!dbf::OpenTable(writable, "t", "rw", true, true, dbf::kOpenOnce));
    Check(dbf::OpenTable(source, "t", "r", true, true, dbf::kOpenOnce));
  }
  const std::uint8_t n = dbf::FieldCount(source);
  try {
    dbf::CreateTableFile(fs, "c", source.Data->Fields);
  } catch (const dbf::FileError&) {
    dbf::CloseTable(source);
    return 0;
  }
  dbf::TDBF_Table copy(fs);
  copy.CodePage = source.CodePage;
  if (!dbf::OpenTable(copy, "c", "rw", true, true, dbf::kOpenOnce)) return 0;
  dbf::GoToEnd(copy, false);
  for (dbf::FirstRecord(source, true); !dbf::IsEof(source); dbf::NextRecord(source, true)) {
    dbf::ClearRecord(copy, true);
    for (std::uint8_t j = 0; j < n; ++j) {
      try {
        const dbf::FieldValue value = dbf::GetFieldValue(source, j);
        if (const auto* text = std::get_if<std::string>(&value)) {
          Check(text->size() <= std::max<std::size_t>(dbf::kMaxMemoText, 65535));
          // A memo is part of its file: blank, or a block number without one.
          if (source.Data->Fields.Items[j].FieldType == 'M') {
            Check(text->size() <= std::max<std::size_t>(memoSize, 255));
          }
        }
        (void)dbf::ValueToText(value);
        dbf::SetFieldValue(copy, dbf::FieldName(source, j), value);
      } catch (const dbf::ConversionError&) {
      }
    }
    dbf::WriteRecord(copy, false, false);
  }
  dbf::CloseTable(copy);
  dbf::CloseTable(source);
  // Whatever its bytes, its text shows 866, 1251 or no code page.
  const int shown = dbf::TableTextCodePage(fs, "t");
  Check(shown == 0 || shown == 866 || shown == 1251);
  return 0;
}
