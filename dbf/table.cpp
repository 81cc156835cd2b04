#include <chrono>
#include <cstring>
#include <thread>

#include "dbf/internal.h"
#include "dbf/progress.h"
#include "dbf/table_file.h"

namespace dbf {

TPrivateStaticDBF_Data::TPrivateStaticDBF_Data() = default;
TPrivateStaticDBF_Data::~TPrivateStaticDBF_Data() = default;

TDBF_Table::TDBF_Table() = default;
TDBF_Table::TDBF_Table(FileSystem& files) : Files(&files) {}
TDBF_Table::~TDBF_Table() = default;
TDBF_Table::TDBF_Table(TDBF_Table&&) noexcept = default;
TDBF_Table& TDBF_Table::operator=(TDBF_Table&&) noexcept = default;

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t RecordOffset(const TPrivateStaticDBF_Data& d, std::uint64_t recNo) {
  return d.Header.HeaderLength + (recNo - 1) * d.Header.RecordLength;
}

// One attempt: the ".dbf" and, when there is one, its ".dbt". A memo file that
// exists but cannot be had fails the attempt, so memo texts are never lost to
// a table that merely looks as if it had none. Returns 0 or the errno value.
int TryOpenFiles(FileSystem& fs, TPrivateStaticDBF_Data& d, const std::string& path, OpenFor how) {
  auto fail = [&](const std::string& file, int err) {
    if (err == EWOULDBLOCK) {
      HeldFile held{file, fs.Holder(file)};
      d.OpenFailure = file + ": " + HeldText(held.Holder);
      SetFileWaitedFor(std::move(held));
    } else {
      d.OpenFailure = file + ": " + ErrorText(err);
    }
    return err;
  };
  const std::string dbfPath = TableFilePath(fs, path, ".dbf");
  int err = 0;
  auto dbf = fs.Open(dbfPath, how, err);
  if (!dbf) return fail(dbfPath, err);
  try {
    auto dbfFile = std::make_unique<TableFile>(std::move(dbf), dbfPath);
    const std::string dbtPath = MemoFilePath(fs, path, *dbfFile);
    std::unique_ptr<TableFile> dbtFile;
    if (FileExistsOrThrow(fs, dbtPath)) {
      std::unique_ptr<RawFile> dbt = fs.Open(dbtPath, how, err);
      if (!dbt) return fail(dbtPath, err);
      dbtFile = std::make_unique<TableFile>(std::move(dbt), dbtPath);
    }
    d.DbfHandle = std::move(dbfFile);
    d.DbtHandle = std::move(dbtFile);
  } catch (const FileError& e) {
    d.OpenFailure = e.what();
    return EIO;
  }
  d.OpenFailure.clear();
  return 0;
}

void SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool Cancelled(const TDBF_Table& h) {
  return h.Cancelled && h.Cancelled();
}

thread_local HeldFile fileWaitedFor;

// Ends what a wait told of the file it was for, however it ends.
struct WaitTold {
  ~WaitTold() { SetFileWaitedFor({}); }
};

bool OpenWithRetries(TDBF_Table& h, const std::string& path, OpenKind kind) {
  const WaitTold told;
  TPrivateStaticDBF_Data& d = *h.Data;
  const OpenFor how = d.Writable ? OpenFor::kWrite : h.HoldAlone ? OpenFor::kHold : OpenFor::kRead;
  const auto start = Clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  constexpr std::int64_t kPollMs = 20;
  switch (kind) {
    case kOpenWaitWhileHeld:
      // A missing file does not appear by waiting; only a table held by
      // another program is worth another attempt.
      while (int err = TryOpenFiles(*h.Files, d, path, how)) {
        if (err != EWOULDBLOCK) return false;
        if (elapsedMs() >= h.WaitLimit || Cancelled(h)) {
          d.OpenFailure += ", " + WaitedText(elapsedMs());
          return false;
        }
        SleepMs(std::min<std::int64_t>(kPollMs, h.WaitLimit - elapsedMs()));
      }
      return true;
    case kOpenRetryForPeriod:
      d.OpenFailure = Tr("no attempt was made");
      while (elapsedMs() < h.RetryPeriod) {
        if (TryOpenFiles(*h.Files, d, path, how) == 0) return true;
        if (Cancelled(h)) return false;
        SleepMs(std::min<std::int64_t>(kPollMs, h.RetryPeriod - elapsedMs()));
      }
      return false;
    case kOpenRetryCount:
      d.OpenFailure = Tr("no attempt was made");
      for (std::int32_t k = 0; k < h.RetryCount; ++k) {
        if (TryOpenFiles(*h.Files, d, path, how) == 0) return true;
        if (Cancelled(h)) return false;
      }
      return false;
    case kOpenRetryCountPaced: {
      d.OpenFailure = Tr("no attempt was made");
      auto last = Clock::now();
      for (std::int32_t k = 0; k < h.RetryCount; ++k) {
        auto due = last + std::chrono::milliseconds(h.RetryPeriod);
        std::this_thread::sleep_until(due);
        last = Clock::now();
        if (TryOpenFiles(*h.Files, d, path, how) == 0) return true;
        if (Cancelled(h)) return false;
      }
      return false;
    }
    default:
      return TryOpenFiles(*h.Files, d, path, how) == 0;
  }
}

// Returns byte 18 of each descriptor: the field flags of Visual FoxPro.
std::vector<std::uint8_t> LoadDescriptors(TPrivateStaticDBF_Data& d) {
  constexpr std::size_t kFlagsAt = 18;
  std::vector<std::uint8_t> flags;
  TableFile& file = *d.DbfHandle;
  file.Seek(kHeaderSize);
  // More than 255 descriptors cannot be addressed by an 8-bit index. A list
  // that other programs ended with another byte than 0x0D stops where the
  // records start, so record bytes are never taken for fields.
  std::uint64_t listEnd = kHeaderSize;
  while (d.Fields.ItemCount() < kMaxFields &&
         (listEnd += kDescriptorSize) <= d.Header.HeaderLength) {
    std::uint8_t block[kDescriptorSize];
    if (file.Read(block, sizeof block) < sizeof block) break;
    if (block[0] == kHeaderEnd) break;
    std::memcpy(d.DescBuf.data(), block, sizeof block);
    AddFieldFromDescriptor(d.Fields, block);
    flags.push_back(block[kFlagsAt]);
  }
  return flags;
}

// Why the file cannot be a dBASE table at all; empty when its header and
// descriptors can be one. Such a file is refused outright: read, it would give
// nonsense, and written, its bytes would be overwritten.
std::string NotATable(TableFile& file, const TDBF_Header& header, bool writable) {
  const std::uint64_t size = file.Size();
  if (size < kHeaderSize) return Trf("shorter than %d bytes", kHeaderSize);
  constexpr std::size_t kShortestHeader = kHeaderSize + 1;  // no field, the terminator
  if (header.HeaderLength < kShortestHeader) {
    return Trf("header length %d is below %d", header.HeaderLength, kShortestHeader);
  }
  if (header.HeaderLength > size) {
    return Trf("header length %d lies past the end of the %d-byte file", header.HeaderLength, size);
  }
  if (header.RecordLength == 0) return Tr("record length 0");
  // Other programs end the descriptors with another byte, and such a table
  // reads well up to its header length; but one to be changed needs the
  // surer sign, since a text file can pass the tests above.
  if (!writable) return {};
  std::vector<std::uint8_t> descriptors(header.HeaderLength - kHeaderSize);
  file.Seek(kHeaderSize);
  file.Read(descriptors.data(), descriptors.size());
  for (std::size_t at = 0; at < descriptors.size(); at += kDescriptorSize) {
    if (descriptors[at] == kHeaderEnd) return {};
  }
  return Tr("the field descriptors have no end byte (0x0D)");
}

// A header that claims more records than the file holds would have a walk
// invent the missing ones from the bytes read before; only whole records are
// counted. What is missing is kept to be reported.
void CountWholeRecords(TPrivateStaticDBF_Data& d) {
  TableFile& file = *d.DbfHandle;
  const std::uint64_t size = file.Size();
  const std::uint64_t start = d.Header.HeaderLength;
  const std::uint64_t length = d.Header.RecordLength;
  const std::uint64_t whole = (size - start) / length;
  if (d.Header.RecordCount <= whole) return;
  const std::uint64_t counted = d.Header.RecordCount;
  const std::uint64_t rest = size - start - whole * length;
  std::uint8_t last = 0;
  file.Seek(size - 1);
  file.Read(&last, 1);
  // The end byte after the last record is no record.
  if (rest > 1 || (rest == 1 && last != kEndOfFile)) {
    d.MissingRecords = file.Path() + ": " +
                       Trn("header says %d record, the file holds %d; record %d is cut short",
                           "header says %d records, the file holds %d; record %d is cut short",
                           counted, counted, whole, whole + 1);
  } else {
    d.MissingRecords = file.Path() + ": " +
                       Trn("header says %d record, the file holds %d",
                           "header says %d records, the file holds %d", counted, counted, whole);
  }
  d.Header.RecordCount = static_cast<std::uint32_t>(whole);
}

// Memo fields of a table without its memo file read as their block numbers.
void NoteMissingMemoFile(FileSystem& fs, TPrivateStaticDBF_Data& d, const std::string& path) {
  if (d.DbtHandle) return;
  const bool fox = IsFoxPro(KindOfVersion(d.Header.Version));
  for (const TDBF_Field& f : d.Fields.Items) {
    if (f.FieldType != 'M') continue;
    d.Warnings.push_back(
        Trf("%s: the memo file %s is missing; memo fields read as their block "
            "numbers",
            d.DbfHandle->Path(), TableFilePath(fs, path, fox ? ".fpt" : ".dbt")));
    return;
  }
}

// A table of a kind this program only reads, for a change; nullopt for a
// dBASE III table.
std::optional<std::string> ReadOnlyKind(const TDBF_Header& header) {
  const TableKind kind = KindOfVersion(header.Version);
  if (kind == TableKind::kDbase3) return std::nullopt;
  return Trf("a %s table, which this program reads but does not change", KindName(kind));
}

// Read before the header is: FoxPro tables keep their memos in ".fpt",
// which ".dbt" would never find.
bool IsFoxProVersion(TableFile& dbf) {
  std::uint8_t version = 0;
  dbf.Seek(header_at::kVersion);
  if (dbf.Read(&version, 1) != 1) return false;
  return IsFoxPro(KindOfVersion(version));
}

// Formats whose descriptors have another size than dBASE III's 32 bytes
// would read as garbage fields; the reason an open of such a table fails.
std::optional<std::string> OtherLayout(const TDBF_Header& header) {
  if (header.Version == kVersionDbase7 || header.Version == kVersionDbase7Memo) {
    return std::string(
        Tr("a dBASE 7 table, whose 48-byte field descriptors this program cannot read"));
  }
  return std::nullopt;
}

void FreshBuffer(TPrivateStaticDBF_Data& d, std::uint8_t rowStartByte) {
  std::fill(d.Buffer.begin(), d.Buffer.end(), ' ');
  d.Buffer[0] = rowStartByte;
}

bool IsWritableMode(std::string_view mode) {
  std::string m = std::string(mode);
  for (char& c : m)
    c = LatinLower(c);
  return m == "rw" || m == "wr" || m == "w";
}

}  // namespace

