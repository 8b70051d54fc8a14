// tavrin-convert --json as a program reading it sees it: one document for
// every run, the runs that stop included; export actions as copies; the
// outcome words of the text summary; and file names that are not UTF-8
// given back byte for byte.

#include "JsonDocument.h"
#include "PlanJson.h"
#include "ProjectRunLock.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// Runs the program with --json and holds its document against what can be observed otherwise: the
// exit status, standard error, the text summary and the files on disk. LayOut() builds a project
// folder and returns the path for the command line, Tool() runs the program, and the
// JsonDocument.h helpers parse the output and check it against the schema. One test calls DumpJson
// directly, because it needs byte sequences of its own choice. FromHex() turns the "...Bytes"
// members back into bytes wherever a name is not UTF-8.
const std::string& kOldProject = test::kOldFirmwareProjectXml;
// 99999999999 does not fit a 32-bit integer, whose largest value is 2,147,483,647, so the
// conversion stops at this track.
const std::string kNumberTooLarge =
    "<REVAVProject><TrackList><Track Name=\"Ch 99999999999\" FriendlyName=\"x\"/></TrackList></REVAVProject>";

// The bytes a "...Bytes" member gives in hexadecimal.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // Takes two digits at a time, so "e92e" gives the bytes E9 and 2E. The condition i + 1 < size
    // leaves a single last digit out, and stoi throws when a pair does not start with a hex digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Callers pass paths through ShellQuote themselves, because Tool() takes the arguments as one
// command line.
class JsonOutputTest : public test::TempDirTest {
protected:
    // The small project in `folder`, with `xml` as its project file (none
    // when empty).
    std::string LayOut(const std::string& folder, const std::string& xml = test::kSmallProjectXml,
                       const TreeSnapshot& tree = test::kSmallProjectBefore)
    {
        // Clearing the folder first lets a test lay out the same name again and again without
        // files from the round before.
        fs::remove_all(PathOf(folder));
        MakeFolder(folder);
        LayOutTree(tree, folder + "/");
        if (!xml.empty())
            WriteFile(folder + "/project.xml", xml);
        // The path is returned even when no project file was written; the "file missing" case
        // depends on that.
        return FolderOf(folder) + "project.xml";
    }

    test::ToolRun Tool(const std::string& args) { return test::RunTool(args, Root()); }
};

TEST_F(JsonOutputTest, ARunThatStopsPrintsOneDocumentWithItsError)
{
    MakeFolder("disk");
    const std::string disk = test::ShellQuote(FolderOf("disk"));
    struct Case {
        const char* what;
        std::string xml; // empty: no project file at all
        bool locked;     // another run holds the project
        int status;
    };
    // The statuses separate the reasons: 3 for a missing track list, 4 for an old project, 1 for
    // the other errors here.
    const std::vector<Case> cases = {
        {"file missing", "", false, 1},
        {"not well-formed", "<REVAVProject><TrackList></REVAVProject>", false, 1},
        {"no track list", "<REVAVProject/>", false, 3},
        {"old project", kOldProject, false, 4},
        {"track number out of range", kNumberTooLarge, false, 1},
        {"another run holds the project", test::kSmallProjectXml, true, 1},
    };
    // Lives outside the loops so that the validator starts once for the whole test: five cases of
    // six runs and the locked one with three, 33 documents.
    test::JsonDocuments documents;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = LayOut("proj", c.xml);
        const TreeSnapshot before = Snapshot();
        // Declared per case, so the lock is held through the commands of this case and released
        // before the next one lays the folder out again.
        std::unique_ptr<ProjectRunLock> busy;
        if (c.locked)
            busy = std::make_unique<ProjectRunLock>(file);
        for (const char* command : {"convert", "restore", "export"}) {
            for (const char* dry : {"", " -n"}) {
                // A dry run takes no lock: it changes nothing.
                if (c.locked && *dry)
                    continue;
                SCOPED_TRACE(std::string(command) + dry);
                // Only export takes a second operand, the destination folder.
                const std::string args = std::string(command) + dry + " --json " + test::ShellQuote(file) +
                                         (std::string(command) == "export" ? " " + disk : "");
                const test::ToolRun run = Tool(args);
                EXPECT_EQ(run.status, c.status) << run.err;
                const nlohmann::json doc = documents.Of(run);
                // Fatal, because the lines below read members of "error" and would throw without
                // it.
                ASSERT_TRUE(doc.contains("error")) << run.out;
                EXPECT_EQ(doc.at("error").at("file"), file);
                EXPECT_EQ(doc.at("file"), file);
                EXPECT_EQ(doc.at("operation"), command);
                EXPECT_EQ(doc.at("dryRun"), *dry != '\0');
                const std::string message = doc.at("error").at("message");
                EXPECT_FALSE(message.empty());
                // The added line break requires the message to end its line on standard error, so
                // a message continued with other text there would not pass.
                EXPECT_NE(run.err.find(message + "\n"), std::string::npos)
                    << "the message goes to standard error too: " << run.err;
                // A run that stops may leave "actions" out; if it is present it has to be empty.
                if (doc.contains("actions")) {
                    EXPECT_TRUE(doc.at("actions").empty()) << "nothing was done or would be";
                }
                // The snapshot covers the whole temporary root, the export destination included,
                // so a stopped run may leave no half-made folder there either.
                EXPECT_EQ(Snapshot(), before);
            }
        }
    }
}

