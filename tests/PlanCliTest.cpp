// tavrin-convert's dry runs, restore and JSON output, as a user runs them.

#include "JsonDocument.h"
#include "Recordings.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// Runs the command-line tool on a small project laid out in a temporary folder and checks its exit
// status, both output streams, its JSON document and the files it leaves. A test calls LayOut
// first, because that sets folder_, from which Tool builds the project file argument. It then
// compares the tool's text or JSON with an exact expectation, and the folder with a snapshot or a
// known tree. Dry runs must leave the folder as it was and save no log; real runs must move the
// files and save one.
class PlanCliTest : public test::TempDirTest {
protected:
    // Can be called repeatedly in one test: removing the whole folder first keeps converted files
    // and saved logs of one round out of the next. Files in `tree` are named relative to the
    // project folder.
    void LayOut(const TreeSnapshot& tree, const std::string& xml = test::kSmallProjectXml)
    {
        fs::remove_all(PathOf("proj"));
        MakeFolder("proj");
        LayOutTree(tree, "proj/");
        WriteFile("proj/project.xml", xml);
        folder_ = FolderOf("proj");
    }

    // `args` goes in unquoted, so it may hold a command and several options; the project file
    // follows it, quoted. A command that takes something after the project file, as export does,
    // has to call RunTool itself.
    test::ToolRun Tool(const std::string& args)
    {
        return test::RunTool(args + " " + test::ShellQuote(folder_ + "project.xml"), Root());
    }

    // Looks only at the top level of the project folder, for names that start with `prefix`. The
    // order of the result is unspecified, so take an element by index only once the count is known
    // to be one.
    std::vector<std::string> LogFiles(const std::string& prefix) const
    {
        std::vector<std::string> logs;
        for (const auto& entry : fs::directory_iterator(PathOf("proj")))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                logs.push_back(entry.path().filename().string());
        return logs;
    }

    TreeSnapshot Recordings() const { return test::Recordings(PathOf("proj")); }

    std::string folder_;
};

TEST_F(PlanCliTest, DryRunPrintsThePlanAndChangesNothing)
{
    TreeSnapshot tree = test::kSmallProjectBefore;
    // Occupies the converted name of Ch2/Region_1.wav. It also makes 001/ exist beforehand, which
    // is why the expected table has a mkdir for 002/ but none for 001/.
    tree["001/02 Gtr_1.wav"] = "in the way";
    LayOut(tree);
    const TreeSnapshot before = Snapshot("proj");
    for (const char* option : {"-n", "--dry-run"}) {
        SCOPED_TRACE(option);
        const test::ToolRun run = Tool(std::string("convert ") + option);
        EXPECT_EQ(run.status, 5) << run.err;
        // The conflict is told by the exit status and the table alone; the error stream stays
        // empty.
        EXPECT_EQ(run.err, "");
        // The region files are a few bytes each, no recordings: their
        // headers cannot be read, and the plan says so.
        EXPECT_EQ(run.out, "STATUS        ACTION  LENGTH  HEADER      FROM              TO\n"
                           "ready         move    -       unreadable  Ch1/Region_1.wav  001/01 Vox_1.wav\n"
                           "ready         mkdir   -       -           -                 002/\n"
                           "ready         move    -       unreadable  Ch1/Region_2.wav  002/01 Vox_2.wav\n"
                           "ready         rmdir   -       -           -                 Ch1/\n"
                           "target taken  move    -       unreadable  Ch2/Region_1.wav  001/02 Gtr_1.wav\n"
                           "not empty     rmdir   -       -           -                 Ch2/\n"
                           "\n"
                           "3 region files: 2 would move, 0 missing, 1 in conflict, 0 already in place, 0 blocked\n"
                           "3 region files to look at: 3 unreadable headers\n");
        EXPECT_EQ(Snapshot("proj"), before) << "a dry run changes nothing and saves no log";
    }
}

