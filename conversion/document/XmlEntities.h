#pragma once

// The general entities a document declares in its internal subset, and what
// their content makes.
//
// An entity's content is parsed once, under the first reference to it that
// is met; every later reference shares those nodes. What each entity's own
// text makes (nodes, characters, depth) is recorded with the references in
// it; SumUp then totals an entity with everything it references, so that a
// reference is checked against the bounds (XmlLimits.h) before any node is
// shared.

#include "XmlDoc.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::xml {

// Entity content is parsed in one stream, each entity's text followed by
// this instruction (checked by its position, so that text cannot fake it).
constexpr std::string_view kEntityEndTarget = "tavrin-entity-end";
constexpr std::string_view kEntityEnd = "<?tavrin-entity-end?>";
// The stream starts with a text declaration, so that an entity's text never
// starts the stream: a U+FEFF at its start stays a character, and "<?xml" in
// it is an instruction named "xml", which is an error.
constexpr std::string_view kEntityStreamStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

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

// Totals of `root`'s content with everything it references (nodes and
// characters summed, depth the deepest nested level), saturating at
// kSaturated. Entities already complete are taken as they are; each entity
// whose totals become known is marked complete and appended to `completed`.
// Returns the entity a recursive reference comes back to, or null.
Entity* SumUp(Entity& root, std::vector<Entity*>& completed);

// lt, gt, amp, apos and quot.
bool IsPredefinedEntity(std::string_view name);

// Whether a replacement text may reference an entity: `mark` ('&' or '%')
// followed by a name and ';'. Anything that looks like one counts.
bool MayReference(std::string_view text, char mark);

} // namespace tavrin::xml
