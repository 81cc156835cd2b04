// A settings file from outside, loaded as the batch tool loads it (the tables
// it names are looked for, and are not there), then saved and loaded again,
// all in memory.
#include <string>

#include "convert/convert.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& fs = fuzz_support::FreshFiles();
  fuzz_support::Put(fs, "in_SET.ini", data, size);
  convert::ConversionJob fresh;
  fresh.Files = &fs;
  const convert::ConversionJob job = convert::LoadJob("in_SET.ini", fresh).Job;
  try {
    convert::SaveJob("out_SET.ini", job);
    convert::LoadJob("out_SET.ini", fresh);
  } catch (const dbf::FileError&) {
    // A path that code page 1251 cannot hold is refused by the save.
  }
  return 0;
}
