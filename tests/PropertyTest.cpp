// On randomly made projects and folder trees, a conversion never loses a
// file, never changes a file's content and never touches anything outside
// the project folder; and its log tells what happened to each file. The
// same holds when file-system calls fail at random.

#include "ConvertProject.h"
#include "Error.h"
#include "LogLines.h"
#include "NameRules.h"
#include "Platform.h"
#include "XmlDoc.h"

#include "RandomProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;

using test::Generator;
using test::IsSafeFolder;
using test::LayOutProject;
using test::RegionPlan;
using test::TrackPlan;

struct NotMovedLine {
    std::string region, target, why;
};

std::optional<NotMovedLine> ParseNotMoved(const std::string& line)
{
    const std::string start = "NotMoved :  \"";
    if (line.rfind(start, 0) != 0)
        return std::nullopt;
    const auto arrow = line.find("\" -> \"", start.size());
    const auto why = line.rfind("\" (");
    if (arrow == std::string::npos || why == std::string::npos || why < arrow || line.back() != ')')
        return std::nullopt;
    return NotMovedLine {line.substr(start.size(), arrow - start.size()), line.substr(arrow + 6, why - arrow - 6),
                         line.substr(why + 3, line.size() - why - 4)};
}

// Checks what the log of a completed run says against the disk: a file
// reported as not moved is still where it was; a listed file that was there
// before and that no line mentions is now at its target with its content.
void ExpectLogTellsTheTruth(const std::vector<TrackPlan>& tracks, const std::string& projectFolder,
                            const std::vector<std::string>& lines, const TreeSnapshot& projectBefore)
{
    // One "SubfolderName" line per track, in order; a track's lines follow it.
    std::vector<std::vector<std::string>> trackLines;
    for (const auto& line : lines) {
        if (line.rfind("SubfolderName = ", 0) == 0)
            trackLines.emplace_back();
        else if (!trackLines.empty())
            trackLines.back().push_back(line);
    }
    ASSERT_EQ(trackLines.size(), tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const TrackPlan& track = tracks[t];
        const std::string trackFolder = TrackFolderName(track.name);
        for (const auto& line : trackLines[t]) {
            const auto notMoved = ParseNotMoved(line);
            if (!notMoved)
                continue;
            // A file listed twice (in a track, or in two tracks whose names
            // differ only in spaces) is tried twice; a later try may succeed.
            std::size_t listed = 0;
            for (const auto& other : tracks)
                if (TrackFolderName(other.name) == trackFolder)
                    listed += static_cast<std::size_t>(
                        std::count_if(other.regions.begin(), other.regions.end(),
                                      [&](const RegionPlan& r) { return r.name == notMoved->region; }));
            if (listed > 1)
                continue;
            // A file that could not even be looked at may not be there at all.
            if (projectBefore.contains(trackFolder + notMoved->region)) {
                EXPECT_TRUE(std::filesystem::exists(
                    std::filesystem::symlink_status(test::U8(projectFolder + trackFolder + notMoved->region))))
                    << "reported as not moved but gone: " << line;
            }
            if (notMoved->why == "target exists") {
                EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(test::U8(notMoved->target)))) << line;
            }
        }
        if (!IsSafeFolder(track.name))
            continue;
        for (const auto& region : track.regions) {
            if (region.name.rfind("Region", 0) != 0 || region.name.find_first_of("/\\") != std::string::npos)
                continue;
            const auto before = projectBefore.find(trackFolder + region.name);
            if (before == projectBefore.end() || before->first.back() == '/')
                continue; // not a file before the run
            bool named = false;
            for (const auto& line : trackLines[t])
                named = named || line.find("\"" + region.name + "\"") != std::string::npos;
            if (named)
                continue;
            const std::string target = projectFolder + RegionNumber(region.name) +
                                       NewFileName(TrackNumber(track.name), *track.channel, region.name);
            ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(test::U8(target))))
                << "moved silently to nowhere: " << target;
            EXPECT_EQ(test::EntryContent(test::U8(target)), before->second) << target;
        }
    }
}

