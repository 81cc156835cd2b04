/*
 * Implements the node tree behind the help window. TreeClass is a titled node and TreeDir holds
 * child pointers. TTreeDir is a branch that draws itself and its subtree. TTree is the root: it
 * owns every node it creates and draws onto a Surface scrolled by two ScrollBars. Nodes are placed
 * by path through InsertAtPath. Each draw (Redraw, then change, then _Draw) clears the surface and
 * walks the shown, matched nodes in order. It numbers them into Row from 0 at the root, highlights
 * the one numbered SelectedRow and makes it SelectedNode, then sizes the vertical bar. ClickAt
 * turns a point into a row number and redraws to select it.
 */
#include "help/trees.h"

#include <algorithm>

#include "dbf/dbf.h"

namespace trees {

// Counter behind the %AUTO% title macro. Each expansion takes its current value, cut to 32 bits,
// and increments it; every tree shares it.
std::int64_t AutoNumber = 0;

namespace {

// A longer macro key is cut to this many characters before lookup.
constexpr std::size_t kMaxMacroKey = 25;
constexpr int kIndent = 20;
constexpr int kRootMargin = 2;
constexpr int kHorzRange = 2048;
const std::string kNullEntry = "ERROR:NULL";
const std::string kNilTail = " /\"nil\"}";

// The node itself when it is a branch, else the branch that holds it.
TreeDir* BranchOf(TreeClass* node, TreeDir* fallback) {
  if (TreeDir* dir = node->AsDir()) return dir;
  TreeDir* owner = node->Owner ? node->Owner->AsDir() : nullptr;
  return owner ? owner : fallback;
}

// Visible band of a row's top y.
bool InBand(int y, int height) {
  // A row whose top is up to 19 pixels above the surface is still drawn, so a row scrolled partly
  // out at the top shows its lower part. A row with y equal to height is below the bottom and is
  // skipped.
  return -20 < y && y < height;
}

std::string Macro(const std::string& key, const char* className, const TreeClass* owner) {
  if (key == "NAME") return className;
  if (key == "AUTO") return std::to_string(static_cast<std::int32_t>(AutoNumber++));
  // THIS names the owner's class, not the new node's. Nodes made by AddNodeAt get the root as
  // owner at this point.
  if (key == "THIS") return owner ? owner->ClassName() : "";
  if (key == "DATE") return NowDateText();
  if (key == "TIME") return NowTimeText();
  // An unknown key is kept as its upper-cased text without the percent signs: "%foo%" becomes
  // "FOO".
  return key;
}

// The class name comes as a parameter because a constructor cannot ask a
// virtual function for it.
std::string ExpandMacros(std::string_view title, const char* className, const TreeClass* owner) {
  std::string text(title);
  // Each pass removes the first '%' and searches again from the start, so inserted text is scanned
  // too. Example: in "Log %time%" the first '%' goes, the second is found after "time", key "TIME"
  // and its closing '%' are erased, and NowTimeText() is inserted.
  for (std::size_t p; (p = text.find('%')) != std::string::npos;) {
    text.erase(p, 1);
    const std::size_t q = text.find('%', p);
    std::string key =
        q == std::string::npos ? std::string() : dbf::LatinUpper(text.substr(p, q - p));
    if (key.size() > kMaxMacroKey) key.resize(kMaxMacroKey);
    text.erase(p, key.size() + 1);
    text.insert(p, Macro(key, className, owner));
  }
  return text;
}

// Bytes from 0xC0 up also count as letters; in code page 1251 these are the Cyrillic letters.
bool IsLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
}

}  // namespace

// ---------------------------------------------------------------- TreeClass

TreeClass::TreeClass(const char* className, TreeClass* owner, std::string_view title)
    : Title(ExpandMacros(title, className, owner)), Owner(owner) {}

void TreeClass::SetTitle(std::string_view text) {
  Title = ExpandMacros(text, ClassName(), Owner);
}