TEST_F(JsonOutputTest, ExportActionsAreCopiesAndTheProjectFileIsNoRegionFile)
{
    const std::string file = LayOut("S01");
    MakeFolder("disk");
    const std::string args = "export --json " + test::ShellQuote(file) + " " + test::ShellQuote(FolderOf("disk"));

    // The dry run comes first: it writes nothing, so the real run still finds an empty
    // destination.
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "real run");
        const test::ToolRun run = Tool(dry ? args + " -n" : args);
        EXPECT_EQ(run.status, 0) << run.err;
        const nlohmann::json doc = test::OneJsonDocument(run);
        EXPECT_EQ(doc.at("operation"), "export");
        EXPECT_EQ(doc.at("outcome"), dry ? "ready" : "exported");
        const nlohmann::json& actions = doc.at("actions");
        // Three region files and the project file. The size is checked fatally because the entries
        // are then read by index.
        ASSERT_EQ(actions.size(), 4u) << doc.dump();
        for (const auto& action : actions) {
            EXPECT_EQ(action.at("kind"), "copy") << action.dump();
            EXPECT_EQ(action.at("status"), dry ? "ready" : "done") << action.dump();
        }
        // The region entries must lack the member altogether; a value of false would fail too. The
        // project file comes last.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_FALSE(actions.at(i).contains("projectFile")) << actions.at(i).dump();
        EXPECT_EQ(actions.at(3).at("from"), "project.xml");
        EXPECT_EQ(actions.at(3).at("projectFile"), true);
        const nlohmann::json& summary = doc.at("summary");
        // The summary counts region files only, so it says 3 where the list of actions has 4
        // entries.
        EXPECT_EQ(summary.at("moves"), 3) << "three region files; the project file is none";
        EXPECT_EQ(summary.at(dry ? "ready" : "done"), 3);
    }
    EXPECT_EQ(Snapshot("S01/Ch1").size(), 2u) << "an export moves nothing";
    EXPECT_EQ(ReadFile("disk/S01/001/02 Gtr_1.wav"), "c2r1");
}

// Each project's outcome in the JSON is the word of its line in the text
// summary, for dry and real runs alike.
TEST_F(JsonOutputTest, OutcomeWordsAreThoseOfTheTextSummary)
{
    // Five projects chosen to end differently: complete, with a single region file, from the old
    // firmware, without a track list, and with a track number out of range.
    const std::vector<std::string> files = {
        LayOut("card/ready"),
        LayOut("card/partly", test::kSmallProjectXml, {{"Ch1/Region_1.wav", "a"}}),
        LayOut("card/old", kOldProject),
        LayOut("card/none", "<REVAVProject/>"),
        LayOut("card/number", kNumberTooLarge),
    };
    const fs::path card = PathOf("card");
    const fs::path saved = Root() / "saved";
    // A copy outside the card folder, so that each run can start from the same tree at the same
    // paths; the paths are part of the compared lines.
    fs::copy(card, saved, fs::copy_options::recursive);
    std::string operands;
    for (const std::string& file : files)
        operands += " " + test::ShellQuote(file);

    for (const char* mode : {"convert -n", "restore -n", "convert"}) {
        SCOPED_TRACE(mode);
        // The text summary's lines: "  <outcome> <status>  <file>".
        const test::ToolRun text = Tool(std::string(mode) + operands);
        // The text run of a real conversion has moved the files. Without putting them back, the
        // JSON run would see converted projects and report other outcomes.
        fs::remove_all(card);
        fs::copy(saved, card, fs::copy_options::recursive);
        const test::ToolRun json = Tool(std::string(mode) + " --json" + operands);
        EXPECT_EQ(json.status, text.status);
        const nlohmann::json doc = test::OneJsonDocument(json);
        ASSERT_EQ(doc.at("projects").size(), files.size()) << json.out;
        std::set<std::string> words;
        for (const auto& project : doc.at("projects")) {
            char line[512];
            // Rebuilds the summary line from the JSON members: the outcome padded to 14
            // characters, the status right-aligned in 3, then the file. One search thus compares
            // the three values together.
            std::snprintf(line, sizeof line, "  %-14s %3d  %s\n", project.at("outcome").get<std::string>().c_str(),
                          project.at("exitStatus").get<int>(), project.at("file").get<std::string>().c_str());
            EXPECT_NE(text.out.find(line), std::string::npos) << line << "not in\n" << text.out;
            words.insert(project.at("outcome"));
            // A dry run must not claim finished work, whatever the project looks like.
            if (std::string(mode) != "convert") {
                EXPECT_NE(project.at("outcome"), "converted");
                EXPECT_NE(project.at("outcome"), "done");
            }
        }
        // A restore is not held to this count; only the two convert modes have to tell the five
        // projects apart.
        if (std::string(mode) != "restore -n") {
            EXPECT_EQ(words.size(), files.size()) << "five different outcomes";
        }
        fs::remove_all(card);
        fs::copy(saved, card, fs::copy_options::recursive);
    }
}

