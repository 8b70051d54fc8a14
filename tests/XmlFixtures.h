#pragma once

// Documents that make a parser expand entities without end: declarations
// whose expansion grows exponentially ("entity bombs") and chains of
// entities that each reference the next.

#include <string>

namespace tavrin::test {

// The declarations, to go inside a DOCTYPE's brackets, of the entities
// name0 .. name<levels>: name0 holds `unit`, each next one references the
// one before `width` times, so that name<levels> expands to width^levels
// copies of `unit`. Each declaration is followed by `between` ("\n": one a
// line) and quotes its text with `quote`.
inline std::string EntityBombDeclarations(const std::string& unit, int levels, int width = 10,
                                          const std::string& name = "l", const std::string& between = "",
                                          char quote = '\'')
{
    const std::string q(1, quote);
    std::string xml = "<!ENTITY " + name + "0 " + q + unit + q + ">" + between;
    for (int level = 1; level <= levels; ++level) {
        xml += "<!ENTITY " + name + std::to_string(level) + " " + q;
        for (int k = 0; k < width; ++k)
            xml += "&" + name + std::to_string(level - 1) + ";";
        xml += q + ">" + between;
    }
    return xml;
}

enum class EntityKind { General, Parameter };

// The declarations, to go inside a DOCTYPE's brackets, of the entities
// name0 .. name<length - 1> of `kind`, each referencing the next; the last
// one, name<length>, holds `end` (in double quotes, so that it may hold
// declarations quoted with single ones).
inline std::string EntityChainDeclarations(int length, EntityKind kind = EntityKind::General,
                                           const std::string& end = "end", const std::string& name = "c")
{
    const bool parameter = kind == EntityKind::Parameter;
    const std::string declare = parameter ? "<!ENTITY % " : "<!ENTITY ";
    // Inside a declaration of the document's own subset a parameter entity
    // may not be referenced: its reference is written as a character
    // reference, which becomes the reference when the text is expanded.
    const std::string reference = parameter ? "&#37;" : "&";
    std::string xml;
    for (int i = 0; i < length; ++i)
        xml += declare + name + std::to_string(i) + " '" + reference + name + std::to_string(i + 1) + ";'>";
    return xml + declare + name + std::to_string(length) + " \"" + end + "\">";
}

} // namespace tavrin::test
