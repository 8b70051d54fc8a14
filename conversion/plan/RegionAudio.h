#pragma once

// What a plan tells of each region file as a recording: its audio facts as
// the header gives them, and whether it stands out among the files of its
// region folder. A take recorded on every track is one length at one sample
// rate, so a file of another rate, or more than a second longer or shorter
// than the others, is worth a look before it goes into an editor; so is a
// header left unfinished (the card pulled before the recorder wrote the
// sizes) or one that cannot be read.

#include "AudioFacts.h"
#include "ConfinedFolder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

struct Action;
struct Plan;

struct RegionAudio {
    audio::AudioFacts facts;
    bool otherRate = false;   // its sample rate is not the region folder's
    bool otherLength = false; // more than a second off the region folder's length
    // What the region folder's files agree on, as FlagOddOnes found it (0
    // when it did not judge: fewer than two files with a readable header):
    // the most common sample rate and the median length in seconds.
    std::uint32_t folderRate = 0;
    double folderSeconds = 0;

    // Anything the user should look at.
    bool Flagged() const { return facts.header != audio::HeaderState::Ok || otherRate || otherLength; }

    bool operator==(const RegionAudio&) const = default;
};

// Two files' lengths this far apart (in seconds) or closer are one length.
inline constexpr double kLengthTolerance = 1.0;

// Reads the audio facts of every region file of the plan's first
// `regionFiles` actions from where the file stands now in `folder`: at its
// `from`, or, for one already in place, at its `to`. A file that is not
// there, cannot be read, or is no audio gets none. Then flags, per region
// folder, the files that stand out (FlagOddOnes).
void AddAudioFacts(Plan& plan, platform::ConfinedFolder& folder,
                   std::size_t regionFiles = static_cast<std::size_t>(-1));

// Among the files of one region folder (their audio, null for those without
// any): those whose sample rate is not the most common one (ties: the first
// file's), and those whose length is more than kLengthTolerance off the
// folder's median length. Files with an unreadable header take no part.
// Each file judged is told the folder's rate and median length.
void FlagOddOnes(const std::vector<RegionAudio*>& folder);

// The region folder an action's file belongs to: the converted side of the
// move (a restore moves out of it, a conversion and an export into it).
std::string RegionFolderOf(const Plan& plan, const Action& action);

// How many region files of a plan's first `end` actions have audio facts,
// and how many of them stand out, in each way (a file may in several).
struct AudioSummary {
    std::size_t files = 0;
    std::size_t flagged = 0;
    std::size_t unfinished = 0;
    std::size_t unreadable = 0;
    std::size_t otherRate = 0;
    std::size_t otherLength = 0;
};
AudioSummary SummariseAudio(const std::vector<Action>& actions, std::size_t end = static_cast<std::size_t>(-1));

// "2 region files to look at: 1 unfinished header, 1 other length" (the
// kinds that occur, in that order: unfinished header, unreadable header,
// other sample rate, other length); empty when none stands out.
std::string AudioSummaryText(const AudioSummary& summary);

// A length as "h:mm:ss.s" (tenths rounded down), the same width up to 10 h,
// so that texts sort as their lengths do.
std::string DurationText(double seconds);

// The header state and what stands out, in a few words: "ok", "unfinished",
// "unreadable", "ok, other sample rate", "ok, other length", "unfinished,
// other sample rate, other length".
std::string AudioNoteText(const RegionAudio& audio);

} // namespace tavrin
