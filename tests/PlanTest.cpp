// Plans of a conversion: the actions in the order a run takes them, with the
// status predicted from the disk; planning changes nothing; and carrying the
// plan out does exactly what it predicted.

#include "ConversionPlanner.h"
#include "Decisions.h"
#include "Executor.h"
#include "LogLines.h"
#include "ProjectRun.h"
#include "Platform.h"
#include "XmlDoc.h"

#include "ScriptedFaults.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// "move ready Ch1/Region_1.wav -> 001/01 Vox_1.wav", "mkdir ready 001/":
// the paths with "/" between steps whatever the host's separator.
std::string Describe(const Action& action)
{
    // The words for kind and status come from KindText and StatusText, so the expected strings in
    // these tests pin that wording too: a changed status text fails them even where the planning
    // is the same.
    std::string text = std::string(KindText(action.kind)) + " " + std::string(StatusText(action.status)) + " ";
    // A move has two ends and prints both. A folder action prints `to` alone, for a folder to
    // remove as much as for one to make. A move with no target worked out ends in "-> " with
    // nothing after it.
    if (action.kind == ActionKind::Move)
        text += action.from + " -> " + action.to;
    else
        text += action.to;
    if constexpr (platform::kSeparator != '/')
        for (char& c : text)
            if (c == platform::kSeparator)
                c = '/';
    return text;
}

// One string for each action, in the plan's order, so entry i here is always plan.actions[i]. The
// tests use that to compare a whole plan at once and then to pair predictions with results.
std::vector<std::string> Describe(const std::vector<Action>& actions)
{
    std::vector<std::string> out;
    for (const auto& action : actions)
        out.push_back(Describe(action));
    return out;
}

// The names go into the markup unescaped, so a caller must not pass quotes, "&" or "<". With no
// regions the track has no child elements but still has both attributes.
std::string Track(const std::string& name, const std::string& channel, const std::vector<std::string>& regions)
{
    std::string xml = "<Track Name=\"" + name + "\" FriendlyName=\"" + channel + "\">";
    for (const auto& region : regions)
        xml += "<Region Name=\"" + region + "\"/>";
    return xml + "</Track>";
}

// The tracks are taken as raw markup, which lets a test mix built tracks with an XML comment or a
// hand-written track that lacks an attribute.
std::string Project(const std::string& tracks)
{
    return "<REVAVProject><TrackList>" + tracks + "</TrackList></REVAVProject>";
}

class PlanTest : public test::TempDirTest {
protected:
    // Cases are filled in by position: name, project XML, files on disk, an optional step that
    // plants what a tree cannot express, and the expected actions as Describe writes them. A case
    // without a planting step still needs its {} before the actions.
    struct Case {
        std::string name;
        std::string xml;
        TreeSnapshot tree;
        std::function<void(PlanTest&)> plant = {};
        std::vector<std::string> actions;
    };

    // The cases of one test share one temporary folder, so what the case before left is removed
    // first. Removing a folder that is not there yet is no error, which covers the first case.
    void LayOut(const Case& c)
    {
        fs::remove_all(PathOf("proj"));
        MakeFolder("proj");
        LayOutTree(c.tree, "proj/");
        // Planting comes last because it may replace entries the tree has just laid out. An empty
        // std::function must not be called, as that throws.
        if (c.plant)
            c.plant(*this);
    }

    // For tests that need nothing between laying out and planning. A test that must take a
    // snapshot in between calls LayOut and Planned itself.
    Plan PlanFor(const Case& c)
    {
        LayOut(c);
        return Planned(c);
    }

    // The XML is handed over as bytes under a path in the project folder, and no project.xml is
    // written there, so a snapshot of the folder holds just what the case laid out. The opened
    // folder is a local and is gone when the plan is returned, so a later Execute cannot depend on
    // it.
    Plan Planned(const Case& c)
    {
        doc_.LoadFromBytes(c.xml, FolderOf("proj") + "project.xml");
        platform::ConfinedFolder disk;
        EXPECT_TRUE(disk.Open(FolderOf("proj")));
        return PlanConversion(doc_, FolderOf("proj"), &disk);
    }

    // Kept in the fixture so that the document outlives the plan returned to the test; each
    // planning loads it anew.
    XmlDoc doc_;
};

