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
    : raw_(std::move(raw)), path_(std::move(path)), window_(kWindowSize) {
  size_ = raw_->Size();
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

void TableFile::LoadWindow(std::uint64_t at) {
  Flush();
  start_ = at;
  int err = 0;
  len_ = raw_->ReadAt(at, window_.data(), window_.size(), err);
  if (err != 0) {
    // A failed read is no end of the file: a table must not read as cut.
    len_ = 0;
    throw FileError(path_, ErrorText(err));
  }
}

std::size_t TableFile::Read(void* buf, std::size_t n) {
  auto* out = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n && raw_) {
    if (pos_ < start_ || pos_ >= start_ + len_) {
      if (pos_ >= size_) break;
      LoadWindow(pos_);
      if (len_ == 0) break;
    }
    std::size_t off = static_cast<std::size_t>(pos_ - start_);
    std::size_t take = std::min(n - done, len_ - off);
    std::memcpy(out + done, window_.data() + off, take);
    done += take;
    pos_ += take;
  }
  return done;
}

void TableFile::Write(const void* buf, std::size_t n) {
  if (!raw_) throw FileError(path_, ErrorText(EBADF));
  const auto* in = static_cast<const char*>(buf);
  while (n > 0) {
    // Writes may overwrite the window or extend it at its end; anywhere else
    // the window moves, so it never has a gap of unknown bytes.
    if (pos_ < start_ || pos_ > start_ + len_ || pos_ >= start_ + window_.size()) {
      Flush();
      start_ = pos_;
      len_ = 0;
    }
    std::size_t off = static_cast<std::size_t>(pos_ - start_);
    std::size_t take = std::min(n, window_.size() - off);
    std::memcpy(window_.data() + off, in, take);
    if (dirtyHi_ == dirtyLo_) {
      dirtyLo_ = off;
      dirtyHi_ = off + take;
    } else {
      dirtyLo_ = std::min(dirtyLo_, off);
      dirtyHi_ = std::max(dirtyHi_, off + take);
    }
    len_ = std::max(len_, off + take);
    pos_ += take;
    size_ = std::max(size_, pos_);
    in += take;
    n -= take;
  }
}

void TableFile::CutTo(std::uint64_t size) {
  if (!raw_) throw FileError(path_, ErrorText(EBADF));
  Flush();
  // The window must not keep bytes the file no longer has.
  if (start_ + len_ > size) len_ = size > start_ ? static_cast<std::size_t>(size - start_) : 0;
  if (int err = raw_->Truncate(size)) throw FileError(path_, ErrorText(err));
  size_ = size;
}

void TableFile::Flush() {
  if (dirtyHi_ == dirtyLo_ || !raw_) return;
  std::size_t lo = dirtyLo_;
  std::size_t hi = dirtyHi_;
  dirtyLo_ = dirtyHi_ = 0;
  if (int err = raw_->WriteAt(start_ + lo, window_.data() + lo, hi - lo)) {
    // The bytes in memory never reached the file: forget them, so that what
    // the window shows stays what the file holds.
    len_ = 0;
    size_ = raw_->Size();
    throw FileError(path_, ErrorText(err));
  }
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
