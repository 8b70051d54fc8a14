#pragma once

// A plan: the ordered list of actions a run would take on a project folder
// (make a folder, move a file, remove a folder), each with the status the
// planner predicts from what it saw on disk. A plan can be shown, checked and
// then carried out by an executor, which checks every action again when it
// acts: the disk may have changed since.

#include "RegionAudio.h"

#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// What a plan is of. An export's moves are copies: the project stays as it
// is; its last action is the copy of the project file (CopyProjectFile).
enum class Operation { Convert, Restore, Export };

// "convert", "restore", "export".
std::string_view OperationText(Operation operation);

// An export's Move is a region file's copy; CopyProjectFile, its last
// action, copies the project file beside the copies.
enum class ActionKind { MakeFolder, Move, RemoveFolder, CopyProjectFile };

enum class ActionStatus {
    Ready,          // will be done
    MissingSource,  // nothing at the source (and nothing at the target either)
    AlreadyInPlace, // nothing at the source, but the target is there: done before
    TargetTaken,    // something stands at the target, on disk or by an earlier action
    UnsafeName,     // a name that would lead out of its folder
    FolderBlocked,  // a file stands where a folder must be made
    FolderIsLink,   // a folder on the way is a symbolic link
    CannotExamine,  // the system would not tell what stands there (`reason`)
    NameTooLong,    // the new name is longer than the file system allows
    Ambiguous,      // several original places fit a converted file (restore)
    NotEmpty,       // a folder to remove will still hold something
    NothingThere,   // a folder to remove, or made for nothing, is not there
    // After execution:
    Done,
    Failed, // the system refused (`reason`), or what the executor found when it acted
    NotNeeded, // a folder that no move needed in the end
};

// What an export that repairs unfinished WAV headers makes of a copy's
// header (see audio/HeaderRepair.h): repaired (the copy gets the sizes of
// the bytes really there), or unfinished but not repairable (the copy is
// made as its source). A dry run's action tells what the copy would get.
struct HeaderFix {
    enum class Kind { None, Repaired, NotRepaired };
    Kind kind = Kind::None;
    std::uint64_t statedDataSize = 0; // Repaired: the data size the header stated
    std::uint64_t dataSize = 0;       // and the one the copy's header gets
    std::string why;                  // NotRepaired: why not

    bool operator==(const HeaderFix&) const = default;
};

// "data size 0 -> 123456789 bytes": a repair as the log and the plan's
// readers give it.
std::string DataSizeChange(const HeaderFix& fix);
// "cannot repair: <why>": a header that is not repaired, as they give it.
std::string CannotRepair(const HeaderFix& fix);

struct Action {
    ActionKind kind = ActionKind::Move;
    ActionStatus status = ActionStatus::Ready;
    // Paths relative to the project folder, the host's separator between
    // steps; folders end with it. A move goes `from` -> `to`; the folder
    // actions name their folder in `to`.
    std::string from;
    std::string to;
    std::string name;   // the region file's name as the project file gives it
    std::string reason; // the system's text, or what Ambiguous found
    // Restore: the other original places of a converted name that several
    // region files of the project share. The file goes back only when
    // exactly one of all these places is free.
    std::vector<std::string> alternatives;
    // A region file's audio, when the plan read it (AddAudioFacts) and the
    // file is audio.
    std::optional<RegionAudio> audio;
    // Export, repairing headers: what becomes of the copy's header.
    HeaderFix header;
    // Export: the copy an earlier run made stands at `to` as it was made,
    // with its unfinished header (repairing headers) or of a source changed
    // since (`reason` says which); it is removed and made again.
    bool replacesCopy = false;
    // Export: the XXH3-64 of the copy's bytes, once the run made it (as
    // written) or read it back; `verified` when it was read back from the
    // disk and found equal to its source.
    std::optional<std::uint64_t> copyHash;
    bool verified = false;
};

// One child of the track list, and its actions.
struct PlanGroup {
    bool isTrack = false;     // a "Track" element with a "Name"
    bool unsafeTrack = false; // its folder name would lead out of the project folder
    std::string trackName;    // the "Name" value
    std::string trackFolder;  // the track's folder, with the separator
    std::size_t begin = 0;    // its actions: [begin, end)
    std::size_t end = 0;
};

enum class PlanOutcome {
    Ready,
    NoTrackList, // no REVAVProject with a TrackList: nothing to do
    OldProject,  // a track without channel name: nothing may be done
    NumberError, // a track number that does not fit: nothing may be done
};

struct Plan {
    Operation operation = Operation::Convert;
    std::string projectFolder; // absolute, with the trailing separator
    std::string destination;   // an export's: DEST/<project folder name>/
    bool repairHeaders = false; // an export's: unfinished WAV headers are repaired in the copies
    PlanOutcome outcome = PlanOutcome::Ready;
    std::string error;          // NumberError: the message
    std::size_t stopGroup = 0;  // OldProject, NumberError: the group where the check stopped
    std::string stopTrackFolder; // and the folder of the track it stopped at
    std::vector<PlanGroup> groups;
    std::vector<Action> actions;
    // Where the groups' actions end: a restore's folders to remove when
    // they are empty, an export's project file copy come after.
    std::size_t cleanupBegin = 0;
    // Why the claim journal a run finds first is left where it is, not
    // being provably ours (platform::ClaimJournal); empty when there is
    // none or it is ours. The run then ends with kNotAll.
    std::string journalLeft;
    // The temporaries a stopped run of ours left, which the run removes
    // before anything else (its log names each): relative to the project
    // folder (an export: to its folder in the destination). A dry run
    // predicts them.
    std::vector<std::string> leftovers;
};

// The status as the plan's readers see it ("ready", "target taken", ...).
std::string_view StatusText(ActionStatus status);

// The folder part of an action's relative path, with its trailing separator
// (empty for a name in the project folder itself).
std::string FolderOf(const std::string& rel);

// A relative path as readers outside the program get it (JSON, tables):
// "/" between steps, no leading one.
std::string PortablePath(const std::string& rel);

std::string_view KindText(ActionKind kind);

// Where the region files' actions of a plan end (its groups' actions): the
// folders a restore removes and an export's project file copy come after.
// A plan held as its header alone has none.
std::size_t RegionFileEnd(const Plan& plan);

// An export's project file copy; null in any other plan, or one stopped by
// its checks.
const Action* ProjectFileCopy(const Plan& plan);

// How many moves of the plan have each status.
struct PlanSummary {
    std::size_t moves = 0;
    std::size_t ready = 0;
    std::size_t missing = 0;
    std::size_t inPlace = 0;
    std::size_t conflicts = 0; // target taken, ambiguous
    std::size_t blocked = 0;   // unsafe names, blocked or linked folders, names too long, unexaminable
    std::size_t done = 0;
    std::size_t failed = 0;
    // An export's copies (ready or done) whose unfinished header is
    // repaired, and those whose header cannot be.
    std::size_t repaired = 0;
    std::size_t notRepaired = 0;
};

// Adds a move's status to the counts (other actions are not counted).
void Tally(PlanSummary& summary, const Action& action);

// The counts of the first `end` actions.
PlanSummary Summarise(const std::vector<Action>& actions, std::size_t end = static_cast<std::size_t>(-1));

} // namespace tavrin
