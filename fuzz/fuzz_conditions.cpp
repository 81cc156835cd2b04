// A condition formula from outside: compiled, then evaluated against a row.
#include <string>
#include <string_view>

#include "rules/formul.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view formula(reinterpret_cast<const char*>(data), size);
  formul::arrf nodes;
  // Starts at -1, is passed to CompileCondition, then goes to EvaluateCondition together with the
  // nodes.
  std::int32_t lastLogical = -1;
  formul::CompileCondition(formula, lastLogical, nodes);
  // Fixed text, comma-decimal number, date, logical and empty values for the formula's field names
  // to resolve against.
  const formul::arv row = {
      {"NAME", "Ivanov"}, {"SUM", "12,5"}, {"DAY", "01.02.2003"}, {"OK", "True"}, {"EMPTY", ""}};
  formul::TVars vars;
  (void)formul::EvaluateCondition(nodes, lastLogical, row, vars);
  return 0;
}
