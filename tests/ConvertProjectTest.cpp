// The conversion run on real folder trees in a temporary folder, through
// RunProject as both programs run it.

#include "Error.h"
#include "LogLines.h"
#include "ProjectRun.h"
#include "XmlDoc.h"

#include "Recordings.h"
#include "ScriptedFaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;

// A completed run logs one of these after the path line and one more after each child of the track
// list, so N children give N + 1 separators.
const std::string kSepLine(44, '-');
const std::string kOldProjectText =
    "This is an old Tavrin Project, Channel Names are missing?The program cannon convert such Projects, please "
    "update Your Mixer Firmware !";
// Stands for the null pointer the observer is given when the log is cleared, so that clears and
// lines can be kept in order in one vector of strings.
const std::string kCleared = "<cleared>";

// Nothing is put between the TrackList tags and the given text, so an empty argument makes a list
// with no children at all. The line breaks and indentation in the raw strings below add no
// separators to the log.
std::string Project(const std::string& trackList)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<REVAVProject Version=\"2\">\n  <TrackList>" + trackList +
           "</TrackList>\n</REVAVProject>\n";
}

// How a run ended, in the three words these cases are written in: nothing
// done for want of a track list, stopped at an old project, or gone through.
ConvertOutcome Ending(RunOutcome outcome)
{
    // Any outcome that did not go through falls to Stopped as well, so Stopped alone does not
    // prove an old project. The tests for old projects therefore compare the message too.
    switch (outcome) {
    case RunOutcome::NoTrackList: return ConvertOutcome::NoTrackList;
    case RunOutcome::OldProject: return ConvertOutcome::Stopped;
    default: return WentThrough(outcome) ? ConvertOutcome::Completed : ConvertOutcome::Stopped;
    }
}

// What one call of Convert left behind. Exactly one of outcome and error is filled in: outcome
// when RunProject returned, error when it threw an Error.
struct RunResult {
    std::optional<ConvertOutcome> outcome; // none when an error ended the run
    std::string error;
    std::vector<std::string> lines;
    std::vector<std::string> observed; // what the observer saw, kCleared for a clear
    std::vector<std::string> messages;
};

// The layout: <root>/proj/ is the project folder, <root>/outside/ a sibling
// that no run may touch.
class ConvertProjectTest : public test::TempDirTest {
protected:
    // The files in outside/ are bait: a path that climbed out of the project folder would find
    // something there to move, and the snapshots would show it.
    void SetUp() override
    {
        MakeFolder("proj");
        WriteTree({{"outside/keep.dat", "outside file"}, {"outside/Ch1/Region_1.dat", "outside region"}});
        project_ = FolderOf("proj");
    }

    // Converts the project `xml`, written into the project folder as the
    // file the run is given.
    RunResult Convert(const std::string& xml, const std::vector<std::string>& before = {"stale line"})
    {
        // The same text is written to disk and parsed from memory, so the run finds its project
        // file in the folder while the document comes from the bytes.
        WriteFile("proj/" + std::string(kRunFile), xml);
        XmlDoc doc;
        doc.LoadFromBytes(xml, project_ + kRunFile);
        RunResult result;
        LogLines log;
        // Lines put in before the run show whether it cleared the log: a completed run must drop
        // them, and one without a track list must keep them.
        for (const auto& line : before)
            log.Append(line);
        // Set after the earlier lines are appended, so these are not observed and the first entry
        // comes from the run itself. A null line means the log was cleared.
        log.SetObserver([&](const std::string* line) { result.observed.push_back(line ? *line : kCleared); });
        RunRequest request;
        request.showMessage = [&](const std::string& text) { result.messages.push_back(text); };
        RunReport report;
        // The outcome is read only after RunProject returns, so a thrown Error leaves it empty. An
        // exception of another type is not caught here and fails the test.
        try {
            RunProject(doc, project_ + kRunFile, request, log, report);
            result.outcome = Ending(report.outcome);
        } catch (const Error& e) {
            result.error = e.what();
        }
        // Taken after the catch, so the lines logged before an error are kept and can be compared.
        result.lines = log.Lines();
        return result;
    }

    // The tree under `rel` as the test laid it out and the run left it,
    // without the project file the run was given and the log it saved.
    TreeSnapshot Snapshot(const std::string& rel = "") const
    {
        // Paths in a snapshot are relative to rel, so the run file is "proj/run.xml" when the
        // whole root is taken and "run.xml" when proj is. For another folder the prefix "-" makes
        // names such as "-run.xml", which match nothing laid out here.
        const std::string proj = rel.empty() ? "proj/" : rel == "proj" ? "" : "-";
        TreeSnapshot tree = test::TempDirTest::Snapshot(rel);
        // Leaving out the run file lets a snapshot taken before Convert writes it equal one taken
        // afterwards. Logs are matched by the start of their name, so more than one can be
        // dropped.
        std::erase_if(tree, [&proj](const auto& entry) {
            const std::string& path = entry.first;
            return path == proj + kRunFile || path.starts_with(proj + std::string(test::kConversionLogPrefix));
        });
        return tree;
    }

