#pragma once

#include "XmlDoc.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

// The text of a node's tree item: "name" followed by "  " and
// " (attr = \"value\") " per attribute for a node with attributes, otherwise
// "name = value".
std::string TreeItemText(XmlNode node);
// The same, appended to `out` (no allocation when `out` has room).
void AppendTreeItemText(XmlNode node, std::string& out);

// One line of the printed tree: `depth` x `indentPerLevel` spaces, the
// item's text with its control characters escaped (EscapeControls), a line
// feed. Replaces what `line` held.
void MakeTreeLine(XmlNode node, std::size_t depth, std::size_t indentPerLevel, std::string& line);

// The size in bytes of every line of the printed tree; once it passes
// `limit`, counting stops and the result is limit + 1. `passedAt`, when
// given, is then set to the node of the document that passes it: the item
// whose line passes it, or the entity reference in whose content that item
// lies (content shared by references belongs to no one place in the file).
std::uint64_t PrintedTreeSize(const XmlDoc& doc, std::size_t indentPerLevel, std::uint64_t limit,
                              XmlNode* passedAt = nullptr);

// The most that the items of `doc` may take when printed one per line and
// indented by `indentPerLevel` characters per level: the document's
// expansion bound (XmlDoc::ExpansionLimit) plus the indentation of a chain
// nested as deep as a document may go, so that every document within the
// parser's bound on depth can be printed.
std::uint64_t TreePrintLimit(const XmlDoc& doc, std::uint64_t indentPerLevel);

using NodeVisitor = std::function<void(XmlNode node, std::size_t depth)>;

// Walks `first` and its following siblings at depth 0, each followed by its
// descendants, in document order. Iterative, so the depth of the document
// does not matter.
void ForEachNodeFrom(XmlNode first, const NodeVisitor& visit);

// Walks the items the tree view shows: from the document element on.
void ForEachTreeItem(const XmlDoc& doc, const NodeVisitor& visit);

} // namespace tavrin