// Reads the mask left to right. '#' needs a digit and '@' needs a letter. '?' steps over one
// position without looking at it. '*' makes the next literal skip ahead to that character's first
// occurrence, with no backtracking. '\' makes the next mask character literal, and any other
// character must equal the text's.
bool TreeClass::MatchMask(std::string_view text, std::string_view mask) {
  if (mask.empty()) return true;
  const std::size_t n = text.size();
  const std::size_t last = mask.size();
  std::size_t i = 1;  // 1-based, as positions past the end hold no character
  bool star = false;
  bool escape = false;
  auto at = [&](std::size_t k) -> int {
    return k >= 1 && k <= n ? static_cast<unsigned char>(text[k - 1]) : -1;
  };
  // Only the mask's length bounds the loop: text left after the last mask character is not
  // checked, so mask "ab" matches "abc".
  for (std::size_t j = 1; j <= last; ++j) {
    const char m = mask[j - 1];
    auto advance = [&] {
      ++i;
      // Stepping past the end of the text fails unless this was the last mask character: "a"
      // against mask "ab" fails after the 'a'.
      return !(i > n && j != last);
    };
    auto literal = [&] {
      if (star) {
        // Example: text "xyz.c", mask "*.c": the '.' moves i from 1 to 4, then '.' and 'c' match.
        while (i <= n && text[i - 1] != m)
          ++i;
        star = false;
      }
      return at(i) == static_cast<unsigned char>(m) && advance();
    };
    if (escape) {
      if (!literal()) return false;
      escape = false;
      continue;
    }
    switch (m) {
      case '#':
        if (!(at(i) >= '0' && at(i) <= '9') || !advance()) return false;
        break;
      case '@':
        if (at(i) < 0 || !IsLetter(static_cast<unsigned char>(at(i))) || !advance()) return false;
        break;
      case '?':
        ++i;
        break;
      case '*':
        star = true;
        break;
      case '\\':
        escape = true;
        break;
      default:
        if (!literal()) return false;
    }
  }
  return true;
}

void TreeClass::ApplyFilter(std::string_view mask) {
  // A node with an empty title matches only the empty mask.
  Matched = (Title.empty() && !mask.empty()) ? false : MatchMask(Title, mask);
}

// Copies the filter, visibility and row state onto target, making a new node when target is null;
// the caller owns a node made here. The Title, Tag and Owner of an existing target stay as they
// are.
TreeClass* TreeClass::CloneInto(TreeClass* target) {
  if (!target) target = new TreeClass(nullptr, Title);
  target->ChildCount = ChildCount;
  target->Matched = Matched;
  target->Shown = Shown;
  target->Row = Row;
  return target;
}

// ---------------------------------------------------------------- TreeDir

void TreeDir::ApplyFilter(std::string_view mask) {
  // A branch whose own title matches shows its whole subtree. Otherwise every child is filtered,
  // and the branch is kept when any child matched, so each match stays reachable from the root.
  TreeClass::ApplyFilter(mask);
  if (Matched) {
    MarkAllMatched();
    return;
  }
  for (TreeClass* child : Children) {
    if (!child) continue;
    child->ApplyFilter(mask);
    Matched = Matched || child->Matched;
  }
}

// Children are copied as pointers, so both branches list the same nodes, which stay owned where
// they were.
void TreeDir::CopyDirInto(TreeDir& target) {
  target.Children = Children;  // the same nodes, shared
  target.LastFound = LastFound;
  target.Expanded = Expanded;
  TreeClass::CloneInto(&target);
}

TreeClass* TreeDir::CloneInto(TreeClass* target) {
  if (target && !target->AsDir()) throw InvalidTypeError("CloneInto: the target is no TreeDir");
  TreeDir* dir = target ? target->AsDir() : new TreeDir(nullptr, Title);
  CopyDirInto(*dir);
  return dir;
}

// Passes the click to each shown, matched child in order and stops at the first one that returns
// false. Returns true when no child refused, or when there are no children.
bool TreeDir::Click(std::int32_t dx, std::int32_t row) {
  bool result = true;
  for (TreeClass* child : Children) {
    if (!result) break;
    if (child && child->Shown && child->Matched) result = child->Click(dx, row);
  }
  return result;
}

