#include "FolderView.h"

#include "Files.h"

namespace tavrin {

bool IsFileLike(const platform::Entry& entry)
{
    switch (entry.type) {
    case platform::EntryType::File:
    case platform::EntryType::Other: return true;
    case platform::EntryType::Link:
        return entry.linkTarget != platform::EntryType::Folder && entry.linkTarget != platform::EntryType::Missing;
    case platform::EntryType::Missing:
    case platform::EntryType::Folder: return false;
    }
    return false;
}

std::string FolderView::Key(std::string_view rel)
{
    while (!rel.empty() && rel.back() == platform::kSeparator)
        rel.remove_suffix(1);
    return std::string(rel);
}

std::string FolderView::ParentOf(const std::string& key)
{
    const auto end = key.rfind(platform::kSeparator);
    return end == std::string::npos ? std::string() : key.substr(0, end);
}

const FolderView::Seen& FolderView::Look(std::string_view rel)
{
    std::string key = Key(rel);
    if (const auto it = seen_.find(key); it != seen_.end())
        return it->second;
    Seen seen;
    seen.examined = disk_.Examine(key, seen.entry, &seen.reason);
    return seen_.emplace(std::move(key), std::move(seen)).first->second;
}

void FolderView::Remove(std::string_view rel)
{
    std::string key = Key(rel);
    seen_[key] = Seen();
}

void FolderView::Add(std::string_view rel, const platform::Entry& entry)
{
    std::string key = Key(rel);
    added_[ParentOf(key)].insert(key);
    Seen seen;
    seen.entry = entry;
    seen_[std::move(key)] = std::move(seen);
}

bool FolderView::WillBeEmpty(std::string_view folder)
{
    const std::string key = Key(folder);
    const Seen& self = Look(key);
    if (self.examined != platform::Examined::Ok || self.entry.type != platform::EntryType::Folder)
        return false;
    auto listed = listed_.find(key);
    if (listed == listed_.end()) {
        std::vector<std::string> names;
        if (disk_.List(key, names) != platform::Examined::Ok)
            return false;
        listed = listed_.emplace(key, std::move(names)).first;
    }
    const std::string prefix = key.empty() ? std::string() : key + platform::kSeparator;
    // A name listed on disk is still there unless the plan took it away.
    auto stillThere = [&](const std::string& path) {
        const auto it = seen_.find(path);
        return it == seen_.end() || it->second.entry.type != platform::EntryType::Missing;
    };
    for (const auto& name : listed->second)
        if (stillThere(prefix + name))
            return false;
    if (const auto added = added_.find(key); added != added_.end())
        for (const auto& path : added->second)
            if (stillThere(path))
                return false;
    return true;
}

} // namespace tavrin
