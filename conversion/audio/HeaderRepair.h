#pragma once

// How the copy of an audio file with an unfinished header (a recorder writes
// the sizes last, so a recording cut short says 0 bytes of audio, or a stale
// size) is made whole: the RIFF (FORM, Wave64 riff) size and the data size
// from the bytes really present, and the frames where the header counts
// them too (fact, COMM). The source is never written: the repair describes the copy as
// the source's first `length` bytes with `patches` laid over them and
// `append` after them.

#include "ByteSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::audio {

inline constexpr const char* kNoRoomFor64BitHeader = "no room for a 64-bit header";
inline constexpr const char* kTooLargeForAiff = "an AIFF header holds 4 GiB at most";

struct HeaderPatch {
    std::uint64_t offset = 0;
    std::string bytes;

    bool operator==(const HeaderPatch&) const = default;
};

struct HeaderRepair {
    enum class Kind {
        NotNeeded, // the header is whole, or the file is no audio we read
        Repair,    // the copy is made as below
        Impossible // unfinished, but cannot be repaired (`why`); the copy is left as the source
    };
    Kind kind = Kind::NotNeeded;
    std::string why;
    // The copy: the source's first `length` bytes (a trailing partial frame
    // is left out), `patches` laid over them, then `append` (the pad byte
    // of an odd size, which a Wave64 file's last chunk goes without).
    std::uint64_t length = 0;
    std::vector<HeaderPatch> patches;
    std::string append;
    // For the log: the data size the header stated, and the one it gets.
    std::uint64_t statedDataSize = 0;
    std::uint64_t dataSize = 0;
};

// The repair of `source` (WAV, RF64, Wave64, AIFF, AIFC): RIFF size and data
// size from the bytes present (a trailing partial frame left out of the data
// size; an odd size padded as RIFF and AIFF want); a WAV fact chunk's and an
// AIFF COMM chunk's frame count. Above 4 GiB a WAV gets an RF64 header, its
// ds64 chunk written over a JUNK placeholder of the right size (without one:
// Impossible, kNoRoomFor64BitHeader); an AIFF cannot hold it
// (Impossible, kTooLargeForAiff). Reads the first chunks only.
HeaderRepair PlanHeaderRepair(ByteSource& source);

} // namespace tavrin::audio
