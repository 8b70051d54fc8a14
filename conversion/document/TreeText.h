#pragma once

#include "XmlDoc.h"

#include <functional>
#include <string>

namespace tavrin {

// The text of a node's tree item: "name" followed by "  " and
// " (attr = \"value\") " per attribute for a node with attributes, otherwise
// "name = value".
std::string TreeItemText(XmlNode node);
// The same, appended to `out` (no allocation when `out` has room).
void AppendTreeItemText(XmlNode node, std::string& out);

using NodeVisitor = std::function<void(XmlNode node, std::size_t depth)>;

// Walks `first` and its following siblings at depth 0, each followed by its
// descendants, in document order. Iterative, so the depth of the document
// does not matter.
void ForEachNodeFrom(XmlNode first, const NodeVisitor& visit);

// Walks the items the tree view shows: from the document element on.
void ForEachTreeItem(const XmlDoc& doc, const NodeVisitor& visit);

} // namespace tavrin
