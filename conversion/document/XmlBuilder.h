#pragma once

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
// and entity references may nest at most 10,000 levels deep (XmlLimits.h).
//
// The builder's work lies in three files: XmlBuilder.cpp (reading the input,
// nodes, bounds and errors), XmlBuilderContent.cpp (elements, text and the
// other markup of content) and XmlBuilderEntities.cpp (the DTD, entity
// references and the parsing of entity content).

#include "Error.h"
#include "XmlDoc.h"
#include "XmlEncoding.h"
#include "XmlEntities.h"

#include <expat.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin {

class XmlBuilder {
public:
    XmlBuilder(XmlDoc& doc, std::string fileName) : doc_(doc), fileName_(std::move(fileName)) {}

    // Reads up to `size` bytes into `buffer`: the count read, 0 at the end,
    // negative when reading fails.
    using ReadFn = long long (*)(void* source, char* buffer, std::size_t size);

    // `sizeHint`: the input's size in bytes when known, else 0.
    void Parse(void* source, ReadFn read, std::uint64_t sizeHint);

    // Makes the parse stop where the node of this index is made; Found()
    // then tells where that was.
    void StopAtNode(std::uint32_t index) { stopAtNode_ = index; }
    std::optional<XmlDoc::Position> Found() const { return found_; }

private:
    using Text = XmlDoc::Text;
    using Entity = xml::Entity;
    using ParserPtr = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

    struct Frame {
        std::uint32_t node;
        std::uint32_t lastChild;
    };
    struct ParserFrame {
        XML_Parser parser;
        xml::RawForm raw;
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

    // Runs a callback's body unless the parse has failed; an exception
    // becomes the parse's error.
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
    // An error at a position of the file, as every parse error is worded.
    Error PositionedError(unsigned long line, unsigned long column, const std::string& description) const;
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

} // namespace tavrin
