// The topic tree: titles and macros, masks, paths, filters and clones, the
// drawing on a surface with fixed metrics, clicks, and the error log.
#include <functional>
#include <regex>

#include "help/topics.h"
#include "help/trees.h"
#include "test_support.h"

using namespace trees;

namespace {

// Text 16 pixels high, every character 8 wide; remembers what was written.
class FakeSurface : public Surface {
 public:
  // One drawn string: where TextOut put it, its text, and whether the brush was the selection
  // colour at that moment.
  struct Text {
    int x, y;
    std::string text;
    bool selected;
  };
  void SetBrush(Color c) override { brush = c; }
  // Each redraw begins by filling the surface, so clearing here leaves texts holding only the
  // latest frame, and Rows never reads a mix of two.
  void FillRect(int, int, int, int) override { texts.clear(); }
  void TextOut(int x, int y, const std::string& text) override {
    // A row counts as highlighted only if SetBrush(kSelection) came before its TextOut.
    texts.push_back({x, y, text, brush == kSelection});
  }
  int TextWidth(const std::string& text) override { return 8 * static_cast<int>(text.size()); }
  int TextHeight(const std::string&) override { return 16; }
  // Pixels reuse Text, keeping the red component of the colour as the text and never marked
  // selected.
  void SetPixel(int x, int y, Color c) override {
    pixels.push_back({x, y, std::to_string(c.r), false});
  }

  // Renders each text as "x,y title", adding " *" when highlighted; titles are converted from
  // CP1251 so expectations can be written in UTF-8, e.g. "22,18 Синтаксис описания".
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (const Text& t : texts) {
      out.push_back(std::to_string(t.x) + "," + std::to_string(t.y) + " " +
                    dbf::Cp1251ToUtf8(t.text) + (t.selected ? " *" : ""));
    }
    return out;
  }
  Color brush = kWhite;
  std::vector<Text> texts;
  std::vector<Text> pixels;
};

class FakeBar : public ScrollBar {
 public:
  int Position() const override { return position; }
  int Max() const override { return max; }
  // Shrinking the range pulls a position past it back through Move, so a bound tree hears of it
  // through OnChange, just as with a scroll.
  void SetMax(int m) override {
    max = m;
    if (position > max) Move(max);
  }
  // Moves the thumb and fires OnChange, the hook through which a bound tree redraws; with no hook
  // bound it only stores the position.
  void Move(int p) {
    position = p;
    if (OnChange) OnChange();
  }
  int position = 0;
  int max = 0;
};

// Titles and topics are held in CP1251; test literals are UTF-8 and pass through here first.
std::string Cp(const char* utf8) {
  return dbf::Utf8ToCp1251(utf8);
}
using Strings = std::vector<std::string>;

// ------------------------------------------------------------ model

TEST(TreeModelTest, TitleMacros) {
  // The %AUTO% counter is global and only reset here: the two %AUTO% macros in the cases take 0
  // and 1, so the node added later gets 2.
  AutoNumber = 0;
  struct Case {
    const char* title;
    const char* expected;
  } cases[] = {
      {"plain", "plain"},
      {"x%foo%y", "xFOOy"},
      {"a%%b", "ab"},
      {"abc%def", "abcef"},
      {"%AUTO%-%auto%", "0-1"},
      {"%name%", "TreeClass"},
      {"%abcdefghijklmnopqrstuvwxyz1234%", "ABCDEFGHIJKLMNOPQRSTUVWXY1234"},
  };
  // Per the cases, "%%" yields nothing, a lone % with no closing one drops the character after it,
  // macro names ignore case, and %name% gives the class name.
  for (const Case& c : cases)
    EXPECT_EQ(TreeClass(nullptr, c.title).Title, c.expected) << c.title;

  // The tree's title becomes its class name, TTree, which %this% then shows in a child's title;
  // AddNode's last argument makes a TTreeDir when true and a TTreeFile when false.
  TTree tree(nullptr, nullptr, nullptr, "%NAME%");
  EXPECT_EQ(tree.Title, "TTree");
  EXPECT_EQ(tree.AddNode("%name% of %this%", "", false)->Title, "TTreeFile of TTree");
  EXPECT_EQ(tree.AddNode("%NAME%", "", true)->Title, "TTreeDir");
  EXPECT_EQ(tree.AddNode("%AUTO%", "", false)->Title, "2");
  // Date and time are not fixed, so only their shape is checked: dd.mm.yyyy, then h:mm:ss.
  EXPECT_TRUE(std::regex_match(TreeClass(nullptr, "%DATE% %TIME%").Title,
                               std::regex(R"(\d\d\.\d\d\.\d{4} \d{1,2}:\d\d:\d\d)")));
}

