// Writing DAW sessions into a converted project, in process: every session
// file and folder goes through the folder the run holds (a region folder
// swapped for a link during the run sends nothing outside), a session the
// file system cannot name is predicted as the real run ends it, nothing half
// made is left under a session's name, and what a killed run of ours left is
// cleared and named in the log.

#include "ProjectRun.h"
#include "ScriptedFaults.h"
#include "SessionRun.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <stdio.h>
#include <linux/fs.h>
#endif

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test::TreeSnapshot;

const std::string kProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject>
  <TrackList>
    <Track Name="Ch 1" FriendlyName="Kick"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 2" FriendlyName="Snare"><Region Name="Region_1.wav"/></Track>
  </TrackList>
</REVAVProject>
)";

// What stands where, not what it holds: a failure names no audio bytes.
std::set<std::string> PathsOf(const TreeSnapshot& tree)
{
    std::set<std::string> paths;
    for (const auto& [path, content] : tree)
        paths.insert(path);
    return paths;
}

class SessionWriteTest : public test::TempDirTest {
protected:
    // A converted project "proj/<projectFile>": 001/ holds two tracks, 002/ one.
    void Convert(const std::string& projectFile = "Song.xml")
    {
        const std::string wav = test::wav::RecordingFile({{1, 48000, 16}, 4800}).Bytes();
        WriteTree({{"proj/" + projectFile, kProjectXml},
                   {"proj/Ch1/Region_1.wav", wav},
                   {"proj/Ch1/Region_2.wav", wav},
                   {"proj/Ch2/Region_1.wav", wav}});
        project_ = FolderOf("proj") + projectFile;
        doc_.LoadFromFile(project_);
        LogLines log;
        RunReport converted;
        RunProject(doc_, project_, RunRequest(), log, converted);
        ASSERT_EQ(converted.exitStatus, kOk);
    }

    SessionReport Sessions(bool dryRun = false)
    {
        SessionRequest request;
        request.dryRun = dryRun;
        log_.Clear();
        SessionReport report;
        WriteSessions(doc_, project_, request, log_, report);
        return report;
    }

    bool Logged(const std::string& line) const
    {
        for (const std::string& logged : log_.Lines())
            if (logged == line)
                return true;
        return false;
    }

    std::string project_;
    XmlDoc doc_;
    LogLines log_;
};

