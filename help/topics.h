// The topics of the formula help: the tree the help window shows and the
// text of each leaf (code page 1251, lines ended by CR LF).
#pragma once

#include <optional>
#include <string>

#include "help/trees.h"

namespace trees {

// Adds the 23 topics to a fresh tree, in the order the window shows them.
void BuildHelpTree(TTree& tree);
// The text of a leaf by its exact title; nullopt for any other title.
std::optional<std::string> TopicText(const std::string& title);

}  // namespace trees
