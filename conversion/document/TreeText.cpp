#include "TreeText.h"

#include "EscapeControls.h"

#include <algorithm>

namespace tavrin {

namespace {

// The pieces of a node's tree item text, in order: the one place that says
// what an item shows. The fixed pieces, printable ASCII, go to `fixed`; the
// node's names and values to `text`. A fixed piece stands between any two
// of them, and every sequence escaping replaces is one control byte or a
// lead byte followed by bytes above 0x7F: none spans two pieces, so the
// texts escaped one by one make the item's text escaped whole.
template <typename Fixed, typename Text>
void ForEachItemPiece(XmlNode node, Fixed&& fixed, Text&& text)
{
    text(node.Name());
    const std::size_t count = node.AttributeCount();
    if (count == 0) {
        fixed(" = ");
        text(node.Value());
        return;
    }
    fixed("  ");
    for (std::size_t i = 0; i < count; ++i) {
        const XmlAttribute attr = node.Attribute(i);
        fixed(" (");
        text(attr.name);
        fixed(" = \"");
        text(attr.value);
        fixed("\") ");
    }
}

} // namespace

void AppendTreeItemText(XmlNode node, std::string& out)
{
    auto append = [&](std::string_view piece) { out += piece; };
    ForEachItemPiece(node, append, append);
}

std::string TreeItemText(XmlNode node)
{
    std::string text;
    AppendTreeItemText(node, text);
    return text;
}

void MakeTreeLine(XmlNode node, std::size_t depth, std::size_t indentPerLevel, std::string& line)
{
    line.assign(depth * indentPerLevel, ' ');
    ForEachItemPiece(
        node, [&](std::string_view piece) { line += piece; },
        [&](std::string_view piece) { AppendEscapedControls(piece, line); });
    line += '\n';
}

namespace {

// The size of a line whose names and values count `textSize(text)` bytes.
template <typename TextSize>
std::uint64_t LineSize(XmlNode node, std::size_t depth, std::size_t indentPerLevel, const TextSize& textSize)
{
    std::uint64_t size = std::uint64_t{depth} * indentPerLevel + 1; // the indentation and the line feed
    ForEachItemPiece(
        node, [&](std::string_view piece) { size += piece.size(); },
        [&](std::string_view piece) { size += textSize(piece); });
    return size;
}

template <typename TextSize>
std::uint64_t CountPrintedTree(const XmlDoc& doc, std::size_t indentPerLevel, std::uint64_t limit, XmlNode* passedAt,
                               const TextSize& textSize)
{
    std::uint64_t size = 0;
    // The outermost entity reference above the item (or the item itself),
    // and its depth: the walk leaves it for an item no deeper.
    XmlNode reference;
    std::size_t referenceDepth = 0;
    ForEachTreeItem(doc, [&](XmlNode node, std::size_t depth) {
        if (size > limit)
            return; // the walk goes on, but nothing more is counted
        if (reference && depth <= referenceDepth)
            reference = XmlNode();
        if (!reference && node.Kind() == NodeKind::EntityReference) {
            reference = node;
            referenceDepth = depth;
        }
        size += LineSize(node, depth, indentPerLevel, textSize);
        if (size > limit && passedAt)
            *passedAt = reference ? reference : node;
    });
    return std::min(size, limit + 1);
}

} // namespace

std::uint64_t TreeLineSize(XmlNode node, std::size_t depth, std::size_t indentPerLevel)
{
    return LineSize(node, depth, indentPerLevel, [](std::string_view text) { return EscapedControlsSize(text); });
}

std::uint64_t PrintedTreeSize(const XmlDoc& doc, std::size_t indentPerLevel, std::uint64_t limit,
                              XmlNode* passedAt)
{
    // A project file's names and values hold nothing that escaping changes,
    // as a rule, or very little: one look at all of them at once finds
    // where escaping replaces anything in them, and only the names and
    // values that reach into that span are looked at one by one.
    const std::string_view texts = doc.Texts();
    const EscapedSpan span = FindEscapedSpan(texts);
    const auto plainSize = [](std::string_view text) { return text.size(); };
    if (span.begin == span.end)
        return CountPrintedTree(doc, indentPerLevel, limit, passedAt, plainSize);
    const auto escapedSize = [&](std::string_view text) {
        const auto at = static_cast<std::size_t>(text.data() - texts.data());
        return at + text.size() <= span.begin || at >= span.end ? text.size() : EscapedControlsSize(text);
    };
    return CountPrintedTree(doc, indentPerLevel, limit, passedAt, escapedSize);
}

std::uint64_t TreePrintLimit(const XmlDoc& doc, std::uint64_t indentPerLevel)
{
    // Levels 1 to kMaxDepth are indented by 0 to kMaxDepth - 1 steps.
    constexpr std::uint64_t kDeepestChainSteps = XmlDoc::kMaxDepth * (XmlDoc::kMaxDepth - 1) / 2;
    return doc.ExpansionLimit() + indentPerLevel * kDeepestChainSteps;
}

} // namespace tavrin
