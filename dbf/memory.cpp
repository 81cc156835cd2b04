/*
 * Estimates how much memory the process may still take and refuses work that would need more.
 * AvailableMemory adds MemAvailable and SwapFree from /proc/meminfo, then caps the sum by what the
 * cgroup limit leaves after current use; a value set for testing replaces the whole estimate.
 * CheckMemory compares a needed size with that estimate and throws FileError with both sizes in
 * readable form.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/messages.h"

namespace dbf {

namespace {

// When set, AvailableMemory returns it as is, and CheckMemory compares against it even when it is
// zero.
std::optional<std::uint64_t> g_availableForTesting;

constexpr std::uint64_t kNoLimit = UINT64_MAX;

// A value of /proc/meminfo in bytes; 0 when it is not there.
std::uint64_t MemInfo(const char* key) {
  const std::optional<std::string> text = ReadSystemText("/proc/meminfo");
  if (!text) return 0;
  const std::size_t keyLength = std::strlen(key);
  std::uint64_t kib = 0;
  for (std::size_t at = 0; at < text->size();) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    // The key must be followed directly by ':', so a longer key that begins with the same letters
    // is not taken.
    if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':') {
      std::sscanf(line.c_str() + keyLength + 1, "%llu",
                  reinterpret_cast<unsigned long long*>(&kib));
      break;
    }
  }
  // The file gives kB: "MemAvailable: 2048 kB" yields 2097152 bytes; a key not found stays 0.
  return kib * 1024;
}

// One number from a control group file; kNoLimit for "max" or no file.
std::uint64_t CgroupValue(const char* path) {
  const std::optional<std::string> text = ReadSystemText(path);
  if (!text) return kNoLimit;
  unsigned long long value = 0;
  // memory.max reads "max" when there is no limit; sscanf fails on it, so that case also yields
  // kNoLimit.
  return std::sscanf(text->c_str(), "%llu", &value) == 1 ? value : kNoLimit;
}

// Sizes as a person reads them: "48 GB", "2.5 GB", "700 MB", "14 KB".
std::string SizeText(std::uint64_t bytes) {
  constexpr double kKB = 1024.0;
  constexpr double kMB = kKB * 1024;
  constexpr double kGB = kMB * 1024;
  const auto n = static_cast<double>(bytes);
  if (n < kKB) return Trn("%d byte", "%d bytes", bytes, bytes);
  char number[32];
  // For example, 12 GiB prints as "12 GB" and 2.5 GiB as "2.5 GB".
  if (n >= 10 * kGB) {
    std::snprintf(number, sizeof number, "%.0f", n / kGB);
  } else if (n >= kGB) {
    std::snprintf(number, sizeof number, "%.1f", n / kGB);
  } else if (n >= kMB) {
    std::snprintf(number, sizeof number, "%.0f", n / kMB);
  } else {
    std::snprintf(number, sizeof number, "%.0f", n / kKB);
  }
  if (n >= kGB) return Trf("%s GB", number);
  return n >= kMB ? Trf("%s MB", number) : Trf("%s KB", number);
}

}  // namespace

std::uint64_t AvailableMemory() {
  if (g_availableForTesting) return *g_availableForTesting;
  std::uint64_t available = MemInfo("MemAvailable") + MemInfo("SwapFree");
  const std::uint64_t limit = CgroupValue("/sys/fs/cgroup/memory.max");
  if (limit != kNoLimit) {
    const std::uint64_t used = CgroupValue("/sys/fs/cgroup/memory.current");
    // Unreadable usage, or usage at or above the limit, leaves 0 instead of wrapping: limit 1000
    // with 1200 used gives 0.
    const std::uint64_t left = used == kNoLimit || used >= limit ? 0 : limit - used;
    available = std::min(available, left);
  }
  return available;
}

void SetAvailableMemoryForTesting(std::optional<std::uint64_t> bytes) {
  g_availableForTesting = bytes;
}

void CheckMemory(const std::string& file, std::uint64_t needed) {
  const std::uint64_t available = AvailableMemory();
  // Without /proc there is nothing to compare with.
  if (available == 0 && !g_availableForTesting) return;
  if (needed <= available) return;
  throw FileError(file, Trf("about %s would be held in memory, %s are available", SizeText(needed),
                            SizeText(available)));
}

OutOfMemory::OutOfMemory(const std::string& message) : std::runtime_error(message) {}

}  // namespace dbf
