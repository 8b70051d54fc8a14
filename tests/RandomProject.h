#pragma once

// Random projects for property tests: a project file and the folder tree
// beside it, with the troubles real cards and careless users bring: names
// that collide, missing files, files and links in the way, unsafe names,
// duplicate channel names, old projects and numbers that do not fit.

#include "Error.h"
#include "NameRules.h"

#include "TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tavrin::test {

struct RegionPlan {
    std::string name;
};

struct TrackPlan {
    std::string name;
    std::optional<std::string> channel; // none: an old project's track
    std::vector<RegionPlan> regions;
};

inline std::string XmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

inline bool IsSafeFolder(const std::string& trackName)
{
    std::string folder = TrackFolderName(trackName);
    folder.pop_back();
    return folder != "." && folder != ".." && folder.find_first_of("/\\") == std::string::npos;
}

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(Int(0, static_cast<int>(items.size()) - 1))];
    }

    // Every file gets content no other file has.
    std::string UniqueContent() { return "content #" + std::to_string(++contentCounter_); }

    std::string TrackName()
    {
        static const std::vector<std::string> names = {
            "Ch 1", "Ch1", "Ch 2", "In 1", "Ch 12 B", "Vox", "Bus 3", "Ch  7", " 05 ", "Ch\t3", "001",
            ".", "..", " . . ", "a/b", "a\\b", "../outside", "/", "Ch 4", "St\xC3\xA4rke 9",
        };
        if (Chance(4))
            return "Ch " + std::to_string(Int(0, 9)) + "99999999999"; // does not fit
        if (Chance(10))
            return "T " + std::to_string(Int(0, 30));
        return Pick(names);
    }

    std::string ChannelName()
    {
        static const std::vector<std::string> names = {"Kick", "Snare/Top", "A:B", "", "Vox", "Vox", "Lead \"1\"",
                                                       "x|y"};
        return Pick(names);
    }

    std::string RegionName()
    {
        static const std::vector<std::string> names = {
            "Region.dat", "Region12.dat", "Region_1.aiff", "Take_1.dat", "region_2.dat", "Region",
            "Region/../../outside/o1.dat", "Region\\x.dat", "Region_1/../x.dat", "../outside/o1.dat",
            "Region_5" "\xC2\xB2" ".dat",
        };
        if (Chance(70))
            return "Region_" + std::to_string(Int(0, 12)) + ".dat";
        return Pick(names);
    }

private:
    std::mt19937 rng_;
    unsigned contentCounter_ = 0;
};

