#include "TreeText.h"

#include "EscapeControls.h"

#include <algorithm>
#include <vector>

namespace tavrin {

void AppendTreeItemText(XmlNode node, std::string& out)
{
    out += node.Name();
    const std::size_t count = node.AttributeCount();
    if (count == 0) {
        out += " = ";
        out += node.Value();
        return;
    }
    out += "  ";
    for (std::size_t i = 0; i < count; ++i) {
        const XmlAttribute attr = node.Attribute(i);
        out += " (";
        out += attr.name;
        out += " = \"";
        out += attr.value;
        out += "\") ";
    }
}

std::string TreeItemText(XmlNode node)
{
    std::string text;
    AppendTreeItemText(node, text);
    return text;
}

void MakeTreeLine(XmlNode node, std::size_t depth, std::size_t indentPerLevel, std::string& line)
{
    thread_local std::string text;
    line.assign(depth * indentPerLevel, ' ');
    text.clear();
    AppendTreeItemText(node, text);
    AppendEscapedControls(text, line);
    line += '\n';
}

std::uint64_t PrintedTreeSize(const XmlDoc& doc, std::size_t indentPerLevel, std::uint64_t limit,
                              XmlNode* passedAt)
{
    std::uint64_t size = 0;
    std::string line;
    std::vector<XmlNode> path; // the item and the items above it
    ForEachTreeItem(doc, [&](XmlNode node, std::size_t depth) {
        if (size > limit)
            return; // the walk goes on, but nothing more is made
        path.resize(depth + 1);
        path[depth] = node;
        if (std::uint64_t{depth} * indentPerLevel > limit - size) {
            size = limit + 1;
        } else {
            MakeTreeLine(node, depth, indentPerLevel, line);
            size += line.size();
        }
        if (size > limit && passedAt) {
            *passedAt = node;
            for (const XmlNode& above : path) {
                if (above.Kind() == NodeKind::EntityReference) {
                    *passedAt = above;
                    break;
                }
            }
        }
    });
    return std::min(size, limit + 1);
}

std::uint64_t TreePrintLimit(const XmlDoc& doc, std::uint64_t indentPerLevel)
{
    // Levels 1 to kMaxDepth are indented by 0 to kMaxDepth - 1 steps.
    constexpr std::uint64_t kDeepestChainSteps = XmlDoc::kMaxDepth * (XmlDoc::kMaxDepth - 1) / 2;
    return doc.ExpansionLimit() + indentPerLevel * kDeepestChainSteps;
}

void ForEachNodeFrom(XmlNode first, const NodeVisitor& visit)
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

void ForEachTreeItem(const XmlDoc& doc, const NodeVisitor& visit)
{
    ForEachNodeFrom(doc.DocumentElement(), visit);
}

} // namespace tavrin
