// The physical limit of a record-by-record conversion: copies a .dbf record
// by record with the 866 -> 1251 byte map of the Cyrillic letters, in plain
// C++ with large buffered reads and writes and nothing else. The copy is
// synced, files and folder, as the tools sync a table before they put it in
// place.
//
// With --memo the memo fields are followed too: each memo text is read from
// the source's .dbt up to its end byte, mapped, and written into a new .dbt
// with two end bytes, and the record gets the new block number.
//
// usage: record_copy [--memo] SOURCE.dbf TARGET.dbf
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 512;
constexpr unsigned char kEnd = 0x1A;

struct Map {
  unsigned char to[256];
  Map() {
    for (int b = 0; b < 256; ++b)
      to[b] = static_cast<unsigned char>(b);
    for (int b = 0x80; b <= 0xAF; ++b)
      to[b] = static_cast<unsigned char>(b + 0x40);
    for (int b = 0xE0; b <= 0xEF; ++b)
      to[b] = static_cast<unsigned char>(b + 0x10);
    to[0xF0] = 0xA8;
    to[0xF1] = 0xB8;
  }
  void Apply(unsigned char* p, std::size_t n) const {
    for (std::size_t k = 0; k < n; ++k)
      p[k] = to[p[k]];
  }
};

std::string MemoPath(const std::string& dbf) {
  return dbf.substr(0, dbf.size() - 4) + ".dbt";
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool Sync(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

// Reads a memo file through a 1 MiB window, so that memos stored one after
// another cost one read per window.
class MemoReader {
 public:
  explicit MemoReader(std::FILE* f) : f_(f), window_(1 << 20) {}

  // The text of the memo at block, up to its first end byte.
  const std::string& Text(std::uint64_t block) {
    text_.clear();
    std::uint64_t at = block * kBlock;
    while (true) {
      if (at < start_ || at >= start_ + len_) {
        if (std::fseek(f_, static_cast<long>(at), SEEK_SET) != 0) return text_;
        start_ = at;
        len_ = std::fread(window_.data(), 1, window_.size(), f_);
        if (len_ == 0) return text_;
      }
      const char* from = window_.data() + (at - start_);
      const std::size_t n = start_ + len_ - at;
      if (const void* end = std::memchr(from, kEnd, n)) {
        text_.append(from, static_cast<const char*>(end) - from);
        return text_;
      }
      text_.append(from, n);
      at += n;
    }
  }

 private:
  std::FILE* f_;
  std::vector<char> window_;
  std::uint64_t start_ = 0;
  std::size_t len_ = 0;
  std::string text_;
};

struct MemoCopy {
  MemoReader in;
  std::FILE* out;
  std::uint64_t next = 1;  // the next free block of the new file
  std::vector<unsigned char> padded;

  // Stores the text and returns its block.
  std::uint64_t Put(const std::string& text, const Map& map) {
    const std::size_t stored = text.size() + 2;
    const std::size_t blocks = (stored + kBlock - 1) / kBlock;
    padded.assign(blocks * kBlock, 0);
    std::memcpy(padded.data(), text.data(), text.size());
    map.Apply(padded.data(), text.size());
    padded[text.size()] = padded[text.size() + 1] = kEnd;
    std::fwrite(padded.data(), 1, padded.size(), out);
    const std::uint64_t block = next;
    next += blocks;
    return block;
  }
};

struct MemoField {
  unsigned offset;
  unsigned width;
};

// Follows the memo fields of one record into the new memo file.
void CopyMemos(unsigned char* record, const std::vector<MemoField>& fields, MemoCopy& memos,
               const Map& map) {
  for (const MemoField& f : fields) {
    char* field = reinterpret_cast<char*>(record + f.offset);
    std::uint64_t block = 0;
    bool any = false;
    for (unsigned k = 0; k < f.width; ++k) {
      if (field[k] >= '0' && field[k] <= '9') {
        block = block * 10 + static_cast<unsigned>(field[k] - '0');
        any = true;
      }
    }
    if (!any) continue;
    const std::uint64_t put = memos.Put(memos.in.Text(block), map);
    char digits[24];
    std::snprintf(digits, sizeof digits, "%*llu", static_cast<int>(f.width),
                  static_cast<unsigned long long>(put));
    std::memcpy(field, digits, f.width);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool memo = argc == 4 && std::strcmp(argv[1], "--memo") == 0;
  if (argc != 3 && !memo) return 2;
  const std::string from = argv[argc - 2];
  const std::string to = argv[argc - 1];
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!in || !out) return 1;
  std::setvbuf(in, nullptr, _IOFBF, 1 << 20);
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  unsigned char header[32];
  if (std::fread(header, 1, 32, in) != 32) return 1;
  const std::uint32_t count =
      header[4] | header[5] << 8 | header[6] << 16 | static_cast<std::uint32_t>(header[7]) << 24;
  const unsigned headerLength = header[8] | header[9] << 8;
  const unsigned recordLength = header[10] | header[11] << 8;
  std::vector<unsigned char> rest(headerLength - 32);
  if (std::fread(rest.data(), 1, rest.size(), in) != rest.size()) return 1;
  std::fwrite(header, 1, 32, out);
  std::fwrite(rest.data(), 1, rest.size(), out);

  std::vector<MemoField> memoFields;
  std::FILE* memoIn = nullptr;
  std::FILE* memoOut = nullptr;
  if (memo) {
    unsigned offset = 1;
    for (std::size_t d = 0; d + 32 <= rest.size() && rest[d] != 0x0D; d += 32) {
      const unsigned width = rest[d + 16];
      if (rest[d + 11] == 'M') memoFields.push_back({offset, width});
      offset += width;
    }
    memoIn = std::fopen(MemoPath(from).c_str(), "rb");
    memoOut = std::fopen(MemoPath(to).c_str(), "wb");
    if (!memoIn || !memoOut) return 1;
    std::setvbuf(memoOut, nullptr, _IOFBF, 1 << 20);
    const std::vector<unsigned char> first(kBlock, 0);
    std::fwrite(first.data(), 1, first.size(), memoOut);
  }
  MemoCopy memos{MemoReader(memoIn), memoOut, 1, {}};

  const Map map;
  std::vector<unsigned char> record(recordLength);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (std::fread(record.data(), 1, recordLength, in) != recordLength) break;
    if (memo) CopyMemos(record.data(), memoFields, memos, map);
    map.Apply(record.data(), recordLength);
    std::fwrite(record.data(), 1, recordLength, out);
  }
  std::fputc(kEnd, out);
  if (memo) {
    // The counter: the next free block.
    unsigned char next[4];
    for (int k = 0; k < 4; ++k)
      next[k] = static_cast<unsigned char>(memos.next >> (8 * k));
    std::fseek(memoOut, 0, SEEK_SET);
    std::fwrite(next, 1, 4, memoOut);
    if (std::fclose(memoOut) != 0 || !Sync(MemoPath(to))) return 1;
    std::fclose(memoIn);
  }
  std::fclose(in);
  if (std::fclose(out) != 0 || !Sync(to) || !Sync(Folder(to))) return 1;
  return 0;
}