HeldFile FileWaitedFor() {
  return fileWaitedFor;
}

void SetFileWaitedFor(HeldFile held) {
  fileWaitedFor = std::move(held);
}

std::string MemoFilePath(FileSystem& fs, const std::string& path, TableFile& dbf) {
  const std::string dbt = TableFilePath(fs, path, ".dbt");
  if (!IsFoxProVersion(dbf)) return dbt;
  const std::string fpt = TableFilePath(fs, path, ".fpt");
  return fs.Exists(fpt) || !fs.Exists(dbt) ? fpt : dbt;
}

bool OpenTable(TDBF_Table& h, const std::string& path, std::string_view mode, bool loadFields,
               bool makeBuffer, OpenKind openKind) {
  if (!h.Data) h.Data = std::make_unique<TPrivateStaticDBF_Data>();
  if (IsOpen(h)) CloseTable(h);
  // What settling a stopped run did is told as the open's own warnings.
  std::vector<std::string> settling;
  // Readers that wait for a held table wait for a change under way too.
  PutOptions wait;
  wait.WaitLimit = h.WaitLimit;
  wait.Cancelled = h.Cancelled;
  try {
    FinishPutTable(
        *h.Files, path, [&](const std::string& warning) { settling.push_back(warning); },
        openKind == kOpenWaitWhileHeld ? &wait : nullptr);
  } catch (const FileError& e) {
    h.Data->OpenFailure = e.what();
    return false;
  }
  TPrivateStaticDBF_Data& d = *h.Data;
  ClearFieldList(d.Fields);
  d.LastName.clear();
  d.LastIndex = kNoField;
  d.LastSize = 0;
  d.Buffer.clear();
  d.NumbersCut.clear();
  d.LookAlikes = {};
  d.MissingRecords.clear();
  d.Warnings = std::move(settling);
  d.MemosCut = 0;
  d.MemosShort = {};
  d.DbfHandle.reset();
  d.DbtHandle.reset();
  d.Layout.reset();
  d.Memo.reset();
  d.Header = TDBF_Header{};
  d.RecNo = 0;
  // A write-only table still reads its header and memo counter, so it is
  // opened for reading too.
  d.Writable = IsWritableMode(mode);

  if (!OpenWithRetries(h, path, openKind)) return false;

  std::uint8_t header[kHeaderSize] = {};
  d.DbfHandle->Seek(0);
  d.DbfHandle->Read(header, sizeof header);
  d.Header = DecodeHeader(header);
  // Another format's header is named as such before its descriptors could
  // make it look like no table at all.
  std::string refused;
  if (auto layout = OtherLayout(d.Header)) {
    refused = d.DbfHandle->Path() + ": " + *layout;
  } else if (auto kind = ReadOnlyKind(d.Header); kind && d.Writable) {
    refused = d.DbfHandle->Path() + ": " + *kind;
  } else if (const std::string reason = NotATable(*d.DbfHandle, d.Header, d.Writable);
             !reason.empty()) {
    refused = d.DbfHandle->Path() + ": " + Trf("not a dBASE table: %s", reason);
  }
  if (!refused.empty()) {
    d.OpenFailure = refused;
    d.DbtHandle.reset();
    d.DbfHandle.reset();
    d.Header = TDBF_Header{};
    return false;
  }
  CountWholeRecords(d);
  // Written back, the header would drop the records it counts, or with
  // them the table would gain invented ones.
  if (d.Writable && !d.MissingRecords.empty()) {
    d.OpenFailure = d.MissingRecords;
    d.DbtHandle.reset();
    d.DbfHandle.reset();
    return false;
  }
  if (!d.MissingRecords.empty()) d.Warnings.push_back(d.MissingRecords);
  if (loadFields) {
    const std::vector<std::uint8_t> flags = LoadDescriptors(d);
    if (const std::string refusal = ApplyTableKind(d, flags); !refusal.empty()) {
      d.OpenFailure = refusal;
      d.DbtHandle.reset();
      d.DbfHandle.reset();
      ClearFieldList(d.Fields);
      d.Layout.reset();
      return false;
    }
    NoteMissingMemoFile(*h.Files, d, path);
  }
  StartMemoReading(d);
  d.DbfHandle->Seek(d.Header.HeaderLength);
  d.RecNo = 1;
  if (makeBuffer) {
    d.Buffer.resize(static_cast<std::size_t>(d.Header.RecordLength) + 1);
    FreshBuffer(d, h.RowStartByte);
  }
  return true;
}

