#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "dbf/internal.h"
#include "dbf/progress.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

using Clock = std::chrono::steady_clock;

// The longest file name the file systems of Linux take (NAME_MAX).
constexpr std::size_t kNameMax = 255;

// What a wait tells of the file it is for while it asks whether to go on.
struct WaitTold {
  WaitTold(const std::string& path, std::string who) : holder(std::move(who)) {
    SetFileWaitedFor({path, holder});
  }
  ~WaitTold() { SetFileWaitedFor({}); }
  WaitTold(const WaitTold&) = delete;
  WaitTold& operator=(const WaitTold&) = delete;
  std::string holder;
};

// The marks this process's puts hold: a run reads its own table (a source
// that is also the target, under any spelling of its path) while its mark
// is held, and must not wait for itself. Known by file where the file
// system tells files apart, else by path.
struct OwnMarkEntry {
  std::string path;
  bool identified = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
std::mutex ownMarksGuard;
std::vector<OwnMarkEntry*> ownMarks;

// A mark held by a put of this process, known as such while it is open.
class OwnMark final : public RawFile {
 public:
  static std::unique_ptr<RawFile> Over(std::unique_ptr<RawFile> file, const std::string& path) {
    if (!file) return file;
    return std::unique_ptr<RawFile>(new OwnMark(std::move(file), path));
  }
  static bool Holds(FileSystem& fs, const std::string& path) {
    FileStatus status;
    const bool identified = fs.LinkStatus(path, status) == 0;
    const std::lock_guard<std::mutex> lock(ownMarksGuard);
    return std::any_of(ownMarks.begin(), ownMarks.end(), [&](const OwnMarkEntry* mark) {
      if (identified && mark->identified) {
        return mark->device == status.Device && mark->inode == status.Inode;
      }
      return mark->path == path;
    });
  }
  ~OwnMark() override {
    const std::lock_guard<std::mutex> lock(ownMarksGuard);
    ownMarks.erase(std::find(ownMarks.begin(), ownMarks.end(), &entry_));
  }
  std::size_t ReadAt(std::uint64_t offset, void* buf, std::size_t n, int& err) override {
    return file_->ReadAt(offset, buf, n, err);
  }
  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    return file_->WriteAt(offset, buf, n);
  }
  int Size(std::uint64_t& out) override { return file_->Size(out); }
  int Truncate(std::uint64_t size) override { return file_->Truncate(size); }
  int Status(FileStatus& out) override { return file_->Status(out); }

 private:
  OwnMark(std::unique_ptr<RawFile> file, const std::string& path) : file_(std::move(file)) {
    entry_.path = path;
    FileStatus status;
    // A mark that cannot be told apart is known by its path, but only where
    // the file system keeps no status at all: a failed look is a failed run.
    if (const int err = file_->Status(status); err == 0) {
      entry_.identified = true;
      entry_.device = status.Device;
      entry_.inode = status.Inode;
    } else if (err != ENOSYS) {
      throw FileError(path, ErrorText(err));
    }
    const std::lock_guard<std::mutex> lock(ownMarksGuard);
    ownMarks.push_back(&entry_);
  }
  std::unique_ptr<RawFile> file_;
  OwnMarkEntry entry_;
};

[[noreturn]] void Fail(const std::string& path, int err) {
  throw FileError(path, err == EWOULDBLOCK ? Tr("held by another program") : ErrorText(err));
}

// A warning goes to whoever the caller named; with no one named it goes
// nowhere, as the caller chose.
void Tell(const WarnFunction& warn, const std::string& text) {
  if (warn) warn(text);
}

// Removes a file of the run; 0 when it is gone, or was not there.
int RemoveIfThere(FileSystem& fs, const std::string& path) {
  const int err = fs.Remove(path);
  return err == ENOENT ? 0 : err;
}

// Copies the whole of an open file, as it is on disk, into a file the run
// made (0600, so nothing of the table is readable by others meanwhile), but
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

std::size_t NameStart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool EndsWithTableExtension(const std::string& file) {
  const std::size_t nameStart = NameStart(file);
  return file.size() >= nameStart + 4 && SameTextLatin(file.substr(file.size() - 4), ".dbf");
}

// path + suffix, with the file name cut (between characters) where the
// whole would pass the file systems' limit: a table of a long name still
// gets the run's files beside it. The suffixes are unique to a run.
std::string Beside(const std::string& path, const std::string& suffix) {
  const std::size_t start = NameStart(path);
  std::size_t keep = path.size() - start;
  if (keep + suffix.size() <= kNameMax) return path + suffix;
  keep = suffix.size() < kNameMax ? kNameMax - suffix.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(path[start + keep]) & 0xC0) == 0x80)
    --keep;  // not inside a UTF-8 character
  return path.substr(0, start + keep) + suffix;
}

// ---------------------------------------------------------------- the mark

constexpr const char* kMarkFirstLine = "fieldtransfer put 1";

// The table's own name with ~put: it fits wherever the table's files do.
std::string MarkPath(const std::string& table) {
  return table + "~put";
}

std::string BuildingPath(const std::string& table, const std::string& token) {
  const std::string building = Beside(table, "~" + token + ".dbf");
  return building.substr(0, building.size() - 4);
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
  id.exists = StatusIfThere(fs, path, id.status);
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
  // Whether the put changes the table's .cpg: writes the new one or, when
  // there is none, removes the old one.
  bool cpg = false;
  Identity oldCpg, newCpg;
  std::string cpgExtension;  // ".cpg" in the letter case of the old one
  // The names of the old memo file and .cpg where they differ from the
  // table's name and extension in letter case, for a settling that finds
  // them moved aside; empty where they do not (and in the marks of earlier
  // versions). Each follows the identity on its line, where those versions
  // read no further.
  std::string dbtName, cpgName;
};

// An identity with the name of its file, when there is one to keep.
std::string IdentityText(const Identity& id, const std::string& name) {
  return name.empty() || !id.exists ? IdentityText(id) : IdentityText(id) + " " + name;
}

