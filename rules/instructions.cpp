#include <algorithm>

#include "rules/formul.h"

namespace formul {

namespace {

// Positions below are 0-based; npos stands for "not found".
constexpr std::size_t npos = std::string::npos;

// Removes everything up to and including the first c; nothing when c is absent.
void DeleteThrough(std::string& s, char c) {
  std::size_t at = s.find(c);
  if (at != npos) s.erase(0, at + 1);
}

// The text before the first c, or empty text when there is no c.
std::string Before(const std::string& s, char c) {
  std::size_t at = s.find(c);
  return at == npos ? std::string() : s.substr(0, at);
}

// equ and copy: "[S]" names a source field, anything else "#S#" a variable.
void TakeSource(std::string& s, rec_ar& instr) {
  if (s.find('[') != npos) {
    DeleteThrough(s, '[');
    instr.Source = Before(s, ']');
  } else {
    DeleteThrough(s, '#');
    instr.Source = Before(s, '#');
    instr.Action |= kSourceIsVariable;
  }
}

std::vector<std::string> ReadParts(const std::string& s) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == '}') break;
    if (c == ',') {
      parts.emplace_back();
    } else if (c == ':' && parts.back() == "var") {
      parts.back() = std::string(1, kVariableMarker);
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string PartText(const std::string& part) {
  if (!part.empty() && part[0] == kVariableMarker) return "var:" + part.substr(1);
  return part;
}

std::string SourceText(const rec_ar& instr) {
  if (instr.Action & kSourceIsVariable) return "#" + instr.Source + "#";
  return "[" + instr.Source + "]";
}

std::string Arg(const rec_ar& instr, std::size_t k) {
  return k < instr.Args.size() ? instr.Args[k] : std::string();
}

void SetEmptyText(FieldValue& out) {
  if (auto* text = std::get_if<std::string>(&out)) {
    text->clear();
  } else {
    out = std::string();
  }
}

void AppendText(std::string& out, const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out += *text;
  } else {
    out += dbf::ValueToText(value);
  }
}

bool NamesVariable(std::string_view name) {
  return !name.empty() && name[0] == kVariableMarker;
}

// What a source field stands for in a row, as GetSourceValue has it.
void ReadField(RunState& state, std::uint8_t field, std::size_t row, FieldValue& out) {
  if (field == dbf::kNoField || !state.SourceRows.ReadValue(row, field, out)) SetEmptyText(out);
}

// The value an instruction reads into instr.Scratch: a variable when bit 7
// says so or the name starts with the variable marker, else a source field.
void ReadSource(RunState& state, BoundInstruction& b, std::size_t row) {
  if (b.Instr.Action & kSourceIsVariable) {
    state.Vars.GetValue(b.Instr.Source, b.Scratch, b.SourceHint);
  } else if (NamesVariable(b.Instr.Source)) {
    b.Scratch = state.Vars.GetValue(b.Instr.Source.substr(1, 255));
  } else {
    ReadField(state, b.SourceField, row, b.Scratch);
  }
}

// equ of a source field straight from the bytes the rows keep: a text as it
// stands, a date as its parts, a number as the text it was stored as where
// that is what the field would store for it anyway. False where the value
// has to be read.
bool CopyStored(RunState& state, const BoundInstruction& b, std::size_t row,
                dbf::TDBF_Table& target) {
  if ((b.Instr.Action & kSourceIsVariable) || b.SourceField == dbf::kNoField) return false;
  const tTbl& rows = state.SourceRows;
  std::string_view text;
  std::size_t blanks = 0;
  dbf::TDate date;
  if (rows.TextAt(row, b.SourceField, text, blanks)) {
    dbf::SetFieldTextAt(target, b.TargetField, text, blanks);
    return true;
  }
  if (rows.DateAt(row, b.SourceField, date)) {
    dbf::SetFieldValueAt(target, b.TargetField, date);
    return true;
  }
  return rows.NumberTextAt(row, b.SourceField, text) &&
         dbf::PutNumberText(target, b.TargetField, text);
}

// The parts joined, in b.Joined.
const std::string& JoinedParts(RunState& state, BoundInstruction& b, std::size_t row) {
  std::string& out = b.Joined;
  out.clear();
  for (std::size_t k = 0; k < b.Instr.Args.size(); ++k) {
    // A stored text joins as its bytes and its blanks, without a copy first.
    std::string_view kept;
    std::size_t blanks = 0;
    const std::uint8_t field = b.PartFields[k];
    // A part naming a variable is bound to no field.
    if (field != dbf::kNoField && state.SourceRows.TextAt(row, field, kept, blanks)) {
      // Room for a few padded fields at once: the text is not moved as it grows.
      if (out.capacity() < 128) out.reserve(128);
      out.append(kept).append(blanks, ' ');
      continue;
    }
    if (NamesVariable(b.Instr.Args[k])) {
      state.Vars.GetValue(b.PartVariables[k], b.Scratch, b.PartHints[k]);
    } else {
      ReadField(state, field, row, b.Scratch);
    }
    AppendText(out, b.Scratch);
  }
  return out;
}

// Characters from..to (1-based, inclusive) of the source's text; a start below
// 1 counts as 1 with the length unchanged.
std::string Piece(RunState& state, BoundInstruction& b, std::size_t row) {
  ReadSource(state, b, row);
  const auto* held = std::get_if<std::string>(&b.Scratch);
  const std::string made = held ? std::string() : dbf::ValueToText(b.Scratch);
  const std::string& text = held ? *held : made;
  const std::int64_t from = b.From;
  const std::int64_t to = b.To;
  if (to < from) return {};
  // Bounds may be any 64-bit numbers: the length is counted without overflow,
  // and one too long for a text reaches its end.
  const std::uint64_t span = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
  const std::size_t length = span >= text.size() ? std::string::npos : span + 1;
  const std::int64_t start = std::max<std::int64_t>(from, 1) - 1;
  if (start >= static_cast<std::int64_t>(text.size())) return {};
  return text.substr(static_cast<std::size_t>(start), length);
}

}  // namespace

