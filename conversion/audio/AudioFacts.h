#pragma once

// What a region file holds as audio, read from its header alone (never the
// audio): the container, the format and how long it is, and whether the
// header's sizes agree with the file. libsndfile reads the format facts; our
// own chunk reader (ContainerChunks.h) reads what libsndfile does not tell: where
// the chunks lie and the sizes the header states against the file's length.

#include "ByteSource.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::audio {

enum class Container { Wav, Rf64, W64, Aiff, Other };

enum class HeaderState {
    Ok,         // the stated sizes fit the file
    Unfinished, // the stated RIFF or data size disagrees with the file's length (0, stale, past the end)
    Unreadable, // not a header we can read at all
};

// "wav", "rf64", "w64", "aiff", "other".
std::string_view ContainerText(Container container);
// "ok", "unfinished", "unreadable".
std::string_view HeaderText(HeaderState header);

struct AudioFacts {
    Container container = Container::Other;
    HeaderState header = HeaderState::Unreadable;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
    // The frames the file really holds: for an unfinished header, the whole
    // frames of the bytes present after the data chunk's start (0 for a
    // compressed format, whose frames the bytes do not count).
    std::uint64_t frames = 0;

    // frames / sampleRate; 0 without a sample rate.
    double Seconds() const { return sampleRate == 0 ? 0.0 : static_cast<double>(frames) / sampleRate; }

    bool operator==(const AudioFacts&) const = default;
};

// The facts of the file `source`, named `fileName` (its last step). Nothing
// for a file that is no audio: neither its first bytes (RIFF, RIFX, RF64 or
// BW64 of form WAVE, Sony Wave64's GUID, FORM with AIFF or AIFC) nor its
// extension (.wav, .bwf, .rf64, .w64, .aif, .aiff, .aifc, any case) say so. A
// file that says so but cannot be read as such (an empty .wav, a torn
// header, a source that cannot be read) has facts with header Unreadable
// and the container its first bytes or its name say; so has any other
// format under an audio name, but for Sun/NeXT AU, which libsndfile reads
// as Other, its header Ok. Reads only the first chunks: at most a few small
// reads wherever the file's chunks lie, never the audio.
std::optional<AudioFacts> ReadAudioFacts(ByteSource& source, std::string_view fileName);

} // namespace tavrin::audio