TEST_F(PlanCliTest, AnExportsDryRunCountsTheRegionFilesAndTellsTheProjectFileApart)
{
    LayOut(test::kSmallProjectBefore);
    MakeFolder("dest");
    const test::ToolRun run =
        test::RunTool("export -n " + test::ShellQuote(folder_ + "project.xml") + " " +
                          test::ShellQuote(test::U8(PathOf("dest"))),
                      Root());
    EXPECT_EQ(run.status, 0) << run.err;
    // Four rows are copies, but the totals say 3, as the project file has a line of its own. An
    // export lists no folders to make or remove, although the destination starts out empty.
    EXPECT_EQ(run.out, "STATUS  ACTION             LENGTH  HEADER      FROM              TO\n"
                       "ready   copy               -       unreadable  Ch1/Region_1.wav  001/01 Vox_1.wav\n"
                       "ready   copy               -       unreadable  Ch1/Region_2.wav  002/01 Vox_2.wav\n"
                       "ready   copy               -       unreadable  Ch2/Region_1.wav  001/02 Gtr_1.wav\n"
                       "ready   copy project file  -       -           project.xml       project.xml\n"
                       "\n"
                       "3 region files: 3 would be copied, 0 missing, 0 in conflict, 0 already in place, 0 blocked\n"
                       "project file: would be copied\n"
                       "3 region files to look at: 3 unreadable headers\n");
}

TEST_F(PlanCliTest, DryRunExitsAsTheRealRunWould)
{
    struct Case {
        const char* what;
        // The files on disk before the run; `status` below is the exit status expected of convert,
        // not of restore.
        TreeSnapshot tree;
        std::string xml;
        int status;
    };
    // The statuses tell the causes apart: 5 for a region file that is not there
    // (Ch1/Region_2.wav), 3 for a project without a track list, 4 for a track without a
    // FriendlyName, and 1 for a channel number, 99999999999, beyond a 32-bit integer.
    const std::vector<Case> cases = {
        {"everything ready", test::kSmallProjectBefore, test::kSmallProjectXml, 0},
        {"converted before", test::kSmallProjectConverted, test::kSmallProjectXml, 0},
        {"a file missing", {{"Ch1/Region_1.wav", "a"}, {"Ch2/Region_1.wav", "b"}}, test::kSmallProjectXml, 5},
        {"no track list", test::kSmallProjectBefore, "<REVAVProject/>", 3},
        {"old project", test::kSmallProjectBefore, "<REVAVProject><TrackList><Track Name=\"Ch 1\"/></TrackList></REVAVProject>", 4},
        {"number too large", test::kSmallProjectBefore,
         "<REVAVProject><TrackList><Track Name=\"Ch 99999999999\" FriendlyName=\"x\"/></TrackList></REVAVProject>", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* command : {"convert", "restore"}) {
            SCOPED_TRACE(command);
            // Laid out afresh for each command, so restore does not start from what convert left.
            // The dry run must come before the real one, which may change the tree they share.
            LayOut(c.tree, c.xml);
            const test::ToolRun dry = Tool(std::string(command) + " -n");
            const test::ToolRun real = Tool(command);
            EXPECT_EQ(dry.status, real.status) << dry.err << real.err;
            // For restore only the agreement between dry and real run is checked, since the table
            // holds no status for it.
            if (std::string(command) == "convert") {
                EXPECT_EQ(dry.status, c.status);
            }
        }
    }
}

