// Folders set up by an attacker or by bad luck: links planted inside the
// project, a project file reached through links, names with control
// characters, folders the run may not read, wildcards in folder names, a
// second run at the same time and a run killed half way. Whatever happens,
// nothing outside the project changes, nothing inside is lost, and the exit
// status tells whether the project ended fully converted.

#include "ClaimJournal.h"
#include "ConvertProject.h"
#include "Error.h"
#include "LogLines.h"
#include "Platform.h"
#include "ProjectRunLock.h"
#include "XmlDoc.h"

#include "ScriptedFaults.h"
#include "Recordings.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// The rule of 44 dashes that the run logs after its path line and again after each track; the
// expected lines below compare against it exactly.
const std::string kSep(44, '-');

// The small project has two tracks: Ch1 ("Vox") with two regions and Ch2 ("Gtr") with one. Region
// N of track T goes to folder 00N as "0T name_N.wav", so Ch1/Region_2.wav becomes 002/01
// Vox_2.wav. The contents c1r1, c1r2 and c2r1 differ, which lets a test recognise a recording
// under a new name.
const std::string& kProject = test::kSmallProjectXml;
const TreeSnapshot& kBefore = test::kSmallProjectBefore;
const TreeSnapshot& kConverted = test::kSmallProjectConverted;

// Lays out a small project beside a folder that must not change, and runs the conversion inside
// the test process. Tests call LayOut first, because it sets project_, which Convert needs.
class HostileFoldersTest : public test::TempDirTest {
protected:
    // A fresh project "proj" and a folder "outside" beside it.
    void LayOut(const TreeSnapshot& tree = kBefore)
    {
        // Tests lay out repeatedly, once per case. remove_all deletes a symbolic link itself and
        // does not follow it, so links planted by the case before go without touching what they
        // point to.
        fs::remove_all(PathOf("proj"));
        fs::remove_all(PathOf("outside"));
        LayOutTree(tree, "proj/");
        // The file in outside/Ch1 has the same name as a region of the project, so a run that
        // followed a link there would find something to move and the snapshot of "outside" would
        // differ.
        WriteTree({{"outside/keep.wav", "outside"}, {"outside/Ch1/Region_1.wav", "outside region"}});
        MakeFolder("outside/empty");
        project_ = FolderOf("proj");
    }

    // What the tool tests compare: the project folder without project.xml and without the log
    // files, both of which lie beside the recordings when the real program runs.
    TreeSnapshot Recordings() const { return test::Recordings(PathOf("proj"), test::kConversionLogPrefix); }

    // Parses the project from memory, so no project.xml or log file appears in the folder and a
    // plain Snapshot can be compared whole. Completed is expected even where files stay behind;
    // whether they were all converted is told only by the tally. An exception thrown by a fault
    // hook passes straight through to the caller.
    std::vector<std::string> Convert(const std::string& xml, ConvertTally* tally = nullptr)
    {
        XmlDoc doc;
        doc.LoadFromBytes(xml, project_ + "project.xml");
        LogLines log;
        EXPECT_EQ(ConvertProject(doc, project_, log, {}, tally), ConvertOutcome::Completed);
        return log.Lines();
    }

    std::string project_;
};

// Builds the log line for a region left where it was. "{P}" stands for the project folder, because
// tables of cases are built before LayOut has set project_; Expand fills it in later.
std::string NotMoved(const std::string& region, const std::string& target, const std::string& why)
{
    return "NotMoved :  \"" + region + "\" -> \"{P}" + target + "\" (" + why + ")";
}

std::string Expand(std::string text, const std::string& folder)
{
    // The search resumes behind the inserted folder, so a folder whose own path contains "{P}" is
    // not expanded again, which would never end. With folder "/t/proj/", "{P}001/a" becomes
    // "/t/proj/001/a" and the search goes on 8 characters after the start of the match.
    for (auto pos = text.find("{P}"); pos != std::string::npos; pos = text.find("{P}", pos + folder.size()))
        text.replace(pos, 3, folder);
    return text;
}

