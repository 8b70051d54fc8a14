#pragma once

// What a document may make of its DTD, in one place: entity references may
// expand to at most a million nodes, entity references and attribute defaults
// may add at most max(8 MiB, 100 x the file size) characters, and elements
// and entity references may nest at most 10,000 levels deep.

#include "XmlDoc.h"

#include <algorithm>
#include <cstdint>

namespace tavrin::xml {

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

// a + b, or kSaturated when that is less; never overflows.
constexpr std::uint64_t AddSaturated(std::uint64_t a, std::uint64_t b)
{
    return std::min(kSaturated, std::min(a, kSaturated) + std::min(b, kSaturated));
}

// The characters entity references and attribute defaults may add to a
// document read from `inputSize` bytes.
constexpr std::uint64_t ExpansionLimit(std::uint64_t inputSize)
{
    return std::max(kMinExpansionLimit, kExpansionFactor * inputSize);
}

} // namespace tavrin::xml