void OpenTableOrThrow(TDBF_Table& h, const std::string& path, std::string_view mode,
                      OpenKind openKind) {
  if (!OpenTable(h, path, mode, true, true, openKind)) {
    throw FileError(path + ".dbf", Trf("cannot be opened (%s)", OpenFailure(h)));
  }
}

std::string OpenFailure(const TDBF_Table& h) {
  return h.Data ? h.Data->OpenFailure : std::string();
}

std::vector<std::string> TableWarnings(const TDBF_Table& h) {
  if (!h.Data) return {};
  std::vector<std::string> warnings = h.Data->Warnings;
  AddReadingWarnings(*h.Data, warnings);
  return warnings;
}

std::string MissingRecords(const TDBF_Table& h) {
  return h.Data ? h.Data->MissingRecords : std::string();
}

void RefuseMissingRecords(const TDBF_Table& h) {
  if (!h.Data) return;
  if (auto kind = ReadOnlyKind(h.Data->Header); kind && IsOpen(h)) {
    throw FileError(h.Data->DbfHandle->Path(), Trf("%s; the table is left unchanged", *kind));
  }
  if (h.Data->MissingRecords.empty()) return;
  const std::string& what = h.Data->MissingRecords;
  const std::size_t colon = what.find(": ");
  throw FileError(what.substr(0, colon),
                  Trf("%s; the table is left unchanged, as changing it would invent or drop "
                      "records",
                      what.substr(colon + 2)));
}

