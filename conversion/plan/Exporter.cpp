/*
 * Copies a project into a folder named after it under a chosen destination, each file under the
 * name a conversion would give it, and leaves the source as it is. ExportProject plans the
 * conversion, keeps the moves, adds the project file as the last action and passes the list twice
 * to one Exporter. Predict settles a status for each action and sums the work; Take then acts on
 * that status, so Predict must have gone over the whole list first. A dry run ends between the two
 * passes, before anything is created. Counters and progress live in the shared ExportResult, and
 * messages go to the caller's log.
 */
#include "Exporter.h"

#include "ConfinedFolder.h"
#include "ConversionPlanner.h"
#include "Error.h"
#include "EscapeControls.h"
#include "Files.h"
#include "FolderView.h"
#include "LogFile.h"
#include "ProjectTracks.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

const std::string kSeparatorLine(44, '-');

// Modification times closer than this are the same: FAT drives keep them to
// two seconds.
constexpr std::int64_t kTimeTolerance = 2'000'000'000;

// The last step of a folder path, without separators.
std::string LastStep(std::string folder)
{
    // The trailing separators go first, or the search below would find nothing after the last one:
    // "/p/Song/" gives "Song". A bare root ends up empty, which ExportProject refuses as a project
    // without a name.
    while (!folder.empty() && (folder.back() == '/' || folder.back() == platform::kSeparator))
        folder.pop_back();
    const auto start = folder.find_last_of(platform::kSeparator == '/' ? "/" : "\\/:");
    return start == std::string::npos ? folder : folder.substr(start + 1);
}

bool SameCopy(const platform::Entry& copy, const platform::Entry& source)
{
    return copy.type == EntryType::File && copy.size == source.size &&
           std::llabs(copy.modified - source.modified) <= kTimeTolerance;
}

// Holds references to the folders, log, options and result, so all of them must outlive it. One
// object serves the whole export, because the claimed targets have to be remembered from one
// Predict to the next.
class Exporter {
public:
    Exporter(platform::ConfinedFolder& source, platform::ConfinedFolder* out, LogLines& log,
             const ExportOptions& options, ExportResult& result)
        : source_(source), out_(out), log_(log), options_(options), result_(result)
    {
    }

    // Needed when the export folder did not exist during Predict: ExportProject creates it
    // afterwards and hands it over here. Take uses the folder without a check, so it must be set
    // by then.
    void SetOut(platform::ConfinedFolder* out) { out_ = out; }

    // Predicts what copying would do; sizes the work.
    void Predict(Action& action, bool regionFile)
    {
        if (action.status == ActionStatus::UnsafeName)
            return;
        auto status = [&](ActionStatus s, std::string reason = {}) {
            action.status = s;
            action.reason = std::move(reason);
        };
        platform::Entry entry;
        std::string reason;
        // A name with a wildcard is not looked up, so the entry stays missing. It ends as
        // MissingSource unless a region file is found under its converted name below.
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
        if (!IsFileLike(entry))
            return status(ActionStatus::MissingSource);
        if (entry.type != EntryType::File)
            return status(ActionStatus::CannotExamine, "not a regular file");
        // The target is claimed only once the source is known to be a regular file, so a missing
        // source does not block a later action with the same target. Of two good sources for one
        // target, the first in plan order wins.
        if (!claimed_.insert(action.to).second)
            return status(ActionStatus::TargetTaken);
        platform::Entry copy;
        // Without an export folder nothing can be in the way. When the target cannot be examined
        // the action still becomes Ready, and the copy itself reports what is wrong.
        if (out_ && out_->Examine(action.to, copy, &reason) == Examined::Ok && copy.type != EntryType::Missing)
            return status(SameCopy(copy, entry) ? ActionStatus::AlreadyInPlace : ActionStatus::TargetTaken);
        status(ActionStatus::Ready);
        // Only Ready actions enter the totals. Take calls Tick for just these, so the count of
        // files done can reach filesTotal but not pass it.
        ++result_.done.filesTotal;
        result_.done.bytesTotal += entry.size;
    }

