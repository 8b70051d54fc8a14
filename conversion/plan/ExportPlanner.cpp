#include "ExportPlanner.h"

#include "CopyRepair.h"
#include "Decisions.h"
#include "Error.h"
#include "Files.h"
#include "FolderView.h"
#include "ProjectTracks.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin {

using platform::EntryType;
using platform::Examined;

namespace {

constexpr std::int64_t kTimeTolerance = 2'000'000'000;

char FoldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsIgnoringCase(std::string_view text, std::string_view start)
{
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

// True when two folders hold the same: on the same device, the same names,
// each of the same kind, size and time. A file system that ignores letter
// case but gives each spelling of a name its own inode number (exFAT through
// FUSE) shows one folder so under two spellings. Two distinct folders that
// agree in all of that are taken for one too: an export refused, nothing lost.
bool SameEntries(platform::ConfinedFolder& a, platform::ConfinedFolder& b)
{
    platform::Entry rootA, rootB;
    if (a.Examine("", rootA) != Examined::Ok || b.Examine("", rootB) != Examined::Ok || rootA.device != rootB.device)
        return false;
    std::vector<platform::ConfinedFolder::Listed> listA, listB;
    if (a.List("", listA) != Examined::Ok || b.List("", listB) != Examined::Ok || listA.size() != listB.size())
        return false;
    const auto byName = [](const auto& x, const auto& y) { return x.name < y.name; };
    std::sort(listA.begin(), listA.end(), byName);
    std::sort(listB.begin(), listB.end(), byName);
    for (std::size_t i = 0; i < listA.size(); ++i) {
        platform::Entry entryA, entryB;
        if (listA[i].name != listB[i].name || a.Examine(listA[i].name, entryA) != Examined::Ok ||
            b.Examine(listB[i].name, entryB) != Examined::Ok || entryA.type != entryB.type ||
            entryA.size != entryB.size || entryA.modified != entryB.modified)
            return false;
    }
    return true;
}

// True when `path` (with its trailing separator) is the project folder, lies
// in it or holds it, spelled in other letter cases, on a file system that
// ignores case: the folders the two spellings name hold the same.
bool InsideInOtherCase(platform::ConfinedFolder& source, const std::string& projectFolder, const std::string& path)
{
    platform::ConfinedFolder there;
    if (StartsIgnoringCase(path, projectFolder))
        return there.Open(path.substr(0, projectFolder.size())) && SameEntries(source, there);
    platform::ConfinedFolder holder;
    return StartsIgnoringCase(projectFolder, path) && there.Open(path) &&
           holder.Open(projectFolder.substr(0, path.size())) && SameEntries(holder, there);
}

} // namespace

std::string LastStep(std::string folder)
{
    while (!folder.empty() && (folder.back() == '/' || folder.back() == platform::kSeparator))
        folder.pop_back();
    const auto start = folder.find_last_of(platform::kSeparator == '/' ? "/" : "\\/:");
    return start == std::string::npos ? folder : folder.substr(start + 1);
}

bool NearTimes(std::int64_t a, std::int64_t b)
{
    return (a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a)) <=
           static_cast<std::uint64_t>(kTimeTolerance);
}

DestinationPlace PlaceOf(const std::string& destination)
{
    DestinationPlace place;
    std::string named = destination;
    while (named.size() > 1 && (named.back() == platform::kSeparator || named.back() == '/'))
        named.pop_back();
    std::string reason;
    place.real = platform::RealPath(named, &reason);
    if (!place.real.empty()) {
        place.exists = true;
        place.real += platform::kSeparator;
        return place;
    }
    place.parent = platform::FolderPart(named);
    if (place.parent.empty())
        place.parent = std::string(".") + platform::kSeparator;
    const std::string parentReal = platform::RealPath(place.parent, &reason);
    if (parentReal.empty())
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {place.parent, reason}));
    place.real = parentReal + platform::kSeparator + LastStep(named) + platform::kSeparator;
    return place;
}

