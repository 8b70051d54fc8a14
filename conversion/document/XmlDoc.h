#pragma once

// The parsed project document: a compact, read-only node tree.
//
// Nodes live in one contiguous array and all names and values in one text
// pool, so a large document costs a few allocations, not one per node. A
// node is addressed by its index; XmlNode is a small handle over it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

enum class NodeKind : std::uint8_t {
    Document,
    Element,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    DocumentType,
    EntityReference,
};

class XmlDoc;

struct XmlAttribute {
    std::string_view name;
    std::string_view value;
};

// A handle to one node of an XmlDoc; a null handle (false) stands for "none".
class XmlNode {
public:
    XmlNode() = default;
    XmlNode(const XmlDoc* doc, std::uint32_t index) : doc_(doc), index_(index) {}

    explicit operator bool() const { return doc_ != nullptr; }
    bool operator==(const XmlNode& other) const = default;

    std::uint32_t Index() const { return index_; }
    NodeKind Kind() const;
    std::string_view Name() const;
    std::string_view Value() const;

    XmlNode FirstChild() const;
    XmlNode NextSibling() const;
    // The first child, of any kind, whose name equals `name`; none otherwise.
    XmlNode FindChild(std::string_view name) const;

    // Attributes, kept sorted: shorter names first, equal lengths by UTF-16
    // code units. Only elements have attributes.
    bool HasAttributes() const { return AttributeCount() > 0; }
    std::size_t AttributeCount() const;
    XmlAttribute Attribute(std::size_t index) const;
    // The value of the attribute whose name equals `name`; none when the
    // node has no such attribute.
    std::optional<std::string_view> FindAttribute(std::string_view name) const;

private:
    const XmlDoc* doc_ = nullptr;
    std::uint32_t index_ = 0;
};

class XmlDoc {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // Elements and entity references nest at most this many levels deep (the
    // document element is on level 1); a deeper document is refused.
    static constexpr std::uint64_t kMaxDepth = 10000;

    XmlDoc();

    XmlNode Document() const { return XmlNode(this, 0); }
    // The first child of the document that is an element; none when there is
    // no such child.
    XmlNode DocumentElement() const;

    std::size_t NodeCount() const { return nodes_.size(); }

    // Every name and value of the document one after another, for a pass
    // over all of them at once: the names and values the nodes give are
    // views into it. What lies between two of them, and which node each
    // belongs to, is not told.
    std::string_view Texts() const { return pool_; }

    // What a document may make of its file: entity references and attribute
    // defaults may add at most this many characters to it, and the bound on
    // its printed tree starts from it (TreePrintLimit). max(8 MiB, 100 x the
    // file's size), the size taken as the bytes read when larger.
    std::uint64_t ExpansionLimit() const;

    // Parses a file into a fresh document that replaces this one. Throws
    // tavrin::Error: "Unable to open file \"%s\"" when the file cannot be
    // opened (no node is made then), or "In '%s' (line %d pos %d): %s" when
    // it is not well-formed (the nodes completed before the error stay) or
    // is plainly not text (RefuseIfPlainlyNotText: its first 64 KiB are
    // looked at before the parser sees any of it, and nothing more is read).
    void LoadFromFile(const std::string& path);

    // Parses bytes already in memory; `fileName` is used in error messages.
    void LoadFromBytes(std::string_view bytes, const std::string& fileName);

    struct Position {
        unsigned long line = 0;
        unsigned long column = 0; // as in parse errors: characters, from 1
    };
    // Where parsing the file at `path` makes the node of index `index`, as a
    // parse error there would give it: a start tag, a reference (also for
    // the content of an entity), the end of a text. None when the file does
    // not (or no longer) make that node.
    static std::optional<Position> FindNodePosition(const std::string& path, std::uint32_t index);

private:
    friend class XmlNode;
    friend class XmlBuilder;

    struct Text {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Node {
        Text name;
        Text value;
        std::uint32_t firstChild = kNone;
        std::uint32_t nextSibling = kNone;
        std::uint32_t firstAttribute = 0;
        std::uint32_t attributeCount = 0;
        NodeKind kind = NodeKind::Document;
    };
    struct Attr {
        Text name;
        Text value;
    };

    std::string_view View(Text t) const { return std::string_view(pool_.data() + t.offset, t.length); }
    void Clear();

    std::vector<Node> nodes_;
    std::vector<Attr> attributes_;
    std::string pool_;
    std::uint64_t inputSize_ = 0; // the file's size, or the bytes read when more
};

// The handle's accessors are called for every node of a walk: inline.

inline NodeKind XmlNode::Kind() const
{
    return doc_->nodes_[index_].kind;
}

inline std::string_view XmlNode::Name() const
{
    return doc_->View(doc_->nodes_[index_].name);
}

inline std::string_view XmlNode::Value() const
{
    return doc_->View(doc_->nodes_[index_].value);
}

inline XmlNode XmlNode::FirstChild() const
{
    const auto next = doc_->nodes_[index_].firstChild;
    return next == XmlDoc::kNone ? XmlNode() : XmlNode(doc_, next);
}

inline XmlNode XmlNode::NextSibling() const
{
    const auto next = doc_->nodes_[index_].nextSibling;
    return next == XmlDoc::kNone ? XmlNode() : XmlNode(doc_, next);
}

inline std::size_t XmlNode::AttributeCount() const
{
    return doc_->nodes_[index_].attributeCount;
}

inline XmlAttribute XmlNode::Attribute(std::size_t index) const
{
    const auto& node = doc_->nodes_[index_];
    if (index >= node.attributeCount)
        return {};
    const auto& attr = doc_->attributes_[node.firstAttribute + index];
    return {doc_->View(attr.name), doc_->View(attr.value)};
}

// The file as a URI for error messages: "file://" and the absolute path with
// forward slashes (three slashes before a drive letter), every byte other than
// an ASCII letter, digit or one of !$&'()*+,-./:;=@_~ percent-encoded.
std::string FileUri(const std::string& path);

} // namespace tavrin
