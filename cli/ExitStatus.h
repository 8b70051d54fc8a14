#pragma once

// tavrin-convert's exit statuses.
enum ExitStatus {
    kOk = 0,          // done: the project ends fully converted (or restored)
    kError = 1,       // an error; the message is on standard error
    kUsage = 2,       // the command line was wrong
    kNoTrackList = 3, // no REVAVProject with a TrackList: nothing was done
    kStopped = 4,     // an old project without channel names: nothing was moved
    kNotAll = 5,      // done and log saved, but not every region file is in place
};
