#include "Exporter.h"

#include "ConfinedFolder.h"
#include "CopyRepair.h"
#include "Decisions.h"
#include "ExportManifest.h"
#include "ExportPlanner.h"
#include "Files.h"
#include "RunLog.h"
#include "StreamHash.h"

#include <optional>
#include <system_error>
#include <thread>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

class Exporter {
public:
    Exporter(platform::ConfinedFolder& source, platform::ConfinedFolder& out, ExportManifest& manifest,
             const ProjectIdentity& project, std::uint32_t folderMode, RunLog& log, const ExportOptions& options,
             ExportProgress& done)
        : source_(source), out_(&out), manifest_(manifest), project_(project), folderMode_(folderMode), log_(log),
          options_(options), done_(done)
    {
    }

    // Copies (or reports) one file as it was decided (ExportPlanner.h);
    // false when the export is to stop before it.
    bool Take(Action& action)
    {
        switch (action.status) {
        case ActionStatus::Ready: break;
        case ActionStatus::UnsafeName: log_.UnsafeName(action.name); return true;
        case ActionStatus::AlreadyInPlace: return TakeExported(action);
        case ActionStatus::MissingSource: log_.FileNotFound(action.name); return true;
        default: NotCopied(action, action.status, WhyNot(action)); return true;
        }
        if (options_.stopRequested && options_.stopRequested())
            return false;
        if (action.replacesCopy)
            ReplaceCopy(action);
        else
            Copy(action, options_.repairHeaders);
        return Tick();
    }

private:
    bool Tick()
    {
        ++done_.files;
        if (options_.progress)
            options_.progress(done_);
        return true;
    }

    // A file not copied: with the status it was decided with, or Failed
    // when the copy itself failed.
    void NotCopied(Action& action, ActionStatus status, const std::string& why)
    {
        action.status = status;
        action.reason = why;
        log_.NotCopied(action.name, out_->Path() + action.to, WhyNot(action));
    }

    void NotCopied(Action& action, const std::string& why) { NotCopied(action, ActionStatus::Failed, why); }

    // Whether what stands at a copy's name is still the copy the manifest
    // knows: only that one is ever removed.
    bool StillRecorded(const Action& action, const ExportRecord* record)
    {
        platform::Entry copy;
        return record && out_->Examine(action.to, copy) == Examined::Ok && StandsAsRecorded(copy, *record);
    }