    // Runs and checks the outcome, the lines and that the observer saw the
    // log cleared and then every line as it was appended.
    RunResult ExpectRun(const std::string& xml, ConvertOutcome outcome, const std::vector<std::string>& lines)
    {
        // Lines and observed are compared apart: the first is the log's final content, the second
        // the order in which it was built. Messages are not checked here, so a test that cares
        // about them must look at the returned result.
        RunResult result = Convert(xml);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.outcome, outcome);
        EXPECT_EQ(result.lines, lines);
        std::vector<std::string> observed {kCleared};
        observed.insert(observed.end(), lines.begin(), lines.end());
        EXPECT_EQ(result.observed, observed);
        return result;
    }

    // project_ already ends with the separator, so this is the whole first line of a run that
    // found a track list.
    std::string PathLine() const { return "Path = " + project_; }

    static constexpr const char* kRunFile = "run.xml";
    // The project folder's path with its separator at the end. File names are appended to it
    // directly, so it has to keep that form.
    std::string project_;
};

TEST_F(ConvertProjectTest, TheDryRunNamesTheLeftoversTheRunRemoves)
{
    // The names come in pairs that differ in one respect. "...abcdef" is all hex digits while
    // "...abcdeg" ends in a g, and the first leftover folder holds a plain file while the second
    // holds a subfolder. Only the first of each pair may be taken for a leftover.
    WriteTree({{"proj/Ch1/Region_1.dat", "ch1 r1"},
               {"proj/.tavrin-0123456789abcdef.tmp", "half a log"},
               {"proj/.tavrin-0123456789abcdeg.tmp", "somebody's"},
               {"proj/.tavrin-folder-0123456789abcdef.tmp/Song.RPP", "half a session folder"},
               {"proj/.tavrin-folder-fedcba9876543210.tmp/inner/keep.txt", "somebody's"}});
    const std::string xml = "<REVAVProject><TrackList><Track Name=\"Ch 1\" FriendlyName=\"A\">"
                            "<Region Name=\"Region_1.dat\"/></Track></TrackList></REVAVProject>";
    WriteFile("proj/" + std::string(kRunFile), xml);
    XmlDoc doc;
    doc.LoadFromBytes(xml, project_ + kRunFile);
    auto run = [&](bool dryRun) {
        RunRequest request;
        request.dryRun = dryRun;
        LogLines log;
        RunReport report;
        RunProject(doc, project_ + kRunFile, request, log, report);
        // The order in which leftovers are gathered is not part of what is tested, so they are
        // sorted before they are compared with the sorted list below.
        std::vector<std::string> leftovers = report.plan.leftovers;
        std::sort(leftovers.begin(), leftovers.end());
        return leftovers;
    };
    const std::vector<std::string> expected = {".tavrin-0123456789abcdef.tmp",
                                               ".tavrin-folder-0123456789abcdef.tmp"};
    // The dry run has to come first. It must name both leftovers without removing them, or the
    // real run after it would have none to list. In the other order the dry run would find
    // nothing.
    EXPECT_EQ(run(true), expected);
    EXPECT_EQ(run(false), expected);
    EXPECT_EQ(ReadFile("proj/.tavrin-0123456789abcdeg.tmp"), "somebody's");
    EXPECT_EQ(ReadFile("proj/.tavrin-folder-fedcba9876543210.tmp/inner/keep.txt"), "somebody's");
    EXPECT_FALSE(std::filesystem::exists(PathOf("proj/.tavrin-folder-0123456789abcdef.tmp")));
}

TEST_F(ConvertProjectTest, ALogAKilledRunLeftHalfWrittenIsRemovedAndNamed)
{
    WriteTree({{"proj/Ch1/Region_1.dat", "ch1 r1"},
               {"proj/.tavrin-0123456789abcdef.tmp", "half a log"},
               {"proj/.tavrin-0123456789abcdeg.tmp", "somebody's"}});
    const RunResult result = Convert(
        "<REVAVProject><TrackList><Track Name=\"Ch 1\" FriendlyName=\"A\"><Region Name=\"Region_1.dat\"/>"
        "</Track></TrackList></REVAVProject>");
    EXPECT_EQ(result.error, "");
    // The line is counted rather than the whole log compared, so its place among the other lines
    // is left open, but naming the leftover twice would fail.
    EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(),
                         "LeftoverRemoved :  \".tavrin-0123456789abcdef.tmp\""),
              1);
    EXPECT_FALSE(std::filesystem::exists(PathOf("proj/.tavrin-0123456789abcdef.tmp")));
    EXPECT_EQ(ReadFile("proj/.tavrin-0123456789abcdeg.tmp"), "somebody's");
}