TEST(TreeModelTest, Masks) {
  struct Case {
    const char* text;
    const char* mask;
    bool matches;
  } cases[] = {
      {"7\xC6", "#@", true}, {"abcd", "*c", true}, {"abc", "ab", true},  {"a", "a?", false},
      {"#1", "\\#", true},   {"11", "\\#", false}, {"ab", "ab*", false}, {"", "", true},
      {"x", "", true},       {"a1", "@#", true},   {"1a", "@#", false},  {"abc", "a?c", true},
  };
  // As the cases show, a mask need only cover the start of the text ("abc" matches "ab"); # takes
  // a digit, @ a letter, ? any one character, * at least one character, a backslash makes the next
  // mask character literal, and an empty mask matches anything.
  for (const Case& c : cases) {
    EXPECT_EQ(TreeClass::MatchMask(c.text, c.mask), c.matches) << c.text << " / " << c.mask;
  }
}

TEST(TreeModelTest, ChildrenPathsAndPositions) {
  TTree tree(nullptr, nullptr, nullptr, "root");
  TreeClass* a = tree.AddNode("Abc", "", false);
  TreeClass* b = tree.AddNode("b", "", true);
  // IndexOfTitle is 1-based with 0 for no match, and folds ASCII case only, so "aBC" finds "Abc"
  // at 1.
  EXPECT_EQ(tree.IndexOfTitle("aBC"), 1);
  EXPECT_EQ(tree.IndexOfTitle(Cp("\xD0\xB1")), 0);
  TreeClass* ru = tree.AddNode(Cp("Ёж"), "", false);
  EXPECT_EQ(tree.IndexOfTitle(Cp("Ёж")), 3);
  EXPECT_EQ(tree.IndexOfTitle(Cp("ёж")), 0);  // Cyrillic is not folded
  // ChildAt is 1-based too: 0 gives the node itself, and one past the last child gives null.
  EXPECT_EQ(tree.ChildAt(0), &tree);
  EXPECT_EQ(tree.ChildAt(2), b);
  EXPECT_EQ(tree.ChildAt(4), nullptr);

  // Title paths: a leaf ends the walk; a path ending at a leaf places at the top.
  EXPECT_EQ(tree.FindPath("abc\\x"), a);
  TreeClass* inB = tree.AddNode("in b", "b", false);
  EXPECT_EQ(inB->Owner, b);
  EXPECT_EQ(tree.FindPath("B\\IN B"), inB);
  // "abc" ends at a leaf, so "top" lands in the tree itself, its fourth child after Abc, b and Ёж.
  tree.AddNode("top", "abc", false);
  EXPECT_EQ(tree.ChildCount, 4u);

  // Numeric paths: >0 is the tree, ">2\\" the second child, a leaf places beside it.
  tree.AddNode("zero", ">0", false);
  // ">0" names the tree, so "zero" becomes its fifth child.
  EXPECT_EQ(tree.ChildCount, 5u);
  tree.AddNode("second", ">2\\", false);
  EXPECT_EQ(b->AsDir()->ChildCount, 2u);
  // ">1" names Abc, a leaf, so "beside" goes into its owner, the tree, making six.
  tree.AddNode("beside", ">1", false);
  EXPECT_EQ(tree.ChildCount, 6u);
  // A number that cannot be read throws before anything is added, so the count stays at six.
  EXPECT_THROW(tree.AddNode("bad", ">x", false), dbf::ConversionError);
  EXPECT_EQ(tree.ChildCount, 6u);

  // Insert before the last entry, or at the end.
  TreeDir dir(nullptr, "d");
  TreeClass one(nullptr, "1"), two(nullptr, "2"), three(nullptr, "3");
  dir.Append(&one);
  dir.Append(&two);
  // Inserting at ChildCount places before the last entry, so three goes between one and two; only
  // a position past the end appends.
  dir.Insert(dir.ChildCount, &three);
  EXPECT_EQ(dir.Children, (std::vector<TreeClass*>{&one, &three, &two}));
  // UINT32_MAX appends, and a null node still counts as an entry.
  dir.Insert(UINT32_MAX, nullptr);  // an empty entry
  EXPECT_EQ(dir.ChildCount, 4u);
  EXPECT_EQ(ru->Owner, &tree);
}

