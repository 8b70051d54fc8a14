#include "Exporter.h"

#include "ConfinedFolder.h"
#include "ConversionPlanner.h"
#include "CopyRepair.h"
#include "Error.h"
#include "Decisions.h"
#include "ExportPlanner.h"
#include "ExportManifest.h"
#include "Files.h"
#include "FolderView.h"
#include "LogFile.h"
#include "ProjectLock.h"
#include "ProjectTracks.h"
#include "RunLog.h"
#include "StreamHash.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

// Who we are, for the records: the project file's name and a hash of its bytes.
struct ProjectIdentity {
    std::string file;
    std::uint64_t hash = 0;
};

class Exporter {
public:
    Exporter(platform::ConfinedFolder& source, platform::ConfinedFolder* out, ExportManifest& manifest,
             const ProjectIdentity& project, RunLog& log, const ExportOptions& options, ExportResult& result)
        : source_(source), out_(out), manifest_(manifest), project_(project), log_(log), options_(options),
          result_(result)
    {
    }

    void SetOut(platform::ConfinedFolder* out) { out_ = out; }

    // The permission bits of the folders the copies go into.
    std::uint32_t folderMode = 0777;

    // Copies (or reports) one file as it was decided (ExportPlanner.h);
    // false when the export is to stop.
    bool Take(Action& action, bool regionFile)
    {
        switch (action.status) {
        case ActionStatus::Ready: break;
        case ActionStatus::UnsafeName:
            log_.UnsafeName(action.name);
            ++result_.notExported;
            return true;
        case ActionStatus::AlreadyInPlace: return TakeExported(action, regionFile);
        case ActionStatus::MissingSource:
            log_.FileNotFound(action.name);
            result_.notExported += regionFile;
            return true;
        default:
            NotCopied(action, regionFile, action.status, WhyNot(action));
            return true;
        }
        if (options_.stopRequested && options_.stopRequested())
            return false;
        if (action.replacesCopy)
            ReplaceCopy(action, regionFile);
        else
            Copy(action, regionFile, options_.repairHeaders);
        return Tick();
    }

private:
    bool Tick()
    {
        ++result_.done.files;
        if (options_.progress)
            options_.progress(result_.done);
        return true;
    }

    // A file not copied: with the status it was decided with, or Failed
    // when the copy itself failed.
    void NotCopied(Action& action, bool regionFile, ActionStatus status, const std::string& why)
    {
        action.status = status;
        action.reason = why;
        log_.NotCopied(action.name, out_->Path() + action.to, WhyNot(action));
        result_.notExported += regionFile;
    }

    void NotCopied(Action& action, bool regionFile, const std::string& why)
    {
        NotCopied(action, regionFile, ActionStatus::Failed, why);
    }

