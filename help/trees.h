// Trees: a small tree of titled nodes drawn by hand as an indented list on an
// image with two scroll bars, plus the program's error log.
//
//   TreeClass    a titled node            TreeDir   a node with children
//   TTreeFile    a leaf (a topic)         TTreeDir  a branch that draws itself
//   TTree        the root, bound to a Surface and two ScrollBars
//
// Nodes are built with TTree::AddNode (titles may hold macros such as %AUTO%),
// expanded with SetExpanded, drawn by Redraw and hit by ClickAt. Faults of
// the picture (no surface, no scroll bar, an empty child entry) go to the log
// through WriteLog. Titles are code page 1251. No windows here: the help
// window binds a QImage and QScrollBars to the two interfaces below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/file_layer.h"

namespace trees {

// ---------------------------------------------------------------- error log

// Opens (or creates) the log in files for appending and writes its start
// line "# open in [H:mm:ss/dd.MM.yyyy]". Raises dbf::FileError when it cannot.
void OpenLog(const std::string& path = "ErrorFileLog.log",
             dbf::FileSystem& files = dbf::OsFileSystem());
// Appends one line ended by CR LF; it reaches the file at once. Raises
// dbf::FileError when the write fails; does nothing while no log is open.
void WriteLog(const std::string& text);
void CloseLog();

// The time "H:mm:ss" and the date "dd.MM.yyyy" of now, in the fixed regional forms.
std::string NowTimeText();
std::string NowDateText();

// ---------------------------------------------------------------- surfaces

struct Color {
  std::uint8_t r, g, b;
  friend bool operator==(const Color&, const Color&) = default;
};
constexpr Color kWhite{255, 255, 255};
constexpr Color kSelection{0, 192, 255};

// A raster image with a text facility, in the manner of a canvas: a current
// brush colour fills rectangles and is the opaque background of text.
class Surface {
 public:
  virtual ~Surface() = default;
  virtual void SetBrush(Color color) = 0;
  // Fills [x1, x2) × [y1, y2) with the brush.
  virtual void FillRect(int x1, int y1, int x2, int y2) = 0;
  // Writes a line of text with its top-left corner at (x, y).
  virtual void TextOut(int x, int y, const std::string& text) = 0;
  virtual int TextWidth(const std::string& text) = 0;
  virtual int TextHeight(const std::string& text) = 0;
  virtual void SetPixel(int x, int y, Color color) = 0;
};

// A scroll bar with a range starting at 0. Setting a maximum below the
// position moves the position there, which notifies like any change.
class ScrollBar {
 public:
  virtual ~ScrollBar() = default;
  virtual int Position() const = 0;
  virtual int Max() const = 0;
  virtual void SetMax(int max) = 0;
  // The type name the log gives a scroll bar that sent a change.
  virtual std::string TypeName() const { return "TScrollBar"; }
  // Called after every change of the position.
  std::function<void()> OnChange;
};

// ---------------------------------------------------------------- nodes

// Counts the %AUTO% macros of the whole program run.
extern std::int64_t AutoNumber;

class TTree;
class TreeDir;

using VPArray = std::vector<std::intptr_t>;

class TreeClass {
 public:
  TreeClass(TreeClass* owner, std::string_view title) : TreeClass("TreeClass", owner, title) {}
  virtual ~TreeClass() = default;
  TreeClass(const TreeClass&) = delete;
  TreeClass& operator=(const TreeClass&) = delete;

  virtual const char* ClassName() const { return "TreeClass"; }
  virtual TreeDir* AsDir() { return nullptr; }
  virtual TTree* AsTree() { return nullptr; }

  // Slots 0 to 5.
  virtual void ApplyFilter(std::string_view mask);
  virtual TreeClass* CloneInto(TreeClass* target);
  virtual bool Click(std::int32_t dx, std::int32_t row) {
    (void)dx;
    (void)row;
    return true;
  }
  virtual void SpareNotify() {}
  virtual std::pair<std::int32_t, std::int32_t> SparePair() { return {0, 0}; }
  virtual bool AcceptLeftClick(std::int32_t dx) {
    (void)dx;
    return false;
  }

  // Expands the title macros: %NAME%, %AUTO%, %THIS%, %DATE%, %TIME%; other
  // keys stand for themselves in capitals.
  void SetTitle(std::string_view text);
  static bool MatchMask(std::string_view text, std::string_view mask);

  std::uint32_t ChildCount = 0;
  std::string Title;
  bool Matched = true;
  TreeClass* Owner = nullptr;
  bool Shown = false;
  std::int64_t Row = 0;
  // Draws the node with its subtree: (surface height, x, y in/out, row
  // counter, selected row, selected x in/out) -> the next row counter.
  std::function<std::int32_t(int, int, int&, std::int32_t, std::uint32_t, std::uint32_t&)> DrawProc;
  std::intptr_t Tag = 0;