TEST(TreeModelTest, ExpandCountFilterTagsAndClones) {
  TTree tree(nullptr, nullptr, nullptr, "root");
  BuildHelpTree(tree);
  // A collapsed root shows none of its children; expanded, its two first-level entries count, and
  // expanding Операторы adds its two.
  EXPECT_EQ(tree.CountShown(), 0u);
  tree.SetExpanded(true);
  EXPECT_EQ(tree.CountShown(), 2u);
  auto* ops = tree.ChildAt(2)->AsDir();
  ops->SetExpanded(true);
  EXPECT_EQ(tree.CountShown(), 4u);
  tree.SetExpanded(false);
  // Collapsing keeps the children's own expanded flags, so expanding again restores the count of
  // 4.
  tree.SetExpanded(true);  // the subtree comes back as it was left
  EXPECT_EQ(tree.CountShown(), 4u);

  // The filter sets Matched on every node; which titles "=" matches is given by the cases below,
  // not by a plain substring test, since "<> / !=" stays unmatched.
  tree.ApplyFilter("=");
  auto* single = ops->ChildAt(1)->AsDir();
  EXPECT_TRUE(tree.Matched);  // through its children
  EXPECT_TRUE(ops->Matched);
  EXPECT_TRUE(single->ChildAt(1)->Matched);   // "= / equ"
  EXPECT_TRUE(single->ChildAt(3)->Matched);   // "=>"
  EXPECT_FALSE(single->ChildAt(2)->Matched);  // "<> / !="
  EXPECT_FALSE(tree.ChildAt(1)->Matched);     // "Синтаксис описания"
  // An empty filter matches every node again.
  tree.ApplyFilter("");
  EXPECT_TRUE(tree.ChildAt(1)->Matched);

  TTree tagged(nullptr, nullptr, nullptr, "t");
  TTreeFile leaf(nullptr, "leaf");
  TTreeDir sub(nullptr, "sub");
  TTreeFile deep(nullptr, "deep");
  // InsertAtPath takes a position, the node, a tag and a path; ">2" names sub, the second child,
  // so deep goes inside it.
  tagged.InsertAtPath(UINT32_MAX, &leaf, 7, "");
  tagged.InsertAtPath(UINT32_MAX, &sub, 9, "");
  tagged.InsertAtPath(UINT32_MAX, &deep, 11, ">2");
  // A null entry, which CollectTags has to pass over.
  tagged.Append(nullptr);
  EXPECT_EQ(tagged.CollectTags(), (VPArray{7, 11}));  // a branch's own tag is not collected
  // LastAdded follows the last InsertAtPath, not the Append of the null entry.
  EXPECT_EQ(tagged.LastAdded, &deep);

  // With a null target CloneInto makes a new node, owned here by the unique_ptr.
  std::unique_ptr<TreeClass> copy(sub.CloneInto(nullptr));
  EXPECT_EQ(copy->AsDir()->Children, sub.Children);  // shared, not copied
  TreeClass plain(nullptr, "plain");
  // Neither a bare TreeClass nor a plain TreeDir takes the clone: both throw InvalidTypeError.
  EXPECT_THROW(sub.CloneInto(&plain), InvalidTypeError);
  TreeDir notDrawn(nullptr, "dir");
  EXPECT_THROW(sub.CloneInto(&notDrawn), InvalidTypeError);

  // A chain through a plain TreeDir reaches no tree.
  TreeDir middle(nullptr, "middle");
  tree.Append(&middle);
  TTreeDir below(nullptr, "below");
  middle.Append(&below);
  EXPECT_EQ(below.FindRoot(), nullptr);
  // ops hangs from the tree through TTreeDir links only, and so finds it.
  EXPECT_EQ(ops->FindRoot(), &tree);
}