    // Copies the file and records the copy in the manifest; with --verify
    // reads both back. With `repair`, a region file's unfinished WAV header
    // is repaired in its copy, as DecideCopyRepair decides on the source as
    // it is now. True when the copy stands.
    bool Copy(Action& action, bool regionFile, bool repair)
    {
        std::string reason;
        if (const std::string folder = FolderOf(action.to);
            folder.size() > 1 && out_->MakeFolder(folder, &reason, folderMode) == platform::FolderMade::Failed) {
            NotCopied(action, regionFile, reason);
            return false;
        }
        // The source as it is now, for the record.
        platform::Entry source;
        if (source_.Examine(action.from, source, &reason) != Examined::Ok) {
            NotCopied(action, regionFile, reason);
            return false;
        }
        if (source.type != EntryType::File) {
            NotCopied(action, regionFile,
                      source.type == EntryType::Missing ? "the source is no longer there"
                      : source.type == EntryType::Link  ? platform::kFileIsLinkReason
                                                        : platform::kNotRegularFileReason);
            return false;
        }
        std::uint64_t fingerprint = 0;
        if (!SourceFingerprint(source_, action.from, source.size, fingerprint, &reason)) {
            NotCopied(action, regionFile, reason);
            return false;
        }
        const auto bytes = [this](std::uint64_t n) {
            result_.done.bytes += n;
            if (options_.progress)
                options_.progress(result_.done);
        };
        CopyRepair repaired;
        if (repair && regionFile)
            repaired = DecideCopyRepair(source_, action.from, source.size);
        const platform::CopyEdit* edit =
            repaired.fix.kind == HeaderFix::Kind::Repaired ? &repaired.edit : nullptr;
        // The record goes in before the copy takes its name: a run killed
        // right after the copy is placed has still noted it as its own. A
        // copy keeps its source's time, and its size unless repaired.
        ExportRecord record;
        record.copy = action.to;
        record.source = action.from;
        record.sourceSize = source.size;
        record.sourceModified = source.modified;
        record.fingerprint = fingerprint;
        record.copySize = edit ? edit->Size() : source.size;
        record.copyModified = source.modified;
        if (edit)
            record.repair = *edit;
        record.projectFile = project_.file;
        record.projectHash = project_.hash;
        bool noted = false;
        const auto note = [&](std::string* why) {
            std::string failure;
            noted = manifest_.Add(*out_, record, &failure);
            if (!noted && why)
                *why = "the export's record cannot be written: " + failure;
            return noted;
        };
        // Copied from the state examined here, from which the record and
        // the repair were made, or not at all.
        switch (out_->CopyFrom(source_, action.from, action.to, &reason, bytes, note, edit, &source)) {
        case platform::MoveResult::Moved: break;
        case platform::MoveResult::TargetExists:
            if (noted)
                manifest_.Forget(*out_, action.to);
            NotCopied(action, regionFile, ActionStatus::TargetTaken, {});
            return false;
        case platform::MoveResult::Failed:
            if (noted)
                manifest_.Forget(*out_, action.to);
            NotCopied(action, regionFile, reason);
            return false;
        }
        if (platform::Entry copy; out_->Examine(action.to, copy) == Examined::Ok && copy.type == EntryType::File &&
                                  (copy.size != record.copySize || copy.modified != record.copyModified)) {
            // The file system keeps times coarser than the source's.
            record.copySize = copy.size;
            record.copyModified = copy.modified;
            manifest_.Add(*out_, record);
        }
        action.status = ActionStatus::Done;
        ++result_.copied;
        action.header = repaired.fix;
        switch (repaired.fix.kind) {
        case HeaderFix::Kind::None: break;
        case HeaderFix::Kind::Repaired:
            log_.Repaired(action.name, repaired.fix);
            ++result_.repaired;
            break;
        case HeaderFix::Kind::NotRepaired:
            log_.NotRepaired(action.name, repaired.fix);
            ++result_.notRepaired;
            break;
        }
        if (options_.verify)
            VerifyCopy(action, record);
        return action.status == ActionStatus::Done;
    }

    // This file's copy of an earlier run that this run makes again
    // (CopyDecider: its header unrepaired, or its source changed since, as
    // action.reason tells): removed while it is still the one the manifest
    // knows, and made again, repaired when it was or when this run repairs.
    void ReplaceCopy(Action& action, bool regionFile)
    {
        const std::string why = action.reason;
        const ExportRecord* record = manifest_.Find(action.to);
        platform::Entry copy;
        if (!record || out_->Examine(action.to, copy) != Examined::Ok || copy.type != EntryType::File ||
            copy.size != record->copySize || !NearTimes(copy.modified, record->copyModified)) {
            NotCopied(action, regionFile, ActionStatus::TargetTaken, kCopyChangedReason);
            return;
        }
        const bool repair = options_.repairHeaders || record->repair.has_value();
        if (!out_->RemoveFile(action.to)) {
            NotCopied(action, regionFile, why + ", and it cannot be removed");
            return;
        }
        manifest_.Forget(*out_, action.to);
        log_.Recopied(out_->Path() + action.to, why);
        if (Copy(action, regionFile, repair))
            ++result_.recopied;
    }

