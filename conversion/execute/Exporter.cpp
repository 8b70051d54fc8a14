#include "Exporter.h"

#include "ConfinedFolder.h"
#include "CopyRepair.h"
#include "Decisions.h"
#include "ExportManifest.h"
#include "ExportPlanner.h"
#include "Files.h"
#include "RunLog.h"
#include "StreamHash.h"
#include "Version.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

std::int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The source of one copy as examined just before it is copied: what every
// destination's record of the copy is made from.
struct SourceState {
    platform::Entry entry;
    std::uint64_t fingerprint = 0;
    CopyRepair repaired; // with --repair-headers, for a region file: its header's repair
};

// Examines the source `from` for its copy, and decides its repair when
// `repair`. Empty, or why it cannot be copied.
std::string ExamineSource(platform::ConfinedFolder& folder, const Action& action, bool repair, SourceState& state)
{
    std::string reason;
    if (folder.Examine(action.from, state.entry, &reason) != Examined::Ok)
        return reason;
    switch (state.entry.type) {
    case EntryType::File: break;
    case EntryType::Missing: return "the source is no longer there";
    case EntryType::Link: return platform::kFileIsLinkReason;
    default: return platform::kNotRegularFileReason;
    }
    if (!SourceFingerprint(folder, action.from, state.entry.size, state.fingerprint, &reason))
        return reason;
    if (repair && action.kind == ActionKind::Move)
        state.repaired = DecideCopyRepair(folder, action.from, state.entry.size);
    return {};
}

const platform::CopyEdit* EditOf(const CopyRepair& repaired)
{
    return repaired.fix.kind == HeaderFix::Kind::Repaired ? &repaired.edit : nullptr;
}

// Hashes all of the file `rel` of `folder` (as the copy made with `edit`
// holds it), read from the disk. False, with the reason, when it cannot be
// read.
bool HashFromDisk(platform::ConfinedFolder& folder, const std::string& rel, const platform::CopyEdit* edit,
                  std::uint64_t& hash, std::string& reason)
{
    StreamHash stream;
    const bool read = edit ? folder.Read(rel, *edit, stream.Sink(), &reason, platform::ReadFrom::Disk)
                           : folder.Read(rel, stream.Sink(), &reason, platform::ReadFrom::Disk);
    hash = stream.Digest();
    return read;
}

// Runs `aside` on a thread of its own while `work` runs on this one, and
// returns once both are done: one after the other when no thread is to be
// had.
template <typename Aside, typename Work>
void Beside(Aside& aside, const Work& work)
{
    std::thread thread;
    try {
        thread = std::thread(std::ref(aside));
    } catch (const std::system_error&) {
        aside();
    }
    work();
    if (thread.joinable())
        thread.join();
}

// What comes of one action in one destination, before its copy.
enum class Step {
    Handled, // nothing (more) to copy there
    Copy,    // a copy to make
};

// One destination's part of an export.
class Exporter {
public:
    Exporter(ExportTarget& target, platform::ConfinedFolder& source, const ProjectIdentity& project,
             const ExportOptions& options)
        : source_(source), out_(*target.destination->Out()), manifest_(target.destination->Manifest()),
          project_(project), folderMode_(target.destination->FolderMode()), log_(*target.log), options_(options),
          result_(target.result)
    {
    }

    bool Lost() const { return !result_.lost.empty(); }
    std::uint64_t Written() const { return written_; }

    // What becomes of `action` here up to its copy: a file not to copy is
    // reported (and, exported before, read back with --verify); a file to
    // copy is made ready (its folder made, an earlier copy to be made again
    // removed), Copy returned and `repair` told whether its header is
    // repaired in the copy.
    Step Begin(Action& action, bool& repair)
    {
        switch (action.status) {
        case ActionStatus::Ready: break;
        case ActionStatus::UnsafeName: log_.UnsafeName(action.name); return Step::Handled;
        case ActionStatus::AlreadyInPlace: return CheckExported(action, repair);
        case ActionStatus::MissingSource: log_.FileNotFound(action.name); return Step::Handled;
        default: NotCopied(action, action.status, WhyNot(action)); return Step::Handled;
        }
        repair = options_.repairHeaders;
        if (action.replacesCopy && !RemoveReplaced(action, repair))
            return Step::Handled;
        std::string reason;
        if (const std::string folder = FolderOf(action.to);
            folder.size() > 1 && out_.MakeFolder(folder, &reason, folderMode_) == platform::FolderMade::Failed) {
            Failed(action, reason);
            return Step::Handled;
        }
        return Step::Copy;
    }