std::string MarkText(const Mark& m) {
  std::string text = std::string(kMarkFirstLine) + "\ntoken " + m.token + "\n";
  if (!m.putting) return text + "building\n";
  text += "putting\nold-dbf " + IdentityText(m.oldDbf) + "\nold-dbt " +
          IdentityText(m.oldDbt, m.dbtName) + "\nnew-dbf " + IdentityText(m.newDbf) + "\nnew-dbt " +
          IdentityText(m.newDbt) + "\n";
  if (m.cpg) {
    text += "old-cpg " + IdentityText(m.oldCpg, m.cpgName) + "\nnew-cpg " + IdentityText(m.newCpg) +
            "\ncpg-extension " + m.cpgExtension + "\n";
  }
  return text;
}

// A line "KEY IDENTITY", or "KEY IDENTITY NAME" where name is asked for.
struct IdentityLine {
  const char* key;
  Identity* id;
  std::string* name = nullptr;
};

// Lines in the order given, each read into its identity and name.
bool ParseIdentities(std::istringstream& lines, std::initializer_list<IdentityLine> keys) {
  std::string line;
  for (const IdentityLine& l : keys) {
    if (!std::getline(lines, line)) return false;
    std::istringstream in(line);
    std::string key;
    if (!(in >> key) || key != l.key || !ParseIdentity(in, *l.id)) return false;
    if (l.name && in.get() == ' ') std::getline(in, *l.name);
  }
  return true;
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
  if (!ParseIdentities(lines, {{"old-dbf", &m.oldDbf},
                               {"old-dbt", &m.oldDbt, &m.dbtName},
                               {"new-dbf", &m.newDbf},
                               {"new-dbt", &m.newDbt}})) {
    return std::nullopt;
  }
  // The .cpg lines come only when the put changes it.
  if (lines.peek() == std::char_traits<char>::eof()) return m;
  m.cpg = true;
  if (!ParseIdentities(lines, {{"old-cpg", &m.oldCpg, &m.cpgName}, {"new-cpg", &m.newCpg}}) ||
      !std::getline(lines, line) || line.compare(0, 14, "cpg-extension ") != 0) {
    return std::nullopt;
  }
  // Only the extension's letter case is taken from the mark.
  m.cpgExtension = line.substr(14);
  if (!SameTextLatin(m.cpgExtension, ".cpg")) return std::nullopt;
  return m;
}

// The token of a mark cut short (a power loss while it was written), when
// its line came through whole; empty otherwise.
std::string TokenOfPartialMark(const std::string& text) {
  const std::string first = std::string(kMarkFirstLine) + "\ntoken ";
  if (text.compare(0, first.size(), first) != 0) return {};
  const std::size_t end = text.find('\n', first.size());
  if (end == std::string::npos) return {};
  const std::string token = text.substr(first.size(), end - first.size());
  return IsToken(token) ? token : std::string();
}

// Whether a mark's text is one this tool began to write: empty (killed
// right after the mark was made), or the start of its first lines.
bool IsBeginningOfMark(const std::string& text) {
  const std::string first = std::string(kMarkFirstLine) + "\ntoken ";
  const std::size_t n = std::min(text.size(), first.size());
  return text.compare(0, n, first, 0, n) == 0;
}

// Named by the table: the mark is the run's, the table is what the user
// knows.
[[noreturn]] void FailMark(FileSystem& fs, const std::string& table, int err) {
  throw FileError(
      TableFilePath(fs, table, ".dbf"),
      Trf("the mark of its change, %s, cannot be written (%s)", MarkPath(table), ErrorText(err)));
}

// A mount point as /proc lists it: blanks and the like are written as a
// backslash and three octal digits.
std::string Unescaped(const std::string& point) {
  std::string text;
  const auto octal = [&](std::size_t at) { return point[at] >= '0' && point[at] <= '7'; };
  for (std::size_t k = 0; k < point.size(); ++k) {
    if (point[k] == '\\' && k + 3 < point.size() && octal(k + 1) && octal(k + 2) && octal(k + 3)) {
      text += static_cast<char>((point[k + 1] - '0') * 64 + (point[k + 2] - '0') * 8 +
                                (point[k + 3] - '0'));
      k += 3;
    } else {
      text += point[k];
    }
  }
  return text;
}

// The mount point of the file system a folder is on, as the kernel lists
// it; empty when it cannot be told.
std::string MountOf(FileSystem& fs, const std::string& folder) {
  FileStatus status;
  const std::optional<std::string> mounts = ReadSystemText("/proc/self/mountinfo");
  if (fs.Status(folder, status) != 0 || !mounts) return {};
  const std::string device =
      std::to_string(major(status.Device)) + ":" + std::to_string(minor(status.Device));
  const std::string real = fs.RealPath(folder) + "/";
  std::string found;
  bool foundUnder = false;
  std::istringstream lines(*mounts);
  std::string line;
  while (std::getline(lines, line)) {
    // id, parent id, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    if (!(fields >> id >> parent >> numbers >> root >> point) || numbers != device) continue;
    const std::string mount = Unescaped(point);
    // Of a file system mounted at several places, the one the folder is under.
    const std::string prefix = mount == "/" ? mount : mount + "/";
    const bool under = real.compare(0, prefix.size(), prefix) == 0;
    if (found.empty() || (under && (!foundUnder || mount.size() > found.size()))) {
      found = mount;
      foundUnder = under;
    }
  }
  return found;
}

// A folder whose file system takes no locks (a network mount without them):
// no run could keep another off the table, so none starts.
[[noreturn]] void FailNoLocks(FileSystem& fs, const std::string& mark) {
  const std::string folder = FolderOf(mark);
  const std::string mount = MountOf(fs, folder);
  if (mount.empty()) {
    throw FileError(folder, Trf("%s: files in this folder cannot be locked, so a change of a table "
                                "in it could not be kept from other runs; the table is left "
                                "unchanged",
                                ErrorText(ENOLCK)));
  }
  throw FileError(folder, Trf("%s: files in this folder, on the mount at %s, cannot be locked, so "
                              "a change of a table in it could not be kept from other runs; the "
                              "table is left unchanged",
                              ErrorText(ENOLCK), mount));
}

