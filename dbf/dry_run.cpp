#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "dbf/file_layer.h"

namespace dbf {

namespace {

// Pages over a file on disk are small: a run that rewrites a few records of
// a large table keeps little of it. A table the run makes is written whole:
// its pages are large, mapped by the kernel in large pages, a few page
// faults instead of one for every 4 KiB.
constexpr std::uint64_t kPage = std::uint64_t{1} << 16;
constexpr std::uint64_t kMadePage = std::uint64_t{2} << 20;

// A page comes zeroed: from the allocator, which has zeros from the kernel
// for a growing table, or from the kernel itself. Cleared again, a table
// written in memory would be written three times over.
struct ReleasePage {
  std::size_t mapped = 0;  // the length of a page mapped, 0 for one allocated
  void operator()(char* bytes) const {
    if (mapped) {
      ::munmap(bytes, mapped);
    } else {
      std::free(bytes);
    }
  }
};
using Page = std::unique_ptr<char[], ReleasePage>;

Page NewPage(std::uint64_t size) {
  if (size < kMadePage) return Page(static_cast<char*>(std::calloc(1, size)));
  void* bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) return nullptr;
  ::madvise(bytes, size, MADV_HUGEPAGE);
  return Page(static_cast<char*>(bytes), ReleasePage{size});
}

// One file as the dry run sees it: the pages written so far over what the
// disk holds. Only written pages take memory.
struct Node {
  std::shared_ptr<RawFile> disk;  // read only; null for a file made by the run
  std::uint64_t diskLimit = 0;    // bytes of the disk file that still show through
  std::uint64_t size = 0;
  std::uint64_t pageSize = kPage;
  // pageSize bytes each, filled from the disk (or zeros) when first written.
  std::unordered_map<std::uint64_t, Page> pages;
  std::uint64_t version = 0;  // counts changes, as a modification time would
};

// Reads into out the disk's bytes of [at, at + n) that still show through;
// how many. The rest reads as zeros, as a file extended by writing does.
std::size_t ReadDisk(Node& node, std::uint64_t at, char* out, std::size_t n, int& err) {
  if (!node.disk || at >= node.diskLimit) return 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(n, node.diskLimit - at));
  std::size_t done = 0;
  while (done < want && err == 0) {
    const std::size_t got = node.disk->ReadAt(at + done, out + done, want - done, err);
    if (got == 0) break;
    done += got;
  }
  // A disk file cut since (by another program) must not read as zeros.
  if (done < want && err == 0) err = EIO;
  return done;
}

class OverlayFile final : public RawFile {
 public:
  explicit OverlayFile(std::shared_ptr<Node> node) : node_(std::move(node)) {}

  std::size_t ReadAt(std::uint64_t offset, void* buf, std::size_t n, int& err) override {
    if (offset >= node_->size) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, node_->size - offset));
    auto* out = static_cast<char*>(buf);
    const std::uint64_t pageSize = node_->pageSize;
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      const std::size_t in = static_cast<std::size_t>(at % pageSize);
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(n - done, pageSize - in));
      if (auto page = node_->pages.find(at / pageSize); page != node_->pages.end()) {
        std::memcpy(out + done, page->second.get() + in, chunk);
      } else {
        const std::size_t got = ReadDisk(*node_, at, out + done, chunk, err);
        if (err != 0) return done;
        std::memset(out + done + got, 0, chunk - got);
      }
      done += chunk;
    }
    return n;
  }

  int WriteAt(std::uint64_t offset, const void* buf, std::size_t n) override {
    const auto* in = static_cast<const char*>(buf);
    const std::uint64_t pageSize = node_->pageSize;
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      const std::size_t into = static_cast<std::size_t>(at % pageSize);
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(n - done, pageSize - into));
      Page& page = node_->pages[at / pageSize];
      if (!page) {
        Page fresh = NewPage(pageSize);
        int err = fresh ? 0 : ENOMEM;
        if (fresh)
          ReadDisk(*node_, at - into, fresh.get(), static_cast<std::size_t>(pageSize), err);
        if (err != 0) {
          node_->pages.erase(at / pageSize);
          return err;
        }
        page = std::move(fresh);
      }
      std::memcpy(page.get() + into, in + done, chunk);
      done += chunk;
    }
    node_->size = std::max(node_->size, offset + n);
    ++node_->version;
    return 0;
  }

  int Size(std::uint64_t& out) override {
    out = node_->size;
    return 0;
  }

  int Truncate(std::uint64_t size) override {
    if (size < node_->size) {
      const std::uint64_t pageSize = node_->pageSize;
      std::erase_if(node_->pages, [&](const auto& page) { return page.first * pageSize >= size; });
      if (auto page = node_->pages.find(size / pageSize); page != node_->pages.end()) {
        std::fill(page->second.get() + size % pageSize, page->second.get() + pageSize, '\0');
      }
      node_->diskLimit = std::min(node_->diskLimit, size);
    }
    node_->size = size;
    ++node_->version;
    return 0;
  }

 private:
  std::shared_ptr<Node> node_;
};

// A file on disk as a caller of the dry run has it open; the dry run shares
// it, so that a rename can still read it.
class DiskFile final : public RawFile {
 public:
  explicit DiskFile(std::shared_ptr<RawFile> file) : file_(std::move(file)) {}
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
  std::shared_ptr<RawFile> file_;
};