    // Copies (or reports) one file; false when the export is to stop.
    bool Take(Action& action, bool regionFile)
    {
        if (action.status == ActionStatus::UnsafeName) {
            log_.Append(std::string(kUnsafeNameLine) + EscapeControls(action.name) + "\"");
            ++result_.notExported;
            return true;
        }
        // Turns the action into a failure with its reason. Adding the bool counts a region file as
        // one and the project file as none, so notExported speaks of region files here.
        auto notCopied = [&](const std::string& why) {
            log_.Append(std::string(kNotCopiedLine) + EscapeControls(action.name) + "\" -> \"" +
                        EscapeControls(out_->Path() + action.to) + "\" (" + why + ")");
            action.status = ActionStatus::Failed;
            action.reason = why;
            result_.notExported += regionFile;
        };
        switch (action.status) {
        case ActionStatus::Ready: break;
        case ActionStatus::AlreadyInPlace: ++result_.alreadyExported; return true;
        case ActionStatus::MissingSource:
            log_.Append("FileNotFound :  \"" + EscapeControls(action.name) + "\"");
            result_.notExported += regionFile;
            return true;
        case ActionStatus::TargetTaken: notCopied("target exists"); return true;
        case ActionStatus::FolderIsLink: notCopied(platform::kFolderIsLinkReason); return true;
        default: notCopied(action.reason.empty() ? std::string(StatusText(action.status)) : action.reason); return true;
        }
        // Asked only before a copy starts, so a stop request lets the file in progress finish. The
        // action keeps its Ready status, and actions settled by Predict are still logged or
        // counted.
        if (options_.stopRequested && options_.stopRequested())
            return false;

        std::string reason;
        if (const std::string folder = FolderOf(action.to);
            folder.size() > 1 && out_->MakeFolder(folder, &reason) == platform::FolderMade::Failed) {
            notCopied(reason);
            return Tick();
        }
        // Adds up the amounts CopyFrom reports, so progress moves within a large file too. The
        // file count changes only in Tick.
        const auto bytes = [this](std::uint64_t n) {
            result_.done.bytes += n;
            if (options_.progress)
                options_.progress(result_.done);
        };
        switch (out_->CopyFrom(source_, action.from, action.to, &reason, bytes)) {
        case platform::MoveResult::Moved: break;
        case platform::MoveResult::TargetExists: notCopied("target exists"); return Tick();
        case platform::MoveResult::Failed: notCopied(reason); return Tick();
        }
        // The file counts as copied before it is verified. Verify takes both the status and the
        // count back when the check fails, so the two steps must stay in this order.
        action.status = ActionStatus::Done;
        ++result_.copied;
        if (options_.verify)
            Verify(action);
        return Tick();
    }

private:
    // Counts a Ready file as dealt with, whether it was copied or failed. The result is true so
    // that Take can return it directly: a failed file does not stop the export.
    bool Tick()
    {
        ++result_.done.files;
        if (options_.progress)
            options_.progress(result_.done);
        return true;
    }

    // Reads the copy back and compares it with its source.
    void Verify(Action& action)
    {
        // The source and the copy are read at the same time, on two threads:
        // they are on different drives as a rule, and hashing takes a core.
        std::string reason, sourceReason;
        std::uint64_t sourceHash = 0, copyHash = 0;
        bool sourceRead = false;
        // Writes only the source's variables, while the calling thread fills those of the copy.
        // They share nothing until the join.
        auto hashSource = [&] { sourceRead = Hash(source_, action.from, sourceHash, sourceReason); };
        std::thread sourceThread;
        try {
            sourceThread = std::thread(hashSource);
        } catch (const std::system_error&) {
            hashSource(); // no thread to be had: one after the other
        }
        const bool copyRead = Hash(*out_, action.to, copyHash, reason);
        // The join must come before the source's results are read, and before the thread object is
        // destroyed, which would end the program if it were still joinable. After the fallback
        // above there is nothing to join.
        if (sourceThread.joinable())
            sourceThread.join();
        // When both reads fail, the source's reason is the one reported.
        if (!sourceRead)
            reason = sourceReason;
        const bool read = sourceRead && copyRead;
        if (read && sourceHash == copyHash)
            return;
        if (read)
            reason = "the copy differs from the source";
        log_.Append(std::string(kVerifyFailedLine) + EscapeControls(out_->Path() + action.to) + "\" (" + reason + ")");
        action.status = ActionStatus::Failed;
        action.reason = reason;
        ++result_.verifyFailed;
        // Take has already added this file. With 5 copied and one mismatch the result is 4 copied
        // and 1 in verifyFailed; notExported does not change.
        --result_.copied;
        // A copy that is not the file must not stay under the file's name.
        out_->RemoveFile(action.to);
    }