std::string ReadMark(RawFile& file, const std::string& path) {
  std::string text(4096, '\0');
  int err = 0;
  text.resize(file.ReadAt(0, text.data(), text.size(), err));
  // Read as empty, the mark of a put under way would be taken for a leftover.
  if (err != 0) Fail(path, err);
  return text;
}

// Written over the old text, then cut to length: a run killed in between
// leaves the whole new text, never an empty mark.
int WriteMark(RawFile& file, const Mark& m) {
  const std::string text = MarkText(m);
  if (const int err = file.WriteAt(0, text.data(), text.size())) return err;
  return file.Truncate(text.size());
}

// The mark held against every other run, which must wait while this one
// looks at it or settles it.
std::unique_ptr<RawFile> OpenMarkHeld(FileSystem& fs, const std::string& mark, int& err) {
  return fs.Open(mark, OpenFor::kHold, err);
}

// Whether the path still leads to the open file: a mark found empty and
// removed while its maker waited for its lock is no longer a mark.
bool StillAt(FileSystem& fs, const std::string& path, RawFile& file) {
  FileStatus open;
  const int err = file.Status(open);
  if (err == ENOSYS) return true;  // cannot tell: the file system has no status
  if (err != 0) Fail(path, err);
  FileStatus named;
  if (fs.LinkStatus(path, named) != 0) return false;
  return open.Device == named.Device && open.Inode == named.Inode;
}

// ---------------------------------------------------------------- settling

// The files of one table's put, by the mark's token.
struct PutFiles {
  std::string dbf;  // the table's
  std::string dbt;  // the table's memo file: where it leads, when it is a link
  std::string newDbf, builtDbt;
  std::string newDbt;  // builtDbt, or a copy of it beside the memo file a link leads to
  std::string oldDbt;  // the old memo file's second name while the new one takes its place
  std::string cpg;     // the table's .cpg, in the letter case found
  std::string newCpg;
  std::string oldCpg;  // the old .cpg's second name, as oldDbt
  std::string mark;
};

// Where the memo file of a table is: a memo file that is a symbolic link is
// changed where it leads, as a table file is, and stays a link.
std::string MemoPlace(FileSystem& fs, const std::string& dbt) {
  FileStatus status;
  if (!StatusIfThere(fs, dbt, status, false) || !status.Link) return dbt;
  FileStatus target;
  if (!StatusIfThere(fs, dbt, target)) return dbt;  // leads nowhere
  return fs.RealPath(dbt);
}

// The file beside the table that name names, when it is a spelling of the
// table's name and ext: a mark's name leads nowhere else. Empty otherwise.
std::string SpelledBeside(const std::string& table, const std::string& name, const char* ext) {
  const std::string named = table.substr(0, NameStart(table)) + name;
  return !name.empty() && SameTextLatin(named, table + ext) ? named : std::string();
}

// What a mark keeps of the name of a file beside the table: its name where
// it spells the table's name and ext otherwise than table + ext.
std::string SpellingToKeep(const std::string& table, const std::string& file, const char* ext) {
  const std::string name = file.substr(NameStart(file));
  // A name the mark's line could not hold is not kept.
  const bool keep = file != table + ext && name.find('\n') == std::string::npos &&
                    SpelledBeside(table, name, ext) == file;
  return keep ? name : std::string();
}

// dbtName: what a mark keeps of the memo file's name, which a put stopped
// while the old memo file was moved aside no longer shows.
PutFiles FilesOf(FileSystem& fs, const std::string& table, const std::string& token,
                 const std::string& dbtName = {}) {
  PutFiles f;
  f.dbf = TableFilePath(fs, table, ".dbf");
  std::string dbt = TableFilePath(fs, table, ".dbt");
  const std::string named = SpelledBeside(table, dbtName, ".dbt");
  if (!named.empty() && !FileExistsOrThrow(fs, dbt)) dbt = named;
  const std::string building = BuildingPath(table, token);
  f.newDbf = building + ".dbf";
  f.builtDbt = building + ".dbt";
  f.dbt = MemoPlace(fs, dbt);
  f.newDbt = f.dbt == dbt ? f.builtDbt : Beside(f.dbt, "~" + token + ".dbt");
  f.oldDbt = Beside(f.dbt == dbt ? table : f.dbt, "~" + token + "-old.dbt");
  f.cpg = TableFilePath(fs, table, ".cpg");
  f.newCpg = building + ".cpg";
  f.oldCpg = Beside(table, "~" + token + "-old.cpg");
  f.mark = MarkPath(table);
  return f;
}

// The old memo file's second name goes once the put is through. Should it
// stay, it is a full copy of the memo file before the run: named, so that
// it does not take room unknown.
void RemoveOldMemo(FileSystem& fs, const PutFiles& f, const WarnFunction& warn) {
  if (const int err = RemoveIfThere(fs, f.oldDbt)) {
    Tell(warn, Trf("%s: the memo file as it was before the change cannot be removed (%s); it is "
                   "no longer needed and may be deleted",
                   f.oldDbt, ErrorText(err)));
  }
}

// The old .cpg's second name goes once the put is through, as the memo's.
void RemoveOldCpg(FileSystem& fs, const PutFiles& f, const WarnFunction& warn) {
  if (const int err = RemoveIfThere(fs, f.oldCpg)) {
    Tell(warn, Trf("%s: the .cpg file as it was before the change cannot be removed (%s); it is "
                   "no longer needed and may be deleted",
                   f.oldCpg, ErrorText(err)));
  }
}

// Puts back the .cpg a stopped put had already changed, for a table it
// leaves as it is: the old one from its second name, or no new one.
void UndoCpg(FileSystem& fs, const PutFiles& f, const Mark& m) {
  if (!m.cpg) return;
  const Identity old = IdentityOf(fs, f.oldCpg);
  if (old.exists && Same(IdentityOf(fs, f.cpg), old)) {
    fs.Remove(f.oldCpg);  // a second name only: the .cpg was not changed yet
  } else if (old.exists) {
    fs.Rename(f.oldCpg, f.cpg);
  } else if (m.newCpg.exists && Same(IdentityOf(fs, f.cpg), m.newCpg)) {
    fs.Rename(f.cpg, f.newCpg);
  }
}

