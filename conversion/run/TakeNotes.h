#pragma once

// What a take's levels and flags mean to the person who recorded it, in
// words: the figures behind each flag and what to do about it. The desktop
// program's Recordings window shows them as each take's tool tip; the
// texts are made here once, as plain text (a window escapes them).

#include "LevelsRun.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// Whether a take is worth a look: it has a flag, or it has no levels to show
// (missing, or its levels could not be read). A take not reached is not.
bool TakeToLookAt(const TakeReport& take);

// A level in dBFS, two decimals: "-6.02 dBFS", "-inf dBFS" for digital
// silence; a peak a hair below full scale reads "0.00 dBFS".
std::string DbfsText(double linear);

// A count with its thousands grouped by commas: "44,100".
std::string GroupedNumber(std::uint64_t n);

// What one flag means for `take`, with its figures and what to do, e.g. for
// another rate "Other rate: recorded at 44,100 Hz in a 48,000 Hz song: a
// DAW will play it at the wrong speed. Convert its sample rate to 48,000 Hz
// before it goes into a mix."
std::string TakeFlagNote(const TakeReport& take, TakeFlag flag);

// The lines that tell a take: its file and figures ("Region_1.wav: 0:03:25.1
// at 48,000 Hz, 2 channels; peak -6.02 dBFS, RMS -21.30 dBFS"), or why it
// has none (missing, not read, not reached), then one note per flag, or
// "Nothing to look at." when it has levels and no flag.
std::vector<std::string> TakeNotes(const TakeReport& take);

} // namespace tavrin
