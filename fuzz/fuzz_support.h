// What the fuzz targets share: the input cut into the files of a table pair,
// and an in-memory file system that every target starts afresh and hands to
// the code it feeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "tests/memory_files.h"

namespace fuzz_support {

using memory_files::Bytes;
using memory_files::MemoryFiles;

// The target's file system, emptied for the next input.
inline MemoryFiles& FreshFiles() {
  static MemoryFiles files;
  files.files.clear();
  files.writeBudget = -1;
  files.readChunk = 0;
  files.readBudget = -1;
  return files;
}

inline void Put(MemoryFiles& fs, const std::string& path, const std::uint8_t* data,
                std::size_t size) {
  fs.Put(path, Bytes(data, data + size));
}

// Cuts the input in two: the first two bytes give the first part's length.
inline std::pair<std::pair<const std::uint8_t*, std::size_t>,
                 std::pair<const std::uint8_t*, std::size_t>>
Split(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {{data, 0}, {data, 0}};
  std::size_t first = data[0] | static_cast<std::size_t>(data[1]) << 8;
  data += 2;
  size -= 2;
  if (first > size) first = size;
  return {{data, first}, {data + first, size - first}};
}

}  // namespace fuzz_support