// Every file system call may fail, and another program may put a file at
// the very name a move is about to use. `fuseLike`: the file system is a
// card's through FUSE besides (no never-replacing rename, no hard links;
// "exists" for a taken target before "invalid argument" for the flag).
class RandomFaults : public platform::FaultHook {
public:
    explicit RandomFaults(Generator& gen, bool fuseLike = false) : gen_(gen), fuseLike_(fuseLike)
    {
        platform::SetFaultHook(this);
    }
    ~RandomFaults() override { platform::SetFaultHook(nullptr); }
    RandomFaults(const RandomFaults&) = delete;
    RandomFaults& operator=(const RandomFaults&) = delete;

    platform::Fault Before(platform::Service service, const std::string& path) override
    {
        using platform::Fault;
        using platform::Service;
        const bool aMove = service == Service::Rename || service == Service::Link || service == Service::RenameChecked;
        std::error_code ec;
        if (aMove && gen_.Chance(8) && std::filesystem::is_directory(test::U8(path).parent_path(), ec) &&
            !std::filesystem::exists(std::filesystem::symlink_status(test::U8(path), ec))) {
            intruders.push_back("intruder #" + std::to_string(intruders.size()));
            test::WriteBytes(test::U8(path), intruders.back());
        }
        if (!gen_.Chance(20)) {
            if (fuseLike_ && service == Service::Rename)
                return std::filesystem::exists(std::filesystem::symlink_status(test::U8(path), ec)) ? Fault::Exists
                                                                                                     : Fault::NotSupported;
            if (fuseLike_ && service == Service::Link)
                return Fault::NoHardLinks;
            return Fault::None;
        }
        ++injected;
        switch (service) {
        case Service::Rename:
            return gen_.Pick(std::vector<Fault> {Fault::NotSupported, Fault::NotSupported, Fault::AccessDenied,
                                                 Fault::ReadOnly, Fault::NoSpace, Fault::IoError});
        case Service::Link:
            return gen_.Pick(std::vector<Fault> {Fault::NoHardLinks, Fault::AccessDenied, Fault::NoSpace});
        default:
            return gen_.Pick(std::vector<Fault> {Fault::AccessDenied, Fault::IoError, Fault::NoSpace, Fault::ReadOnly});
        }
    }

    std::vector<std::string> intruders;
    int injected = 0;

private:
    Generator& gen_;
    bool fuseLike_;
};

struct RunFigures {
    int completed = 0, changed = 0, stopped = 0, failed = 0, faults = 0, intruders = 0, planted = 0;
};

