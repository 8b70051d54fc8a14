// The builder on the DTD and on entities: the declarations it keeps, the
// references it checks, and entity content, parsed once in one stream and
// shared by every reference once its totals are within the bounds.

#include "XmlBuilder.h"

#include "XmlLimits.h"

#include <algorithm>

namespace tavrin {

using xml::AddSaturated;
using xml::IsPredefinedEntity;
using xml::NestedReference;
using xml::RawForm;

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
        const std::string_view start = xml::kEntityStreamStart;
        streamBytes_ = start.size();
        if (XML_Parse(entityParser_.get(), start.data(), static_cast<int>(start.size()), XML_FALSE) != XML_STATUS_OK)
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
        streamBytes_ += xml::kEntityEnd.size();
        status = XML_Parse(parser, xml::kEntityEnd.data(), static_cast<int>(xml::kEntityEnd.size()), XML_FALSE);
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
        if (const Entity* recursive = xml::SumUp(entity, completed_)) {
            Fail(FormatText("recursive entity reference '%s'", {*recursive->name}));
            return;
        }
    }
    if (!CheckLevel(AddSaturated(level, entity.depth)))
        return;
    entityNodes_ = AddSaturated(entityNodes_, entity.nodes);
    entityCharacters_ = AddSaturated(entityCharacters_, entity.characters);
    if (entityNodes_ > xml::kMaxEntityNodes) {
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
        if (value && xml::MayReference(std::string_view(value, static_cast<std::size_t>(valueLength)),
                                  isParameterEntity ? '%' : '&') &&
            ++b.referencingEntities_[isParameterEntity ? 1 : 0] > xml::kMaxReferencingEntities) {
            b.Fail(FormatText(isParameterEntity ? "more than %s parameter entities reference other parameter entities"
                                                : "more than %s general entities reference other general entities",
                              {std::to_string(xml::kMaxReferencingEntities)}));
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

} // namespace tavrin