// ------------------------------------------------------------ drawing

class DrawTest : public testing_support::TableTest {
 protected:
  // Opening the log first lets reports made while the tree is built or drawn land in this file;
  // the surface is fixed at 153 by 217 pixels.
  void SetUp() override {
    TableTest::SetUp();
    OpenLog(Path("ErrorFileLog.log"));
    tree = std::make_unique<TTree>(&surface, &horz, &vert, Cp("Справка"));
    tree->SurfaceHeight = [] { return 217; };
    tree->SurfaceWidth = [] { return 153; };
    BuildHelpTree(*tree);
  }
  void TearDown() override {
    // The tree is destroyed while the log is still open, before the table fixture's own teardown.
    tree.reset();
    CloseLog();
    TableTest::TearDown();
  }
  // Splits the log on CRLF, dropping any tail without one, and converts each line from CP1251.
  Strings LogLines() {
    const std::string text =
        testing_support::Str(testing_support::ReadBytes(Path("ErrorFileLog.log")), 0,
                             testing_support::ReadBytes(Path("ErrorFileLog.log")).size());
    Strings lines;
    for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
      lines.push_back(dbf::Cp1251ToUtf8(text.substr(at, end - at)));
    }
    return lines;
  }
  FakeSurface surface;
  FakeBar horz;
  FakeBar vert;
  std::unique_ptr<TTree> tree;
};

TEST_F(DrawTest, BindingAndTheFirstDraw) {
  // Binding the bars alone sets the horizontal range to 2048 and puts a single pixel at x 0,
  // before any Redraw.
  EXPECT_EQ(horz.max, 2048);
  ASSERT_EQ(surface.pixels.size(), 1u);
  EXPECT_EQ(surface.pixels[0].x, 0);
  tree->Redraw();
  // A fresh tree selects its root, drawn at 2,2; the vertical range stays 0 while it is collapsed.
  EXPECT_EQ(surface.Rows(), (Strings{"2,2 Справка *"}));
  EXPECT_EQ(tree->SelectedNode, tree.get());
  EXPECT_EQ(vert.max, 0);
  tree->SetExpanded(true);
  tree->Redraw();
  // Rows step 16 pixels down, the text height, and each level indents 20: root at 2,2, its
  // children at 22,18 and 22,34.
  EXPECT_EQ(surface.Rows(),
            (Strings{"2,2 Справка *", "22,18 Синтаксис описания", "22,34 Операторы"}));
  EXPECT_EQ(vert.max, 4);
}

