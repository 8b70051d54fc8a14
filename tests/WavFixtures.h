#pragma once

// WAV files built in memory for the audio layer's tests: RIFF (or RIFX,
// RF64, BW64) with the chunks a test lists, each size computed unless the
// test states another, and audio bytes of a known pattern, so that a test
// can tell the audio from the header after a repair.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test::wav {

inline void Put(std::string& out, std::uint64_t value, int width, bool bigEndian = false)
{
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (bigEndian ? width - 1 - i : i);
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

inline std::string Le32(std::uint32_t value)
{
    std::string out;
    Put(out, value, 4);
    return out;
}

inline std::string Le64(std::uint64_t value)
{
    std::string out;
    Put(out, value, 8);
    return out;
}

// Lays `bytes` over `file` at `offset`.
inline std::string Overlaid(std::string file, std::size_t offset, const std::string& bytes)
{
    file.replace(offset, bytes.size(), bytes);
    return file;
}

struct Format {
    std::uint16_t channels = 2;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 24;
    bool isFloat = false;
    bool extensible = false;

    std::uint16_t BlockAlign() const { return static_cast<std::uint16_t>(channels * ((bits + 7) / 8)); }
};

inline constexpr Format kMono16 {1, 44100, 16};
inline constexpr Format kStereo24 {2, 48000, 24};
inline constexpr Format kStereoFloat {2, 96000, 32, true};
inline constexpr Format kMono24 {1, 48000, 24};

struct Chunk {
    std::string id;
    std::string body;
    std::optional<std::uint32_t> statedSize; // the size its header states, when not the body's
};

// The audio bytes of `frames` frames: a pattern that no header byte
// sequence repeats by chance.
inline std::string Audio(const Format& format, std::uint64_t frames, unsigned seed = 1)
{
    std::string bytes(static_cast<std::size_t>(frames * format.BlockAlign()), '\0');
    std::uint32_t state = 0x9E3779B9u * seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline Chunk FmtChunk(const Format& format, bool bigEndian = false)
{
    std::string body;
    const std::uint16_t tag = format.extensible ? 0xFFFE : format.isFloat ? 3 : 1;
    Put(body, tag, 2, bigEndian);
    Put(body, format.channels, 2, bigEndian);
    Put(body, format.rate, 4, bigEndian);
    Put(body, std::uint64_t {format.rate} * format.BlockAlign(), 4, bigEndian);
    Put(body, format.BlockAlign(), 2, bigEndian);
    Put(body, format.bits, 2, bigEndian);
    if (format.extensible) {
        Put(body, 22, 2, bigEndian);                                   // cbSize
        Put(body, format.bits, 2, bigEndian);                          // valid bits
        Put(body, format.channels == 1 ? 0x4 : 0x3, 4, bigEndian);     // channel mask
        Put(body, format.isFloat ? 3 : 1, 2, bigEndian);               // the sub-format GUID
        body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return {"fmt ", body, std::nullopt};
}

inline Chunk DataChunk(const Format& format, std::uint64_t frames, unsigned seed = 1)
{
    return {"data", Audio(format, frames, seed), std::nullopt};
}

// A Broadcast Wave bext chunk (version 1, 602 bytes) with a description.
inline Chunk BextChunk()
{
    std::string body(602, '\0');
    const std::string description = "Tavrin test take";
    body.replace(0, description.size(), description);
    body[346] = 1; // version
    return {"bext", body, std::nullopt};
}

// JUNK of `size` zero bytes: 28 is the placeholder a ds64 chunk can take.
inline Chunk JunkChunk(std::uint32_t size = 28)
{
    return {"JUNK", std::string(size, '\0'), std::nullopt};
}

inline Chunk FactChunk(std::uint32_t frames)
{
    return {"fact", Le32(frames), std::nullopt};
}

struct File {
    std::string magic = "RIFF";
    std::optional<std::uint32_t> riffSize; // as stated, when not the real one
    std::vector<Chunk> chunks;

    bool BigEndian() const { return magic == "RIFX"; }

    // Where chunk `index`'s header starts.
    std::size_t OffsetOf(std::size_t index) const
    {
        std::size_t offset = 12;
        for (std::size_t i = 0; i < index; ++i)
            offset += 8 + chunks[i].body.size() + chunks[i].body.size() % 2;
        return offset;
    }

    std::string Bytes() const
    {
        std::string body = "WAVE";
        for (const Chunk& chunk : chunks) {
            body += chunk.id;
            Put(body, chunk.statedSize.value_or(static_cast<std::uint32_t>(chunk.body.size())), 4, BigEndian());
            body += chunk.body;
            if (chunk.body.size() % 2 != 0)
                body += '\0';
        }
        std::string out = magic;
        Put(out, riffSize.value_or(static_cast<std::uint32_t>(body.size())), 4, BigEndian());
        return out + body;
    }
};

// A finished recording: [JUNK] [bext] fmt [fact] data.
struct Recording {
    Format format = kStereo24;
    std::uint64_t frames = 1000;
    bool bext = false;
    bool junk = false;
    bool fact = false;
};

inline File RecordingFile(const Recording& r)
{
    File file;
    if (r.junk)
        file.chunks.push_back(JunkChunk());
    if (r.bext)
        file.chunks.push_back(BextChunk());
    file.chunks.push_back(FmtChunk(r.format));
    if (r.fact)
        file.chunks.push_back(FactChunk(static_cast<std::uint32_t>(r.frames)));
    file.chunks.push_back(DataChunk(r.format, r.frames));
    return file;
}

// The index of the data chunk in `file`.
inline std::size_t DataIndex(const File& file)
{
    for (std::size_t i = 0; i < file.chunks.size(); ++i)
        if (file.chunks[i].id == "data")
            return i;
    return file.chunks.size();
}

// An RF64 file written by hand: ds64 (with the sizes given, or the real
// ones), fmt, data with 0xFFFFFFFF in both 32-bit sizes.
struct Rf64Sizes {
    std::optional<std::uint64_t> riffSize, dataSize, sampleCount;
};

inline std::string Rf64Bytes(const Format& format, std::uint64_t frames, const Rf64Sizes& stated = {},
                             const std::string& magic = "RF64")
{
    File file;
    file.magic = magic;
    file.riffSize = 0xFFFFFFFFu;
    file.chunks.push_back({"ds64", std::string(28, '\0'), std::nullopt});
    file.chunks.push_back(FmtChunk(format));
    file.chunks.push_back(DataChunk(format, frames));
    file.chunks.back().statedSize = 0xFFFFFFFFu;
    std::string bytes = file.Bytes();
    const std::uint64_t dataSize = frames * format.BlockAlign();
    const std::string fields = Le64(stated.riffSize.value_or(bytes.size() - 8)) +
                               Le64(stated.dataSize.value_or(dataSize)) + Le64(stated.sampleCount.value_or(frames));
    return Overlaid(bytes, 20, fields);
}

// An AIFF file: COMM and SSND (offset and block size 0), the sizes
// computed unless stated.
struct AiffSizes {
    std::optional<std::uint32_t> formSize, ssndSize, commFrames;
};

inline std::string AiffBytes(const Format& format, std::uint64_t frames, const AiffSizes& stated = {})
{
    std::string comm;
    Put(comm, format.channels, 2, true);
    Put(comm, stated.commFrames.value_or(static_cast<std::uint32_t>(frames)), 4, true);
    Put(comm, format.bits, 2, true);
    // The rate as an 80-bit extended number.
    int top = 31;
    while (top > 0 && (format.rate >> top) == 0)
        --top;
    Put(comm, 16383 + top, 2, true);
    Put(comm, std::uint64_t {format.rate} << (63 - top), 8, true);
    const std::string audio = Audio(format, frames);
    std::string ssnd(8, '\0');
    ssnd += audio;
    std::string body = "AIFF";
    body += "COMM";
    Put(body, comm.size(), 4, true);
    body += comm;
    body += "SSND";
    Put(body, stated.ssndSize.value_or(static_cast<std::uint32_t>(ssnd.size())), 4, true);
    body += ssnd;
    if (ssnd.size() % 2 != 0)
        body += '\0';
    std::string out = "FORM";
    Put(out, stated.formSize.value_or(static_cast<std::uint32_t>(body.size())), 4, true);
    return out + body;
}

// A Sony Wave64 file: fmt and data, each chunk 8-byte aligned, sizes
// computed unless stated (a chunk's size counts its 24-byte header).
struct W64Sizes {
    std::optional<std::uint64_t> riffSize, dataSize;
};

inline std::string W64Bytes(const Format& format, std::uint64_t frames, const W64Sizes& stated = {})
{
    const std::string tail("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
    const auto chunk = [&](const std::string& id, const std::string& body, std::optional<std::uint64_t> size) {
        std::string out = id + tail;
        Put(out, size.value_or(24 + body.size()), 8);
        out += body;
        out.append((8 - out.size() % 8) % 8, '\0');
        return out;
    };
    const std::string body = chunk("fmt ", FmtChunk(format).body, std::nullopt) +
                             chunk("data", Audio(format, frames), stated.dataSize);
    std::string out("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
    Put(out, stated.riffSize.value_or(40 + body.size()), 8);
    out += "wave" + tail;
    return out + body;
}

// A finished 16-bit recording whose samples are `samples` (interleaved,
// `channels` to a frame): levels a test chooses (silence, a flat top at full
// scale, a tone at some peak).
inline std::string Pcm16Bytes(const std::vector<std::int16_t>& samples, std::uint16_t channels = 1,
                              std::uint32_t rate = 48000)
{
    const Format format {channels, rate, 16};
    std::string body;
    for (const std::int16_t sample : samples)
        Put(body, static_cast<std::uint16_t>(sample), 2);
    File file;
    file.chunks.push_back(FmtChunk(format));
    file.chunks.push_back({"data", body, std::nullopt});
    return file.Bytes();
}

// `frames` samples of a square wave of magnitude `peak` (mono), in pairs
// (peak, peak, -peak, -peak): at 32767 every sample is in a clipped run of 2,
// below full scale none is clipped.
inline std::vector<std::int16_t> Square(std::size_t frames, std::int16_t peak)
{
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = (i % 4) < 2 ? peak : static_cast<std::int16_t>(-peak);
    return samples;
}

} // namespace tavrin::test::wav
