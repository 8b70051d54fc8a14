/*
 * Works out which entries of one folder a run would clear, and removes nothing. PredictLeftovers
 * lists the folder, gives each entry its path relative to the confined folder, passes over the
 * spared one and judges the rest by type and name. A folder that passes on its name is listed as
 * well, through HoldsOnlyPlainFiles.
 */
#include "Leftovers.h"

#include "Files.h"
#include "PathSteps.h"
#include "TemporaryNames.h"

#include <algorithm>

namespace tavrin {

using platform::ConfinedFolder;
using platform::EntryType;
using platform::Examined;

namespace {

// The same path whichever separator it is written with.
bool SamePath(std::string a, std::string b)
{
    std::replace(a.begin(), a.end(), '\\', '/');
    std::replace(b.begin(), b.end(), '\\', '/');
    return a == b;
}

bool HoldsOnlyPlainFiles(ConfinedFolder& folder, const std::string& rel)
{
    std::vector<ConfinedFolder::Listed> entries;
    if (folder.List(rel, entries) != Examined::Ok)
        return false;
    // all_of holds for an empty list, so an empty folder counts; one subfolder or link is enough
    // to rule the folder out.
    return std::all_of(entries.begin(), entries.end(),
                       [](const ConfinedFolder::Listed& entry) { return entry.type == EntryType::File; });
}

} // namespace

void PredictLeftovers(ConfinedFolder& folder, std::string_view rel, std::vector<std::string>& names,
                      std::string_view spared)
{
    std::vector<ConfinedFolder::Listed> entries;
    if (folder.List(rel, entries) != Examined::Ok)
        return;
    const std::string_view trimmed = platform::WithoutTrailingSeparators(rel);
    // Named as RemoveLeftoverTemporaries names them, with this system's separator.
    const std::string prefix = trimmed.empty() ? std::string() : std::string(trimmed) + platform::kSeparator;
    for (const ConfinedFolder::Listed& entry : entries) {
        const std::string name = prefix + entry.name;
        if (!spared.empty() && SamePath(name, std::string(spared)))
            continue;
        // Type and name are tested before HoldsOnlyPlainFiles, so only folders with a temporary
        // name cost a second listing.
        if ((entry.type == EntryType::File && platform::IsTemporaryName(entry.name)) ||
            (entry.type == EntryType::Folder && platform::IsTemporaryFolderName(entry.name) &&
             HoldsOnlyPlainFiles(folder, name)))
            names.push_back(name);
    }
}

} // namespace tavrin
