// Instruction texts from outside, one per line: parsed, printed, and applied
// to one source row and a target record, as text and bound to the fields.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "rules/formul.h"

namespace {

dbf::TDBF_Fields Fields() {
  dbf::TDBF_Fields f;
  dbf::AddField(f, "NAME", 'C', 20, 0);
  dbf::AddField(f, "SUM", 'N', 10, 2);
  dbf::AddField(f, "OK", 'L', 1, 0);
  dbf::AddField(f, "DAY", 'D', 8, 0);
  dbf::AddField(f, "NOTE", 'M', 10, 0);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& fs = fuzz_support::FreshFiles();
  // Instructions only read the source; made once, it spares every input a
  // block of row memory.
  static formul::RunState state;
  static const bool sourceMade = [] {
    state.SourceFields = Fields();
    state.SourceRows.AddRow({std::string("\xC8\xE2\xE0\xED\xEE\xE2  "), 12.5, true,
                             dbf::TDate{2003, 2, 1}, std::string("memo text")});
    return true;
  }();
  (void)sourceMade;
  state.Vars.Clear();
  dbf::CreateTableFile(fs, "t", Fields());
  dbf::TDBF_Table target(fs);
  target.CodePage = dbf::CodePageMode::kTableHolds866;
  if (!dbf::OpenTable(target, "t", "rw", true, true, dbf::kOpenOnce)) return 0;
  dbf::GoToEnd(target, false);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    try {
      const formul::rec_ar parsed = formul::ParseInstruction(line);
      (void)formul::InstructionText(parsed);
      formul::ApplyInstruction(state, line, 0, target);
      formul::BoundInstruction bound = formul::BindInstruction(parsed, state.SourceFields, target);
      formul::ApplyInstruction(state, bound, 1, target);  // a row that does not exist
    } catch (const dbf::ConversionError&) {
    }
  }
  dbf::WriteRecord(target, false, false);
  dbf::CloseTable(target);
  return 0;
}
