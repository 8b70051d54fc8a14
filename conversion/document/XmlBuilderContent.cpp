// The builder on the content of the document and of entities: elements and
// their attributes, text runs, CDATA sections, comments and instructions.

#include "XmlBuilder.h"

#include "XmlLimits.h"

#include <algorithm>

namespace tavrin {

using xml::AddSaturated;
using xml::CountCharacters;
using xml::IsXmlSpace;
using xml::RawForm;

namespace {

bool AllSpace(const char* s, int len)
{
    for (int i = 0; i < len; ++i)
        if (!IsXmlSpace(s[i]))
            return false;
    return true;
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

} // namespace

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

void XmlBuilder::StartElement(const XML_Char* name, const XML_Char** atts)
{
    FlushRun();
    const std::uint64_t level = Level();
    if (!CheckLevel(level))
        return;
    if (doctype_) {
        const std::string_view tag = RawEvent();
        if (tag.find('&') != std::string_view::npos)
            CheckReferencesDeclared(xml::RawToUtf8(tag, parsers_.back().raw), true);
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
        const bool ascii = xml::IsAscii(attrName);
        pending_.push_back({attrName, atts[i + 1], ascii ? attrName.size() : xml::Utf16Length(attrName), ascii});
    }
    // Shorter names first, names of equal length by UTF-16 code units.
    auto less = [](const PendingAttribute& a, const PendingAttribute& b) {
        if (a.utf16Length != b.utf16Length)
            return a.utf16Length < b.utf16Length;
        if (a.ascii && b.ascii)
            return a.name < b.name;
        return xml::ToUtf16(a.name) < xml::ToUtf16(b.name);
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
    if (parsing_ && target == xml::kEntityEndTarget && parsers_.back().parser == entityParser_.get() &&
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

void XMLCALL XmlBuilder::OnXmlDecl(void* self, const XML_Char* version, const XML_Char*, int)
{
    // expat takes any version made of letters, digits, '.', '-' and '_'.
    // A text declaration (the entity parser's) may have none.
    Guard(self, [&](XmlBuilder& b) {
        if (version && !IsXml10Version(version))
            b.Fail(FormatText("unsupported XML version '%s'", {version}));
    });
}

} // namespace tavrin