// Collects only leaves' tags, depth first and in child order; branches' own tags and null children
// add nothing.
VPArray TreeDir::CollectTags() {
  VPArray tags;
  for (TreeClass* child : Children) {
    if (!child) continue;
    if (TreeDir* dir = child->AsDir()) {
      VPArray sub = dir->CollectTags();
      tags.insert(tags.end(), sub.begin(), sub.end());
    } else {
      tags.push_back(child->Tag);
    }
  }
  return tags;
}

// Child numbers are 1-based and 0 means the branch itself: ChildAt(1) is Children[0], and
// ChildAt(size + 1) is nullptr.
TreeClass* TreeDir::ChildAt(std::uint32_t index) {
  if (index == 0) return this;
  return index <= Children.size() ? Children[index - 1] : nullptr;
}

std::int32_t TreeDir::IndexOfTitle(std::string_view text) const {
  for (std::size_t k = 0; k < Children.size(); ++k) {
    if (Children[k] && dbf::SameTextLatin(Children[k]->Title, text)) {
      return static_cast<std::int32_t>(k + 1);
    }
  }
  return 0;
}

void TreeDir::Append(TreeClass* node) {
  Children.push_back(node);
  ChildCount = static_cast<std::uint32_t>(Children.size());
  if (node) node->Owner = this;
}

// Position is 1-based, as in ChildAt. With children [a, b], Insert(2, x) gives [a, x, b] and
// Insert(3, x) appends.
void TreeDir::Insert(std::uint32_t position, TreeClass* node) {
  if (position > Children.size()) {
    Append(node);
    return;
  }
  // Position 0 is taken as the front.
  const std::size_t at = position == 0 ? 0 : position - 1;
  Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(at), node);
  ChildCount = static_cast<std::uint32_t>(Children.size());
  if (node) node->Owner = this;
}

// Resolves a path of titles, one segment per level, such as "Операторы\Одномерные условия". Each
// branch visited keeps the matched number, or 0, in LastFound. A leaf reached before the path ends
// is returned and the rest is ignored; a missing segment gives nullptr.
TreeClass* TreeDir::FindPath(std::string_view path) {
  const std::size_t slash = path.find('\\');
  const std::string_view segment = path.substr(0, slash);
  const std::string_view rest =
      slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  LastFound = IndexOfTitle(segment);
  TreeClass* found = LastFound == 0 ? nullptr : Children[static_cast<std::size_t>(LastFound) - 1];
  if (!found) return nullptr;
  if (!rest.empty()) {
    if (TreeDir* dir = found->AsDir()) return dir->FindPath(rest);
  }
  return found;
}

// Only the direct children change Shown. Deeper nodes keep theirs, so a branch closed and opened
// again shows its inner branches as they were.
void TreeDir::SetExpanded(bool value) {
  Expanded = value;
  for (TreeClass* child : Children) {
    if (child) child->Shown = value;
  }
}

std::uint32_t TreeDir::CountShown() const {
  std::uint32_t count = 0;
  for (TreeClass* child : Children) {
    if (!child || !child->Shown) continue;
    ++count;
    if (TreeDir* dir = child->AsDir()) count += dir->CountShown();
  }
  return count;
}

void TreeDir::MarkAllMatched() {
  Matched = true;
  for (TreeClass* child : Children) {
    if (!child) continue;
    if (TreeDir* dir = child->AsDir()) {
      dir->MarkAllMatched();
    } else {
      child->Matched = true;
    }
  }
}

// Climbs Owner links through TTreeDir branches to the TTree. Null when the chain ends or passes
// any other kind of owner.
TTree* TreeDir::FindRoot() const {
  if (!Owner) return nullptr;
  if (TTree* tree = Owner->AsTree()) return tree;
  if (auto* branch = dynamic_cast<TTreeDir*>(Owner)) return branch->FindRoot();
  return nullptr;
}

Surface* TreeDir::P_C() {
  TTree* root = FindRoot();
  if (!root) {
    WriteLog("[" + Title + "].P_C{Null T_T" + kNilTail);
    return nullptr;
  }
  return root->Canvas;
}