    // The copy of `action` to be made of `source`, `hash` what will hold the
    // hash of its bytes once they are written: its record is noted in the
    // manifest just before the copy takes its name, so that a run killed
    // right after has still noted it as its own.
    platform::ConfinedFolder::CopyTarget Target(const Action& action, const SourceState& source,
                                                const StreamHash& hash)
    {
        const platform::CopyEdit* edit = EditOf(source.repaired);
        // A copy keeps its source's time, and its size unless repaired.
        record_ = ExportRecord();
        record_.copy = action.to;
        record_.source = action.from;
        record_.sourceSize = source.entry.size;
        record_.sourceModified = source.entry.modified;
        record_.fingerprint = source.fingerprint;
        record_.copySize = edit ? edit->Size() : source.entry.size;
        record_.copyModified = source.entry.modified;
        if (edit)
            record_.repair = *edit;
        record_.projectFile = project_.file;
        record_.projectHash = project_.hash;
        noted_ = false;
        platform::ConfinedFolder::CopyTarget target;
        target.folder = &out_;
        target.to = action.to;
        target.beforePlacing = [this, &hash](std::string* why) {
            record_.contentHash = hash.Digest();
            std::string failure;
            noted_ = manifest_.Add(out_, record_, &failure);
            if (!noted_ && why)
                *why = "the export's record cannot be written: " + failure;
            return noted_;
        };
        return target;
    }

    // What became of the copy of `action` made for Target; `repaired` as
    // the copy was made. True when the copy stands.
    bool Placed(Action& action, const platform::ConfinedFolder::CopyTarget& target, const CopyRepair& repaired)
    {
        ++result_.done.files;
        switch (target.result) {
        case platform::MoveResult::Moved: break;
        case platform::MoveResult::TargetExists:
            if (noted_)
                manifest_.Forget(out_, action.to);
            NotCopied(action, ActionStatus::TargetTaken, {});
            return false;
        case platform::MoveResult::Failed:
            if (noted_)
                manifest_.Forget(out_, action.to);
            Failed(action, target.reason);
            return false;
        }
        if (platform::Entry copy; out_.Examine(action.to, copy) == Examined::Ok && copy.type == EntryType::File &&
                                  (copy.size != record_.copySize || copy.modified != record_.copyModified)) {
            // The file system keeps times coarser than the source's.
            record_.copySize = copy.size;
            record_.copyModified = copy.modified;
            manifest_.Add(out_, record_);
        }
        written_ += record_.copySize;
        action.status = ActionStatus::Done;
        action.header = repaired.fix;
        switch (repaired.fix.kind) {
        case HeaderFix::Kind::None: break;
        case HeaderFix::Kind::Repaired: log_.Repaired(action.name, repaired.fix); break;
        case HeaderFix::Kind::NotRepaired: log_.NotRepaired(action.name, repaired.fix); break;
        }
        if (!options_.verify)
            Handled(action, *record_.contentHash, true, false);
        return true;
    }

    // Reads the copy just placed back from the disk, for VerifyPlaced.
    void ReadBack(const Action& action)
    {
        readBackWhy_.clear();
        readBack_ = HashFromDisk(out_, action.to, nullptr, readBackHash_, readBackWhy_);
    }

