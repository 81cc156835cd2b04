// The physical limit of a record-by-record conversion: copies a .dbf record
// by record with the 866 -> 1251 byte map of the Cyrillic letters, in plain
// C++ with large buffered reads and writes and nothing else.
//
// usage: record_copy SOURCE.dbf TARGET.dbf
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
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
  unsigned char map[256];
  for (int b = 0; b < 256; ++b)
    map[b] = static_cast<unsigned char>(b);
  for (int b = 0x80; b <= 0xAF; ++b)
    map[b] = static_cast<unsigned char>(b + 0x40);
  for (int b = 0xE0; b <= 0xEF; ++b)
    map[b] = static_cast<unsigned char>(b + 0x10);
  map[0xF0] = 0xA8;
  map[0xF1] = 0xB8;
  std::vector<unsigned char> record(recordLength);
  for (std::uint32_t k = 0; k < count; ++k) {
    if (std::fread(record.data(), 1, recordLength, in) != recordLength) break;
    for (unsigned char& c : record)
      c = map[c];
    std::fwrite(record.data(), 1, recordLength, out);
  }
  std::fputc(0x1A, out);
  return std::fclose(out) == 0 ? 0 : 1;
}
