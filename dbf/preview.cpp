#include "dbf/internal.h"

namespace dbf {

namespace {

// A memo shows as one line and, whole, as a hint: more than this of it is no
// more use to a look at the table, and a hundred memos of 16 MiB would hold
// gigabytes.
constexpr std::size_t kShownMemoBytes = 64 * 1024;

// A memo field without a memo reads as its blank block number.
std::string DisplayText(const TDBF_Field& f, std::string_view stored) {
  std::string text(stored.substr(0, f.FieldType == 'M' ? kShownMemoBytes : stored.size()));
  if (f.FieldType == 'C' || f.FieldType == 'M') {
    text.erase(text.find_last_not_of(' ') + 1);
  } else if (f.FieldType == 'N') {
    text = std::string(TrimControls(text));
  }
  return text;
}

}  // namespace

TablePreview PreviewTable(FileSystem& fs, const std::string& path, int codePage,
                          std::size_t maxRecords) {
  // The local handle closes its files when an error leaves early, so a
  // preview never keeps a table from a conversion.
  TDBF_Table h(fs);
  h.RawText = true;
  // A table of 1251 text needs nothing done: the program's side is 1251, and
  // kTableHolds1251 would turn it into 866.
  h.CodePage = codePage == 1 ? CodePageMode::kTableHolds866 : CodePageMode::kNone;
  OpenTableOrThrow(h, path, "r", dbf::kOpenOnce);
  TablePreview preview;
  preview.Fields = h.Data->Fields;
  preview.Kind = TableKindName(h);
  preview.RecordCount = GetHeader(h).RecordCount;
  const std::uint8_t n = FieldCount(h);
  FieldValue value = std::string();
  for (FirstRecord(h, true); !IsEof(h) && preview.Rows.size() < maxRecords; NextRecord(h, true)) {
    TablePreview::Row& row = preview.Rows.emplace_back();
    row.Deleted = h.Data->Buffer[0] == kDeletedFlag;
    row.Cells.reserve(n);
    for (std::uint8_t k = 0; k < n; ++k) {
      ReadFieldValue(h, k, value);
      row.Cells.push_back(DisplayText(preview.Fields.Items[k], std::get<std::string>(value)));
    }
  }
  CloseTable(h);
  return preview;
}

}  // namespace dbf