TEST_F(PlanTest, PredictsEveryActionAndChangesNothing)
{
    // With "02 " before it and "_2.wav" after it, this makes a file name of 309 characters, beyond
    // the 255 that common file systems allow.
    const std::string tooLong(300, 'x');
    // A target is built from the region's number and the track's: Region_2.wav of "Ch 1" with
    // channel Vox goes to 002/01 Vox_2.wav. The prefix is the number in the track's name, not its
    // place in the list: "Ch 2" is the third track in one case and still gives 02. A region folder
    // is planned just before the first move that needs it and not again, and a track folder's
    // removal follows that track's moves.
    const std::vector<Case> cases = {
        {"a fresh project",
         test::kSmallProjectXml,
         test::kSmallProjectBefore,
         {},
         {"mkdir ready 001/", "move ready Ch1/Region_1.wav -> 001/01 Vox_1.wav", "mkdir ready 002/",
          "move ready Ch1/Region_2.wav -> 002/01 Vox_2.wav", "rmdir ready Ch1/",
          "move ready Ch2/Region_1.wav -> 001/02 Gtr_1.wav", "rmdir ready Ch2/"}},
        {"converted before",
         test::kSmallProjectXml,
         test::kSmallProjectConverted,
         {},
         {"move already in place Ch1/Region_1.wav -> 001/01 Vox_1.wav",
          "move already in place Ch1/Region_2.wav -> 002/01 Vox_2.wav", "rmdir nothing there Ch1/",
          "move already in place Ch2/Region_1.wav -> 001/02 Gtr_1.wav", "rmdir nothing there Ch2/"}},
        {"missing files, a file left in a track folder",
         test::kSmallProjectXml,
         {{"Ch1/Region_2.wav", "r2"}, {"Ch1/notes.txt", "n"}, {"Ch2/", ""}},
         {},
         {"move missing Ch1/Region_1.wav -> 001/01 Vox_1.wav", "mkdir ready 002/",
          "move ready Ch1/Region_2.wav -> 002/01 Vox_2.wav", "rmdir not empty Ch1/",
          "move missing Ch2/Region_1.wav -> 001/02 Gtr_1.wav", "rmdir ready Ch2/"}},
        {"target taken on disk and by an earlier action",
         Project(Track("Ch 1", "Vox", {"Region_1.wav"}) + Track("Ch 01", "Vox", {"Region_1.wav"}) +
                 Track("Ch 2", "Gtr", {"Region_1.wav"})),
         {{"Ch1/Region_1.wav", "a"}, {"Ch01/Region_1.wav", "b"}, {"Ch2/Region_1.wav", "c"},
          {"001/02 Gtr_1.wav", "someone's"}},
         {},
         {"move ready Ch1/Region_1.wav -> 001/01 Vox_1.wav", "rmdir ready Ch1/",
          "move target taken Ch01/Region_1.wav -> 001/01 Vox_1.wav", "rmdir not empty Ch01/",
          "move target taken Ch2/Region_1.wav -> 001/02 Gtr_1.wav", "rmdir not empty Ch2/"}},
        {"a file listed twice",
         Project(Track("Ch 1", "Vox", {"Region_1.wav", "Region_1.wav"})),
         {{"Ch1/Region_1.wav", "a"}},
         {},
         {"mkdir ready 001/", "move ready Ch1/Region_1.wav -> 001/01 Vox_1.wav",
          "move already in place Ch1/Region_1.wav -> 001/01 Vox_1.wav", "rmdir ready Ch1/"}},
#ifndef _WIN32 // Windows file names hold no "*"
        {"unsafe names, wildcards, names that are not regions",
         Project(Track("..", "Up", {"Region_1.wav"}) +
                 Track("Ch 1", "Vox", {"Region/../x.wav", "Region_2*.wav", "Take_1.wav"})),
         {{"Ch1/Region/../x.wav", ""}, {"Ch1/Region_2*.wav", "star"}, {"Ch1/Take_1.wav", "t"}},
         {},
         {"move unsafe name Ch1/Region/../x.wav -> ", "move missing Ch1/Region_2*.wav -> /01 Vox_2-.wav",
          "rmdir not empty Ch1/"}},
#endif
        {"a file where a region folder must be made, a name too long",
         Project(Track("Ch 1", "Vox", {"Region_1.wav"}) + Track("Ch 2", tooLong, {"Region_2.wav"})),
         {{"Ch1/Region_1.wav", "a"}, {"001", "blocker"}, {"Ch2/Region_2.wav", "b"}},
         {},
         {"move folder blocked by a file Ch1/Region_1.wav -> 001/01 Vox_1.wav", "rmdir not empty Ch1/",
          "move name too long Ch2/Region_2.wav -> 002/02 " + tooLong + "_2.wav", "rmdir not empty Ch2/"}},
#ifndef _WIN32 // symbolic links need a privilege on Windows
        {"links at a track folder and at a region folder",
         test::kSmallProjectXml,
         {{"Ch1/", ""}, {"Ch2/Region_1.wav", "c2r1"}, {"elsewhere/Region_1.wav", "x"}},
         [&](PlanTest&) {
             // The tree made Ch1 an empty folder, so a plain remove clears it for the link. Both
             // links have a relative target, which is resolved from the link's own folder and so
             // means proj/elsewhere. Ch2 itself is an ordinary folder; its move is refused because
             // of the link at 001.
             fs::remove(PathOf("proj/Ch1"));
             fs::create_directory_symlink("elsewhere", PathOf("proj/Ch1"));
             fs::create_directory_symlink("elsewhere", PathOf("proj/001"));
         },
         {"move folder is a symbolic link Ch1/Region_1.wav -> 001/01 Vox_1.wav",
          "move folder is a symbolic link Ch1/Region_2.wav -> 002/01 Vox_2.wav", "rmdir folder is a symbolic link Ch1/",
          "move folder is a symbolic link Ch2/Region_1.wav -> 001/02 Gtr_1.wav", "rmdir not empty Ch2/"}},
#endif
        {"a track folder named like a region folder",
         Project(Track("00 1", "Vox", {"Region_1.wav"})),
         {{"001/Region_1.wav", "a"}},
         {},
         {"move ready 001/Region_1.wav -> 001/01 Vox_1.wav", "rmdir not empty 001/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Laid out and planned in two steps, so that the snapshot between them shows whether
        // planning touched the disk.
        LayOut(c);
        const TreeSnapshot before = Snapshot("proj");
        Plan plan = Planned(c);
        EXPECT_EQ(Snapshot("proj"), before) << "planning changed the disk";
        // The outcome speaks of the project as a whole. It is Ready even in the cases where no
        // move can be done, since a refusal is recorded on the single action.
        EXPECT_EQ(plan.outcome, PlanOutcome::Ready);
        // An ASSERT, because the loop below indexes c.actions with positions of plan.actions;
        // lists of different length must not get that far.
        ASSERT_EQ(Describe(plan.actions), c.actions);

        // Carried out, every move predicted ready is done and no other.
        LogLines log;
        // Execute writes what happened into the statuses of the plan it is given, so from here on
        // the predictions survive only in c.actions.
        Execute(plan, log);
        for (std::size_t i = 0; i < plan.actions.size(); ++i) {
            if (plan.actions[i].kind != ActionKind::Move)
                continue;
            SCOPED_TRACE(c.actions[i]);
            // rfind from position 0 can match at the start alone, which makes it a "begins with"
            // test. "move ready Ch1/..." must have become Done, while "move already in place ..."
            // must not, although its file is where it belongs.
            EXPECT_EQ(plan.actions[i].status == ActionStatus::Done, c.actions[i].rfind("move ready ", 0) == 0);
        }
    }
}

// A folder where a region file should be is there, and is no file that went
// missing: the dry run and the run say so alike.
TEST_F(PlanTest, AFolderNamedLikeARegionFileIsNotARegularFile)
{
    // The slash at the end of the first key makes Region_1.wav a folder. No "mkdir 001/" is
    // expected, as the one move that would need it cannot be done, and Ch1/ stays because that
    // folder remains in it.
    const Case c {"a folder named like a region file",
                  Project(Track("Ch 1", "Vox", {"Region_1.wav", "Region_2.wav"})),
                  {{"Ch1/Region_1.wav/", ""}, {"Ch1/Region_2.wav", "r2"}},
                  {},
                  {"move cannot examine Ch1/Region_1.wav -> 001/01 Vox_1.wav", "mkdir ready 002/",
                   "move ready Ch1/Region_2.wav -> 002/01 Vox_2.wav", "rmdir not empty Ch1/"}};
    Plan plan = PlanFor(c);
    ASSERT_EQ(Describe(plan.actions), c.actions);
    EXPECT_EQ(plan.actions[0].reason, platform::kNotRegularFileReason);

    LogLines log;
    Execute(plan, log);
    // The run comes to the status that was predicted, so the dry run and the run give the same
    // account.
    EXPECT_EQ(plan.actions[0].status, ActionStatus::CannotExamine);
    // A copy of the lines, so that the search below takes its begin and end from one and the same
    // vector.
    const std::vector<std::string> lines = log.Lines();
    // Looks for a part of a line, which leaves these checks independent of the paths around it.
    const auto said = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(said("NotMoved :  \"Region_1.wav\"")) << testing::PrintToString(lines);
    EXPECT_TRUE(said("(not a regular file)")) << testing::PrintToString(lines);
    // The wording for a file that is gone must not appear, since something does stand at that
    // name.
    EXPECT_FALSE(said("FileNotFound")) << testing::PrintToString(lines);
}

TEST_F(PlanTest, ASystemErrorIsPredictedWithItsReason)
{
    // The track folder cannot be read: its files cannot be looked at.
    const Case c {"", test::kSmallProjectXml, test::kSmallProjectBefore, {}, {}};
    // The faults stay in force until the end of the test and so cover the planning. The rule names
    // Ch1/ alone; Ch2/ opens as usual and its region is planned normally.
    test::ScriptedFaults faults({{platform::Service::OpenFolder, "/Ch1/", platform::Fault::IoError}});
    const Plan plan = PlanFor(c);
    // Without this check the test could not tell a fault that was met from a path that was never
    // opened.
    EXPECT_TRUE(faults.AllRulesHit());
    // Files that cannot be looked at are assumed to be still there, so Ch1/ is predicted "not
    // empty". Since neither of its moves will happen, "mkdir ready 001/" shifts to just before the
    // move from Ch2/, the first that needs the folder.
    EXPECT_EQ(Describe(plan.actions),
              (std::vector<std::string> {"move cannot examine Ch1/Region_1.wav -> 001/01 Vox_1.wav",
                                         "move cannot examine Ch1/Region_2.wav -> 002/01 Vox_2.wav",
                                         "rmdir not empty Ch1/", "mkdir ready 001/",
                                         "move ready Ch2/Region_1.wav -> 001/02 Gtr_1.wav", "rmdir ready Ch2/"}));
    EXPECT_EQ(plan.actions[0].reason, test::ReasonFor(platform::Fault::IoError));
}

TEST_F(PlanTest, ProjectsThatCannotBeConvertedArePlannedAsAWhole)
{
    // The folder is written with "/" here and turned into the host's form by test::Host when it is
    // compared.
    struct Outcome {
        std::string name;
        std::string xml;
        PlanOutcome outcome;
        std::size_t stopGroup;
        std::string stopTrackFolder;
        std::string error;
    };
    // In the old project the list holds an XML comment, "Ch 1" and then "Ch 2", which has no
    // FriendlyName; the stop is expected at 2 with folder Ch2/. The number case stops at its first
    // entry, so at 0: eleven nines are more than the 2147483647 a 32-bit integer can hold.
    const std::vector<Outcome> cases = {
        {"no track list", "<REVAVProject/>", PlanOutcome::NoTrackList, 0, "", ""},
        {"old project", Project("<!-- c -->" + Track("Ch 1", "Vox", {}) + "<Track Name=\"Ch 2\"/>"),
         PlanOutcome::OldProject, 2, "Ch2/", ""},
        {"number too large", Project(Track("Ch 99999999999", "Vox", {})), PlanOutcome::NumberError, 0,
         "Ch99999999999/", "\"99999999999\" is an invalid integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The disk holds the complete small project in each case, so the empty action list comes
        // from the XML and not from missing files.
        const Plan plan = PlanFor({c.name, c.xml, test::kSmallProjectBefore, {}, {}});
        EXPECT_EQ(plan.outcome, c.outcome);
        EXPECT_TRUE(plan.actions.empty());
        EXPECT_EQ(plan.stopGroup, c.stopGroup);
        EXPECT_EQ(plan.stopTrackFolder, test::Host(c.stopTrackFolder));
        EXPECT_EQ(plan.error, c.error);
    }
}

TEST_F(PlanTest, TheExecutorChecksAgainWhatChangedSinceThePlan)
{
    // Not const, because Execute changes the statuses. At this point the plan is the one of a
    // fresh project, with both region folders still to be made.
    Plan plan = PlanFor({"", test::kSmallProjectXml, test::kSmallProjectBefore, {}, {}});
    // After planning, one target is taken and one source goes away.
    WriteFile("proj/002/01 Vox_2.wav", "newcomer");
    fs::remove(PathOf("proj/Ch2/Region_1.wav"));
    LogLines log;
    const ExecuteResult result = Execute(plan, log);
    // One refused and one missing file do not stop the run; it goes on to the last action and
    // counts as completed.
    EXPECT_EQ(result.outcome, ConvertOutcome::Completed);
    // Writing the newcomer also created 002/, hence "not needed". Region_2.wav stays behind and
    // keeps Ch1/ from being removed, whereas Ch2/ is empty after its file went away and is removed
    // although nothing was moved out of it.
    EXPECT_EQ(Describe(plan.actions),
              (std::vector<std::string> {"mkdir done 001/", "move done Ch1/Region_1.wav -> 001/01 Vox_1.wav",
                                         "mkdir not needed 002/", "move target taken Ch1/Region_2.wav -> 002/01 Vox_2.wav",
                                         "rmdir not empty Ch1/", "move missing Ch2/Region_1.wav -> 001/02 Gtr_1.wav",
                                         "rmdir done Ch2/"}));
    // The same status and words as a plan made now would give.
    EXPECT_EQ(WhyNot(plan.actions[3]), "target exists");
    // The log gives the source by its bare name and the target with its full path. projectFolder
    // is joined without a separator, so it has to end in one.
    const std::string notMoved = "NotMoved :  \"Region_2.wav\" -> \"" + plan.projectFolder +
                                 test::Host("002/01 Vox_2.wav") + "\" (target exists)";
    EXPECT_NE(std::find(log.Lines().begin(), log.Lines().end(), notMoved), log.Lines().end()) << notMoved;
    // Both files keep their bytes: the newcomer is not replaced and the refused source stays in
    // its track folder.
    EXPECT_EQ(ReadFile("proj/002/01 Vox_2.wav"), "newcomer");
    EXPECT_EQ(ReadFile("proj/Ch1/Region_2.wav"), "c1r2");
}

TEST_F(PlanTest, TheDryRunSaysWhetherTheRunSavesItsLog)
{
    // One rule decides it: a conversion always saves its log, a restore
    // only when it brings a file back or leaves one behind. Files where the
    // track folders must be refuse every move back.
    TreeSnapshot refused = test::kSmallProjectConverted;
    // Keys without a slash at the end are files, so Ch1 and Ch2 stand as files exactly where the
    // restore would need the folders.
    refused["Ch1"] = refused["Ch2"] = "in the way";
    struct SaveCase {
        const char* name;
        Operation operation;
        TreeSnapshot tree;
        bool saves;
    };
    const std::vector<SaveCase> cases = {
        {"a conversion", Operation::Convert, test::kSmallProjectBefore, true},
        {"a restore with nothing to bring back", Operation::Restore, test::kSmallProjectBefore, false},
        {"a restore that brings the files back", Operation::Restore, test::kSmallProjectConverted, true},
        {"a restore whose every move is refused", Operation::Restore, refused, true},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(PathOf("proj"));
        MakeFolder("proj");
        LayOutTree(c.tree, "proj/");
        // RunProject is given the path of the project file, so here, unlike in the tests above,
        // the file has to be on the disk. It is written after the tree, since the folder was just
        // emptied.
        WriteFile("proj/project.xml", test::kSmallProjectXml);
        const std::string file = FolderOf("proj") + "project.xml";
        doc_.LoadFromFile(file);
        // Each run gets its own request, log and report, so nothing carries over from the dry run
        // to the real one except the document and the disk.
        auto run = [&](bool dryRun) {
            RunRequest request;
            request.operation = c.operation;
            request.dryRun = dryRun;
            LogLines lines;
            RunReport report;
            RunProject(doc_, file, request, lines, report);
            return report;
        };
        // The dry run must come first. The real run moves the files, and a dry run after it would
        // judge another tree: after a restore, for instance, there would be nothing left to bring
        // back.
        const RunReport dry = run(true);
        const RunReport real = run(false);
        EXPECT_EQ(dry.savesLog, c.saves);
        EXPECT_EQ(real.savesLog, c.saves);
        // Checks the flag against the result: a log file is named exactly when the report says
        // that the log is saved.
        EXPECT_EQ(!real.logFile.empty(), c.saves);
    }
}

} // namespace
} // namespace tavrin
