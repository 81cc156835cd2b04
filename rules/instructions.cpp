#include <algorithm>

#include "rules/formul.h"

namespace formul {

dbf::TDBF_Fields SourceFields;
tTbl SourceRows;
TVars Vars;

void ClearSourceRows() {
  SourceRows.Clear();
}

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

// What a name stands for in a row, as GetSourceValue has it, with the
// name's source field looked up already.
void ReadNamed(std::string_view name, std::uint8_t field, std::size_t row, FieldValue& out) {
  if (NamesVariable(name)) {
    out = Vars.GetValue(std::string(name.substr(1, 255)));
  } else if (field == dbf::kNoField || !SourceRows.ReadValue(row, field, out)) {
    SetEmptyText(out);
  }
}

// The value an instruction reads into instr.Scratch: a variable when bit 7
// says so, else a source field.
void ReadSource(BoundInstruction& b, std::size_t row) {
  if (b.Instr.Action & kSourceIsVariable) {
    b.Scratch = Vars.GetValue(b.Instr.Source);
  } else {
    ReadNamed(b.Instr.Source, b.SourceField, row, b.Scratch);
  }
}

std::string JoinedParts(BoundInstruction& b, std::size_t row) {
  std::string out;
  for (std::size_t k = 0; k < b.Instr.Args.size(); ++k) {
    // A stored text joins as its bytes and its blanks, without a copy first.
    std::string_view kept;
    std::size_t blanks = 0;
    const std::uint8_t field = b.PartFields[k];
    if (!NamesVariable(b.Instr.Args[k]) && field != dbf::kNoField &&
        SourceRows.TextAt(row, field, kept, blanks)) {
      // Room for a few padded fields at once: the text is not moved as it grows.
      if (out.capacity() < 128) out.reserve(128);
      out.append(kept).append(blanks, ' ');
      continue;
    }
    ReadNamed(b.Instr.Args[k], field, row, b.Scratch);
    AppendText(out, b.Scratch);
  }
  return out;
}

// Characters from..to (1-based, inclusive) of the source's text; a start below
// 1 counts as 1 with the length unchanged.
std::string Piece(BoundInstruction& b, std::size_t row) {
  ReadSource(b, row);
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

std::uint8_t ActionCode(std::uint8_t base, char marker) {
  if (marker == '[') return base;
  if (marker == '#') return static_cast<std::uint8_t>(base + 5);
  return 3;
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
    instr.Action = ActionCode(0, m);
  } else if (verb == "&") {
    instr.Action = ActionCode(1, m);
  } else if (verb == ":=") {
    instr.Action = ActionCode(2, m);
  } else if (verb == "new") {
    instr.Action = 3;
  } else if (verb == "del") {
    instr.Action = 8;
  } else if (verb == "copy") {
    instr.Action = ActionCode(4, m);
  } else {
    instr.Action = 255;
  }

  switch (instr.Action & 0x7F) {
    case 0:
    case 5:
      TakeSource(s, instr);
      break;
    case 1:
    case 6:
      DeleteThrough(s, '{');
      instr.Args = ReadParts(s);
      break;
    case 2:
    case 7:
      DeleteThrough(s, '"');
      instr.Source = Before(s, '"');
      break;
    case 4:
    case 9: {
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
  const std::uint8_t c = instr.Action & 0x7F;
  std::string out;
  if (c > 4) {
    out = "#" + instr.Target + "# ";
    // A variable is known to the dialogs as soon as an instruction fills it.
    Vars.SetValue(instr.Target, std::string());
  } else {
    out = "[" + instr.Target + "] ";
  }
  switch (c) {
    case 0:
    case 5:
      out += "equ " + SourceText(instr);
      break;
    case 1:
    case 6:
      out += "& {";
      for (std::size_t k = 0; k < instr.Args.size(); ++k) {
        if (k > 0) out += ",";
        out += PartText(instr.Args[k]);
      }
      out += "}";
      break;
    case 2:
    case 7:
      out += ":= \"" + instr.Source + "\"";
      break;
    case 3:
      out += "new ";
      break;
    case 4:
    case 9:
      out += "copy " + SourceText(instr) + ":" + Arg(instr, 0) + ".." + Arg(instr, 1);
      break;
    case 8:
      out += "del";
      break;
    default:
      break;
  }
  return out;
}

FieldValue GetSourceValue(std::size_t row, std::string_view name) {
  if (!name.empty() && name[0] == kVariableMarker) {
    return Vars.GetValue(std::string(name.substr(1, 255)));
  }
  const std::uint8_t field = dbf::FindField(SourceFields, name);
  if (field == dbf::kNoField) return std::string();
  return SourceRows.Value(row, field).value_or(std::string());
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

void ApplyInstruction(std::string_view text, std::size_t row, dbf::TDBF_Table& target) {
  ApplyInstruction(ParseInstruction(text), row, target);
}

void ApplyInstruction(const rec_ar& instr, std::size_t row, dbf::TDBF_Table& target) {
  BoundInstruction bound = BindInstruction(instr, target);
  ApplyInstruction(bound, row, target);
}

BoundInstruction BindInstruction(const rec_ar& instr, const dbf::TDBF_Table& target) {
  BoundInstruction b;
  b.Instr = instr;
  const std::uint8_t code = instr.Action & 0x7F;
  if (code <= 4) b.TargetField = dbf::FieldIndexByName(target, instr.Target);
  auto fieldOf = [](std::string_view name) {
    return NamesVariable(name) ? dbf::kNoField : dbf::FindField(SourceFields, name);
  };
  if (!(instr.Action & kSourceIsVariable)) b.SourceField = fieldOf(instr.Source);
  for (const std::string& part : instr.Args)
    b.PartFields.push_back(fieldOf(part));
  b.From = dbf::ParseInteger(Arg(instr, 0)).value_or(1);
  b.To = dbf::ParseInteger(Arg(instr, 1)).value_or(1);
  return b;
}

void ApplyInstruction(BoundInstruction& b, std::size_t row, dbf::TDBF_Table& target) {
  const std::string& name = b.Instr.Target;
  switch (b.Instr.Action & 0x7F) {
    case 0:
      ReadSource(b, row);
      dbf::SetFieldValueAt(target, b.TargetField, b.Scratch);
      break;
    case 1:
      dbf::SetFieldValueAt(target, b.TargetField, JoinedParts(b, row));
      break;
    case 2:
      dbf::SetFieldValueAt(target, b.TargetField, b.Instr.Source);
      break;
    case 4:
      dbf::SetFieldValueAt(target, b.TargetField, Piece(b, row));
      break;
    case 5:
      ReadSource(b, row);
      Vars.SetValue(name, b.Scratch);
      break;
    case 6:
      Vars.SetValue(name, JoinedParts(b, row));
      break;
    case 7:
      Vars.SetValue(name, b.Instr.Source);
      break;
    case 8:
      Vars.Remove(name);
      break;
    case 9:
      Vars.SetValue(name, Piece(b, row));
      break;
    default:
      break;
  }
}

}  // namespace formul
