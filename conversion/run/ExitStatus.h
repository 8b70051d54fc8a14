#pragma once

// How a run ends, as tavrin-convert's exit status says it; the desktop
// program reads the same value from a run's report.
namespace tavrin {

enum ExitStatus {
    kOk = 0,          // done: the project ends fully converted (or restored)
    kError = 1,       // an error; the message is on standard error
    kUsage = 2,       // the command line was wrong (tavrin-convert)
    kNoTrackList = 3, // no REVAVProject with a TrackList: nothing was done
    kStopped = 4,     // an old project without channel names: nothing was moved
    kNotAll = 5,      // done and log saved, but not every region file is in place
    kInterrupted = 130, // stopped by Ctrl-C between two files
};

// How a run of a project file ended (a dry run: would end), the one
// account both programs read; ExitStatusOf gives its exit status.
enum class RunOutcome {
    Failed,         // an error stopped it (thrown): what it did is in its log
    NoTrackList,    // no REVAVProject with a TrackList: nothing was done
    OldProject,     // a track without channel names: nothing was done
    NumberError,    // a track number that does not fit: nothing was done
    Interrupted,    // stopped between two files
    CopiesDiffered, // an export's copies differed from their sources when read back
    NotAll,         // done, but not every region file is in place
    Whole,          // done: every region file in place
};

inline int ExitStatusOf(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Failed: return kError;
    case RunOutcome::NoTrackList: return kNoTrackList;
    case RunOutcome::OldProject: return kStopped;
    case RunOutcome::NumberError: return kError;
    case RunOutcome::Interrupted: return kInterrupted;
    case RunOutcome::CopiesDiffered: return kError;
    case RunOutcome::NotAll: return kNotAll;
    case RunOutcome::Whole: return kOk;
    }
    return kError;
}

// The run went through its files, to their end or until it was stopped:
// what it did can be summed up.
inline bool WentThrough(RunOutcome outcome)
{
    return outcome == RunOutcome::Interrupted || outcome == RunOutcome::CopiesDiffered ||
           outcome == RunOutcome::NotAll || outcome == RunOutcome::Whole;
}

// The worse of two statuses, for a batch: an interruption, then an error,
// then a project not fully done, an old project, one without track list.
inline int WorseStatus(int a, int b)
{
    auto rank = [](int status) {
        switch (status) {
        case kOk: return 0;
        case kNoTrackList: return 1;
        case kStopped: return 2;
        case kNotAll: return 3;
        case kError: return 4;
        case kInterrupted: return 6;
        default: return 5;
        }
    };
    return rank(b) > rank(a) ? b : a;
}

} // namespace tavrin
