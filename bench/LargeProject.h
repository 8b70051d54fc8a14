#pragma once

// The large project file the benchmarks of the project file load: the same
// bytes for the same sizes, so that their figures can be set side by side.

#include "BenchSupport.h"

#include <cstdint>
#include <random>
#include <string>

namespace tavrin::bench {

// A project file as the mixer writes it: a TrackList of tracks, each with its
// recorded regions, indented with tabs. About one region in eight carries a
// name the user gave it. 64 tracks of 3,000 regions make about 13 MB.
// Returns the file's size in bytes.
inline std::uint64_t WriteLargeProject(const fs::path& path, int tracks, int regionsPerTrack)
{
    constexpr std::uint32_t kSeed = 20240607;
    std::mt19937 random(kSeed);
    auto between = [&](std::uint32_t low, std::uint32_t high) { return low + random() % (high - low + 1); };

    FileWriter out(path);
    std::string chunk;
    chunk.reserve(1 << 20);
    chunk += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    chunk += "<REVAVProject Version=\"2.10\" Name=\"Bench Session\" SampleRate=\"48000\" BitDepth=\"24\">\n";
    chunk += "\t<ProjectInfo Created=\"2024-06-07T19:30:00\" Mixer=\"Tavrin DM-32\" Firmware=\"3.4.1\"/>\n";
    chunk += "\t<TrackList>\n";
    for (int t = 1; t <= tracks; ++t) {
        chunk += Printf("\t\t<Track Name=\"Ch %d\" FriendlyName=\"Vox %d\" Color=\"#%06X\" Mute=\"0\" Solo=\"0\" "
                        "Gain=\"%d.%d\">\n",
                        t, t, static_cast<unsigned>(random() & 0xFFFFFF), static_cast<int>(between(0, 12)) - 6,
                        static_cast<int>(between(0, 9)));
        std::uint64_t start = 0;
        for (int r = 1; r <= regionsPerTrack; ++r) {
            start += between(0, 96000);
            const std::uint32_t length = between(4800, 480000);
            chunk += "\t\t\t<Region Name=\"Region_";
            chunk += std::to_string(r);
            chunk += ".wav\" Start=\"";
            chunk += std::to_string(start);
            chunk += "\" Length=\"";
            chunk += std::to_string(length);
            chunk += '"';
            if (between(0, 7) == 0) {
                chunk += " FriendlyName=\"Take ";
                chunk += std::to_string(r);
                chunk += '"';
            }
            chunk += "/>\n";
            start += length;
            if (chunk.size() > (1u << 20) - 256) {
                out.Write(chunk);
                chunk.clear();
            }
        }
        chunk += "\t\t</Track>\n";
    }
    chunk += "\t</TrackList>\n</REVAVProject>\n";
    out.Write(chunk);
    out.Close();
    return fs::file_size(path);
}

} // namespace tavrin::bench
