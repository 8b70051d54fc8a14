// Builds an XmlDoc from expat's callbacks.
//
// expat does the tokenising, well-formedness checks, character decoding,
// end-of-line handling and attribute-value normalisation. On top of it this
// builder decides which character data becomes text nodes, keeps attributes
// sorted, and turns references to entities declared in the internal subset
// into entity-reference nodes. Nothing outside the chosen file is ever read:
// no external DTD subset, no external entity. Parameter entities declared in
// the internal subset are expanded by expat, so that the declarations in and
// after them count.
//
// What a document may make of its DTD is bounded: entity references may
// expand to at most a million nodes, entity references and attribute defaults
// may add at most max(8 MiB, 100 x the file size) characters, and elements
// and entity references may nest at most 10,000 levels deep.

#include "Error.h"
#include "Platform.h"
#include "XmlDoc.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// Entity-reference nodes may hold at most this many nodes in all.
constexpr std::uint64_t kMaxEntityNodes = 1000000;
// Entity references and attribute defaults may produce at most max(this,
// kExpansionFactor x the file size) characters of names, text and attribute
// values in all.
constexpr std::uint64_t kMinExpansionLimit = std::uint64_t{8} << 20;
constexpr std::uint64_t kExpansionFactor = 100;
// Elements and entity-reference nodes may nest this many levels deep; the
// document element is on level 1.
constexpr std::uint64_t kMaxDepth = XmlDoc::kMaxDepth;
// At most this many general entities, and this many parameter entities, may
// reference another entity of their kind. expat (before 2.7) expands
// parameter entities, and general entities in attribute values, by
// recursion: a chain of a few ten thousand entities overflows the stack.
// This bounds every chain without following it.
constexpr std::uint64_t kMaxReferencingEntities = 10000;
// Sums over shared entity content stop growing here instead of overflowing.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;

// expat takes ISO-8859-1 under this name through the unknown-encoding
// handler: its own ISO-8859-1 decoder takes U+00AA, U+00B5 and U+00BA for
// name characters, its decoder for a byte map classifies names as it does
// for UTF-8.
constexpr const char* kLatin1Protocol = "x-tavrin-iso-8859-1";

// Entity content is parsed in one stream, each entity's text followed by
// this instruction (checked by its position, so that text cannot fake it).
constexpr std::string_view kEntityEndTarget = "tavrin-entity-end";
constexpr std::string_view kEntityEnd = "<?tavrin-entity-end?>";
// The stream starts with a text declaration, so that an entity's text never
// starts the stream: a U+FEFF at its start stays a character, and "<?xml" in
// it is an instruction named "xml", which is an error.
constexpr std::string_view kEntityStreamStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::uint64_t AddSaturated(std::uint64_t a, std::uint64_t b)
{
    return std::min(kSaturated, std::min(a, kSaturated) + std::min(b, kSaturated));
}

// Characters (code points) in a UTF-8 text.
std::uint64_t CountCharacters(std::string_view s)
{
    std::uint64_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool AllSpace(const char* s, int len)
{
    for (int i = 0; i < len; ++i)
        if (!IsXmlSpace(s[i]))
            return false;
    return true;
}

bool IsAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Length in UTF-16 code units of a UTF-8 text.
std::size_t Utf16Length(std::string_view s)
{
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80)
            ++n;
        if (c >= 0xF0)
            ++n; // a character outside the BMP takes a surrogate pair
    }
    return n;
}

