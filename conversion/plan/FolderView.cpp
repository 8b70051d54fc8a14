/*
 * Answers questions about entries from cached folder listings overlaid with the plan's changes. A
 * path is reduced to a key, its parent's listing is fetched or reused, and the name is looked up
 * there; a name not found goes through Missed, which allows for file systems that ignore case.
 * Each answer is stored in the folder's entries, misses included, so an entry of type Missing may
 * stand for a name that was asked for or removed. Remove and Add overwrite the stored answer and
 * mark it changed, which keeps the disk from being asked about it again.
 */
#include "FolderView.h"

#include "Files.h"

namespace tavrin {

using platform::EntryType;
using platform::Examined;

bool IsFileLike(const platform::Entry& entry)
{
    switch (entry.type) {
    case EntryType::File:
    case EntryType::Other: return true;
    // A dangling link is refused here along with a link to a folder; IsConvertedFile accepts both.
    case EntryType::Link: return entry.linkTarget != EntryType::Folder && entry.linkTarget != EntryType::Missing;
    case EntryType::Missing:
    case EntryType::Folder: return false;
    }
    return false;
}

bool HoldsRegionFile(const platform::Entry& entry)
{
    return entry.type == EntryType::File || (entry.type == EntryType::Link && entry.linkTarget == EntryType::File);
}

bool IsConvertedFile(const platform::Entry& entry)
{
    return entry.type == EntryType::Link || IsFileLike(entry);
}

// Gives one spelling to every form of a path, so that "a/b/" and "/a/b" share an entry; the
// project folder itself becomes the empty key. The result points into the caller's text and lives
// no longer than that.
std::string_view FolderView::Key(std::string_view rel)
{
    while (!rel.empty() && rel.back() == platform::kSeparator)
        rel.remove_suffix(1);
    while (!rel.empty() && rel.front() == platform::kSeparator)
        rel.remove_prefix(1);
    return rel;
}

FolderView::Folder& FolderView::FolderAt(std::string_view folder)
{
    // Most lookups end here without building a string for the map. The kept pointers and key views
    // stay valid because unordered_map does not move its elements when it grows.
    for (int i = 0; i < 2; ++i)
        if (recent_[i] && recentKey_[i] == folder)
            return *recent_[i];
    auto it = folders_.find(std::string(folder));
    if (it == folders_.end()) {
        Folder listed;
        // A folder the plan removed or made holds only what the plan put
        // there; else the disk's listing is read once.
        bool fromDisk = true;
        // Look goes through the parent's listing and so calls this method again, one level up each
        // time. The empty key of the project folder ends the recursion.
        if (!folder.empty()) {
            const Seen& self = Look(folder);
            fromDisk = !self.changed;
        }
        listed.fromDisk = fromDisk;
        if (fromDisk) {
            std::vector<platform::ConfinedFolder::Listed> names;
            listed.examined = disk_.List(folder, names, &listed.reason);
            listed.entries.reserve(names.size());
            for (auto& name : names) {
                Seen seen;
                seen.entry.type = name.type;
                // Missing in a listing means the type was not given, not that the name is absent.
                // Entry asks the disk when such a name is first looked up.
                seen.untold = name.type == EntryType::Missing;
                listed.entries.emplace(std::move(name.name), std::move(seen));
            }
        }
        it = folders_.emplace(std::string(folder), std::move(listed)).first;
    }
    recent_[1] = recent_[0];
    recentKey_[1] = recentKey_[0];
    recent_[0] = &it->second;
    recentKey_[0] = it->first;
    return it->second;
}

FolderView::Seen& FolderView::Entry(std::string_view key)
{
    if (key.empty()) {
        if (!rootSeen_) {
            root_.examined = disk_.Examine(key, root_.entry, &root_.reason);
            rootSeen_ = true;
        }
        return root_;
    }
    const auto slash = key.rfind(platform::kSeparator);
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    Folder& folder = FolderAt(parent);
    auto it = folder.entries.find(std::string(name));
    if (it == folder.entries.end()) {
        // The miss is stored too, so a second question about the name does not reach the disk.
        it = folder.entries.emplace(std::string(name), Missed(folder, key, name)).first;
    } else if (it->second.untold) {
        // Listed without a type: a link, or a file system that does not say.
        Seen& seen = it->second;
        // Cleared before the disk is asked, so the entry is examined once even if that fails.
        seen.untold = false;
        seen.examined = disk_.Examine(key, seen.entry, &seen.reason);
    }
    return it->second;
}

namespace {

// The name in lower case (ASCII), without what the system drops from it.
std::string Folded(std::string_view name)
{
    // At least one character is kept, so a name made only of dots or spaces does not become empty.
    // Where the system drops them, "Take.WAV. " folds to "take.wav".
    if (platform::kNamesDropTrailingDotsAndSpaces)
        while (name.size() > 1 && (name.back() == ' ' || name.back() == '.'))
            name.remove_suffix(1);
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

} // namespace

// A name the listing does not hold. A file system that ignores case (the FAT
// and exFAT of memory cards, Windows, macOS) still finds it when the listing
// holds it in another case: then the disk is asked, and the listed spelling
// is the same entry.
FolderView::Seen FolderView::Missed(Folder& folder, std::string_view key, std::string_view name)
{
    Seen seen;
    // If the folder could not be listed, nothing is known of its names. Each takes over the
    // folder's failure instead of passing for missing.
    if (folder.examined != Examined::Ok) {
        seen.examined = folder.examined;
        seen.reason = folder.reason;
        return seen;
    }
    if (!folder.added.empty()) {
        // A name the plan put here in another case holds this one too.
        if (const auto it = folder.added.find(Folded(name)); it != folder.added.end()) {
            // The plan may have removed the entry again since adding it, so its present state is
            // checked. With "Take.wav" added, a question about "TAKE.WAV" gets a copy of that
            // entry.
            const auto planned = folder.entries.find(it->second);
            if (planned != folder.entries.end() && planned->second.entry.type != EntryType::Missing)
                return planned->second;
        }
    }
    if (!folder.fromDisk)
        return seen;
    if (!folder.foldedMade) {
        folder.foldedMade = true;
        folder.folded.reserve(folder.entries.size());
        // Entries the plan changed are left out, as the disk no longer speaks for them; those it
        // put here are found through the added names above.
        for (const auto& [listedName, listed] : folder.entries)
            if (!listed.changed)
                folder.folded.insert(Folded(listedName));
    }
    const std::string folded = Folded(name);
    // A cheap test first: the walk over all entries below is needed only when some listed name
    // differs from this one in case alone.
    if (!folder.folded.contains(folded))
        return seen;
    Seen* variant = nullptr;
    for (auto& [listedName, listed] : folder.entries)
        if (!listed.changed && (listed.entry.type != EntryType::Missing || listed.untold) && Folded(listedName) == folded) {
            variant = &listed;
            break;
        }
    if (!variant)
        return seen;
    seen.examined = disk_.Examine(key, seen.entry, &seen.reason);
    // Without this the file would be held under two names, and removing it by one would leave the
    // other, so WillBeEmpty would not see the folder become empty. On a system that respects case
    // the disk finds nothing and the listed entry stays.
    if (seen.examined == Examined::Ok && seen.entry.type != EntryType::Missing)
        *variant = Seen(); // the same entry under the name the system found
    return seen;
}

const FolderView::Seen& FolderView::Look(std::string_view rel)
{
    return Entry(Key(rel));
}

FolderView::Seen FolderView::Exact(std::string_view rel)
{
    const std::string_view key = Key(rel);
    const Seen& seen = Entry(key);
    // The disk still shows the state before the plan, so a changed entry must be answered from the
    // view.
    if (seen.changed)
        return seen;
    Seen exact;
    exact.examined = disk_.Examine(key, exact.entry, &exact.reason);
    return exact;
}

void FolderView::Remove(std::string_view rel)
{
    Seen& seen = Entry(Key(rel));
    // A fresh entry counts as examined and missing; the changed mark tells it from a name that was
    // merely not found.
    seen = Seen();
    seen.changed = true;
}

void FolderView::Add(std::string_view rel, const platform::Entry& entry)
{
    const std::string_view key = Key(rel);
    Seen& seen = Entry(key);
    seen = Seen();
    seen.entry = entry;
    seen.changed = true;
    // Records the spelling so that Missed can find this entry when asked for it in another case.
    // Where case matters, the two names are separate entries and nothing is recorded.
    if (IgnoresCase()) {
        const auto slash = key.rfind(platform::kSeparator);
        const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
        FolderAt(slash == std::string_view::npos ? std::string_view() : key.substr(0, slash))
            .added.emplace(Folded(name), std::string(name));
    }
}

void FolderView::FinishInterruptedMove(const platform::ClaimJournal& judged)
{
    switch (judged.verdict) {
    case platform::ClaimJournal::Verdict::Finish: {
        // The entry must be read before Remove wipes it; the copy then carries its size and
        // identity to the new name.
        const platform::Entry file = Exact(judged.from).entry;
        Remove(judged.from);
        Add(judged.to, file);
        break;
    }
    case platform::ClaimJournal::Verdict::RemovePlaceholder: Remove(judged.to); break;
    case platform::ClaimJournal::Verdict::None:
    case platform::ClaimJournal::Verdict::Drop:
    case platform::ClaimJournal::Verdict::NotOurs: break;
    }
}

bool FolderView::IgnoresCase()
{
    if (ignoresCase_ >= 0)
        return ignoresCase_ == 1;
    // Set before the disk is asked: if the listing fails or no name is fit for the test, the
    // answer stays that case matters, and it is not asked again.
    ignoresCase_ = 0;
    std::vector<platform::ConfinedFolder::Listed> names;
    if (disk_.List("", names) != Examined::Ok)
        return false;
    std::unordered_set<std::string> listed;
    for (const auto& entry : names)
        listed.insert(entry.name);
    // A listed name in another case that the listing does not hold: found
    // all the same, the system ignores case. (Not by identity: FUSE drives
    // give each spelling an inode number of its own.)
    for (const auto& entry : names) {
        std::string other = entry.name;
        bool letters = false;
        for (char& c : other) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
                letters = true;
            } else if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
                letters = true;
            }
        }
        // A name without letters has no other case, and if both spellings are listed, finding the
        // second proves nothing. Otherwise "Song.TRK" is looked up as "sONG.trk", and that one
        // answer decides.
        if (!letters || listed.contains(other))
            continue;
        platform::Entry found;
        ignoresCase_ = disk_.Examine(other, found) == Examined::Ok && found.type != EntryType::Missing;
        break;
    }
    return ignoresCase_ == 1;
}

bool FolderView::WillBeEmpty(std::string_view rel)
{
    const std::string_view key = Key(rel);
    const Seen& self = Entry(key);
    if (self.examined != Examined::Ok || self.entry.type != EntryType::Folder)
        return false;
    const Folder& folder = FolderAt(key);
    if (folder.examined != Examined::Ok)
        return false;
    // Entries left as Missing by a removal or a failed lookup do not fill the folder. One listed
    // without its type does, since something stands there.
    for (const auto& [name, seen] : folder.entries)
        if (seen.entry.type != EntryType::Missing || seen.untold)
            return false;
    return true;
}

} // namespace tavrin