// Draws the children at x, moves y down by each row's height and numbers the rows through rc.
// Hidden or unmatched children get no number and no space. A null child takes a row's space with
// no number and is logged with the y below it. Branches draw through their DrawProc, which covers
// their own children.
void TreeDir::DrawChildren(TTree& tree, int height, int x, int& y, std::int32_t& rc,
                           std::uint32_t sr, std::uint32_t& sx,
                           const std::function<void(int, int)>& log) {
  for (TreeClass* child : Children) {
    if (!child) {
      if (InBand(y, height)) tree.Canvas->TextOut(x, y, kNullEntry);
      y += tree.Canvas->TextHeight(kNullEntry);
      log(x, y);
    } else if (child->Shown && child->Matched) {
      if (child->DrawProc) {
        rc = child->DrawProc(height, x, y, rc, sr, sx);
      } else {
        tree.RowStep(*child, height, x, y, rc, sr, sx);
      }
    }
  }
}

// ---------------------------------------------------------------- TTreeDir

TTreeDir::TTreeDir(TreeClass* owner, std::string_view title) : TreeDir("TTreeDir", owner, title) {
  DrawProc = [this](int height, int x, int& y, std::int32_t rc, std::uint32_t sr,
                    std::uint32_t& sx) { return Draw(height, x, y, rc, sr, sx); };
}

TreeClass* TTreeDir::CloneInto(TreeClass* target) {
  auto* branch = dynamic_cast<TTreeDir*>(target);
  if (target && !branch) throw InvalidTypeError("CloneInto: the target is no TTreeDir");
  if (!branch) branch = new TTreeDir(nullptr, Title);
  CopyDirInto(*branch);
  return branch;
}

// Draws this branch's row at x and its children one indent further, numbered after it. Example:
// under the root (row 0), an open first branch with three leaves takes row 1 and its leaves rows 2
// to 4. Without a surface, nothing here is numbered and rc comes back unchanged.
std::int32_t TTreeDir::Draw(int height, int x, int& y, std::int32_t rc, std::uint32_t sr,
                            std::uint32_t& sx) {
  Surface* canvas = P_C();
  if (!canvas) {
    WriteLog("[" + Title + "].Draw(" + std::to_string(height) + "," + std::to_string(x) + "," +
             std::to_string(y) + "," + std::to_string(rc) + "," + std::to_string(sr) +
             "){#Error: not Canvas}");
    return rc;
  }
  TTree& tree = *FindRoot();
  tree.RowStep(*this, height, x, y, rc, sr, sx);
  const int childX = x + kIndent;
  DrawChildren(tree, height, childX, y, rc, sr, sx, [&](int cx, int cy) {
    WriteLog("[" + Title + "].Draw(" + std::to_string(height) + "," + std::to_string(cx) + "," +
             std::to_string(cy) + "," + std::to_string(rc) + "," + std::to_string(sr) +
             "){#Error: Null pointer" + kNilTail);
  });
  return rc;
}

// ---------------------------------------------------------------- TTree

TTree::TTree(Surface* canvas, ScrollBar* horzBar, ScrollBar* vertBar, std::string_view title)
    : TreeDir("TTree", nullptr, title), HorzBar(horzBar), VertBar(vertBar), Canvas(canvas) {
  if (Canvas) Canvas->SetPixel(0, 0, kWhite);
  if (HorzBar) {
    HorzBar->OnChange = [this] { change(HorzBar); };
    HorzBar->SetMax(kHorzRange);
  }
  if (VertBar) VertBar->OnChange = [this] { change(VertBar); };
}

// Clears the callbacks the constructor set, so a bar moved after the tree is gone calls nothing.
TTree::~TTree() {
  if (HorzBar) HorzBar->OnChange = nullptr;
  if (VertBar) VertBar->OnChange = nullptr;
}

// A TTree made here shares the surface and bars, and its constructor points both bars' OnChange at
// it. Its SelectedNode and shared children still refer to this tree's nodes.
TreeClass* TTree::CloneInto(TreeClass* target) {
  auto* tree = target ? target->AsTree() : nullptr;
  if (target && !tree) throw InvalidTypeError("CloneInto: the target is no TTree");
  if (!tree) tree = new TTree(Canvas, HorzBar, VertBar, Title);
  tree->RowCounter = RowCounter;
  tree->SurfaceHeight = SurfaceHeight;
  tree->SurfaceWidth = SurfaceWidth;
  tree->SelectedRow = SelectedRow;
  tree->SelectedNode = SelectedNode;
  tree->OnAfterDraw = OnAfterDraw;
  tree->OnBeforeDraw = OnBeforeDraw;
  CopyDirInto(*tree);
  return tree;
}