std::u16string ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        for (std::size_t k = 0; k < extra && i < s.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool IsLatin1Name(std::string_view name)
{
    static constexpr std::string_view kNames[] = {"ISO-8859-1", "ISO_8859-1", "latin1",      "iso-ir-100", "l1",
                                                  "IBM819",     "CP819",      "csISOLatin1", "ISO8859-1"};
    for (auto n : kNames)
        if (EqualsIgnoreCase(name, n))
            return true;
    return false;
}

// How the raw input encodes one code unit, to look at the markup behind an
// event.
enum class RawForm { Utf8, Latin1, Utf16LE, Utf16BE };

void AppendUtf8(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Raw markup (which expat has found well-formed) as UTF-8.
std::string RawToUtf8(std::string_view raw, RawForm form)
{
    std::string out;
    switch (form) {
    case RawForm::Utf8:
        return std::string(raw);
    case RawForm::Latin1:
        for (unsigned char c : raw)
            AppendUtf8(c, out);
        return out;
    case RawForm::Utf16LE:
    case RawForm::Utf16BE: {
        const bool little = form == RawForm::Utf16LE;
        auto unitAt = [&](std::size_t i) {
            const auto lo = static_cast<unsigned char>(raw[little ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(raw[little ? i + 1 : i]);
            return static_cast<char32_t>(hi << 8 | lo);
        };
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            char32_t cp = unitAt(i);
            if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < raw.size()) {
                const char32_t low = unitAt(i + 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            AppendUtf8(cp, out);
        }
        return out;
    }
    }
    return out;
}

bool IsPredefinedEntity(std::string_view name)
{
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// Whether a replacement text may reference an entity: `mark` ('&' or '%')
// followed by a name and ';'. Anything that looks like one counts.
bool MayReference(std::string_view text, char mark)
{
    constexpr std::string_view kNameEnds = ";&%<>\"' \t\r\n";
    for (std::size_t i = text.find(mark); i != std::string_view::npos; i = text.find(mark, i + 1)) {
        std::size_t end = i + 1;
        while (end < text.size() && kNameEnds.find(text[end]) == std::string_view::npos)
            ++end;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (end < text.size() && text[end] == ';' && !name.empty() && name[0] != '#' &&
            !(mark == '&' && IsPredefinedEntity(name)))
            return true;
    }
    return false;
}

// XML 1.0 versions: "1." and one or more digits.
bool IsXml10Version(std::string_view version)
{
    if (version.size() < 3 || version.substr(0, 2) != "1.")
        return false;
    for (char c : version.substr(2))
        if (c < '0' || c > '9')
            return false;
    return true;
}

// What the XML declaration at the start of an 8-bit file names as encoding.
struct DeclaredEncoding {
    std::string name;   // empty when none is declared
    int column = 0;     // 1-based column of the name
};

DeclaredEncoding FindDeclaredEncoding(std::string_view head)
{
    DeclaredEncoding found;
    std::size_t bom = head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    std::string_view s = head.substr(bom);
    if (s.size() < 6 || s.substr(0, 5) != "<?xml" || !IsXmlSpace(s[5]))
        return found;
    const std::size_t end = s.find("?>");
    if (end == std::string_view::npos)
        return found;
    const std::string_view decl = s.substr(0, end);
    std::size_t pos = 5;
    while (pos < decl.size()) {
        while (pos < decl.size() && IsXmlSpace(decl[pos]))
            ++pos;
        const std::size_t nameStart = pos;
        while (pos < decl.size() && !IsXmlSpace(decl[pos]) && decl[pos] != '=')
            ++pos;
        const std::string_view pseudo = decl.substr(nameStart, pos - nameStart);
        while (pos < decl.size() && IsXmlSpace(decl[pos]))
            ++pos;
        if (pos >= decl.size() || decl[pos] != '=')
            return found;
        ++pos;
        while (pos < decl.size() && IsXmlSpace(decl[pos]))
            ++pos;
        if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\''))
            return found;
        const char quote = decl[pos++];
        const std::size_t valueEnd = decl.find(quote, pos);
        if (valueEnd == std::string_view::npos)
            return found;
        if (pseudo == "encoding") {
            found.name = std::string(decl.substr(pos, valueEnd - pos));
            found.column = static_cast<int>(pos) + 1;
            return found;
        }
        pos = valueEnd + 1;
    }
    return found;
}

} // namespace

class XmlBuilder {
public:
    XmlBuilder(XmlDoc& doc, std::string fileName) : doc_(doc), fileName_(std::move(fileName)) {}

    using ReadFn = long long (*)(void* source, char* buffer, std::size_t size);

    // `sizeHint`: the input's size in bytes when known, else 0.
    void Parse(void* source, ReadFn read, std::uint64_t sizeHint);

    // Makes the parse stop where the node of this index is made; Found()
    // then tells where that was.
    void StopAtNode(std::uint32_t index) { stopAtNode_ = index; }
    std::optional<XmlDoc::Position> Found() const { return found_; }

private:
    using Text = XmlDoc::Text;
    using ParserPtr = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

    struct Frame {
        std::uint32_t node;
        std::uint32_t lastChild;
    };
    struct ParserFrame {
        XML_Parser parser;
        RawForm raw;
    };
    struct Entity;
    // A reference met in an entity's content.
    struct NestedReference {
        Entity* entity;
        std::uint32_t node;
        std::uint32_t level; // below the entity's own reference node, from 1
    };
    struct Entity {
        const std::string* name = nullptr;
        std::string text;
        bool external = false;
        bool queued = false;    // waits for its content to be parsed, or was parsed
        bool visiting = false;  // on the path while the totals are summed up
        bool complete = false;  // totals known, every reference to it may share its nodes
        bool referencesChecked = false; // every reference in its text names a declared entity
        std::uint32_t parent = XmlDoc::kNone;     // the reference node its content is parsed under
        std::uint32_t firstChild = XmlDoc::kNone; // its content, shared by every reference
        // Made by its own text ...
        std::uint64_t ownNodes = 0;
        std::uint64_t ownCharacters = 0;
        std::uint64_t ownDepth = 0;
        std::vector<NestedReference> references;
        // ... and in all, nested entities included.
        std::uint64_t nodes = 0;
        std::uint64_t characters = 0;
        std::uint64_t depth = 0;
    };
    struct PendingAttribute {
        std::string_view name;
        std::string_view value;
        std::size_t utf16Length;
        bool ascii;
    };

    // expat callbacks
    static void XMLCALL OnStartElement(void* self, const XML_Char* name, const XML_Char** atts);
    static void XMLCALL OnEndElement(void* self, const XML_Char* name);
    static void XMLCALL OnCharacterData(void* self, const XML_Char* s, int len);
    static void XMLCALL OnComment(void* self, const XML_Char* data);
    static void XMLCALL OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data);
    static void XMLCALL OnStartCData(void* self);
    static void XMLCALL OnEndCData(void* self);
    static void XMLCALL OnStartDoctype(void* self, const XML_Char* name, const XML_Char* sysid,
                                       const XML_Char* pubid, int hasInternalSubset);
    static void XMLCALL OnEntityDecl(void* self, const XML_Char* name, int isParameterEntity, const XML_Char* value,
                                     int valueLength, const XML_Char* base, const XML_Char* systemId,
                                     const XML_Char* publicId, const XML_Char* notationName);
    static void XMLCALL OnXmlDecl(void* self, const XML_Char* version, const XML_Char* encoding, int standalone);
    static void XMLCALL OnDefault(void* self, const XML_Char* s, int len);
    static void XMLCALL OnSkippedEntity(void* self, const XML_Char* name, int isParameterEntity);
    static int XMLCALL OnUnknownEncoding(void* self, const XML_Char* name, XML_Encoding* info);

    template <typename F>
    static void Guard(void* self, F&& body);

    void SetHandlers(XML_Parser parser);
    void StartElement(const XML_Char* name, const XML_Char** atts);
    void EndElement();
    void CharacterData(const char* s, int len);
    void ProcessingInstruction(std::string_view target, std::string_view data);
    void Prolog(std::string_view markup);
    void EntityReference(std::string_view name);
    void ExpandEntity(Entity& entity, std::uint32_t node, std::uint64_t level);
    void ParseEntityContent(Entity& entity);
    void SumUp(Entity& root);
    XML_Parser EntityParser();
    void CheckReferencesDeclared(std::string_view text, bool quotedOnly);
    bool RawEventIsReference();
    std::string_view RawEvent();
    void FlushRun();

    Text Store(std::string_view text);
    Text Intern(std::string_view name);
    std::uint32_t AddNode(NodeKind kind, Text name, Text value);
    // Counts what an entity's content produces.
    void CountExpanded(std::string_view text);
    std::uint64_t Level() const;
    bool CheckLevel(std::uint64_t level);
    std::uint64_t ExpansionLimit() const;
    // Whether the characters that entity references and attribute defaults
    // add to the document stay within the bound; fails otherwise.
    bool CheckAddedCharacters();
    void Fail(std::string description);
    // The 1-based column of the parser's current position, in characters
    // of the document: a byte order mark is no character of it.
    unsigned long Column(XML_Parser parser) const;
    [[noreturn]] void ThrowError(XML_Parser parser);

    XmlDoc& doc_;
    std::string fileName_;
    std::vector<Frame> open_;
    std::vector<ParserFrame> parsers_;

    std::string run_;
    bool runHasText_ = false;
    bool runHasReference_ = false;
    bool runLeading_ = false; // the run follows a start tag: its leading whitespace goes
    bool inCData_ = false;
    std::uint32_t cdataNode_ = XmlDoc::kNone;
    std::string cdata_;

    bool doctype_ = false;
    bool inAttlist_ = false;     // in an attribute-list declaration of the DTD
    char literalQuote_ = 0;      // a default value there is being delivered in pieces
    std::string literal_;

    std::unordered_map<std::string, Entity> entities_;
    std::vector<Entity*> toParse_;
    std::vector<Entity*> completed_;
    Entity* parsing_ = nullptr;   // the entity whose content is being parsed
    std::size_t entityBase_ = 0;  // open_'s size while at the top of that content
    ParserPtr entityParser_{nullptr, XML_ParserFree};
    std::uint64_t streamBytes_ = 0;  // bytes given to the entity parser so far
    std::uint64_t endMarkAt_ = 0;    // where the current entity's end mark starts in that stream
    bool endMarkSeen_ = false;
    std::uint64_t referencingEntities_[2] = {0, 0}; // general, parameter
    std::uint64_t entityNodes_ = 0;       // nodes held by entity references in the document
    std::uint64_t entityCharacters_ = 0;  // characters they produce
    std::uint64_t defaultCharacters_ = 0; // characters of attribute defaults given to elements of the document

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Text, NameHash, std::equal_to<>> names_;
    std::array<Text, 64> internCache_ = MakeEmptyCache();
    static std::array<Text, 64> MakeEmptyCache()
    {
        std::array<Text, 64> cache;
        cache.fill(Text{0, std::numeric_limits<std::uint32_t>::max()});
        return cache;
    }
    std::vector<PendingAttribute> pending_;
    Text textName_{}, cdataName_{}, commentName_{};

    std::uint32_t stopAtNode_ = XmlDoc::kNone;
    std::optional<XmlDoc::Position> found_;

    bool failed_ = false;
    std::string errorDescription_;
    unsigned long errorLine_ = 0, errorColumn_ = 0;
    bool latin1_ = false;
    bool byteOrderMark_ = false; // the file starts with one (expat counts it as a column of line 1)
    std::string unknownEncoding_;
};

template <typename F>
void XmlBuilder::Guard(void* self, F&& body)
{
    auto* b = static_cast<XmlBuilder*>(self);
    if (b->failed_)
        return;
    try {
        body(*b);
    } catch (const std::bad_alloc&) {
        b->Fail("out of memory");
    } catch (const std::exception& e) {
        b->Fail(e.what());
    }
}

XmlDoc::Text XmlBuilder::Store(std::string_view text)
{
    auto& pool = doc_.pool_;
    if (text.size() > std::numeric_limits<std::uint32_t>::max() - pool.size())
        throw std::length_error("document too large");
    Text t{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(text.size())};
    pool.append(text);
    return t;
}

XmlDoc::Text XmlBuilder::Intern(std::string_view name)
{
    // Element and attribute names repeat throughout a project file: keep one
    // copy of each.
    // A small direct-mapped cache in front of the map: a project file cycles
    // through a handful of names.
    const std::size_t slot =
        name.empty() ? 0
                     : (name.size() * 31 + static_cast<unsigned char>(name.front()) * 7 +
                        static_cast<unsigned char>(name.back())) % internCache_.size();
    Text& cached = internCache_[slot];
    if (cached.length == name.size() && doc_.View(cached) == name)
        return cached;
    auto it = names_.find(name);
    if (it == names_.end())
        it = names_.emplace(std::string(name), Store(name)).first;
    cached = it->second;
    return cached;
}

std::uint32_t XmlBuilder::AddNode(NodeKind kind, Text name, Text value)
{
    auto& nodes = doc_.nodes_;
    if (nodes.size() >= XmlDoc::kNone - 1)
        throw std::length_error("document too large");
    const auto id = static_cast<std::uint32_t>(nodes.size());
    XmlDoc::Node node;
    node.kind = kind;
    node.name = name;
    node.value = value;
    nodes.push_back(node);
    Frame& parent = open_.back();
    if (parent.lastChild == XmlDoc::kNone)
        nodes[parent.node].firstChild = id;
    else
        nodes[parent.lastChild].nextSibling = id;
    parent.lastChild = id;
    if (parsing_ && ++parsing_->ownNodes > kMaxEntityNodes)
        Fail("entity references expand to more than a million nodes");
    if (id == stopAtNode_ && !failed_) {
        XML_Parser outer = parsers_.front().parser;
        found_ = XmlDoc::Position{XML_GetCurrentLineNumber(outer), Column(outer)};
        Fail("stopped at the node looked for");
    }
    return id;
}

void XmlBuilder::CountExpanded(std::string_view text)
{
    if (!parsing_)
        return;
    parsing_->ownCharacters = AddSaturated(parsing_->ownCharacters, CountCharacters(text));
    if (parsing_->ownCharacters > ExpansionLimit())
        Fail(FormatText("entity references expand to more than %s characters", {std::to_string(ExpansionLimit())}));
}

std::uint64_t XmlBuilder::ExpansionLimit() const
{
    return doc_.ExpansionLimit();
}

bool XmlBuilder::CheckAddedCharacters()
{
    // One bound for both: a document may make no more of its DTD than this,
    // whichever way it goes about it.
    if (AddSaturated(entityCharacters_, defaultCharacters_) <= ExpansionLimit())
        return true;
    const char* what = defaultCharacters_ == 0  ? "entity references"
                       : entityCharacters_ == 0 ? "attribute defaults"
                                                : "entity references and attribute defaults";
    Fail(FormatText("%s expand to more than %s characters", {what, std::to_string(ExpansionLimit())}));
    return false;
}

std::uint64_t XmlBuilder::Level() const
{
    // The level a node made now gets: in the document, the document element
    // is on level 1; in an entity's content, the level below its reference.
    if (parsing_)
        return open_.size() - entityBase_ + 1;
    return open_.size();
}

bool XmlBuilder::CheckLevel(std::uint64_t level)
{
    if (level <= kMaxDepth)
        return true;
    Fail(FormatText("elements and entity references nested more than %s levels deep", {std::to_string(kMaxDepth)}));
    return false;
}

void XmlBuilder::Fail(std::string description)
{
    if (!failed_) {
        failed_ = true;
        errorDescription_ = std::move(description);
        // Positions are those in the file, also for errors met inside an
        // entity's content (they point at the reference).
        XML_Parser outer = parsers_.front().parser;
        errorLine_ = XML_GetCurrentLineNumber(outer);
        errorColumn_ = Column(outer);
    }
    // Stop the document's parser and, when the error is met in an entity's
    // content, the entity parser too.
    for (const ParserFrame& frame : parsers_)
        XML_StopParser(frame.parser, XML_FALSE);
}

unsigned long XmlBuilder::Column(XML_Parser parser) const
{
    unsigned long column = XML_GetCurrentColumnNumber(parser) + 1;
    if (byteOrderMark_ && XML_GetCurrentLineNumber(parser) == 1 && column > 1)
        --column;
    return column;
}

void XmlBuilder::ThrowError(XML_Parser parser)
{
    // Text read up to the error stays in the document like the nodes before it.
    if (!failed_ && !inCData_) {
        try {
            FlushRun();
        } catch (const std::exception&) {
        }
    }

    std::string description;
    unsigned long line, column;
    if (failed_) {
        description = errorDescription_;
        line = errorLine_;
        column = errorColumn_;
    } else {
        const XML_Error code = XML_GetErrorCode(parser);
        if (code == XML_ERROR_UNKNOWN_ENCODING && !unknownEncoding_.empty())
            description = FormatText("Encoding '%s' is not supported", {unknownEncoding_});
        else
            description = XML_ErrorString(code);
        line = XML_GetCurrentLineNumber(parser);
        column = Column(parser);
    }
    throw Error(FormatText("In '%s' (line %s pos %s): %s",
                              {FileUri(fileName_), std::to_string(line), std::to_string(column), description}));
}

void XmlBuilder::SetHandlers(XML_Parser parser)
{
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser, OnCharacterData);
    XML_SetCommentHandler(parser, OnComment);
    XML_SetProcessingInstructionHandler(parser, OnProcessingInstruction);
    XML_SetCdataSectionHandler(parser, OnStartCData, OnEndCData);
    XML_SetStartDoctypeDeclHandler(parser, OnStartDoctype);
    XML_SetEntityDeclHandler(parser, OnEntityDecl);
    XML_SetXmlDeclHandler(parser, OnXmlDecl);
    // A default handler keeps expat from expanding references to internal
    // entities in content: they reach OnSkippedEntity and become
    // entity-reference nodes. It also sees the DTD's markup that no other
    // handler takes.
    XML_SetDefaultHandler(parser, OnDefault);
    XML_SetSkippedEntityHandler(parser, OnSkippedEntity);
    XML_SetUnknownEncodingHandler(parser, OnUnknownEncoding, this);
    // Parameter entities of the internal subset are expanded, also in a
    // standalone document. External ones, like the external subset, are
    // never read: no external-entity handler is set, and without one expat
    // reads nothing. As XML wants, declarations after a reference to an
    // external parameter entity are then not processed (unless the document
    // is standalone).
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
}