// Ends a put whose mark says what was and what comes: the new .cpg in place
// of the old (or the old gone), the new memo file in place of the old, then
// at once the new table file. Each step looks at what is there, so a put
// stopped anywhere finishes the same way.
void FinishRenames(FileSystem& fs, const PutFiles& f, const Mark& m, const WarnFunction& warn) {
  auto rename = [&](const std::string& from, const std::string& to) {
    if (const int err = fs.Rename(from, to)) Fail(to, err);
  };
  if (m.cpg && m.newCpg.exists && !Same(IdentityOf(fs, f.cpg), m.newCpg)) {
    rename(f.newCpg, f.cpg);
  } else if (m.cpg && !m.newCpg.exists && m.oldCpg.exists &&
             Same(IdentityOf(fs, f.cpg), m.oldCpg)) {
    if (const int err = RemoveIfThere(fs, f.cpg)) Fail(f.cpg, err);
  }
  if (m.newDbt.exists && !Same(IdentityOf(fs, f.dbt), m.newDbt)) rename(f.newDbt, f.dbt);
  rename(f.newDbf, f.dbf);
  if (!m.newDbt.exists && m.oldDbt.exists && Same(IdentityOf(fs, f.dbt), m.oldDbt)) {
    fs.Remove(f.dbt);  // the new table has no memo file
  }
  RemoveOldMemo(fs, f, warn);
  RemoveOldCpg(fs, f, warn);
}

enum class Leftovers {
  kNone,     // no mark, or none any more
  kHeld,     // a run holds the mark
  kForeign,  // not the tool's own: left alone
  kStuck,    // the tool's own, but it cannot be settled now
};

struct Settled {
  Leftovers left = Leftovers::kNone;
  std::string reason;  // of kForeign and kStuck
};

// Only a mark of the table's owner or of the user running the tool is
// acted on: in a shared folder anyone could write one.
bool IsOwnMark(FileSystem& fs, const std::string& table, const FileStatus& mark) {
  if (mark.Owner == static_cast<std::uint32_t>(::geteuid())) return true;
  FileStatus dbf;
  return StatusIfThere(fs, TableFilePath(fs, table, ".dbf"), dbf) && dbf.Owner == mark.Owner;
}

Settled Removed(FileSystem& fs, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (const int err = RemoveIfThere(fs, file)) {
      return {Leftovers::kStuck, Trf("%s cannot be removed (%s)", file, ErrorText(err))};
    }
  }
  return {};
}

// A mark the tool began but never finished writing names nothing, or files
// that were never used: a leftover like the mark of a run stopped while
// building, unless it names a file that is there.
bool IsLeftover(FileSystem& fs, const std::string& table, const std::string& text) {
  if (!IsBeginningOfMark(text)) return false;
  const std::string token = TokenOfPartialMark(text);
  if (token.empty()) return true;
  const PutFiles f = FilesOf(fs, table, token);
  return !FileExistsOrThrow(fs, f.newDbf) && !FileExistsOrThrow(fs, f.builtDbt) &&
         !FileExistsOrThrow(fs, f.newDbt) && !FileExistsOrThrow(fs, f.oldDbt) &&
         !FileExistsOrThrow(fs, f.newCpg) && !FileExistsOrThrow(fs, f.oldCpg);
}

// The old memo file's second name, made before the renames, of a put set
// aside: where it is only another link to the memo file the table has, it
// goes (it would have every later change refused for the link); otherwise
// it holds the memo texts from before the run and is kept: its name, or
// empty when it went.
std::string SetAsideOldMemo(FileSystem& fs, const PutFiles& f) {
  const Identity old = IdentityOf(fs, f.oldDbt);
  if (!old.exists) return {};
  const Identity now = IdentityOf(fs, f.dbt);
  if (now.exists && now.status.Device == old.status.Device &&
      now.status.Inode == old.status.Inode && RemoveIfThere(fs, f.oldDbt) == 0) {
    return {};
  }
  return f.oldDbt;
}

// Settles a putting mark no run holds.
Settled SettlePut(FileSystem& fs, const std::string& table, const Mark& mark,
                  const WarnFunction& warn) {
  PutFiles f = FilesOf(fs, table, mark.token, mark.dbtName);
  // The old .cpg may be gone from its name by now.
  if (mark.cpg) {
    const std::string named = SpelledBeside(table, mark.cpgName, ".cpg");
    f.cpg = named.empty() ? table + mark.cpgExtension : named;
  }
  const Identity dbf = IdentityOf(fs, f.dbf);
  if (Same(dbf, mark.newDbf)) {  // the put was complete
    if (!mark.newDbt.exists && mark.oldDbt.exists && Same(IdentityOf(fs, f.dbt), mark.oldDbt)) {
      fs.Remove(f.dbt);
    }
    RemoveOldMemo(fs, f, warn);
    RemoveOldCpg(fs, f, warn);
    return Removed(fs, {f.mark});
  }
  const bool newDbfThere = FileExistsOrThrow(fs, f.newDbf);
  if (!newDbfThere && !FileExistsOrThrow(fs, f.newDbt) && !FileExistsOrThrow(fs, f.oldDbt) &&
      !FileExistsOrThrow(fs, f.oldCpg)) {
    return Removed(fs, {f.mark});  // it names nothing that is there
  }
  const Identity dbt = IdentityOf(fs, f.dbt);
  const bool dbtAsLeft = !dbt.exists || Same(dbt, mark.oldDbt) || Same(dbt, mark.newDbt);
  if (Same(dbf, mark.oldDbf) && dbtAsLeft && newDbfThere) {
    FinishRenames(fs, f, mark, warn);
    fs.Sync(FolderOf(f.dbf));
    if (FolderOf(f.dbt) != FolderOf(f.dbf)) fs.Sync(FolderOf(f.dbt));
    return Removed(fs, {f.mark});
  }
  // The table changed since (a backup put back, another program's write):
  // the put would overwrite that, so its files are kept out of the way.
  const std::string aside = Beside(table, "~put-set-aside-" + mark.token);
  UndoCpg(fs, f, mark);
  if (const int err = fs.Rename(f.mark, aside)) {
    return {Leftovers::kStuck, Trf("cannot be set aside (%s)", ErrorText(err))};
  }
  const std::string files = BuildingPath(table, mark.token) +
                            (FileExistsOrThrow(fs, f.newCpg) ? ".dbf/.dbt/.cpg" : ".dbf/.dbt");
  const std::string oldMemo = SetAsideOldMemo(fs, f);
  if (oldMemo.empty()) {
    Tell(warn, Trf("%s: a change that a stopped run left unfinished was not applied, since the "
                   "table changed after it; its files are set aside as %s and %s",
                   f.dbf, files, aside));
  } else {
    Tell(warn, Trf("%s: a change that a stopped run left unfinished was not applied, since the "
                   "table changed after it; its files are set aside as %s and %s; the memo file "
                   "as it was before that run is kept as %s",
                   f.dbf, files, aside, oldMemo));
  }
  return {};
}

