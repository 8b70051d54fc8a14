// Where an export may write: never into the project it reads (nor into a
// folder that holds it, whatever links lead there), into a destination made
// when only its parent is there; a dry run that meets what the real run
// would meet (another run, a drive too small); and a project file that is
// only read, its access time kept.

#include "Error.h"
#include "ExportRuns.h"
#include "LogLines.h"
#include "Platform.h"
#include "ProjectRunLock.h"
#include "XmlDoc.h"

#include "ScriptedFaults.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// Lays out a small project in a temporary folder, exports it, mostly by running the tool as a user
// would, and checks the exit status, the message and what is on the disk afterwards. Refusals are
// checked by comparing snapshots of the tree from before and after, so a stray file or folder
// shows as well as a wrong message. The out folder is handed to the tool's runner, so the tests
// make it before their first run. Only the drive that is too small is tested by calling the export
// directly, with a scripted fault in place.
class ExportDestinationTest : public test::TempDirTest {
protected:
    // The folder is relative to the test's root. LayOutTree gets it with a slash at the end, as a
    // prefix for the names in the tree.
    void LayOut(const std::string& folder)
    {
        LayOutTree(test::kSmallProjectBefore, folder + "/");
        WriteFile(folder + "/project.xml", test::kSmallProjectXml);
    }

    test::ToolRun Tool(const std::string& args) { return test::RunTool(args, PathOf("out")); }

    // Works for names that do not exist yet, such as a destination still to be made, since it only
    // builds the path and quotes it for the shell.
    std::string Quoted(const std::string& rel) const { return test::ShellQuote(test::U8(PathOf(rel))); }
};

