#pragma once

// What the project folder will hold after the actions planned so far: what
// the disk holds, as changed by the plan's own moves, new folders and
// removed folders. Planners ask it instead of the disk, so that a plan
// predicts what happens when its actions are carried out in order.

#include "ConfinedFolder.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin {

class FolderView {
public:
    explicit FolderView(platform::ConfinedFolder& disk) : disk_(disk) {}

    struct Seen {
        platform::Examined examined = platform::Examined::Ok;
        platform::Entry entry;
        std::string reason;
    };

    // The entry at `rel` (a trailing separator is ignored).
    const Seen& Look(std::string_view rel);

    // The plan takes the entry away (the source of a move, a removed folder).
    void Remove(std::string_view rel);
    // The plan puts an entry there (the target of a move, a new folder).
    void Add(std::string_view rel, const platform::Entry& entry);

    // True when `folder` is a folder that will hold nothing.
    bool WillBeEmpty(std::string_view folder);

private:
    static std::string Key(std::string_view rel);
    static std::string ParentOf(const std::string& key);

    platform::ConfinedFolder& disk_;
    std::unordered_map<std::string, Seen> seen_;
    // Names on disk per folder, listed when first asked for, and names the
    // plan added to it.
    std::unordered_map<std::string, std::vector<std::string>> listed_;
    std::unordered_map<std::string, std::unordered_set<std::string>> added_;
};

// A file stands there: a file, a special file, or a link to anything but a
// folder (a link is moved as the link).
bool IsFileLike(const platform::Entry& entry);

} // namespace tavrin