    // The copy just placed, read back (ReadBack), must hold the bytes
    // written, and so must the source read back from the disk (`sourceHash`;
    // `sourceWhy` when it could not be read). One that differs is removed.
    void VerifyPlaced(Action& action, bool sourceRead, std::uint64_t sourceHash, const std::string& sourceWhy)
    {
        const std::uint64_t written = *record_.contentHash;
        std::string reason = !sourceRead ? sourceWhy : !readBack_ ? readBackWhy_ : std::string();
        if (sourceRead && readBack_ && readBackHash_ == written && sourceHash == written) {
            Handled(action, written, true, true);
            return;
        }
        if (reason.empty())
            reason = "the copy differs from the source";
        VerifyFailed(action, reason);
        // A copy that is not the file must not stay under the file's name,
        // nor be known as its copy.
        out_.RemoveFile(action.to);
        manifest_.Forget(out_, action.to);
        CheckStillThere(reason);
    }

    // After the export: the manifest written whole, with what this run
    // noted, then the checksum files of every copy it records with a hash.
    void Finish(const ChecksumRun& run)
    {
        manifest_.Compact(out_); // the lines added stand when this fails; the next run tries again
        if (Lost())
            return;
        std::map<std::string, const HandledCopy*> handled;
        for (const HandledCopy& copy : result_.handled)
            handled[copy.copy] = &copy;
        std::vector<CheckedCopy> copies;
        for (const auto& [name, record] : manifest_.Records()) {
            if (!record.contentHash)
                continue; // copied by an older version and never read back: no hash to give
            const auto it = handled.find(name);
            const bool made = it != handled.end() && it->second->made;
            const bool verified = it != handled.end() && it->second->verified;
            copies.push_back({name, record.copySize, record.copyModified, *record.contentHash, made, verified});
        }
        result_.checksums = WriteChecksumFiles(out_, copies, run);
        if (!result_.checksums.written)
            log_.ChecksumsNotWritten(result_.checksums.reason);
    }

private:
    // A copy in the export this run made or read back, with its hash.
    void Handled(Action& action, std::uint64_t hash, bool made, bool verified)
    {
        action.copyHash = hash;
        action.verified = verified;
        result_.handled.push_back({action.to, hash, made, verified});
    }

    // This file's copy of an earlier run that this run makes again
    // (CopyDecider: its header unrepaired, or its source changed since, as
    // action.reason tells): removed while it is still the one the manifest
    // knows, to be made again, repaired when it was or when this run repairs.
    bool RemoveReplaced(Action& action, bool& repair)
    {
        const std::string why = action.reason;
        const ExportRecord* record = manifest_.Find(action.to);
        if (!StillRecorded(action, record)) {
            NotCopied(action, ActionStatus::TargetTaken, kCopyChangedReason);
            return false;
        }
        repair = options_.repairHeaders || record->repair.has_value();
        if (!out_.RemoveFile(action.to)) {
            Failed(action, why + ", and it cannot be removed");
            return false;
        }
        manifest_.Forget(out_, action.to);
        log_.Recopied(out_.Path() + action.to, why);
        return true;
    }

    // A copy the manifest ties to its source, exported before. With
    // --verify it is read back from the disk with its source; a copy of
    // ours that differs from the source (changed behind our back, or a
    // source edited with its size and time kept) is copied again.
    Step CheckExported(Action& action, bool& repair)
    {
        const ExportRecord* record = manifest_.Find(action.to);
        if (!options_.verify) {
            if (record && record->contentHash)
                Handled(action, *record->contentHash, false, false);
            return Step::Handled;
        }
        ++result_.done.files;
        // A repaired copy is checked against its source with the same repair.
        const std::optional<platform::CopyEdit> edit = record ? record->repair : std::nullopt;
        std::uint64_t sourceHash = 0, copyHash = 0;
        std::string reason;
        if (!HashBoth(action, edit ? &*edit : nullptr, sourceHash, copyHash, reason)) {
            VerifyFailed(action, reason);
            CheckStillThere(reason);
            return Step::Handled;
        }
        if (sourceHash == copyHash) {
            if (record && record->contentHash != copyHash) {
                ExportRecord checked = *record;
                checked.contentHash = copyHash;
                manifest_.Add(out_, checked);
            }
            Handled(action, copyHash, false, true);
            return Step::Handled;
        }
        // Only the copy the manifest knows is removed: what stands there
        // now must still be it.
        if (!StillRecorded(action, record)) {
            Failed(action, "the copy differs from the source and changed while it was read");
            return Step::Handled;
        }
        const std::uint64_t size = record->sourceSize;
        if (!out_.RemoveFile(action.to)) {
            Failed(action, "the copy differs from the source and cannot be removed");
            return Step::Handled;
        }
        manifest_.Forget(out_, action.to);
        log_.Recopied(out_.Path() + action.to, "the copy differed from the source");
        ++result_.done.filesTotal;
        result_.done.bytesTotal += size;
        // Made again as it was made: repaired when it was, or when this run repairs.
        action.replacesCopy = true;
        repair = options_.repairHeaders || edit.has_value();
        return Step::Copy;
    }

