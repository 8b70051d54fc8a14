#pragma once

// How the copy of a WAV file with an unfinished header (a recorder writes
// the sizes last, so a recording cut short says 0 bytes of audio, or a stale
// size) is made whole: the RIFF size and the data size from the bytes really
// present. The source is never written: the repair describes the copy as
// the source's first `length` bytes with `patches` laid over them and
// `append` after them.

#include "ByteSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::audio {

inline constexpr const char* kNoRoomFor64BitHeader = "no room for a 64-bit header";

struct HeaderPatch {
    std::uint64_t offset = 0;
    std::string bytes;

    bool operator==(const HeaderPatch&) const = default;
};

struct HeaderRepair {
    enum class Kind {
        NotNeeded, // the header is whole, or the file is no WAV/RF64 we can repair
        Repair,    // the copy is made as below
        Impossible // unfinished, but cannot be repaired (`why`); the copy is left as the source
    };
    Kind kind = Kind::NotNeeded;
    std::string why;
    // The copy: the source's first `length` bytes (a trailing partial frame
    // is left out), `patches` laid over them, then `append` (the pad byte of
    // an odd data size).
    std::uint64_t length = 0;
    std::vector<HeaderPatch> patches;
    std::string append;
    // For the log: the data size the header stated, and the one it gets.
    std::uint64_t statedDataSize = 0;
    std::uint64_t dataSize = 0;
};

// The repair of `source`: RIFF size and data size from the bytes present (a
// trailing partial frame left out of the data size; an odd size padded as
// RIFF wants); above 4 GiB an RF64 header, its ds64 chunk written over a
// JUNK placeholder of the right size (without one: Impossible,
// kNoRoomFor64BitHeader). Reads the first chunks only.
HeaderRepair PlanHeaderRepair(ByteSource& source);

} // namespace tavrin::audio