bool HasFormula(RuleType type) {
  return type == RuleType::kCondition || type == RuleType::kSkipUnlessHolds ||
         type == RuleType::kSkipIfHolds;
}

bool SkipsRows(RuleType type) {
  return type == RuleType::kSkipUnlessHolds || type == RuleType::kSkipIfHolds;
}

std::uint8_t ActionCode(std::uint8_t base, char marker) {
  if (marker == '[') return base;
  if (marker == '#') return static_cast<std::uint8_t>(base + kVariableTarget);
  return kNewField;
}

rec_ar ParseInstruction(std::string_view text) {
  rec_ar instr;
  std::string s(text);
  const char m = s.empty() ? '\0' : s[0];

  std::size_t end = npos;  // where the target's closing mark starts
  if (m == '[') end = s.find(']');
  if (m == '#' && s.size() > 1) end = s.find("# ", 1);
  if (end != npos && end >= 2) instr.Target = s.substr(1, end - 1);
  s.erase(0, std::min(s.size(), instr.Target.size() + 3));

  const std::size_t blank = s.find(' ');
  const std::string verb = blank == npos ? s : s.substr(0, blank);
  s.erase(0, std::min(s.size(), verb.size() + 1));

  if (verb == "equ") {
    instr.Action = ActionCode(kEquField, m);
  } else if (verb == "&") {
    instr.Action = ActionCode(kJoinField, m);
  } else if (verb == ":=") {
    instr.Action = ActionCode(kAssignField, m);
  } else if (verb == "new") {
    instr.Action = kNewField;
  } else if (verb == "del") {
    instr.Action = kDelVariable;
  } else if (verb == "copy") {
    instr.Action = ActionCode(kCopyField, m);
  } else {
    instr.Action = kNoAction;
  }

  switch (ActionOf(instr)) {
    case kEquField:
    case kEquVariable:
      TakeSource(s, instr);
      break;
    case kJoinField:
    case kJoinVariable:
      DeleteThrough(s, '{');
      instr.Args = ReadParts(s);
      break;
    case kAssignField:
    case kAssignVariable:
      DeleteThrough(s, '"');
      instr.Source = Before(s, '"');
      break;
    case kCopyField:
    case kCopyVariable: {
      TakeSource(s, instr);
      DeleteThrough(s, ':');
      std::size_t dots = s.find("..");
      if (dots == npos) {
        instr.Args = {std::string(), std::string()};
      } else {
        instr.Args = {s.substr(0, dots), s.substr(dots + 2)};
      }
      break;
    }
    default:
      break;
  }
  return instr;
}

std::string InstructionText(const rec_ar& instr) {
  std::string out;
  if (TargetsVariable(instr)) {
    out = "#" + instr.Target + "# ";
  } else {
    out = "[" + instr.Target + "] ";
  }
  switch (ActionOf(instr)) {
    case kEquField:
    case kEquVariable:
      out += "equ " + SourceText(instr);
      break;
    case kJoinField:
    case kJoinVariable:
      out += "& {";
      for (std::size_t k = 0; k < instr.Args.size(); ++k) {
        if (k > 0) out += ",";
        out += PartText(instr.Args[k]);
      }
      out += "}";
      break;
    case kAssignField:
    case kAssignVariable:
      out += ":= \"" + instr.Source + "\"";
      break;
    case kNewField:
      out += "new ";
      break;
    case kCopyField:
    case kCopyVariable:
      out += "copy " + SourceText(instr) + ":" + Arg(instr, 0) + ".." + Arg(instr, 1);
      break;
    case kDelVariable:
      out += "del";
      break;
    default:
      break;
  }
  return out;
}