TEST_F(ConvertProjectTest, MovesRegionFilesIntoRegionFoldersAndRemovesEmptiedTrackFolders)
{
    WriteTree({
        {"proj/project.xml", "xml"},
        {"proj/Ch1/Region_1.dat", "ch1 r1"},
        {"proj/Ch1/Region_2.dat", "ch1 r2"},
        {"proj/Ch2Vox/Region_1.dat", "ch2 r1"},
        {"proj/Ch2Vox/Region12.dat", "ch2 r12"},
        {"proj/Ch10/Region_1.dat", "ch10 r1"},
        {"proj/Ch10/notes.txt", "not listed"},
    });
    // "Ch 2 Vox" loses its spaces to give the folder Ch2Vox, and its number 2 becomes "02". The
    // slash in "Lead/Vox" turns into a dash. "Region12.dat" drops "Region" and keeps "12.dat", so
    // the file becomes "02 Lead-Vox12.dat" in folder 012.
    const std::string xml = Project(R"(
    <Track Name="Ch 1" FriendlyName="Kick">
      <Region Name="Region_1.dat" Length="10"/>
      <Region Name="Region_2.dat"/>
    </Track>
    <Track Name="Ch 2 Vox" FriendlyName="Lead/Vox">
      <Region Name="Region_1.dat"/>
      <Region Name="Region12.dat"/>
    </Track>
    <Track Name="Ch 10" FriendlyName="Bass: DI">
      <Region Name="Region_1.dat"/>
    </Track>
  )");
    // A successful move and a removed track folder leave no line of their own. Ch10 gets the "not
    // empty" line because notes.txt is still in it after its region has moved.
    ExpectRun(xml, ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"), kSepLine, test::Host("SubfolderName = Ch2Vox/"), kSepLine,
               test::Host("SubfolderName = Ch10/"), test::Host("Folder not found (or not empty) : Ch10/"), kSepLine});

    const TreeSnapshot expected = {
        {"project.xml", "xml"},
        {"001/", ""},
        {"001/01 Kick_1.dat", "ch1 r1"},
        {"001/02 Lead-Vox_1.dat", "ch2 r1"},
        {"001/10 Bass- DI_1.dat", "ch10 r1"},
        {"002/", ""},
        {"002/01 Kick_2.dat", "ch1 r2"},
        {"012/", ""},
        {"012/02 Lead-Vox12.dat", "ch2 r12"},
        {"Ch10/", ""},
        {"Ch10/notes.txt", "not listed"},
    };
    EXPECT_EQ(Snapshot("proj"), expected);
    EXPECT_EQ(Snapshot("outside"),
              (TreeSnapshot {{"keep.dat", "outside file"}, {"Ch1/", ""}, {"Ch1/Region_1.dat", "outside region"}}));
}