TEST_F(DrawTest, ClicksSelectRowsTwoUnitsEach) {
  tree->SetExpanded(true);
  tree->ChildAt(2)->AsDir()->SetExpanded(true);
  tree->ChildAt(2)->AsDir()->ChildAt(1)->AsDir()->SetExpanded(true);
  tree->Redraw();
  ASSERT_GT(vert.max, 6);
  struct Case {
    int bar;
    int y;
    std::uint32_t row;
  } cases[] = {{3, 30, 3}, {0, 16, 1}, {0, 15, 0}, {1, 7, 0}, {1, 8, 1}};
  for (const Case& c : cases) {
    vert.Move(c.bar);
    tree->ClickAt(100, c.y);
    EXPECT_EQ(tree->SelectedRow, c.row) << c.bar << " " << c.y;
  }
  // Shifted up by 3 units of 8 pixels: the root row (at -22) is outside
  // the band, the next row is drawn at -6.
  vert.Move(3);
  EXPECT_EQ(surface.Rows()[0], "22,-6 Синтаксис описания *");  // row 1, selected last
  // Row 4 is the first operator leaf: highlighted, selected, at x 62.
  vert.Move(0);
  // Unscrolled, y 64 is row 4; at depth three the text sits at x 2 + 3 × 20 = 62 and y 2 + 4 × 16
  // = 66.
  tree->ClickAt(100, 4 * 16);
  EXPECT_EQ(dbf::Cp1251ToUtf8(tree->SelectedNode->Title), "= / equ");
  EXPECT_EQ(tree->SelectedX, 62u);
  EXPECT_EQ(surface.Rows()[4], "62,66 = / equ *");
}

TEST_F(DrawTest, ClickBelowTheLastRowKeepsTheSelection) {
  tree->SetExpanded(true);
  tree->Redraw();
  tree->ClickAt(100, 16);
  TreeClass* before = tree->SelectedNode;
  // Row 200 / 16 = 12 lies past the three drawn rows: SelectedRow takes it, but the node stays and
  // no row is highlighted.
  tree->ClickAt(100, 200);
  EXPECT_EQ(tree->SelectedNode, before);
  EXPECT_EQ(tree->SelectedRow, 12u);
  for (const auto& t : surface.texts)
    EXPECT_FALSE(t.selected) << t.text;
}

TEST_F(DrawTest, CollapsingPullsTheBarBack) {
  tree->SetExpanded(true);
  auto* ops = tree->ChildAt(2)->AsDir();
  ops->SetExpanded(true);
  ops->ChildAt(1)->AsDir()->SetExpanded(true);
  tree->Redraw();
  // Scrolling to the bottom first lets the collapse show the position being clamped.
  vert.Move(vert.max);
  ops->SetExpanded(false);
  tree->Redraw();
  // SetMax pulls the position down through Move, which fires OnChange and redraws at the new
  // position.
  EXPECT_EQ(vert.max, 4);
  EXPECT_EQ(vert.position, 4);
  // Drawn again at the new position: 4 units of 8 pixels up.
  EXPECT_EQ(surface.Rows()[0], "22,-14 Синтаксис описания");
}

TEST_F(DrawTest, MissingPiecesAreLogged) {
  tree->SetExpanded(true);
  // A null entry in a branch is drawn as ERROR:NULL at its depth and logged.
  tree->ChildAt(1)->AsDir()->Append(nullptr);
  tree->ChildAt(1)->AsDir()->SetExpanded(true);
  tree->Append(nullptr);
  tree->Redraw();
  const Strings rows = surface.Rows();
  // Row 5 sits at y 2 + 5 × 16 = 82 and x 2 + 2 × 20 = 42, depth two; the root's null is drawn
  // last, at depth one, y 114.
  EXPECT_EQ(rows[5], "42,82 ERROR:NULL");
  EXPECT_EQ(rows.back(), "22,114 ERROR:NULL");
  Strings log = LogLines();
  ASSERT_EQ(log.size(), 3u);
  // The first line is the start line written on opening, stamped with time and date.
  EXPECT_TRUE(
      std::regex_match(log[0], std::regex(R"(# open in \[\d{1,2}:\d\d:\d\d/\d\d\.\d\d\.\d{4}\])")));
  // Each report gives the node's title in brackets, the method with its arguments, then the
  // message in braces.
  EXPECT_EQ(log[1], "[Синтаксис описания].Draw(217,42,98,5,0){#Error: Null pointer /\"nil\"}");
  EXPECT_EQ(log[2], "[Справка]._Draw(22,130){#Error: Null pointer /\"nil\"}");

  // A tree with no surface logs Not Canvas both on Redraw and on a direct _Draw.
  TTree bare(nullptr, nullptr, nullptr, "bare");
  bare.Redraw();
  bare._Draw(-1, 5);
  FakeSurface other;
  // A surface without bars still draws, but logs one line for each missing bar.
  TTree noBars(&other, nullptr, nullptr, "nobars");
  noBars.SurfaceHeight = [] { return 100; };
  noBars.Redraw();
  TreeDir plain(nullptr, "plain");
  TTreeDir orphan(nullptr, "orphan");
  plain.Append(&orphan);
  std::uint32_t sx = 0;
  int y = 5;
  // An orphan whose chain reaches no tree logs the missing tree and draws nothing, handing back
  // its fourth argument, 7.
  EXPECT_EQ(orphan.Draw(100, 3, y, 7, 0, sx), 7);
  log = LogLines();
  // Lines past the first three come in the order the calls were made.
  EXPECT_EQ(Strings(log.begin() + 3, log.end()),
            (Strings{"[bare].change(TTree){Not Canvas}", "[bare]._Draw(-1,5){#Error: not Canvas}",
                     "[nobars].change(TTree){Null sbx /\"nil\"}",
                     "[nobars].change(TTree){Null sby /\"nil\"}", "[orphan].P_C{Null T_T /\"nil\"}",
                     "[orphan].Draw(100,3,5,7,0){#Error: not Canvas}"}));
}

