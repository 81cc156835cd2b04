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

namespace {

// A complete new table waits under this name until both its files are in
// place; its table file there marks it complete.
std::string PuttingPath(const std::string& path) {
  return path + "~put";
}

void RenameOrThrow(const std::string& from, const std::string& to) {
  if (const int err = CurrentFileSystem().Rename(from, to); err != 0) Fail(to, err);
}

}  // namespace

void PutTableInPlace(const std::string& fromPath, const std::string& toPath) {
  FileSystem& fs = CurrentFileSystem();
  const std::string putting = PuttingPath(toPath);
  // The two files cannot change places in one step. So the new pair is
  // first marked complete, memo file before table file, and then moved;
  // a program killed in between leaves a mark that the next open finishes.
  fs.Remove(putting + ".dbf");
  fs.Remove(putting + ".dbt");
  if (fs.Exists(fromPath + ".dbt")) RenameOrThrow(fromPath + ".dbt", putting + ".dbt");
  RenameOrThrow(fromPath + ".dbf", putting + ".dbf");
  FinishPutTable(toPath);
}

void FinishPutTable(const std::string& path) {
  FileSystem& fs = CurrentFileSystem();
  const std::string putting = PuttingPath(path);
  if (!fs.Exists(putting + ".dbf")) return;
  if (fs.Exists(putting + ".dbt")) RenameOrThrow(putting + ".dbt", TableFilePath(path, ".dbt"));
  RenameOrThrow(putting + ".dbf", TableFilePath(path, ".dbf"));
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
  FinishPutTable(path);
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
