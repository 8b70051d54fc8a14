#include "ExportPlanner.h"

#include "ConversionPlanner.h"
#include "CopyRepair.h"
#include "Decisions.h"
#include "Error.h"
#include "Files.h"
#include "FolderView.h"
#include "Leftovers.h"
#include "ProjectLock.h"
#include "ProjectTracks.h"
#include "RegionAudio.h"
#include "StreamHash.h"


#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrin {

using platform::EntryType;
using platform::Examined;

namespace {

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

ExportPlace LocateExport(platform::ConfinedFolder& source, const std::string& projectFile,
                         const std::string& destination)
{
    ExportPlace where;
    where.projectFolder = platform::FolderPart(projectFile);
    where.fileName = projectFile.substr(where.projectFolder.size());
    where.projectName = LastStep(where.projectFolder);
    std::string reason;
    if (!source.Open(where.projectFolder, &reason))
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {where.projectFolder, reason}));
    if (where.projectName.empty())
        throw Error(FormatText("Unable to export \"%s\": the project folder has no name", {where.projectFolder}));
    where.place = PlaceOf(destination);
    // An export never writes into what it reads: not into the project
    // folder, nothing inside it, nor a folder that holds it.
    RefuseInsideProject(source, where.projectFolder, destination, where.place, where.projectName);
    where.destination = destination;
    if (where.destination.empty() ||
        (where.destination.back() != platform::kSeparator && where.destination.back() != '/'))
        where.destination += platform::kSeparator;
    where.folder = where.destination + where.projectName + platform::kSeparator;
    return where;
}

void LoadExportManifest(ExportManifest& manifest, platform::ConfinedFolder& out, const std::string& folder)
{
    if (std::string reason; !manifest.Load(out, &reason))
        throw Error(FormatText("Unable to read \"%s\": %s", {folder + std::string(kExportManifestName), reason}));
}

ProjectIdentity IdentifyProject(platform::ConfinedFolder& source, const std::string& fileName)
{
    ProjectIdentity project;
    project.file = fileName;
    StreamHash hash;
    source.Read(fileName, hash.Sink());
    project.hash = hash.Digest();
    return project;
}

Plan ExportActions(const XmlDoc& doc, const std::string& projectFolder, const std::string& fileName)
{
    const Plan conversion = PlanConversion(doc, projectFolder, nullptr);
    Plan plan;
    plan.operation = Operation::Export;
    plan.projectFolder = projectFolder;
    plan.outcome = conversion.outcome;
    plan.error = conversion.error;
    plan.stopGroup = conversion.stopGroup;
    plan.stopTrackFolder = conversion.stopTrackFolder;
    if (plan.outcome != PlanOutcome::Ready)
        return plan;
    for (PlanGroup group : conversion.groups) {
        const std::size_t end = group.end;
        for (std::size_t i = std::exchange(group.begin, plan.actions.size()); i < end; ++i)
            if (conversion.actions[i].kind == ActionKind::Move)
                plan.actions.push_back(conversion.actions[i]);
        group.end = plan.actions.size();
        plan.groups.push_back(std::move(group));
    }
    plan.cleanupBegin = plan.actions.size();
    Action project;
    project.kind = ActionKind::CopyProjectFile;
    project.from = project.to = project.name = fileName;
    plan.actions.push_back(std::move(project));
    return plan;
}

CopyTotals DecideCopies(Plan& plan, platform::ConfinedFolder& source, platform::ConfinedFolder* out,
                        const ExportManifest& manifest, const ProjectIdentity& project,
                        const CopyPlanOptions& options)
{
    CopyDecider decider(source, manifest);
    decider.SetOut(out);
    decider.repairHeaders = options.repairHeaders;
    decider.projectFile = project.file;
    decider.projectHash = project.hash;
    decider.predictRepairs = options.predictRepairs;
    plan.repairHeaders = options.repairHeaders;
    for (Action& action : plan.actions)
        decider.Decide(action);
    if (options.audioFacts)
        AddAudioFacts(plan, source, RegionFileEnd(plan));
    return {decider.filesToCopy, decider.bytesToCopy};
}

Plan PlanExport(const XmlDoc& doc, const std::string& projectFile, const std::string& destination,
                const CopyPlanOptions& options)
{
    const std::string projectFolder = platform::FolderPart(projectFile);
    Plan plan = ExportActions(doc, projectFolder, projectFile.substr(projectFolder.size()));
    if (plan.outcome != PlanOutcome::Ready)
        return plan;
    platform::ConfinedFolder source, dest, out;
    const ExportPlace where = LocateExport(source, projectFile, destination);
    // The destination, or the folder the run would make it in: its drive's
    // free space is what the copies need.
    const std::string& there = where.place.exists ? destination : where.place.parent;
    if (std::string reason; !dest.Open(there, &reason))
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {there, reason}));
    plan.destination = where.folder;
    // With no export folder there is nothing to read: every file would be
    // copied.
    const bool outOpen = out.Open(where.folder);
    ExportManifest manifest;
    if (outOpen) {
        // The journal judged as the real run's set-up judges it before it acts.
        const platform::ClaimJournal journal = out.JudgeClaimJournal();
        if (journal.verdict == platform::ClaimJournal::Verdict::NotOurs)
            plan.journalLeft = journal.why;
        // What a stopped run left, as the set-up clears it: in the export's
        // folder, then in each region folder; a copy's temporary that the
        // journal's claim renames into place is not among them.
        const std::string spared = journal.verdict == platform::ClaimJournal::Verdict::Finish ? journal.from : "";
        PredictLeftovers(out, "", plan.leftovers, spared);
        std::unordered_set<std::string> folders;
        for (const Action& action : plan.actions)
            if (const std::string folder = FolderOf(action.to); folder.size() > 1 && folders.insert(folder).second)
                PredictLeftovers(out, folder, plan.leftovers, spared);
        LoadExportManifest(manifest, out, where.folder);
    }
    CopyPlanOptions predicting = options;
    predicting.predictRepairs = true;
    const CopyTotals totals = DecideCopies(plan, source, outOpen ? &out : nullptr, manifest,
                                           IdentifyProject(source, where.fileName), predicting);
    // What would stop the real run stops the dry run too, in the same words.
    if (outOpen && platform::ProjectLock::Probe(where.folder) == platform::ProjectLock::Result::Busy)
        throw Error(FormatText(platform::kBusyFormat, {where.folder}));
    CheckSpace(dest, where.destination, totals.bytes);
    return plan;
}

void CopyDecider::Decide(Action& action)
{
    const bool regionFile = action.kind == ActionKind::Move;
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
// bytes may be another recording's: such a copy is left alone. `why` tells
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
    if (!StandsAsRecorded(copy, *record)) {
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
