// Restoring the original layout from the project file alone: after a full,
// a partial and no conversion; converted names that several region files
// share; and the restore's own log lines.

#include "Executor.h"
#include "LogLines.h"
#include "Platform.h"
#include "ProjectRun.h"
#include "RestorePlanner.h"
#include "XmlDoc.h"

#include "Recordings.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// Expected logs are compared line by line as whole strings, so the number of hyphens must match
// the log's separator exactly.
const std::string kSep(44, '-');

// A test first fills "proj" and sets `folder_`, then calls Restore, which plans from XML held in
// memory and carries the plan out on the real files. Tests then compare the log lines, the
// folder's snapshot and `result_`.
class RestoreTest : public test::TempDirTest {
protected:
    void LayOut(const TreeSnapshot& tree)
    {
        // Clears what an earlier case left, so that one test can lay out several trees in turn
        // without their files mixing.
        fs::remove_all(PathOf("proj"));
        MakeFolder("proj");
        LayOutTree(tree, "proj/");
        folder_ = FolderOf("proj");
    }

    // Restores and returns the log lines; the plan is left with what
    // happened to each action.
    std::vector<std::string> Restore(const std::string& xml, Plan* done = nullptr)
    {
        // The XML comes from memory and the path merely goes with it: no project.xml is written
        // here, so none turns up in the snapshots.
        doc_.LoadFromBytes(xml, folder_ + "project.xml");
        Plan plan = PlanRestore(doc_, folder_, nullptr);
        LogLines log;
        result_ = Execute(plan, log);
        // Copied only after Execute, which records each action's status in the plan; an earlier
        // copy would lack them.
        if (done)
            *done = plan;
        return log.Lines();
    }

    // Ends with a separator, since file names are appended to it directly. It must be set before
    // Restore is called.
    std::string folder_;
    XmlDoc doc_;
    // Holds the outcome of the latest Restore; each call replaces it.
    ExecuteResult result_;
};

std::string Project(const std::string& tracks)
{
    return "<REVAVProject><TrackList>" + tracks + "</TrackList></REVAVProject>";
}

TEST_F(RestoreTest, PutsConvertedFilesBackAndRemovesEmptiedRegionFolders)
{
    // One starting tree, the tree and log expected after restoring it, and the number of files
    // that must have moved.
    struct Case {
        std::string name;
        TreeSnapshot before;
        TreeSnapshot after;
        std::vector<std::string> lines; // after the path and first separator lines
        std::size_t moved;
    };
    // Each track folder gets its log lines even when nothing moves, as the case with 0 moves
    // shows. In the last case two files go back: 002 is emptied and removed, 001 stays because of
    // notes.txt and is reported, and Ch2 is not created, since its one file is missing.
    const std::vector<Case> cases = {
        {"fully converted", test::kSmallProjectConverted, test::kSmallProjectBefore,
         {test::Host("SubfolderName = Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep}, 3},
        {"partly converted (a run interrupted)",
         {{"001/", ""}, {"001/01 Vox_1.wav", "c1r1"}, {"Ch1/Region_2.wav", "c1r2"}, {"Ch2/Region_1.wav", "c2r1"}},
         test::kSmallProjectBefore,
         {test::Host("SubfolderName = Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         1},
        {"never converted", test::kSmallProjectBefore, test::kSmallProjectBefore,
         {test::Host("SubfolderName = Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep}, 0},
        {"a file missing, a file left in a region folder",
         {{"001/01 Vox_1.wav", "c1r1"}, {"001/notes.txt", "n"}, {"002/01 Vox_2.wav", "c1r2"}},
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"Ch1/Region_2.wav", "c1r2"}, {"001/", ""},
          {"001/notes.txt", "n"}},
         {test::Host("SubfolderName = Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), "FileNotFound :  \"Region_1.wav\"", kSep,
          test::Host("Folder not found (or not empty) : 001/")},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayOut(c.before);
        // Built after LayOut, because the first line names `folder_`.
        std::vector<std::string> lines {"Path = " + folder_, kSep};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        // Restore must run before the two checks below: it moves the files and sets `result_`.
        EXPECT_EQ(Restore(test::kSmallProjectXml), lines);
        EXPECT_EQ(Snapshot("proj"), c.after);
        EXPECT_EQ(result_.moved, c.moved);
    }
}

TEST_F(RestoreTest, ASharedConvertedNameGoesBackOnlyWhenOnePlaceIsFree)
{
    // Two tracks with the same number and channel name give their region
    // files the same converted name: the conversion moved the first, and
    // left the second in its track folder.
    const std::string xml = Project("<Track Name=\"Ch 1\" FriendlyName=\"Vox\"><Region Name=\"Region_1.wav\"/></Track>"
                                    "<Track Name=\"In 1\" FriendlyName=\"Vox\"><Region Name=\"Region_1.wav\"/></Track>");
    // In1/Region_1.wav is taken, which leaves Ch1 as the one free place, so the file in 001 can
    // only belong there. The second file stays put and gets no complaint in the log.
    LayOut({{"001/01 Vox_1.wav", "first"}, {"In1/Region_1.wav", "second"}});
    EXPECT_EQ(Restore(xml), (std::vector<std::string> {"Path = " + folder_, kSep, test::Host("SubfolderName = Ch1/"), kSep,
                                                       test::Host("SubfolderName = In1/"), kSep}));
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"Ch1/", ""},
                                               {"Ch1/Region_1.wav", "first"},
                                               {"In1/", ""},
                                               {"In1/Region_1.wav", "second"}}));

    // Both places free: the file cannot tell where it came from, and stays.
    LayOut({{"001/01 Vox_1.wav", "whose?"}});
    Plan plan;
    const std::string notRestored = "NotRestored :  \"" + folder_ + test::Host("001/01 Vox_1.wav") + "\" -> \"" + folder_ +
                                    test::Host("Ch1/Region_1.wav") + "\" (several region files get this name; 2 of their places are "
                                    "free)";
    // One file in doubt gives two lines, one under each track that claims it, each with that
    // track's own target.
    EXPECT_EQ(Restore(xml, &plan),
              (std::vector<std::string> {"Path = " + folder_, kSep, test::Host("SubfolderName = Ch1/"), notRestored, kSep,
                                         test::Host("SubfolderName = In1/"),
                                         "NotRestored :  \"" + folder_ + test::Host("001/01 Vox_1.wav") + "\" -> \"" +
                                             folder_ + test::Host("In1/Region_1.wav") + "\" (several region files get this name; 2 of their "
                                             "places are free)",
                                         kSep}));
    // Neither Ch1 nor In1 is created when nothing can be moved into it.
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"001/", ""}, {"001/01 Vox_1.wav", "whose?"}}));
    EXPECT_EQ(plan.actions[0].status, ActionStatus::Ambiguous);
}

TEST_F(RestoreTest, AFolderAtAConvertedNameIsNotARegularFileNotMissing)
{
    // The trailing slash makes the first entry a folder bearing a region file's converted name;
    // the second region file is an ordinary one.
    LayOut({{"001/", ""}, {"001/01 Vox_1.wav/", ""}, {"002/", ""}, {"002/01 Vox_2.wav", "r2"}});
    Plan plan;
    const std::vector<std::string> lines =
        Restore(Project(R"(<Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.wav"/>)"
                        R"(<Region Name="Region_2.wav"/></Track>)"),
                &plan);
    // Looks an action up by the end of its source path. If none matches, it returns a default
    // Action instead of dereferencing the end iterator.
    const auto from = [&](const std::string& name) {
        const auto it = std::find_if(plan.actions.begin(), plan.actions.end(),
                                     [&](const Action& a) { return a.from.ends_with(name); });
        return it == plan.actions.end() ? Action() : *it;
    };
    EXPECT_EQ(from("01 Vox_1.wav").status, ActionStatus::CannotExamine);
    EXPECT_EQ(from("01 Vox_1.wav").reason, platform::kNotRegularFileReason);
    // The folder in the way does not stop the run: the next region file is still put back.
    EXPECT_EQ(from("01 Vox_2.wav").status, ActionStatus::Done);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("FileNotFound"); }),
              0)
        << testing::PrintToString(lines);
    EXPECT_TRUE(fs::is_directory(PathOf("proj/001/01 Vox_1.wav")));
    EXPECT_EQ(ReadFile("proj/Ch1/Region_2.wav"), "r2");
}