void DeclareVariable(const rec_ar& instr, TVars& vars) {
  if (TargetsVariable(instr)) vars.SetValue(instr.Target, std::string());
}

FieldValue GetSourceValue(RunState& state, std::size_t row, std::string_view name) {
  if (!name.empty() && name[0] == kVariableMarker) {
    return state.Vars.GetValue(std::string(name.substr(1, 255)));
  }
  const std::uint8_t field = dbf::FindField(state.SourceFields, name);
  if (field == dbf::kNoField) return std::string();
  return state.SourceRows.Value(row, field).value_or(std::string());
}

bool RuleTargetsField(std::string_view fieldName, const _Rec& rule) {
  std::string head(1, '[');
  head += dbf::LatinLower(fieldName);
  head += ']';
  return std::any_of(
      rule.Instructions.begin(), rule.Instructions.end(), [&](const std::string& text) {
        return text.size() >= head.size() &&
               dbf::LatinLower(std::string_view(text).substr(0, head.size())) == head;
      });
}

void ApplyInstruction(RunState& state, std::string_view text, std::size_t row,
                      dbf::TDBF_Table& target) {
  ApplyInstruction(state, ParseInstruction(text), row, target);
}

void ApplyInstruction(RunState& state, const rec_ar& instr, std::size_t row,
                      dbf::TDBF_Table& target) {
  BoundInstruction bound = BindInstruction(instr, state.SourceFields, target);
  ApplyInstruction(state, bound, row, target);
}

BoundInstruction BindInstruction(const rec_ar& instr, const dbf::TDBF_Fields& sourceFields,
                                 const dbf::TDBF_Table& target) {
  BoundInstruction b;
  b.Instr = instr;
  if (!TargetsVariable(instr)) b.TargetField = dbf::FieldIndexByName(target, instr.Target);
  auto fieldOf = [&](std::string_view name) {
    return NamesVariable(name) ? dbf::kNoField : dbf::FindField(sourceFields, name);
  };
  if (!(instr.Action & kSourceIsVariable)) b.SourceField = fieldOf(instr.Source);
  for (const std::string& part : instr.Args) {
    b.PartFields.push_back(fieldOf(part));
    b.PartVariables.push_back(NamesVariable(part) ? part.substr(1, 255) : std::string());
  }
  b.PartHints.assign(instr.Args.size(), SIZE_MAX);
  // What := assigns to a variable is made a value once.
  if (ActionOf(instr) == kAssignVariable) b.Scratch = instr.Source;
  b.From = dbf::ParseInteger(Arg(instr, 0)).value_or(1);
  b.To = dbf::ParseInteger(Arg(instr, 1)).value_or(1);
  return b;
}

void ApplyInstruction(RunState& state, BoundInstruction& b, std::size_t row,
                      dbf::TDBF_Table& target) {
  const std::string& name = b.Instr.Target;
  switch (ActionOf(b.Instr)) {
    case kEquField:
      if (CopyStored(state, b, row, target)) break;
      ReadSource(state, b, row);
      dbf::SetFieldValueAt(target, b.TargetField, b.Scratch);
      break;
    case kJoinField:
      dbf::SetFieldTextAt(target, b.TargetField, JoinedParts(state, b, row));
      break;
    case kAssignField:
      dbf::SetFieldTextAt(target, b.TargetField, b.Instr.Source);
      break;
    case kCopyField:
      dbf::SetFieldTextAt(target, b.TargetField, Piece(state, b, row));
      break;
    case kEquVariable:
      ReadSource(state, b, row);
      state.Vars.SetValue(name, b.Scratch, b.TargetHint);
      break;
    case kJoinVariable:
      state.Vars.SetValue(name, JoinedParts(state, b, row), b.TargetHint);
      break;
    case kAssignVariable:
      state.Vars.SetValue(name, b.Scratch, b.TargetHint);
      break;
    case kDelVariable:
      state.Vars.Remove(name);
      break;
    case kCopyVariable:
      state.Vars.SetValue(name, Piece(state, b, row), b.TargetHint);
      break;
    default:
      break;
  }
}

}  // namespace formul