void RefuseInsideProject(platform::ConfinedFolder& source, const std::string& projectFolder,
                         const std::string& destination, const DestinationPlace& place, const std::string& projectName)
{
    const std::string target = place.real + projectName + platform::kSeparator;
    auto within = [](const std::string& inner, const std::string& outer) { return inner.starts_with(outer); };
    bool inside = within(place.real, projectFolder) || within(target, projectFolder) || within(projectFolder, target);
    platform::Entry project;
    if (!inside && source.Examine("", project) == Examined::Ok && project.inode != 0) {
        for (const std::string& path : {place.real, target}) {
            platform::ConfinedFolder there;
            platform::Entry entry;
            if (there.Open(path) && there.Examine("", entry) == Examined::Ok && entry.device == project.device &&
                entry.inode == project.inode)
                inside = true;
        }
    }
    // Where each spelling of a name has an inode number of its own, the
    // identity above cannot tell: what the folders hold does.
    for (const std::string& path : {place.real, target})
        inside = inside || InsideInOtherCase(source, projectFolder, path);
    if (inside)
        throw Error(FormatText("the export destination \"%s\" is inside the project folder; nothing was copied",
                               {destination}));
}

void CheckSpace(const platform::ConfinedFolder& folder, const std::string& shown, std::uint64_t needed)
{
    std::uint64_t free = 0;
    if (folder.FreeSpace(free) && free < needed)
        throw Error(FormatText("Not enough space on \"%s\": %s bytes needed, %s free; nothing was copied",
                               {shown, std::to_string(needed), std::to_string(free)}));
}

void CopyDecider::Decide(Action& action, bool regionFile)
{
    if (action.status == ActionStatus::UnsafeName)
        return;
    auto status = [&](ActionStatus s, std::string reason = {}) {
        action.status = s;
        action.reason = std::move(reason);
    };
    platform::Entry entry;
    std::string reason;
    if (!HoldsWildcard(action.name)) {
        switch (source_.Examine(action.from, entry, &reason)) {
        case Examined::Ok: break;
        case Examined::FolderLink: return status(ActionStatus::FolderIsLink);
        case Examined::Failed: return status(ActionStatus::CannotExamine, reason);
        }
    }
    if (entry.type == EntryType::Link)
        return status(ActionStatus::CannotExamine, platform::kFileIsLinkReason);
    if (!IsFileLike(entry) && regionFile) {
        // A project converted on the card: its files are copied from
        // where the conversion put them.
        platform::Entry converted;
        if (source_.Examine(action.to, converted) == Examined::Ok && converted.type == EntryType::File) {
            action.from = action.to;
            entry = converted;
        }
    }
    if (entry.type == EntryType::Folder)
        return status(ActionStatus::CannotExamine, platform::kNotRegularFileReason);
    if (!IsFileLike(entry))
        return status(ActionStatus::MissingSource);
    if (entry.type != EntryType::File)
        return status(ActionStatus::CannotExamine, platform::kNotRegularFileReason);
    if (!claimed_.insert(action.to).second)
        return status(ActionStatus::TargetTaken);
    const bool repairing = repairHeaders && regionFile;
    std::optional<CopyRepair> repair;
    platform::Entry copy;
    if (out_) {
        // What the copy would meet on its way: the run makes the folders
        // missing, and takes nothing else standing there for one.
        switch (ExamineCopy(action.to, copy, &reason)) {
        case Examined::Ok: break;
        case Examined::FolderLink: return status(ActionStatus::FolderIsLink);
        case Examined::Failed: return status(ActionStatus::CannotExamine, reason);
        }
        if (copy.type == EntryType::Missing)
            if (const ActionStatus blocked = FolderWay(FolderOf(action.to), reason); blocked != ActionStatus::Ready)
                return status(blocked, blocked == ActionStatus::CannotExamine ? reason : std::string());
    }
    if (out_ && copy.type != EntryType::Missing) {
        std::string why;
        switch (StandingOf(action, entry, copy, why)) {
        case Standing::Other: return status(ActionStatus::TargetTaken, why);
        case Standing::StaleCopy: status(ActionStatus::Ready, kStaleCopyReason); break;
        case Standing::Copy: {
            // Ours, made as its source: it stands, unless its header is one
            // this run repairs.
            const ExportRecord* record = manifest_.Find(action.to);
            if (!repairing || !record || record->repair ||
                (repair = DecideCopyRepair(source_, action.from, entry.size))->fix.kind != HeaderFix::Kind::Repaired)
                return status(ActionStatus::AlreadyInPlace);
            status(ActionStatus::Ready, kUnrepairedCopyReason);
            break;
        }
        }
        action.replacesCopy = true;
    } else {
        status(ActionStatus::Ready);
    }
    if (repairing && predictRepairs)
        action.header = (repair ? *repair : DecideCopyRepair(source_, action.from, entry.size)).fix;
    ++filesToCopy;
    bytesToCopy += entry.size;
}