TEST(DumpJsonTest, StringsThatAreNotUtf8KeepTheirBytesBesideThem)
{
    struct Case {
        const char* what;
        std::string text;
        std::string readable; // empty: valid UTF-8, given as it is
    };
    // EF BF BD is U+FFFD, and one stands for each byte that cannot be decoded: the three bytes of
    // the surrogate give three. F4 8F BF BF is U+10FFFF, the last valid code point, while F4 90 80
    // 80 lies just above it.
    const std::vector<Case> cases = {
        {"ASCII, a backslash, controls", "a\\b\t\"c\"", ""},
        {"two to four bytes", "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x8E\xB5", ""},
        {"highest code point", "\xF4\x8F\xBF\xBF", ""},
        {"Latin-1 byte", "Sess\xE4on", "Sess\xEF\xBF\xBDon"},
        {"lone continuation byte", "\x80x", "\xEF\xBF\xBDx"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut short at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid then invalid", "\xC3\xA4\xFF", "\xC3\xA4\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The text stands once at the top and once in an object inside an array, so the handling
        // must reach nested objects too.
        const nlohmann::json in = {{"file", c.text}, {"actions", {{{"from", c.text}, {"kind", "move"}}}}};
        // Parsing is a check in itself: the parser throws on ill-formed UTF-8, so raw bytes left
        // in the dump would end the test here.
        const nlohmann::json out = nlohmann::json::parse(DumpJson(in));
        for (const nlohmann::json* object : {&out, &out.at("actions").at(0)}) {
            const std::string key = object == &out ? "file" : "from";
            if (c.readable.empty()) {
                EXPECT_EQ(object->at(key), c.text);
                // A valid string must not get the extra member, so its presence tells a reader
                // that the readable text is not exact.
                EXPECT_FALSE(object->contains(key + "Bytes"));
            } else {
                EXPECT_EQ(object->at(key), c.readable);
                ASSERT_TRUE(object->contains(key + "Bytes"));
                const std::string hex = object->at(key + "Bytes");
                // Only lower-case digits are accepted; FromHex() would also take upper-case ones,
                // so this has to be checked apart from it.
                EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
                EXPECT_EQ(FromHex(hex), c.text);
            }
        }
        EXPECT_EQ(out.at("actions").at(0).at("kind"), "move");
    }
}

#ifndef _WIN32
// A project folder whose name is no UTF-8 (a card written by a system in
// Latin-1): a reader of the document finds the very folder and file again.
TEST_F(JsonOutputTest, APathThatIsNotUtf8ComesBackByteForByte)
{
    // E4 would need continuation bytes after it and FF does not occur in UTF-8, so the name has
    // two undecodable bytes and shows two replacement characters below.
    const std::string folder = "Sess\xE4on \xFF";
    const std::string file = LayOut(folder);
    const std::string real = FolderOf(folder);

    const test::ToolRun dry = Tool("convert -n --json " + test::ShellQuote(file));
    EXPECT_EQ(dry.status, 0) << dry.err;
    const nlohmann::json planned = test::OneJsonDocument(dry);
    EXPECT_NE(planned.at("project").get<std::string>().find("Sess\xEF\xBF\xBDon \xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(FromHex(planned.at("projectBytes")), real);
    EXPECT_EQ(FromHex(planned.at("fileBytes")), file);
    EXPECT_FALSE(planned.at("actions").at(0).contains("pathBytes")) << "names from the project file are UTF-8";

    // The bytes lead to the file itself.
    const std::string again = FromHex(planned.at("projectBytes")) + "project.xml";
    // The path on this command line comes from the document alone, so the run succeeds only if the
    // hexadecimal form leads back to the folder on disk.
    const test::ToolRun converted = Tool("convert --json " + test::ShellQuote(again));
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(FromHex(test::OneJsonDocument(converted).at("projectBytes")), real);
    EXPECT_EQ(ReadFile(folder + "/001/02 Gtr_1.wav"), "c2r1");

    // An error about such a file names it the same way.
    const std::string missing = real + "gone\xE9.xml";
    const test::ToolRun error = Tool("restore --json " + test::ShellQuote(missing));
    EXPECT_EQ(error.status, 1);
    const nlohmann::json stopped = test::OneJsonDocument(error);
    // The name stands both in the error and at the top of the document, and both places have to
    // carry its bytes.
    EXPECT_EQ(FromHex(stopped.at("error").at("fileBytes")), missing);
    EXPECT_EQ(FromHex(stopped.at("fileBytes")), missing);
}
#endif

} // namespace
} // namespace tavrin
