// The file system recordings live on: FAT and exFAT cards, on Linux often
// mounted through FUSE, with neither a never-replacing rename nor hard links.
// A move there claims its target name with an empty placeholder and renames
// over it. Killed at any call, a convert, a restore or the writing of their
// logs leaves a state the next run recognises as its own and finishes: every
// recording ends up exactly once at its place, no placeholder is taken for a
// recording, and nothing of ours is left behind.

#include "CardRuns.h"
#include "ScriptedFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

class CardFileSystemTest : public test::CardProjectTest {
protected:
    void LayOut(const TreeSnapshot& tree) { LayOutProject("proj", tree, test::kSmallProjectXml); }
};

// Every content of `before` still somewhere in `now`, whatever is in
// between (a placeholder holding its claim's token, a journal of ours).
void ExpectNothingLost(const TreeSnapshot& now, const TreeSnapshot& before)
{
    std::vector<std::string> contents = test::FileContents(now);
    for (const std::string& content : test::FileContents(before))
        EXPECT_NE(std::find(contents.begin(), contents.end(), content), contents.end()) << content << " is lost";
}

TEST_F(CardFileSystemTest, KilledAtAnyCallTheNextRunFinishesTheJob)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces and needs no placeholder on any file system";
#endif
    for (const test::SmallProjectRun& c : test::kSmallProjectRuns) {
        int calls = 0;
        {
            LayOut(c.start);
            test::FuseLikeCard card;
            Run(c.operation);
            calls = card.Calls();
        }
        ASSERT_EQ(ProjectRecordings(), c.end) << c.name << " on a FUSE-like card, not killed";
        ASSERT_GT(calls, 10);
        for (int kill = 1; kill <= calls; ++kill) {
            SCOPED_TRACE(std::string(c.name) + " killed before call " + std::to_string(kill) + " of " +
                         std::to_string(calls));
            LayOut(c.start);
            try {
                test::FuseLikeCard card(kill);
                Run(c.operation);
            } catch (const test::Killed&) {
            }
            ExpectNothingLost(Snapshot("proj"), c.start);

            ExecuteResult next;
            {
                test::FuseLikeCard card;
                next = Run(c.operation);
            }
            // Every recording once, at its place; no placeholder, journal or
            // temporary file of ours left.
            EXPECT_EQ(ProjectRecordings(), c.end);
            EXPECT_TRUE(next.tally.AllConverted()) << next.tally.atTarget << " of " << next.tally.listed;
            if (HasFailure())
                break;
        }
    }
}

TEST_F(CardFileSystemTest, AnExportKilledAtAnyCallIsFinishedByTheNextOne)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces and needs no placeholder on any file system";
#endif
    // The copy goes onto a card; the project is left as it is.
    auto exportOnce = [&] { return ExportOnce("card"); };
    TreeSnapshot expected = test::kSmallProjectConverted;
    expected["project.xml"] = test::kSmallProjectXml;
    auto copies = [&] { return test::ExportedCopies(PathOf("card/proj")); };
    int calls = 0;
    {
        LayOut(test::kSmallProjectBefore);
        MakeFolder("card");
        test::FuseLikeCard card;
        const RunReport result = exportOnce();
        EXPECT_EQ(result.copies, 4u);
        calls = card.Calls();
    }
    ASSERT_EQ(copies(), expected);
    for (int kill = 1; kill <= calls; ++kill) {
        SCOPED_TRACE("export killed before call " + std::to_string(kill) + " of " + std::to_string(calls));
        LayOut(test::kSmallProjectBefore);
        fs::remove_all(PathOf("card"));
        MakeFolder("card");
        const TreeSnapshot project = Snapshot("proj");
        try {
            test::FuseLikeCard card(kill);
            exportOnce();
        } catch (const test::Killed&) {
        }
        RunReport next;
        {
            test::FuseLikeCard card;
            next = exportOnce();
        }
        EXPECT_EQ(copies(), expected) << "every recording exactly once, nothing of ours left";
        EXPECT_EQ(next.notDone, 0u);
        EXPECT_TRUE(next.projectFileExported);
        EXPECT_EQ(Snapshot("proj"), project) << "the project is only read";
        if (HasFailure())
            break;
    }
}