 protected:
  TreeClass(const char* className, TreeClass* owner, std::string_view title);
};

class TreeDir : public TreeClass {
 public:
  TreeDir(TreeClass* owner, std::string_view title) : TreeDir("TreeDir", owner, title) {}
  const char* ClassName() const override { return "TreeDir"; }
  TreeDir* AsDir() override { return this; }

  void ApplyFilter(std::string_view mask) override;
  TreeClass* CloneInto(TreeClass* target) override;
  bool Click(std::int32_t dx, std::int32_t row) override;
  virtual VPArray CollectTags();

  // 0 is the branch itself, 1..ChildCount an entry (maybe empty), else null.
  TreeClass* ChildAt(std::uint32_t index);
  // 1-based index of the first child titled so (Latin letters without case).
  std::int32_t IndexOfTitle(std::string_view text) const;
  void Append(TreeClass* node);
  // 1-based; a position past the end appends.
  void Insert(std::uint32_t position, TreeClass* node);
  TreeClass* FindPath(std::string_view path);
  void SetExpanded(bool value);
  std::uint32_t CountShown() const;
  void MarkAllMatched();
  TTree* FindRoot() const;
  // The surface of the tree above the node, or null (and a log line).
  Surface* P_C();

  std::vector<TreeClass*> Children;  // not owned; entries may be null
  std::int32_t LastFound = 0;
  bool Expanded = false;

 protected:
  TreeDir(const char* className, TreeClass* owner, std::string_view title)
      : TreeClass(className, owner, title) {}
  // Copies the branch's own fields into target, which must be a TreeDir.
  void CopyDirInto(TreeDir& target);
  // Row, drawing and empty entries of the children, shared by TTree::_Draw
  // and TTreeDir::Draw; logs an empty entry through log(x, y).
  void DrawChildren(TTree& tree, int height, int x, int& y, std::int32_t& rc, std::uint32_t sr,
                    std::uint32_t& sx, const std::function<void(int, int)>& log);
};

class TTreeFile : public TreeClass {
 public:
  TTreeFile(TreeClass* owner, std::string_view title) : TreeClass("TTreeFile", owner, title) {}
  const char* ClassName() const override { return "TTreeFile"; }
};

class TTreeDir : public TreeDir {
 public:
  TTreeDir(TreeClass* owner, std::string_view title);
  const char* ClassName() const override { return "TTreeDir"; }
  TreeClass* CloneInto(TreeClass* target) override;
  std::int32_t Draw(int height, int x, int& y, std::int32_t rc, std::uint32_t sr,
                    std::uint32_t& sx);
};

class TTree : public TreeDir {
 public:
  TTree(Surface* canvas, ScrollBar* horzBar, ScrollBar* vertBar, std::string_view title);
  ~TTree() override;
  const char* ClassName() const override { return "TTree"; }
  TTree* AsTree() override { return this; }
  TreeClass* CloneInto(TreeClass* target) override;

  void InsertAtPath(std::uint32_t position, TreeClass* node, std::intptr_t tag,
                    std::string_view path);
  // Creates a branch (a TTreeDir) or a leaf (a TTreeFile) owned by the tree.
  TreeClass* AddNodeAt(std::uint32_t position, std::string_view title, bool isBranch,
                       std::string_view path);
  TreeClass* AddNode(std::string_view title, std::string_view path, bool isBranch);

  void Redraw();
  void change(const ScrollBar* sender);  // null sender: the tree itself
  void _Draw(int x0, int y0);
  void ClickAt(std::int32_t x, std::int32_t y);
  // The surface width that shows every title whole with every branch open
  // and the picture not scrolled: the right end of the widest row, with the
  // root's margin on that side too. 0 without a surface.
  int WidthNeeded();
  // One row: numbers the node and, inside the visible band, writes its title.
  void RowStep(TreeClass& node, int height, int x, int& y, std::int32_t& rc, std::uint32_t sr,
               std::uint32_t& sx);

  ScrollBar* HorzBar = nullptr;
  ScrollBar* VertBar = nullptr;
  std::int32_t RowCounter = 0;
  std::uint32_t SelectedX = 0;
  std::function<int()> SurfaceHeight;
  std::function<int()> SurfaceWidth;
  std::uint32_t SelectedRow = 0;
  TreeClass* SelectedNode = nullptr;
  Surface* Canvas = nullptr;
  std::function<void(TTree&)> OnAfterDraw;
  std::function<void(TTree&)> OnBeforeDraw;
  TreeClass* LastAdded = nullptr;

 private:
  std::vector<std::unique_ptr<TreeClass>> owned_;  // the nodes AddNodeAt made
};

// A clone target of the wrong class.
class InvalidTypeError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace trees