// Settles the mark of the table, if there is one and no run holds it.
Settled Settle(FileSystem& fs, const std::string& table, const WarnFunction& warn) {
  const std::string markPath = MarkPath(table);
  FileStatus status;
  if (!StatusIfThere(fs, markPath, status, false)) return {};
  // A link could name any file, made by anyone.
  if (status.Link) return {Leftovers::kForeign, Tr("a symbolic link")};
  if (status.NotRegular == EISDIR) return {Leftovers::kForeign, Tr("a folder")};
  if (status.NotRegular != 0) return {Leftovers::kForeign, Tr("not a regular file")};
  // Looked at before it is opened: another user holding a file of this name
  // must not keep every change of the table waiting.
  if (!IsOwnMark(fs, table, status)) {
    return {Leftovers::kForeign,
            Trf("a file of user %d, who neither owns the table nor runs this tool", status.Owner)};
  }
  int err = 0;
  std::unique_ptr<RawFile> file = OpenMarkHeld(fs, markPath, err);
  // A mark a run holds is waited for, within bounds.
  if (!file && err == EWOULDBLOCK) return {Leftovers::kHeld, {}};
  if (!file && err == ENOENT) return {};  // settled meanwhile
  if (!file && err == ENOLCK) FailNoLocks(fs, markPath);
  if (file && !StillAt(fs, markPath, *file)) return {};  // settled and made anew meanwhile
  if (!file) return {Leftovers::kStuck, Trf("cannot be opened (%s)", ErrorText(err))};
  const std::string text = ReadMark(*file, markPath);
  const std::optional<Mark> mark = ParseMark(text);
  if (!mark) {
    // An empty mark is what a run killed right after making it left.
    if (IsLeftover(fs, table, text)) return Removed(fs, {markPath});
    return {Leftovers::kForeign, Tr("not a mark this tool wrote")};
  }
  if (!mark->putting) {
    // Stopped while building: its files are the run's own, unused.
    const PutFiles f = FilesOf(fs, table, mark->token);
    return Removed(fs, {f.newDbf, f.builtDbt, f.newDbt, f.newCpg, markPath});
  }
  return SettlePut(fs, table, *mark, warn);
}

// What a user is told of a mark the tool leaves alone or cannot settle.
std::string LeftAloneText(const std::string& mark, const Settled& s) {
  if (s.left == Leftovers::kForeign) {
    return Trf(
        "left alone: this tool marks a change of the table with this name, but this file "
        "is %s; remove it if no program needs it",
        s.reason);
  }
  return Trf(
      "the mark of a stopped run's change cannot be settled now (%s); remove %s when no "
      "run of this tool is at work on the table",
      s.reason, mark);
}

// The table a path names once links are followed: a table file that is a
// link leads to the table beside its real file.
std::string ResolvedTable(FileSystem& fs, const std::string& path, bool& linkedAway) {
  linkedAway = false;
  const std::string dbf = TableFilePath(fs, path, ".dbf");
  if (!FileExistsOrThrow(fs, dbf)) return path;
  const std::string real = fs.RealPath(dbf);
  const std::string name = dbf.substr(dbf.rfind('/') + 1);
  // Only a table file that is itself a link leads elsewhere; links among
  // the folders change nothing of where its files are.
  if (real == dbf || real == fs.RealPath(FolderOf(dbf)) + "/" + name) return path;
  if (!EndsWithTableExtension(real)) {
    throw FileError(dbf, Trf("a link to %s, which is not named as a table", real));
  }
  const std::string table = real.substr(0, real.size() - 4);
  const std::string dbt = TableFilePath(fs, path, ".dbt");
  const bool dbtThere = FileExistsOrThrow(fs, dbt);
  if (dbtThere && fs.RealPath(dbt) != fs.RealPath(TableFilePath(fs, table, ".dbt"))) {
    throw FileError(
        dbt, Trf("does not lead to the memo file beside %s; the table is left unchanged", real));
  }
  linkedAway = !dbtThere;
  return table;
}

std::string SecondsText(std::int64_t ms) {
  char text[32];
  // Whole numbers only: a decimal point must not follow the process locale.
  if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(ms / 1000));
  } else {
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 10));
  }
  return text;
}

void SleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr std::int64_t kPollMs = 20;

}  // namespace

namespace {

// A table whose mark another run held through the whole wait.
FileError HeldByAnotherRun(FileSystem& fs, const std::string& table, std::int64_t waited) {
  return FileError(TableFilePath(fs, table, ".dbf"),
                   Trf("held by another run, %s; %s marks its change: try again when it has "
                       "ended",
                       WaitedText(waited), MarkPath(table)));
}

}  // namespace