TEST_F(CardFileSystemTest, AnEmptyFileAtTheTargetIsNotTakenForTheRecording)
{
    // Somebody's empty file at a new name is a taken name, not a recording
    // in place: the run leaves both and says it is not fully converted.
    LayOut(test::kSmallProjectBefore);
    WriteFile("proj/001/01 Vox_1.wav", "");
    ExecuteResult result;
    {
        test::FuseLikeCard card;
        result = Run(Operation::Convert);
    }
    EXPECT_FALSE(result.tally.AllConverted());
    EXPECT_EQ(ReadFile("proj/Ch1/Region_1.wav"), "c1r1");
    EXPECT_EQ(ReadFile("proj/001/01 Vox_1.wav"), "");
}

TEST_F(CardFileSystemTest, WhatStandsAtTheNewNameCountsOnlyWhenItIsARecording)
{
    // A listed region file is missing; what stands at its new name decides
    // whether it counts as converted by an earlier run.
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool counted;
    };
    std::vector<Case> cases = {
        {"a file", [this] { WriteFile("proj/001/01 Vox_1.wav", "c1r1"); }, true},
        {"a folder", [this] { MakeFolder("proj/001/01 Vox_1.wav"); }, false},
    };
#ifndef _WIN32
    cases.push_back({"a dangling link",
                     [this] { fs::create_symlink("nowhere.wav", PathOf("proj/001/01 Vox_1.wav")); },
                     false});
    cases.push_back({"a link to a file",
                     [this] {
                         WriteFile("proj/001/elsewhere.wav", "c1r1");
                         fs::create_symlink("elsewhere.wav", PathOf("proj/001/01 Vox_1.wav"));
                     },
                     true});
    cases.push_back({"a FIFO",
                     [this] {
                         ASSERT_EQ(::mkfifo(PathOf("proj/001/01 Vox_1.wav").c_str(), 0600), 0);
                     },
                     false});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayOut(test::kSmallProjectBefore);
        fs::remove(PathOf("proj/Ch1/Region_1.wav"));
        MakeFolder("proj/001");
        c.plant();
        Plan predicted;
        const ExecuteResult result = Run(Operation::Convert, &predicted);
        const ActionStatus expected = c.counted ? ActionStatus::AlreadyInPlace : ActionStatus::MissingSource;
        ASSERT_FALSE(predicted.actions.empty()) << "dry run";
        EXPECT_EQ(predicted.actions.front().status, expected) << "dry run";
        EXPECT_EQ(result.tally.AllConverted(), c.counted) << "real run";
    }
}

TEST_F(CardFileSystemTest, ARegionFileThatIsARelativeLinkGoesBackOnRestore)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
    LayOut(test::kSmallProjectBefore);
    fs::remove(PathOf("proj/Ch1/Region_1.wav"));
    WriteFile("proj/Ch1/take.wav", "c1r1");
    fs::create_symlink("take.wav", PathOf("proj/Ch1/Region_1.wav"));
    EXPECT_EQ(Run(Operation::Convert).moved, 3u);
    EXPECT_EQ(Snapshot("proj")["001/01 Vox_1.wav"], "<link to take.wav>"); // dangles from its new folder
    const ExecuteResult restored = Run(Operation::Restore);
    EXPECT_EQ(restored.moved, 3u);
    EXPECT_EQ(Snapshot("proj")["Ch1/Region_1.wav"], "<link to take.wav>");
    EXPECT_EQ(ReadFile("proj/Ch1/Region_1.wav"), "c1r1");
}

} // namespace
} // namespace tavrin