    // Feeds the file to the hash piece by piece, so its size does not matter for memory. A hash is
    // stored even after a failed read, so the caller must look at the returned value before
    // comparing.
    static bool Hash(platform::ConfinedFolder& folder, const std::string& rel, std::uint64_t& hash, std::string& reason)
    {
        XXH3_state_t* state = XXH3_createState();
        XXH3_64bits_reset(state);
        const bool read = folder.Read(
            rel, [state](const char* data, std::size_t size) { XXH3_64bits_update(state, data, size); }, &reason);
        hash = XXH3_64bits_digest(state);
        XXH3_freeState(state);
        return read;
    }

    platform::ConfinedFolder& source_;
    platform::ConfinedFolder* out_;
    LogLines& log_;
    const ExportOptions& options_;
    ExportResult& result_;
    // Targets taken by earlier actions of this export. The disk cannot tell of them during
    // Predict, since nothing has been copied yet.
    std::unordered_set<std::string> claimed_;
};

} // namespace

// Plans, predicts, checks the space, copies, then saves the log and syncs. Trouble with the
// folders as a whole is thrown as Error, while trouble with a single file is kept in its action
// and in the counters.
ExportResult ExportProject(const XmlDoc& doc, const std::string& projectFile, const std::string& destination,
                           LogLines& log, const ExportOptions& options)
{
    ExportResult result;
    const std::string sourceFolder = platform::FolderPart(projectFile);
    const std::string projectName = LastStep(sourceFolder);
    // The folder part keeps its trailing separator, so what remains is the bare file name.
    const std::string fileName = projectFile.substr(sourceFolder.size());
    Plan plan = PlanConversion(doc, sourceFolder, nullptr);
    result.plan.projectFolder = sourceFolder;
    result.plan.outcome = plan.outcome;
    // Returns before the log is touched, with the outcome of the result left at its default.
    if (plan.outcome == PlanOutcome::NoTrackList)
        return result;
    if (plan.outcome != PlanOutcome::Ready) {
        if (!options.dryRun) {
            log.Clear();
            log.Append("Path = " + EscapeControls(sourceFolder));
            log.Append(kSeparatorLine);
            // Stands for the groups before the one that stopped the plan, as a full run writes one
            // separator after the header and one after each group. A stopGroup of 2 gives three
            // separators in all.
            for (std::size_t i = 0; i < plan.stopGroup; ++i)
                log.Append(kSeparatorLine);
            log.Append("SubfolderName = " + EscapeControls(plan.stopTrackFolder));
        }
        result.plan.error = plan.error;
        result.plan.stopGroup = plan.stopGroup;
        result.plan.stopTrackFolder = plan.stopTrackFolder;
        // The result is lost with the throw, but the lines appended above stay in the caller's
        // log.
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
        throw Error(FormatText("Unable to open folder \"%s\": %s", {sourceFolder, reason}));
    if (projectName.empty())
        throw Error(FormatText("Unable to export \"%s\": the project folder has no name", {sourceFolder}));
    if (!dest.Open(destination, &reason))
        throw Error(FormatText("Unable to open folder \"%s\": %s", {destination, reason}));
    // A copy inside the project would be part of the project.
    const std::string realDestination = platform::RealPath(dest.Path());
    // The added separator makes the comparison one of whole steps: for a project in "/p/Song/",
    // the destination "/p/Song" is refused and "/p/Song2" is not.
    if (!realDestination.empty() && (realDestination + platform::kSeparator).starts_with(sourceFolder))
        throw Error(FormatText("Unable to export into \"%s\": it lies inside the project folder", {dest.Path()}));
    result.destination = dest.Path() + projectName + platform::kSeparator;
    // Failing to open is no error yet, as a first export has no such folder. It is created only
    // after the dry run has returned and the space has been checked.
    const bool outOpen = out.Open(result.destination);

    // The plan of the copies: the conversion's moves, then the project file.
    Plan& copies = result.plan;
    copies.groups = plan.groups;
    for (const Action& action : plan.actions)
        if (action.kind == ActionKind::Move)
            copies.actions.push_back(action);
    {
        // Group ranges index the full plan and must be renumbered for the list of moves alone.
        // Groups [0,5) with 3 moves and [5,9) with 2 become [0,3) and [3,5).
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
    // Marks the end of the region files. The project file is put at exactly this index, and the
    // loops below tell the two kinds apart by it.
    copies.cleanupBegin = copies.actions.size();
    Action projectCopy;
    projectCopy.from = fileName;
    projectCopy.to = fileName;
    projectCopy.name = fileName;
    copies.actions.push_back(projectCopy);

    Exporter exporter(source, outOpen ? &out : nullptr, log, options, result);
    for (std::size_t i = 0; i < copies.actions.size(); ++i)
        exporter.Predict(copies.actions[i], i < copies.cleanupBegin);
    if (options.dryRun) {
        result.outcome = ConvertOutcome::Completed;
        for (std::size_t i = 0; i < copies.cleanupBegin; ++i)
            result.notExported += copies.actions[i].status != ActionStatus::Ready &&
                                  copies.actions[i].status != ActionStatus::AlreadyInPlace;
        return result;
    }

    std::uint64_t free = 0;
    // When the free space cannot be told, the export goes on. The needed bytes cover Ready files
    // only, so repeating an export does not ask for room for copies already in place.
    if (dest.FreeSpace(free) && free < result.done.bytesTotal)
        throw Error(FormatText("Not enough space on \"%s\": %s bytes needed, %s free; nothing was copied",
                               {dest.Path(), std::to_string(result.done.bytesTotal), std::to_string(free)}));
    if (!outOpen) {
        if (dest.MakeFolder(projectName, &reason) == platform::FolderMade::Failed)
            throw Error(FormatText("Unable to create folder \"%s\": %s", {result.destination, reason}));
        if (!out.Open(result.destination, &reason))
            throw Error(FormatText("Unable to open folder \"%s\": %s", {result.destination, reason}));
        exporter.SetOut(&out);
    }

    // What a killed run left is ours to clear away.
    out.RemoveLeftoverTemporaries("");
    // Collects the target folders so that each is cleared once, however many files go there. This
    // has to happen before the first copy creates temporaries of its own.
    std::unordered_set<std::string> folders;
    for (const Action& action : copies.actions)
        if (const std::string folder = FolderOf(action.to); folder.size() > 1 && folders.insert(folder).second)
            out.RemoveLeftoverTemporaries(folder);

    log.Clear();
    log.Append("Path = " + EscapeControls(sourceFolder));
    log.Append("Destination = " + EscapeControls(result.destination));
    log.Append(kSeparatorLine);
    // Stays Completed after a stop request too; the interrupted flag tells the difference.
    result.outcome = ConvertOutcome::Completed;
    for (const PlanGroup& group : copies.groups) {
        if (group.isTrack) {
            log.Append("SubfolderName = " + EscapeControls(group.trackFolder));
            if (group.unsafeTrack)
                log.Append(std::string(kUnsafeNameLine) + EscapeControls(group.trackName) + "\"");
        }
        for (std::size_t i = group.begin; i < group.end && !result.interrupted; ++i)
            result.interrupted = !exporter.Take(copies.actions[i], true);
        if (result.interrupted)
            break;
        log.Append(kSeparatorLine);
    }
    // The project file goes last and is skipped once the export is interrupted.
    if (!result.interrupted)
        result.interrupted = !exporter.Take(copies.actions.back(), false);

    // Saved after an interruption as well, and before the sync, so that the sync covers the log
    // too.
    result.logFile = out.Path() + SaveLogFile(out, log.Lines(), LogKind::Export);
    if (!out.Sync(&reason))
        throw Error(FormatText("Unable to write to \"%s\": %s", {result.destination, reason}));
    return result;
}

} // namespace tavrin