void CloseTable(TDBF_Table& h) {
  if (!h.Data) return;
  WriteHeader(h, h.Data->Writable, true);
}

void WriteHeader(TDBF_Table& h, bool stampDate, bool closeFiles) {
  if (!IsOpen(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  TableFile& file = *d.DbfHandle;
  try {
    if (d.Writable) {
      if (stampDate) {
        TDate today = Today();
        d.Header.UpdateYear = static_cast<std::uint8_t>(today.Year % 100);
        d.Header.UpdateMonth = static_cast<std::uint8_t>(today.Month);
        d.Header.UpdateDay = static_cast<std::uint8_t>(today.Day);
      }
      auto bytes = EncodeHeader(d.Header);
      file.Seek(0);
      file.Write(bytes.data(), bytes.size());
    }
    if (closeFiles) {
      if (d.DbtHandle) d.DbtHandle->Close();
      file.Close();
    }
  } catch (...) {
    if (closeFiles) {
      d.DbtHandle.reset();
      d.DbfHandle.reset();
      d.Buffer.clear();
    }
    throw;
  }
  if (closeFiles) {
    d.DbtHandle.reset();
    d.DbfHandle.reset();
    d.Buffer.clear();
    d.Memo.reset();
  } else if (d.Writable) {
    // Back to the current record, the append position included.
    file.Seek(RecordOffset(d, d.RecNo));
  }
}

std::uint8_t FieldCount(const TDBF_Table& h) {
  return h.Data ? static_cast<std::uint8_t>(h.Data->Fields.ItemCount()) : 0;
}

std::string FieldName(const TDBF_Table& h, std::size_t index) {
  return h.Data ? FieldNameAt(h.Data->Fields, index) : std::string();
}

std::uint8_t FieldIndexByName(const TDBF_Table& h, std::string_view name) {
  return h.Data ? FindField(h.Data->Fields, name) : kNoField;
}

TDBF_Header GetHeader(const TDBF_Table& h) {
  return h.Data ? h.Data->Header : TDBF_Header{};
}

// ---------------------------------------------------------------- the handle's state, read outside

const TDBF_Fields& TableFields(const TDBF_Table& h) {
  static const TDBF_Fields none;
  return h.Data ? h.Data->Fields : none;
}

std::uint32_t CursorRecord(const TDBF_Table& h) {
  return h.Data ? h.Data->RecNo : 0;
}

std::uint8_t LastFieldAddressed(const TDBF_Table& h) {
  return h.Data ? h.Data->LastIndex : kNoField;
}

// ---------------------------------------------------------------- fields

TDBF_Fields ReadFieldList(FileSystem& fs, const std::string& path) {
  static TDBF_Table ListTable;
  ListTable.Files = &fs;
  TDBF_Fields fields;
  if (OpenTable(ListTable, path, "r", true, true, kOpenOnce)) fields = ListTable.Data->Fields;
  CloseTable(ListTable);
  return fields;
}

TDBF_Fields ReadFieldListOrThrow(FileSystem& fs, const std::string& path, std::int32_t waitLimit,
                                 const std::function<bool()>& cancelled, const WarnFunction& warn) {
  if (!TableFileExistsOrThrow(fs, path)) return {};
  TDBF_Table h(fs);
  h.WaitLimit = waitLimit;
  h.Cancelled = cancelled;
  OpenTableOrThrow(h, path, "r", kOpenWaitWhileHeld);
  if (warn) {
    for (const std::string& warning : TableWarnings(h))
      warn(warning);
  }
  TDBF_Fields fields = h.Data->Fields;
  CloseTable(h);
  return fields;
}

TDBF_Fields ReadChosenFieldList(FileSystem& fs, const std::string& path) {
  if (!TableFileExistsOrThrow(fs, path)) {
    throw FileError(path + ".dbf", Tr("the table is not there"));
  }
  return ReadFieldListOrThrow(fs, path, 0, {});
}

// ---------------------------------------------------------------- cursor

void FirstRecord(TDBF_Table& h, bool read) {
  if (!IsOpen(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  d.DbfHandle->Seek(d.Header.HeaderLength);
  d.RecNo = 1;
  if (read && HasBuffer(h)) ReadRecord(h, true, false);
}

void NextRecord(TDBF_Table& h, bool read) {
  if (!IsOpen(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  if (d.RecNo > d.Header.RecordCount) return;
  d.DbfHandle->SeekBy(d.Header.RecordLength);
  if (read && HasBuffer(h)) ReadRecord(h, true, false);
  ++d.RecNo;
}

void GoToRecord(TDBF_Table& h, std::uint32_t n) {
  if (!IsOpen(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  if (n == 0 || n > d.Header.RecordCount) return;
  d.RecNo = n;
  d.DbfHandle->Seek(RecordOffset(d, n));
}

void GoToEnd(TDBF_Table& h, bool blank) {
  if (!IsOpen(h) || !h.Data->Writable) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  d.RecNo = d.Header.RecordCount + 1;
  d.DbfHandle->Seek(RecordOffset(d, d.RecNo));
  if (blank && HasBuffer(h)) BlankRecord(h);
}

bool IsEof(const TDBF_Table& h) {
  // A handle whose open failed, or that is closed, has nothing to walk.
  if (!IsOpen(h)) return true;
  return h.Data->RecNo > h.Data->Header.RecordCount;
}

void ReadRecord(TDBF_Table& h, bool peek, bool blankDeleted) {
  if (!HasBuffer(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  const std::uint64_t at = d.DbfHandle->Tell();
  std::size_t got = d.DbfHandle->ReadCut(d.Buffer.data(), d.Header.RecordLength);
  // Records the header counts were whole at the open; one cut since (by
  // another program) must not be completed with the record read before it.
  if (got < d.Header.RecordLength &&
      at < RecordOffset(d, std::uint64_t{d.Header.RecordCount} + 1)) {
    FreshBuffer(d, h.RowStartByte);
    const std::uint64_t recNo = (at - d.Header.HeaderLength) / d.Header.RecordLength + 1;
    throw FileError(d.DbfHandle->Path(), Trf("record %d is cut short", recNo));
  }
  if (d.Buffer[0] == kEndOfFile) d.Buffer[0] = h.RowStartByte;
  if (peek) {
    d.DbfHandle->SeekBy(-static_cast<std::int64_t>(got));
  } else {
    ++d.RecNo;
  }
  if (blankDeleted && d.Buffer[0] == kDeletedFlag) BlankRecord(h);
}

void WriteRecord(TDBF_Table& h, bool stay, bool markDeleted) {
  if (!HasBuffer(h) || !h.Data->Writable) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  TableFile& file = *d.DbfHandle;
  const std::uint16_t length = d.Header.RecordLength;
  if (markDeleted) d.Buffer[0] = kDeletedFlag;
  if (d.RecNo > d.Header.RecordCount && d.Header.RecordCount == UINT32_MAX) {
    throw FileError(file.Path(), Tr("the table holds the largest number of records it can count"));
  }
  file.Write(d.Buffer.data(), length);
  if (d.RecNo > d.Header.RecordCount) {
    ++d.Header.RecordCount;
    const std::uint8_t eof = kEndOfFile;
    file.Write(&eof, 1);
    file.SeekBy(-1);
  }
  if (stay) {
    file.SeekBy(-static_cast<std::int64_t>(length));
  } else {
    ++d.RecNo;
  }
}

void ClearRecord(TDBF_Table& h, bool plain) {
  if (!HasBuffer(h)) return;
  if (plain) {
    FreshBuffer(*h.Data, h.RowStartByte);
  } else {
    BlankRecord(h);
  }
}

}  // namespace dbf