TEST_F(ConvertProjectTest, LogsOneSeparatorPerTrackListChildWhateverItIs)
{
    struct Case {
        const char* what;
        std::string trackList;
        std::vector<std::string> lines; // after the path line
    };
    // The comment between two tracks makes three children and so four separators. A Track without
    // a Name and a Bus with one both count as children but name no folder, so they add a separator
    // and nothing else.
    const std::vector<Case> cases = {
        {"no children", "", {kSepLine}},
        {"comment between tracks",
         R"(<Track Name="A" FriendlyName="a"/><!-- muted --><Track Name="B" FriendlyName="b"/>)",
         {kSepLine, test::Host("SubfolderName = A/"), test::Host("Folder not found (or not empty) : A/"), kSepLine, kSepLine,
          test::Host("SubfolderName = B/"), test::Host("Folder not found (or not empty) : B/"), kSepLine}},
        {"track without name", R"(<Track FriendlyName="Kick"><Region Name="Region_1.dat"/></Track>)",
         {kSepLine, kSepLine}},
        {"other element with a name", R"(<Bus Name="Bus 1" FriendlyName="x"/>)", {kSepLine, kSepLine}},
        {"processing instruction and cdata", R"(<?mixer state?><![CDATA[x]]>)", {kSepLine, kSepLine, kSepLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines {PathLine()};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        ExpectRun(Project(c.trackList), ConvertOutcome::Completed, lines);
    }
}

TEST_F(ConvertProjectTest, ReportsMissingRegionFilesAndKeepsTrackFoldersThatAreNotEmpty)
{
    MakeFolder("proj/Empty");
    // Busy keeps a file the project does not list, so its folder must stay. Twice has one file
    // that its track lists two times: the first entry moves it and the second finds it gone.
    WriteTree({
        {"proj/Busy/other.wav", "other"},
        {"proj/Twice/Region_3.dat", "twice"},
    });
    MakeFolder("proj/Dir/Region_1.dat"); // a folder standing where a file is listed
    const std::string xml = Project(R"(
    <Track Name="Empty" FriendlyName="e"><Region Name="Region_1.dat"/><Region Name="Region_2.dat"/></Track>
    <Track Name="Busy" FriendlyName="b"><Region Name="Region_1.dat"/></Track>
    <Track Name="Gone" FriendlyName="g"><Region Name="Region_1.dat"/></Track>
    <Track Name="Dir" FriendlyName="d"><Region Name="Region_1.dat"/></Track>
    <Track Name="Twice" FriendlyName="t"><Region Name="Region_3.dat"/><Region Name="Region_3.dat"/></Track>
  )");
    // Empty exists and holds nothing, so both its regions are missing, yet the folder is removed
    // without a line. Gone was never there and gets the same line as Busy, which is why that text
    // names both causes. A track name without digits, such as "Dir", gives number 0 and so "00
    // d_1.dat".
    ExpectRun(xml, ConvertOutcome::Completed,
              {PathLine(), kSepLine,
               test::Host("SubfolderName = Empty/"), "FileNotFound :  \"Region_1.dat\"", "FileNotFound :  \"Region_2.dat\"", kSepLine,
               test::Host("SubfolderName = Busy/"), "FileNotFound :  \"Region_1.dat\"", test::Host("Folder not found (or not empty) : Busy/"),
               kSepLine,
               test::Host("SubfolderName = Gone/"), "FileNotFound :  \"Region_1.dat\"", test::Host("Folder not found (or not empty) : Gone/"),
               kSepLine,
               test::Host("SubfolderName = Dir/"),
               "NotMoved :  \"Region_1.dat\" -> \"" + project_ + test::Host("001/00 d_1.dat") + "\" (not a regular file)",
               test::Host("Folder not found (or not empty) : Dir/"),
               kSepLine,
               test::Host("SubfolderName = Twice/"), "FileNotFound :  \"Region_3.dat\"", kSepLine});
    // There is no "001/" here: the one region found for it was a folder and was refused, and a
    // refused move must not leave an empty region folder behind.
    const TreeSnapshot expected = {
        {"Busy/", ""}, {"Busy/other.wav", "other"}, {"Dir/", ""}, {"Dir/Region_1.dat/", ""},
        {"003/", ""},  {"003/00 t_3.dat", "twice"},
    };
    EXPECT_EQ(Snapshot("proj"), expected);
}

TEST_F(ConvertProjectTest, SecondRunFindsNothingLeftToMove)
{
    WriteTree({{"proj/Ch1/Region_1.dat", "a"}, {"proj/Ch2/Region_1.dat", "b"}, {"proj/Ch2/Region_2.dat", "c"}});
    const std::string xml = Project(R"(
    <Track Name="Ch 1" FriendlyName="Kick"><Region Name="Region_1.dat"/></Track>
    <Track Name="Ch 2" FriendlyName="Snare"><Region Name="Region_1.dat"/><Region Name="Region_2.dat"/></Track>
  )");
    ExpectRun(xml, ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"), kSepLine, test::Host("SubfolderName = Ch2/"), kSepLine});
    const TreeSnapshot afterFirst = Snapshot("proj");

    // The regions now stand at their targets, yet the lines say "FileNotFound" and not "target
    // exists": a region missing from its track folder is told as missing, whatever is at the
    // target.
    ExpectRun(xml, ConvertOutcome::Completed,
              {PathLine(), kSepLine,
               test::Host("SubfolderName = Ch1/"), "FileNotFound :  \"Region_1.dat\"", test::Host("Folder not found (or not empty) : Ch1/"),
               kSepLine,
               test::Host("SubfolderName = Ch2/"), "FileNotFound :  \"Region_1.dat\"", "FileNotFound :  \"Region_2.dat\"",
               test::Host("Folder not found (or not empty) : Ch2/"), kSepLine});
    EXPECT_EQ(Snapshot("proj"), afterFirst);
}

TEST_F(ConvertProjectTest, NeverOverwritesAnExistingTarget)
{
    // "In 1" and "Ch 1" both have number 1 and the same channel name.
    WriteTree({{"proj/In1/Region_1.dat", "first"}, {"proj/Ch1/Region_1.dat", "second"}});
    // Both regions work out to "001/01 Vox_1.dat". Tracks are handled in list order, so In 1 takes
    // the name and Ch 1 keeps its file and its folder. Swapping the tracks would swap the contents
    // in the snapshot below.
    const std::string xml = Project(R"(
    <Track Name="In 1" FriendlyName="Vox"><Region Name="Region_1.dat"/></Track>
    <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.dat"/></Track>
  )");
    ExpectRun(xml, ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = In1/"), kSepLine, test::Host("SubfolderName = Ch1/"),
               "NotMoved :  \"Region_1.dat\" -> \"" + project_ + test::Host("001/") + "01 Vox_1.dat\" (target exists)",
               test::Host("Folder not found (or not empty) : Ch1/"), kSepLine});
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"001/", ""},
                                               {"001/01 Vox_1.dat", "first"},
                                               {"Ch1/", ""},
                                               {"Ch1/Region_1.dat", "second"}}));
}

TEST_F(ConvertProjectTest, AFolderAtTheTargetCountsAsAnExistingTarget)
{
    WriteFile("proj/Ch1/Region_2.dat", "r2");
    // A folder bearing the exact name the region would get. Its presence also means that 002
    // exists before the run, so the refusal concerns the target itself and not the making of its
    // folder.
    MakeFolder("proj/002/01 Vox_2.dat");
    ExpectRun(Project(R"(<Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_2.dat"/></Track>)"),
              ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"),
               "NotMoved :  \"Region_2.dat\" -> \"" + project_ + test::Host("002/") + "01 Vox_2.dat\" (target exists)",
               test::Host("Folder not found (or not empty) : Ch1/"), kSepLine});
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"002/", ""},
                                               {"002/01 Vox_2.dat/", ""},
                                               {"Ch1/", ""},
                                               {"Ch1/Region_2.dat", "r2"}}));
}