TEST_F(DrawTest, ScrollBarChangesDrawWithTheirTypeName) {
  tree->SetExpanded(true);
  tree->Redraw();
  horz.Move(10);
  // Horizontal scrolling moves by whole pixels: position 10 shifts the root's x from 2 to -8.
  EXPECT_EQ(surface.texts[0].x, 2 - 10);
  FakeSurface other;
  TTree noCanvasBars(nullptr, &horz, nullptr, "nc");
  // horz, now bound to nc, a tree with no surface, has its change logged under nc with the bar's
  // type name.
  horz.Move(3);
  EXPECT_EQ(LogLines().back(), "[nc].change(TScrollBar){Not Canvas}");
}

using LogTest = testing_support::TableTest;

TEST_F(LogTest, StartLinesAreAppended) {
  const std::string path = Path("ErrorFileLog.log");
  // Each OpenLog appends a start line; an existing log is never truncated.
  OpenLog(path);
  CloseLog();
  OpenLog(path);
  WriteLog(Cp("строка"));
  CloseLog();
  testing_support::Bytes b = testing_support::ReadBytes(path);
  std::string text(b.begin(), b.end());
  const std::regex start(R"(# open in \[\d{1,2}:\d\d:\d\d/\d\d\.\d\d\.\d{4}\]\r\n)");
  EXPECT_TRUE(std::regex_search(text, start));
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), start), {}), 2);
  // The six Cyrillic letters take one byte each in CP1251, plus CRLF: the last 8 bytes.
  EXPECT_EQ(text.substr(text.size() - 8), Cp("строка") + "\r\n");

  testing_support::WriteBytes(path, {'t', 'a', 'i', 'l'});
  // A file not ending in CRLF gets the start line right after its bytes: "tail", then "# open in".
  OpenLog(path);
  CloseLog();
  b = testing_support::ReadBytes(path);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 13), "tail# open in");

  // A log in a folder that does not exist throws FileError from OpenLog.
  EXPECT_THROW(OpenLog(Path("no/such.log")), dbf::FileError);
}

}  // namespace