// The steps of `folder` (with its trailing separator) in the export's
// folder, outermost first, as the copy's MakeFolder meets them: a link
// (FolderIsLink) or anything but a folder (FolderBlocked) stops it; a
// missing step is made, with all after it. CannotExamine, with the
// system's `reason`, when a step cannot be looked at.
ActionStatus CopyDecider::FolderWay(const std::string& folder, std::string& reason)
{
    for (std::size_t end = folder.find(platform::kSeparator); end != std::string::npos;
         end = folder.find(platform::kSeparator, end + 1)) {
        platform::Entry step;
        switch (out_->Examine(std::string_view(folder).substr(0, end), step, &reason)) {
        case Examined::Ok: break;
        case Examined::FolderLink: return ActionStatus::FolderIsLink;
        case Examined::Failed: return ActionStatus::CannotExamine;
        }
        switch (step.type) {
        case EntryType::Missing: return ActionStatus::Ready;
        case EntryType::Folder: continue;
        case EntryType::Link: return ActionStatus::FolderIsLink;
        case EntryType::File:
        case EntryType::Other: return ActionStatus::FolderBlocked;
        }
    }
    return ActionStatus::Ready;
}

// The manifest ties the file standing at the copy's name to this source
// when it records it as a copy this export made of it, unchanged since (its
// size and time as recorded) from a source of the same name: then it is the
// copy when the source is unchanged since too (size, time, fingerprint).
// It is a stale copy when it was made from this very project file and the
// source's size or time changed since, or the record shows it is not of the
// state it was made from (an older version's copy of a source that changed
// while it was copied). A source of the recorded size and time with other
// bytes may be another session's: such a copy is left alone. `why` tells
// what anything but the copy and a stale copy is.
void CopyDecider::SetOut(platform::ConfinedFolder* out)
{
    out_ = out;
    pending_ = out ? out->JudgeClaimJournal() : platform::ClaimJournal();
}

Examined CopyDecider::ExamineCopy(const std::string& rel, platform::Entry& entry, std::string* reason)
{
    using Verdict = platform::ClaimJournal::Verdict;
    if (rel == pending_.to && pending_.verdict == Verdict::Finish)
        return out_->Examine(pending_.from, entry, reason); // renamed over its placeholder
    const Examined examined = out_->Examine(rel, entry, reason);
    if (rel == pending_.to && pending_.verdict == Verdict::RemovePlaceholder && examined == Examined::Ok)
        entry = platform::Entry(); // the placeholder goes
    return examined;
}

CopyDecider::Standing CopyDecider::StandingOf(const Action& action, const platform::Entry& source,
                                              const platform::Entry& copy, std::string& why)
{
    const ExportRecord* record = manifest_.Find(action.to);
    if (!record) {
        why = kTargetExistsReason;
        return Standing::Other;
    }
    if (copy.type != EntryType::File || copy.size != record->copySize ||
        !NearTimes(copy.modified, record->copyModified)) {
        why = kCopyChangedReason;
        return Standing::Other;
    }
    // The source under its name in the track folder, or under its
    // converted name when the card was converted since (or before).
    why = kNotThisCopyReason;
    if (record->source != action.from && record->source != action.to)
        return Standing::Other;
    const bool sameProject = record->projectFile == projectFile && record->projectHash == projectHash;
    const bool madeWrong = record->copySize != (record->repair ? record->repair->Size() : record->sourceSize);
    if (record->sourceSize != source.size || !NearTimes(record->sourceModified, source.modified) || madeWrong)
        return sameProject ? Standing::StaleCopy : Standing::Other;
    std::uint64_t fingerprint = 0;
    std::string reason;
    if (!SourceFingerprint(source_, action.from, source.size, fingerprint, &reason)) {
        why = std::string(kTargetExistsReason) + "; the source cannot be read: " + reason;
        return Standing::Other;
    }
    return fingerprint == record->fingerprint ? Standing::Copy : Standing::Other;
}

} // namespace tavrin