void XmlBuilder::Parse(void* source, ReadFn read, std::uint64_t sizeHint)
{
    // Reserve room from the input's size so that the arrays are not copied
    // while they grow. Reserved room that stays unused costs address space,
    // not memory.
    if (sizeHint > 0 && sizeHint < (std::uint64_t{1} << 32)) {
        const auto hint = static_cast<std::size_t>(sizeHint);
        doc_.pool_.reserve(hint);
        doc_.nodes_.reserve(hint / 64);
        doc_.attributes_.reserve(hint / 20);
        platform::AdviseLargeArray(doc_.pool_.data(), doc_.pool_.capacity());
        platform::AdviseLargeArray(doc_.nodes_.data(), doc_.nodes_.capacity() * sizeof(XmlDoc::Node));
        platform::AdviseLargeArray(doc_.attributes_.data(), doc_.attributes_.capacity() * sizeof(XmlDoc::Attr));
    }
    doc_.inputSize_ = sizeHint;
    open_.push_back({0, XmlDoc::kNone});
    textName_ = Intern("#text");
    cdataName_ = Intern("#cdata-section");
    commentName_ = Intern("#comment");

    // Look at the start of the file first: a UTF-16 byte order mark, or the
    // encoding that the XML declaration names.
    std::string head(kChunkSize, '\0');
    long long got = read(source, head.data(), head.size());
    if (got < 0)
        throw Error(FormatText("Unable to read file \"%s\"", {fileName_}));
    head.resize(static_cast<std::size_t>(got));
    std::uint64_t bytesRead = head.size();
    doc_.inputSize_ = std::max(doc_.inputSize_, bytesRead);

    auto unsupported = [&](const std::string& name, int column) {
        return Error(FormatText("In '%s' (line %s pos %s): %s",
                                {FileUri(fileName_), "1", std::to_string(column),
                                 FormatText("Encoding '%s' is not supported", {name})}));
    };
    RawForm raw = RawForm::Utf8;
    const char* protocolEncoding = nullptr;
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xFE) {
        raw = RawForm::Utf16LE;
        byteOrderMark_ = true;
    } else if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFE &&
               static_cast<unsigned char>(head[1]) == 0xFF) {
        raw = RawForm::Utf16BE;
        byteOrderMark_ = true;
    } else if (head.size() >= 2 && (head[0] == '\0' || head[1] == '\0')) {
        // UTF-16 without a byte order mark (a NUL in the first two bytes is
        // how expat would recognise it): refused. Name the encoding the
        // declaration gives, or else the one the bytes show.
        const bool little = head[0] != '\0';
        std::string narrow;
        for (std::size_t i = 0; i + 1 < head.size(); i += 2) {
            const char lo = head[little ? i : i + 1], hi = head[little ? i + 1 : i];
            if (hi != '\0' || lo == '\0' || static_cast<unsigned char>(lo) >= 0x80)
                break;
            narrow += lo;
        }
        const DeclaredEncoding declared = FindDeclaredEncoding(narrow);
        if (!declared.name.empty() && !EqualsIgnoreCase(declared.name, "UTF-8") && !IsLatin1Name(declared.name))
            throw unsupported(declared.name, declared.column);
        throw unsupported(little ? "UTF-16LE" : "UTF-16BE", 1);
    } else {
        const DeclaredEncoding declared = FindDeclaredEncoding(head);
        byteOrderMark_ = head.starts_with("\xEF\xBB\xBF");
        if (declared.name.empty() || EqualsIgnoreCase(declared.name, "UTF-8")) {
            protocolEncoding = "UTF-8";
        } else if (IsLatin1Name(declared.name)) {
            // A UTF-8 byte order mark says the file is UTF-8: the two cannot
            // both be right, and which one is wrong is not ours to guess.
            if (byteOrderMark_)
                throw Error(FormatText("In '%s' (line %s pos %s): %s",
                                       {FileUri(fileName_), "1", std::to_string(declared.column),
                                        "the encoding declaration contradicts the byte order mark"}));
            protocolEncoding = kLatin1Protocol;
            raw = RawForm::Latin1;
            latin1_ = true;
        } else {
            throw unsupported(declared.name, declared.column);
        }
    }

    ParserPtr parser(XML_ParserCreate(protocolEncoding), XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    // The entity parser is made from the document's parser: free it first.
    struct FreeEntityParser {
        ParserPtr& entityParser;
        ~FreeEntityParser() { entityParser.reset(); }
    } freeEntityParser{entityParser_};
    SetHandlers(parser.get());
    parsers_.push_back({parser.get(), raw});

    bool final = head.empty();
    if (XML_Parse(parser.get(), head.data(), static_cast<int>(head.size()), final) != XML_STATUS_OK || failed_)
        ThrowError(parser.get());
    head = std::string();
    while (!final) {
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(kChunkSize));
        if (!buffer)
            throw std::bad_alloc();
        got = read(source, static_cast<char*>(buffer), kChunkSize);
        if (got < 0)
            throw Error(FormatText("Unable to read file \"%s\"", {fileName_}));
        final = got == 0;
        bytesRead += static_cast<std::uint64_t>(got);
        doc_.inputSize_ = std::max(doc_.inputSize_, bytesRead);
        if (XML_ParseBuffer(parser.get(), static_cast<int>(got), final) != XML_STATUS_OK || failed_)
            ThrowError(parser.get());
    }
}

