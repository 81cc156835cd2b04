#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "dbf/internal.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& path, int err) {
  throw FileError(path, err == EWOULDBLOCK ? "held by another program" : ErrorText(err));
}

std::function<void(const std::string&)>& WarningSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

void Warn(const std::string& text) {
  if (WarningSink()) {
    WarningSink()(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// Copies the whole of an open file, as it is on disk, into a new file, but
// for the bytes [gapFrom, gapTo), which read as zeros until written.
void CopyFile(FileSystem& fs, TableFile& from, const std::string& to, std::uint64_t gapFrom = 0,
              std::uint64_t gapTo = 0) {
  int err = 0;
  std::unique_ptr<RawFile> out = fs.Create(to, err);
  if (!out) Fail(to, err);
  if ((err = out->Truncate(0)) != 0) Fail(to, err);
  from.Flush();
  const std::uint64_t position = from.Tell();
  std::vector<char> chunk(std::size_t{1} << 20);
  from.Seek(0);
  for (std::uint64_t at = 0; at < from.Size();) {
    if (at == gapFrom && gapTo > gapFrom) {
      at = gapTo;
      from.Seek(at);
      if ((err = out->Truncate(at)) != 0) Fail(to, err);
      continue;
    }
    const std::uint64_t end = at < gapFrom ? gapFrom : from.Size();
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
    const std::size_t got = from.Read(chunk.data(), want);
    if (got == 0) Fail(from.Path(), EIO);  // shorter than it says
    if ((err = out->WriteAt(at, chunk.data(), got)) != 0) Fail(to, err);
    at += got;
  }
  from.Seek(position);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool EndsWithTableExtension(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return file.size() >= nameStart + 4 && SameTextLatin(file.substr(file.size() - 4), ".dbf");
}

// ---------------------------------------------------------------- the mark

constexpr const char* kMarkFirstLine = "fieldtransfer put 1";

std::string MarkPath(const std::string& table) {
  return table + "~put";
}

std::string BuildingPath(const std::string& table, const std::string& token) {
  return table + "~" + token;
}

// Where the old memo file waits while the new one takes its place.
std::string OldMemoPath(const std::string& table, const std::string& token) {
  return table + "~" + token + "-old.dbt";
}

// The token names files the run removes and renames, so only the form the
// tool makes is taken from a mark: a pid, a dash and hex digits.
bool IsToken(const std::string& token) {
  if (token.empty() || token.size() > 40) return false;
  std::size_t dashes = 0;
  for (char c : token) {
    if (c == '-') {
      ++dashes;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return dashes == 1 && token.front() != '-' && token.back() != '-';
}

std::string NewToken() {
  static std::mt19937_64 random(std::random_device{}());
  char text[40];
  std::snprintf(text, sizeof text, "%ld-%08llx", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random() & 0xFFFFFFFFu));
  return text;
}

// A file as the mark records it: which file, and whether it changed since.
struct Identity {
  bool exists = false;
  FileStatus status;
};

bool Same(const Identity& a, const Identity& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return true;
  return a.status.Device == b.status.Device && a.status.Inode == b.status.Inode &&
         a.status.Size == b.status.Size && a.status.ModifiedNs == b.status.ModifiedNs;
}

Identity IdentityOf(FileSystem& fs, const std::string& path) {
  Identity id;
  id.exists = fs.Status(path, id.status) == 0;
  return id;
}

std::string IdentityText(const Identity& id) {
  if (!id.exists) return "none";
  std::ostringstream out;
  out << id.status.Device << ' ' << id.status.Inode << ' ' << id.status.Size << ' '
      << id.status.ModifiedNs;
  return out.str();
}

bool ParseIdentity(std::istringstream& in, Identity& id) {
  std::string first;
  if (!(in >> first)) return false;
  if (first == "none") {
    id = Identity{};
    return true;
  }
  id.exists = true;
  std::istringstream number(first);
  return static_cast<bool>(number >> id.status.Device) &&
         static_cast<bool>(in >> id.status.Inode >> id.status.Size >> id.status.ModifiedNs);
}

// What a mark says. The put records the table's files as they were and the
// new files that take their place.
struct Mark {
  std::string token;
  bool putting = false;
  Identity oldDbf, oldDbt, newDbf, newDbt;
};

std::string MarkText(const Mark& m) {
  std::string text = std::string(kMarkFirstLine) + "\ntoken " + m.token + "\n";
  if (!m.putting) return text + "building\n";
  return text + "putting\nold-dbf " + IdentityText(m.oldDbf) + "\nold-dbt " +
         IdentityText(m.oldDbt) + "\nnew-dbf " + IdentityText(m.newDbf) + "\nnew-dbt " +
         IdentityText(m.newDbt) + "\n";
}

std::optional<Mark> ParseMark(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kMarkFirstLine) return std::nullopt;
  Mark m;
  if (!std::getline(lines, line) || line.compare(0, 6, "token ") != 0) return std::nullopt;
  m.token = line.substr(6);
  if (!IsToken(m.token) || !std::getline(lines, line)) return std::nullopt;
  if (line == "building") return m;
  if (line != "putting") return std::nullopt;
  m.putting = true;
  for (auto [key, id] : {std::pair{"old-dbf", &m.oldDbf}, std::pair{"old-dbt", &m.oldDbt},
                         std::pair{"new-dbf", &m.newDbf}, std::pair{"new-dbt", &m.newDbt}}) {
    if (!std::getline(lines, line)) return std::nullopt;
    std::istringstream in(line);
    std::string name;
    if (!(in >> name) || name != key || !ParseIdentity(in, *id)) return std::nullopt;
  }
  return m;
}

// Named by the table: the mark is the run's, the table is what the user
// knows.
[[noreturn]] void FailMark(FileSystem& fs, const std::string& table, int err) {
  throw FileError(TableFilePath(fs, table, ".dbf"), "the mark of its change, " + MarkPath(table) +
                                                        ", cannot be written (" + ErrorText(err) +
                                                        ")");
}

std::string ReadMark(RawFile& file) {
  std::string text(4096, '\0');
  int err = 0;
  text.resize(file.ReadAt(0, text.data(), text.size(), err));
  return text;
}

int WriteMark(RawFile& file, const Mark& m) {
  const std::string text = MarkText(m);
  if (const int err = file.Truncate(0)) return err;
  return file.WriteAt(0, text.data(), text.size());
}

// ---------------------------------------------------------------- settling

// The files of one table's put, by the mark's token.
struct PutFiles {
  std::string dbf, dbt;                // the table's
  std::string newDbf, newDbt, oldDbt;  // the run's
  std::string mark;
};

PutFiles FilesOf(FileSystem& fs, const std::string& table, const std::string& token) {
  const std::string building = BuildingPath(table, token);
  return {TableFilePath(fs, table, ".dbf"),
          TableFilePath(fs, table, ".dbt"),
          building + ".dbf",
          building + ".dbt",
          OldMemoPath(table, token),
          MarkPath(table)};
}

// Ends a put whose mark says what was and what comes: the old memo file
// aside, the new memo file and then the new table file in place. Each step
// looks at what is there, so a put stopped anywhere finishes the same way.
void FinishRenames(FileSystem& fs, const PutFiles& f, const Mark& m) {
  auto rename = [&](const std::string& from, const std::string& to) {
    if (const int err = fs.Rename(from, to)) Fail(to, err);
  };
  if (m.oldDbt.exists && Same(IdentityOf(fs, f.dbt), m.oldDbt)) rename(f.dbt, f.oldDbt);
  if (m.newDbt.exists && fs.Exists(f.newDbt)) rename(f.newDbt, f.dbt);
  rename(f.newDbf, f.dbf);
  fs.Remove(f.oldDbt);
}

enum class Leftovers { kNone, kHeld, kForeign };

// Settles the mark of the table, if there is one and no run holds it.
Leftovers Settle(FileSystem& fs, const std::string& table) {
  const std::string markPath = MarkPath(table);
  if (!fs.Exists(markPath)) return Leftovers::kNone;
  int err = 0;
  // Held alone: two runs settling one mark at once would both act on it.
  std::unique_ptr<RawFile> file = fs.Open(markPath, OpenFor::kHold, err);
  if (!file) return err == EWOULDBLOCK ? Leftovers::kHeld : Leftovers::kNone;
  const std::optional<Mark> mark = ParseMark(ReadMark(*file));
  // A file of that name the tool did not write is not the tool's to touch.
  if (!mark) return Leftovers::kForeign;
  const PutFiles f = FilesOf(fs, table, mark->token);
  if (!mark->putting) {
    // Stopped while building: its files are the run's own, unused.
    fs.Remove(f.newDbf);
    fs.Remove(f.newDbt);
    fs.Remove(markPath);
    return Leftovers::kNone;
  }
  const Identity dbf = IdentityOf(fs, f.dbf);
  if (Same(dbf, mark->newDbf)) {
    fs.Remove(f.oldDbt);  // the put was complete
    fs.Remove(markPath);
    return Leftovers::kNone;
  }
  const Identity dbt = IdentityOf(fs, f.dbt);
  const bool dbtAsLeft = !dbt.exists || Same(dbt, mark->oldDbt) || Same(dbt, mark->newDbt);
  if (Same(dbf, mark->oldDbf) && dbtAsLeft && fs.Exists(f.newDbf)) {
    FinishRenames(fs, f, *mark);
    fs.Sync(FolderOf(f.dbf));
    fs.Remove(markPath);
    return Leftovers::kNone;
  }
  // The table changed since (a backup put back, another program's write):
  // the put would overwrite that, so its files are kept out of the way.
  const std::string aside = markPath + "-set-aside-" + mark->token;
  fs.Rename(markPath, aside);
  Warn(f.dbf + ": a change that a stopped run left unfinished was not applied, since the " +
       "table changed after it; its files are set aside as " + BuildingPath(table, mark->token) +
       ".dbf/.dbt and " + aside);
  return Leftovers::kNone;
}

// The table a path names once links are followed: a table file that is a
// link leads to the table beside its real file.
std::string ResolvedTable(FileSystem& fs, const std::string& path, bool& linkedAway) {
  linkedAway = false;
  const std::string dbf = TableFilePath(fs, path, ".dbf");
  if (!fs.Exists(dbf)) return path;
  const std::string real = fs.RealPath(dbf);
  const std::string name = dbf.substr(dbf.rfind('/') + 1);
  // Only a table file that is itself a link leads elsewhere; links among
  // the folders change nothing of where its files are.
  if (real == dbf || real == fs.RealPath(FolderOf(dbf)) + "/" + name) return path;
  if (!EndsWithTableExtension(real)) {
    throw FileError(dbf, "a link to " + real + ", which is not named as a table");
  }
  const std::string table = real.substr(0, real.size() - 4);
  const std::string dbt = TableFilePath(fs, path, ".dbt");
  if (fs.Exists(dbt) && fs.RealPath(dbt) != fs.RealPath(TableFilePath(fs, table, ".dbt"))) {
    throw FileError(
        dbt, "does not lead to the memo file beside " + real + "; the table is left unchanged");
  }
  linkedAway = !fs.Exists(dbt);
  return table;
}

std::string SecondsText(std::int64_t ms) {
  char text[32];
  // Whole numbers only: a decimal point must not follow the process locale.
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, "%lld.%02lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 10));
  }
  return text;
}

void SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr std::int64_t kPollMs = 20;

}  // namespace

std::string WaitedText(std::int64_t ms) {
  return "waited " + SecondsText(ms);
}

void SetWarningSink(std::function<void(const std::string&)> sink) {
  WarningSink() = std::move(sink);
}

void CopyTableBeside(TDBF_Table& h, const std::string& toPath) {
  if (!IsOpen(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  CopyFile(*h.Files, *d.DbfHandle, toPath + ".dbf");
  if (d.DbtHandle) {
    CopyFile(*h.Files, *d.DbtHandle, toPath + ".dbt");
  } else {
    h.Files->Remove(toPath + ".dbt");
  }
}

void CopyTableFrameBeside(TDBF_Table& h, const std::string& toPath) {
  if (!IsOpen(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  const std::uint64_t recordsEnd =
      d.Header.HeaderLength + std::uint64_t{d.Header.RecordCount} * d.Header.RecordLength;
  CopyFile(*h.Files, *d.DbfHandle, toPath + ".dbf", d.Header.HeaderLength, recordsEnd);
  if (d.DbtHandle) {
    CopyFile(*h.Files, *d.DbtHandle, toPath + ".dbt");
  } else {
    h.Files->Remove(toPath + ".dbt");
  }
}

void FinishPutTable(FileSystem& fs, const std::string& path) {
  bool linkedAway = false;
  std::string table = path;
  try {
    table = ResolvedTable(fs, path, linkedAway);
  } catch (const FileError&) {
    // An odd link is refused when a run would change the table; reading it
    // is as reading any file.
  }
  Settle(fs, table);
}

FileError AsTargetError(const FileError& e, const std::string& building,
                        const std::string& target) {
  const std::string& path = e.path();
  if (path.compare(0, building.size(), building) != 0) return e;
  return FileError(target + path.substr(building.size()), e.reason());
}

// ---------------------------------------------------------------- the put

TablePut::TablePut(FileSystem& fs, const std::string& path, const PutOptions& options) : fs_(fs) {
  table_ = ResolvedTable(fs, path, linkedAway_);
  TakeMark(options);
  try {
    for (const std::string& file :
         {TableFilePath(fs, table_, ".dbf"), TableFilePath(fs, table_, ".dbt")}) {
      FileStatus status;
      if (fs.Status(file, status) != 0) continue;
      // Opened for writing, a FIFO would not answer as a table does.
      if (status.NotRegular != 0) Fail(file, status.NotRegular);
      if (status.Links > 1) {
        throw FileError(file, "has " + std::to_string(status.Links - 1) +
                                  " other hard link(s), which a new file would part from it; "
                                  "the table is left unchanged");
      }
      if (const int err = fs.MayWrite(file)) Fail(file, err);
    }
    Reserve();
    CheckOwnerCanBeKept();
  } catch (...) {
    Abandon();
    throw;
  }
}

TablePut::~TablePut() {
  if (!done_) Abandon();
}

// The mark is made anew by this run; one that is there belongs to another
// run, which is waited for, or to a killed one, which is settled first.
void TablePut::TakeMark(const PutOptions& options) {
  FileSystem& fs = fs_;
  const std::string markPath = MarkPath(table_);
  const auto start = Clock::now();
  for (;;) {
    int err = 0;
    mark_ = fs.CreateNew(markPath, err);
    if (mark_) break;
    if (err != EEXIST) {
      throw FileError(FolderOf(markPath),
                      ErrorText(err) + ": no file can be made in this folder for the new table");
    }
    const Leftovers left = Settle(fs, table_);
    if (left == Leftovers::kForeign) {
      throw FileError(markPath,
                      "a file of another program has the name this tool marks a "
                      "change with; the table is left unchanged");
    }
    if (left == Leftovers::kNone) continue;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (waited >= options.WaitLimit || (options.Cancelled && options.Cancelled())) {
      throw FileError(TableFilePath(fs, table_, ".dbf"),
                      "held by another run, " + WaitedText(std::max<std::int64_t>(waited, 0)));
    }
    SleepMs(std::min<std::int64_t>(kPollMs, options.WaitLimit - waited));
  }
  token_ = NewToken();
  building_ = BuildingPath(table_, token_);
}

void TablePut::Reserve() {
  FileSystem& fs = fs_;
  for (int attempt = 0;; ++attempt) {
    Mark m;
    m.token = token_;
    // The mark names the files before they exist, so that a run killed now
    // leaves nothing the next open does not find.
    if (const int err = WriteMark(*mark_, m)) FailMark(fs, table_, err);
    int err = 0;
    if (!fs.Exists(building_ + ".dbt") && fs.CreateNew(building_ + ".dbf", err)) return;
    if (err != 0 && err != EEXIST) {
      throw FileError(FolderOf(building_),
                      ErrorText(err) + ": no file can be made in this folder for the new table");
    }
    if (attempt == 8) Fail(building_ + ".dbf", EEXIST);
    token_ = NewToken();
    building_ = BuildingPath(table_, token_);
  }
}

// Owner and group can only be given to a new file by a user allowed to; the
// run is refused before any work when it could not keep them.
void TablePut::CheckOwnerCanBeKept() {
  FileSystem& fs = fs_;
  for (const char* ext : {".dbf", ".dbt"}) {
    const std::string file = TableFilePath(fs, table_, ext);
    FileStatus old;
    if (fs.Status(file, old) != 0) continue;
    const std::string probe = building_ + ".dbf";
    if (const int err = fs.SetOwnerAndMode(probe, old.Owner, old.Group, 0600)) {
      throw FileError(file, "belongs to user " + std::to_string(old.Owner) + " and group " +
                                std::to_string(old.Group) +
                                ", which a new file of this run cannot keep (" + ErrorText(err) +
                                "); the table is left unchanged");
    }
  }
}

void TablePut::Abandon() {
  if (done_) return;
  done_ = true;
  FileSystem& fs = fs_;
  std::string left;
  auto remove = [&](const std::string& file) {
    if (const int err = fs.Remove(file); err != 0 && err != ENOENT) {
      left.append(" ").append(file).append(" (").append(ErrorText(err)).append(")");
    }
  };
  if (!building_.empty()) {
    for (const char* ext : {".dbf", ".dbt"})
      remove(building_ + ext);
  }
  if (mark_) {
    remove(MarkPath(table_));
    mark_.reset();
  }
  if (!left.empty()) Warn("files of the stopped run remain:" + left);
}

namespace {

std::uint32_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~static_cast<std::uint32_t>(mask);
}

}  // namespace

void TablePut::Commit() {
  FileSystem& fs = fs_;
  const PutFiles f = FilesOf(fs, table_, token_);
  try {
    // A table with no memo fields leaves its memo file empty or makes none.
    FileStatus memo;
    if (fs.Status(f.newDbt, memo) == 0 && memo.Size == 0) fs.Remove(f.newDbt);
    if (linkedAway_ && fs.Exists(f.newDbt)) {
      throw FileError(TableFilePath(fs, table_, ".dbt"),
                      "the table file is a link and no memo file lies beside it, so the new "
                      "table's memo file would not be found; the table is left unchanged");
    }
    Mark m;
    m.token = token_;
    m.putting = true;
    m.oldDbf = IdentityOf(fs, f.dbf);
    m.oldDbt = IdentityOf(fs, f.dbt);
    // The new files keep what the table's files had; a fresh table gets what
    // any new file of the user gets.
    FileStatus like;
    like.Mode = NewFileMode();
    like.Owner = static_cast<std::uint32_t>(::geteuid());
    like.Group = static_cast<std::uint32_t>(::getegid());
    if (m.oldDbf.exists) like = m.oldDbf.status;
    for (const auto& [file, old] :
         {std::pair{f.newDbf, &m.oldDbf}, std::pair{f.newDbt, &m.oldDbt}}) {
      if (!fs.Exists(file)) continue;
      const FileStatus& keep = old->exists ? old->status : like;
      if (const int err = fs.SetOwnerAndMode(file, keep.Owner, keep.Group, keep.Mode)) {
        Fail(file, err);
      }
      // Durable before the mark points at them: a rename that reaches the
      // disk first must not leave an empty table after a power loss.
      if (const int err = fs.Sync(file)) Fail(file, err);
    }
    m.newDbf = IdentityOf(fs, f.newDbf);
    m.newDbt = IdentityOf(fs, f.newDbt);
    if (const int err = WriteMark(*mark_, m)) FailMark(fs, table_, err);
    if (const int err = fs.Sync(f.mark)) FailMark(fs, table_, err);
    if (const int err = fs.Sync(FolderOf(f.dbf))) Fail(FolderOf(f.dbf), err);

    // The renames, each undone when a later one fails.
    bool oldMemoAside = false;
    bool newMemoIn = false;
    auto undo = [&] {
      int err = 0;
      if (oldMemoAside) {
        err = fs.Rename(f.oldDbt, f.dbt);
      } else if (newMemoIn) {
        err = fs.Rename(f.dbt, f.newDbt);
      }
      if (err != 0) {
        // The mark stays: the next open finishes the put.
        done_ = true;
        mark_.reset();
        throw FileError(f.dbt, ErrorText(err) + " while undoing a failed put; " + f.mark +
                                   " and the files it names remain, and the next open of the "
                                   "table finishes the put");
      }
    };
    if (m.oldDbt.exists) {
      if (const int err = fs.Rename(f.dbt, f.oldDbt)) Fail(f.dbt, err);
      oldMemoAside = true;
    }
    if (m.newDbt.exists) {
      if (const int err = fs.Rename(f.newDbt, f.dbt)) {
        undo();
        Fail(f.dbt, err);
      }
      newMemoIn = true;
    }
    if (const int err = fs.Rename(f.newDbf, f.dbf)) {
      undo();
      Fail(f.dbf, err);
    }
  } catch (const FileError& e) {
    Abandon();
    throw FileError(e.path(), e.reason() + "; the table is unchanged");
  }
  done_ = true;
  fs.Remove(f.oldDbt);
  fs.Sync(FolderOf(f.dbf));
  fs.Remove(f.mark);
  mark_.reset();
}

// ---------------------------------------------------------------- holding

TableLock::TableLock(FileSystem& fs, const std::string& path, const PutOptions& options) {
  const auto start = Clock::now();
  for (const char* ext : {".dbf", ".dbt"}) {
    const std::string file = TableFilePath(fs, path, ext);
    for (;;) {
      int err = 0;
      std::unique_ptr<RawFile> held = fs.Open(file, OpenFor::kHold, err);
      if (held || err == ENOENT) {
        files_.push_back(std::move(held));
        break;
      }
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      if (err != EWOULDBLOCK) Fail(file, err);
      if (waited >= options.WaitLimit || (options.Cancelled && options.Cancelled())) {
        throw FileError(file, "held by another program, " + WaitedText(waited));
      }
      SleepMs(std::min<std::int64_t>(kPollMs, options.WaitLimit - waited));
    }
  }
}

TableLock::~TableLock() = default;

}  // namespace dbf