// A random project file and folder tree under `root`: the project folder
// "proj" and a sibling "outside" that no run may touch.
inline std::vector<TrackPlan> LayOutProject(Generator& gen, const std::filesystem::path& root, bool plantLinks)
{
    // Lays a file down unless something already stands at its path or in
    // the way of its folder; the random trees may ask for both.
    auto write = [&](const std::string& rel) {
        const auto path = (root / U8(rel)).lexically_normal();
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec || !std::filesystem::is_directory(path.parent_path()))
            return;
        WriteBytes(path, gen.UniqueContent());
    };

    // The project described by the file.
    std::vector<TrackPlan> tracks(static_cast<std::size_t>(gen.Int(0, 6)));
    for (auto& track : tracks) {
        track.name = gen.TrackName();
        if (!gen.Chance(5))
            track.channel = gen.ChannelName();
        track.regions.resize(static_cast<std::size_t>(gen.Int(0, 5)));
        for (auto& region : track.regions)
            region.name = gen.RegionName();
    }

    // The folders and files beside it.
    WriteBytes(root / "outside/o1.dat", gen.UniqueContent());
    WriteBytes(root / "outside/Ch1/Region_1.dat", gen.UniqueContent());
    write("Region_1.dat");
    write("proj/a/b/Region_1.dat");
    for (const auto& track : tracks) {
        std::string folder = TrackFolderName(track.name);
        if (!IsSafeFolder(track.name) || gen.Chance(15))
            continue;
        std::error_code ec;
        std::filesystem::create_directories(root / "proj" / U8(folder), ec);
        if (ec)
            continue;
        for (const auto& region : track.regions) {
            if (region.name.find_first_of("/\\") != std::string::npos) {
                if (gen.Chance(50))
                    write("proj/" + folder + region.name);
                continue;
            }
            if (gen.Chance(5))
                std::filesystem::create_directories(root / "proj" / U8(folder) / U8(region.name), ec);
            else if (gen.Chance(80))
                write("proj/" + folder + region.name);
        }
        if (gen.Chance(20))
            write("proj/" + folder + "unlisted.wav");
        // A target that is already taken.
        if (!track.regions.empty() && track.channel && gen.Chance(15)) {
            const std::string& region = gen.Pick(track.regions).name;
            try {
                if (region.rfind("Region", 0) == 0 && region.find_first_of("/\\") == std::string::npos)
                    write("proj/" + RegionNumber(region) + NewFileName(TrackNumber(track.name), *track.channel, region));
            } catch (const Error&) {
            }
        }
    }
    // Files standing where region folders would be made.
    for (int k = gen.Int(0, 2); k > 0; --k)
        write("proj/" + ZeroPad(static_cast<std::uint32_t>(gen.Int(0, 12)), 3));

    // Links and special files planted by someone else: at track folders, at
    // region folders, among the region files and at their targets; links
    // to folders outside and inside the project, and links to nothing.
    if (plantLinks) {
        std::filesystem::create_directories(root / "proj/inner");
        write("proj/inner/Region_1.dat");
        const std::vector<std::string> linkTargets = {
            (root / "outside").string(), (root / "outside/Ch1").string(), "inner", "../outside", "nowhere",
            (root / "outside/o1.dat").string(),
        };
        auto plantAt = [&](const std::string& rel) {
            const auto path = root / "proj" / U8(rel);
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)) ||
                !std::filesystem::is_directory(path.parent_path(), ec))
                return;
            if (gen.Chance(25)) {
#ifndef _WIN32 // no FIFOs on Windows
                ::mkfifo(path.c_str(), 0600);
#endif
            } else
                std::filesystem::create_symlink(gen.Pick(linkTargets), path, ec);
        };
        for (int k = gen.Int(0, 4); k > 0; --k) {
            switch (gen.Int(0, 3)) {
            case 0: // a whole track folder
                if (!tracks.empty()) {
                    const std::string& name = gen.Pick(tracks).name;
                    const std::string folder = TrackFolderName(name);
                    if (IsSafeFolder(name) && folder.size() > 1) {
                        std::error_code ec;
                        std::filesystem::remove_all(root / "proj" / U8(folder), ec);
                        plantAt(folder.substr(0, folder.size() - 1));
                    }
                }
                break;
            case 1: // a region folder
                plantAt(ZeroPad(static_cast<std::uint32_t>(gen.Int(0, 12)), 3));
                break;
            default: { // a region file or its target
                if (tracks.empty())
                    break;
                const TrackPlan& track = gen.Pick(tracks);
                if (track.regions.empty() || !IsSafeFolder(track.name))
                    break;
                const std::string& region = gen.Pick(track.regions).name;
                if (region.rfind("Region", 0) != 0 || region.find_first_of("/\\") != std::string::npos)
                    break;
                if (gen.Chance(50)) {
                    plantAt(TrackFolderName(track.name) + region);
                } else if (track.channel) {
                    try {
                        plantAt(RegionNumber(region) + NewFileName(TrackNumber(track.name), *track.channel, region));
                    } catch (const Error&) {
                    }
                }
            }
            }
        }
    }

    std::string xml = "<?xml version=\"1.0\"?>\n";
    const bool withTrackList = !gen.Chance(3);
    xml += "<REVAVProject>";
    if (withTrackList)
        xml += "<TrackList>";
    for (const auto& track : tracks) {
        if (gen.Chance(10))
            xml += "<!-- note -->";
        xml += "<Track Name=\"" + XmlEscape(track.name) + "\"";
        if (track.channel)
            xml += " FriendlyName=\"" + XmlEscape(*track.channel) + "\"";
        xml += ">";
        for (const auto& region : track.regions)
            xml += "<Region Name=\"" + XmlEscape(region.name) + "\"/>";
        xml += "</Track>\n";
    }
    if (withTrackList)
        xml += "</TrackList>";
    xml += "</REVAVProject>\n";
    WriteBytes(root / "proj/project.xml", xml);
    return tracks;
}

} // namespace tavrin::test