std::string WaitedText(std::int64_t ms) {
  return Trf("waited %s s", SecondsText(ms));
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

void FinishPutTable(FileSystem& fs, const std::string& path, const WarnFunction& warn,
                    const PutOptions* wait) {
  bool linkedAway = false;
  std::string table = path;
  try {
    table = ResolvedTable(fs, path, linkedAway);
  } catch (const FileError&) {
    // An odd link is refused when a run would change the table; reading it
    // is as reading any file.
  }
  // A change under way, or stopped in its put with its mark still held
  // (a suspended run), may have put one of the table's files and not the
  // other: a reader waits for it as for a table held, within bounds. The
  // run's own reads of its table are no other run's.
  const auto start = Clock::now();
  Settled settled = Settle(fs, table, warn);
  while (wait && settled.left == Leftovers::kHeld && !OwnMark::Holds(fs, MarkPath(table))) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const WaitTold told(TableFilePath(fs, table, ".dbf"), Tr("another run of this tool"));
    if (waited >= wait->WaitLimit || (wait->Cancelled && wait->Cancelled())) {
      throw HeldByAnotherRun(fs, table, waited);
    }
    SleepMs(std::min<std::int64_t>(kPollMs, wait->WaitLimit - waited));
    settled = Settle(fs, table, warn);
  }
  // A mark left alone, or one that cannot be settled now, keeps no one from
  // reading the table; it is named so that the user can see to it.
  if (settled.left == Leftovers::kForeign || settled.left == Leftovers::kStuck) {
    Tell(warn, MarkPath(table) + ": " + LeftAloneText(MarkPath(table), settled));
  }
}

FileError AsTargetError(const FileError& e, const std::string& building,
                        const std::string& target) {
  const std::string& path = e.path();
  if (path.compare(0, building.size(), building) != 0) return e;
  return FileError(target + path.substr(building.size()), e.reason());
}

// ---------------------------------------------------------------- the put

namespace {

// The table's files as a run finds them, to tell at its put whether another
// program replaced or changed them since.
std::string TableIdentity(FileSystem& fs, const std::string& table) {
  return IdentityText(IdentityOf(fs, TableFilePath(fs, table, ".dbf"))) + "/" +
         IdentityText(IdentityOf(fs, TableFilePath(fs, table, ".dbt")));
}

// A table whose files' names would pass the file systems' limit is named
// with its length, not blamed on its folder.
void CheckNameLength(FileSystem& fs, const std::string& table) {
  const std::size_t length = table.size() - NameStart(table);
  if (length + 4 <= kNameMax) return;
  throw FileError(TableFilePath(fs, table, ".dbf"),
                  Trf("a table name of %zu bytes is too long: with .dbf and .dbt its file names "
                      "may have at most %zu bytes",
                      length, kNameMax));
}

}  // namespace

TablePut::TablePut(FileSystem& fs, const std::string& path, const PutOptions& options)
    : fs_(fs), warn_(options.Warning) {
  table_ = ResolvedTable(fs, path, linkedAway_);
  CheckNameLength(fs, table_);
  try {
    TakeMark(options);
    for (const std::string& file :
         {TableFilePath(fs, table_, ".dbf"), TableFilePath(fs, table_, ".dbt")}) {
      FileStatus status;
      if (!StatusIfThere(fs, file, status)) continue;
      // Opened for writing, a FIFO would not answer as a table does.
      if (status.NotRegular != 0) Fail(file, status.NotRegular);
      if (status.Links > 1) {
        throw FileError(file, Trn("has %llu other hard link, which a new file would part from "
                                  "it; the table is left unchanged",
                                  "has %llu other hard links, which a new file would part from "
                                  "it; the table is left unchanged",
                                  status.Links - 1, status.Links - 1));
      }
      if (const int err = fs.MayWrite(file)) Fail(file, err);
    }
    Reserve();
    CheckOwnerCanBeKept();
    // What the run reads from now on is what its put may replace.
    startIdentity_ = TableIdentity(fs, table_);
  } catch (...) {
    Abandon();
    throw;
  }
}

void TablePut::CheckUnchanged() {
  // The mark keeps every run of the tools away since the constructor, so a
  // difference is another program's change; a result made from what the run
  // read before it (a source that is the target) would overwrite it.
  if (TableIdentity(fs_, table_) != startIdentity_) {
    throw FileError(TableFilePath(fs_, table_, ".dbf"),
                    Tr("changed by another program during the run; this run's result is "
                       "not put in its place"));
  }
}

void TablePut::SetCodePageFile(std::optional<std::string> text) {
  cpgChosen_ = true;
  const std::string file = building_ + ".cpg";
  if (const int err = RemoveIfThere(fs_, file)) Fail(file, err);
  if (!text) return;
  // Made only now, so the run's name for it is still free: the mark names
  // it by the run's token, and settling removes it with the run's others.
  int err = 0;
  std::unique_ptr<RawFile> out = fs_.CreateNew(file, err);
  if (!out) Fail(file, err);
  if ((err = out->WriteAt(0, text->data(), text->size())) != 0) Fail(file, err);
}

TablePut::~TablePut() {
  if (!done_) Abandon();
}

// The mark is made anew by this run; one that is there belongs to another
// run, which is waited for, or to a killed one, which is settled first. No
// round of the wait goes unbounded: it ends at the wait's limit or a stop,
// and a mark the tool may not or cannot settle ends it at once.
void TablePut::TakeMark(const PutOptions& options) {
  FileSystem& fs = fs_;
  const std::string markPath = MarkPath(table_);
  const auto start = Clock::now();
  for (int round = 0;; ++round) {
    int err = 0;
    std::unique_ptr<RawFile> made = fs.CreateNew(markPath, err);
    try {
      mark_ = OwnMark::Over(std::move(made), markPath);
    } catch (const FileError&) {
      fs.Remove(markPath);  // made by this run a moment ago, and no longer held
      throw;
    }
    if (mark_ && StillAt(fs, markPath, *mark_)) break;
    if (mark_) {
      mark_.reset();  // taken for a leftover while its lock was awaited
    } else if (err == ENOLCK) {
      FailNoLocks(fs, markPath);
    } else if (err != EEXIST) {
      throw FileError(
          FolderOf(markPath),
          Trf("%s: no file can be made in this folder for the new table", ErrorText(err)));
    } else {
      const Settled settled = Settle(fs, table_, warn_);
      if (settled.left == Leftovers::kForeign || settled.left == Leftovers::kStuck) {
        throw FileError(markPath,
                        Trf("%s; the table is left unchanged", LeftAloneText(markPath, settled)));
      }
    }
    const auto waited = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    const WaitTold told(TableFilePath(fs, table_, ".dbf"), Tr("another run of this tool"));
    if (waited >= options.WaitLimit || (options.Cancelled && options.Cancelled())) {
      throw HeldByAnotherRun(fs, table_, waited);
    }
    if (round > 0) SleepMs(std::min<std::int64_t>(kPollMs, options.WaitLimit - waited));
  }
  token_ = NewToken();
  building_ = BuildingPath(table_, token_);
}