    // Copies the file and records the copy in the manifest; with --verify
    // reads both back. With `repair`, a region file's unfinished WAV header
    // is repaired in its copy, as DecideCopyRepair decides on the source as
    // it is now. True when the copy stands.
    bool Copy(Action& action, bool repair)
    {
        std::string reason;
        if (const std::string folder = FolderOf(action.to);
            folder.size() > 1 && out_->MakeFolder(folder, &reason, folderMode_) == platform::FolderMade::Failed) {
            NotCopied(action, reason);
            return false;
        }
        // The source as it is now, for the record.
        platform::Entry source;
        if (source_.Examine(action.from, source, &reason) != Examined::Ok) {
            NotCopied(action, reason);
            return false;
        }
        if (source.type != EntryType::File) {
            NotCopied(action,
                      source.type == EntryType::Missing ? "the source is no longer there"
                      : source.type == EntryType::Link  ? platform::kFileIsLinkReason
                                                        : platform::kNotRegularFileReason);
            return false;
        }
        std::uint64_t fingerprint = 0;
        if (!SourceFingerprint(source_, action.from, source.size, fingerprint, &reason)) {
            NotCopied(action, reason);
            return false;
        }
        const auto bytes = [this](std::uint64_t n) {
            done_.bytes += n;
            if (options_.progress)
                options_.progress(done_);
        };
        CopyRepair repaired;
        if (repair && action.kind == ActionKind::Move)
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
            NotCopied(action, ActionStatus::TargetTaken, {});
            return false;
        case platform::MoveResult::Failed:
            if (noted)
                manifest_.Forget(*out_, action.to);
            NotCopied(action, reason);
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
        action.header = repaired.fix;
        switch (repaired.fix.kind) {
        case HeaderFix::Kind::None: break;
        case HeaderFix::Kind::Repaired:
            log_.Repaired(action.name, repaired.fix);
            break;
        case HeaderFix::Kind::NotRepaired:
            log_.NotRepaired(action.name, repaired.fix);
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
    void ReplaceCopy(Action& action)
    {
        const std::string why = action.reason;
        const ExportRecord* record = manifest_.Find(action.to);
        if (!StillRecorded(action, record)) {
            NotCopied(action, ActionStatus::TargetTaken, kCopyChangedReason);
            return;
        }
        const bool repair = options_.repairHeaders || record->repair.has_value();
        if (!out_->RemoveFile(action.to)) {
            NotCopied(action, why + ", and it cannot be removed");
            return;
        }
        manifest_.Forget(*out_, action.to);
        log_.Recopied(out_->Path() + action.to, why);
        Copy(action, repair);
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
        // A copy that is not the file must not stay under the file's name,
        // nor be known as its copy.
        out_->RemoveFile(action.to);
        manifest_.Forget(*out_, action.to);
    }

    // A copy the manifest ties to its source, exported before. With
    // --verify it is read back with its source; a copy of ours that differs
    // from the source (changed behind our back, or a source edited with its
    // size and time kept) is copied again.
    bool TakeExported(Action& action)
    {
        if (!options_.verify)
            return true;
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
            if (record && record->contentHash != copyHash) {
                ExportRecord checked = *record;
                checked.contentHash = copyHash;
                manifest_.Add(*out_, checked);
            }
            return true;
        }
        // Only the copy the manifest knows is removed: what stands there
        // now must still be it.
        if (!StillRecorded(action, record)) {
            NotCopied(action, "the copy differs from the source and changed while it was read");
            return true;
        }
        const std::uint64_t size = record->sourceSize;
        if (!out_->RemoveFile(action.to)) {
            NotCopied(action, "the copy differs from the source and cannot be removed");
            return true;
        }
        manifest_.Forget(*out_, action.to);
        log_.Recopied(out_->Path() + action.to, "the copy differed from the source");
        ++done_.filesTotal;
        done_.bytesTotal += size;
        // Made again as it was made: repaired when it was, or when this run repairs.
        action.replacesCopy = true;
        Copy(action, options_.repairHeaders || edit);
        return Tick();
    }

    void VerifyFailed(Action& action, const std::string& reason)
    {
        log_.VerifyFailed(out_->Path() + action.to, reason);
        action.status = ActionStatus::Failed;
        action.reason = reason;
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
    std::uint32_t folderMode_;
    RunLog& log_;
    const ExportOptions& options_;
    ExportProgress& done_;
};

} // namespace

ExportResult CopyExport(Plan& plan, ExportDestination& destination, const ProjectIdentity& project,
                        const CopyTotals& totals, RunLog& log, const ExportOptions& options)
{
    ExportResult result;
    result.done.filesTotal = totals.files;
    result.done.bytesTotal = totals.bytes;
    platform::ConfinedFolder& out = *destination.Out();
    ExportManifest& manifest = destination.Manifest();
    const std::string& folder = destination.Where().folder;
    log.Begin(plan.projectFolder);
    log.Destination(folder);
    for (const std::string& leftover : destination.Leftovers())
        log.LeftoverRemoved(leftover);
    if (manifest.NotUnderstood() > 0)
        log.ManifestNotUnderstood(folder + std::string(kExportManifestName), manifest.NotUnderstood());
    log.Separator();
    if (!plan.journalLeft.empty())
        log.JournalLeft(folder + platform::kJournalName, plan.journalLeft);
    Exporter exporter(destination.Source(), out, manifest, project, destination.FolderMode(), log, options,
                      result.done);
    // Takes the actions up to `end`; false when the export stops before one.
    auto take = [&](std::size_t end) {
        for (; result.taken < end; ++result.taken)
            if (!exporter.Take(plan.actions[result.taken])) {
                result.interrupted = true;
                return false;
            }
        return true;
    };
    bool going = true;
    for (const PlanGroup& group : plan.groups) {
        if (group.isTrack) {
            log.Subfolder(group.trackFolder);
            if (group.unsafeTrack)
                log.UnsafeName(group.trackName); // none of its region files can be exported
        }
        if (!(going = take(group.end)))
            break;
        log.Separator();
    }
    if (going)
        take(plan.actions.size()); // the project file's copy
    // The lines added stand as they are when this fails; the next run tries again.
    manifest.Compact(out);
    if (result.interrupted)
        log.ExportStopped(result.done.files, result.done.filesTotal);
    return result;
}

} // namespace tavrin