    // Reads a copy just made back and compares it with its source.
    void VerifyCopy(Action& action, ExportRecord& record)
    {
        std::uint64_t sourceHash = 0, copyHash = 0;
        std::string reason;
        if (HashBoth(action, record.repair, sourceHash, copyHash, reason) && sourceHash == copyHash) {
            record.contentHash = copyHash;
            manifest_.Add(*out_, record); // without it the record stands, only unchecked
            return;
        }
        if (reason.empty())
            reason = "the copy differs from the source";
        VerifyFailed(action, reason);
        --result_.copied;
        result_.repaired -= action.header.kind == HeaderFix::Kind::Repaired;
        result_.notRepaired -= action.header.kind == HeaderFix::Kind::NotRepaired;
        // A copy that is not the file must not stay under the file's name,
        // nor be known as its copy.
        out_->RemoveFile(action.to);
        manifest_.Forget(*out_, action.to);
    }

    // A copy the manifest ties to its source, exported before. With
    // --verify it is read back with its source; a copy of ours that differs
    // from the source (changed behind our back, or a source edited with its
    // size and time kept) is copied again.
    bool TakeExported(Action& action, bool regionFile)
    {
        if (!options_.verify) {
            ++result_.alreadyExported;
            return true;
        }
        if (options_.stopRequested && options_.stopRequested())
            return false;
        const ExportRecord* record = manifest_.Find(action.to);
        // A repaired copy is checked against its source with the same repair.
        const std::optional<platform::CopyEdit> edit = record ? record->repair : std::nullopt;
        std::uint64_t sourceHash = 0, copyHash = 0;
        std::string reason;
        if (!HashBoth(action, edit, sourceHash, copyHash, reason)) {
            VerifyFailed(action, reason);
            return true;
        }
        if (sourceHash == copyHash) {
            ++result_.alreadyExported;
            if (record && record->contentHash != copyHash) {
                ExportRecord checked = *record;
                checked.contentHash = copyHash;
                manifest_.Add(*out_, checked);
            }
            return true;
        }
        // Only the copy the manifest knows is removed: what stands there
        // now must still be it.
        platform::Entry copy;
        if (!record || out_->Examine(action.to, copy) != Examined::Ok || copy.type != EntryType::File ||
            copy.size != record->copySize || !NearTimes(copy.modified, record->copyModified)) {
            NotCopied(action, regionFile, "the copy differs from the source and changed while it was read");
            return true;
        }
        const std::uint64_t size = record->sourceSize;
        if (!out_->RemoveFile(action.to)) {
            NotCopied(action, regionFile, "the copy differs from the source and cannot be removed");
            return true;
        }
        manifest_.Forget(*out_, action.to);
        log_.Recopied(out_->Path() + action.to, "the copy differed from the source");
        ++result_.done.filesTotal;
        result_.done.bytesTotal += size;
        // Made again as it was made: repaired when it was, or when this run repairs.
        if (Copy(action, regionFile, options_.repairHeaders || edit))
            ++result_.recopied;
        return Tick();
    }

    void VerifyFailed(Action& action, const std::string& reason)
    {
        log_.VerifyFailed(out_->Path() + action.to, reason);
        action.status = ActionStatus::Failed;
        action.reason = reason;
        ++result_.verifyFailed;
    }