TEST_F(ConvertProjectTest, AFileBlockingTheRegionFolderLeavesTheRegionWhereItIs)
{
    // A plain file called 001 stands where the region folder has to be made. Region_2 goes to 002,
    // which is free, and shows that one failed region does not end its track.
    WriteTree({{"proj/001", "blocker"}, {"proj/Ch1/Region_1.dat", "r1"}, {"proj/Ch1/Region_2.dat", "r2"}});
    ExpectRun(Project(R"(<Track Name="Ch 1" FriendlyName="Vox">
                           <Region Name="Region_1.dat"/><Region Name="Region_2.dat"/></Track>)"),
              ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"),
               "NotMoved :  \"Region_1.dat\" -> \"" + project_ + test::Host("001/") + "01 Vox_1.dat\" (folder not created)",
               test::Host("Folder not found (or not empty) : Ch1/"), kSepLine});
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"001", "blocker"},
                                               {"002/", ""},
                                               {"002/01 Vox_2.dat", "r2"},
                                               {"Ch1/", ""},
                                               {"Ch1/Region_1.dat", "r1"}}));
}

TEST_F(ConvertProjectTest, AFailedMoveIsLoggedWithTheSystemsReason)
{
    // A channel name so long that the new file name exceeds what a file
    // system allows.
    const std::string channel(300, 'x');
    WriteFile("proj/Ch1/Region_1.dat", "r1");
    ExpectRun(Project("<Track Name=\"Ch 1\" FriendlyName=\"" + channel + "\"><Region Name=\"Region_1.dat\"/></Track>"),
              ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"),
               "NotMoved :  \"Region_1.dat\" -> \"" + project_ + test::Host("001/") + "01 " + channel + "_1.dat\" (" +
                   test::NameTooLongReason() + ")",
               test::Host("Folder not found (or not empty) : Ch1/"), kSepLine});
    EXPECT_EQ(ReadFile("proj/Ch1/Region_1.dat"), "r1");
}

TEST_F(ConvertProjectTest, NoRegionFolderIsMadeForAMoveThatCannotBeMade)
{
    // The first move's new name is too long: "002" is not made for it (the
    // track named "002" then finds no folder to remove); the last track
    // makes it.
    const std::string longChannel(300, 'x');
    WriteTree({{"proj/Ch1/Region_2.dat", "first"}, {"proj/Ch3/Region_2.dat", "third"}});
    const std::string xml = Project("<Track Name=\"Ch 1\" FriendlyName=\"" + longChannel +
                                    "\"><Region Name=\"Region_2.dat\"/></Track>"
                                    "<Track Name=\"002\" FriendlyName=\"b\"/>"
                                    "<Track Name=\"Ch 3\" FriendlyName=\"c\"><Region Name=\"Region_2.dat\"/></Track>");
    // The second track is the probe. Had the failed move left an empty 002 behind, this track
    // would have removed it without a line, and the last track would have made it again, so the
    // final snapshot would look the same. The "Folder not found" line for 002 is what tells the
    // two apart.
    ExpectRun(xml, ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"),
               "NotMoved :  \"Region_2.dat\" -> \"" + project_ + test::Host("002/") + "01 " + longChannel + "_2.dat\" (" +
                   test::NameTooLongReason() + ")",
               test::Host("Folder not found (or not empty) : Ch1/"), kSepLine, test::Host("SubfolderName = 002/"),
               test::Host("Folder not found (or not empty) : 002/"), kSepLine, test::Host("SubfolderName = Ch3/"),
               kSepLine});
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"Ch1/", ""},
                                               {"Ch1/Region_2.dat", "first"},
                                               {"002/", ""},
                                               {"002/03 c_2.dat", "third"}}));
}