    // A file not copied: with the status it was decided with.
    void NotCopied(Action& action, ActionStatus status, const std::string& why)
    {
        action.status = status;
        action.reason = why;
        if (action.kind == ActionKind::CopyProjectFile)
            log_.ProjectFileNotCopied(action.name, out_.Path() + action.to, WhyNot(action));
        else
            log_.NotCopied(action.name, out_.Path() + action.to, WhyNot(action));
    }

    // A file whose copy failed: as NotCopied, and the destination looked at,
    // as a failure may be its drive gone.
    void Failed(Action& action, const std::string& why)
    {
        NotCopied(action, ActionStatus::Failed, why);
        CheckStillThere(why);
    }

    void VerifyFailed(Action& action, const std::string& reason)
    {
        log_.VerifyFailed(out_.Path() + action.to, reason);
        action.status = ActionStatus::Failed;
        action.reason = reason;
    }

    // After a failure: whether the export's folder can still be reached.
    // One that cannot (its drive pulled, its file system gone, the folder
    // moved away) ends this destination's part: nothing more is tried there.
    void CheckStillThere(const std::string& failure)
    {
        platform::Entry folder;
        std::string why;
        std::uint64_t free = 0;
        if (out_.Examine("", folder, &why) == Examined::Ok && folder.type == EntryType::Folder &&
            out_.FreeSpace(free))
            return;
        result_.lost = why.empty() ? failure : why;
        log_.DestinationLost(out_.Path(), result_.lost);
    }

    // Whether what stands at a copy's name is still the copy the manifest
    // knows: only that one is ever removed.
    bool StillRecorded(const Action& action, const ExportRecord* record)
    {
        platform::Entry copy;
        return record && out_.Examine(action.to, copy) == Examined::Ok && StandsAsRecorded(copy, *record);
    }

    // Hashes all of the source (as the copy made with `edit` holds it) and
    // all of its copy, both read from the disk. False, with the reason,
    // when either cannot be read.
    bool HashBoth(const Action& action, const platform::CopyEdit* edit, std::uint64_t& sourceHash,
                  std::uint64_t& copyHash, std::string& reason)
    {
        // The source and the copy are read at the same time, on two threads:
        // they are on different drives as a rule, and hashing takes a core.
        std::string sourceReason;
        bool sourceRead = false;
        auto hashSource = [&] { sourceRead = HashFromDisk(source_, action.from, edit, sourceHash, sourceReason); };
        bool copyRead = false;
        Beside(hashSource, [&] { copyRead = HashFromDisk(out_, action.to, nullptr, copyHash, reason); });
        if (!sourceRead)
            reason = sourceReason;
        return sourceRead && copyRead;
    }

    platform::ConfinedFolder& source_; // read by this destination's own checks (another thread may too)
    platform::ConfinedFolder& out_;
    ExportManifest& manifest_;
    const ProjectIdentity& project_;
    std::uint32_t folderMode_;
    RunLog& log_;
    const ExportOptions& options_;
    ExportResult& result_;
    ExportRecord record_; // of the copy being made
    bool noted_ = false;  // and noted in the manifest
    bool readBack_ = false; // the copy read back from the disk (ReadBack), its hash or why not
    std::uint64_t readBackHash_ = 0;
    std::string readBackWhy_;
    std::uint64_t written_ = 0;
};

