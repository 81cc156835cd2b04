/*
 * Turns condition formulas into a flat array of nodes and decides, row by row, whether a condition
 * holds. CompileCondition runs the pipeline: SplitFormula cuts the text into tokens without
 * splitting quoted texts, variables, fields or series; NormalizeTokens trims them; OperatorCodes
 * reads every second token as an operator; BuildNodes puts the logical nodes first, then the
 * comparisons, and links the logical nodes into a left-to-right chain. BindCondition may then
 * resolve operands once for rows laid out like its sample row. EvaluateCondition walks the logical
 * nodes in order and leaves each result in Result, where the next logical node reads it.
 */
#include "rules/formul.h"

namespace formul {

namespace {

// The marks that enclose one token; at most one is open at a time.
enum class Mark { None, Text, Variable, Field, Series };

// Keeps the last token open for appending; the list is never empty until Take, so back() is always
// valid.
class Tokens {
 public:
  Tokens() : tokens_(1) {}
  void Append(char c) { tokens_.back() += c; }
  // A new token starts unless the current one is still empty.
  void Start() {
    // Consecutive separators make no empty tokens: "a  b" gives "a" and "b".
    if (!tokens_.back().empty()) tokens_.emplace_back();
  }
  // A closing mark ends the token even when nothing follows it.
  void End() { tokens_.emplace_back(); }
  std::vector<std::string> Take() {
    // Drops the empty token left open by a closing mark or a trailing separator; an empty input
    // gives no tokens at all.
    if (tokens_.back().empty()) tokens_.pop_back();
    return std::move(tokens_);
  }

