/*
 * Totals what entities expand to and spots text that may hold references. SumUp marks entities as
 * visiting on the way down and complete on the way up, so a shared entity is totalled once.
 * MayReference only scans text and does not look at declarations.
 */
#include "XmlEntities.h"

#include "XmlLimits.h"

#include <algorithm>

namespace tavrin::xml {

Entity* SumUp(Entity& root, std::vector<Entity*>& completed)
{
    // Depth first without recursion (entities may nest thousands deep). A
    // path that comes back to an entity on it is a recursive reference.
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
            if (nested->visiting)
                return nested;
            nested->visiting = true;
            path.push_back({nested, 0});
            continue;
        }
        // Taken before the pop, which destroys the element `step` refers to. Every entity
        // referenced here is complete by now, so its totals can be added.
        Entity& e = *step.entity;
        path.pop_back();
        e.nodes = e.ownNodes;
        e.characters = e.ownCharacters;
        e.depth = e.ownDepth;
        for (const NestedReference& r : e.references) {
            e.nodes = AddSaturated(e.nodes, r.entity->nodes);
            e.characters = AddSaturated(e.characters, r.entity->characters);
            // A reference on level 2 to an entity of depth 3 reaches level 5.
            e.depth = std::max(e.depth, AddSaturated(r.level, r.entity->depth));
        }
        e.visiting = false;
        e.complete = true;
        completed.push_back(&e);
    }
    return nullptr;
}

bool IsPredefinedEntity(std::string_view name)
{
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

bool MayReference(std::string_view text, char mark)
{
    constexpr std::string_view kNameEnds = ";&%<>\"' \t\r\n";
    for (std::size_t i = text.find(mark); i != std::string_view::npos; i = text.find(mark, i + 1)) {
        std::size_t end = i + 1;
        while (end < text.size() && kNameEnds.find(text[end]) == std::string_view::npos)
            ++end;
        const std::string_view name = text.substr(i + 1, end - i - 1);
        // With '&', neither "&#38;" nor "&lt;" counts, but "&a;" does. A name cut short by a space
        // or the end of the text does not count either.
        if (end < text.size() && text[end] == ';' && !name.empty() && name[0] != '#' &&
            !(mark == '&' && IsPredefinedEntity(name)))
            return true;
    }
    return false;
}

} // namespace tavrin::xml