TEST_F(ExportDestinationTest, NeverIntoTheProjectItReads)
{
    struct Case {
        const char* name;
        std::string project; // the project folder
        std::string dest;    // DEST as given
        std::function<void()> prepare = {};
    };
    // The export writes into a folder named after the project folder, below DEST. In the last of
    // these cases that is card/Song, the very folder that holds the project card/Song/Song.
    std::vector<Case> cases = {
        {"DEST holds the project folder (the card's root)", "card/Song", "card"},
        {"DEST is the project folder", "card/Song", "card/Song"},
        {"DEST lies inside the project folder", "card/Song", "card/Song/Ch1"},
        {"DEST/<name> holds the project folder", "card/Song/Song", "card"},
    };
#ifndef _WIN32
    // The path given for a link has nothing of the project's path in it, so comparing the spelled
    // paths would let these two through. The refusal still has to quote the link as it was given.
    cases.push_back({"DEST is a link to the card's root", "card/Song", "link",
                     [this] { fs::create_directory_symlink(PathOf("card"), PathOf("link")); }});
    cases.push_back({"DEST is a link into the project", "card/Song", "link",
                     [this] {
                         fs::create_directory_symlink(PathOf("card/Song/Ch2"), PathOf("link"));
                     }});
#endif
    MakeFolder("out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(PathOf("card"));
        // Removes the link itself and not what it leads to. It is no error when there is none, as
        // in the cases without a link.
        fs::remove(PathOf("link"));
        LayOut(c.project);
        if (c.prepare)
            c.prepare();
        // Taken after prepare, so that the comparison covers only what the runs do. The same
        // snapshot serves the real run and the dry run after it.
        const TreeSnapshot before = Snapshot("card");
        const std::string file = test::U8(PathOf(c.project + "/project.xml"));
        for (const char* dry : {"", "-n "}) {
            const test::ToolRun run = Tool(std::string("export ") + dry + test::ShellQuote(file) + " " + Quoted(c.dest));
            EXPECT_EQ(run.status, 1) << dry << run.err;
            EXPECT_NE(run.err.find("tavrin-convert: " + file + ": the export destination \"" + test::U8(PathOf(c.dest)) +
                                   "\" is inside the project folder; nothing was copied"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(Snapshot("card"), before) << "nothing created";
        }
    }
}

TEST_F(ExportDestinationTest, AWholeCardIntoItselfIsRefusedProjectByProject)
{
    LayOut("card/S01");
    LayOut("card/S02");
    MakeFolder("out");
    const TreeSnapshot before = Snapshot("card");
    // Source and destination are the same folder, so both projects found by the search lie inside
    // the destination.
    const test::ToolRun run = Tool("export -r -q " + Quoted("card") + " " + Quoted("card"));
    EXPECT_EQ(run.status, 1);
    // Each project named (with the separators the search gives it).
    for (const char* project : {"S01", "S02"}) {
        const auto at = run.err.find(std::string(project) + static_cast<char>(fs::path::preferred_separator) +
                                     "project.xml: the export destination");
        EXPECT_NE(at, std::string::npos) << run.err;
    }
    EXPECT_EQ(Snapshot("card"), before);
}

TEST_F(ExportDestinationTest, AFolderSpelledLikeTheProjectInAnotherCaseIsNoProjectWhereCaseCounts)
{
    // Where letter case makes names distinct, a sibling spelled like the
    // project folder is another folder: the export goes there.
    LayOut("card/Song");
    MakeFolder("out");
    MakeFolder("card/SONG");
    // Compares the folders themselves, not their names. Where case is ignored, both names lead to
    // the one project folder, and the export would rightly be refused.
    if (fs::equivalent(PathOf("card/Song"), PathOf("card/SONG")))
        GTEST_SKIP() << "this file system ignores letter case";
    // Only the project is compared, since the export adds its files beside it, in card/SONG.
    const TreeSnapshot project = Snapshot("card/Song");
    const test::ToolRun run = Tool("export -q " + Quoted("card/Song/project.xml") + " " + Quoted("card/SONG"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile("card/SONG/Song/001/01 Vox_1.wav"), "c1r1");
    EXPECT_EQ(Snapshot("card/Song"), project);
}

TEST_F(ExportDestinationTest, AMissingDestinationIsMadeWhenItsParentIsThere)
{
    LayOut("card/Song");
    MakeFolder("out");
    const std::string file = Quoted("card/Song/project.xml");
    // Only the last folder of a destination may be missing. Here disk is missing as well, so even
    // the dry run fails; once disk is made, the same command succeeds.
    const test::ToolRun dry = Tool("export -n -q " + file + " " + Quoted("disk/new"));
    EXPECT_EQ(dry.status, 1) << "no parent";
    EXPECT_NE(dry.err.find(test::U8(PathOf("disk"))), std::string::npos) << dry.err;
    MakeFolder("disk");
    const test::ToolRun planned = Tool("export -n -q " + file + " " + Quoted("disk/new"));
    EXPECT_EQ(planned.status, 0) << planned.err;
    // Also makes sure that the real run below still has the folder to make.
    EXPECT_FALSE(fs::exists(PathOf("disk/new"))) << "a dry run makes nothing";
    const test::ToolRun run = Tool("export -q " + file + " " + Quoted("disk/new"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile("disk/new/Song/001/01 Vox_1.wav"), "c1r1");
}

TEST_F(ExportDestinationTest, ADestinationTheUserMayNotWriteSaysSo)
{
#ifdef _WIN32
    GTEST_SKIP() << "takes write rights away with POSIX permission bits, which Windows does not keep";
#else
    // Permission bits do not hold root back, so the tool has to run without root's rights for the
    // refusal to happen.
    const std::optional<std::string> prefix = test::UnprivilegedPrefix();
    if (!prefix)
        GTEST_SKIP() << "running as root without setpriv";
    LayOut("card/Song");
    MakeFolder("out");
    MakeFolder("disk");
    // Opens up what was laid out, so that the user the tool runs as can reach the project and the
    // out folder. The iterator does not visit the root itself, which is why it is opened
    // separately below.
    for (auto it = fs::recursive_directory_iterator(Root()); it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(Root(), fs::perms::all, fs::perm_options::add);
    // This replaces the bits with 0755, leaving write access to the owner alone. It has to come
    // after the loop, which would otherwise add the write bits again.
    fs::permissions(PathOf("disk"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const test::ToolRun run = test::RunTool("export -q " + Quoted("card/Song/project.xml") + " " + Quoted("disk"),
                                            PathOf("out"), *prefix);
    EXPECT_EQ(run.status, 1);
    // FolderOf ends in a separator, so the name can follow directly. The reason is the system's
    // own text for EACCES, not a wording fixed here.
    EXPECT_NE(run.err.find("Unable to create folder \"" + FolderOf("disk") + "Song" + "/\": " +
                           std::generic_category().message(EACCES)),
              std::string::npos)
        << run.err;
#endif
}

TEST_F(ExportDestinationTest, ADryRunMeetsWhatTheRealRunWouldMeet)
{
    LayOut("card/Song");
    MakeFolder("out");
    MakeFolder("disk");
    const std::string file = test::U8(PathOf("card/Song/project.xml"));
    {
        // Another run holds the project: both say so, with exit status 1.
        const ProjectRunLock held(platform::RealPath(file));
        for (const std::string command : {"convert -n ", "restore -n ", "export -n "}) {
            // Of the three commands only export takes a destination; rfind from position 0 tests
            // whether the command starts with that word.
            const std::string dest = command.rfind("export", 0) == 0 ? " " + Quoted("disk") : "";
            const test::ToolRun run = Tool(command + test::ShellQuote(file) + dest);
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_NE(run.err.find("Another run is working on \"" + platform::RealPath(file) + "\"; nothing was done"),
                      std::string::npos)
                << command << run.err;
        }
    }
    // A drive too small: the dry run refuses as the real run does.
    XmlDoc doc;
    doc.LoadFromBytes(test::kSmallProjectXml, file);
    // The scripted fault lives in this process, so the export is called directly below instead of
    // through the tool.
    test::ScriptedFaults noRoom({{platform::Service::FreeSpace, "", platform::Fault::NoSpace}});
    for (const bool dryRun : {true, false}) {
        LogLines log;
        RunRequest options;
        options.dryRun = dryRun;
        try {
            test::RunExport(doc, platform::RealPath(file), FolderOf("disk"), log, options);
            // Reached only when the export returns without throwing, which means the lack of space
            // went unnoticed.
            ADD_FAILURE() << (dryRun ? "dry run" : "real run") << " went on";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Not enough space on \"" + FolderOf("disk") + "\""), std::string::npos)
                << e.what();
        }
    }
    // Checked after both runs: the space has to be found lacking before the project's folder is
    // made, in the real run too.
    EXPECT_FALSE(fs::exists(PathOf("disk/Song")));
}

TEST_F(ExportDestinationTest, TheProjectFileIsOnlyRead)
{
#ifdef _WIN32
    GTEST_SKIP() << "access times are set with POSIX calls here";
#else
    LayOut("card/Song");
    MakeFolder("out");
    MakeFolder("disk");
    // An access time older than the modification time: any read would
    // update it, even on a file system mounted relatime.
    const std::string file = test::U8(PathOf("card/Song/project.xml"));
    // utimensat takes the access time first and the modification time second. They are set after
    // the project is laid out, because writing the file would change them.
    const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const test::ToolRun run = Tool("export -q " + test::ShellQuote(file) + " " + Quoted("disk"));
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Linux lets only the file's owner or a privileged process open it with O_NOATIME. For another
    // user the access time may move, so there is nothing to check.
    if (::geteuid() != 0 && st.st_uid != ::geteuid())
        GTEST_SKIP() << "O_NOATIME is the owner's alone";
    // The stat above reads only the file's metadata and leaves the access time alone, so a changed
    // value comes from the export.
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
#endif
}

} // namespace
} // namespace tavrin
