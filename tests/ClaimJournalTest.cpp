// The claim journal is acted on only when it is provably ours: its note
// well-formed, one claim, its paths inside the folder, and the placeholder it
// names holding its token. Anything else by its name is left where it is,
// reported in the log and the exit status, and never removed; the dry run
// judges it the same way and predicts what the real run does with it.

#include "ClaimJournal.h"
#include "ProjectRun.h"
#include "TemporaryNames.h"
#include "XmlDoc.h"

#include "Recordings.h"
#include "ScriptedFaults.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tavrin {
namespace {

using platform::ClaimNote;
using platform::ClaimNoteText;
using platform::Fault;
using platform::kJournalName;
using platform::ParseClaimNote;
using platform::Service;
using test::FaultRule;
using test::TreeSnapshot;

// Sixteen lowercase hex digits, the form the parser takes; the same digits in capitals, or only
// four of them, are refused in the cases below.
const std::string kToken = "0123456789abcdef";

// Only the POSIX branch keeps a journal; on Windows a file by its name is
// ignored: never acted on, never reported, never removed.
#ifdef _WIN32
constexpr bool kJournals = false;
#else
constexpr bool kJournals = true;
#endif

// Builds a note with the program's own writer, so the tests need not spell out the format. The
// writer refuses nothing here: bad paths and bad tokens go into the text as given, and judging
// them is left to ParseClaimNote.
std::string Note(std::uint64_t size, const std::string& from, const std::string& to,
                 const std::string& token = kToken)
{
    // The members are filled by position: size, token, source, target. Token and paths are all
    // strings, so a changed order would still compile and give a wrong note.
    return ClaimNoteText(ClaimNote {size, token, from, to});
}

// Each text goes through ParseClaimNote alone, with no files on disk. So this covers only what the
// text can show; whether the placeholder holds the token is tested with real folders further down.
TEST(ClaimNoteTest, OnlyOneWellFormedClaimInsideTheFolderIsOurs)
{
    struct Case {
        const char* name;
        std::string text;
        bool ours;
    };
    // The refused notes built with Note differ from a good one in one respect each, so a refusal
    // points at one rule. The torn one is cut to 30 characters while its two paths alone take 16
    // each, so its end is surely lost. The NUL case passes the length 3 to std::string; without it
    // the path would stop at "a" and the note would be a good one.
    const std::vector<Case> cases = {
        {"ours", Note(4, "Ch1/Region_1.wav", "001/01 Vox_1.wav"), true},
        {"ours, an empty source", Note(0, "a", "b"), true},
        {"without a token (an older or planted note)", "C5 12:DemoSong.xml8:notes/e1\n", false},
        {"garbage", "hello\n", false},
        {"empty", "", false},
        {"torn", Note(4, "Ch1/Region_1.wav", "001/01 Vox_1.wav").substr(0, 30), false},
        {"a token in capitals", Note(4, "a", "b", "0123456789ABCDEF"), false},
        {"a short token", Note(4, "a", "b", "0123"), false},
        {"two claims", Note(4, "a", "b") + Note(4, "c", "d"), false},
        {"something after the claim", Note(4, "a", "b") + "x", false},
        {"a path out of the folder", Note(4, "Ch1/Region_1.wav", "../outside"), false},
        {"a path out of the folder half way", Note(4, "Ch1/../../x", "b"), false},
        {"an absolute path", Note(4, "/etc/passwd", "b"), false},
        {"an empty path", Note(4, "", "b"), false},
        {"a path to a folder", Note(4, "a", "b/"), false},
        {"a doubled separator", Note(4, "a//b", "c"), false},
        {"the journal itself", Note(4, "a", kJournalName), false},
        {"a NUL in a path", Note(4, std::string("a\0b", 3), "c"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared anew for each case, so a reason left from an earlier refusal cannot reach the
        // next one. The two checks below tie it to the result: a reason when refused, none when
        // accepted.
        std::string why;
        const std::optional<ClaimNote> note = ParseClaimNote(c.text, why);
        EXPECT_EQ(note.has_value(), c.ours) << why;
        EXPECT_EQ(why.empty(), c.ours);
        if (note) {
            // Comparing the whole text covers size, token and both paths in one go, and shows that
            // nothing was normalised while reading.
            EXPECT_EQ(ClaimNoteText(*note), c.text); // read as it was written
        }
    }
    // Fresh tokens are what a note takes, and differ.
    const std::string a = platform::MakeClaimToken(), b = platform::MakeClaimToken();
    std::string why;
    // Generator and parser must agree on the length and the digits of a token; otherwise a run
    // would write notes that the next run does not know as its own.
    EXPECT_TRUE(ParseClaimNote(Note(1, "a", "b", a), why).has_value());
    // The token ties a placeholder to its note, so a generator that repeated itself would let one
    // claim's placeholder pass for another's.
    EXPECT_NE(a, b);
}

// Gives each test a project folder under a temporary directory, and the means to run it dry and
// then for real and to compare the two reports. What a test plants must be on disk before
// DryThenReal, as both runs start from that state.
class ClaimJournalTest : public test::TempDirTest {
protected:
    // The small project, with a user's notes beside it: two empty files and
    // one with text.
    void LayOut()
    {
        // Table-driven tests call this once per case, so the moved recordings and the journal of
        // the case before must go first. On the first call there is nothing to remove, which is no
        // error.
        test::fs::remove_all(PathOf("proj"));
        LayOutTree(test::kSmallProjectBefore, "proj/");
        WriteTree({{"proj/project.xml", test::kSmallProjectXml},
                   {"proj/notes/e1", ""},
                   {"proj/notes/e2", ""},
                   {"proj/notes/keep", "keep"}});
    }

    // Relative to the test's directory: WriteFile and ReadFile take it as it is, while direct
    // filesystem calls need it wrapped in PathOf.
    std::string JournalPath() const { return "proj/" + std::string(kJournalName); }

    // A dry run, then the real run, of `operation` on the project (an
    // export: into `destination`).
    std::pair<RunReport, RunReport> DryThenReal(Operation operation = Operation::Convert,
                                                const std::string& destination = "")
    {
        // One request serves both runs and only dryRun changes between them, so a difference in
        // the reports cannot come from differing settings.
        RunRequest request;
        request.operation = operation;
        request.destination = destination;
        // ExpectPredicted walks plan.actions of both reports, so the actions are asked for here;
        // the runs in this document whose actions are not compared leave this unset.
        request.keepActions = true;
        request.audioFacts = false;
        XmlDoc doc;
        const std::string file = FolderOf("proj") + "project.xml";
        doc.LoadFromFile(file);
        RunReport dry, real;
        // The dry run logs to a place of its own. JournalLines counts in log_, and the expected
        // count of one line is meant for the real run alone.
        LogLines dryLog;
        request.dryRun = true;
        // The dry run has to come first: the real run moves the recordings, and a prediction made
        // afterwards would be about another tree. Both use the same loaded document.
        RunProject(doc, file, request, dryLog, dry);
        request.dryRun = false;
        RunProject(doc, file, request, log_, real);
        return {dry, real};
    }

    // The dry run predicted each action's status as the real run ended it.
    static void ExpectPredicted(const RunReport& dry, const RunReport& real)
    {
        EXPECT_EQ(dry.exitStatus, real.exitStatus);
        EXPECT_EQ(dry.plan.journalLeft, real.plan.journalLeft);
        // The loop indexes both lists with one counter, so their lengths must agree first. A
        // failed ASSERT leaves only this helper; the calling test goes on with its own checks.
        ASSERT_EQ(dry.plan.actions.size(), real.plan.actions.size());
        for (std::size_t i = 0; i < dry.plan.actions.size(); ++i) {
            const Action& predicted = dry.plan.actions[i];
            const Action& done = real.plan.actions[i];
            SCOPED_TRACE(predicted.from + " -> " + predicted.to);
            // Ready is the one status that is expected to change: the real run turns it into Done.
            // An action the dry run gave any other status must end with that same status.
            if (predicted.status == ActionStatus::Ready)
                EXPECT_EQ(done.status, ActionStatus::Done);
            else
                EXPECT_EQ(done.status, predicted.status);
        }
    }

    // Counts the report lines for the project folder's journal in log_. The match runs through the
    // closing quote and the opening bracket, so a longer file name is not counted, and the reason
    // inside the brackets is not checked. A journal in an export's destination has another path
    // and does not count here.
    std::size_t JournalLines() const
    {
        std::size_t n = 0;
        for (const std::string& line : log_.Lines())
            n += line.starts_with("JournalLeft :  \"" + FolderOf("proj") + kJournalName + "\" (");
        return n;
    }

    // Lines add up over runs, so tests that loop over cases clear it before each DryThenReal.
    LogLines log_;
};

// A killed run's claim, as a card leaves it: no never-replacing rename, no
// hard links, and the run dead just before it renames the first recording
// (an export: its copy) over its placeholder.
void KillAtTheFirstRenameOverClaim(const std::string& project, Operation operation = Operation::Convert,
                                   const std::string& destination = "")
{
    const std::string file = project + "project.xml";
    XmlDoc doc;
    doc.LoadFromFile(file);
    RunRequest request;
    request.operation = operation;
    request.destination = destination;
    request.audioFacts = false;
    LogLines log;
    RunReport report;
    // With plain renames and hard links both refused, the run falls back to claiming its target
    // with a placeholder. The third rule injects no fault but throws when the rename over that
    // placeholder is due, so note and placeholder stay on disk. Its path has no folder number in
    // it and fits the project's 001 folder as well as the export's copy.
    test::ScriptedFaults faults({{Service::Rename, "", Fault::NotSupported},
                                 {Service::Link, "", Fault::NoHardLinks},
                                 {Service::RenameOverClaim, "/01 Vox_1.wav", Fault::None,
                                  [](const std::string&) { throw test::Killed {}; }}});
    // Also proves that the run got as far as the rename; had it taken another way, nothing would
    // be thrown and there would be no claim to test.
    EXPECT_THROW(RunProject(doc, file, request, log, report), test::Killed);
}

// For each planted file the project must convert as if the file were not there, with the file
// itself and the user's notes unchanged. It also runs on Windows, where kJournals turns the
// expected report to silence and kOk.
TEST_F(ClaimJournalTest, AJournalNotOursIsLeftReportedAndNeverActedOn)
{
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // Functions rather than ready-made texts, because the planting must wait until LayOut has
    // rebuilt the folder, and some cases need a folder, a FIFO or a link. The FIFO has no writer,
    // so a run that opened it for an ordinary blocking read would hang.
    const std::vector<Case> cases = {
        {"the project file over a user's empty file",
         [this] { WriteFile(JournalPath(), "C5 11:project.xml8:notes/e1\n"); }},
        {"a user's empty file removed", [this] { WriteFile(JournalPath(), "C9 3:xyz8:notes/e2\n"); }},
        {"a recording over a user's empty file",
         [this] { WriteFile(JournalPath(), "C4 16:Ch1/Region_1.wav8:notes/e1\n"); }},
        {"garbage", [this] { WriteFile(JournalPath(), "shopping list\n"); }},
        {"two claims",
         [this] {
             // Ch1/Region_1.wav holds the four bytes "c1r1", so size 4 is true for the first
             // claim, and each claim would be well-formed alone. It is the second one that makes
             // the note not ours.
             WriteFile(JournalPath(), Note(4, "Ch1/Region_1.wav", "notes/e1") + Note(4, "xyz", "notes/e2"));
         }},
        {"a name leading out of the folder",
         [this] { WriteFile(JournalPath(), Note(4, "Ch1/Region_1.wav", "../outside")); }},
        {"an absolute name", [this] { WriteFile(JournalPath(), Note(4, "Ch1/Region_1.wav", "/tmp/e1")); }},
        {"a folder by its name", [this] { WriteFile(JournalPath() + "/inside", "keep"); }},
        {"a well-formed claim whose placeholder is a user's empty file",
         [this] { WriteFile(JournalPath(), Note(4, "Ch1/Region_1.wav", "notes/e1")); }},
#ifndef _WIN32
        {"a FIFO by its name", [this] { ASSERT_EQ(::mkfifo(PathOf(JournalPath()).c_str(), 0600), 0); }},
        {"a link by its name, to a user's file",
         [this] { test::fs::create_symlink("notes/e1", PathOf(JournalPath())); }},
        {"a user's file under a second name, holding a well-formed claim",
         [this] {
             // Size 0 fits the empty notes/e2, so the text gives no ground for refusal. Through
             // the hard link the journal's name and notes/claim are one file, and both names must
             // still be there afterwards.
             WriteFile("proj/notes/claim", Note(0, "notes/e2", "notes/e1"));
             test::fs::create_hard_link(PathOf("proj/notes/claim"), PathOf(JournalPath()));
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayOut();
        c.plant();
        // The expected tree is the converted project plus whatever the notes and the journal look
        // like right now. It must be taken before the runs, or they would be compared with their
        // own result. Matching by prefix also takes in what lies inside a folder of the journal's
        // name.
        TreeSnapshot expected = test::kSmallProjectConverted;
        for (const auto& [rel, content] : Snapshot("proj"))
            if (rel.starts_with("notes/") || rel.starts_with(kJournalName))
                expected[rel] = content;
        log_.Clear();

        const auto [dry, real] = DryThenReal();
        ExpectPredicted(dry, real);
        EXPECT_EQ(real.exitStatus, kJournals ? kNotAll : kOk);
        EXPECT_EQ(real.plan.journalLeft.empty(), !kJournals);
        EXPECT_EQ(JournalLines(), kJournals ? 1u : 0u);
        EXPECT_EQ(real.log.journalsLeft, kJournals ? 1u : 0u);
        // The recordings converted; the user's files and the journal as
        // they were; the project file in its place.
        EXPECT_EQ(test::Recordings(PathOf("proj")), expected);
        // Checked on its own because the first case's note names project.xml as the source of a
        // claim: acting on it would move the project file onto notes/e1.
        EXPECT_EQ(ReadFile("proj/project.xml"), test::kSmallProjectXml);
    }
}

// Leaves a real claim behind by killing a run, changes the folder as the case says, then runs
// again without faults, as the scripted ones ended with the helper. The claim is acted on only
// while the placeholder still holds its token.
TEST_F(ClaimJournalTest, OurKilledClaimIsFinishedAsTheDryRunSays)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces and needs no placeholder on any file system";
#endif
    struct Case {
        const char* name;
        std::function<void()> after; // what happened to the card since the run was killed
        int exitStatus;
        TreeSnapshot recordings;
        bool journalLeft;
    };
    TreeSnapshot notes = {{"notes/", ""}, {"notes/e1", ""}, {"notes/e2", ""}, {"notes/keep", "keep"}};
    // insert keeps an entry that is already in the tree, while the loop over more overwrites. The
    // last case needs the overwriting: its 001/01 Vox_1.wav must change from the converted content
    // to an empty file.
    auto with = [&notes](TreeSnapshot tree, const TreeSnapshot& more = {}) {
        tree.insert(notes.begin(), notes.end());
        for (const auto& [rel, content] : more)
            tree[rel] = content;
        return tree;
    };
    // With its source gone the recording can no longer be put in place, so the target is missing
    // from the result too, and the run ends with kNotAll.
    TreeSnapshot gone = test::kSmallProjectConverted;
    gone.erase("001/01 Vox_1.wav");
    const std::vector<Case> cases = {
        {"as it was left", [] {}, kOk, with(test::kSmallProjectConverted), false},
        {"its recording taken away since: the placeholder goes",
         [this] { test::fs::remove(PathOf("proj/Ch1/Region_1.wav")); }, kNotAll, with(gone), false},
        {"its placeholder replaced by a user's empty file",
         [this] {
             // Removed and written anew, the file has the claimed name but no token, so it counts
             // as the user's. It keeps the target occupied: the recording stays in Ch1 and the
             // journal stays as well.
             test::fs::remove(PathOf("proj/001/01 Vox_1.wav"));
             WriteFile("proj/001/01 Vox_1.wav", "");
         },
         kNotAll,
         with(test::kSmallProjectConverted,
              {{"001/01 Vox_1.wav", ""}, {"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayOut();
        KillAtTheFirstRenameOverClaim(FolderOf("proj"));
        // Checks the setup before the real question: without a journal on disk the rerun would be
        // an ordinary conversion, and the first case would pass without testing anything.
        ASSERT_TRUE(test::fs::exists(PathOf(JournalPath())));
        // The placeholder is not empty: it holds the claim's token.
        ASSERT_EQ(ReadFile("proj/001/01 Vox_1.wav").size(), platform::kClaimTokenDigits);
        c.after();
        // The killed run wrote this text itself, so it is read here, before the next runs, to
        // compare it byte for byte where the journal is to stay.
        const std::string journal = ReadFile(JournalPath());
        log_.Clear();

        const auto [dry, real] = DryThenReal();
        ExpectPredicted(dry, real);
        EXPECT_EQ(real.exitStatus, c.exitStatus);
        TreeSnapshot expected = c.recordings;
        if (c.journalLeft)
            expected[kJournalName] = journal;
        EXPECT_EQ(test::Recordings(PathOf("proj")), expected);
        EXPECT_EQ(JournalLines(), c.journalLeft ? 1u : 0u);
    }
}

TEST_F(ClaimJournalTest, OurNoteWhoseClaimWasNeverMadeOnlyGoes)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces and needs no placeholder on any file system";
#endif
    // Killed after the note, before the placeholder: nothing else to undo.
    LayOut();
    // The target does not exist yet, so no file holds the token. The note must not stand in the
    // way of converting the very recording it names.
    WriteFile(JournalPath(), Note(4, "Ch1/Region_1.wav", "001/01 Vox_1.wav"));
    const auto [dry, real] = DryThenReal();
    ExpectPredicted(dry, real);
    EXPECT_EQ(real.exitStatus, kOk);
    // The expected tree has no entry for the journal, so the comparison below also proves that the
    // note is gone.
    TreeSnapshot expected = test::kSmallProjectConverted;
    expected.insert({{"notes/", ""}, {"notes/e1", ""}, {"notes/e2", ""}, {"notes/keep", "keep"}});
    EXPECT_EQ(test::Recordings(PathOf("proj")), expected);
}

TEST_F(ClaimJournalTest, OnACardAJournalNotOursIsNeverWrittenOverNorRemoved)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces and needs no placeholder on any file system";
#endif
    // Every move there claims its target: beside a user's file by the
    // journal's name the claims go unnoted, and that file stays as it is.
    LayOut();
    const std::string userFile = "my own notes\n";
    WriteFile(JournalPath(), userFile);
    std::pair<RunReport, RunReport> runs;
    {
        // The card's behaviour must last through both runs and end before the results are read,
        // hence the inner scope, with runs declared outside it.
        test::FuseLikeCard card;
        runs = DryThenReal();
    }
    const auto& [dry, real] = runs;
    ExpectPredicted(dry, real);
    EXPECT_EQ(real.exitStatus, kNotAll);
    // The file is reported once for the run, not once for each move that had to go unnoted.
    EXPECT_EQ(JournalLines(), 1u);
    TreeSnapshot expected = test::kSmallProjectConverted;
    expected.insert({{"notes/", ""}, {"notes/e1", ""}, {"notes/e2", ""}, {"notes/keep", "keep"}});
    expected[kJournalName] = userFile;
    EXPECT_EQ(test::Recordings(PathOf("proj")), expected);
}

TEST_F(ClaimJournalTest, AFilePutByTheJournalsNameDuringARunIsNeverWrittenOver)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces and needs no placeholder on any file system";
#endif
    // Another program makes a file by the journal's name just as the first
    // claim is to be noted: the note goes nowhere, the file stays.
    LayOut();
    const std::string userFile = "written meanwhile\n";
    // Resolved to a full path beforehand, because the hook below writes to it directly and not
    // through the fixture's WriteFile.
    const std::string journal = PathOf(JournalPath()).string();
    RunReport report;
    {
        // The first two rules force the run to claim its targets. The third injects no fault but
        // writes the user's file when the journal service is called for the first recording, so
        // the file appears after the run has begun. There is no dry run to compare with, as
        // nothing is there to be seen beforehand.
        test::ScriptedFaults faults({{Service::Rename, "", Fault::NotSupported},
                                     {Service::Link, "", Fault::NoHardLinks},
                                     {Service::Journal, "/01 Vox_1.wav", Fault::None,
                                      [&](const std::string&) { test::WriteBytes(journal, userFile); }, 1}});
        RunRequest request;
        request.audioFacts = false;
        const std::string file = FolderOf("proj") + "project.xml";
        XmlDoc doc;
        doc.LoadFromFile(file);
        RunProject(doc, file, request, log_, report);
        // Makes sure the refused rename, the refused link and the journal hook all took part;
        // otherwise the file might have survived merely because no claim was noted.
        EXPECT_TRUE(faults.AllRulesHit());
    }
    EXPECT_EQ(ReadFile(JournalPath()), userFile);
    TreeSnapshot expected = test::kSmallProjectConverted;
    expected.insert({{"notes/", ""}, {"notes/e1", ""}, {"notes/e2", ""}, {"notes/keep", "keep"}});
    expected[kJournalName] = userFile;
    EXPECT_EQ(test::Recordings(PathOf("proj")), expected);
}

// The foreign file lies in the export's own folder, card/proj, and not beside the source project.
// The export must work around it there and still copy all four recordings.
TEST_F(ClaimJournalTest, AnExportLeavesAJournalNotOursInItsDestination)
{
    LayOut();
    WriteFile("card/proj/" + std::string(kJournalName), "shopping list\n");
    const auto [dry, real] = DryThenReal(Operation::Export, FolderOf("card"));
    EXPECT_EQ(dry.exitStatus, kJournals ? kNotAll : kOk);
    EXPECT_EQ(real.exitStatus, dry.exitStatus);
    EXPECT_EQ(dry.plan.journalLeft, real.plan.journalLeft);
    EXPECT_EQ(real.copies, 4u);
    // Taken from the report's counter, since JournalLines looks only for the path inside the
    // source project.
    EXPECT_EQ(real.log.journalsLeft, kJournals ? 1u : 0u);
    EXPECT_EQ(ReadFile("card/proj/" + std::string(kJournalName)), "shopping list\n");
}

TEST_F(ClaimJournalTest, AnExportsKilledClaimIsFinishedAsTheDryRunSays)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces and needs no placeholder on any file system";
#endif
    LayOut();
    // The same kill as for a conversion, but here the claim, its note and its placeholder are made
    // under card/proj.
    KillAtTheFirstRenameOverClaim(FolderOf("proj"), Operation::Export, FolderOf("card"));
    ASSERT_TRUE(test::fs::exists(PathOf("card/proj/" + std::string(kJournalName))));
    ASSERT_EQ(ReadFile("card/proj/001/01 Vox_1.wav").size(), platform::kClaimTokenDigits);

    const auto [dry, real] = DryThenReal(Operation::Export, FolderOf("card"));
    ExpectPredicted(dry, real);
    EXPECT_EQ(real.exitStatus, kOk);
    // An export copies, so the source is still there to compare with. Equal content shows that the
    // token in the placeholder gave way to the recording.
    EXPECT_EQ(ReadFile("card/proj/001/01 Vox_1.wav"), ReadFile("proj/Ch1/Region_1.wav"));
    EXPECT_FALSE(test::fs::exists(PathOf("card/proj/" + std::string(kJournalName))));
    EXPECT_EQ(ReadFile("proj/project.xml"), test::kSmallProjectXml);
}

} // namespace
} // namespace tavrin
