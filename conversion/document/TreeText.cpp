#include "TreeText.h"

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
