// A settings file from outside, loaded as the batch tool loads it (the tables
// it names are looked for, and are not there), then saved and loaded again.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "convert/convert.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string ScratchName(const char* what) {
  return "/tmp/fuzz_settings_" + std::to_string(::getpid()) + what + "_SET.ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FreshFiles();
  const std::string input = ScratchName("in");
  const std::string saved = ScratchName("out");
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  convert::ConversionJob job;
  convert::LoadJob(input, job);
  try {
    convert::SaveJob(saved, job);
    convert::ConversionJob again;
    convert::LoadJob(saved, again);
  } catch (const dbf::FileError&) {
    // A path that code page 1251 cannot hold is refused by the save.
  }
  std::remove(input.c_str());
  std::remove(saved.c_str());
  return 0;
}
