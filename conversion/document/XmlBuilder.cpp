// The builder's frame: reading the input and settling its encoding, the
// handlers, the nodes and texts it stores, the bounds it checks and the
// errors it reports.

#include "XmlBuilder.h"

#include "Platform.h"
#include "XmlLimits.h"

#include <algorithm>

namespace tavrin {

using xml::AddSaturated;

namespace {

// The input is read, and given to expat, in pieces of this size.
constexpr std::size_t kChunkSize = 64 * 1024;

} // namespace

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
    if (parsing_ && ++parsing_->ownNodes > xml::kMaxEntityNodes)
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
    parsing_->ownCharacters = AddSaturated(parsing_->ownCharacters, xml::CountCharacters(text));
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
    if (level <= xml::kMaxDepth)
        return true;
    Fail(FormatText("elements and entity references nested more than %s levels deep",
                    {std::to_string(xml::kMaxDepth)}));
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
            description = xml::UnsupportedEncoding(unknownEncoding_);
        else
            description = XML_ErrorString(code);
        line = XML_GetCurrentLineNumber(parser);
        column = Column(parser);
    }
    throw PositionedError(line, column, description);
}

Error XmlBuilder::PositionedError(unsigned long line, unsigned long column, const std::string& description) const
{
    return Error(FormatText("In '%s' (line %s pos %s): %s",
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

    const xml::InputEncoding encoding = xml::DetectInputEncoding(head);
    if (!encoding.refusal.empty())
        throw PositionedError(1, static_cast<unsigned long>(encoding.refusalColumn), encoding.refusal);
    byteOrderMark_ = encoding.byteOrderMark;
    latin1_ = encoding.raw == xml::RawForm::Latin1;

    ParserPtr parser(XML_ParserCreate(encoding.protocolEncoding), XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    // The entity parser is made from the document's parser: free it first.
    struct FreeEntityParser {
        ParserPtr& entityParser;
        ~FreeEntityParser() { entityParser.reset(); }
    } freeEntityParser{entityParser_};
    SetHandlers(parser.get());
    parsers_.push_back({parser.get(), encoding.raw});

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


int XMLCALL XmlBuilder::OnUnknownEncoding(void* self, const XML_Char* name, XML_Encoding* info)
{
    // ISO-8859-1 under its own name: each byte is the code point of the same
    // number.
    auto* b = static_cast<XmlBuilder*>(self);
    if (b->latin1_ && std::string_view(name) == xml::kLatin1Protocol) {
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

} // namespace tavrin