    // Hashes all of the source (as the copy made with `edit` holds it) and
    // all of its copy. False, with the reason, when either cannot be read.
    bool HashBoth(const Action& action, const std::optional<platform::CopyEdit>& edit, std::uint64_t& sourceHash,
                  std::uint64_t& copyHash, std::string& reason)
    {
        // The source and the copy are read at the same time, on two threads:
        // they are on different drives as a rule, and hashing takes a core.
        std::string sourceReason;
        bool sourceRead = false;
        auto hashSource = [&] { sourceRead = Hash(source_, action.from, edit, sourceHash, sourceReason); };
        std::thread sourceThread;
        try {
            sourceThread = std::thread(hashSource);
        } catch (const std::system_error&) {
            hashSource(); // no thread to be had: one after the other
        }
        const bool copyRead = Hash(*out_, action.to, std::nullopt, copyHash, reason);
        if (sourceThread.joinable())
            sourceThread.join();
        if (!sourceRead)
            reason = sourceReason;
        return sourceRead && copyRead;
    }

    static bool Hash(platform::ConfinedFolder& folder, const std::string& rel,
                     const std::optional<platform::CopyEdit>& edit, std::uint64_t& hash, std::string& reason)
    {
        StreamHash stream;
        const bool read =
            edit ? folder.Read(rel, *edit, stream.Sink(), &reason) : folder.Read(rel, stream.Sink(), &reason);
        hash = stream.Digest();
        return read;
    }

    platform::ConfinedFolder& source_;
    platform::ConfinedFolder* out_;
    ExportManifest& manifest_;
    const ProjectIdentity& project_;
    RunLog& log_;
    const ExportOptions& options_;
    ExportResult& result_;
};

} // namespace