void XmlBuilder::FlushRun()
{
    if (runHasText_ || runHasReference_) {
        CountExpanded(run_);
        AddNode(NodeKind::Text, textName_, Store(run_));
    }
    run_.clear();
    runHasText_ = false;
    runHasReference_ = false;
    runLeading_ = false;
}

std::string_view XmlBuilder::RawEvent()
{
    // The markup behind the current event, as the input has it.
    const ParserFrame& frame = parsers_.back();
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(frame.parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(frame.parser);
    if (!context || offset < 0 || count <= 0 || offset > size || count > size - offset)
        return {};
    return std::string_view(context + offset, static_cast<std::size_t>(count));
}

bool XmlBuilder::RawEventIsReference()
{
    // A reference is the only way character data can start with '&' in the
    // markup behind it.
    const ParserFrame& frame = parsers_.back();
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(frame.parser, &offset, &size);
    if (!context || offset < 0 || offset >= size)
        return false;
    const char* p = context + offset;
    switch (frame.raw) {
    case RawForm::Utf8:
    case RawForm::Latin1:
        return p[0] == '&';
    case RawForm::Utf16LE:
        return offset + 1 < size && p[0] == '&' && p[1] == '\0';
    case RawForm::Utf16BE:
        return offset + 1 < size && p[0] == '\0' && p[1] == '&';
    }
    return false;
}

void XmlBuilder::CheckReferencesDeclared(std::string_view text, bool quotedOnly)
{
    // Once a document has a parameter-entity reference or an external
    // subset, expat drops a reference to an undeclared entity from an
    // attribute value without a word (the declaration might be in what it
    // did not read). Nothing is read from outside here, so such a reference
    // is an error, as it is in content. `text` is a start tag (references
    // only inside quotes) or a replacement text or default value (all of it).
    std::vector<std::string_view> texts{text};
    bool quoted = !quotedOnly;
    while (!texts.empty() && !failed_) {
        const std::string_view t = texts.back();
        texts.pop_back();
        char quote = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            if (quotedOnly && !quoted) {
                if (c == '"' || c == '\'') {
                    quote = c;
                    quoted = true;
                }
                continue;
            }
            if (quotedOnly && c == quote) {
                quoted = false;
                continue;
            }
            if (c != '&')
                continue;
            const std::size_t end = t.find(';', i);
            if (end == std::string_view::npos)
                break;
            const std::string_view name = t.substr(i + 1, end - i - 1);
            i = end;
            if (name.empty() || name[0] == '#' || IsPredefinedEntity(name))
                continue;
            auto it = entities_.find(std::string(name));
            if (it == entities_.end()) {
                Fail(FormatText("undefined entity '%s'", {std::string(name)}));
                return;
            }
            Entity& entity = it->second;
            if (!entity.external && !entity.referencesChecked) {
                entity.referencesChecked = true;
                texts.push_back(entity.text);
            }
        }
        quotedOnly = false; // replacement texts: every '&' starts a reference
        quoted = true;
    }
}