// Both files of the new table are made here, readable by the user alone,
// before a byte of the table is in them; they get the table's mode at the
// put.
void TablePut::Reserve() {
  FileSystem& fs = fs_;
  for (int attempt = 0;; ++attempt) {
    Mark m;
    m.token = token_;
    // The mark names the files before they exist, so that a run killed now
    // leaves nothing the next open does not find.
    if (const int err = WriteMark(*mark_, m)) FailMark(fs, table_, err);
    int err = 0;
    if (fs.CreateNew(building_ + ".dbf", err)) {
      if (fs.CreateNew(building_ + ".dbt", err)) return;
      fs.Remove(building_ + ".dbf");
    }
    if (err != EEXIST) {
      throw FileError(
          FolderOf(building_),
          Trf("%s: no file can be made in this folder for the new table", ErrorText(err)));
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
    if (!StatusIfThere(fs, file, old)) continue;
    const std::string probe = building_ + ".dbf";
    if (const int err = fs.SetOwnerAndMode(probe, old.Owner, old.Group, 0600)) {
      throw FileError(file, Trf("belongs to user %d and group %d, which a new file of this run "
                                "cannot keep (%s); the table is left unchanged",
                                old.Owner, old.Group, ErrorText(err)));
    }
  }
}

void TablePut::Abandon() {
  if (done_) return;
  done_ = true;
  FileSystem& fs = fs_;
  std::string left;
  auto remove = [&](const std::string& file) {
    if (const int err = RemoveIfThere(fs, file)) {
      left.append(" ").append(file).append(" (").append(ErrorText(err)).append(")");
    }
  };
  if (!building_.empty()) {
    for (const char* ext : {".dbf", ".dbt", ".cpg"})
      remove(building_ + ext);
  }
  if (!placedMemo_.empty()) remove(placedMemo_);
  if (mark_) {
    remove(MarkPath(table_));
    mark_.reset();
  }
  if (!left.empty()) Tell(warn_, Trf("files of the stopped run remain:%s", left));
}

namespace {

std::uint32_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~static_cast<std::uint32_t>(mask);
}

// Moves the new memo file beside the one a link leads to, so that it takes
// that one's place by a rename; to another file system it is copied.
void PlaceMemo(FileSystem& fs, const std::string& from, const std::string& to) {
  int err = fs.Rename(from, to);
  if (err == 0) return;
  if (err != EXDEV) Fail(to, err);
  err = 0;
  std::unique_ptr<RawFile> in = fs.Open(from, OpenFor::kRead, err);
  if (!in) Fail(from, err);
  std::unique_ptr<RawFile> out = fs.CreateNew(to, err);
  if (!out) Fail(to, err);
  std::uint64_t size = 0;
  if ((err = in->Size(size)) != 0) Fail(from, err);
  std::vector<char> chunk(std::size_t{1} << 20);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
    const std::size_t got = in->ReadAt(at, chunk.data(), want, err);
    if (err != 0) Fail(from, err);
    if (got == 0) Fail(from, EIO);  // shorter than it says
    if ((err = out->WriteAt(at, chunk.data(), got)) != 0) Fail(to, err);
    at += got;
  }
  in.reset();
  fs.Remove(from);
}

// The folders whose entries a put changes.
std::vector<std::string> Folders(const PutFiles& f) {
  std::vector<std::string> folders = {FolderOf(f.dbf)};
  if (FolderOf(f.dbt) != folders[0]) folders.push_back(FolderOf(f.dbt));
  return folders;
}

struct UndoFailed {
  FileError error;
};

std::string UndoFailedText(int err, const std::string& mark) {
  return Trf(
      "%s while undoing a failed put; %s and the files it names remain, and the next open "
      "of the table finishes the put",
      ErrorText(err), mark);
}

// The .cpg's part of a put, before the memo file's: the old .cpg keeps a
// second name (a hard link, or moved aside) until the put is through, so
// that its replacement or removal can be undone.
class CpgPut {
 public:
  CpgPut(FileSystem& fs, const PutFiles& f, const Mark& m) : fs_(fs), f_(f), m_(m) {}

  // FileError when a step fails, its undoing done.
  void Put() {
    if (!m_.cpg) return;
    if (m_.oldCpg.exists) {
      linked_ = fs_.Link(f_.cpg, f_.oldCpg) == 0;
      if (!linked_) {
        if (const int err = fs_.Rename(f_.cpg, f_.oldCpg)) Fail(f_.cpg, err);
      }
      kept_ = true;
    }
    int err = 0;
    if (m_.newCpg.exists) {
      err = fs_.Rename(f_.newCpg, f_.cpg);
      if (err == 0) newIn_ = true;
    } else if (linked_) {
      err = fs_.Remove(f_.cpg);
      if (err == 0) oldOut_ = true;
    }
    if (err != 0) {
      Undo();
      Fail(f_.cpg, err);
    }
  }

  // UndoFailed when the undoing fails.
  void Undo() {
    int err = 0;
    if (kept_ && (newIn_ || oldOut_ || !linked_)) {
      err = fs_.Rename(f_.oldCpg, f_.cpg);
    } else if (kept_) {
      err = fs_.Remove(f_.oldCpg);
    } else if (newIn_) {
      err = fs_.Rename(f_.cpg, f_.newCpg);
    }
    kept_ = newIn_ = oldOut_ = false;
    if (err != 0) {
      throw UndoFailed{FileError(f_.cpg, UndoFailedText(err, f_.mark))};
    }
  }

 private:
  FileSystem& fs_;
  const PutFiles& f_;
  const Mark& m_;
  bool kept_ = false;    // the old .cpg has its second name
  bool linked_ = false;  // ... as a hard link, not moved aside
  bool newIn_ = false;   // the new .cpg is in place
  bool oldOut_ = false;  // the old .cpg's own name is gone
};

