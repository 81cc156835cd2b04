/*
 * Builds the help tree from a fixed table and finds each leaf's text by its title. BuildHelpTree
 * adds the table's rows in order through TTree::AddNode, each UTF-8 title converted to code page
 * 1251. A row's path places it by 1-based child numbers counted among the nodes already added, so
 * a branch's row must come before its children. TopicText works the other way: it turns a code
 * page 1251 title into UTF-8, looks it up in the text map, and turns the text found back into code
 * page 1251.
 */
#include "help/topics.h"

#include <map>

#include "dbf/dbf.h"

namespace trees {

namespace {

// One row of the table. Its place in kNodes is its place among its siblings, because AddNode
// appends each node at the end of its branch.
struct Node {
  const char* title;
  // Empty puts the node at the root. Otherwise the path is '>' followed by backslash-separated
  // 1-based child numbers from the root, so ">2\1" is the first child of the root's second child:
  // the branch of one-dimensional conditions.
  const char* path;
  // True makes a branch (TTreeDir), false a leaf (TTreeFile).
  bool branch;
};

// Titles are written in UTF-8 here and stored in code page 1251.
constexpr Node kNodes[] = {
    {"Синтаксис описания", "", true},
    {"Общий синтаксис", ">1", false},
    {"Значения и поля", ">1", false},
    {"Операторы", ">1", false},
    {"Операторы", "", true},
    {"Одномерные условия", ">2", true},
    {"= / equ", ">2\\1", false},
    {"<> / !=", ">2\\1", false},
    {"=>", ">2\\1", false},
    {"<=", ">2\\1", false},
    {"==", ">2\\1", false},
    {"!==", ">2\\1", false},
    {"==>", ">2\\1", false},
    {"<==", ">2\\1", false},
    {"in / :", ">2\\1", false},
    {">", ">2\\1", false},
    {"<", ">2\\1", false},
    {">=", ">2\\1", false},
    {"=<", ">2\\1", false},
    {"Многомерные условия", ">2", true},
    {"&& / and", ">2\\2", false},
    {"|| / or", ">2\\2", false},
    {"^^ / xor", ">2\\2", false},
};

// The texts exactly as the help shows them, slips of spelling included.
const std::map<std::string, std::string>& Texts() {
  // Built once on the first call and never freed, so no destructor for it runs at exit. Keys are
  // UTF-8 titles. "Операторы" is the title of both a root branch and a leaf; this one key serves
  // the leaf, since the window shows no text for a branch.
  static const auto* texts = new std::map<std::string, std::string>{
      {"Общий синтаксис",
       "<V> <D> <V> [<L> <V> <D> <V> [<L>...]]\r\n\r\n<V> - значение, поле или серия "
       "значений\r\n<D> - одномерный оператор\r\n<L> - многомерный оператор"},
      {"Значения и поля",
       "Поля:\r\n [имя_поля]\r\n\r\nИмя_поля - имя поля из основной БД\r\n\r\nЗначения:\r\n "
       "\"значение\"\r\n\r\nЗначение должно заключаться в кавчках\r\n\r\nСерия значений:\r\n "
       "{<V>[,<V>[,...]]}\r\n\r\n<V> - может быть полем или значением"},
      {"Операторы",
       " Рассматриваются операторы одномерного\r\nи многомерного условия.\r\n Под одномерным "
       "условием предпологается\r\nусловие которое сравнивает два исходных\r\nисточника (исходный "
       "источник представляет\r\nполе,значение или серию значений). Так же\r\nоно является "
       "побочным источником.\r\n Под многомерным условием предпологается\r\nусловие которое "
       "сравнивает два побочных\r\nисточника.\r\n\r\nК одномерным операторам относятся:\r\n =, "
       "equ, <>, !=, =>, <=, ==, !==, ==>, <==,\r\n in, :, >, <, >=, =<\r\nК многомерным "
       "операторам относятся:\r\n &&, and, ||, or, ^^, xor"},
      {"= / equ",
       "Относительная эквивалентность.\r\n\r\nПримеры:\r\n \"gfh\" = \"GfH\"   //true\r\n \"cmd\" "
       "= \"cmd\"   //true\r\n \"tEST\" = \"EST\"  //false\r\n \"tt\" equ \"TT\"   //true\r\n "
       "\"tet\" equ \"Rtet\" //false"},
      {"<> / !=",
       "Относительная не эквивалентность.\r\n\r\nПримеры:\r\n \"gfh\" != \"GfH\"  //false\r\n "
       "\"cmd\" != \"cmd\"  //false\r\n \"tEST\" != \"EST\" //true\r\n \"tt\" <> \"TT\"    "
       "//false\r\n \"tet\" <> \"Rtet\"  //true"},
      {"=>",
       "Относительное вхождение 1 во 2.\r\n\r\nПримеры:\r\n \"gfh\" => \"GfH\"  //true\r\n \"cmd\" "
       "=> \"cmd\"  //true\r\n \"tEST\" => \"EST\" //false\r\n \"tt\" => \"TT\"    //true\r\n "
       "\"tet\" => \"Rtet\"  //true"},
      {"<=",
       "Относительное вхождение 2 в 1.\r\n\r\nПримеры:\r\n \"gfh\" <= \"GfH\"  //true\r\n \"cmd\" "
       "<= \"cmd\"  //true\r\n \"tEST\" <= \"EST\" //true\r\n \"tt\" <= \"TT\"    //true\r\n "
       "\"tet\" <= \"Rtet\"  //fasle"},
      {"==",
       "Абсолютная эквивалентность.\r\n\r\nПримеры:\r\n \"gfh\" == \"GfH\"   //false\r\n \"cmd\" "
       "== \"cmd\"   //true\r\n \"tEST\" == \"EST\"  //false\r\n \"tt\" == \"TT\"   //fasle\r\n "
       "\"tet\" == \"Rtet\" //false"},
      {"!==",
       "Абсолютная не эквивалентность.\r\n\r\nПримеры:\r\n \"gfh\" !== \"GfH\"  //true\r\n \"cmd\" "
       "!== \"cmd\"  //false\r\n \"tEST\" !== \"EST\" //true\r\n \"tt\" !== \"TT\"    //true\r\n "
       "\"tet\" !== \"Rtet\" //true"},
      {"==>",
       "Абсолютное вхождение 1 во 2.\r\n\r\nПримеры:\r\n \"gfh\" ==> \"GfH\"  //false\r\n \"cmd\" "
       "==> \"cmd\"  //true\r\n \"tEST\" ==> \"EST\" //false\r\n \"tt\" ==> \"TT\"    //fasle\r\n "
       "\"tet\" ==> \"Rtet\"  //true"},
      {"<==",
       "Абсолютное вхождение 2 в 1.\r\n\r\nПримеры:\r\n \"gfh\" <= \"GfH\"  //false\r\n \"cmd\" <= "
       "\"cmd\"  //true\r\n \"tEST\" <= \"EST\" //true\r\n \"tt\" <= \"TT\"    //false\r\n \"tet\" "
       "<= \"Rtet\"  //fasle"},
      {"in / :",
       "Вхождит ли в серию значений\r\n\r\nПримеры:\r\n \"k\" in {\"k\",\"L\",\"067\",\"hjt\"} "
       "//true\r\n \"OP\" in {\"k\",\"L\",\"067\",\"hjt\"} //false\r\n \"L\" : "
       "{\"k\",\"L\",\"067\",\"hjt\"} //true\r\n \"67\" : {\"k\",\"L\",\"067\",\"hjt\"} "
       "//false\r\n"},
      {">",
       "Первое больше второго\r\nприменяется только для числовых значений\r\n\r\n \"06\" > \"5\"   "
       " //true\r\n \"65.5\" > \"65\" //true\r\n \"-6\" > \"-5\"   //false\r\n \"0\" > \"0\"     "
       "//false\r\n"},
      {"<",
       "Первое меньше второго\r\nприменяется только для числовых значений\r\n\r\n \"06\" < \"5\"   "
       " //false\r\n \"65.5\" < \"65\" //false\r\n \"-6\" < \"-5\"   //true\r\n \"0\" < \"0\"     "
       "//false\r\n"},
      {">=",
       "Первое больше или равно второму\r\nприменяется только для числовых значений\r\n\r\n \"06\" "
       ">= \"5\"    //true\r\n \"65.5\" >= \"65\" //true\r\n \"-6\" >= \"-5\"   //false\r\n \"0\" "
       ">= \"0\"     //true\r\n"},
      {"=<",
       "Первое меньше или равно второму\r\nприменяется только для числовых значений\r\n\r\n \"06\" "
       "=< \"5\"    //false\r\n \"65.5\" =< \"65\" //false\r\n \"-6\" =< \"-5\"   //true\r\n \"0\" "
       "=< \"0\"     //true\r\n"},
      {"&& / and",
       "логическое 'И'\r\n\r\n true && true //true\r\n false && true //false\r\n true and false "
       "//false\r\n false and false //false\r\n"},
      {"|| / or",
       "логическое 'ИЛИ'\r\n\r\n true || true //true\r\n false || true //true\r\n true or false "
       "//true\r\n false or false //false\r\n"},
      {"^^ / xor",
       "логическое 'ЛИБО'\r\n\r\n true ^^ true //false\r\n false ^^ true //true\r\n true xor false "
       "//true\r\n false xor false //false\r\n"},
  };
  return *texts;
}

}  // namespace

// The first root row is the branch that ">1" reaches and the fifth is the one ">2" reaches. ">2\1"
// and ">2\2" are the two branches added under it, so the order of the table is what makes these
// numbers resolve.
void BuildHelpTree(TTree& tree) {
  for (const Node& n : kNodes)
    tree.AddNode(dbf::Utf8ToCp1251(n.title), n.path, n.branch);
}

std::optional<std::string> TopicText(const std::string& title) {
  // Titles are compared exactly after conversion, so a title that differs in case or spacing is
  // not found.
  auto it = Texts().find(dbf::Cp1251ToUtf8(title));
  // Branch titles such as "Синтаксис описания" have no entry and give nullopt.
  if (it == Texts().end()) return std::nullopt;
  // Converted back to code page 1251, the encoding the tree and the window work in.
  return dbf::Utf8ToCp1251(it->second);
}

}  // namespace trees