TEST_F(HostileFoldersTest, NothingMovesThroughALinkedTrackOrRegionFolder)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    const std::string linkReason = platform::kFolderIsLinkReason;
    // One planted link with the log and the tree it must lead to. plant needs the fresh project on
    // disk, so it is stored as a function and called after LayOut.
    struct Case {
        std::string name;
        std::function<void(HostileFoldersTest&)> plant; // after the project is laid out
        std::vector<std::string> lines;                 // after the path and first separator lines
        TreeSnapshot after;                             // the project, links shown as "<link to ...>"
    };
    // Used both to make the links and in the expected "<link to ...>" texts, so the two spell the
    // path alike.
    const std::string outside = PathOf("outside").string();
    // A link refuses only the moves that pass through it. With 001 linked, both regions numbered 1
    // stay in Ch1 and Ch2, while Region_2.wav still reaches a new folder 002. A track folder that
    // keeps a file is not removed, hence its "not empty" line. The dangling link checks that
    // making a region folder does not create "made" outside.
    const std::vector<Case> cases = {
        {"track folder is a link to a folder outside",
         [&](HostileFoldersTest&) {
             // The name must be free before a link can take it. outside/Ch1 has no Region_2.wav,
             // yet the log expects the link reason for it and not FileNotFound: the folder is
             // refused before the file is looked for.
             fs::remove_all(PathOf("proj/Ch1"));
             fs::create_directory_symlink(outside + "/Ch1", PathOf("proj/Ch1"));
         },
         {test::Host("SubfolderName = Ch1/"), NotMoved("Region_1.wav", "001/01 Vox_1.wav", linkReason),
          NotMoved("Region_2.wav", "002/01 Vox_2.wav", linkReason), test::Host("Folder not found (or not empty) : Ch1/"), kSep,
          test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1", "<link to " + outside + "/Ch1>"}, {"001/", ""}, {"001/02 Gtr_1.wav", "c2r1"}}},
        {"track folder is a link to another folder of the project",
         [&](HostileFoldersTest&) {
             // A link that stays inside the project is refused just the same. Its relative target
             // "Real" is resolved from the folder holding the link, and the recordings stay in
             // Real.
             fs::rename(PathOf("proj/Ch1"), PathOf("proj/Real"));
             fs::create_directory_symlink("Real", PathOf("proj/Ch1"));
         },
         {test::Host("SubfolderName = Ch1/"), NotMoved("Region_1.wav", "001/01 Vox_1.wav", linkReason),
          NotMoved("Region_2.wav", "002/01 Vox_2.wav", linkReason), test::Host("Folder not found (or not empty) : Ch1/"), kSep,
          test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1", "<link to Real>"},
          {"Real/", ""},
          {"Real/Region_1.wav", "c1r1"},
          {"Real/Region_2.wav", "c1r2"},
          {"001/", ""},
          {"001/02 Gtr_1.wav", "c2r1"}}},
        {"region folder is a link to a folder outside",
         [&](HostileFoldersTest&) { fs::create_directory_symlink(outside + "/empty", PathOf("proj/001")); },
         {test::Host("SubfolderName = Ch1/"), NotMoved("Region_1.wav", "001/01 Vox_1.wav", linkReason),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"),
          NotMoved("Region_1.wav", "001/02 Gtr_1.wav", linkReason), test::Host("Folder not found (or not empty) : Ch2/"), kSep},
         {{"001", "<link to " + outside + "/empty>"},
          {"Ch1/", ""},
          {"Ch1/Region_1.wav", "c1r1"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "c1r2"},
          {"Ch2/", ""},
          {"Ch2/Region_1.wav", "c2r1"}}},
        {"region folder is a dangling link pointing outside",
         [&](HostileFoldersTest&) { fs::create_directory_symlink(outside + "/made", PathOf("proj/002")); },
         {test::Host("SubfolderName = Ch1/"), NotMoved("Region_2.wav", "002/01 Vox_2.wav", linkReason),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         {{"002", "<link to " + outside + "/made>"},
          {"Ch1/", ""},
          {"Ch1/Region_2.wav", "c1r2"},
          {"001/", ""},
          {"001/01 Vox_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "c2r1"}}},
        {"region file is a link: moved as the link, its target untouched",
         [&](HostileFoldersTest&) {
             // Here the last part of the path is the link, not a folder on the way. The move
             // renames the link itself, so 001/02 Gtr_1.wav is still a link to keep.wav and Ch2
             // goes away empty.
             fs::remove(PathOf("proj/Ch2/Region_1.wav"));
             fs::create_symlink(outside + "/keep.wav", PathOf("proj/Ch2/Region_1.wav"));
         },
         {test::Host("SubfolderName = Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         {{"001/", ""},
          {"001/01 Vox_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "<link to " + outside + "/keep.wav>"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "c1r2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayOut();
        c.plant(*this);
        // Taken after planting, so the comparison below shows only what the run did.
        const TreeSnapshot outsideBefore = Snapshot("outside");
        // These two lines open the log in all the cases; project_ is known only now that LayOut
        // has run.
        std::vector<std::string> lines {"Path = " + project_, kSep};
        for (const auto& line : c.lines)
            lines.push_back(Expand(line, project_));
        // The run happens inside this check, so both snapshots below see the folders as it left
        // them.
        EXPECT_EQ(Convert(kProject), lines);
        EXPECT_EQ(Snapshot("proj"), c.after);
        EXPECT_EQ(Snapshot("outside"), outsideBefore);
    }
}

TEST_F(HostileFoldersTest, ControlCharactersInNamesAreEscapedInTheLog)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold control characters";
#endif
    // The target of the first region, folder 001 and name "01 V<tab>x_1.wav", is already taken,
    // which forces a log line that prints a target name with a tab in it.
    LayOut({{"Ch\n1/", ""}, {"Ch\n1/Region_1.wav", "r1"}, {"001/01 V\tx_1.wav", "taken"}});
    // The control characters are written as character references because an XML parser turns a raw
    // tab or newline in an attribute into a space. The last track name holds a slash, so it is
    // refused as unsafe before any folder is looked up.
    const std::vector<std::string> lines =
        Convert("<REVAVProject><TrackList><Track Name=\"Ch&#10;1\" FriendlyName=\"V&#9;x\">"
                "<Region Name=\"Region_1.wav\"/><Region Name=\"Region_2&#13;.wav\"/></Track>"
                "<Track Name=\"a/&#13;b\" FriendlyName=\"x\"/></TrackList></REVAVProject>");
    // Escapes are a backslash and a letter in the log, so one name cannot spread over several
    // lines and pass for other entries. The whole log is compared, so an extra line would fail
    // too.
    EXPECT_EQ(lines, (std::vector<std::string> {
                         "Path = " + project_,
                         kSep,
                         test::Host("SubfolderName = Ch\\n1/"),
                         "NotMoved :  \"Region_1.wav\" -> \"" + project_ + "001/01 V\\tx_1.wav\" (target exists)",
                         "FileNotFound :  \"Region_2\\r.wav\"",
                         test::Host("Folder not found (or not empty) : Ch\\n1/"),
                         kSep,
                         "SubfolderName = a/\\rb/",
                         "UnsafeName :  \"a/\\rb\"",
                         kSep,
                     }));
}

TEST_F(HostileFoldersTest, ARegionFolderMovedAwayDuringTheRunReceivesNothingMore)
{
    // Somebody moves a region folder out of the project while the run goes
    // on: the files still to go there must not follow it out.
    LayOut();
    // Does not exist after LayOut, so the rename in the middle of the run can take this name.
    const fs::path away = PathOf("outside/001");
    std::vector<std::string> lines;
    ConvertTally tally;
    {
        // The rule acts when the run asks about Ch2/Region_1.wav. By then Ch1 is done and 001
        // holds 01 Vox_1.wav, while 02 Gtr_1.wav has still to go there. Fault::None lets the call
        // itself go on as usual.
        test::ScriptedFaults faults({{platform::Service::Stat, "Ch2/Region_1.wav", platform::Fault::None,
                                      [&](const std::string&) { fs::rename(PathOf("proj/001"), away); }, 1}});
        lines = Convert(kProject, &tally);
        // Shows that the folder really was moved during the run; otherwise the checks below would
        // say nothing about this situation.
        EXPECT_TRUE(faults.AllRulesHit());
    }
    // Only the file moved before the rename is there; 02 Gtr_1.wav did not follow the folder out.
    EXPECT_EQ(test::SnapshotTree(away), (TreeSnapshot {{"01 Vox_1.wav", "c1r1"}}));
#ifdef _WIN32
    // The Windows branch holds no folder open: each move walks the names
    // afresh, so the file goes into a new region folder at the same name.
    EXPECT_EQ(ReadFile("proj/001/02 Gtr_1.wav"), "c2r1");
#else
    // The POSIX branch holds region folders open; the one moved away is
    // refused, nor is one made again under its name.
    EXPECT_FALSE(tally.AllConverted());
    // A refused move leaves the recording under its old name, so nothing is lost.
    EXPECT_EQ(ReadFile("proj/Ch2/Region_1.wav"), "c2r1");
    EXPECT_FALSE(fs::exists(PathOf("proj/001")));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        Expand(NotMoved("Region_1.wav", test::Host("001/02 Gtr_1.wav"), platform::kFolderMovedReason),
                               project_)),
              lines.end());
#endif
}

TEST_F(HostileFoldersTest, KilledRunIsFinishedByTheNextRun)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows moves with MoveFileExW, which never replaces on any file system; the two-step "
                    "moves a killed run leaves half done are the POSIX branch's";
#endif
    // File systems without a never-replacing rename: the move is made in two
    // steps, and the run may be killed between any two calls. The next run
    // must finish what the killed one left, and end fully converted.
    using platform::Fault;
    using platform::Service;
    // Thrown by the hook to break off the run. It has a type of its own and no base class, so a
    // handler for std::exception does not catch it on the way.
    struct Killed {};
    // Counts the calls the run announces to the hook, breaks off before a chosen one, and makes
    // the file system look poorer than it is. Without Rename the run has to move in two steps:
    // link and unlink, or claim and rename when hard links are refused as well.
    class KillAt : public platform::FaultHook {
    public:
        KillAt(int call, bool hardLinks) : call_(call), hardLinks_(hardLinks) {}
        Fault Before(Service service, const std::string&) override
        {
            // The count is raised first, so calls are numbered from 1 and a call_ of 0 never
            // matches.
            if (++calls_ == call_)
                throw Killed {};
            if (service == Service::Rename)
                return Fault::NotSupported;
            if (service == Service::Link && !hardLinks_)
                return Fault::NoHardLinks;
            return Fault::None;
        }
        int calls_ = 0;

    private:
        int call_;
        bool hardLinks_;
    };
    // One round for each way of moving in two steps.
    for (const bool hardLinks : {true, false}) {
        // No upper limit is needed: if a full run makes N calls, kill = N + 1 is not reached,
        // killed stays false and the break below ends the round. That last pass still checks an
        // undisturbed run.
        for (int kill = 1;; ++kill) {
            SCOPED_TRACE(std::string(hardLinks ? "link and unlink" : "claim and rename") + ", killed before call " +
                         std::to_string(kill));
            LayOut();
            bool killed = false;
            {
                KillAt hook(kill, hardLinks);
                platform::SetFaultHook(&hook);
                try {
                    Convert(kProject);
                } catch (const Killed&) {
                    killed = true;
                }
                // Reached after a finished and after a killed run. It must come before the end of
                // this block, where hook is destroyed and the pointer would be left dangling.
                platform::SetFaultHook(nullptr);
            }
            // Nothing is lost, whatever the moment.
            const TreeSnapshot half = Snapshot("proj");
            // Compares contents and not names, since a file caught half way may be under its old
            // name, its new one or both.
            std::vector<std::string> contents = test::FileContents(half);
            contents.erase(std::remove_if(contents.begin(), contents.end(),
                                          [](const std::string& c) {
                                              // A recording cannot be taken for a token: its
                                              // content, such as "c1r1", has an "r", which is no
                                              // hexadecimal digit.
                                              return c.size() == platform::kClaimTokenDigits &&
                                                     c.find_first_not_of("0123456789abcdef") == std::string::npos;
                                          }),
                           contents.end()); // a placeholder, holding its claim's token
            // The journal begins with a capital C and holds a colon; the recordings begin with a
            // small c, so none is dropped here.
            contents.erase(std::remove_if(contents.begin(), contents.end(),
                                          [](const std::string& c) { return c.rfind("C", 0) == 0 && c.find(':') != std::string::npos; }),
                           contents.end()); // the claim journal
            // A run killed between link and unlink leaves one recording under two names. unique
            // removes only neighbours, so this relies on FileContents giving equal contents side
            // by side. The recordings all differ, so folding duplicates cannot hide a lost one.
            contents.erase(std::unique(contents.begin(), contents.end()), contents.end());    // two names
            EXPECT_EQ(contents, test::FileContents(kBefore));

            // Kill number 0 means no kill, but Rename, and Link in the second round, are still
            // refused, so the run that cleans up has only the same two-step moves to work with.
            KillAt never(0, hardLinks);
            platform::SetFaultHook(&never);
            ConvertTally tally;
            Convert(kProject, &tally);
            platform::SetFaultHook(nullptr);
            // The whole folder is compared, not just the recordings, so a placeholder, a second
            // name or a journal left behind would fail here.
            EXPECT_EQ(Snapshot("proj"), kConverted);
            EXPECT_TRUE(tally.AllConverted());
            // Ends when the run got through unkilled, or at the first failure, since later kill
            // points would mostly repeat it.
            if (!killed || HasFailure())
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Through tavrin-convert

class HostileFoldersToolTest : public HostileFoldersTest {
protected:
    // Runs the real program as a separate process, for what Convert cannot show: exit status,
    // error output and log files. The prefix goes in front of the command, for instance to run it
    // as another user.
    test::ToolRun Tool(const std::string& args, const std::string& prefix = "")
    {
        return test::RunTool(args, Root(), prefix);
    }

    static int LogFiles(const fs::path& folder)
    {
        int logs = 0;
        // rfind with position 0 matches only at the start of the name, and the comparison adds 1
        // or 0. Subfolders are not searched.
        for (const auto& entry : fs::directory_iterator(folder))
            logs += entry.path().filename().string().rfind("Tavrin-Converter-Logfile ", 0) == 0;
        return logs;
    }
};

TEST_F(HostileFoldersToolTest, ProjectFolderIsTheFolderThatReallyHoldsTheFile)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    struct Case {
        const char* what;
        std::function<std::string(HostileFoldersTest&)> path; // the path given for the project file
    };
    const std::vector<Case> cases = {
        {"a linked folder followed by ..",
         [&](HostileFoldersTest&) {
             // The system follows sub to proj/deeper before it applies "..", so the path ends at
             // proj/project.xml. Shortening "sub/.." as text would give elsewhere/project.xml,
             // which does not exist.
             MakeFolder("proj/deeper");
             MakeFolder("elsewhere");
             fs::create_directory_symlink(PathOf("proj/deeper"), PathOf("elsewhere/sub"));
             return PathOf("elsewhere").string() + "/sub/../project.xml";
         }},
        {"a link to the project file",
         [&](HostileFoldersTest&) {
             // Only the last part of the path is a link. The recordings lie beside the real file,
             // so that is where the work and the log belong, not in "elsewhere".
             MakeFolder("elsewhere");
             fs::create_symlink(PathOf("proj/project.xml"), PathOf("elsewhere/project.xml"));
             return PathOf("elsewhere/project.xml").string();
         }},
        {"wildcards in the folder names",
         [&](HostileFoldersTest&) {
             // Taken as a pattern, this folder name could match other folders or none; it must be
             // used literally.
             MakeFolder("we?rd*");
             fs::rename(PathOf("proj"), PathOf("we?rd*/proj"));
             // The project now lies one level deeper. The link left at its old place lets the
             // checks below go on using PathOf("proj").
             fs::create_directory_symlink(PathOf("we?rd*/proj"), PathOf("proj"));
             return PathOf("we?rd*/proj/project.xml").string();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Done before LayOut so that the links and folders of the case before do not stand in the
        // way when the same names are made again.
        fs::remove_all(PathOf("elsewhere"));
        fs::remove_all(PathOf("we?rd*"));
        LayOut();
        WriteFile("proj/project.xml", kProject);
        const std::string given = c.path(*this);
        // Resolved after the case has run, because a case may move the project. canonical gives no
        // trailing slash, so it is added to match the path line of the log.
        const std::string real = fs::canonical(PathOf("proj")).string() + "/";

        const test::ToolRun run = Tool("convert " + test::ShellQuote(given));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "Path = " + real);
        // Only the first case makes this folder; for the others remove finds nothing and just
        // returns false. Left in place, it would show up in Recordings as an extra folder.
        fs::remove(PathOf("proj/deeper"));
        EXPECT_EQ(Recordings(), kConverted);
        EXPECT_EQ(LogFiles(real), 1);
        if (fs::exists(PathOf("elsewhere"))) {
            EXPECT_EQ(LogFiles(PathOf("elsewhere")), 0);
        }
    }
}

TEST_F(HostileFoldersToolTest, ExitStatusTellsWhetherTheProjectEndsFullyConverted)
{
    struct Case {
        const char* what;
        TreeSnapshot tree;
        int status;
        std::string err;
    };
    // A region counts as missing only when it is at neither its old nor its new name. Without
    // Ch1/Region_2.wav the status is 5, but with 002/01 Vox_2.wav present it is 0, so converting a
    // finished project again succeeds. The empty tree misses all three regions and gets the plural
    // message.
    const std::vector<Case> cases = {
        {"every file moved", kBefore, 0, ""},
        {"a listed file missing",
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"Ch2/", ""}, {"Ch2/Region_1.wav", "c2r1"}},
         5,
         ": 1 listed region file is missing and not at its new name either; see the log\n"},
        {"a listed file missing but converted before",
         {{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"002/01 Vox_2.wav", "c1r2"}, {"Ch2/", ""},
          {"Ch2/Region_1.wav", "c2r1"}},
         0,
         ""},
        {"everything converted before", kConverted, 0, ""},
        {"nothing there at all", {}, 5,
         ": 3 listed region files are missing and not at their new names either; see the log\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LayOut(c.tree);
        WriteFile("proj/project.xml", kProject);
        const test::ToolRun run = Tool("convert " + test::ShellQuote(project_ + "project.xml"));
        EXPECT_EQ(run.status, c.status);
        // A message names the project it is about.
        EXPECT_EQ(run.err, c.err.empty() ? "" : "tavrin-convert: " + project_ + "project.xml" + c.err);
        // The log is written whatever the status, as the error message sends the user to it.
        EXPECT_EQ(LogFiles(PathOf("proj")), 1);
    }
}

TEST_F(HostileFoldersToolTest, UnreadableTrackFolderIsNotTakenForMissingFiles)
{
#ifdef _WIN32
    GTEST_SKIP() << "takes read rights away with POSIX permission bits, which Windows does not keep";
#else
    // As root, permissions do not stop us: run the program as "nobody".
    const std::optional<std::string> prefix = test::UnprivilegedPrefix();
    if (!prefix)
        GTEST_SKIP() << "running as root without setpriv";
    // The other user must be able to pass through the root of the test folders to reach the
    // project.
    if (::geteuid() == 0)
        fs::permissions(Root(), fs::perms::all, fs::perm_options::add);
    LayOut();
    WriteFile("proj/project.xml", kProject);
    // The run makes region folders and its log here, so the other user needs to write in this
    // folder as well.
    fs::permissions(PathOf("proj"), fs::perms::all, fs::perm_options::add);
    fs::permissions(PathOf("proj/project.xml"), fs::perms::all, fs::perm_options::add);
    // Opens the rest, so that Ch1 is the only obstacle left. The files in Ch1 must be done before
    // its own rights go, because without search permission on the folder they can no longer be
    // reached.
    for (const char* track : {"Ch2", "Ch2/Region_1.wav", "Ch1", "Ch1/Region_1.wav", "Ch1/Region_2.wav"})
        fs::permissions(PathOf("proj/" + std::string(track)), fs::perms::all, fs::perm_options::add);
    fs::permissions(PathOf("proj/Ch1"), fs::perms::none);

    const test::ToolRun run = Tool("convert " + test::ShellQuote(project_ + "project.xml"), *prefix);
    // Given back before the checks, since Recordings has to read Ch1, and so that the folder can
    // be deleted afterwards.
    fs::permissions(PathOf("proj/Ch1"), fs::perms::owner_all);
    EXPECT_EQ(run.status, 5) << run.err;
    // The system's own text for EACCES, taken from the library and not written out because the
    // wording differs between systems.
    const std::string denied = std::generic_category().message(EACCES);
    EXPECT_NE(run.out.find("NotMoved :  \"Region_1.wav\" -> \"" + project_ + "001/01 Vox_1.wav\" (" + denied + ")"),
              std::string::npos)
        << run.out;
    // A file that cannot be looked at is not known to be missing. The log has to give the refusal
    // as the reason and not claim that the file is gone.
    EXPECT_EQ(run.out.find("FileNotFound"), std::string::npos) << run.out;
    // The readable track is still converted: one closed folder does not stop the run, and Ch1
    // keeps both its files.
    EXPECT_EQ(Recordings(), (TreeSnapshot {{"Ch1/", ""},
                                           {"Ch1/Region_1.wav", "c1r1"},
                                           {"Ch1/Region_2.wav", "c1r2"},
                                           {"001/", ""},
                                           {"001/02 Gtr_1.wav", "c2r1"}}));
#endif
}

TEST_F(HostileFoldersToolTest, SecondRunAtTheSameTimeStopsAndChangesNothing)
{
    LayOut();
    WriteFile("proj/project.xml", kProject);
    const std::string file = project_ + "project.xml";
    {
        // The lock lasts until the end of this block, so the run at the end of the test finds the
        // project free.
        const ProjectRunLock busy(file); // held by this process; the run is another
        const test::ToolRun run = Tool("convert " + test::ShellQuote(file));
        EXPECT_EQ(run.status, 1);
        // Not even the path line is printed: the run stops before it starts a log, which the count
        // of log files below confirms.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tavrin-convert: " + file + ": Another run is working on \"" + file + "\"; nothing was done\n");
        EXPECT_EQ(Recordings(), kBefore);
        EXPECT_EQ(LogFiles(PathOf("proj")), 0);
        // The lock also keeps out a second holder within the same process, not only another
        // program.
        EXPECT_THROW(ProjectRunLock second(file), Error);
    }
    // After the lock is released the same command does the full conversion, so neither the lock
    // nor the refused run leaves anything that blocks it.
    const test::ToolRun run = Tool("convert " + test::ShellQuote(file));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Recordings(), kConverted);
}

} // namespace
} // namespace tavrin
