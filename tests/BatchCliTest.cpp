// tavrin-convert over a whole card: several projects in one run, found in
// folders; export through the command line; the progress line on a
// terminal; and Ctrl-C.

#include "JsonDocument.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// Runs the converter as a separate process on small projects laid out in a temporary folder, and
// judges it by its exit status, its output and the files left on disk. The fixture's helpers write
// the projects and later read the folders back with project files and logs filtered out, so that a
// result compares directly with an expected tree of recordings. Two tests start the program
// without the shared helper: one needs a terminal around it, the other its process id to send a
// signal. Permissions, links and existing destinations are set up before the run that depends on
// them.
extern char** environ;

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

const std::string& kOldProject = test::kOldFirmwareProjectXml;

// The helpers take folder names relative to the test's temporary folder, while command lines get
// full paths from PathOf, quoted for the shell.
class BatchCliTest : public test::TempDirTest {
protected:
    // `file` can be changed so that one card holds project files of differing names and extension
    // case, such as Old.xml and Song.XML.
    void LayOut(const std::string& folder, const TreeSnapshot& tree, const std::string& xml,
                const std::string& file = "project.xml")
    {
        LayOutTree(tree, folder + "/");
        WriteFile(folder + "/" + file, xml);
    }

    // A card with three sessions: an old project, one converted before and
    // one ready; and files that are no project at all.
    void LayOutCard()
    {
        // This project is the one that ends with status 4, which makes the whole run end with 4
        // although the other two end with 0.
        LayOut("card/S01", test::kSmallProjectBefore, kOldProject, "Old.xml");
        // The recordings here already bear their converted names, so a run must leave them as they
        // are and still report the project as converted.
        LayOut("card/S02", test::kSmallProjectConverted, test::kSmallProjectXml);
        LayOut("card/deeper/S03", test::kSmallProjectBefore, test::kSmallProjectXml, "Song.XML");
        // Three ways of not being a project: well-formed XML with another root element, XML that
        // breaks off, and a file that is not XML. None of them may add to the three projects the
        // tests count.
        WriteTree({{"card/notes.xml", "<notes/>"}, {"card/broken.xml", "<REVAVProj"}, {"card/readme.txt", "hi"}});
    }

    // `args` is a string of shell words, so callers quote each path themselves. `prefix` is there
    // for the test that has to run the program without root's rights.
    test::ToolRun Tool(const std::string& args, const std::string& prefix = "")
    {
        return test::RunTool(args, Root(), prefix);
    }

    // A folder's snapshot without project files, conversion logs and the ascmhl folder, which the
    // expected trees do not hold. Logs and ascmhl are matched at the start of the path, so
    // `folder` has to be the project's own folder and not one above it.
    TreeSnapshot Recordings(const std::string& folder) const
    {
        TreeSnapshot tree = Snapshot(folder);
        // erase returns the iterator after the removed entry, so the loop header must not advance
        // as well: that would skip an entry, or step past the end after the last one.
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first.find(".xml") != std::string::npos || it->first.find(".XML") != std::string::npos ||
                         it->first.rfind("Tavrin-Converter-", 0) == 0 || it->first.rfind("ascmhl/", 0) == 0
                     ? tree.erase(it)
                     : std::next(it);
        return tree;
    }
};

