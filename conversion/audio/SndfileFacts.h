#pragma once

// What libsndfile reads of a file's format: through its virtual I/O over a
// ByteSource, never by a path (files are only ever read through a
// ConfinedFolder). Its reads go through a small bounded window, so that no
// header, however it lies, has it read more than a little of the file.
//
// Of a file our chunk reader has read, libsndfile sees only what the format
// needs: the chunks before the data other than the format, fact, ds64 and
// data chunks as JUNK (ds64 without its table), and nothing past the data
// chunk; a file whose needed chunks it would not step over by their sizes
// is not shown to it. Its parsers of the
// other chunks (lists, cue points, markers) are not run on outside input:
// some of them loop for ever on a sub-chunk size that wraps. Nor is it shown
// a file with a chunk of 2 GiB or more before the data: it would not step
// over it, and would read the chunk's body as chunks.

#include "AudioFacts.h"
#include "ByteSource.h"
#include "ContainerChunks.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::audio {

struct SndfileFacts {
    Container container = Container::Other;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0; // 0 for an encoding without a sample size of its own (Vorbis, GSM, ...)
    std::uint64_t frames = 0;
};

// Whether a file's first bytes are those of the one other format libsndfile
// is shown: Sun/NeXT AU, a fixed header it reads without allocating or
// searching, and without codec libraries (which the Windows build has not).
// Other files are not shown to it: of bytes it does not recognise it takes
// nearly any for MPEG, or looks for a resource fork by paths of its own
// beside the process's working folder; its CAF reader allocates what a
// chunk's size says.
bool OtherFormatForSndfile(std::string_view firstBytes);

// Nothing when libsndfile does not open the file. `layout`: what our reader
// read of it (a state other than Unreadable), to show libsndfile that alone;
// without, libsndfile sees the bytes as they are.
std::optional<SndfileFacts> ReadWithSndfile(ByteSource& source, const ContainerChunks* layout = nullptr);

} // namespace tavrin::audio