class DryRunFiles final : public FileSystem {
 public:
  explicit DryRunFiles(FileSystem& disk) : disk_(disk) {}

  std::unique_ptr<RawFile> Open(const std::string& path, OpenFor how, int& err) override {
    if (auto it = files_.find(path); it != files_.end()) return FileOf(it->second, err);
    // A file only read needs no place of its own here; it is held on disk
    // as the real run would hold it, and known by its path for a rename.
    if (how != OpenFor::kWrite) {
      std::shared_ptr<RawFile> file = disk_.Open(path, how, err);
      if (!file) return nullptr;
      std::erase_if(opened_, [](const auto& open) { return open.second.expired(); });
      opened_[path] = file;
      return std::make_unique<DiskFile>(std::move(file));
    }
    auto node = FromDisk(path, err);
    if (!node) return nullptr;
    files_[path] = node;
    return std::make_unique<OverlayFile>(node);
  }

  std::unique_ptr<RawFile> Create(const std::string& path, int& err) override {
    auto it = files_.find(path);
    std::shared_ptr<Node> node = it != files_.end() ? it->second : nullptr;
    if (!node && it == files_.end() && disk_.Exists(path)) {
      node = FromDisk(path, err);
      if (!node) return nullptr;
    }
    if (!node) {
      node = std::make_shared<Node>();
      node->pageSize = kMadePage;
    }
    files_[path] = node;
    return std::make_unique<OverlayFile>(node);
  }

  bool Exists(const std::string& path) override {
    auto it = files_.find(path);
    return it != files_.end() ? it->second != nullptr : disk_.Exists(path);
  }

  int Rename(const std::string& from, const std::string& to) override {
    int err = 0;
    auto it = files_.find(from);
    std::shared_ptr<Node> node = it != files_.end() ? it->second : MovedFromDisk(from, err);
    if (!node) return err != 0 ? err : ENOENT;
    files_[to] = node;
    files_[from] = nullptr;
    return 0;
  }

  int Remove(const std::string& path) override {
    if (!Exists(path)) return ENOENT;
    files_[path] = nullptr;
    return 0;
  }

  int Status(const std::string& path, FileStatus& out) override {
    auto it = files_.find(path);
    if (it == files_.end()) return disk_.Status(path, out);
    if (!it->second) return ENOENT;
    const Node& node = *it->second;
    out = FileStatus{};
    out.Inode = reinterpret_cast<std::uintptr_t>(&node);
    out.Size = node.size;
    out.ModifiedNs = static_cast<std::int64_t>(node.version);
    out.Mode = 0600;
    return 0;
  }
  // What would refuse the run refuses it here too; what would change the
  // disk only changes the files in memory.
  std::string RealPath(const std::string& path) override { return disk_.RealPath(path); }
  std::string Holder(const std::string& path) override { return disk_.Holder(path); }
  int MayWrite(const std::string& path) override {
    return files_.count(path) ? 0 : disk_.MayWrite(path);
  }
  // The disk's names, with those the run made and without those it removed.
  int FolderNames(const std::string& folder, std::vector<std::string>& out) override {
    std::vector<std::string> names;
    if (const int err = disk_.FolderNames(folder, names)) return err;
    for (const auto& [path, node] : files_) {
      const std::size_t slash = path.rfind('/');
      const std::string in = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
      if (in != folder) continue;
      const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
      const auto at = std::find(names.begin(), names.end(), name);
      if (node && at == names.end()) names.push_back(name);
      if (!node && at != names.end()) names.erase(at);
    }
    out.insert(out.end(), names.begin(), names.end());
    return 0;
  }

 private:
  static std::unique_ptr<RawFile> FileOf(const std::shared_ptr<Node>& node, int& err) {
    if (!node) {
      err = ENOENT;
      return nullptr;
    }
    return std::make_unique<OverlayFile>(node);
  }

  std::shared_ptr<Node> FromDisk(const std::string& path, int& err) {
    // Held alone, as the real run holds a file it changes.
    return NodeOver(disk_.Open(path, OpenFor::kHold, err), err);
  }

  // A file of the disk the run renames. The real run renames without
  // opening; here the file must be read on under its new name. A file the
  // run has open is read through that open: a second one would meet the
  // run's own hold, since a hold belongs to one open, not to the process.
  std::shared_ptr<Node> MovedFromDisk(const std::string& path, int& err) {
    if (auto open = opened_.find(path); open != opened_.end()) {
      if (std::shared_ptr<RawFile> file = open->second.lock()) return NodeOver(file, err);
    }
    return NodeOver(disk_.Open(path, OpenFor::kRead, err), err);
  }

  static std::shared_ptr<Node> NodeOver(std::shared_ptr<RawFile> file, int& err) {
    if (!file) return nullptr;
    auto node = std::make_shared<Node>();
    if ((err = file->Size(node->size)) != 0) return nullptr;
    node->diskLimit = node->size;
    node->disk = std::move(file);
    return node;
  }

  FileSystem& disk_;
  std::map<std::string, std::shared_ptr<Node>> files_;  // null: removed by the run
  // The files of the disk callers have open through this file system, by path.
  std::map<std::string, std::weak_ptr<RawFile>> opened_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeDryRunFileSystem(FileSystem& disk) {
  return std::make_unique<DryRunFiles>(disk);
}

}  // namespace dbf