TEST_F(BatchCliTest, AWholeCardIsConvertedProjectByProject)
{
    LayOutCard();
    const test::ToolRun run = Tool("convert -r " + test::ShellQuote(PathOf("card").string()));
    EXPECT_EQ(run.status, 4) << "the worst of the projects': the old one";
    const std::string s01 = PathOf("card/S01/Old.xml").string(), s02 = PathOf("card/S02/project.xml").string(),
                      s03 = PathOf("card/deeper/S03/Song.XML").string();
    // Each project in turn, with its own log, then one line each.
    EXPECT_NE(run.out.find("== " + s01 + "\n"), std::string::npos) << run.out;
    // The summary lists the projects in path order, S01, S02, deeper/S03, each with its own status
    // before its path.
    EXPECT_NE(run.out.find("\n3 projects:\n"
                           "  old project      4  " + s01 + "\n"
                           "  converted        0  " + s02 + "\n"
                           "  converted        0  " + s03 + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Recordings("card/S01"), test::kSmallProjectBefore);
    EXPECT_EQ(Recordings("card/S02"), test::kSmallProjectConverted);
    EXPECT_EQ(Recordings("card/deeper/S03"), test::kSmallProjectConverted);
    for (const char* folder : {"card/S02", "card/deeper/S03"}) {
        // Each match adds 1, so the check below fails both for a missing log and for a second one.
        // S02 must have its log too, though none of its recordings needed a new name.
        int logs = 0;
        for (const auto& entry : fs::directory_iterator(PathOf(folder)))
            logs += entry.path().filename().string().rfind("Tavrin-Converter-Logfile ", 0) == 0;
        EXPECT_EQ(logs, 1) << folder;
    }
}

TEST_F(BatchCliTest, FoldersAreSearchedOnlyWhenAskedAndLinksAreNotFollowed)
{
    LayOutCard();
    LayOut("elsewhere/S09", test::kSmallProjectBefore, test::kSmallProjectXml);
    // S09 lies outside the card and can be reached only through this link, so following it would
    // show up as a fourth project.
    fs::create_directory_symlink(PathOf("elsewhere"), PathOf("card/link"));
    const test::ToolRun without = Tool("convert " + test::ShellQuote(PathOf("card").string()));
    EXPECT_EQ(without.status, 2);
    EXPECT_NE(without.err.find("use --recursive"), std::string::npos) << without.err;

    // The dry run gives the same statuses as a real one, 4 for the old project and 0 for the
    // others, and the file checks below show that nothing was renamed.
    const test::ToolRun run = Tool("convert -r -n --json " + test::ShellQuote(PathOf("card").string()));
    EXPECT_EQ(run.status, 4);
    const nlohmann::json doc = test::OneJsonDocument(run);
    ASSERT_EQ(doc.at("projects").size(), 3u) << "the linked folder is not searched";
    EXPECT_EQ(doc.at("exitStatus"), 4);
    std::vector<int> statuses;
    for (const auto& project : doc.at("projects")) {
        statuses.push_back(project.at("exitStatus"));
        EXPECT_EQ(project.at("dryRun"), true);
    }
    EXPECT_EQ(statuses, (std::vector<int> {4, 0, 0}));
    EXPECT_EQ(doc.at("projects").at(2).at("file"), PathOf("card/deeper/S03/Song.XML").string());
    EXPECT_EQ(Recordings("card/deeper/S03"), test::kSmallProjectBefore) << "a dry run changes nothing";
    EXPECT_EQ(Recordings("elsewhere/S09"), test::kSmallProjectBefore);
}

TEST_F(BatchCliTest, WhatTheSearchCannotReadIsReportedByName)
{
    // A session folder or a project file the search cannot read may be a
    // session: it is named and the run fails, never passed over.
    const std::optional<std::string> prefix = test::UnprivilegedPrefix();
    // Root reads files whatever their permission bits say, so without a way to drop its rights the
    // denied folder and file would simply be read.
    if (!prefix)
        GTEST_SKIP() << "running as root without setpriv";
    LayOut("card/S02", test::kSmallProjectBefore, test::kSmallProjectXml);
    LayOut("card/S04", test::kSmallProjectBefore, test::kSmallProjectXml);
    LayOut("card/S05", test::kSmallProjectBefore, test::kSmallProjectXml);
    // The program may run as a user who does not own these files, so everything is opened up
    // first. The two denials have to come after this loop: it would otherwise undo them, or fail
    // to enter S04.
    for (auto it = fs::recursive_directory_iterator(Root()); it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::all, fs::perm_options::add);
    // The recursive iterator visits what is inside the root but not the root itself.
    fs::permissions(Root(), fs::perms::all, fs::perm_options::add);
    fs::permissions(PathOf("card/S04"), fs::perms::none);
    fs::permissions(PathOf("card/S05/project.xml"), fs::perms::none);

    const test::ToolRun run = Tool("convert -r -n -q " + test::ShellQuote(PathOf("card").string()), *prefix);
    fs::permissions(PathOf("card/S04"), fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.err;
    // The system is asked for its own wording, which differs between platforms.
    const std::string denied = std::generic_category().message(EACCES);
    EXPECT_NE(run.err.find("tavrin-convert: " + PathOf("card/S04").string() + ": cannot be searched: " + denied),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tavrin-convert: " + PathOf("card/S05/project.xml").string() + ": " + denied),
              std::string::npos)
        << run.err;

    const test::ToolRun json = Tool("convert -r -n --json " + test::ShellQuote(PathOf("card").string()), *prefix);
    EXPECT_EQ(json.status, 1);
    const nlohmann::json doc = test::OneJsonDocument(json);
    std::vector<int> statuses;
    for (const auto& project : doc.at("projects"))
        statuses.push_back(project.at("exitStatus"));
    EXPECT_EQ(statuses, (std::vector<int> {0, 1, 1})) << json.out;
}

TEST_F(BatchCliTest, ExportCopiesEveryProjectOfTheCardAndLeavesTheCardAlone)
{
    LayOutCard();
    MakeFolder("disk");
    // Taken whole, with project files and any logs, so that even a log written onto the card would
    // make the later comparison fail.
    const TreeSnapshot card = Snapshot("card");
    const std::string args = "export -r " + test::ShellQuote(PathOf("card").string()) + " " +
                             test::ShellQuote(PathOf("disk").string());
    const test::ToolRun run = Tool(args);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(Snapshot("card"), card);
    TreeSnapshot expected = test::kSmallProjectConverted;
    EXPECT_EQ(Recordings("disk/S02"), expected);
    // The project came from card/deeper/S03: only its own folder's name is kept on the
    // destination, not the folders above it.
    EXPECT_EQ(Recordings("disk/S03"), expected);
    EXPECT_FALSE(fs::exists(PathOf("disk/S01"))) << "an old project cannot be named";

    // Again: everything is there already.
    const test::ToolRun again = Tool(args + " --json");
    const nlohmann::json doc = test::OneJsonDocument(again);
    for (const auto& project : doc.at("projects")) {
        // The old project fails again on the second run, so only projects that ended with 0 are
        // held to the check below.
        if (project.at("exitStatus") != 0)
            continue;
        for (const auto& action : project.at("actions"))
            EXPECT_EQ(action.at("status"), "already in place") << action.at("from");
    }
}

TEST_F(BatchCliTest, AProgressLineOnATerminalOnly)
{
    // A terminal for standard error: script(1) runs the program in one.
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to make a terminal";
    LayOut("S01", test::kSmallProjectBefore, test::kSmallProjectXml);
    MakeFolder("disk");
    const std::string exe = TAVRIN_CONVERT_EXE;
    const std::string command = exe + " export " + test::ShellQuote(PathOf("S01/project.xml").string()) + " " +
                                test::ShellQuote(PathOf("disk").string());
    const std::string typescript = PathOf("typescript").string();
    // What the terminal got from an export, with TERM as given.
    const auto inTerminal = [&](const std::string& term) {
        // The earlier copy is removed so that each run has files to copy again and so progress to
        // show.
        fs::remove_all(PathOf("disk/S01"));
        // Standard output is thrown away inside the terminal, so the typescript holds only what
        // went to standard error.
        const std::string run = "TERM=" + term + " " + command + " >/dev/null";
        // With -e script ends with the command's own status, so a failed export is caught here
        // too; -q leaves out its own messages. The command is quoted as a whole because script
        // takes it as one argument.
        EXPECT_EQ(std::system(("script -qec " + test::ShellQuote(run) + " " + test::ShellQuote(typescript) +
                               " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        return ReadFile("typescript");
    };
    const std::string terminal = inTerminal("xterm");
    EXPECT_NE(terminal.find("4/4 files"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("KiB of"), std::string::npos) << "1024-based units say so";
    EXPECT_NE(terminal.find("\r"), std::string::npos);
    // The escape sequence that erases from the cursor to the end of the line, so that a shorter
    // line leaves no remains of a longer one.
    EXPECT_NE(terminal.find("\033[K"), std::string::npos);
    // A terminal that takes no escapes gets the line redrawn with
    // carriage returns and spaces alone.
    for (const std::string term : {"dumb", "''"}) {
        // The second value is a pair of quotes for the shell, which sets TERM to nothing at all.
        const std::string dumb = inTerminal(term);
        EXPECT_NE(dumb.find("4/4 files"), std::string::npos) << term << ": " << dumb;
        EXPECT_EQ(dumb.find('\033'), std::string::npos) << term;
    }

    // Not a terminal, or --json, or --quiet: no progress line.
    fs::remove_all(PathOf("disk/S01"));
    // Tool adds the program itself, so its path and the space after it are cut off, leaving
    // "export" and the operands.
    const test::ToolRun plain = Tool(command.substr(exe.size() + 1));
    EXPECT_EQ(plain.err.find("files,"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
}

TEST_F(BatchCliTest, CtrlCStopsBetweenFilesLeavesNoTemporaryFileAndExitsWith130)
{
    // Big enough files that the export is still running when Ctrl-C comes.
    std::string tracks;
    // 4 tracks of 25 regions make 100 files of 2 MiB (2u << 20 is 2,097,152 bytes), 200 MiB in
    // all.
    for (int t = 1; t <= 4; ++t) {
        tracks += "<Track Name=\"Ch " + std::to_string(t) + "\" FriendlyName=\"Vox\">";
        for (int r = 1; r <= 25; ++r) {
            tracks += "<Region Name=\"Region_" + std::to_string(r) + ".wav\"/>";
            // The fill runs from 'b' for region 1 to 'z' for region 25, so no two regions of one
            // track have the same content.
            WriteFile("S01/Ch" + std::to_string(t) + "/Region_" + std::to_string(r) + ".wav",
                      std::string(2u << 20, static_cast<char>('a' + r)));
        }
        tracks += "</Track>";
    }
    WriteFile("S01/project.xml", "<REVAVProject><TrackList>" + tracks + "</TrackList></REVAVProject>");
    MakeFolder("disk");

    const std::string exe = TAVRIN_CONVERT_EXE;
    const std::string file = PathOf("S01/project.xml").string(), disk = PathOf("disk").string();
    const std::string out = PathOf("out.txt").string(), err = PathOf("err.txt").string();
    // No shell is involved, so the paths go in unquoted and the process id is the program's own,
    // not that of a shell around it. The list must end with a null pointer, and the strings must
    // outlive the spawn.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>("export"),
                               const_cast<char*>(file.c_str()), const_cast<char*>(disk.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Ctrl-C as soon as the first copies are there.
    const auto start = std::chrono::steady_clock::now();
    // Waits for the first copy under its final name. After 30 seconds the signal is sent anyway,
    // so a stuck export cannot hold the test here for good.
    while (!fs::exists(PathOf("disk/S01/001/01 Vox_1.wav")) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGINT);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    // The program has to handle the signal and exit by itself; being killed by SIGINT would fail
    // here. Its status, 130, is the shell's convention of 128 plus the signal's number, 2.
    ASSERT_TRUE(WIFEXITED(raw));
    const int status = WEXITSTATUS(raw);
    // On a fast disk all 100 files may be done before the signal arrives, which says nothing about
    // interruption, so the test is skipped and not failed.
    if (status == 0)
        GTEST_SKIP() << "the export ended before Ctrl-C reached it";
    EXPECT_EQ(status, 130) << ReadFile("err.txt");
    EXPECT_NE(ReadFile("err.txt").find("interrupted after "), std::string::npos) << ReadFile("err.txt");
    bool temporary = false, log = false;
    std::size_t copies = 0;
    for (const auto& [path, content] : Snapshot("disk")) {
        temporary = temporary || path.find(".tavrin-") != std::string::npos;
        log = log || path.find("Tavrin-Converter-Export-Logfile ") != std::string::npos;
        // Copies are named like "01 Vox_1.wav", so " Vox_" counts recordings and leaves out logs
        // and other files.
        copies += path.find(" Vox_") != std::string::npos;
    }
    EXPECT_FALSE(temporary);
    EXPECT_TRUE(log) << "the log of what was done is saved";
    EXPECT_GT(copies, 0u);
    // Fewer than all 100 shows that the export really stopped partway and did not merely change
    // its exit status at the end.
    EXPECT_LT(copies, 100u);

    // The next run finishes it.
    const test::ToolRun rest = Tool("export " + test::ShellQuote(file) + " " + test::ShellQuote(disk));
    EXPECT_EQ(rest.status, 0) << rest.err;
    copies = 0;
    for (const auto& [path, content] : Snapshot("disk"))
        copies += path.find(" Vox_") != std::string::npos;
    // Copies from the interrupted run and new ones together make 4 x 25, with none missing and
    // none made twice under another name.
    EXPECT_EQ(copies, 100u);
}

// export FILE... DEST...: the operands after the first that are files are
// more projects; the rest are destinations, each written in the one pass.
TEST_F(BatchCliTest, ExportTellsItsProjectsFromItsDestinationsAndWritesEachDestination)
{
    LayOut("card/S02", test::kSmallProjectBefore, test::kSmallProjectXml);
    LayOut("card/S03", test::kSmallProjectBefore, test::kSmallProjectXml);
    const std::string s02 = test::ShellQuote(PathOf("card/S02/project.xml").string());
    const std::string s03 = test::ShellQuote(PathOf("card/S03/project.xml").string());
    const auto copyOf = [this](const std::string& folder) {
        TreeSnapshot tree = Recordings(folder);
        return tree;
    };
    // Two projects, one destination not there yet (made as rsync makes it).
    const test::ToolRun two = Tool("export -q " + s02 + " " + s03 + " " + test::ShellQuote(PathOf("one").string()));
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(copyOf("one/S02"), test::kSmallProjectConverted);
    EXPECT_EQ(copyOf("one/S03"), test::kSmallProjectConverted);

    // One project, two destinations, verified: the card may be erased, as
    // the dry run said it would be; without --verify it would not.
    MakeFolder("a");
    // "a" exists and "b" does not, so both kinds of destination are covered, and the dry run can
    // be checked for leaving "b" unmade.
    const std::string twoDrives = s02 + " " + test::ShellQuote(PathOf("a").string()) + " " +
                                  test::ShellQuote(PathOf("b").string());
    const test::ToolRun predicted = Tool("export -n --verify " + twoDrives);
    EXPECT_EQ(predicted.status, 0) << predicted.err;
    EXPECT_NE(predicted.err.find("would be safe to erase if every copy reads back equal: every file is on 2 "
                                 "destinations, verified from the disk\n"),
              std::string::npos)
        << predicted.err;
    // Without --verify two copies are not enough for a good verdict. `predicted` marks it as a
    // forecast from a dry run.
    const nlohmann::json unverified = test::OneJsonDocument(Tool("export -n --json " + twoDrives));
    EXPECT_EQ(unverified.at("safeToErase").at("safe"), false);
    EXPECT_EQ(unverified.at("safeToErase").at("predicted"), true);
    EXPECT_EQ(unverified.at("safeToErase").at("text"),
              "would not be safe to erase: the copies were not verified from the disk");
    EXPECT_FALSE(fs::exists(PathOf("b"))) << "a dry run makes no destination";
    const test::ToolRun both = Tool("export --verify " + s02 + " " + test::ShellQuote(PathOf("a").string()) + " " +
                                    test::ShellQuote(PathOf("b").string()));
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(copyOf("a/S02"), test::kSmallProjectConverted);
    EXPECT_EQ(copyOf("b/S02"), test::kSmallProjectConverted);
    EXPECT_NE(both.err.find("safe to erase: every file is on 2 destinations, verified from the disk\n"),
              std::string::npos)
        << both.err;
    EXPECT_FALSE(fs::exists(PathOf("card/S02/a"))) << "a destination is never taken for a project";

    // --json: each destination's document and the verdict, per the schema.
    const test::ToolRun json = Tool("export --json --verify " + s03 + " " + test::ShellQuote(PathOf("a").string()) +
                                    " " + test::ShellQuote(PathOf("b").string()));
    EXPECT_EQ(json.status, 0) << json.err;
    const nlohmann::json doc = test::OneJsonDocument(json);
    // One project: its document is the whole output.
    const nlohmann::json& project = doc.contains("projects") ? doc.at("projects").at(0) : doc;
    // An assertion that ends the test, because the lines below index the second export directly.
    ASSERT_EQ(project.at("exports").size(), 2u);
    EXPECT_EQ(project["exports"][1]["requestedDestination"], PathOf("b").string());
    EXPECT_EQ(project["safeToErase"]["safe"], true);
    EXPECT_EQ(project["safeToErase"]["destinations"], 2);
    for (const nlohmann::json& action : project["exports"][1]["actions"]) {
        // Only copies are held to carrying a hash and a verified mark; other kinds of action are
        // passed over.
        if (action["kind"] == "copy") {
            EXPECT_TRUE(action.contains("xxh3") && action["verified"] == true) << action.dump();
        }
    }
}

} // namespace
} // namespace tavrin