TEST_F(ConvertProjectTest, RegionWithoutNumberMovesIntoTheProjectFolder)
{
    WriteTree({{"proj/Ch1/Region.dat", "plain"}, {"proj/Ch1/Region_5.dat", "five"}});
    // "Region.dat" has no number, so it gets no region folder. Dropping "Region" leaves ".dat",
    // and the new name is "01 Kick.dat" directly in the project folder.
    ExpectRun(Project(R"(<Track Name="Ch 1" FriendlyName="Kick">
                           <Region Name="Region.dat"/><Region Name="Region_5.dat"/></Track>)"),
              ConvertOutcome::Completed, {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"), kSepLine});
    EXPECT_EQ(Snapshot("proj"),
              (TreeSnapshot {{"01 Kick.dat", "plain"}, {"005/", ""}, {"005/01 Kick_5.dat", "five"}}));
}

TEST_F(ConvertProjectTest, PassesOverWhatIsNotANamedRegionElement)
{
    WriteTree({
        {"proj/Ch1/Region_1.dat", "r1"},
        {"proj/Ch1/Region_2.dat", "r2"},
        {"proj/Ch1/region_3.dat", "lower case"},
        {"proj/Ch1/Take_4.dat", "take"},
    });
    // A region's Name has to begin with "Region", in that case, or it is passed over without a
    // line. So "region_3.dat" and "Take_4.dat" stay, "Missing.dat" is not reported as missing, and
    // "../outside/keep.dat" is not reported as unsafe.
    const std::string xml = Project(R"(
    <Track Name="Ch 1" FriendlyName="Kick">
      some text
      <!-- a comment -->
      <?pi data?>
      <![CDATA[cdata]]>
      <Region Length="5"/>
      <Region Name="Region_1.dat"/>
      <Marker Name="Region_2.dat"/>
      <Region Name="region_3.dat"/>
      <Region Name="Take_4.dat"/>
      <Region Name="Missing.dat"/>
      <Region Name="../outside/keep.dat"/>
    </Track>
  )");
    ExpectRun(xml, ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"), test::Host("Folder not found (or not empty) : Ch1/"), kSepLine});
    // Any element with a "Name" counts as a region, whatever its own name.
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"001/", ""},
                                               {"001/01 Kick_1.dat", "r1"},
                                               {"002/", ""},
                                               {"002/01 Kick_2.dat", "r2"},
                                               {"Ch1/", ""},
                                               {"Ch1/region_3.dat", "lower case"},
                                               {"Ch1/Take_4.dat", "take"}}));
}

TEST_F(ConvertProjectTest, WithoutTrackListNothingIsDone)
{
    WriteFile("proj/Ch1/Region_1.dat", "r1");
    const TreeSnapshot before = Snapshot();
    // In turn: a root element of another name, no track list at all, a track list that is not a
    // direct child of the root, and names in the wrong case.
    const std::vector<std::string> documents = {
        R"(<Other><TrackList><Track Name="Ch 1" FriendlyName="a"><Region Name="Region_1.dat"/></Track></TrackList></Other>)",
        R"(<REVAVProject><Tracks/></REVAVProject>)",
        R"(<REVAVProject><Session><TrackList><Track Name="Ch 1" FriendlyName="a"/></TrackList></Session></REVAVProject>)",
        R"(<revavproject><TrackList/></revavproject>)",
    };
    for (const auto& xml : documents) {
        SCOPED_TRACE(xml);
        const RunResult result = Convert(xml, {"earlier line 1", "earlier line 2"});
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.outcome, ConvertOutcome::NoTrackList);
        // The earlier lines survive and the observer saw nothing, so the track list has to be
        // looked for before the log is cleared.
        EXPECT_EQ(result.lines, (std::vector<std::string> {"earlier line 1", "earlier line 2"}));
        EXPECT_TRUE(result.observed.empty());
        EXPECT_TRUE(result.messages.empty());
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(ConvertProjectTest, ADoctypeOrAnInstructionOfTheSameNameIsNotTheProject)
{
    // The document type node bears the root element's name; a processing
    // instruction may bear any name. Only elements are the project and its
    // track list.
    const std::vector<std::string> documents = {
        R"(<!DOCTYPE REVAVProject><REVAVProject><TrackList><Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.dat"/></Track></TrackList></REVAVProject>)",
        R"(<?REVAVProject v?><REVAVProject><?TrackList x?><TrackList><Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.dat"/></Track></TrackList></REVAVProject>)",
    };
    for (const auto& xml : documents) {
        SCOPED_TRACE(xml);
        // The first document's run has already moved the region, so the project folder is wiped
        // and laid out again. Without this the second document would find no region to move.
        test::fs::remove_all(PathOf("proj"));
        WriteFile("proj/Ch1/Region_1.dat", "r1");
        ExpectRun(xml, ConvertOutcome::Completed, {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"), kSepLine});
        EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"001/", ""}, {"001/01 Vox_1.dat", "r1"}}));
    }
}

// The files for the tracks "Ch 1" and "Ch 2" that a run could move.
class CheckedBeforeMovingTest : public ConvertProjectTest {
protected:
    void SetUp() override
    {
        // The base class has to go first: it makes the project folder and the files outside it,
        // which before_ then takes in as well.
        ConvertProjectTest::SetUp();
        WriteTree({{"proj/Ch1/Region_1.dat", "a"}, {"proj/Ch2/Region_1.dat", "b"}, {"proj/Ch3/Region_1.dat", "c"}});
        // Each of these regions could be moved by a valid track. A run that moved some before it
        // had checked the whole list would therefore leave a tree that differs from this one.
        before_ = Snapshot();
    }
    TreeSnapshot before_;
};

