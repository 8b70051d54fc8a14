#pragma once

#include "XmlDoc.h"

#include <cstdint>
#include <string>
#include <vector>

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

// The size of the line MakeTreeLine makes, from the sizes of the item's
// names and values (and of their escapes) without making it.
std::uint64_t TreeLineSize(XmlNode node, std::size_t depth, std::size_t indentPerLevel);

// The size in bytes of every line of the printed tree, line by line as
// TreeLineSize counts it (a small fraction of the cost of printing); once it
// passes `limit`, counting stops and the result is limit + 1. `passedAt`, when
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

// Walks `first` and its following siblings at depth 0, each followed by its
// descendants, in document order, calling visit(node, depth). Iterative, so
// the depth of the document does not matter; a template, so that a walk
// over every node costs no call per node beyond the visit's own.
template <typename Visit>
void ForEachNodeFrom(XmlNode first, Visit&& visit)
{
    // Depth-first with an explicit stack of "next node to visit" per level.
    std::vector<XmlNode> pending;
    if (first)
        pending.push_back(first);
    while (!pending.empty()) {
        XmlNode node = pending.back();
        if (!node) {
            pending.pop_back();
            continue;
        }
        visit(node, pending.size() - 1);
        pending.back() = node.NextSibling();
        if (XmlNode child = node.FirstChild())
            pending.push_back(child);
    }
}

// Walks the items the tree view shows: from the document element on.
template <typename Visit>
void ForEachTreeItem(const XmlDoc& doc, Visit&& visit)
{
    ForEachNodeFrom(doc.DocumentElement(), visit);
}

} // namespace tavrin