TEST_F(PlanCliTest, RestorePutsTheProjectBackAndSavesItsOwnLog)
{
    LayOut(test::kSmallProjectBefore);
    // Asserted rather than expected, as the rest of the test means nothing unless the conversion
    // worked.
    ASSERT_EQ(Tool("convert").status, 0);
    ASSERT_EQ(Recordings(), test::kSmallProjectConverted);

    const test::ToolRun restore = Tool("restore");
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(restore.out, "Path = " + folder_ + "\n" + std::string(44, '-') + test::Host("\nSubfolderName = Ch1/\n") +
                               std::string(44, '-') + test::Host("\nSubfolderName = Ch2/\n") + std::string(44, '-') +
                               "\n");
    EXPECT_EQ(Recordings(), test::kSmallProjectBefore);
    ASSERT_EQ(LogFiles("Tavrin-Converter-Restore-Logfile ").size(), 1u);
    // The log holds the same lines as the standard output above, but ends them with CR LF instead
    // of LF.
    EXPECT_EQ(ReadFile("proj/" + LogFiles("Tavrin-Converter-Restore-Logfile ")[0]),
              "Path = " + folder_ + "\r\n" + std::string(44, '-') + "\r\n" + test::Host("SubfolderName = Ch1/") + "\r\n" +
                  std::string(44, '-') + "\r\n" + test::Host("SubfolderName = Ch2/") + "\r\n" + std::string(44, '-') + "\r\n");

    // Nothing left to restore: nothing changes, no second log.
    const test::ToolRun again = Tool("restore");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "tavrin-convert: " + folder_ + "project.xml: nothing to restore; no log saved\n");
    EXPECT_EQ(LogFiles("Tavrin-Converter-Restore-Logfile ").size(), 1u);
    // The two prefixes do not overlap, so this counts the conversion's log alone: the restore
    // neither removed it nor added another.
    EXPECT_EQ(LogFiles("Tavrin-Converter-Logfile ").size(), 1u);
}

// The document's shape: every field there, of the right type, and nothing
// the schema does not know.
void ExpectSchema(const nlohmann::json& doc, const std::string& operation, bool dryRun, const std::string& project)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on. A field that is
    // missing altogether makes at() throw, which fails the test as well.
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.at("operation"), operation);
    EXPECT_EQ(doc.at("dryRun"), dryRun);
    EXPECT_EQ(doc.at("project"), project);
    EXPECT_TRUE(doc.at("outcome").is_string());
    ASSERT_TRUE(doc.at("actions").is_array());
    ASSERT_TRUE(doc.at("summary").is_object());
    for (const auto& [key, value] : doc.at("summary").items())
        EXPECT_TRUE(key == "audio" ? value.is_object() : value.is_number_unsigned()) << key;
    // Copies are not among the kinds, so this check suits convert and restore but not an export's
    // document.
    const std::set<std::string> kinds = {"move", "mkdir", "rmdir"};
    for (const auto& action : doc.at("actions")) {
        ASSERT_TRUE(action.is_object());
        const std::string kind = action.at("kind");
        EXPECT_TRUE(kinds.contains(kind)) << kind;
        EXPECT_TRUE(action.at("status").is_string());
        std::set<std::string> keys;
        for (const auto& [key, value] : action.items()) {
            keys.insert(key);
            EXPECT_TRUE(key == "audio" ? value.is_object() : value.is_string()) << key;
        }
        // Both keys are optional, so they are dropped before the exact comparison of key sets;
        // their types were checked in the loop above.
        keys.erase("reason");
        keys.erase("audio");
        const std::set<std::string> expected = kind == "move" ? std::set<std::string> {"kind", "from", "to", "status"}
                                                              : std::set<std::string> {"kind", "path", "status"};
        EXPECT_EQ(keys, expected);
    }
}