void XmlBuilder::StartElement(const XML_Char* name, const XML_Char** atts)
{
    FlushRun();
    const std::uint64_t level = Level();
    if (!CheckLevel(level))
        return;
    if (doctype_) {
        const std::string_view tag = RawEvent();
        if (tag.find('&') != std::string_view::npos)
            CheckReferencesDeclared(RawToUtf8(tag, parsers_.back().raw), true);
        if (failed_)
            return;
    }
    if (!parsing_) {
        // Attributes the DTD's defaults add (expat lists them after the
        // specified ones): a few declared defaults given to many elements
        // would otherwise grow a small file without bound. In an entity's
        // content they are counted with the entity's characters below.
        std::uint64_t defaulted = 0;
        for (int i = std::max(0, XML_GetSpecifiedAttributeCount(parsers_.back().parser)); atts[i]; i += 2)
            defaulted = AddSaturated(defaulted, CountCharacters(atts[i]) + CountCharacters(atts[i + 1]));
        if (defaulted > 0) {
            defaultCharacters_ = AddSaturated(defaultCharacters_, defaulted);
            if (!CheckAddedCharacters())
                return;
        }
    }
    pending_.clear();
    for (int i = 0; atts[i]; i += 2) {
        const std::string_view attrName = atts[i];
        const bool ascii = IsAscii(attrName);
        pending_.push_back({attrName, atts[i + 1], ascii ? attrName.size() : Utf16Length(attrName), ascii});
    }
    // Shorter names first, names of equal length by UTF-16 code units.
    auto less = [](const PendingAttribute& a, const PendingAttribute& b) {
        if (a.utf16Length != b.utf16Length)
            return a.utf16Length < b.utf16Length;
        if (a.ascii && b.ascii)
            return a.name < b.name;
        return ToUtf16(a.name) < ToUtf16(b.name);
    };
    if (!std::is_sorted(pending_.begin(), pending_.end(), less))
        std::sort(pending_.begin(), pending_.end(), less);

    const std::uint32_t id = AddNode(NodeKind::Element, Intern(name), Text{});
    CountExpanded(name);
    auto& attributes = doc_.attributes_;
    doc_.nodes_[id].firstAttribute = static_cast<std::uint32_t>(attributes.size());
    doc_.nodes_[id].attributeCount = static_cast<std::uint32_t>(pending_.size());
    for (const auto& a : pending_) {
        attributes.push_back({Intern(a.name), Store(a.value)});
        CountExpanded(a.name);
        CountExpanded(a.value);
    }
    open_.push_back({id, XmlDoc::kNone});
    if (parsing_)
        parsing_->ownDepth = std::max(parsing_->ownDepth, level);
    runLeading_ = true;
}

