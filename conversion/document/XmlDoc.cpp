/*
 * Resets a document to its starting state, finds children and attributes by name, and turns a path
 * into a URI. Names and values are offsets into the shared pool_, so lookups compare views of it.
 * Each lookup is a linear scan that stops at the first match.
 */
#include "XmlDoc.h"

#include "XmlLimits.h"

namespace tavrin {

XmlDoc::XmlDoc()
{
    Clear();
}

void XmlDoc::Clear()
{
    nodes_.clear();
    attributes_.clear();
    pool_.clear();
    inputSize_ = 0;
    // The document node has to be pushed first, because Document() hands out index 0.
    Node document;
    document.kind = NodeKind::Document;
    pool_ = "#document";
    // "#document" is 9 characters long and starts the pool.
    document.name = Text{0, 9};
    nodes_.push_back(document);
}

std::uint64_t XmlDoc::ExpansionLimit() const
{
    return xml::ExpansionLimit(inputSize_);
}

XmlNode XmlDoc::DocumentElement() const
{
    for (XmlNode child = Document().FirstChild(); child; child = child.NextSibling())
        if (child.Kind() == NodeKind::Element)
            return child;
    return {};
}

XmlNode XmlNode::FindChild(std::string_view name) const
{
    for (XmlNode child = FirstChild(); child; child = child.NextSibling())
        if (child.Name() == name)
            return child;
    return {};
}

// Needs a non-null handle. An empty value comes back as an empty view, not as nullopt; the view
// points into pool_ and lasts only while that is unchanged.
std::optional<std::string_view> XmlNode::FindAttribute(std::string_view name) const
{
    const auto& node = doc_->nodes_[index_];
    for (std::uint32_t i = 0; i < node.attributeCount; ++i) {
        const auto& attr = doc_->attributes_[node.firstAttribute + i];
        if (doc_->View(attr.name) == name)
            return doc_->View(attr.value);
    }
    return std::nullopt;
}

std::string FileUri(const std::string& path)
{
    static constexpr std::string_view kPlain = "!$&'()*+,-./:;=@_~";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    std::string uri = "file://";
    // A drive path ("C:/...") gets a third slash; an absolute POSIX path
    // brings its own.
    if (slashed.empty() || slashed[0] != '/')
        uri += '/';
    // Unsigned, so that bytes from 0x80 up give kHex indexes of 0 to 15: 0xC3 becomes "%c3".
    for (unsigned char c : slashed) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           kPlain.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

} // namespace tavrin
