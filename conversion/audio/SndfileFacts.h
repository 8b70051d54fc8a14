#pragma once

// What libsndfile reads of a file's format: through its virtual I/O over a
// ByteSource, never by a path (files are only ever read through a
// ConfinedFolder). Its reads go through a small bounded window, so that no
// header, however it lies, has it read more than a little of the file.

#include "AudioFacts.h"
#include "ByteSource.h"

#include <cstdint>
#include <optional>

namespace tavrin::audio {

struct SndfileFacts {
    Container container = Container::Other;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0; // 0 for an encoding without a sample size of its own (Vorbis, GSM, ...)
    std::uint64_t frames = 0;
};

// Nothing when libsndfile does not open the file.
std::optional<SndfileFacts> ReadWithSndfile(ByteSource& source);

} // namespace tavrin::audio