void TTree::InsertAtPath(std::uint32_t position, TreeClass* node, std::intptr_t tag,
                         std::string_view path) {
  if (tag != 0 && node) node->Tag = tag;
  LastAdded = node;
  if (path.empty()) {
    Insert(position, node);
    return;
  }
  // A path without '>' is read as titles. If it leads to no branch, the node goes to the root.
  if (path[0] != '>') {
    TreeClass* found = FindPath(path);
    TreeDir* dir = found ? found->AsDir() : nullptr;
    (dir ? dir : this)->Insert(position, node);
    return;
  }
  path.remove_prefix(1);
  if (!path.empty() && path[0] == '\\') path.remove_prefix(1);
  TreeClass* current = this;
  TreeDir* lastBranch = this;
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    const auto number = dbf::ParseInteger(segment);
    if (!number || *number < INT32_MIN || *number > INT32_MAX) {
      throw dbf::ConversionError(std::string(segment), "integer");
    }
    TreeDir* dir = current->AsDir();
    if (!dir) {
      // The path went through a leaf, so the node goes to that leaf's branch and the numbers left
      // are ignored: for ">1\2\5", where child 2 is a leaf, the node joins branch 1.
      BranchOf(current, this)->Insert(position, node);
      return;
    }
    lastBranch = dir;
    current = dir->ChildAt(static_cast<std::uint32_t>(*number));
    // A step to a child that is not there places the node in the branch
    // the path reached.
    if (!current) {
      lastBranch->Insert(position, node);
      return;
    }
  }
  BranchOf(current, this)->Insert(position, node);
}

TreeClass* TTree::AddNodeAt(std::uint32_t position, std::string_view title, bool isBranch,
                            std::string_view path) {
  std::unique_ptr<TreeClass> node;
  if (isBranch) {
    // Nodes start with the root as owner, for %THIS%; Insert then sets the real owner.
    node = std::make_unique<TTreeDir>(this, title);
  } else {
    node = std::make_unique<TTreeFile>(this, title);
  }
  TreeClass* raw = node.get();
  owned_.push_back(std::move(node));
  InsertAtPath(position, raw, 0, path);
  return raw;
}

TreeClass* TTree::AddNode(std::string_view title, std::string_view path, bool isBranch) {
  // UINT32_MAX is past any child count, so Insert appends.
  return AddNodeAt(UINT32_MAX, title, isBranch, path);
}

void TTree::Redraw() {
  if (OnBeforeDraw) OnBeforeDraw(*this);
  change(nullptr);
  if (OnAfterDraw) OnAfterDraw(*this);
}

void TTree::change(const ScrollBar* sender) {
  const std::string who = sender ? sender->TypeName() : "TTree";
  const std::string head = "[" + Title + "].change(" + who + ")";
  if (!Canvas) {
    WriteLog(head + "{Not Canvas}");
    return;
  }
  int h = 0;
  int v = 0;
  if (HorzBar) {
    h = HorzBar->Position();
  } else {
    WriteLog(head + "{Null sbx" + kNilTail);
  }
  if (VertBar) {
    v = VertBar->Position();
  } else {
    WriteLog(head + "{Null sby" + kNilTail);
  }
  // Horizontal position is a pixel offset. Vertical position counts steps of TextWidth("T"): v = 3
  // with a "T" 7 pixels wide shifts the tree up 21 pixels. A missing bar counts as 0.
  _Draw(-h, -(v * Canvas->TextWidth("T")));
}

void TTree::RowStep(TreeClass& node, int height, int x, int& y, std::int32_t& rc, std::uint32_t sr,
                    std::uint32_t& sx) {
  // Rows are numbered and y advances whether or not the row is drawn, so the rows below keep their
  // places.
  node.Row = rc++;
  if (InBand(y, height)) {
    // Only a drawn row becomes SelectedNode. While the selected row is outside the band,
    // SelectedNode keeps what it held.
    const bool selected = node.Row == static_cast<std::int64_t>(sr);
    if (selected) {
      sx = static_cast<std::uint32_t>(x);
      Canvas->SetBrush(kSelection);
      SelectedNode = &node;
    }
    Canvas->TextOut(x, y, node.Title);
    if (selected) Canvas->SetBrush(kWhite);
  }
  y += Canvas->TextHeight(node.Title);
}