 private:
  std::vector<std::string> tokens_;
};

// Opens or closes the text, variable and field marks, which work alike in
// formulas and in series. Returns false for a character that is no such mark.
bool HandleMark(char c, Mark& mark, Tokens& out) {
  // Inside another mark the character is plain text, so in "a#b" the '#' stays part of the text
  // token. Series marks are not handled here, so inside {...} every mark is plain text and the
  // series stays one token.
  auto openOrClose = [&](Mark own) {
    if (mark == own) {
      out.Append(c);
      out.End();
      mark = Mark::None;
    } else if (mark == Mark::None) {
      out.Start();
      out.Append(c);
      mark = own;
    } else {
      out.Append(c);
    }
  };
  switch (c) {
    case '"':
      openOrClose(Mark::Text);
      return true;
    case '#':
      openOrClose(Mark::Variable);
      return true;
    // Brackets do not nest: "[a[b]" is one field token, closed by the first ']'. Inside a text or
    // variable mark, brackets are plain characters.
    case '[':
      if (mark == Mark::None) {
        out.Start();
        mark = Mark::Field;
      }
      out.Append(c);
      return true;
    case ']':
      out.Append(c);
      if (mark == Mark::Field) {
        out.End();
        mark = Mark::None;
      }
      return true;
    default:
      return false;
  }
}

bool IsLogical(Operator code) {
  return code == kOpAnd || code == kOpOr || code == kOpXor;
}
// Relies on the numeric codes: 0, 1 and 4..14 are comparisons. And, Or, Xor and kOpUnknown are
// excluded.
bool IsComparison(Operator code) {
  return code <= kOpNotEqual || (code >= kOpContains && code <= kOpIn);
}

Operator CodeOf(const std::string& op) {
  // Word operators match only in lower case; NormalizeTokens lowers the operator tokens first.
  // "<=" means contains; less-or-equal is "=<".
  static const std::unordered_map<std::string, Operator> kCodes = {{"=", kOpEqual},
                                                                   {"equ", kOpEqual},
                                                                   {"!=", kOpNotEqual},
                                                                   {"<>", kOpNotEqual},
                                                                   {"&&", kOpAnd},
                                                                   {"and", kOpAnd},
                                                                   {"||", kOpOr},
                                                                   {"or", kOpOr},
                                                                   {"<=", kOpContains},
                                                                   {"=>", kOpContainedIn},
                                                                   {"==", kOpExactEqual},
                                                                   {"!==", kOpExactNotEqual},
                                                                   {"<==", kOpExactContains},
                                                                   {"==>", kOpExactContainedIn},
                                                                   {">", kOpGreater},
                                                                   {">=", kOpGreaterOrEqual},
                                                                   {"<", kOpLess},
                                                                   {"=<", kOpLessOrEqual},
                                                                   {":", kOpIn},
                                                                   {"in", kOpIn},
                                                                   {"^^", kOpXor},
                                                                   {"xor", kOpXor}};
  auto it = kCodes.find(op);
  return it == kCodes.end() ? kOpUnknown : it->second;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  // An empty needle is never contained, so "contains" with an empty right side holds for no row.
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

long double NumberOf(std::string_view text) {
  // Text that does not parse as a number reads as 0.
  return dbf::ParseRegionalNumber(text).value_or(0);
}

}  // namespace

// Example: [CITY] = "X" gives "[CITY]", "=" and "\"X\"". Each mark character stays in its token.
std::vector<std::string> SplitFormula(std::string_view formula) {
  Tokens out;
  Mark mark = Mark::None;
  for (char c : formula) {
    if (HandleMark(c, mark, out)) continue;
    // A space separates tokens only outside every mark, so spaces inside quotes are kept.
    if (c == ' ' && mark == Mark::None) {
      out.Start();
    } else if (c == '{' && mark == Mark::None) {
      out.Start();
      out.Append(c);
      mark = Mark::Series;
    } else if (c == '}' && mark == Mark::Series) {
      out.Append(c);
      out.End();
      mark = Mark::None;
    } else {
      out.Append(c);
    }
  }
  return out.Take();
}

// Splits the inside of a series. Example: "a", "b" gives "\"a\"" and "\"b\"", with the quotes
// kept.
std::vector<std::string> SplitSeries(std::string_view text) {
  Tokens out;
  Mark mark = Mark::None;
  for (char c : text) {
    if (HandleMark(c, mark, out)) continue;
    if ((c == ' ' || c == ',') && mark == Mark::None) {
      out.Start();
    } else {
      out.Append(c);
    }
  }
  return out.Take();
}

void NormalizeTokens(std::vector<std::string>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Copied into a new string before the assignment, because the trimmed view points into
    // tokens[i] itself.
    tokens[i] = std::string(dbf::TrimControls(tokens[i]));
    // Odd positions hold operators (operand, operator, operand, ...). Lowering them lets "AND"
    // match "and".
    if (i % 2 == 1) tokens[i] = dbf::LatinLower(tokens[i]);
  }
}

// Gives one code per operator token. Example: with 7 tokens, evenCount is 6; i = 1, 3, 5 fill
// three codes, and no placeholder follows the last one. A single token leaves one kOpEqual.
std::vector<Operator> OperatorCodes(const std::vector<std::string>& tokens) {
  std::vector<Operator> codes(1, kOpEqual);
  const std::size_t evenCount = tokens.size() / 2 * 2;
  for (std::size_t i = 1; i < tokens.size(); i += 2) {
    codes.back() = CodeOf(tokens[i]);
    if (i + 1 < evenCount) codes.push_back(kOpEqual);
  }
  return codes;
}

// Operator q sits at token 2q+1, so its operands are tokens 2q and 2q+2. For q = 2 these are
// tokens 4 and 6.
std::size_t OperandIndex(std::size_t operatorIndex, bool right) {
  return 2 * operatorIndex + (right ? 2 : 0);
}

// Example: A and B or C gives codes [Eq, And, Eq, Or, Eq], so k = 2. Nodes 0 and 1 are And and Or,
// nodes 2..4 the comparisons. The links are {2,3} and {0,4}, so the result is (A and B) or C, with
// no precedence.
arrf BuildNodes(const std::vector<std::string>& tokens, const std::vector<Operator>& codes,
                std::int32_t& lastLogical) {
  std::vector<std::size_t> logical;
  std::vector<std::size_t> comparisons;
  for (std::size_t q = 0; q < codes.size(); ++q) {
    if (IsLogical(codes[q])) logical.push_back(q);
    if (IsComparison(codes[q])) comparisons.push_back(q);
  }
  // One slot per code. Slots for codes that are neither logical nor comparison stay default nodes
  // with no operands.
  arrf nodes(codes.size());
  const auto k = static_cast<std::int32_t>(logical.size());
  lastLogical = k - 1;
  for (std::size_t i = 0; i < logical.size(); ++i)
    nodes[i].Op = codes[logical[i]];
  for (std::size_t j = 0; j < comparisons.size(); ++j) {
    const std::size_t q = comparisons[j];
    rf& node = nodes[logical.size() + j];
    node.Op = codes[q];
    // A formula cut short (an even number of tokens, a single token) lacks
    // operands; the node then holds only what is there.
    const std::size_t left = OperandIndex(q, false);
    const std::size_t right = OperandIndex(q, true);
    if (left < tokens.size()) node.Operands.push_back(tokens[left]);
    if (right < tokens.size()) {
      const std::string& r = tokens[right];
      // A braced right operand is unpacked into its elements: [C] in {"a","b"} gives Operands
      // "[C]", "\"a\"", "\"b\"". Operators other than in read only the first element.
      if (!r.empty() && r[0] == '{') {
        std::string_view inside(r);
        // A lone "{" from a formula cut short gives an empty inside, so the node keeps only its
        // left operand.
        inside = inside.substr(1, inside.size() >= 2 ? inside.size() - 2 : 0);
        for (std::string& e : SplitSeries(inside))
          node.Operands.push_back(std::move(e));
      } else {
        node.Operands.push_back(r);
      }
    }
  }
  if (lastLogical < 0) {
    // Without logical nodes, evaluation reads node 0, the only comparison.
    lastLogical = 0;
  } else {
    for (std::int32_t i = 0; i <= lastLogical; ++i) {
      // Node 0 combines the first two comparisons; each later logical node combines the previous
      // logical node with the next comparison.
      nodes[static_cast<std::size_t>(i)].Links = {i == 0 ? k : i - 1, k + i + 1};
    }
  }
  return nodes;
}

void CompileCondition(std::string_view formula, std::int32_t& lastLogical, arrf& nodes) {
  const std::string_view trimmed = dbf::TrimControls(formula);
  // The outputs are reset first, so an empty formula leaves one empty node and lastLogical -1.
  // That evaluates to false: no row matches.
  nodes.assign(1, rf{});
  lastLogical = -1;
  if (trimmed.empty()) return;
  std::vector<std::string> tokens = SplitFormula(trimmed);
  NormalizeTokens(tokens);
  nodes = BuildNodes(tokens, OperatorCodes(tokens), lastLogical);
}

std::string NumberSeriesText(std::int32_t a, std::int32_t b, std::uint8_t width) {
  auto quoted = [width](std::int64_t n) {
    std::string q(1, '"');
    q += dbf::IntToStrZero(width, n);
    q += '"';
    return q;
  };
  std::string text = quoted(a);
  // The counter is 64-bit, so b = INT32_MAX ends the loop instead of overflowing. Example: a=3,
  // b=5, width 2 gives "03","04","05".
  for (std::int64_t n = std::int64_t{a} + 1; n <= b; ++n) {
    text += ',';
    text += quoted(n);
  }
  return text;
}

// ---------------------------------------------------------------- evaluation

bool IsEnclosed(std::string_view s, char open, char close) {
  // A one-character token such as "#" counts as enclosed, and Inner gives it empty text.
  return !s.empty() && s.front() == open && s.back() == close;
}

namespace {

// The index of the first entry of that name, or -1.
std::int32_t FindRowEntry(const arv& row, std::string_view name) {
  // Operands not bound to a run look their entry up at every row: names that
  // differ in length or first letter are passed over without the call.
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // Only a..z are folded for this pre-check, matching the Latin-only folding of SameTextLatin.
  // With duplicate names, the first entry wins.
  const char first = name.empty() ? '\0' : fold(name[0]);
  for (std::size_t k = 0; k < row.size(); ++k) {
    const RowEntry& entry = row[k];
    if (entry.Name.size() != name.size()) continue;
    if (!name.empty() && fold(entry.Name[0]) != first) continue;
    if (dbf::SameTextLatin(entry.Name, name)) return static_cast<std::int32_t>(k);
  }
  return -1;
}

const std::string* FindRowValue(const arv& row, std::string_view name) {
  const std::int32_t k = FindRowEntry(row, name);
  return k < 0 ? nullptr : &row[static_cast<std::size_t>(k)].Value;
}

std::string_view Inner(std::string_view token) {
  return token.size() >= 2 ? token.substr(1, token.size() - 2) : "";
}

// OperandValue without copies: a view of the row's text or of the token, or
// of scratch where the text has to be made.
std::string_view OperandText(std::string_view token, const arv& row, TVars& vars,
                             std::string& scratch) {
  // A field the row lacks reads as empty text.
  if (IsEnclosed(token, '[', ']')) {
    const std::string* value = FindRowValue(row, Inner(token));
    return value ? std::string_view(*value) : std::string_view();
  }
  if (IsEnclosed(token, '"', '"')) return Inner(token);
  if (IsEnclosed(token, '#', '#')) {
    // The view points into scratch, so it lasts only until scratch is reused. This is why
    // EvaluateNode keeps one scratch per side.
    scratch = dbf::ValueToText(vars.GetValue(std::string(Inner(token))));
    return scratch;
  }
  return token;
}

// Operand k of the node as text, through its binding when it has one.
std::string_view OperandText(const rf& node, std::size_t k, const arv& row, TVars& vars,
                             std::string& scratch) {
  // Bound is filled only by BindCondition; unbound nodes look their tokens up at every row.
  if (k < node.Bound.size()) {
    const std::int32_t entry = node.Bound[k].Entry;
    if (entry >= 0) {
      const auto at = static_cast<std::size_t>(entry);
      // The bound index is only meaningful for rows laid out like the row bound to; an index past
      // this row reads as empty.
      return at < row.size() ? std::string_view(row[at].Value) : std::string_view();
    }
    // kNotAField falls through to the token itself: a constant or a variable.
    if (entry == BoundOperand::kNoEntry) return {};
  }
  return OperandText(node.Operands[k], row, vars, scratch);
}

// Operand k of the node as the number its text reads as.
long double OperandNumber(const rf& node, std::size_t k, const arv& row, TVars& vars,
                          std::string& scratch) {
  // Tries, in order: the constant's number computed at binding, then the entry's stored Number,
  // and only then parses the text.
  if (k < node.Bound.size()) {
    const BoundOperand& bound = node.Bound[k];
    if (bound.Number) return *bound.Number;
    const auto at = static_cast<std::size_t>(bound.Entry);
    if (bound.Entry >= 0 && at < row.size() && row[at].Number) return *row[at].Number;
  }
  return NumberOf(OperandText(node, k, row, vars, scratch));
}

// Codes 10..13: the comparisons that read both sides as numbers.
bool ComparesNumbers(Operator op) {
  return op >= kOpGreater && op <= kOpLessOrEqual;
}

}  // namespace

void BindCondition(arrf& nodes, const arv& row, std::vector<std::uint8_t>& reads) {
  // Flags are ORed, so an entry read both as text and as a number ends with 3. Example: [SUM] >
  // "100" sets kReadAsNumber on SUM's entry and gives the constant the number 100.
  if (reads.size() < row.size()) reads.resize(row.size(), 0);
  for (rf& node : nodes) {
    // Cleared first, so binding again for another row layout replaces the old binding. Logical
    // nodes have no operands and stay unbound.
    node.Bound.clear();
    const std::uint8_t read = ComparesNumbers(node.Op) ? kReadAsNumber : kReadAsText;
    for (const std::string& token : node.Operands) {
      BoundOperand bound;
      if (IsEnclosed(token, '[', ']')) {
        const std::int32_t k = FindRowEntry(row, Inner(token));
        if (k >= 0) {
          bound.Entry = k;
          reads[static_cast<std::size_t>(k)] |= read;
        } else {
          bound.Entry = BoundOperand::kNoEntry;
          // A missing field gets the number its empty text would read as, as when it is read
          // unbound.
          bound.Number = NumberOf("");
        }
      } else if (!IsEnclosed(token, '#', '#')) {
        // A constant: a quoted text or a bare word.
        bound.Number = NumberOf(IsEnclosed(token, '"', '"') ? Inner(token) : token);
      }
      node.Bound.push_back(bound);
    }
  }
}

std::string LookupRowValue(const arv& row, std::string_view name) {
  const std::string* value = FindRowValue(row, name);
  return value ? *value : std::string();
}

std::string OperandValue(std::string_view token, const arv& row, TVars& vars) {
  std::string scratch;
  return std::string(OperandText(token, row, vars, scratch));
}

bool EvaluateNode(const rf& node, const arv& row, TVars& vars) {
  // Logical nodes have no operands and answer with the Result that EvaluateCondition stored; this
  // is how the chain reads its predecessor.
  if (node.Operands.empty()) return node.Result != 0;
  // A comparison that lost its right operand (a formula cut short, an empty
  // series) holds for no row.
  if (node.Operands.size() < 2) return false;
  // Separate buffers, so the left operand's view survives while the right operand is made.
  std::string leftScratch;
  std::string rightScratch;
  if (ComparesNumbers(node.Op)) {
    const long double left = OperandNumber(node, 0, row, vars, leftScratch);
    const long double right = OperandNumber(node, 1, row, vars, rightScratch);
    switch (node.Op) {
      case kOpGreater:
        return left > right;
      case kOpGreaterOrEqual:
        return left >= right;
      case kOpLess:
        return left < right;
      // Only kOpLessOrEqual is left here, since ComparesNumbers admits codes 10..13 only.
      default:
        return left <= right;
    }
  }
  // Equality folds the Latin letters; so does "contains", on copies.
  const std::string_view left = OperandText(node, 0, row, vars, leftScratch);
  if (node.Op == kOpIn) {
    // rightScratch can be reused for each element, because each element's view is compared before
    // the next one is made.
    for (std::size_t k = 1; k < node.Operands.size(); ++k) {
      if (dbf::SameTextLatin(OperandText(node, k, row, vars, rightScratch), left)) return true;
    }
    return false;
  }
  const std::string_view right = OperandText(node, 1, row, vars, rightScratch);
  switch (node.Op) {
    case kOpEqual:
      return dbf::SameTextLatin(left, right);
    case kOpNotEqual:
      return !dbf::SameTextLatin(left, right);
    case kOpContains:
      // LatinLower makes copies, so the row's text is left as it is.
      return Contains(dbf::LatinLower(left), dbf::LatinLower(right));
    case kOpContainedIn:
      return Contains(dbf::LatinLower(right), dbf::LatinLower(left));
    case kOpExactEqual:
      return left == right;
    case kOpExactNotEqual:
      return left != right;
    case kOpExactContains:
      return Contains(left, right);
    case kOpExactContainedIn:
      return Contains(right, left);
    default:
      return false;
  }
}

bool EvaluateCondition(arrf& nodes, std::int32_t lastLogical, const arv& row, TVars& vars) {
  // A link to a node the formula does not have (operators with nothing to
  // combine) reads as false.
  auto link = [&](std::int32_t index) {
    // Negative or out-of-range links read as false instead of indexing out of bounds.
    return index >= 0 && static_cast<std::size_t>(index) < nodes.size() &&
           EvaluateNode(nodes[static_cast<std::size_t>(index)], row, vars);
  };
  if (nodes.empty()) return false;
  if (nodes.size() > 1) {
    // Index order matters: logical node i reads node i-1's Result, which was stored just before in
    // this same call.
    for (std::int32_t i = 0; i <= lastLogical && static_cast<std::size_t>(i) < nodes.size(); ++i) {
      rf& node = nodes[static_cast<std::size_t>(i)];
      if (node.Links.size() < 2) continue;
      switch (node.Op) {
        case kOpAnd:
          // Short-circuits: the right input is not evaluated when the left one is false.
          node.Result = link(node.Links[0]) ? link(node.Links[1]) : false;
          break;
        case kOpOr:
          node.Result = link(node.Links[0]) ? true : link(node.Links[1]);
          break;
        case kOpXor:
          node.Result = link(node.Links[0]) != link(node.Links[1]);
          break;
        default:
          break;
      }
    }
  }
  // The last logical node holds the whole answer. With no logical nodes this reads node 0.
  return link(lastLogical < 0 ? 0 : lastLogical);
}

}  // namespace formul