TEST_F(CheckedBeforeMovingTest, OldProjectStopsWithTheMessageAndTouchesNothing)
{
    const std::string xml = Project(R"(
    <Track Name="Ch 1" FriendlyName="Kick"><Region Name="Region_1.dat"/></Track>
    <!-- comment -->
    <Track FriendlyName="no name"/>
    <Track Name="Ch 2" FriendlyName="Snare"><Region Name="Region_1.dat"/></Track>
    <Track Name="Ch 3"><Region Name="Region_1.dat"/></Track>
    <Track Name="Ch 4" FriendlyName="Tom"/>
  )");
    const RunResult result = Convert(xml);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.outcome, ConvertOutcome::Stopped);
    EXPECT_EQ(result.messages, std::vector<std::string> {kOldProjectText});
    // The first separator follows the path line, and four more stand for the children passed: Ch
    // 1, the comment, the nameless track and Ch 2. Valid tracks are not named while checking, so
    // the one SubfolderName line is the track that stopped the run. Ch 4 is not reached.
    const std::vector<std::string> lines = {PathLine(), kSepLine, kSepLine, kSepLine, kSepLine, kSepLine,
                                            test::Host("SubfolderName = Ch3/")};
    EXPECT_EQ(result.lines, lines);
    std::vector<std::string> observed {kCleared};
    observed.insert(observed.end(), lines.begin(), lines.end());
    EXPECT_EQ(result.observed, observed);
    EXPECT_EQ(Snapshot(), before_);
}