ExportResult ExportProject(const XmlDoc& doc, const std::string& projectFile, const std::string& destination,
                           LogLines& lines, const ExportOptions& options)
{
    ExportResult result;
    RunLog log(lines, result.counts);
    const std::string sourceFolder = platform::FolderPart(projectFile);
    const std::string projectName = LastStep(sourceFolder);
    const std::string fileName = projectFile.substr(sourceFolder.size());
    Plan plan = PlanConversion(doc, sourceFolder, nullptr);
    result.plan.operation = Operation::Export;
    result.plan.projectFolder = sourceFolder;
    result.plan.outcome = plan.outcome;
    if (plan.outcome == PlanOutcome::NoTrackList)
        return result;
    if (plan.outcome != PlanOutcome::Ready) {
        if (!options.dryRun) {
            log.Begin(sourceFolder);
            log.StoppedAt(plan.stopGroup, plan.stopTrackFolder);
        }
        result.plan.error = plan.error;
        result.plan.stopGroup = plan.stopGroup;
        result.plan.stopTrackFolder = plan.stopTrackFolder;
        if (plan.outcome == PlanOutcome::NumberError)
            throw Error(plan.error);
        if (options.showMessage && !options.dryRun)
            options.showMessage(kOldProjectMessage);
        result.outcome = ConvertOutcome::Stopped;
        return result;
    }

    platform::ConfinedFolder source, dest, out;
    std::string reason;
    if (!source.Open(sourceFolder, &reason))
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {sourceFolder, reason}));
    if (projectName.empty())
        throw Error(FormatText("Unable to export \"%s\": the project folder has no name", {sourceFolder}));
    const DestinationPlace place = PlaceOf(destination);
    // An export never writes into what it reads: not into the project
    // folder, nothing inside it, nor a folder that holds it.
    RefuseInsideProject(source, sourceFolder, destination, place, projectName);
    if (!place.exists && !options.dryRun) {
        // Made as rsync makes it: the folder itself, when its parent is there.
        if (!platform::CreateFolder(destination, 0777, &reason))
            throw Error(FormatText("Unable to create folder \"%s\": %s", {destination, reason}));
    }
    if (place.exists || !options.dryRun) {
        if (!dest.Open(destination, &reason))
            throw Error(FormatText(platform::kUnableToOpenFolderFormat, {destination, reason}));
    } else if (!dest.Open(place.parent, &reason)) {
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {place.parent, reason}));
    }
    std::string destPath = destination;
    if (destPath.empty() || (destPath.back() != platform::kSeparator && destPath.back() != '/'))
        destPath += platform::kSeparator;
    result.destination = destPath + projectName + platform::kSeparator;
    result.plan.destination = result.destination;
    bool outOpen = out.Open(result.destination);
    // One export at a time into one folder; what a killed one left there is
    // finished first (a copy half placed, on a card without a never-replacing
    // rename), before anything standing there is judged.
    platform::ProjectLock outLock;
    std::vector<std::string> leftovers; // removed before the log begins
    auto takeOut = [&] {
        std::string why;
        switch (outLock.TryLock(result.destination, &why)) {
        case platform::ProjectLock::Result::Locked: break;
        case platform::ProjectLock::Result::Busy:
            throw Error(FormatText(platform::kBusyFormat, {result.destination}));
        case platform::ProjectLock::Result::Failed:
            throw Error(FormatText(platform::kUnableToOpenFolderFormat, {result.destination, why}));
        }
        if (const platform::ClaimJournal journal = out.FinishInterruptedMoves();
            journal.verdict == platform::ClaimJournal::Verdict::NotOurs)
            result.plan.journalLeft = journal.why; // logged once the log begins
        out.RemoveLeftoverTemporaries("", &leftovers); // logged once the log begins
    };
    if (outOpen && !options.dryRun) {
        takeOut();
    } else if (outOpen) {
        // The dry run judges the journal as the real run's takeOut does.
        if (const platform::ClaimJournal journal = out.JudgeClaimJournal();
            journal.verdict == platform::ClaimJournal::Verdict::NotOurs)
            result.plan.journalLeft = journal.why;
    }
    // Folders of the copy get the project folder's permission bits: a
    // private session stays private on the other drive.
    std::uint32_t folderMode = 0777;
    if (platform::Entry root; source.Examine("", root) == Examined::Ok && root.mode != 0)
        folderMode = root.mode & 0777;

    // The plan of the copies: the conversion's moves, then the project file.
    Plan& copies = result.plan;
    copies.groups = plan.groups;
    for (const Action& action : plan.actions)
        if (action.kind == ActionKind::Move)
            copies.actions.push_back(action);
    {
        std::size_t next = 0;
        for (PlanGroup& group : copies.groups) {
            const std::size_t moves = static_cast<std::size_t>(
                std::count_if(plan.actions.begin() + static_cast<std::ptrdiff_t>(group.begin),
                              plan.actions.begin() + static_cast<std::ptrdiff_t>(group.end),
                              [](const Action& a) { return a.kind == ActionKind::Move; }));
            group.begin = next;
            group.end = next += moves;
        }
    }
    copies.cleanupBegin = copies.actions.size();
    Action projectCopy;
    projectCopy.from = fileName;
    projectCopy.to = fileName;
    projectCopy.name = fileName;
    copies.actions.push_back(projectCopy);

    // What earlier runs put there; what stands at its name and cannot be
    // read as one stops the dry run as it stops the run. With no export
    // folder there is nothing to read: every file would be copied.
    ExportManifest manifest;
    if (outOpen && !manifest.Load(out, &reason))
        throw Error(FormatText("Unable to read \"%s\": %s",
                               {result.destination + std::string(kExportManifestName), reason}));
    // The dry run too: which copies of earlier runs are made again depends on it.
    ProjectIdentity project;
    project.file = fileName;
    {
        StreamHash stream;
        source.Read(fileName, stream.Sink());
        project.hash = stream.Digest();
    }

    CopyDecider decider(source, manifest);
    decider.SetOut(outOpen ? &out : nullptr);
    decider.repairHeaders = options.repairHeaders;
    decider.projectFile = project.file;
    decider.projectHash = project.hash;
    decider.predictRepairs = options.dryRun;
    copies.repairHeaders = options.repairHeaders;
    for (std::size_t i = 0; i < copies.actions.size(); ++i)
        decider.Decide(copies.actions[i], i < copies.cleanupBegin);
    if (options.audioFacts)
        AddAudioFacts(copies, source, copies.cleanupBegin);
    result.done.filesTotal = decider.filesToCopy;
    result.done.bytesTotal = decider.bytesToCopy;
    Exporter exporter(source, outOpen ? &out : nullptr, manifest, project, log, options, result);
    if (options.dryRun) {
        result.outcome = ConvertOutcome::Completed;
        auto exported = [](const Action& action) {
            return action.status == ActionStatus::Ready || action.status == ActionStatus::AlreadyInPlace;
        };
        for (std::size_t i = 0; i < copies.cleanupBegin; ++i)
            result.notExported += !exported(copies.actions[i]);
        for (const PlanGroup& group : copies.groups)
            result.notExported += group.unsafeTrack;
        result.projectFileExported = exported(copies.actions.back());
        // What would stop the real run stops the dry run too, in the same words.
        if (outOpen && platform::ProjectLock::Probe(result.destination) == platform::ProjectLock::Result::Busy)
            throw Error(FormatText(platform::kBusyFormat, {result.destination}));
        CheckSpace(dest, destPath, result.done.bytesTotal);
        return result;
    }

    CheckSpace(dest, destPath, result.done.bytesTotal);
    if (!outOpen) {
        // With the system's reason ("Permission denied" where the user may
        // not write).
        if (!platform::CreateFolder(result.destination, folderMode, &reason))
            throw Error(FormatText("Unable to create folder \"%s\": %s", {result.destination, reason}));
        if (!out.Open(result.destination, &reason))
            throw Error(FormatText(platform::kUnableToOpenFolderFormat, {result.destination, reason}));
        outOpen = true;
        takeOut();
        exporter.SetOut(&out);
    }
    exporter.folderMode = folderMode;

    // What a killed run left in the region folders is ours to clear away.
    std::unordered_set<std::string> folders;
    for (const Action& action : copies.actions)
        if (const std::string folder = FolderOf(action.to); folder.size() > 1 && folders.insert(folder).second)
            out.RemoveLeftoverTemporaries(folder, &leftovers);

    log.Begin(sourceFolder);
    log.Destination(result.destination);
    for (const std::string& leftover : leftovers)
        log.LeftoverRemoved(leftover);
    if (manifest.NotUnderstood() > 0)
        log.ManifestNotUnderstood(result.destination + std::string(kExportManifestName), manifest.NotUnderstood());
    log.Separator();
    if (!result.plan.journalLeft.empty())
        log.JournalLeft(result.destination + platform::kJournalName, result.plan.journalLeft);
    result.outcome = ConvertOutcome::Completed;
    for (const PlanGroup& group : copies.groups) {
        if (group.isTrack) {
            log.Subfolder(group.trackFolder);
            if (group.unsafeTrack) {
                // None of its region files can be exported.
                log.UnsafeName(group.trackName);
                ++result.notExported;
            }
        }
        for (std::size_t i = group.begin; i < group.end && !result.interrupted; ++i)
            result.interrupted = !exporter.Take(copies.actions[i], true);
        if (result.interrupted)
            break;
        log.Separator();
    }
    if (!result.interrupted) {
        Action& projectFileCopy = copies.actions.back();
        result.interrupted = !exporter.Take(projectFileCopy, false);
        result.projectFileExported = projectFileCopy.status == ActionStatus::Done ||
                                     projectFileCopy.status == ActionStatus::AlreadyInPlace;
    }
    // The lines added stand as they are when this fails; the next run tries again.
    manifest.Compact(out);

    if (result.interrupted)
        log.ExportStopped(result.done.files, result.done.filesTotal);
    result.logFile = out.Path() + SaveLogFile(out, lines.Lines(), LogKind::Export);
    if (!out.Sync(&reason))
        throw Error(FormatText("Unable to write to \"%s\": %s", {result.destination, reason}));
    return result;
}

} // namespace tavrin