void XmlBuilder::EndElement()
{
    FlushRun();
    open_.pop_back();
}

void XmlBuilder::CharacterData(const char* s, int len)
{
    if (inCData_) {
        cdata_.append(s, static_cast<std::size_t>(len));
        return;
    }
    if (AllSpace(s, len)) {
        // A reference delivers exactly one character; longer runs are literal.
        if (len == 1 && RawEventIsReference()) {
            runHasReference_ = true;
            runLeading_ = false;
        } else if (runLeading_) {
            return;
        }
        run_.append(s, static_cast<std::size_t>(len));
        return;
    }
    runHasText_ = true;
    if (runLeading_) {
        while (len > 0 && IsXmlSpace(*s)) {
            ++s;
            --len;
        }
        runLeading_ = false;
    }
    run_.append(s, static_cast<std::size_t>(len));
}

void XmlBuilder::ProcessingInstruction(std::string_view target, std::string_view data)
{
    if (parsing_ && target == kEntityEndTarget && parsers_.back().parser == entityParser_.get() &&
        XML_GetCurrentByteIndex(entityParser_.get()) == static_cast<XML_Index>(endMarkAt_)) {
        // The end of the entity's text: what is open now was left open by it.
        FlushRun();
        if (open_.size() != entityBase_) {
            Fail(FormatText("in the content of entity '%s': %s",
                            {*parsing_->name, XML_ErrorString(XML_ERROR_ASYNC_ENTITY)}));
            return;
        }
        endMarkSeen_ = true;
        return;
    }
    FlushRun();
    AddNode(NodeKind::ProcessingInstruction, Intern(target), Store(data));
    CountExpanded(target);
    CountExpanded(data);
}

void XmlBuilder::Prolog(std::string_view markup)
{
    // The DTD's markup arrives token by token (a long token converted from
    // UTF-16 or ISO-8859-1 in pieces), also from parameter entities. Default
    // values in attribute-list declarations are checked for references to
    // undeclared entities, which expat may drop (see CheckReferencesDeclared).
    if (literalQuote_) {
        literal_.append(markup);
    } else if (markup.starts_with("<!")) {
        inAttlist_ = markup == "<!ATTLIST";
        return;
    } else if (markup == ">") {
        inAttlist_ = false;
        return;
    } else if (inAttlist_ && !markup.empty() && (markup[0] == '"' || markup[0] == '\'')) {
        literalQuote_ = markup[0];
        literal_.assign(markup);
    } else {
        return;
    }
    if (literal_.size() < 2 || literal_.back() != literalQuote_)
        return;
    literalQuote_ = 0;
    CheckReferencesDeclared(std::string_view(literal_).substr(1, literal_.size() - 2), false);
}

XML_Parser XmlBuilder::EntityParser()
{
    // One parser for all entity content, made once the DTD is complete (a
    // reference in content comes after it): expat copies the whole DTD into
    // each parser made for an entity, which a parser per entity would do
    // once per entity.
    if (!entityParser_) {
        entityParser_.reset(XML_ExternalEntityParserCreate(parsers_.front().parser, "", "UTF-8"));
        if (!entityParser_)
            throw std::bad_alloc();
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6)
        // Each end mark must be parsed as soon as it is given.
        XML_SetReparseDeferralEnabled(entityParser_.get(), XML_FALSE);
#endif
        streamBytes_ = kEntityStreamStart.size();
        if (XML_Parse(entityParser_.get(), kEntityStreamStart.data(), static_cast<int>(kEntityStreamStart.size()),
                      XML_FALSE) != XML_STATUS_OK)
            throw std::runtime_error(XML_ErrorString(XML_GetErrorCode(entityParser_.get())));
    }
    return entityParser_.get();
}