// One export to every destination, file after file.
class FanOut {
public:
    FanOut(std::vector<ExportTarget>& targets, const ProjectIdentity& project, const ExportOptions& options)
        : targets_(targets), source_(targets.front().destination->Source()), options_(options)
    {
        for (ExportTarget& target : targets)
            exporters_.push_back(std::make_unique<Exporter>(target, target.destination->Source(), project, options));
        for (ExportTarget& target : targets) {
            total_.filesTotal = std::max(total_.filesTotal, target.totals.files);
            total_.bytesTotal = std::max(total_.bytesTotal, target.totals.bytes);
            target.result.done.filesTotal = target.totals.files;
            target.result.done.bytesTotal = target.totals.bytes;
        }
        total_.destinations.resize(targets.size());
    }

    // Takes the action `index` in every destination still going; false when
    // the export stops before it.
    bool Take(std::size_t index)
    {
        std::vector<std::size_t> going;
        for (std::size_t d = 0; d < targets_.size(); ++d)
            if (!exporters_[d]->Lost())
                going.push_back(d);
        // Stopped before a file that would be read, in every destination
        // alike: none has begun on it.
        const bool reads = std::any_of(going.begin(), going.end(), [&](std::size_t d) {
            const ActionStatus status = Action_(d, index).status;
            return status == ActionStatus::Ready || (status == ActionStatus::AlreadyInPlace && options_.verify);
        });
        if (reads && options_.stopRequested && options_.stopRequested())
            return false;
        std::vector<std::size_t> plain, repaired; // the destinations copying it, by repair
        for (std::size_t d : going) {
            bool repair = false;
            if (exporters_[d]->Begin(Action_(d, index), repair) == Step::Copy)
                (repair ? repaired : plain).push_back(d);
        }
        Copy(index, plain, false);
        Copy(index, repaired, true);
        for (std::size_t d : going)
            targets_[d].result.taken = index + 1;
        Tell();
        return true;
    }

    void Finish(const ChecksumRun& run)
    {
        for (auto& exporter : exporters_)
            exporter->Finish(run);
    }

private:
    Action& Action_(std::size_t d, std::size_t index) { return targets_[d].plan->actions[index]; }

    // Copies the source of action `index` once to the destinations `to`,
    // the same way (repaired or not) for all of them.
    void Copy(std::size_t index, const std::vector<std::size_t>& to, bool repair)
    {
        if (to.empty())
            return;
        const Action& first = Action_(to.front(), index);
        SourceState source;
        if (const std::string why = ExamineSource(source_, first, repair, source); !why.empty()) {
            for (std::size_t d : to)
                exporters_[d]->Placed(Action_(d, index), FailedTarget(why), source.repaired);
            return;
        }
        StreamHash hash;
        std::vector<platform::ConfinedFolder::CopyTarget> copies;
        for (std::size_t d : to)
            copies.push_back(exporters_[d]->Target(Action_(d, index), source, hash));
        const auto read = [&](std::uint64_t n) {
            total_.bytes += n;
            for (std::size_t d : to)
                targets_[d].result.done.bytes += n;
            Tell();
        };
        const platform::CopyEdit* edit = EditOf(source.repaired);
        platform::ConfinedFolder::CopyToAll(source_, first.from, copies, edit, &source.entry, read, hash.Sink());
        std::vector<std::size_t> placed;
        for (std::size_t i = 0; i < to.size(); ++i)
            if (exporters_[to[i]]->Placed(Action_(to[i], index), copies[i], source.repaired))
                placed.push_back(to[i]);
        if (!options_.verify || placed.empty())
            return;
        // The source is read back from the disk once for all its copies, on
        // a thread of its own while the copies are read back here: they are
        // on other drives as a rule, and hashing takes a core.
        std::uint64_t sourceHash = 0;
        std::string why;
        bool sourceRead = false;
        auto readSource = [&] { sourceRead = HashFromDisk(source_, first.from, edit, sourceHash, why); };
        Beside(readSource, [&] {
            for (std::size_t d : placed)
                exporters_[d]->ReadBack(Action_(d, index));
        });
        for (std::size_t d : placed)
            exporters_[d]->VerifyPlaced(Action_(d, index), sourceRead, sourceHash, why);
    }