void TTree::_Draw(int x0, int y0) {
  if (!Canvas) {
    WriteLog("[" + Title + "]._Draw(" + std::to_string(x0) + "," + std::to_string(y0) +
             "){#Error: not Canvas}");
    return;
  }
  const int height = SurfaceHeight ? SurfaceHeight() : 0;
  Canvas->SetBrush(kWhite);
  Canvas->FillRect(0, 0, SurfaceWidth ? SurfaceWidth() : 0, height);
  int x = x0 + kRootMargin;
  int y = y0 + kRootMargin;
  // The root checks only the band's upper bound, so its row is drawn whenever its top is below -20
  // pixels, whatever the height.
  if (y > -20) {
    if (SelectedRow == 0) {
      Canvas->SetBrush(kSelection);
      SelectedNode = this;
      SelectedX = 0;
    }
    Canvas->TextOut(x, y, Title);
    if (SelectedRow == 0) Canvas->SetBrush(kWhite);
  }
  y += Canvas->TextHeight(Title);
  x += kIndent;
  Row = 0;
  RowCounter = 1;
  DrawChildren(*this, height, x, y, RowCounter, SelectedRow, SelectedX, [&](int cx, int cy) {
    WriteLog("[" + Title + "]._Draw(" + std::to_string(cx) + "," + std::to_string(cy) +
             "){#Error: Null pointer" + kNilTail);
  });
  // A smaller maximum pulls the bar back, and its change draws again there.
  if (VertBar) VertBar->SetMax(2 * static_cast<int>(CountShown()));
}

namespace {

// The right end of the widest title of node and its subtree, node's title
// written at x.
int WidestRight(Surface& surface, TreeClass& node, int x) {
  // Example: a root title 60 pixels wide at x 2 ends at 62. A child 100 wide at x 22 ends at 122,
  // which wins; WidthNeeded then adds the right margin, giving 124.
  int right = x + surface.TextWidth(node.Title);
  if (TreeDir* dir = node.AsDir()) {
    for (TreeClass* child : dir->Children) {
      const int childRight = child ? WidestRight(surface, *child, x + kIndent)
                                   : x + kIndent + surface.TextWidth(kNullEntry);
      right = std::max(right, childRight);
    }
  }
  return right;
}

}  // namespace

int TTree::WidthNeeded() {
  if (!Canvas) return 0;
  return WidestRight(*Canvas, *this, kRootMargin) + kRootMargin;
}

void TTree::ClickAt(std::int32_t x, std::int32_t y) {
  const int t = std::max(1, Canvas ? Canvas->TextHeight("T") : 1);
  const int p = VertBar ? VertBar->Position() : 0;
  // An odd p shifts the view by half a row, so y is counted in half rows and rounded. With t = 14
  // and p = 1, y 0 to 6 gives row 0 and y 7 to 20 gives row 1. An even p counts whole rows from
  // the top. p / 2 adds the rows scrolled past.
  const std::int32_t r = (p % 2 != 0) ? ((y / std::max(1, t / 2)) + 1) / 2 : y / t;
  SelectedRow = static_cast<std::uint32_t>(r + p / 2);
  // The draw does the selecting. A click below the last row selects no drawn row and leaves
  // SelectedNode as it was.
  Redraw();
  if (!SelectedNode) return;
  const auto dx = static_cast<std::int32_t>(static_cast<std::int64_t>(x) - SelectedX);
  // A click right of the row's left edge, or a click left of it that the node accepts, goes to the
  // node as Click(dx, r). The tree is then drawn again to show what changed.
  if (static_cast<std::int64_t>(x) > static_cast<std::int64_t>(SelectedX) ||
      SelectedNode->AcceptLeftClick(dx)) {
    SelectedNode->Click(dx, r);
    Redraw();
  }
}

}  // namespace trees