void XmlBuilder::ParseEntityContent(Entity& entity)
{
    // The content becomes the children of the reference node it was first
    // met at; later references share them.
    XML_Parser parser = EntityParser();
    parsers_.push_back({parser, RawForm::Utf8});
    open_.push_back({entity.parent, XmlDoc::kNone});
    entityBase_ = open_.size();
    parsing_ = &entity;
    endMarkSeen_ = false;
    runLeading_ = false;

    XML_Status status = XML_STATUS_OK;
    std::string_view text = entity.text;
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    while (!text.empty() && status == XML_STATUS_OK && !failed_) {
        const std::string_view piece = text.substr(0, kPiece);
        text.remove_prefix(piece.size());
        streamBytes_ += piece.size();
        status = XML_Parse(parser, piece.data(), static_cast<int>(piece.size()), XML_FALSE);
    }
    bool textParsed = false;
    if (status == XML_STATUS_OK && !failed_) {
        textParsed = true;
        endMarkAt_ = streamBytes_;
        streamBytes_ += kEntityEnd.size();
        status = XML_Parse(parser, kEntityEnd.data(), static_cast<int>(kEntityEnd.size()), XML_FALSE);
    }
    std::string description;
    if (!failed_) {
        if (status != XML_STATUS_OK) {
            // An error met only in the end mark: the text stopped inside a
            // tag or reference.
            description = XML_ErrorString(textParsed ? XML_ERROR_UNCLOSED_TOKEN : XML_GetErrorCode(parser));
        } else if (!endMarkSeen_) {
            // The end mark was taken into a comment, CDATA section,
            // instruction or tag left open: ending the stream names it.
            status = XML_Parse(parser, nullptr, 0, XML_TRUE);
            description = XML_ErrorString(status == XML_STATUS_OK ? XML_ERROR_UNCLOSED_TOKEN : XML_GetErrorCode(parser));
        }
    }

    parsers_.pop_back();
    open_.resize(entityBase_ - 1);
    parsing_ = nullptr;
    inCData_ = false;
    run_.clear();
    runHasText_ = runHasReference_ = runLeading_ = false;
    if (!description.empty())
        Fail(FormatText("in the content of entity '%s': %s", {*entity.name, description}));
    if (failed_)
        return;
    entity.firstChild = doc_.nodes_[entity.parent].firstChild;
}

void XmlBuilder::SumUp(Entity& root)
{
    // Totals of an entity's content with everything it references, depth
    // first without recursion (entities may nest thousands deep). A path that
    // comes back to an entity on it is a recursive reference.
    struct Step {
        Entity* entity;
        std::size_t next;
    };
    std::vector<Step> path{{&root, 0}};
    root.visiting = true;
    while (!path.empty()) {
        Step& step = path.back();
        if (step.next < step.entity->references.size()) {
            Entity* nested = step.entity->references[step.next++].entity;
            if (nested->complete)
                continue;
            if (nested->visiting) {
                Fail(FormatText("recursive entity reference '%s'", {*nested->name}));
                return;
            }
            nested->visiting = true;
            path.push_back({nested, 0});
            continue;
        }
        Entity& e = *step.entity;
        path.pop_back();
        e.nodes = e.ownNodes;
        e.characters = e.ownCharacters;
        e.depth = e.ownDepth;
        for (const NestedReference& r : e.references) {
            e.nodes = AddSaturated(e.nodes, r.entity->nodes);
            e.characters = AddSaturated(e.characters, r.entity->characters);
            e.depth = std::max(e.depth, AddSaturated(r.level, r.entity->depth));
        }
        e.visiting = false;
        e.complete = true;
        completed_.push_back(&e);
    }
}

void XmlBuilder::ExpandEntity(Entity& entity, std::uint32_t node, std::uint64_t level)
{
    // A reference in the document: parse the content of the entity and of
    // every entity it references that has not been parsed yet, one after
    // the other, then check what the reference adds to the document before
    // any node is shared.
    if (!entity.complete) {
        if (!entity.queued) {
            entity.queued = true;
            entity.parent = node;
            toParse_.push_back(&entity);
        }
        while (!toParse_.empty() && !failed_) {
            Entity* next = toParse_.back();
            toParse_.pop_back();
            ParseEntityContent(*next);
        }
        if (failed_)
            return;
        SumUp(entity);
        if (failed_)
            return;
    }
    if (!CheckLevel(AddSaturated(level, entity.depth)))
        return;
    entityNodes_ = AddSaturated(entityNodes_, entity.nodes);
    entityCharacters_ = AddSaturated(entityCharacters_, entity.characters);
    if (entityNodes_ > kMaxEntityNodes) {
        Fail("entity references expand to more than a million nodes");
        return;
    }
    if (!CheckAddedCharacters())
        return;
    auto& nodes = doc_.nodes_;
    for (Entity* e : completed_)
        for (const NestedReference& r : e->references)
            if (nodes[r.node].firstChild == XmlDoc::kNone)
                nodes[r.node].firstChild = r.entity->firstChild;
    completed_.clear();
    if (nodes[node].firstChild == XmlDoc::kNone)
        nodes[node].firstChild = entity.firstChild;
}

void XmlBuilder::EntityReference(std::string_view name)
{
    FlushRun();
    auto it = entities_.find(std::string(name));
    if (it == entities_.end()) {
        Fail(FormatText("undefined entity '%s'", {std::string(name)}));
        return;
    }
    Entity& entity = it->second;
    const std::uint64_t level = Level();
    if (!CheckLevel(level))
        return;
    const std::uint32_t id = AddNode(NodeKind::EntityReference, Intern(name), Text{});
    CountExpanded(name);
    if (entity.external)
        return; // never read: the reference stays without children

    if (parsing_) {
        // In an entity's content: parsed once the current content is done,
        // counted and linked when a reference in the document is.
        parsing_->ownDepth = std::max(parsing_->ownDepth, level);
        parsing_->references.push_back({&entity, id, static_cast<std::uint32_t>(level)});
        if (!entity.queued) {
            entity.queued = true;
            entity.parent = id;
            toParse_.push_back(&entity);
        }
        return;
    }
    ExpandEntity(entity, id, level);
}

void XMLCALL XmlBuilder::OnStartElement(void* self, const XML_Char* name, const XML_Char** atts)
{
    Guard(self, [&](XmlBuilder& b) { b.StartElement(name, atts); });
}

void XMLCALL XmlBuilder::OnEndElement(void* self, const XML_Char*)
{
    Guard(self, [&](XmlBuilder& b) { b.EndElement(); });
}

void XMLCALL XmlBuilder::OnCharacterData(void* self, const XML_Char* s, int len)
{
    Guard(self, [&](XmlBuilder& b) { b.CharacterData(s, len); });
}

void XMLCALL XmlBuilder::OnComment(void* self, const XML_Char* data)
{
    Guard(self, [&](XmlBuilder& b) {
        b.FlushRun();
        b.AddNode(NodeKind::Comment, b.commentName_, b.Store(data));
        b.CountExpanded(data);
    });
}

void XMLCALL XmlBuilder::OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data)
{
    Guard(self, [&](XmlBuilder& b) { b.ProcessingInstruction(target, data); });
}

