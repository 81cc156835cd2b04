// Internal: one open ".dbf" or ".dbt" with a file position, as the cursor
// sees it, over a RawFile. A window of the file is kept in memory so that the
// cursor's seek-read-seek pattern costs no system call per record; written
// bytes reach the RawFile when the window moves, on Flush and on Close, and a
// failed write raises FileError naming the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/file_layer.h"

namespace dbf {

class TableFile {
 public:
  TableFile(std::unique_ptr<RawFile> raw, std::string path);
  ~TableFile();  // flushes; errors there are lost, so callers Close() first
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  const std::string& Path() const { return path_; }

  // Reads up to n bytes at the position and moves past them; returns the count.
  std::size_t Read(void* buf, std::size_t n);
  // Writes n bytes at the position and moves past them.
  void Write(const void* buf, std::size_t n);
  void Seek(std::uint64_t pos) { pos_ = pos; }
  // A move before the start of the file stops at 0.
  void SeekBy(std::int64_t delta);
  std::uint64_t Tell() const { return pos_; }
  std::uint64_t Size() const { return size_; }
  // Cuts the file to length 0 and goes to its start.
  void Clear() {
    CutTo(0);
    Seek(0);
  }
  // Cuts the file to size bytes; the position stays where it was.
  void CutTo(std::uint64_t size);

  void Flush();
  // Flushes and releases the file (and its lock).
  void Close();

 private:
  void LoadWindow(std::uint64_t at);

  std::unique_ptr<RawFile> raw_;
  std::string path_;
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;  // the file's length including bytes not yet flushed
  // The window holds bytes [start_, start_ + len_) of the file, no gaps;
  // [dirtyLo_, dirtyHi_) of it (offsets into the window) are not yet written.
  std::vector<char> window_;
  std::uint64_t start_ = 0;
  std::size_t len_ = 0;
  std::size_t dirtyLo_ = 0;
  std::size_t dirtyHi_ = 0;
};

}  // namespace dbf