TEST_F(CheckedBeforeMovingTest, OldProjectWhoseFirstTrackLacksTheChannelName)
{
    const RunResult result = Convert(Project(R"(<Track Name="Ch 1"><Region Name="Region_1.dat"/></Track>
                                                <Track Name="Ch 2" FriendlyName="x"/>)"));
    EXPECT_EQ(result.outcome, ConvertOutcome::Stopped);
    EXPECT_EQ(result.messages, std::vector<std::string> {kOldProjectText});
    // No child came before the old track, so just the opening separator precedes its name.
    EXPECT_EQ(result.lines, (std::vector<std::string> {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/")}));
    EXPECT_EQ(Snapshot(), before_);
}

TEST_F(CheckedBeforeMovingTest, NumberTooLargeThrowsAndTouchesNothing)
{
    struct Case {
        const char* what;
        std::string trackList;
        std::string message;
        std::vector<std::string> lines; // after the path line
    };
    // 2147483648 is one more than the largest signed 32-bit integer, 2147483647. The 256 zeros
    // would have the value 0, so that case is refused for its length and not for its size.
    const std::vector<Case> cases = {
        {"after convertible tracks",
         R"(<Track Name="Ch 1" FriendlyName="Kick"><Region Name="Region_1.dat"/></Track>
            <Track Name="Ch 2" FriendlyName="Snare"><Region Name="Region_1.dat"/></Track>
            <Track Name="Ch 2147483648" FriendlyName="Big"/>
            <Track Name="Ch 3" FriendlyName="Tom"><Region Name="Region_1.dat"/></Track>)",
         "\"2147483648\" is an invalid integer",
         {kSepLine, kSepLine, kSepLine, test::Host("SubfolderName = Ch2147483648/")}},
        // The number is worked out before the channel name is looked at.
        {"overflowing old track comes first",
         R"(<Track Name="Ch 99999999999"><Region Name="Region_1.dat"/></Track>
            <Track Name="Ch 3"/>)",
         "\"99999999999\" is an invalid integer",
         {kSepLine, test::Host("SubfolderName = Ch99999999999/")}},
        {"more than 255 digits",
         "<Track Name=\"Ch 1\" FriendlyName=\"Kick\"/><Track Name=\"" + std::string(256, '0') +
             "\" FriendlyName=\"x\"/>",
         "\"" + std::string(256, '0') + "\" is an invalid integer",
         {kSepLine, kSepLine, "SubfolderName = " + std::string(256, '0') + test::Host("/")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult result = Convert(Project(c.trackList));
        // An error is not a stop: the outcome stays empty and no message is shown, and the text
        // comes from the exception alone. The log still ends with the name of the track whose
        // number failed.
        EXPECT_FALSE(result.outcome.has_value());
        EXPECT_EQ(result.error, c.message);
        EXPECT_TRUE(result.messages.empty());
        std::vector<std::string> lines {PathLine()};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(result.lines, lines);
        std::vector<std::string> observed {kCleared};
        observed.insert(observed.end(), lines.begin(), lines.end());
        EXPECT_EQ(result.observed, observed);
        EXPECT_EQ(Snapshot(), before_);
    }
}

TEST_F(CheckedBeforeMovingTest, AnOldTrackBeforeAnOverflowingOneStops)
{
    // The reverse of the case above where the overflowing track comes first. Tracks are checked
    // one by one, so the missing channel name of Ch 1 ends the run before the second track's
    // number is worked out.
    const RunResult result = Convert(Project(R"(<Track Name="Ch 1"/><Track Name="Ch 2147483648" FriendlyName="x"/>)"));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.outcome, ConvertOutcome::Stopped);
    EXPECT_EQ(result.messages, std::vector<std::string> {kOldProjectText});
    EXPECT_EQ(result.lines, (std::vector<std::string> {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/")}));
    EXPECT_EQ(Snapshot(), before_);
}

TEST_F(ConvertProjectTest, UnsafeTrackNamesAreNotUsed)
{
    // Each of these folder names, if used, would reach a file that exists.
    WriteTree({
        {"Region_1.dat", "beside the project"},
        {"proj/Region_1.dat", "in the project folder"},
        {"proj/a/b/Region_1.dat", "nested"},
        {"proj/a\\b/Region_1.dat", "backslash folder"},
    });
    // An empty folder would be removed as an emptied track folder if the name "c/d" were used, so
    // the snapshot would notice even though there is no region in it to move.
    MakeFolder("proj/c/d");
    const TreeSnapshot before = Snapshot();
    struct Case {
        std::string name;
        std::string folder; // without its separator
    };
    // Spaces are taken out before the name is judged: " . . " becomes "..", which would lead to
    // the Region_1.dat beside the project.
    const std::vector<Case> cases = {
        {".", "."},         {"..", ".."},      {" . . ", ".."},         {"a/b", "a/b"},
        {"a\\b", "a\\b"},   {"c/d", "c/d"},    {"../outside", "../outside"}, {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("track: " + c.name);
        // Region_2.dat exists nowhere, yet no "FileNotFound" is expected: once the track's name is
        // refused, its regions are not looked at. UnsafeName quotes the name as written, while
        // SubfolderName shows it without its spaces.
        ExpectRun(Project("<Track Name=\"" + c.name + "\" FriendlyName=\"Kick\"><Region Name=\"Region_1.dat\"/>"
                          "<Region Name=\"Region_2.dat\"/></Track>"),
                  ConvertOutcome::Completed,
                  {PathLine(), kSepLine, "SubfolderName = " + c.folder + test::Host("/"), "UnsafeName :  \"" + c.name + "\"",
                   kSepLine});
        // The cases share one tree without laying it out again, which works because each has to
        // leave it as it was.
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(ConvertProjectTest, UnsafeRegionNamesArePassedOverAndTheOthersMoved)
{
    WriteTree({
        {"proj/Ch1/Region_1.dat", "safe"},
        {"proj/Ch1/Region\\x_2.dat", "backslash in the name"},
        {"proj/Ch1/Region/x_3.dat", "slash in the name"},
    });
    // All four names begin with "Region", so they get as far as the check for separators. From
    // proj/Ch1, the first path enters Region and climbs three levels, through Ch1 and proj to the
    // root, and would end at outside/keep.dat. The folder Region is really there, so that path
    // would resolve.
    const std::string xml = Project(R"(
    <Track Name="Ch 1" FriendlyName="Kick">
      <Region Name="Region/../../../outside/keep.dat"/>
      <Region Name="Region\x_2.dat"/>
      <Region Name="Region/x_3.dat"/>
      <Region Name="Region_1.dat"/>
    </Track>
  )");
    // The refused names are told in the order they are listed, and the valid region after them
    // still moves. The files left in Ch1 keep its folder, hence the last line about it.
    ExpectRun(xml, ConvertOutcome::Completed,
              {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"),
               "UnsafeName :  \"Region/../../../outside/keep.dat\"", "UnsafeName :  \"Region\\x_2.dat\"",
               "UnsafeName :  \"Region/x_3.dat\"", test::Host("Folder not found (or not empty) : Ch1/"), kSepLine});
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"001/", ""},
                                               {"001/01 Kick_1.dat", "safe"},
                                               {"Ch1/", ""},
#ifdef _WIN32
                                               // "\\" divides folders on Windows too.
                                               {"Ch1/Region/x_2.dat", "backslash in the name"},
#else
                                               {"Ch1/Region\\x_2.dat", "backslash in the name"},
#endif
                                               {"Ch1/Region/", ""},
                                               {"Ch1/Region/x_3.dat", "slash in the name"}}));
    EXPECT_EQ(Snapshot("outside"),
              (TreeSnapshot {{"keep.dat", "outside file"}, {"Ch1/", ""}, {"Ch1/Region_1.dat", "outside region"}}));
}

TEST_F(ConvertProjectTest, ReadsTheProjectFromItsFile)
{
    WriteTree({{"proj/Ch1/Region_1.dat", "r1"}});
    WriteFile("proj/session.xml",
              Project(R"(<Track Name="Ch 1" FriendlyName="Kick"><Region Name="Region_1.dat"/></Track>)"));
    XmlDoc doc;
    // The other tests parse the project from memory; here XmlDoc reads it from disk, under a name
    // other than the run file's.
    doc.LoadFromFile(project_ + "session.xml");
    LogLines log;
    RunReport report;
    // A default request has no message callback set and still makes the moves, as the region's new
    // place shows.
    RunProject(doc, project_ + "session.xml", RunRequest(), log, report);
    EXPECT_EQ(Ending(report.outcome), ConvertOutcome::Completed);
    EXPECT_EQ(log.Lines(), (std::vector<std::string> {PathLine(), kSepLine, test::Host("SubfolderName = Ch1/"), kSepLine}));
    EXPECT_EQ(ReadFile("proj/001/01 Kick_1.dat"), "r1");
}

} // namespace
} // namespace tavrin
