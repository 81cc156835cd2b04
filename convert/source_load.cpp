#include "convert/source_load.h"

#include <chrono>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "dbf/messages.h"

namespace convert {

using dbf::FieldValue;

namespace {

// Memo texts this long or longer are kept once for all records that name
// their block; shorter ones cost no more than a field.
constexpr std::size_t kSharedMemoFrom = 256;

// The waiting thread is told of new rows this often, and looks again this
// often without being told: a stop asked meanwhile is answered that soon.
constexpr std::size_t kRowsTold = 1024;
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

// About how much holding every record of an open table in memory takes:
// each row's index entry and count, each field at its full width, each memo
// text once (the memo file's size).
std::uint64_t RowsMemory(const dbf::TDBF_Table& table) {
  std::uint64_t perRow = sizeof(char*) + sizeof(std::uint32_t);
  for (const dbf::TDBF_Field& f : dbf::TableFields(table).Items) {
    switch (f.FieldType) {
      case 'N':
        perRow += 10 + f.Width();  // the number and the text it was stored as
        break;
      case 'D':
        perRow += 5;
        break;
      case 'L':
        perRow += 1;
        break;
      case 'M':
        perRow += 5;
        break;
      default:
        perRow += 3 + f.Width();
    }
  }
  return perRow * dbf::GetHeader(table).RecordCount + dbf::MemoFileSize(table);
}

// The memo texts of a table together hold at most its memo file, which the
// estimate counts; the memory left may shrink meanwhile, so it is checked
// again as they add up.
struct SharedMemoCheck {
  std::string file;
  std::uint64_t estimate = 0;
  std::uint64_t held = 0;
  std::uint64_t checkedAt = 0;
  void Add(std::size_t bytes) {
    held += bytes;
    constexpr std::uint64_t kStep = std::uint64_t{256} << 20;
    if (held - checkedAt < kStep) return;
    checkedAt = held;
    dbf::CheckMemory(file, estimate + held);
  }
};

// Every record of the open source into rows, each ended as soon as it is
// read; records naming the same long memo share its text. told() is called
// every kRowsTold rows and answers whether to stop.
template <typename Told>
void ReadRows(dbf::TDBF_Table& source, formul::tTbl& rows, SharedMemoCheck memoCheck,
              const Told& told) {
  const std::uint8_t n = dbf::FieldCount(source);
  std::unordered_map<std::uint32_t, std::uint32_t> sharedByBlock;
  // One value per column keeps its kind and its text buffer from row to row.
  std::vector<FieldValue> values(n);
  std::size_t read = 0;
  // How each column is read, found once.
  enum class Read : std::uint8_t {
    // Most fields are text padded with blanks: they go to the rows as bytes,
    // the blanks as a count, without becoming a value first; those of the
    // common widths are decoded straight into the rows.
    kPlainText,
    kShortPlainText,
    // Numbers keep the text they were stored as beside them: copied into a
    // like field, that text is stored as it stands.
    kNumber,
    // Only memo fields name a block: the others are not asked, row after row.
    kMemo,
    kValue,
  };
  std::vector<Read> reads(n, Read::kValue);
  for (std::uint8_t j = 0; j < n; ++j) {
    const char type = dbf::TableFields(source).Items[j].FieldType;
    if (dbf::ReadsAsPlainText(source, j)) {
      const bool isShort = dbf::PlainTextRoom(source, j) <= formul::tTbl::kMostTextRoom;
      reads[j] = isShort ? Read::kShortPlainText : Read::kPlainText;
    } else if (type == 'M') {
      reads[j] = Read::kMemo;
    } else if (type == 'N') {
      reads[j] = Read::kNumber;
    }
  }
  std::string scratch;
  for (dbf::FirstRecord(source, true); !dbf::IsEof(source); dbf::NextRecord(source, true)) {
    if (read > 0 && read % kRowsTold == 0 && told()) return;
    ++read;
    rows.StartRow();
    for (std::uint8_t j = 0; j < n; ++j) {
      switch (reads[j]) {
        case Read::kShortPlainText: {
          std::size_t blanks = 0;
          char* at = rows.TextRoom(dbf::PlainTextRoom(source, j));
          const std::size_t kept = dbf::ReadPlainTextTo(source, j, at, blanks);
          rows.EndText(kept, blanks);
          continue;
        }
        case Read::kPlainText: {
          std::size_t blanks = 0;
          const std::string_view text = dbf::ReadPlainText(source, j, scratch, blanks);
          rows.AppendText(text, blanks);
          continue;
        }
        case Read::kNumber: {
          double value = 0;
          const std::string_view text = dbf::ReadNumberField(source, j, value);
          rows.AppendNumber(value, text);
          continue;
        }
        case Read::kValue:
          dbf::ReadFieldValue(source, j, values[j]);
          rows.Append(values[j]);
          continue;
        case Read::kMemo:
          break;
      }
      const std::optional<std::uint32_t> block = dbf::MemoBlockAt(source, j);
      if (block) {
        if (auto it = sharedByBlock.find(*block); it != sharedByBlock.end()) {
          rows.AppendShared(it->second);
          continue;
        }
      }
      dbf::ReadFieldValue(source, j, values[j]);
      const auto* text = std::get_if<std::string>(&values[j]);
      if (block && text && text->size() >= kSharedMemoFrom) {
        memoCheck.Add(text->size());
        const std::uint32_t shared = rows.Share(*text);
        sharedByBlock.emplace(*block, shared);
        rows.AppendShared(shared);
        continue;
      }
      rows.Append(values[j]);
    }
    rows.EndRow();
  }
}

// The code page the bytes the source stores show, for a message to show a
// stored value that cannot be read: the one its character fields agree on,
// read as stored, else the one its header is marked with; 0 when neither
// tells. Leaves the source at some record.
int StoredTextCodePage(dbf::TDBF_Table& source) {
  const dbf::CodePageMode converting = source.CodePage;
  source.CodePage = dbf::CodePageMode::kNone;
  int agreed = 0;
  bool disagree = false;
  try {
    for (std::uint8_t j = 0; j < dbf::FieldCount(source) && !disagree; ++j) {
      const int shown = dbf::FieldTextCodePage(source, j);
      disagree = shown != 0 && agreed != 0 && shown != agreed;
      if (shown != 0) agreed = shown;
    }
  } catch (const std::exception&) {
    agreed = 0;  // what cannot be read tells nothing; the failure is told all the same
  }
  source.CodePage = converting;
  if (disagree) return 0;
  return agreed != 0 ? agreed : dbf::MarkedCodePage(dbf::GetHeader(source));
}

}  // namespace

void OpenWaitingOrThrow(dbf::TDBF_Table& table, const std::string& path,
                        const dbf::RunProgress& progress) {
  table.WaitLimit = kTableWaitMs;
  table.Cancelled = progress.WaitCancel();
  dbf::OpenTableOrThrow(table, path, "r", dbf::kOpenWaitWhileHeld);
}

SourceLoad::SourceLoad(const ConversionJob& job, formul::RunState& state,
                       const dbf::RunProgress& progress)
    : state_(state),
      progress_(progress),
      sourceFile_(job.SourcePath + ".dbf"),
      source_(*job.Files) {
  source_.CodePage = TableCodePage(job.SourceCodePage);
  source_.RowStartByte = state.RowStartByte;
  OpenWaitingOrThrow(source_, job.SourcePath, progress);
  // The rows are named by the list read when the table was chosen; an empty
  // one (the table could not be read then) would give rows without values.
  if (state.SourceFields.Items.empty() && dbf::FieldCount(source_) > 0) {
    throw dbf::FileError(sourceFile_, dbf::Tr("its field list could not be read when it was "
                                              "chosen, so its values would be lost; choose the "
                                              "table again"));
  }
  // The progress is not asked from the reading thread.
  source_.Cancelled = nullptr;
  estimate_ = RowsMemory(source_);
  dbf::CheckMemory(sourceFile_, estimate_);
  expected_ = dbf::GetHeader(source_).RecordCount;
}

SourceLoad::~SourceLoad() {
  stop_ = true;
  Join();
}

void SourceLoad::Start() {
  state_.SourceRows.Clear();
  try {
    reader_ = std::thread([this] { ReadAll(); });
  } catch (...) {
    // Without a second thread the rows are read here, all before the first
    // is walked.
    ReadAll();
  }
}

void SourceLoad::ReadAll() {
  std::exception_ptr failure;
  // Nothing may leave the reading thread: what stops the reading, said
  // with its place, goes to the thread that walks the rows.
  try {
    try {
      ReadRows(source_, state_.SourceRows, SharedMemoCheck{sourceFile_, estimate_}, [this] {
        // Taken and let go only to be told after a waiter that found too
        // few rows under the lock has started waiting, not before.
        { const std::lock_guard lock(guard_); }
        moved_.notify_one();
        return stop_.load(std::memory_order_relaxed);
      });
    } catch (const dbf::ConversionError& e) {
      const std::uint32_t row = dbf::CursorRecord(source_);
      const std::uint8_t field = dbf::LastFieldAddressed(source_);
      const std::string place =
          dbf::Trf("source row %d, field %s of %s", row,
                   dbf::Cp1251ToUtf8(dbf::FieldName(source_, field)), sourceFile_);
      throw e.ShownIn(StoredTextCodePage(source_)).At(place);
    } catch (const std::bad_alloc&) {
      throw dbf::OutOfMemory(dbf::Trf("not enough memory for the rows of %s", sourceFile_));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard lock(guard_);
    failure_ = failure;
    ended_.store(true, std::memory_order_release);
  }
  moved_.notify_one();
}

bool SourceLoad::WaitForRow(std::size_t row) {
  // The source is let go as soon as its last record is read, not after the
  // last row is walked: another run may be waiting for it.
  if (!finished_ && ended_.load(std::memory_order_acquire)) Finish();
  if (row < known_) return true;
  known_ = state_.SourceRows.RowCount();
  if (row < known_ || Await(row, true)) return true;
  Finish();
  return false;
}

bool SourceLoad::Await(std::size_t row, bool showRows) {
  // Rather than wait idle, this thread clears the memory the reading will
  // need next: on a large table the reading is the slower of the two.
  if (!ended_.load(std::memory_order_acquire) && expected_ > known_) {
    const std::uint64_t perRow = estimate_ / expected_;
    state_.SourceRows.PrepareBlock((expected_ - known_) * perRow);
  }
  std::unique_lock lock(guard_);
  for (;;) {
    known_ = state_.SourceRows.RowCount();
    if (row < known_) return true;
    if (ended_) return false;
    if (moved_.wait_for(lock, kWaitSlice) == std::cv_status::timeout) {
      lock.unlock();
      if (showRows) progress_.ShowRows(row, expected_);
      progress_.StopIfAsked();
      lock.lock();
    }
  }
}

void SourceLoad::Finish() {
  if (!finished_) {
    Await(SIZE_MAX, false);
    Join();
    finished_ = true;
    if (failure_) {
      state_.SourceRows.Clear();
    } else {
      dbf::CloseTable(source_);
      Warn();
    }
  }
  if (failure_) std::rethrow_exception(failure_);
}

void SourceLoad::Abandon() noexcept {
  if (finished_) return;
  stop_ = true;
  Join();
  finished_ = true;
  if (failure_) return;
  try {
    Warn();
  } catch (...) {
    // The stop is what is reported.
  }
}

void SourceLoad::Join() {
  if (reader_.joinable()) reader_.join();
}

void SourceLoad::Warn() {
  for (const std::string& warning : dbf::TableWarnings(source_))
    progress_.Warn(warning);
  for (const dbf::FieldLookAlikes& lookAlikes : dbf::LookAlikesRead(source_))
    progress_.Warn(dbf::LookAlikeReadLine(sourceFile_, lookAlikes));
}

}  // namespace convert