// The renames of a put. The .cpg goes first (CpgPut), undone with the rest.
// The new memo file replaces the old one in one step
// and the new table file follows at once, so another program can find a
// new memo file beside the old table file only between two renames, and
// never a table without its memo file. Until the table file is in place the
// old memo file keeps a second name (a hard link; moved aside where the
// file system has none), so each step is undone when a later one fails:
// FileError then, UndoFailed when the undoing failed too.
void PutInPlace(FileSystem& fs, const PutFiles& f, const Mark& m) {
  CpgPut cpg(fs, f, m);
  bool oldKept = false;
  bool oldLinked = false;
  bool newMemoIn = false;
  auto undo = [&] {
    int err = 0;
    if (oldKept && newMemoIn) {
      err = fs.Rename(f.oldDbt, f.dbt);
    } else if (newMemoIn) {
      err = fs.Rename(f.dbt, f.newDbt);
    } else if (oldKept && !oldLinked) {
      err = fs.Rename(f.oldDbt, f.dbt);
    } else if (oldKept) {
      fs.Remove(f.oldDbt);
    }
    if (err != 0) {
      throw UndoFailed{FileError(f.dbt, UndoFailedText(err, f.mark))};
    }
    cpg.Undo();
  };
  cpg.Put();
  if (m.newDbt.exists) {
    if (m.oldDbt.exists) {
      oldLinked = fs.Link(f.dbt, f.oldDbt) == 0;
      if (!oldLinked) {
        if (const int err = fs.Rename(f.dbt, f.oldDbt)) {
          undo();
          Fail(f.dbt, err);
        }
      }
      oldKept = true;
    }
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
}

}  // namespace

void TablePut::Commit() {
  FileSystem& fs = fs_;
  PutFiles f;
  try {
    f = FilesOf(fs, table_, token_);
    // Only what the run read is replaced: a table put back or changed by
    // another program meanwhile stays as that program left it.
    CheckUnchanged();
  } catch (const FileError&) {
    Abandon();
    throw;
  }
  Mark m;
  try {
    // A table with no memo fields leaves its memo file empty.
    FileStatus memo;
    if (StatusIfThere(fs, f.builtDbt, memo) && memo.Size == 0) {
      if (const int err = fs.Remove(f.builtDbt)) Fail(f.builtDbt, err);
    }
    const bool newMemo = FileExistsOrThrow(fs, f.builtDbt);
    if (linkedAway_ && newMemo) {
      throw FileError(TableFilePath(fs, table_, ".dbt"),
                      Tr("the table file is a link and no memo file lies beside it, so the new "
                         "table's memo file would not be found; the table is left unchanged"));
    }
    if (newMemo && f.newDbt != f.builtDbt) {
      placedMemo_ = f.newDbt;
      PlaceMemo(fs, f.builtDbt, f.newDbt);
    }
    m.token = token_;
    m.putting = true;
    m.oldDbf = IdentityOf(fs, f.dbf);
    m.oldDbt = IdentityOf(fs, f.dbt);
    m.dbtName = SpellingToKeep(table_, f.dbt, ".dbt");
    // The new files keep what the table's files had; a fresh table gets what
    // any new file of the user gets.
    FileStatus like;
    like.Mode = NewFileMode();
    like.Owner = static_cast<std::uint32_t>(::geteuid());
    like.Group = static_cast<std::uint32_t>(::getegid());
    if (m.oldDbf.exists) like = m.oldDbf.status;
    for (const auto& [file, old] :
         {std::pair{f.newDbf, &m.oldDbf}, std::pair{f.newDbt, &m.oldDbt}}) {
      if (file == f.newDbt && !newMemo) continue;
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
    if (cpgChosen_) {
      m.cpgExtension = f.cpg.substr(table_.size());
      m.cpgName = SpellingToKeep(table_, f.cpg, ".cpg");
      m.oldCpg = IdentityOf(fs, f.cpg);
      if (FileExistsOrThrow(fs, f.newCpg)) {
        if (const int err = fs.SetOwnerAndMode(f.newCpg, like.Owner, like.Group, like.Mode)) {
          Fail(f.newCpg, err);
        }
        if (const int err = fs.Sync(f.newCpg)) Fail(f.newCpg, err);
        m.newCpg = IdentityOf(fs, f.newCpg);
      }
      m.cpg = m.oldCpg.exists || m.newCpg.exists;
    }
    if (const int err = WriteMark(*mark_, m)) FailMark(fs, table_, err);
    if (const int err = fs.Sync(f.mark)) FailMark(fs, table_, err);
    for (const std::string& folder : Folders(f)) {
      if (const int err = fs.Sync(folder)) Fail(folder, err);
    }
    PutInPlace(fs, f, m);
  } catch (const UndoFailed& failed) {
    // The mark stays: the next open finishes the put.
    done_ = true;
    mark_.reset();
    throw failed.error;
  } catch (const FileError& e) {
    Abandon();
    throw FileError(e.path(), Trf("%s; the table is unchanged", e.reason()));
  }
  done_ = true;
  if (!m.newDbt.exists && m.oldDbt.exists) {
    // The new table has no memo file; the old one goes after the table file.
    if (const int err = RemoveIfThere(fs, f.dbt)) {
      Tell(warn_, Trf("%s: the memo file of the table before the change cannot be removed (%s); "
                      "the table no longer uses it and it may be deleted",
                      f.dbt, ErrorText(err)));
    }
  }
  RemoveOldMemo(fs, f, warn_);
  RemoveOldCpg(fs, f, warn_);
  for (const std::string& folder : Folders(f))
    fs.Sync(folder);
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
      const WaitTold told(file, fs.Holder(file));
      if (waited >= options.WaitLimit || (options.Cancelled && options.Cancelled())) {
        throw FileError(file, HeldText(told.holder) + ", " + WaitedText(waited));
      }
      SleepMs(std::min<std::int64_t>(kPollMs, options.WaitLimit - waited));
    }
  }
}

TableLock::~TableLock() = default;

}  // namespace dbf
