#include "dbf/table_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dbf {

namespace {
// Large enough that a walk over a table makes few system calls, small enough
// to stay in cache.
constexpr std::size_t kWindowSize = 64 * 1024;
}  // namespace

TableFile::TableFile(std::unique_ptr<RawFile> raw, std::string path)
    : raw_(std::move(raw)), path_(std::move(path)) {
  // A length that cannot be had is no empty file: read as one, the table
  // would lose its records or memos.
  if (const int err = raw_->Size(size_)) throw FileError(path_, ErrorText(err));
  onFile_ = size_;
  windows_[0].bytes.resize(kWindowSize);
}

TableFile::~TableFile() {
  try {
    Close();
  } catch (const FileError&) {
  }
}

void TableFile::SeekBy(std::int64_t delta) {
  if (delta < 0 && static_cast<std::uint64_t>(-delta) > pos_) {
    pos_ = 0;
  } else {
    pos_ += static_cast<std::uint64_t>(delta);
  }
}

TableFile::Window* TableFile::Find(std::uint64_t pos, bool writing) {
  for (std::size_t k : {current_, 1 - current_}) {
    const Window& w = windows_[k];
    if (w.len == 0 || pos < w.start) continue;
    const std::uint64_t off = pos - w.start;
    // Past the end of the file lie zeros, so a window that ends there may
    // grow over a gap as well.
    const bool grows = off == w.len || w.start + w.len == size_;
    if (off < w.len || (writing && grows && off < kWindowSize)) {
      current_ = k;
      return &windows_[k];
    }
  }
  return nullptr;
}

TableFile::Window& TableFile::Take(std::uint64_t pos) {
  Window& other = windows_[current_];
  current_ = 1 - current_;
  Window& w = windows_[current_];
  if (w.bytes.empty()) w.bytes.resize(kWindowSize);
  FlushWindow(w);
  w.len = 0;
  if (other.len > 0 && other.start < pos + kWindowSize && pos < other.start + kWindowSize) {
    FlushWindow(other);
    other.len = 0;
  }
  w.start = pos;
  return w;
}

void TableFile::LoadWindow(Window& w, std::uint64_t at, std::size_t wanted) {
  const std::size_t load = scattered_ ? std::min(w.bytes.size(), wanted) : w.bytes.size();
  int err = 0;
  w.len = raw_->ReadAt(at, w.bytes.data(), load, err);
  if (err != 0) {
    // A failed read is no end of the file: a table must not read as cut.
    w.len = 0;
    throw FileError(path_, ErrorText(err));
  }
}

void TableFile::ExpectReadsApart(std::uint64_t gap) {
  scattered_ = gap >= kWindowSize;
}

std::size_t TableFile::Read(void* buf, std::size_t n) {
  const std::size_t done = ReadCut(buf, n);
  // Bytes the file holds that do not come are no end of it either: it was
  // cut since, and must not read as if it ended there.
  if (done < n && raw_ && pos_ < onFile_) throw FileError(path_, ErrorText(EIO));
  return done;
}

std::size_t TableFile::ReadCut(void* buf, std::size_t n) {
  auto* out = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n && raw_) {
    Window* w = Find(pos_, false);
    if (!w && n - done >= kWindowSize && pos_ < size_) {
      // A read as large as a window goes straight into the caller's buffer,
      // once the bytes the windows hold unwritten are on file.
      const std::size_t got = ReadDirect(out + done, n - done);
      done += got;
      if (got == 0) break;
      continue;
    }
    if (!w) {
      if (pos_ >= size_) break;
      w = &Take(pos_);
      LoadWindow(*w, pos_, n - done);
      if (w->len == 0) break;
    }
    std::size_t off = static_cast<std::size_t>(pos_ - w->start);
    std::size_t take = std::min(n - done, w->len - off);
    std::memcpy(out + done, w->bytes.data() + off, take);
    done += take;
    pos_ += take;
  }
  return done;
}

std::size_t TableFile::ReadDirect(char* out, std::size_t n) {
  Flush();
  int err = 0;
  const std::size_t got = raw_->ReadAt(
      pos_, out, static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos_)), err);
  if (err != 0) throw FileError(path_, ErrorText(err));
  pos_ += got;
  return got;
}

void TableFile::Write(const void* buf, std::size_t n) {
  if (!raw_) throw FileError(path_, ErrorText(EBADF));
  const auto* in = static_cast<const char*>(buf);
  while (n > 0) {
    // Writes may overwrite a window or extend it at its end; anywhere else a
    // window moves, so it never has a gap of unknown bytes.
    Window* found = Find(pos_, true);
    Window& w = found ? *found : Take(pos_);
    std::size_t off = static_cast<std::size_t>(pos_ - w.start);
    std::size_t take = std::min(n, kWindowSize - off);
    if (off > w.len) std::fill(w.bytes.data() + w.len, w.bytes.data() + off, '\0');
    std::memcpy(w.bytes.data() + off, in, take);
    if (w.dirtyHi == w.dirtyLo) {
      w.dirtyLo = off;
      w.dirtyHi = off + take;
    } else {
      w.dirtyLo = std::min(w.dirtyLo, off);
      w.dirtyHi = std::max(w.dirtyHi, off + take);
    }
    w.len = std::max(w.len, off + take);
    pos_ += take;
    size_ = std::max(size_, pos_);
    in += take;
    n -= take;
  }
}

void TableFile::CutTo(std::uint64_t size) {
  if (!raw_) throw FileError(path_, ErrorText(EBADF));
  Flush();
  // The windows must not keep bytes the file no longer has.
  for (Window& w : windows_) {
    if (w.start + w.len > size)
      w.len = size > w.start ? static_cast<std::size_t>(size - w.start) : 0;
  }
  if (int err = raw_->Truncate(size)) throw FileError(path_, ErrorText(err));
  size_ = onFile_ = size;
}

void TableFile::Flush() {
  // The window used longer ago first: its bytes were written first.
  FlushWindow(windows_[1 - current_]);
  FlushWindow(windows_[current_]);
}

void TableFile::FlushWindow(Window& w) {
  if (w.dirtyHi == w.dirtyLo || !raw_) return;
  std::size_t lo = w.dirtyLo;
  std::size_t hi = w.dirtyHi;
  w.dirtyLo = w.dirtyHi = 0;
  if (int err = raw_->WriteAt(w.start + lo, w.bytes.data() + lo, hi - lo)) {
    // The bytes in memory never reached the file: forget them, so that what
    // the window shows stays what the file holds.
    w.len = 0;
    // Part of the bytes may be on file; where the length cannot be had,
    // the one known before stands.
    std::uint64_t now = 0;
    if (raw_->Size(now) == 0) onFile_ = now;
    const Window& other = windows_[&w == &windows_[0] ? 1 : 0];
    size_ = std::max<std::uint64_t>(onFile_, other.len > 0 ? other.start + other.len : 0);
    throw FileError(path_, ErrorText(err));
  }
  onFile_ = std::max<std::uint64_t>(onFile_, w.start + hi);
}

void TableFile::Close() {
  if (!raw_) return;
  try {
    Flush();
  } catch (...) {
    raw_.reset();
    throw;
  }
  raw_.reset();
}

}  // namespace dbf