TEST_F(SessionWriteTest, TheConversionsDryRunSaysWhetherThereAreFilesForSessions)
{
    // What the desktop program offers "Write DAW sessions" by: the dry run
    // says so exactly where writing the sessions finds converted files.
    const std::string wav = test::wav::RecordingFile({{1, 48000, 16}, 4800}).Bytes();
    struct Case {
        const char* name;
        TreeSnapshot tree;
        bool possible;
    };
    const std::vector<Case> cases = {
        {"nothing converted", {{"Ch1/Region_1.wav", wav}, {"Ch1/Region_2.wav", wav}, {"Ch2/Region_1.wav", wav}}, false},
        {"one file converted by hand", {{"Ch1/Region_1.wav", wav}, {"002/01 Kick_2.wav", wav}}, true},
        {"all converted", {{"001/01 Kick_1.wav", wav}, {"002/01 Kick_2.wav", wav}, {"001/02 Snare_1.wav", wav}}, true},
        {"every file missing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(PathOf("proj"));
        MakeFolder("proj");
        LayOutTree(c.tree, "proj/");
        WriteFile("proj/Song.xml", kProjectXml);
        project_ = FolderOf("proj") + "Song.xml";
        doc_.LoadFromFile(project_);
        for (const Operation operation : {Operation::Convert, Operation::Restore}) {
            RunRequest request;
            request.operation = operation;
            request.dryRun = true;
            LogLines unused;
            RunReport dry;
            RunProject(doc_, project_, request, unused, dry);
            // A restore's plan has no word on it.
            EXPECT_EQ(dry.sessionsPossible, c.possible && operation == Operation::Convert);
        }
        const SessionReport sessions = Sessions(true);
        EXPECT_EQ(sessions.message == kNotConvertedMessage, !c.possible) << sessions.message;
    }
}

#ifdef __linux__
TEST_F(SessionWriteTest, ARegionFolderSwappedForALinkDuringTheRunSendsNothingOutside)
{
    Convert();
    MakeFolder("outside");
    fs::create_symlink(PathOf("outside"), PathOf("proj/swap"));
    const std::string region = test::U8(PathOf("proj/001")), link = test::U8(PathOf("proj/swap"));
    std::atomic<bool> stop = false;
    std::atomic<long> swaps = 0;
    // Another program exchanges the region folder with a link to a folder
    // outside, again and again, while sessions are written.
    std::thread swapper([&] {
        while (!stop)
            swaps += ::renameat2(AT_FDCWD, region.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
    });
    std::size_t written = 0;
    for (int run = 0; run < 250; ++run)
        written += Sessions().written;
    stop = true;
    swapper.join();
    if (swaps % 2 != 0) {
        ASSERT_EQ(::renameat2(AT_FDCWD, region.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }

    EXPECT_EQ(Snapshot("outside"), TreeSnapshot {}) << "no session file or folder ever lands outside";
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(written, 0u);
}
#endif

TEST_F(SessionWriteTest, ANameTooLongIsPredictedAndReportedAsTheSystemSaysIt)
{
#ifdef _WIN32
    GTEST_SKIP() << "a project folder's path this long passes Windows' MAX_PATH before a name is too long";
#endif
    // "<name> 001.RPP" and the folder "<name> 001 (Ardour)" fit; the
    // session file "<name> 001 (Ardour).ardour" in it does not.
    Convert(std::string(241, 'S') + ".xml");
    const std::string base = std::string(241, 'S') + " 001";
    ASSERT_FALSE(platform::NameTooLong(base + " (Ardour)"));
    ASSERT_TRUE(platform::NameTooLong(base + " (Ardour).ardour"));

    const SessionReport dry = Sessions(true);
    const TreeSnapshot before = Snapshot("proj");
    const SessionReport real = Sessions();
    ASSERT_EQ(dry.sessions.size(), real.sessions.size());
    for (std::size_t i = 0; i < real.sessions.size(); ++i) {
        const SessionResult& predicted = dry.sessions[i];
        const SessionResult& done = real.sessions[i];
        SCOPED_TRACE(done.file);
        EXPECT_EQ(predicted.file, done.file);
        EXPECT_EQ(predicted.reason, done.reason);
        EXPECT_EQ(done.written, done.format == SessionFormat::Reaper);
        if (done.format == SessionFormat::Ardour) {
            EXPECT_EQ(done.reason, test::NameTooLongReason());
        }
    }
    EXPECT_EQ(dry.failed, real.failed);
    EXPECT_EQ(real.failed, 2u);
    EXPECT_EQ(dry.exitStatus, real.exitStatus);
    EXPECT_EQ(real.exitStatus, kError);
    // The REAPER files, and nothing else: no session folder left empty.
    const TreeSnapshot after = Snapshot("proj");
    EXPECT_EQ(after.size(), before.size() + 2) << testing::PrintToString(PathsOf(after));
    EXPECT_TRUE(after.contains("001/" + base + ".RPP"));
}

TEST_F(SessionWriteTest, AFailedWriteLeavesNothingAndSaysWhy)
{
    using platform::Fault;
    using platform::Service;
    Convert();
    const TreeSnapshot before = Snapshot("proj");
    {
        test::ScriptedFaults faults({{Service::Write, "", Fault::NoSpace}});
        const SessionReport full = Sessions();
        EXPECT_EQ(full.failed, 4u);
        for (const SessionResult& session : full.sessions) {
            SCOPED_TRACE(session.file);
            EXPECT_FALSE(session.written);
            EXPECT_EQ(session.reason, "Unable to write file \"" + FolderOf("proj") + session.file +
                                          "\": " + test::ReasonFor(Fault::NoSpace));
        }
    }
    EXPECT_EQ(PathsOf(Snapshot("proj")), PathsOf(before)) << "no empty session folder, no temporary left";

    // The next run takes the first names, as nothing was left at them.
    const SessionReport next = Sessions();
    EXPECT_EQ(next.written, 4u);
    EXPECT_TRUE(Logged(test::Host("Session :  \"001/Song 001 (Ardour)/Song 001 (Ardour).ardour\"")));
    EXPECT_TRUE(Logged(test::Host("Session :  \"002/Song 002.RPP\"")));
}

TEST_F(SessionWriteTest, LeftoversOfAKilledRunAreClearedAndNamedOnlyWhenOurs)
{
    Convert();
    const std::string ours = "001/.tavrin-0123456789abcdef.tmp";
    const std::string ourFolder = "001/.tavrin-folder-0123456789abcdef.tmp/";
    WriteTree({{"proj/" + ours, "half a session"},
               {"proj/" + ourFolder + "Song 001 (Ardour).ardour", "<Session"},
               {"proj/" + ourFolder + ".tavrin-fedcba9876543210.tmp", ""},
               // Not ours: a name of another pattern, and a temporary
               // folder's name over something no new folder of ours holds.
               {"proj/002/.tavrin-notours.tmp", "keep"},
               {"proj/002/.tavrin-folder-fedcba9876543210.tmp/inner/keep.txt", "keep"}});

    // The dry run names what the real run removes, and removes nothing.
    const TreeSnapshot before = Snapshot("proj");
    const SessionReport dry = Sessions(true);
    EXPECT_EQ(Snapshot("proj"), before);
    const std::vector<std::string> expected = {test::Host(ours),
                                               test::Host(ourFolder.substr(0, ourFolder.size() - 1))};
    EXPECT_EQ(std::set<std::string>(dry.leftovers.begin(), dry.leftovers.end()),
              std::set<std::string>(expected.begin(), expected.end()));

    const SessionReport report = Sessions();
    EXPECT_EQ(report.written, 4u);
    EXPECT_EQ(std::set<std::string>(report.leftovers.begin(), report.leftovers.end()),
              std::set<std::string>(expected.begin(), expected.end()));
    const TreeSnapshot after = Snapshot("proj");
    EXPECT_FALSE(after.contains(ours));
    EXPECT_FALSE(after.contains(ourFolder));
    EXPECT_TRUE(after.contains("002/.tavrin-notours.tmp"));
    EXPECT_TRUE(after.contains("002/.tavrin-folder-fedcba9876543210.tmp/inner/keep.txt"));
    EXPECT_TRUE(Logged(test::Host("LeftoverRemoved :  \"" + ours + "\"")));
    EXPECT_TRUE(Logged(test::Host("LeftoverRemoved :  \"" + ourFolder.substr(0, ourFolder.size() - 1) + "\"")));
    std::size_t removals = 0;
    for (const std::string& line : log_.Lines())
        removals += line.starts_with("LeftoverRemoved");
    EXPECT_EQ(removals, 2u);
}

} // namespace
} // namespace tavrin
