// A replacement pass over two tables from outside. Input: one byte choosing
// the fields (A's field, B's key and value, by position), then A's and B's
// .dbf files cut by fuzz_support::Split. Checked: a pass that fails, for
// whatever reason (a file that is no table, records missing, a name the
// table lacks), leaves A as it was.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "replace/replace.h"

namespace {

std::string FieldAt(dbf::FileSystem& fs, const std::string& path, unsigned choice) {
  dbf::TDBF_Table h(fs);
  if (!dbf::OpenTable(h, path, "r", true, false, dbf::kOpenOnce)) return "X";
  const std::uint8_t n = dbf::FieldCount(h);
  std::string name = n ? dbf::FieldName(h, choice % n) : "X";
  dbf::CloseTable(h);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choices = data[0];
  auto [a, b] = fuzz_support::Split(data + 1, size - 1);
  auto& fs = fuzz_support::FreshFiles();
  fuzz_support::Put(fs, "a.dbf", a.first, a.second);
  fuzz_support::Put(fs, "b.dbf", b.first, b.second);
  replace::ReplaceRequest request{"a", FieldAt(fs, "a", choices & 3), "b",
                                  FieldAt(fs, "b", choices >> 2 & 3),
                                  FieldAt(fs, "b", choices >> 4 & 3)};
  replace::ReplaceOptions options;
  options.Files = &fs;
  options.WaitLimitMs = 0;
  const fuzz_support::Bytes before = fs.At("a.dbf");
  bool failed = false;
  try {
    replace::ReplaceFieldValues(request, {}, options);
  } catch (const dbf::FileError&) {
    failed = true;
  } catch (const dbf::ConversionError&) {
    failed = true;
  } catch (const replace::UnknownField&) {
    failed = true;
  }
  if (failed && (!fs.Exists("a.dbf") || fs.At("a.dbf") != before)) std::abort();
  return 0;
}