// Converts one random project and checks what must hold whatever happens.
void ConvertRandomProject(std::uint32_t seed, bool withFaults, RunFigures& figures, bool plantLinks = false,
                          bool fuseLike = false)
{
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    const test::TempFolder temp;
    const auto root = temp.Path();
    const std::string projectFolder = (root / "proj").string() + "/";
    const std::vector<TrackPlan> tracks = LayOutProject(gen, root, plantLinks);

    const TreeSnapshot before = test::SnapshotTree(root);
    const TreeSnapshot projectBefore = test::SnapshotTree(root / "proj");
    for (const auto& [rel, content] : projectBefore)
        figures.planted += content.rfind("<link to ", 0) == 0 || content == "<special file>";

    XmlDoc doc;
    doc.LoadFromFile(projectFolder + "project.xml");
    LogLines log;
    std::optional<ConvertOutcome> outcome;
    int messages = 0;
    std::vector<std::string> intruders;
    {
        std::optional<RandomFaults> faults;
        if (withFaults)
            faults.emplace(gen, fuseLike);
        try {
            outcome = ConvertProject(doc, projectFolder, log, [&](const std::string&) { ++messages; });
        } catch (const Error& e) {
            ++figures.failed;
            EXPECT_NE(std::string(e.what()).find("is an invalid integer"), std::string::npos) << e.what();
        }
        if (faults) {
            intruders = faults->intruders;
            figures.faults += faults->injected;
            figures.intruders += static_cast<int>(intruders.size());
        }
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

    // Inside it every file is still there exactly once, perhaps elsewhere;
    // besides, only what other programs put there. A file that a failing
    // system left under two names is seen twice, and the log says so.
    std::vector<std::string> expected = test::FileContents(projectBefore);
    expected.insert(expected.end(), intruders.begin(), intruders.end());
    // (A later try of the same file, listed twice, may have finished that
    // move: then it is under one name again.)
    std::size_t track = 0;
    for (const auto& line : log.Lines()) {
        if (line.rfind("SubfolderName = ", 0) == 0)
            ++track;
        const auto notMoved = ParseNotMoved(line);
        if (!notMoved || line.find("the file is now under both names") == std::string::npos)
            continue;
        const std::string source = projectFolder + TrackFolderName(tracks.at(track - 1).name) + notMoved->region;
        if (std::filesystem::exists(std::filesystem::symlink_status(test::U8(source))) &&
            std::filesystem::exists(std::filesystem::symlink_status(test::U8(notMoved->target))))
            expected.push_back(test::EntryContent(test::U8(notMoved->target)));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::FileContents(projectAfter), expected);

    if (outcome != ConvertOutcome::Completed) {
        EXPECT_EQ(projectAfter, projectBefore);
        EXPECT_EQ(messages, outcome == ConvertOutcome::Stopped ? 1 : 0);
        EXPECT_TRUE(intruders.empty());
    } else {
        ++figures.completed;
        if (projectAfter != projectBefore)
            ++figures.changed;
        EXPECT_EQ(messages, 0);
        ExpectLogTellsTheTruth(tracks, projectFolder, log.Lines(), projectBefore);
    }
    if (outcome == ConvertOutcome::Stopped)
        ++figures.stopped;
}

class ConversionPropertyTest : public test::TempDirTest {};

TEST_F(ConversionPropertyTest, NoFileIsLostChangedOrMovedOutOfTheProject)
{
    constexpr std::uint32_t kBaseSeed = 20160912;
    constexpr int kProjects = 200;
    RunFigures figures;
    for (int i = 0; i < kProjects && !HasFailure(); ++i)
        ConvertRandomProject(kBaseSeed + static_cast<std::uint32_t>(i), false, figures);
    if (HasFailure())
        return; // the seed in the trace is enough to replay it
    // The generator must reach every outcome for the test to mean much.
    EXPECT_GT(figures.completed, kProjects / 2);
    EXPECT_GT(figures.changed, figures.completed / 2);
    EXPECT_GT(figures.stopped, 0);
    EXPECT_GT(figures.failed, 0);
}

TEST_F(ConversionPropertyTest, UnderRandomFileSystemFaultsNoFileIsLostAndTheLogTellsTheTruth)
{
    constexpr std::uint32_t kBaseSeed = 19730101;
    constexpr int kProjects = 500;
    RunFigures figures;
    for (int i = 0; i < kProjects && !HasFailure(); ++i)
        ConvertRandomProject(kBaseSeed + static_cast<std::uint32_t>(i), true, figures, true);
    if (HasFailure())
        return; // the seed in the trace is enough to replay it
    std::printf("[ figures  ] %d projects, %d completed, %d faults injected, %d files put in the way, %d links and "
                "special files planted\n",
                kProjects, figures.completed, figures.faults, figures.intruders, figures.planted);
    EXPECT_GT(figures.completed, kProjects / 2);
    EXPECT_GT(figures.faults, kProjects);
#ifdef _WIN32
    // A move is one call there, not two or three with the fallbacks: fewer
    // chances for an intruder. Neither links (they need a privilege) nor FIFOs
    // can be planted.
    EXPECT_GT(figures.intruders, 5);
#else
    EXPECT_GT(figures.intruders, 10);
    EXPECT_GT(figures.planted, kProjects / 2);
#endif
}

TEST_F(ConversionPropertyTest, OnAFuseLikeCardUnderRandomFaultsNoFileIsLostAndTheLogTellsTheTruth)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces on any file system: no fallback to test";
#endif
    constexpr std::uint32_t kBaseSeed = 20261216;
    constexpr int kProjects = 300;
    RunFigures figures;
    for (int i = 0; i < kProjects && !HasFailure(); ++i)
        ConvertRandomProject(kBaseSeed + static_cast<std::uint32_t>(i), true, figures, true, true);
    if (HasFailure())
        return; // the seed in the trace is enough to replay it
    std::printf("[ figures  ] %d projects on a FUSE-like card, %d completed, %d faults injected, %d files put in the "
                "way\n",
                kProjects, figures.completed, figures.faults, figures.intruders);
    EXPECT_GT(figures.completed, kProjects / 2);
    EXPECT_GT(figures.faults, kProjects);
    EXPECT_GT(figures.intruders, 10);
}

} // namespace
} // namespace tavrin
