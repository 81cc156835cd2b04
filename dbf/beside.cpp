#include <cerrno>

#include "dbf/internal.h"
#include "dbf/table_file.h"

namespace dbf {

namespace {

[[noreturn]] void Fail(const std::string& path, int err) {
  throw FileError(path, err == EWOULDBLOCK ? "held by another program" : ErrorText(err));
}

// Copies the whole of an open file, as it is on disk, into a new file.
void CopyFile(TableFile& from, const std::string& to) {
  int err = 0;
  std::unique_ptr<RawFile> out = CurrentFileSystem().Create(to, err);
  if (!out) Fail(to, err);
  if ((err = out->Truncate(0)) != 0) Fail(to, err);
  from.Flush();
  const std::uint64_t position = from.Tell();
  std::vector<char> chunk(std::size_t{1} << 20);
  from.Seek(0);
  for (std::uint64_t at = 0; at < from.Size();) {
    const std::size_t got = from.Read(chunk.data(), chunk.size());
    if (got == 0) Fail(from.Path(), EIO);  // shorter than it says
    if ((err = out->WriteAt(at, chunk.data(), got)) != 0) Fail(to, err);
    at += got;
  }
  from.Seek(position);
}

}  // namespace

std::string BesidePath(const std::string& path) {
  return path + "~new";
}

void CopyTableBeside(TDBF_Table& h, const std::string& toPath) {
  if (!IsOpen(h)) return;
  TPrivateStaticDBF_Data& d = *h.Data;
  CopyFile(*d.DbfHandle, toPath + ".dbf");
  if (d.DbtHandle) {
    CopyFile(*d.DbtHandle, toPath + ".dbt");
  } else {
    CurrentFileSystem().Remove(toPath + ".dbt");
  }
}

void PutTableInPlace(const std::string& fromPath, const std::string& toPath) {
  FileSystem& fs = CurrentFileSystem();
  // The memo file first: until the table file follows, the old records
  // still find their memos in it, a new memo file only ever adding blocks
  // or being new altogether.
  for (const char* ext : {".dbt", ".dbf"}) {
    const std::string from = fromPath + ext;
    if (!fs.Exists(from)) continue;
    const std::string to = TableFilePath(toPath, ext);
    if (const int err = fs.Rename(from, to); err != 0) Fail(to, err);
  }
}

void RemoveTableFiles(const std::string& path) {
  CurrentFileSystem().Remove(path + ".dbf");
  CurrentFileSystem().Remove(path + ".dbt");
}

FileError AsTargetError(const FileError& e, const std::string& building,
                        const std::string& target) {
  const std::string& path = e.path();
  if (path.compare(0, building.size(), building) != 0) return e;
  return FileError(target + path.substr(building.size()), e.reason());
}

TableLock::TableLock(const std::string& path) {
  for (const char* ext : {".dbf", ".dbt"}) {
    const std::string file = TableFilePath(path, ext);
    int err = 0;
    std::unique_ptr<RawFile> held = CurrentFileSystem().Open(file, false, err);
    if (!held && err != ENOENT) Fail(file, err);
    files_.push_back(std::move(held));
  }
}

TableLock::~TableLock() = default;

}  // namespace dbf
