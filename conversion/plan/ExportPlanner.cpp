#include "ExportPlanner.h"

#include "CopyRepair.h"
#include "Decisions.h"
#include "Error.h"
#include "Files.h"
#include "FolderView.h"
#include "ProjectTracks.h"

#include <optional>

namespace tavrin {

using platform::EntryType;
using platform::Examined;

namespace {

constexpr std::int64_t kTimeTolerance = 2'000'000'000;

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
        throw Error(FormatText("Unable to open folder \"%s\": %s", {place.parent, reason}));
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
    if (out_ && out_->Examine(action.to, copy, &reason) == Examined::Ok && copy.type != EntryType::Missing) {
        std::string why;
        if (!IsThisFilesCopy(action, entry, copy, why))
            return status(ActionStatus::TargetTaken, why);
        // Ours, made as its source: it stands, unless its header is one
        // this run repairs.
        const ExportRecord* record = manifest_.Find(action.to);
        if (!repairing || !record || record->repair ||
            (repair = DecideCopyRepair(source_, action.from, entry.size))->fix.kind != HeaderFix::Kind::Repaired)
            return status(ActionStatus::AlreadyInPlace);
        action.replacesCopy = true;
        status(ActionStatus::Ready, kUnrepairedCopyReason);
    } else {
        status(ActionStatus::Ready);
    }
    if (repairing && predictRepairs)
        action.header = (repair ? *repair : DecideCopyRepair(source_, action.from, entry.size)).fix;
    ++filesToCopy;
    bytesToCopy += entry.size;
}


// True when the manifest ties the file standing at the copy's name to
// this very source: a copy this export made of it, unchanged since, of a
// source unchanged since (same name, size, time and fingerprint). `why`
// tells what else it is.
bool CopyDecider::IsThisFilesCopy(const Action& action, const platform::Entry& source, const platform::Entry& copy,
                     std::string& why)
{
    const ExportRecord* record = manifest_.Find(action.to);
    if (!record) {
        why = kTargetExistsReason;
        return false;
    }
    if (copy.type != EntryType::File || copy.size != record->copySize ||
        !NearTimes(copy.modified, record->copyModified)) {
        why = kCopyChangedReason;
        return false;
    }
    // The source under its name in the track folder, or under its
    // converted name when the card was converted since (or before).
    if ((record->source != action.from && record->source != action.to) || record->sourceSize != source.size ||
        !NearTimes(record->sourceModified, source.modified)) {
        why = kNotThisCopyReason;
        return false;
    }
    std::uint64_t fingerprint = 0;
    std::string reason;
    if (!SourceFingerprint(source_, action.from, source.size, fingerprint, &reason)) {
        why = std::string(kTargetExistsReason) + "; the source cannot be read: " + reason;
        return false;
    }
    if (fingerprint != record->fingerprint) {
        why = kNotThisCopyReason;
        return false;
    }
    return true;
}

} // namespace tavrin
