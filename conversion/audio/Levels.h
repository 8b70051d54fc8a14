#pragma once

// The levels of a take: each channel's peak and RMS, its clipped samples,
// whether the take is silent, and an overview of min/max pairs for a
// waveform picture. The samples are read once, streaming, through a
// ByteSource: memory stays bounded whatever the file's length (a piece of
// the file and a few numbers per channel), and the header is judged by our
// chunk reader (ContainerChunks.h), so a recording cut short is read up to
// the whole frames it holds, as its facts count them.
//
// Levels are relative to full scale: an integer sample's full scale is its
// largest magnitude (-32768 is -1.0, as sox reads it), a float's is 1.0.
// Read: PCM integers of 16, 24 and 32 bits and floats of 32 and 64 bits,
// in WAV (RIFF, RIFX), RF64, BW64, Wave64, AIFF and AIFC.

#include "ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::audio {

// Why a file's levels are not read.
inline constexpr const char* kLevelsNotAudio = "not a WAV, RF64, Wave64 or AIFF file with a header that can be read";
inline constexpr const char* kLevelsUnsupportedSamples =
    "samples of a kind whose levels are not read (16, 24 and 32-bit integers and 32 and 64-bit floats are)";
inline constexpr const char* kLevelsReadFailed = "the file cannot be read";
inline constexpr const char* kLevelsAudioCutShort = "the file ended before its audio did (it changed while it was read)";

// The most overview pairs a channel gets: more are asked for in vain.
inline constexpr std::size_t kMaxOverviewPairs = 4096;

// The lowest and the highest sample of a stretch, relative to full scale.
struct MinMax {
    float min = 0;
    float max = 0;

    bool operator==(const MinMax&) const = default;
};

struct ChannelLevels {
    double peak = 0; // the largest magnitude: 1.0 at full scale, more for a float beyond it
    double rms = 0;  // the root of the mean square
    // Samples at full scale or beyond it: an integer of magnitude as large
    // as its largest value or more (16 bits: 32767, -32767 and -32768, so
    // that both ends of a signal clipped symmetrically count), a float of
    // magnitude 1.0 or more.
    std::uint64_t fullScaleSamples = 0;
    // Clipped samples: those in runs of 2 or more consecutive samples at
    // the same end of the scale (a flat top; a lone sample at full scale
    // is a peak that touched it), and every float beyond full scale, each
    // on its own (an over: any integer rendering of it clips).
    std::uint64_t clippedSamples = 0;
    std::uint64_t overSamples = 0; // floats beyond full scale (magnitude above 1.0)
    // Over equal stretches of the take's frames, in order (see TakeLevels).
    std::vector<MinMax> overview;

    // In dBFS; minus infinity for a channel of digital silence.
    double PeakDb() const;
    double RmsDb() const;
};

struct TakeLevels {
    std::uint32_t sampleRate = 0;
    std::uint64_t frames = 0;
    // Every channel's peak below the silence threshold.
    bool silent = true;
    std::vector<ChannelLevels> channels;
};

struct LevelsOptions {
    // A take whose every channel peaks below this (dBFS) is silent.
    double silenceDb = -60.0;
    // The pairs of each channel's overview (at most kMaxOverviewPairs).
    // Pair i covers frames [i*F/N, (i+1)*F/N) of F frames in N pairs; with
    // fewer frames than pairs, each pair is the one frame i*F/N; with no
    // frames, each pair is {0, 0}.
    std::size_t overviewPairs = 256;
    // Called as the audio is read (every few MiB) with the bytes of audio
    // read so far and the bytes there are in all; true stops the reading.
    std::function<bool(std::uint64_t bytesRead, std::uint64_t bytesTotal)> progress;
};

enum class LevelsStatus {
    Read,    // `levels` holds them
    Stopped, // the progress callback stopped the reading
    NotRead, // `why` says why
};

struct LevelsResult {
    LevelsStatus status = LevelsStatus::NotRead;
    std::string why; // one of the kLevels* reasons
    TakeLevels levels;
};

// The levels of the audio in `source`. Reads the header's first chunks as
// ReadAudioFacts does, then the audio once, in order, no further than the
// whole frames present. NaN samples read as 0.
LevelsResult ReadLevels(ByteSource& source, const LevelsOptions& options = {});

// `linear` (full scale 1.0) in dBFS; minus infinity for 0.
double LinearToDb(double linear);

} // namespace tavrin::audio