void XMLCALL XmlBuilder::OnStartCData(void* self)
{
    Guard(self, [&](XmlBuilder& b) {
        b.FlushRun();
        b.cdataNode_ = b.AddNode(NodeKind::CData, b.cdataName_, Text{});
        b.cdata_.clear();
        b.inCData_ = true;
    });
}

void XMLCALL XmlBuilder::OnEndCData(void* self)
{
    Guard(self, [&](XmlBuilder& b) {
        b.doc_.nodes_[b.cdataNode_].value = b.Store(b.cdata_);
        b.CountExpanded(b.cdata_);
        b.inCData_ = false;
    });
}

void XMLCALL XmlBuilder::OnStartDoctype(void* self, const XML_Char* name, const XML_Char*, const XML_Char*, int)
{
    Guard(self, [&](XmlBuilder& b) {
        b.FlushRun();
        b.AddNode(NodeKind::DocumentType, b.Intern(name), Text{});
        b.doctype_ = true;
    });
}

void XMLCALL XmlBuilder::OnEntityDecl(void* self, const XML_Char* name, int isParameterEntity, const XML_Char* value,
                                      int valueLength, const XML_Char*, const XML_Char* systemId, const XML_Char*,
                                      const XML_Char* notationName)
{
    Guard(self, [&](XmlBuilder& b) {
        // expat reports the first declaration of a name only: that one binds.
        if (value && MayReference(std::string_view(value, static_cast<std::size_t>(valueLength)),
                                  isParameterEntity ? '%' : '&') &&
            ++b.referencingEntities_[isParameterEntity ? 1 : 0] > kMaxReferencingEntities) {
            b.Fail(FormatText(isParameterEntity ? "more than %s parameter entities reference other parameter entities"
                                                : "more than %s general entities reference other general entities",
                              {std::to_string(kMaxReferencingEntities)}));
            return;
        }
        if (isParameterEntity || notationName)
            return;
        auto [it, inserted] = b.entities_.try_emplace(name);
        if (!inserted)
            return;
        it->second.name = &it->first;
        if (value)
            it->second.text.assign(value, static_cast<std::size_t>(valueLength));
        else
            it->second.external = systemId != nullptr;
    });
}

void XMLCALL XmlBuilder::OnXmlDecl(void* self, const XML_Char* version, const XML_Char*, int)
{
    // expat takes any version made of letters, digits, '.', '-' and '_'.
    // A text declaration (the entity parser's) may have none.
    Guard(self, [&](XmlBuilder& b) {
        if (version && !IsXml10Version(version))
            b.Fail(FormatText("unsupported XML version '%s'", {version}));
    });
}

void XMLCALL XmlBuilder::OnDefault(void* self, const XML_Char* s, int len)
{
    Guard(self, [&](XmlBuilder& b) {
        // Inside content, only references to external entities arrive here; in the prolog
        // the XML declaration, the DTD and whitespace do.
        if (b.open_.size() > 1) {
            if (len >= 3 && s[0] == '&' && s[len - 1] == ';')
                b.EntityReference(std::string_view(s + 1, static_cast<std::size_t>(len - 2)));
        } else if (b.doctype_) {
            b.Prolog(std::string_view(s, static_cast<std::size_t>(len)));
        }
    });
}

void XMLCALL XmlBuilder::OnSkippedEntity(void* self, const XML_Char* name, int isParameterEntity)
{
    // Internal entities that expat does not expand (a default handler is
    // set) arrive here, and so do references to undeclared entities in a
    // document with an external subset or parameter-entity references:
    // whatever is not declared in what was read is an error.
    Guard(self, [&](XmlBuilder& b) {
        if (isParameterEntity)
            b.Fail(FormatText("undefined parameter entity '%s'", {name}));
        else
            b.EntityReference(name);
    });
}

int XMLCALL XmlBuilder::OnUnknownEncoding(void* self, const XML_Char* name, XML_Encoding* info)
{
    // ISO-8859-1 under its own name: each byte is the code point of the same
    // number.
    auto* b = static_cast<XmlBuilder*>(self);
    if (b->latin1_ && std::string_view(name) == kLatin1Protocol) {
        for (int i = 0; i < 256; ++i)
            info->map[i] = i;
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }
    // Otherwise reached only for UTF-16 files (8-bit files are settled
    // before the parser starts): any other declared encoding is refused.
    b->unknownEncoding_ = name;
    return XML_STATUS_ERROR;
}

namespace {

long long ReadFromFile(void* source, char* buffer, std::size_t size)
{
    return static_cast<platform::InputFile*>(source)->Read(buffer, size);
}

struct MemorySource {
    std::string_view bytes;
    std::size_t position = 0;
};

long long ReadFromMemory(void* source, char* buffer, std::size_t size)
{
    auto* m = static_cast<MemorySource*>(source);
    const std::size_t n = std::min(size, m->bytes.size() - m->position);
    std::memcpy(buffer, m->bytes.data() + m->position, n);
    m->position += n;
    return static_cast<long long>(n);
}

} // namespace

std::uint64_t XmlDoc::ExpansionLimit() const
{
    return std::max(kMinExpansionLimit, kExpansionFactor * inputSize_);
}

void XmlDoc::LoadFromFile(const std::string& path)
{
    Clear();
    platform::InputFile file;
    if (!file.Open(path))
        throw Error(FormatText("Unable to open file \"%s\"", {path}));
    XmlBuilder builder(*this, platform::AbsolutePath(path));
    builder.Parse(&file, ReadFromFile, file.Size());
}

std::optional<XmlDoc::Position> XmlDoc::FindNodePosition(const std::string& path, std::uint32_t index)
{
    XmlDoc doc;
    platform::InputFile file;
    if (!file.Open(path))
        return std::nullopt;
    XmlBuilder builder(doc, path);
    builder.StopAtNode(index);
    try {
        builder.Parse(&file, ReadFromFile, file.Size());
    } catch (const std::exception&) {
        // The stop, or the file no longer parses as it did.
    }
    return builder.Found();
}

void XmlDoc::LoadFromBytes(std::string_view bytes, const std::string& fileName)
{
    Clear();
    MemorySource source{bytes};
    XmlBuilder builder(*this, fileName);
    builder.Parse(&source, ReadFromMemory, bytes.size());
}

} // namespace tavrin
