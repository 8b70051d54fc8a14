#pragma once

// The levels of interleaved samples as their bytes arrive: the tight loop
// behind ReadLevels. Bytes are fed in pieces of any size (a frame split
// between two pieces is carried over); each channel's sums, extremes and
// clip runs are kept as the frames pass, and its overview's pair closed at
// each stretch's end, so nothing grows with the take's length.

#include "ContainerChunks.h"
#include "Levels.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::audio {

struct SampleKind {
    bool isFloat = false;
    unsigned bytes = 0; // 2, 3 or 4 for integers; 4 or 8 for floats
    bool bigEndian = false;
};

// The kind of a format's samples; nothing for one whose levels are not
// read (A-law, mu-law, 8-bit, widths other than the sample's own bytes).
std::optional<SampleKind> SampleKindOf(const FormatInfo& format);

class LevelScan {
public:
    // A scan of `frames` frames of `channels` samples of `kind`, with
    // `overviewPairs` pairs per channel's overview (LevelsOptions tells how
    // they cover the frames).
    LevelScan(SampleKind kind, std::uint32_t channels, std::uint64_t frames, std::size_t overviewPairs);

    // The next bytes of the audio, in order. Bytes past the scan's frames
    // are not looked at.
    void Feed(const char* data, std::size_t size);

    std::uint64_t FramesScanned() const { return scanned_; }

    // The levels of each channel, once every frame is fed.
    std::vector<ChannelLevels> Finish() const;

    struct Channel {
        double squares = 0;                     // in the samples' own units
        double min = 0, max = 0;                // relative to full scale, once `any`
        double stretchMin = 0, stretchMax = 0;  // of the overview's current stretch, once `anyInStretch`
        bool any = false, anyInStretch = false; // a sample was not NaN
        std::uint64_t fullScale = 0, clipped = 0, over = 0;
        // The run of consecutive samples at one end of the scale that the
        // last sample ends: its end (+1, -1; 0 for none), its length, and
        // whether its first sample was an over (counted on its own).
        int runRail = 0;
        std::uint64_t run = 0;
        bool runFirstOver = false;
        std::vector<MinMax> overview;
    };
    // The tight loop over a run of whole frames, for one kind of samples.
    using RunScanner = void (*)(const unsigned char* data, std::size_t frames, std::vector<Channel>& channels);

private:
    void ScanFrames(const unsigned char* data, std::uint64_t frames);
    void CloseStretch();
    std::uint64_t StretchEnd(std::uint64_t stretch) const;

    RunScanner scanRun_ = nullptr;
    double scale_ = 1.0; // a sample's units per full scale, inverted
    std::size_t frameBytes_ = 0;
    std::uint64_t runFrames_ = 1; // the frames of one run of the tight loop
    std::uint64_t frames_ = 0;
    std::uint64_t scanned_ = 0;
    std::size_t pairs_ = 0;
    std::uint64_t stretches_ = 0; // min(frames, pairs): with fewer frames, a stretch per frame
    std::uint64_t stretch_ = 0;
    std::uint64_t stretchEnd_ = 0;
    std::string carry_; // the start of a frame split between pieces
    std::vector<Channel> channels_;
};

} // namespace tavrin::audio