    static platform::ConfinedFolder::CopyTarget FailedTarget(const std::string& why)
    {
        platform::ConfinedFolder::CopyTarget target;
        target.reason = why;
        return target;
    }

    void Tell()
    {
        if (!options_.progress)
            return;
        total_.files = 0;
        for (std::size_t d = 0; d < targets_.size(); ++d) {
            total_.files = std::max(total_.files, targets_[d].result.done.files);
            total_.destinations[d] = {exporters_[d]->Written(), exporters_[d]->Lost()};
        }
        options_.progress(total_);
    }

    std::vector<ExportTarget>& targets_;
    platform::ConfinedFolder& source_; // where every copy is read from
    const ExportOptions& options_;
    std::vector<std::unique_ptr<Exporter>> exporters_;
    ExportProgress total_;
};

} // namespace

void CopyExportToAll(std::vector<ExportTarget>& targets, const ProjectIdentity& project,
                     const ExportOptions& options)
{
    for (ExportTarget& target : targets) {
        ExportDestination& destination = *target.destination;
        RunLog& log = *target.log;
        const std::string& folder = destination.Where().folder;
        log.Begin(target.plan->projectFolder);
        log.Destination(folder);
        for (const std::string& leftover : destination.Leftovers())
            log.LeftoverRemoved(leftover);
        if (destination.Manifest().NotUnderstood() > 0)
            log.ManifestNotUnderstood(folder + std::string(kExportManifestName), destination.Manifest().NotUnderstood());
        log.Separator();
        if (!target.plan->journalLeft.empty())
            log.JournalLeft(folder + platform::kJournalName, target.plan->journalLeft);
    }
    ChecksumRun run;
    run.toolName = "tavrin-convert";
    run.toolVersion = version::kRelease;
    run.hostName = platform::HostName();
    run.started = NowNanoseconds();
    FanOut fanOut(targets, project, options);
    const Plan& shape = *targets.front().plan; // every plan's groups are the same
    std::size_t index = 0;
    bool going = true;
    // Takes the actions up to `end`; false when the export stops before one.
    auto take = [&](std::size_t end) {
        for (; index < end; ++index)
            if (!fanOut.Take(index))
                return false;
        return true;
    };
    for (const PlanGroup& group : shape.groups) {
        for (ExportTarget& target : targets)
            if (target.result.lost.empty() && group.isTrack) {
                target.log->Subfolder(group.trackFolder);
                if (group.unsafeTrack)
                    target.log->UnsafeName(group.trackName); // none of its region files can be exported
            }
        if (!(going = take(group.end)))
            break;
        for (ExportTarget& target : targets)
            if (target.result.lost.empty())
                target.log->Separator();
    }
    if (going)
        going = take(shape.actions.size()); // the project file's copy
    run.finished = NowNanoseconds();
    run.rootName = LastStep(targets.front().destination->Where().folder); // the project folder's name, in each
    fanOut.Finish(run);
    for (ExportTarget& target : targets) {
        target.result.interrupted = !going && target.result.lost.empty();
        if (target.result.interrupted)
            target.log->ExportStopped(target.result.done.files, target.result.done.filesTotal);
    }
}

ExportResult CopyExport(Plan& plan, ExportDestination& destination, const ProjectIdentity& project,
                        const CopyTotals& totals, RunLog& log, const ExportOptions& options)
{
    std::vector<ExportTarget> targets(1);
    targets[0].plan = &plan;
    targets[0].destination = &destination;
    targets[0].totals = totals;
    targets[0].log = &log;
    CopyExportToAll(targets, project, options);
    return targets[0].result;
}

} // namespace tavrin
