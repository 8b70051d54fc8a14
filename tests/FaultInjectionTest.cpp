// File-system faults during a conversion, while the log file is written and
// while a project file is read: each call of the platform layer is made to
// fail, or another program changes the disk just before it. Whatever fails,
// every file is still there exactly once with its content, and the log and
// the errors say what really happened.

#include "ConvertProject.h"
#include "Error.h"
#include "LogFile.h"
#include "LogLines.h"
#include "ProjectFileBytes.h"
#include "XmlDoc.h"

#include "ScriptedFaults.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tavrin {
namespace {

using platform::Fault;
using platform::Service;
using test::FaultRule;
using test::ScriptedFaults;
using test::TreeSnapshot;

// Separator line of the log: one follows the path line, and one closes the block of each track
// folder.
const std::string kSep(44, '-');

const std::string& kProject = test::kSmallProjectXml;
const TreeSnapshot& kBefore = test::kSmallProjectBefore;
const TreeSnapshot& kConverted = test::kSmallProjectConverted;

// Turns a fault into the text the log is expected to give for it, so that the tables need no
// system wording of their own.
std::string Reason(Fault fault)
{
    return test::ReasonFor(fault);
}

// One conversion under faults: the rules in force, the log they must lead to and the tree they
// must leave behind. The rules are a function because some need the real project folder, which is
// known only once the fixture runs.
struct ConvertFaultCase {
    std::string name;
    // Rules for a project folder P (with its trailing separator).
    std::function<std::vector<FaultRule>(const std::string& P)> rules;
    // The log lines between the path line and the end; "{P}" stands for the
    // project folder.
    std::vector<std::string> lines;
    // The complete tree, folders included: a folder is an entry that ends in "/" with empty
    // content. A left-over empty folder therefore fails the comparison just as a lost file does.
    TreeSnapshot after;
    bool fileUnderTwoNames = false; // the one case where a file may be seen twice
};

// Replaces every "{P}" in an expected line. With the folder "/tmp/proj/", the text "{P}001/01
// Vox_1.wav" becomes "/tmp/proj/001/01 Vox_1.wav".
std::string Expand(std::string text, const std::string& folder)
{
    // The search resumes behind the inserted folder, so a folder whose own name contains "{P}" is
    // not expanded again without end.
    for (auto pos = text.find("{P}"); pos != std::string::npos; pos = text.find("{P}", pos + folder.size()))
        text.replace(pos, 3, folder);
    return text;
}

// What another program might do to the disk just before one of our calls.
std::function<void(const std::string&)> PutFileAt(const std::string& content)
{
    // The content is captured by copy, because the action runs long after the argument is gone.
    // The path comes from the intercepted call, so the intruder lands exactly where the file was
    // about to go.
    return [content](const std::string& path) { test::WriteBytes(path, content); };
}

// Unlike PutFileAt, this ignores the path of the intercepted call: both ends of the move are fixed
// when the rule is made.
std::function<void(const std::string&)> MoveAway(const std::string& from, const std::string& to)
{
    return [from, to](const std::string&) { test::fs::rename(from, to); };
}

// The log of a conversion in which every move succeeds: moved files get no line of their own, so
// each folder shows just its heading and the separator.
const std::vector<std::string> kAllMovedLines = {
    test::Host("SubfolderName = Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep,
};

std::vector<ConvertFaultCase> ConvertFaultCases()
{
    // Builds the expected line for a refused move. "{P}" stays in the text until Expand fills it
    // in, and only the target goes through Host, since the region is a bare file name.
    const auto notMoved = [](const std::string& region, const std::string& target, const std::string& why) {
        return "NotMoved :  \"" + region + "\" -> \"{P}" + test::Host(target) + "\" (" + why + ")";
    };
    // Makes every plain rename report that it is not supported, which forces the fallbacks. The
    // lambdas below take it by copy with [=], because they are called after this function has
    // returned.
    const auto noRenameNoReplace = FaultRule {Service::Rename, "", Fault::NotSupported};
    return {
        {"region folder refused",
         [](const std::string&) { return std::vector<FaultRule> {{Service::MakeFolder, "/001", Fault::AccessDenied}}; },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_1.wav", "001/01 Vox_1.wav", "folder not created"),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"),
          notMoved("Region_1.wav", "001/02 Gtr_1.wav", "folder not created"), test::Host("Folder not found (or not empty) : Ch2/"),
          kSep},
         {{"Ch1/", ""},
          {"Ch1/Region_1.wav", "c1r1"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "c1r2"},
          {"Ch2/", ""},
          {"Ch2/Region_1.wav", "c2r1"}}},
        {"move refused",
         [](const std::string&) {
             // Just one move is refused. Ch1/ must stay because Region_1.wav is still in it, while
             // Region_2.wav and the whole of Ch2/ are converted as usual.
             return std::vector<FaultRule> {{Service::Rename, "/01 Vox_1.wav", Fault::AccessDenied}};
         },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_1.wav", "001/01 Vox_1.wav", Reason(Fault::AccessDenied)),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1/", ""},
          {"Ch1/Region_1.wav", "c1r1"},
          {"001/", ""},
          {"001/02 Gtr_1.wav", "c2r1"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "c1r2"}}},
        {"read-only file system",
         [](const std::string&) { return std::vector<FaultRule> {{Service::Rename, "", Fault::ReadOnly}}; },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_1.wav", "001/01 Vox_1.wav", Reason(Fault::ReadOnly)),
          notMoved("Region_2.wav", "002/01 Vox_2.wav", Reason(Fault::ReadOnly)), test::Host("Folder not found (or not empty) : Ch1/"), kSep,
          test::Host("SubfolderName = Ch2/"), notMoved("Region_1.wav", "001/02 Gtr_1.wav", Reason(Fault::ReadOnly)),
          test::Host("Folder not found (or not empty) : Ch2/"), kSep},
         kBefore}, // the region folders made for the refused moves are removed again
        {"target appears between the check and the move",
         [](const std::string&) {
             // Fault::None with an action lets the real call go ahead after the disk was changed.
             // The move must then find the name taken and keep the intruder's content; an earlier
             // check for existence cannot ensure that.
             return std::vector<FaultRule> {{Service::Rename, "/01 Vox_1.wav", Fault::None, PutFileAt("intruder")}};
         },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_1.wav", "001/01 Vox_1.wav", "target exists"),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1/", ""},
          {"Ch1/Region_1.wav", "c1r1"},
          {"001/", ""},
          {"001/01 Vox_1.wav", "intruder"},
          {"001/02 Gtr_1.wav", "c2r1"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "c1r2"}}},
        {"source taken away between the check and the move",
         [](const std::string& P) {
             // The recording leaves Ch1/ but stays inside the project as Taken.wav, so the count
             // of contents still holds. Ch1/ ends up empty and is removed, hence no "Folder not
             // found (or not empty)" line here.
             return std::vector<FaultRule> {
                 {Service::Rename, "/01 Vox_1.wav", Fault::None, MoveAway(P + "Ch1/Region_1.wav", P + "Taken.wav")}};
         },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_1.wav", "001/01 Vox_1.wav", Reason(Fault::NotFound)), kSep,
          test::Host("SubfolderName = Ch2/"), kSep},
         {{"Taken.wav", "c1r1"},
          {"001/", ""},
          {"001/02 Gtr_1.wav", "c2r1"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "c1r2"}}},
        {"source cannot be examined",
         [](const std::string&) {
             // A source that cannot be examined is reported with the system's reason and stays
             // where it is. The expected tree has no 002/, since no recording got there.
             return std::vector<FaultRule> {{Service::Stat, "/Ch1/Region_2.wav", Fault::IoError}};
         },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_2.wav", "002/01 Vox_2.wav", Reason(Fault::IoError)),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep,
          test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1/", ""},
          {"Ch1/Region_2.wav", "c1r2"},
          {"001/", ""},
          {"001/01 Vox_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "c2r1"}}},
        {"track folder not removable",
         [](const std::string&) {
             // Both recordings have left Ch1/ by now, so the log reports the folder although every
             // move succeeded.
             return std::vector<FaultRule> {{Service::RemoveFolder, "/Ch1/", Fault::AccessDenied}};
         },
         {test::Host("SubfolderName = Ch1/"), test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         [] {
             // Starts from the fully converted tree, so that the remaining empty Ch1/ is the sole
             // difference.
             TreeSnapshot after = kConverted;
             after["Ch1/"] = "";
             return after;
         }()},
        {"no never-replacing rename: link and unlink instead",
         [=](const std::string&) { return std::vector<FaultRule> {noRenameNoReplace, {Service::Link, ""}}; },
         kAllMovedLines, kConverted},
        {"link and unlink: target appears before the link",
         [=](const std::string&) {
             // The intruder takes the name just before the link is made. The link must fail rather
             // than replace it, so Region_1.wav stays in Ch2/ and that folder is kept.
             return std::vector<FaultRule> {noRenameNoReplace,
                                            {Service::Link, "/02 Gtr_1.wav", Fault::None, PutFileAt("intruder")}};
         },
         {test::Host("SubfolderName = Ch1/"), kSep, test::Host("SubfolderName = Ch2/"),
          notMoved("Region_1.wav", "001/02 Gtr_1.wav", "target exists"), test::Host("Folder not found (or not empty) : Ch2/"),
          kSep},
         {{"001/", ""},
          {"001/01 Vox_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "intruder"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "c1r2"},
          {"Ch2/", ""},
          {"Ch2/Region_1.wav", "c2r1"}}},
        {"link and unlink: old name cannot be removed",
         [=](const std::string&) {
             // The link has already given the file its second name when removing the old one
             // fails. The new name must then be taken back: the file is expected under Ch1/ alone,
             // and 002/ is gone again.
             return std::vector<FaultRule> {noRenameNoReplace,
                                            {Service::Unlink, "/Ch1/Region_2.wav", Fault::AccessDenied}};
         },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_2.wav", "002/01 Vox_2.wav", Reason(Fault::AccessDenied)),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1/", ""},
          {"Ch1/Region_2.wav", "c1r2"},
          {"001/", ""},
          {"001/01 Vox_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "c2r1"}}},
        {"link and unlink: neither name can be removed",
         [=](const std::string&) {
             // Here taking back the new name fails as well, so the recording really is under both
             // names and the log has to say so. The closing true switches off the exactly-once
             // check for this case.
             return std::vector<FaultRule> {noRenameNoReplace,
                                            {Service::Unlink, "/Ch1/Region_2.wav", Fault::AccessDenied},
                                            {Service::Unlink, "/002/01 Vox_2.wav", Fault::AccessDenied}};
         },
         {test::Host("SubfolderName = Ch1/"),
          notMoved("Region_2.wav", "002/01 Vox_2.wav", Reason(Fault::AccessDenied) + "; the file is now under both names"),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1/", ""},
          {"Ch1/Region_2.wav", "c1r2"},
          {"001/", ""},
          {"001/01 Vox_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "c2r1"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "c1r2"}},
         true},
        {"no hard links either: claim the name, then rename",
         [=](const std::string&) {
             // The RenameChecked rule carries no fault. It is there so that AllRulesHit proves
             // this last fallback was really used, as the converted tree alone would look the same
             // after an ordinary rename.
             return std::vector<FaultRule> {
                 noRenameNoReplace, {Service::Link, "", Fault::NoHardLinks}, {Service::RenameChecked, ""}};
         },
         kAllMovedLines, kConverted},
        {"claim and rename: target appears before the claim",
         [=](const std::string&) {
             // The intruder arrives before the name is claimed, so the claim must fail and leave
             // the intruder's content alone.
             return std::vector<FaultRule> {noRenameNoReplace, {Service::Link, "", Fault::NoHardLinks},
                                            {Service::RenameChecked, "/01 Vox_2.wav", Fault::None,
                                             PutFileAt("intruder")}};
         },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_2.wav", "002/01 Vox_2.wav", "target exists"),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1/", ""},
          {"Ch1/Region_2.wav", "c1r2"},
          {"001/", ""},
          {"001/01 Vox_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "c2r1"},
          {"002/", ""},
          {"002/01 Vox_2.wav", "intruder"}}},
        {"claim and rename: refused",
         [=](const std::string&) {
             // The refusal must leave no trace of the claim: neither a file at the target name nor
             // the folder 002/ is in the expected tree.
             return std::vector<FaultRule> {noRenameNoReplace, {Service::Link, "", Fault::NoHardLinks},
                                            {Service::RenameChecked, "/01 Vox_2.wav", Fault::AccessDenied}};
         },
         {test::Host("SubfolderName = Ch1/"), notMoved("Region_2.wav", "002/01 Vox_2.wav", Reason(Fault::AccessDenied)),
          test::Host("Folder not found (or not empty) : Ch1/"), kSep, test::Host("SubfolderName = Ch2/"), kSep},
         {{"Ch1/", ""},
          {"Ch1/Region_2.wav", "c1r2"},
          {"001/", ""},
          {"001/01 Vox_1.wav", "c1r1"},
          {"001/02 Gtr_1.wav", "c2r1"}}},
    };
}

// Gives each test a small unconverted project in "proj/", and beside it a file that no conversion
// may touch.
class FaultInjectionTest : public test::TempDirTest {
protected:
    // Also called by hand between cases, so it has to be able to run repeatedly within one test.
    void SetUp() override
    {
        LayOutTree(kBefore, "proj/");
        WriteFile("outside/keep.wav", "outside");
        project_ = FolderOf("proj");
    }

    // The project folder with its trailing separator, so file names can be appended directly.
    std::string project_;
};

// Runs each case on a fresh project and checks the outcome, the log, the tree and the contents
// independently of each other.
TEST_F(FaultInjectionTest, EveryFileStaysExactlyOnceAndTheLogTellsWhatHappened)
{
    // Taken once before all cases; a change outside the project made by any case shows up in the
    // comparison at the end of its round.
    const TreeSnapshot outside = Snapshot("outside");
    for (const auto& c : ConvertFaultCases()) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Windows moves with MoveFileExW, which never replaces on any file
        // system: the link + unlink and claim + rename fallbacks are the
        // POSIX branch's, and so are the cases that fail their steps.
        const auto rules = c.rules("");
        // Only the service and fault of each rule matter for this choice, so an empty project
        // folder is enough to build the rules.
        if (std::any_of(rules.begin(), rules.end(), [](const FaultRule& rule) {
                return rule.service == Service::Link || rule.service == Service::Unlink ||
                       rule.service == Service::RenameChecked || rule.service == Service::RenameOverClaim ||
                       (rule.service == Service::Rename && rule.fault == Fault::NotSupported);
            }))
            continue;
#endif
        // A fresh project for each case.
        test::fs::remove_all(PathOf("proj"));
        // GoogleTest calls SetUp once per test, not once per loop round, so the tree is laid out
        // again here. The file outside is written with the same content, which keeps the earlier
        // snapshot valid.
        SetUp();
        XmlDoc doc;
        // The document is loaded before the faults are in place, so the rules meet the calls of
        // the conversion and not those of the loading.
        doc.LoadFromBytes(kProject, project_ + "project.xml");
        LogLines log;
        std::optional<ConvertOutcome> outcome;
        std::vector<std::string> messages;
        bool allHit = false;
        {
            // The inner block limits the faults to the conversion; the snapshots below are taken
            // after it. AllRulesHit has to be read while the object still exists.
            ScriptedFaults faults(c.rules(project_));
            outcome = ConvertProject(doc, project_, log, [&](const std::string& text) { messages.push_back(text); });
            allHit = faults.AllRulesHit();
        }
        // A rule that met no call means the case did not exercise the step it names, and its other
        // checks would prove little.
        EXPECT_TRUE(allHit) << "a rule met no call";
        // Refused moves do not stop the conversion or raise a message: it still completes, and the
        // log alone tells of them.
        EXPECT_EQ(outcome, ConvertOutcome::Completed);
        EXPECT_TRUE(messages.empty());

        std::vector<std::string> lines {"Path = " + project_, kSep};
        for (const auto& line : c.lines)
            lines.push_back(Expand(line, project_));
        EXPECT_EQ(log.Lines(), lines);

        const TreeSnapshot after = Snapshot("proj");
        EXPECT_EQ(after, c.after);
        // Whatever failed, each recording is still there exactly once.
        if (!c.fileUnderTwoNames) {
            // Compares contents regardless of names, so a mistake in a case's own tree cannot hide
            // a lost or doubled recording. With an intruder, the expected list is c1r1, c1r2, c2r1
            // and intruder.
            std::vector<std::string> expected = test::FileContents(kBefore);
            for (const auto& [rel, content] : after)
                if (content == "intruder")
                    expected.push_back(content);
            // The intruder was appended at the end, so the list is put back in order before it is
            // compared.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(test::FileContents(after), expected);
        }
        EXPECT_EQ(Snapshot("outside"), outside);
    }
}

// Fails creating, writing and closing the log in turn. Each must surface as an Error naming the
// log file, and the partly written file must be gone.
TEST_F(FaultInjectionTest, LogFileFaultsAreReportedAndLeaveNoFileCutShort)
{
    const std::vector<std::string> lines(2000, "FileNotFound :  \"Region_1.wav\"");
    struct Case {
        std::string name;
        FaultRule rule;
        std::string error; // before the quoted path
    };
    // The fault at close matters because a system may report a failed write only then; ignoring
    // that result would pass off a damaged log as saved.
    const std::vector<Case> cases = {
        {"file not creatable", {Service::CreateForWriting, "", Fault::AccessDenied}, "Unable to create file"},
        {"disk full while writing", {Service::Write, "", Fault::NoSpace}, "Unable to write file"},
        {"write error found at close", {Service::Close, "", Fault::IoError}, "Unable to write file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TreeSnapshot before = Snapshot("proj");
        std::string error;
        bool hit = false;
        {
            ScriptedFaults faults({c.rule});
            try {
                SaveLogFile(project_, lines);
            } catch (const Error& e) {
                // If nothing is thrown, the text stays empty and the comparison below fails, so a
                // swallowed fault is noticed.
                error = e.what();
            }
            hit = faults.AllRulesHit();
        }
        EXPECT_TRUE(hit);
        // rfind with position 0 tests for a prefix. The rest of the file name, after "Logfile ",
        // varies and is left out of the comparison.
        EXPECT_EQ(error.rfind(c.error + " \"" + project_ + "Tavrin-Converter-Logfile ", 0), 0u) << error;
        EXPECT_EQ(Snapshot("proj"), before) << "no log file, not even a short one";
    }
    // Without faults the same log is saved whole.
    const std::string path = SaveLogFile(project_, lines);
    // Each line is 30 characters plus a two-byte line end, the last one included: 2000 * 32 =
    // 64000 bytes.
    EXPECT_EQ(test::ReadBytes(path).size(), lines.size() * (lines[0].size() + 2));
}

TEST_F(FaultInjectionTest, ReadFaultsWhileLoadingAreErrors)
{
    // The long comment after the root element makes the file too big for a single read, and lets
    // the root be complete before a later read fails.
    WriteFile("proj/project.xml", kProject + "<!--" + std::string(300000, ' ') + "-->");
    const std::string file = project_ + "project.xml";
    struct Case {
        std::string name;
        std::vector<FaultRule> rules;
        std::string error;
        bool projectRead; // the root element was complete before the fault
    };
    // In the last case the first rule lets one read through, and the second then fails the next
    // one. By that time the root element has been parsed, so it is expected to be found.
    const std::vector<Case> cases = {
        {"open refused", {{Service::OpenForReading, "", Fault::AccessDenied}}, "Unable to open file \"" + file + "\"",
         false},
        {"first read fails", {{Service::Read, "", Fault::IoError}}, "Unable to read file \"" + file + "\"", false},
        {"drive fails halfway",
         {{Service::Read, "", Fault::None, {}, 1}, {Service::Read, "", Fault::IoError}},
         "Unable to read file \"" + file + "\"",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDoc doc;
        // Fills the document first. It has the same root element, so finding none after a refused
        // open proves that the earlier content was dropped.
        doc.LoadFromBytes(kProject, "earlier.xml");
        std::string error;
        ScriptedFaults faults(c.rules);
        try {
            doc.LoadFromFile(file);
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_TRUE(faults.AllRulesHit());
        EXPECT_EQ(error, c.error);
        // The earlier document is gone; what was read before the fault stays.
        EXPECT_EQ(static_cast<bool>(doc.Document().FindChild("REVAVProject")), c.projectRead);
    }
}

// Both ways of loading must give the same message and position for the same bytes, so each case
// runs through the two of them.
TEST_F(FaultInjectionTest, AFileThatIsPlainlyNotTextIsRefusedFromItsStart)
{
    // What both programs load a project file with; the desktop program's
    // memo reads the same bytes through ReadProjectFile.
    const std::string utf16Project = [] {
        std::string bytes = "\xFF\xFE";
        // Each character is followed by a zero byte, so this valid text is full of NUL bytes; the
        // byte order mark in front is what keeps it from being refused.
        for (const char c : std::string_view("<REVAVProject><TrackList/></REVAVProject>"))
            bytes += std::string {c, '\0'};
        return bytes;
    }();
    struct Case {
        const char* name;
        std::string bytes;
        std::string error; // after "In '<file>' ("; empty: loads
    };
    // The explicit lengths keep the NUL bytes, at which a plain C string would end. Positions
    // count characters from 1: in the second case CR LF is one line break and the two-byte
    // character one position, so x is at 2 and the NUL at 3. In the last case the NUL follows 14 +
    // 70000 characters, which gives 70015.
    const std::vector<Case> cases = {
        {"a recording picked by mistake", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(1u << 20, '\0'),
         "line 1 pos 6): not a text file (NUL byte)"},
        {"NUL on the third line, after a two-byte character", std::string("<a>\r\n<b>\n\xC3\xA9x\0", 13),
         "line 3 pos 3): not a text file (NUL byte)"},
        {"NUL after a lone CR", std::string("<a>\r\rx\0", 8), "line 3 pos 2): not a text file (NUL byte)"},
        {"UTF-16 with its byte order mark is left to the parser", utf16Project, ""},
        {"a NUL beyond the first 64 KiB is the parser's to find",
         "<REVAVProject>" + std::string(70000, ' ') + std::string(1, '\0') + "</REVAVProject>",
         "line 1 pos 70015): not well-formed (invalid token)"},
    };
    const std::string file = project_ + "case.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("proj/case.xml", c.bytes);
        for (const bool memo : {false, true}) {
            SCOPED_TRACE(memo ? "ReadProjectFile" : "LoadFromFile");
            // A rule without a fault changes nothing; it serves to count the reads of this file.
            ScriptedFaults reads({{Service::Read, "case.xml", Fault::None}});
            std::string error;
            try {
                if (memo) {
                    XmlDoc doc;
                    doc.LoadFromBytes(ReadProjectFile(file), file);
                } else {
                    XmlDoc().LoadFromFile(file);
                }
            } catch (const Error& e) {
                error = e.what();
            }
            // An empty expected error means the file must load, so the caught text has to be empty
            // too.
            EXPECT_EQ(error, c.error.empty() ? "" : "In '" + FileUri(file) + "' (" + c.error);
            // Applies to the recording alone, which is 16 bytes over 1 MiB. Its NUL is the sixth
            // byte, so two reads at most may happen before it is refused.
            if (c.bytes.size() > (1u << 20)) {
                EXPECT_LE(reads.Rules()[0].hits, 2) << "the rest of the file was read";
            }
        }
    }
}

} // namespace
} // namespace tavrin
