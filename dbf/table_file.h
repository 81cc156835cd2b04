// Internal: one open ".dbf" or ".dbt" with a file position, as the cursor
// sees it, over a RawFile. Two windows of the file are kept in memory so that
// the cursor's seek-read-seek pattern costs no system call per record, and a
// memo file's counter at its start and the memo at hand both stay in memory
// while memos are read or appended one after another. Written bytes reach the
// RawFile when their window moves, on Flush and on Close, and a failed write
// raises FileError naming the file, as do a failed look at the file's length
// and a failed read.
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

  // Reads up to n bytes at the position and moves past them; returns the
  // count, short only at the end of the file. Bytes the file held that are
  // gone (another program cut it) raise FileError.
  std::size_t Read(void* buf, std::size_t n);
  // Read for a caller that names what was cut itself: bytes gone read short.
  std::size_t ReadCut(void* buf, std::size_t n);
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
  // Reads to come lie about gap bytes apart (0: next to each other). Reads
  // too far apart to share a window load what they ask for, not a window of
  // bytes never read.
  void ExpectReadsApart(std::uint64_t gap);

 private:
  // A window holds bytes [start, start + len) of the file, no gaps, and may
  // grow up to [start, start + kWindowSize); [dirtyLo, dirtyHi) of it
  // (offsets into the window) are not yet written. A window with len 0 holds
  // nothing. The reaches of two windows holding bytes never overlap, so no
  // byte is held twice.
  struct Window {
    std::vector<char> bytes;
    std::uint64_t start = 0;
    std::size_t len = 0;
    std::size_t dirtyLo = 0;
    std::size_t dirtyHi = 0;
  };

  // The window holding pos (for a write, also one ending at pos that may grow),
  // made the current one; null when neither does.
  Window* Find(std::uint64_t pos, bool writing);
  // An empty window to start at pos: the one used longer ago is flushed, and
  // the other too when its reach overlaps the new one's.
  Window& Take(std::uint64_t pos);
  // Loads w from at on: a whole window, or for reads far apart the wanted
  // bytes.
  void LoadWindow(Window& w, std::uint64_t at, std::size_t wanted);
  // Reads up to n bytes at the position past the windows; returns the count.
  std::size_t ReadDirect(char* out, std::size_t n);
  void FlushWindow(Window& w);

  std::unique_ptr<RawFile> raw_;
  std::string path_;
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;    // the file's length including bytes not yet flushed
  std::uint64_t onFile_ = 0;  // the length the RawFile has as far as this one knows
  Window windows_[2];
  std::size_t current_ = 0;  // the window used last
  bool scattered_ = false;   // reads far apart
};

}  // namespace dbf