TEST_F(PlanCliTest, JsonDescribesEveryActionWithItsStatus)
{
    // Names with quotes, UTF-8, a tab and a line feed (where file names may
    // hold them): exact bytes, escaped only by the JSON itself.
#ifdef _WIN32
    const std::string odd = "x", oddXml = "x";
#else
    // The XML spells the tab and line feed as character references, because a parser turns literal
    // ones in an attribute into spaces.
    const std::string odd = "\tx\n", oddXml = "&#9;x&#10;";
#endif
    const std::string xml = "<REVAVProject><TrackList>"
                            "<Track Name=\"St\xC3\xA4rke 1\" FriendlyName=\"&quot;Vox&quot;" + oddXml + "\">"
                            "<Region Name=\"Region_1.wav\"/><Region Name=\"Region_2.wav\"/></Track>"
                            "</TrackList></REVAVProject>";
    // Only the first of the two regions exists on disk, so the second is reported missing and the
    // exit status is 5 throughout.
    LayOut({{"St\xC3\xA4rke1/Region_1.wav", "r1"}}, xml);
    // Take 1, track 1: the quotes of the friendly name become hyphens, while the tab and line feed
    // are kept.
    const std::string converted = "001/01 -Vox-" + odd + "_1.wav";

    const test::ToolRun dry = Tool("convert -n --json");
    EXPECT_EQ(dry.status, 5);
    const nlohmann::json planned = test::OneJsonDocument(dry);
    ExpectSchema(planned, "convert", true, folder_);
    // The "to" fields are filled in below, as their bytes differ by platform. No mkdir is expected
    // for 002/, since the only file meant for it is missing.
    nlohmann::json expectedActions = nlohmann::json::parse(R"([
                  {"kind": "mkdir", "path": "001/", "status": "ready"},
                  {"kind": "move", "from": "St\u00e4rke1/Region_1.wav", "to": "", "status": "ready"},
                  {"kind": "move", "from": "St\u00e4rke1/Region_2.wav", "to": "", "status": "missing"},
                  {"kind": "rmdir", "path": "St\u00e4rke1/", "status": "ready"}])");
    expectedActions[1]["to"] = converted;
    expectedActions[2]["to"] = "002/01 -Vox-" + odd + "_2.wav";
    // The file there is two bytes, no recording; the missing one has no facts.
    expectedActions[1]["audio"] = {{"container", "wav"}, {"sampleRate", 0}, {"channels", 0}, {"bitsPerSample", 0},
                                   {"frames", 0},        {"seconds", 0.0},  {"header", "unreadable"}};
    EXPECT_EQ(planned.at("actions"), expectedActions);
    // Three actions are ready, but the summary counts region files, so the mkdir and rmdir are
    // left out.
    EXPECT_EQ(planned.at("summary").at("ready"), 1);
    EXPECT_EQ(planned.at("summary").at("missing"), 1);
    EXPECT_TRUE(LogFiles("Tavrin-Converter-").empty());

    const test::ToolRun real = Tool("convert --json");
    EXPECT_EQ(real.status, 5);
    const nlohmann::json done = test::OneJsonDocument(real);
    ExpectSchema(done, "convert", false, folder_);
    std::vector<std::string> statuses;
    for (const auto& action : done.at("actions"))
        statuses.push_back(action.at("status"));
    EXPECT_EQ(statuses, (std::vector<std::string> {"done", "done", "missing", "done"}));
    EXPECT_EQ(done.at("summary").at("done"), 1);
    EXPECT_EQ(ReadFile("proj/" + converted), "r1");
    EXPECT_EQ(LogFiles("Tavrin-Converter-Logfile ").size(), 1u) << "a real run saves its log";

    const test::ToolRun restore = Tool("restore --json");
    EXPECT_EQ(restore.status, 5) << restore.err; // Region_2 was never there
    const nlohmann::json back = test::OneJsonDocument(restore);
    ExpectSchema(back, "restore", false, folder_);
    // The conversion removed the emptied channel folder, so restore has to make it again before it
    // can move the file back.
    EXPECT_EQ(back.at("actions").at(0).at("kind"), "mkdir");
    EXPECT_EQ(back.at("actions").at(0).at("status"), "done");
    EXPECT_EQ(back.at("actions").at(1).at("from"), converted);
    EXPECT_EQ(back.at("actions").at(1).at("status"), "done");
    EXPECT_EQ(ReadFile("proj/St\xC3\xA4rke1/Region_1.wav"), "r1");
}

TEST_F(PlanCliTest, OptionsGoWithTheRightCommands)
{
    LayOut(test::kSmallProjectBefore);
    // The first two give tree an option that belongs to other commands; the last is an option no
    // command knows.
    for (const char* args : {"tree -n", "tree --json", "convert --frobnicate"}) {
        SCOPED_TRACE(args);
        const test::ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("Try 'tavrin-convert --help'"), std::string::npos) << run.err;
    }
    // `convert --frobnicate` must be refused before anything is moved, not after.
    EXPECT_EQ(Recordings(), test::kSmallProjectBefore);
}

} // namespace
} // namespace tavrin