TEST_F(RestoreTest, ProjectsThatCannotBeConvertedAreNotRestoredEither)
{
    LayOut(test::kSmallProjectConverted);
    // Without a track list the run ends before its first log line, so not even the path is logged.
    EXPECT_TRUE(Restore("<REVAVProject/>").empty());
    EXPECT_EQ(result_.outcome, ConvertOutcome::NoTrackList);
    // Here the run stops inside the first track: its folder line is logged, but no separator
    // follows.
    EXPECT_EQ(Restore(Project("<Track Name=\"Ch 1\"/>")),
              (std::vector<std::string> {"Path = " + folder_, kSep, test::Host("SubfolderName = Ch1/")}));
    EXPECT_EQ(result_.outcome, ConvertOutcome::Stopped);
    // Checked once for both attempts, as the tree was laid out once: neither may have moved
    // anything.
    EXPECT_EQ(Snapshot("proj"), test::kSmallProjectConverted);
}

TEST_F(RestoreTest, RestoreAfterConvertGivesTheDemoProjectBack)
{
    // The demo project is copied rather than laid out from a tree, so `folder_` has to be set by
    // hand below. The copy keeps the example itself unchanged.
    fs::copy(fs::path(TAVRIN_EXAMPLES_DIR) / "demo-project", PathOf("proj"), fs::copy_options::recursive);
    folder_ = FolderOf("proj");
    // Taken before the conversion, as the state that the restore must reproduce.
    const TreeSnapshot original = Snapshot("proj");
    const std::string xml = test::ReadBytes(PathOf("proj/DemoSong.xml"));
    XmlDoc doc;
    doc.LoadFromBytes(xml, folder_ + "DemoSong.xml");
    LogLines log;
    RunReport converted;
    RunProject(doc, folder_ + "DemoSong.xml", RunRequest(), log, converted);
    ASSERT_EQ(converted.exitStatus, kOk);
    // The conversion's log stays beside the project.
    const auto withoutLog = [this] { return test::WithoutLogs(Snapshot("proj"), test::kConversionLogPrefix); };
    // Guards the comparison below: had the conversion changed nothing, the restored tree would
    // match without any restoring.
    ASSERT_NE(withoutLog(), original);
    // Restore logs to memory, so the conversion's log is the one file to leave out of the
    // comparison.
    Restore(xml);
    EXPECT_EQ(withoutLog(), original);
    EXPECT_EQ(result_.moved, 12u);
}

} // namespace
} // namespace tavrin
