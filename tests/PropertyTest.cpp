// On randomly made projects and folder trees, a conversion never loses a
// file, never changes a file's content and never touches anything outside
// the project folder.

#include "ConvertProject.h"
#include "Error.h"
#include "LogLines.h"
#include "NameRules.h"
#include "XmlDoc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;

struct RegionPlan {
    std::string name;
};

struct TrackPlan {
    std::string name;
    std::optional<std::string> channel; // none: an old project's track
    std::vector<RegionPlan> regions;
};

std::string XmlEscape(const std::string& text)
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

bool IsSafeFolder(const std::string& trackName)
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

class ConversionPropertyTest : public test::TempDirTest {};

TEST_F(ConversionPropertyTest, NoFileIsLostChangedOrMovedOutOfTheProject)
{
    constexpr std::uint32_t kBaseSeed = 20160912;
    constexpr int kProjects = 200;
    int completed = 0, changed = 0, stopped = 0, failed = 0;

    for (int i = 0; i < kProjects; ++i) {
        const std::uint32_t seed = kBaseSeed + static_cast<std::uint32_t>(i);
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator gen(seed);
        const test::TempFolder temp;
        const auto root = temp.Path();
        const std::string projectFolder = (root / "proj").string() + "/";
        // Lays a file down unless something already stands at its path or in
        // the way of its folder; the random trees may ask for both.
        auto write = [&](const std::string& rel) {
            const auto path = (root / rel).lexically_normal();
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
                return;
            std::filesystem::create_directories(path.parent_path(), ec);
            if (ec || !std::filesystem::is_directory(path.parent_path()))
                return;
            test::WriteBytes(path, gen.UniqueContent());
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
        test::WriteBytes(root / "outside/o1.dat", gen.UniqueContent());
        test::WriteBytes(root / "outside/Ch1/Region_1.dat", gen.UniqueContent());
        write("Region_1.dat");
        write("proj/a/b/Region_1.dat");
        for (const auto& track : tracks) {
            std::string folder = TrackFolderName(track.name);
            if (!IsSafeFolder(track.name) || gen.Chance(15))
                continue;
            std::error_code ec;
            std::filesystem::create_directories(root / "proj" / folder, ec);
            if (ec)
                continue;
            for (const auto& region : track.regions) {
                if (region.name.find_first_of("/\\") != std::string::npos) {
                    if (gen.Chance(50))
                        write("proj/" + folder + region.name);
                    continue;
                }
                if (gen.Chance(5))
                    std::filesystem::create_directories(root / "proj" / folder / region.name, ec);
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
                        write("proj/" + RegionNumber(region) +
                              NewFileName(TrackNumber(track.name), *track.channel, region));
                } catch (const Error&) {
                }
            }
        }
        // Files standing where region folders would be made.
        for (int k = gen.Int(0, 2); k > 0; --k)
            write("proj/" + ZeroPad(static_cast<std::uint32_t>(gen.Int(0, 12)), 3));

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
        test::WriteBytes(root / "proj/project.xml", xml);

        const TreeSnapshot before = test::SnapshotTree(root);
        const TreeSnapshot projectBefore = test::SnapshotTree(root / "proj");

        XmlDoc doc;
        doc.LoadFromFile(projectFolder + "project.xml");
        LogLines log;
        std::optional<ConvertOutcome> outcome;
        int messages = 0;
        try {
            outcome = ConvertProject(doc, projectFolder, log, [&](const std::string&) { ++messages; });
        } catch (const Error& e) {
            ++failed;
            EXPECT_NE(std::string(e.what()).find("is an invalid integer"), std::string::npos) << e.what();
        }

        const TreeSnapshot after = test::SnapshotTree(root);
        const TreeSnapshot projectAfter = test::SnapshotTree(root / "proj");

        // Outside the project folder nothing changes.
        TreeSnapshot outsideBefore, outsideAfter;
        for (const auto& entry : before)
            if (entry.first.rfind("proj/", 0) != 0)
                outsideBefore.insert(entry);
        for (const auto& entry : after)
            if (entry.first.rfind("proj/", 0) != 0)
                outsideAfter.insert(entry);
        EXPECT_EQ(outsideAfter, outsideBefore);

        // Inside it every file is still there, perhaps elsewhere.
        EXPECT_EQ(test::FileContents(projectAfter), test::FileContents(projectBefore));

        if (outcome != ConvertOutcome::Completed) {
            EXPECT_EQ(projectAfter, projectBefore);
            EXPECT_EQ(messages, outcome == ConvertOutcome::Stopped ? 1 : 0);
        } else {
            ++completed;
            if (projectAfter != projectBefore)
                ++changed;
            EXPECT_EQ(messages, 0);
            // A listed region file still at its place was reported.
            for (const auto& track : tracks) {
                if (!IsSafeFolder(track.name))
                    continue;
                for (const auto& region : track.regions) {
                    if (region.name.rfind("Region", 0) != 0 || region.name.find_first_of("/\\") != std::string::npos)
                        continue;
                    if (!std::filesystem::is_regular_file(projectFolder + TrackFolderName(track.name) + region.name))
                        continue;
                    const std::string prefix = "NotMoved :  \"" + region.name + "\" -> ";
                    bool reported = false;
                    for (const auto& line : log.Lines())
                        reported = reported || line.rfind(prefix, 0) == 0;
                    EXPECT_TRUE(reported) << "left silently: " << TrackFolderName(track.name) << region.name;
                }
            }
        }
        if (outcome == ConvertOutcome::Stopped)
            ++stopped;
        if (HasFailure())
            break; // the seed in the trace is enough to replay it
    }
    // The generator must reach every outcome for the test to mean much.
    EXPECT_GT(completed, kProjects / 2);
    EXPECT_GT(changed, completed / 2);
    EXPECT_GT(stopped, 0);
    EXPECT_GT(failed, 0);
}

} // namespace
} // namespace tavrin
