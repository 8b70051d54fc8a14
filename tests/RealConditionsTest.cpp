// tavrin-convert on real file systems that refuse or run out: a project
// folder mounted read-only, and one on a small full file system. Each runs in
// its own user and mount namespace (unshare), so no privileges are needed
// and nothing outside the test's folder is mounted; where the system allows
// no namespaces the tests are skipped.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrin::test::ShellQuote;
using tavrin::test::TreeSnapshot;

const std::string kSep(44, '-');

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

bool NamespacesWork()
{
    static const bool works = std::system("unshare -rm sh -c 'mount -t tmpfs tmpfs /mnt' >/dev/null 2>&1") == 0;
    return works;
}

class RealConditionsTest : public tavrin::test::TempDirTest {
protected:
    void SetUp() override
    {
        if (!NamespacesWork())
            GTEST_SKIP() << "no user and mount namespaces here (unshare -rm)";
        WriteFile("outside/keep.dat", "outside");
    }

    // Runs a shell script inside a new user and mount namespace, in the test's
    // folder; CONVERT stands for the program.
    ProgramRun InNamespace(const std::string& script)
    {
        const fs::path out = PathOf(".stdout"), err = PathOf(".stderr");
        const std::string command = "cd " + ShellQuote(Root().string()) + " && CONVERT=" + ShellQuote(TAVRIN_CONVERT_EXE) +
                                    " unshare -rm sh -c " + ShellQuote(script) + " >" + ShellQuote(out.string()) + " 2>" +
                                    ShellQuote(err.string()) + " </dev/null";
        const int raw = std::system(command.c_str());
        ProgramRun run;
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = tavrin::test::ReadBytes(out);
        run.err = tavrin::test::ReadBytes(err);
        fs::remove(out);
        fs::remove(err);
        return run;
    }

    static std::string Project(const std::string& tracks)
    {
        return "<?xml version=\"1.0\"?><REVAVProject><TrackList>" + tracks + "</TrackList></REVAVProject>";
    }
};

TEST_F(RealConditionsTest, ReadOnlyProjectFolderChangesNothingAndFailsOnTheLogFile)
{
    WriteTree({{"proj/project.xml",
                Project("<Track Name=\"Ch 1\" FriendlyName=\"Vox\"><Region Name=\"Region_1.dat\"/>"
                        "<Region Name=\"Region_2.dat\"/></Track>")},
               {"proj/Ch1/Region_1.dat", "r1"},
               {"proj/Ch1/Region_2.dat", "r2"}});
    MakeFolder("proj/002"); // a region folder already there: the move itself is refused
    const TreeSnapshot before = Snapshot("proj");
    const TreeSnapshot outside = Snapshot("outside");

    const ProgramRun run = InNamespace("mount --bind proj proj && mount -o remount,ro,bind proj proj && "
                                "exec \"$CONVERT\" convert proj/project.xml");

    const std::string proj = FolderOf("proj");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Lines(run.out),
              (std::vector<std::string> {
                  "Path = " + proj, kSep, "SubfolderName = Ch1/",
                  "NotMoved :  \"Region_1.dat\" -> \"" + proj + "001/01 Vox_1.dat\" (folder not created)",
                  "NotMoved :  \"Region_2.dat\" -> \"" + proj + "002/01 Vox_2.dat\" (Read-only file system)",
                  "Folder not found (or not empty) : Ch1/", kSep}));
    EXPECT_EQ(run.err.rfind("tavrin-convert: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(": Unable to create file \"" + proj + "Tavrin-Converter-Logfile "), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot("proj"), before);
    EXPECT_EQ(Snapshot("outside"), outside);
}

TEST_F(RealConditionsTest, FullDiskFailsTheLogFileAfterTheMovesAndLeavesNoShortLog)
{
    // The moves need no space; the log, with one line per missing region,
    // needs more than the one free page.
    std::string tracks = "<Track Name=\"Ch 1\" FriendlyName=\"Vox\"><Region Name=\"Region_1.dat\"/>";
    for (int i = 100; i < 300; ++i)
        tracks += "<Region Name=\"Region_" + std::to_string(i) + ".dat\"/>";
    tracks += "</Track>";
    WriteTree({{"stage/project.xml", Project(tracks)}, {"stage/Ch1/Region_1.dat", "r1"}});
    MakeFolder("proj");
    MakeFolder("result");

    // Fill the small file system to the last page, convert, then copy what
    // is left out before the namespace (and the mount) goes.
    const ProgramRun run = InNamespace(
        "mount -t tmpfs -o size=256k tmpfs proj && cp -a stage/. proj/ && "
        "{ head -c 1000000 /dev/zero > proj/filler 2>/dev/null; truncate -s -4096 proj/filler; } && "
        "{ \"$CONVERT\" convert proj/project.xml; echo \"status $?\"; rm proj/filler; cp -a proj/. result/; }");

    const std::string proj = FolderOf("proj");
    const auto out = Lines(run.out);
    ASSERT_GE(out.size(), 3u) << run.err;
    EXPECT_EQ(out.back(), "status 1");
    EXPECT_EQ(out[0], "Path = " + proj);
    EXPECT_NE(run.err.find(": Unable to write file \"" + proj + "Tavrin-Converter-Logfile "), std::string::npos) << run.err;
    TreeSnapshot result = Snapshot("result");
    result.erase("project.xml");
    EXPECT_EQ(result, (TreeSnapshot {{"001/", ""}, {"001/01 Vox_1.dat", "r1"}}))
        << "the region moved, the emptied track folder is gone, and no log cut short is left";
}

} // namespace
