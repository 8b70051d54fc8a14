#pragma once

// Our own reader of the chunks of the audio containers recorders write
// (RIFF and RIFX WAVE, RF64 and BW64, and enough of Sony Wave64 and AIFF/AIFC
// to find the format and the audio):
// where each chunk lies and what size it states, the format, where the
// audio starts, and whether the sizes the header states agree with the
// file's length. It is what tells a recording cut short (the sizes a
// recorder writes last still 0, stale, or past the end) from a whole one,
// and where a repair has to write.
//
// Its input comes from outside: every size is checked against the file's
// length before it is used, the walk advances by at least a chunk header at
// each step, and the bytes it reads are bounded, which bounds the chunks it
// walks and notes, and its reads. It reads chunk headers and the few bytes of the chunks it needs
// (fmt, ds64, fact, COMM, SSND), never the audio: the data chunk is stepped
// over by its size.

#include "AudioFacts.h"
#include "ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::audio {

enum class ChunkForm {
    None, // no header we know
    Riff, // RIFF WAVE, little-endian
    Rifx, // RIFX WAVE, big-endian
    Rf64, // RF64 WAVE: 64-bit sizes in its ds64 chunk
    Bw64, // BW64 WAVE: as RF64
    W64,  // Sony Wave64: GUIDs and 64-bit sizes
    Aiff, // FORM AIFF, big-endian
    Aifc, // FORM AIFC, big-endian
};

// The form the first bytes of a file announce (at least 12 bytes, 40 for
// Wave64); None for anything else. RIFF, RIFX, RF64 and BW64 count only
// with the form type WAVE (not AVI, WEBP, ...).
ChunkForm IdentifyForm(std::string_view firstBytes);

// WAVE_FORMAT_* tags.
inline constexpr std::uint16_t kFormatPcm = 0x0001;
inline constexpr std::uint16_t kFormatFloat = 0x0003;
inline constexpr std::uint16_t kFormatAlaw = 0x0006;
inline constexpr std::uint16_t kFormatMulaw = 0x0007;
inline constexpr std::uint16_t kFormatExtensible = 0xFFFE;

inline constexpr std::uint32_t kSizeUnknown32 = 0xFFFFFFFF; // RF64's "see ds64"

struct ChunkInfo {
    std::string id;                 // four bytes (Wave64: the first four of its GUID)
    std::uint64_t headerOffset = 0; // where its header starts
    std::uint64_t statedSize = 0;   // the size its header states, of its data alone
    std::uint64_t dataOffset = 0;   // where its data starts
};

struct FormatInfo {
    std::uint16_t formatTag = 0;    // as stated; kFormatExtensible for an extensible one
    std::uint16_t subFormat = 0;    // the tag an extensible one carries in its GUID (else formatTag)
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t blockAlign = 0;   // bytes of one frame (of one block, for compressed formats)
    std::uint16_t bitsPerSample = 0;
    bool linear = false;            // each frame is blockAlign bytes: PCM, float, A-law, mu-law
    bool bigEndianSamples = false;  // the samples' byte order: RIFX's, and AIFF's but for AIFC's sowt, 23ni, 42ni
};

struct Ds64Info {
    std::uint64_t dataOffset = 0;   // where its fields start
    std::uint64_t riffSize = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t sampleCount = 0;
};

// What ReadContainerChunks found in one file, whichever container it is.
struct ContainerChunks {
    ChunkForm form = ChunkForm::None;
    std::string firstBytes;               // the file's first 12 bytes (fewer in a shorter file)
    bool bigEndian = false;
    std::uint64_t fileLength = 0;

    // The size the RIFF (FORM, Wave64 riff) header states, as it states it:
    // the 32-bit field for RIFF, RIFX, RF64, BW64 and FORM, the whole
    // file's length for Wave64.
    std::uint64_t statedRiffSize = 0;
    std::optional<Ds64Info> ds64;         // RF64/BW64: its first chunk
    std::vector<ChunkInfo> chunks;        // in file order, as far as walked
    std::optional<FormatInfo> format;
    std::uint64_t formatOffset = 0;       // where the format chunk's (fmt, COMM) header starts
    std::optional<ChunkInfo> data;        // the data chunk (AIFF: SSND)
    std::optional<ChunkInfo> junkPlaceholder; // RIFF: JUNK of 28 to 64 Ki data bytes directly after the WAVE id
    std::optional<ChunkInfo> fact;        // a fact chunk of 4+ bytes before the data
    std::uint32_t factFrames = 0;         // what it states
    std::uint32_t commFrames = 0;         // AIFF: the frames its COMM chunk states

    // Where the audio starts (the data chunk's data; AIFF: after SSND's
    // offset and block size), the size of the audio the header states (for
    // RF64 with a ds64 chunk, the one there), and the size of the audio
    // the file really holds: the stated one when it fits in the file and
    // what follows it reads as chunks to the file's end; else all the bytes
    // from its start to the file's end.
    std::uint64_t dataStart = 0;
    std::uint64_t statedDataSize = 0;
    std::uint64_t dataSize = 0;
    bool statedDataKept = false;          // dataSize is the stated size
    std::uint64_t tailBytes = 0;          // bytes after the chunks, in a whole header, that are no chunk and no audio
    bool lastPadMissing = false;          // the file ends where the last chunk's pad byte should be

    HeaderState state = HeaderState::Unreadable;
    bool readFailed = false;              // the source could not be read

    // Bytes of one frame (of one block, for compressed formats): the
    // format's block align, else what its channels and bits make; never 0.
    std::uint64_t FrameBytes() const;
    // The whole frames of dataSize; 0 for a format whose frames are not
    // blockAlign bytes each.
    std::uint64_t Frames() const;
};

// Reads the chunks of `source`: a few reads of a few KiB for the files
// recorders write, wherever their chunks lie; at most 1 MiB for any file,
// and a file with more chunks than that holds is read only so far.
ContainerChunks ReadContainerChunks(ByteSource& source);

} // namespace tavrin::audio