namespace {

TEST(TopicsTest, EveryLeafHasItsTextExactly) {
  TTree tree(nullptr, nullptr, nullptr, "root");
  BuildHelpTree(tree);
  int leaves = 0;
  // Walks the whole tree: every leaf must have a topic text, and no branch but Операторы may have
  // one.
  std::function<void(TreeDir&)> walk = [&](TreeDir& dir) {
    for (TreeClass* c : dir.Children) {
      if (TreeDir* d = c->AsDir()) {
        EXPECT_FALSE(TopicText(c->Title).has_value() && c->Title != Cp("Операторы"));
        walk(*d);
      } else {
        ++leaves;
        EXPECT_TRUE(TopicText(c->Title).has_value()) << dbf::Cp1251ToUtf8(c->Title);
      }
    }
  };
  walk(tree);
  EXPECT_EQ(leaves, 19);
  EXPECT_EQ(TopicText(Cp("in / :")),
            Cp("Вхождит ли в серию значений\r\n\r\nПримеры:\r\n \"k\" in {\"k\",\"L\",\"067\","
               "\"hjt\"} //true\r\n \"OP\" in {\"k\",\"L\",\"067\",\"hjt\"} //false\r\n \"L\" : "
               "{\"k\",\"L\",\"067\",\"hjt\"} //true\r\n \"67\" : {\"k\",\"L\",\"067\",\"hjt\"} "
               "//false\r\n"));
  // In CP1251 each of these 30 characters is one byte, so the 30-byte prefix is exactly the first
  // sentence.
  EXPECT_EQ(TopicText(Cp("<=")).value().substr(0, 30), Cp("Относительное вхождение 2 в 1."));
  // A title with no topic gives nullopt, not an empty text.
  EXPECT_EQ(TopicText(Cp("нет такой")), std::nullopt);
}

// The log writes through the files it is handed: what cannot be opened or
// written is reported, naming the log.
TEST_F(LogTest, FailuresToOpenOrWriteAreReported) {
  using testing_support::MemoryFiles;
  struct Case {
    const char* what;
    std::function<void(MemoryFiles&)> fail;
    bool onOpen;
    std::string reason;
  };
  const Case cases[] = {
      {"no file can be made", [](MemoryFiles& fs) { fs.refuseCreate.insert("e.log"); }, true,
       "Permission denied"},
      {"a full disk on the start line", [](MemoryFiles& fs) { fs.writeBudget = 10; }, true,
       "No space left on device"},
      {"a failed write of a line",
       [](MemoryFiles& fs) {
         fs.writeBudget = 34;  // the start line, not the next
         fs.writeError = EIO;
       },
       false, "Input/output error"},
  };
  // Each case gets fresh MemoryFiles, so one case's failure never carries into the next, and
  // CloseLog ends each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    c.fail(files);
    try {
      // Opening writes the start line at once, so a refused create or a 10-byte budget fails here;
      // with 34 bytes the 32- or 33-byte start line fits, and the 22 bytes of "[t].Draw{Not
      // Canvas}" with CRLF do not.
      OpenLog("e.log", files);
      EXPECT_FALSE(c.onOpen) << "no error on opening";
      WriteLog("[t].Draw{Not Canvas}");
      ADD_FAILURE() << "no error on writing";
    } catch (const dbf::FileError& e) {
      EXPECT_EQ(e.path(), "e.log");
      // reason() is the system text of the errno value: EACCES, ENOSPC and EIO here.
      EXPECT_EQ(e.reason(), c.reason);
    }
    CloseLog();
  }
}

// A log opened on a dry run's files keeps its lines in memory.
TEST_F(LogTest, ADryRunWritesNoLogToDisk) {
  const std::string kept = Path("kept.log");
  testing_support::WriteBytes(kept, {'o', 'l', 'd'});
  const std::string fresh = Path("fresh.log");
  // The dry-run layer wraps the real file system: what is written through it reads back through
  // it, but leaves the disk as it was.
  const auto dryRun = dbf::MakeDryRunFileSystem(dbf::OsFileSystem());
  for (const std::string& path : {kept, fresh}) {
    OpenLog(path, *dryRun);
    WriteLog("line");
    CloseLog();
    int err = 0;
    const auto log = dryRun->Open(path, dbf::OpenFor::kRead, err);
    ASSERT_TRUE(log);
    const std::string text = testing_support::ReadWhole(*log);
    // Only the end is checked: "line" and CRLF are the last 6 bytes.
    EXPECT_EQ(text.substr(text.size() - 6), "line\r\n");
  }
  EXPECT_EQ(testing_support::ReadBytes(kept), (testing_support::Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace
