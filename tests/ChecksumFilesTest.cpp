// The export's checksum files, judged by the real tools: `xxhsum -c` checks
// the checksum file from inside the export folder and notices a changed
// byte; every generation and chain validates against the ASC MHL schemas
// (tests/ascmhl/) with xmllint; a second run chains a second generation to
// the first; a history not proven ours is left exactly as found.

#include "C4Id.h"
#include "ChecksumFiles.h"
#include "ConfinedFolder.h"
#include "MhlText.h"
#include "StreamHash.h"

#include "TestSupport.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// 2026-12-18 06:54:00 UTC, in nanoseconds since 1970; runs take a minute.
constexpr std::int64_t kStarted = 1'797'576'840'000'000'000LL;
// A day is 86'400'000'000'000 nanoseconds, well inside 64 bits. Tests start a second run this much
// later, so its generation is named for 2026-12-19 and not 2026-12-18.
constexpr std::int64_t kMinute = 60'000'000'000LL;
constexpr std::int64_t kDay = 24 * 60 * kMinute;

// The space in this name has to survive shell quoting, the generation's file name and the chain's
// paths. SomeRun passes the name on as the run's last field, so it reappears in kGeneration1.
const std::string kRoot = "Song 1";
// Put together from the number in four digits, kRoot and the start of the run in UTC: kStarted
// gives 2026-12-18_065400Z. The leading "ascmhl/" is seven characters long, which tests drop with
// substr(7) to get the name as the chain writes it.
const std::string kGeneration1 = "ascmhl/0001_Song 1_2026-12-18_065400Z.mhl";

// The version carries `&`, `<` and `>` so that a generation which did not escape them would fail
// its checks. Start and end differ by a minute, which lets a test tell creationdate (06:54:00, the
// start) from hashdate (06:55:00, the end).
ChecksumRun SomeRun(std::int64_t started = kStarted)
{
    return {"tavrin-convert", "1.2 & <3>", "studio-pc", started, started + kMinute, kRoot};
}

// The exit status of a shell command (-1 when it did not exit), its output
// to `output` when given (its errors too, unless `errors` is false).
int Shell(const std::string& command, std::string* output = nullptr, bool errors = true)
{
#ifdef _WIN32
    (void)command, (void)output, (void)errors;
    return -1; // the tools are not looked for on Windows: the tests skip
#else
    // The process ID keeps test processes running side by side from writing to each other's log.
    // Within one process the name is the same on each call, so calls must not overlap.
    const fs::path log = fs::temp_directory_path() / ("tavrin-checksum-test-" + std::to_string(::getpid()) + ".log");
    // The shell applies the redirection to the last command of a list: with `cd X && xxhsum ...`
    // it catches the output of xxhsum, not that of cd.
    const std::string redirect = " >" + test::ShellQuote(log.string()) + (errors ? " 2>&1" : " 2>/dev/null");
    // std::system gives a wait status here, not an exit status, so it is taken apart with
    // WIFEXITED and WEXITSTATUS below. A tool ended by a signal comes out as -1, which callers
    // comparing with 0 count as a failure.
    const int raw = std::system((command + redirect).c_str());
    if (output)
        *output = test::ReadBytes(log);
    fs::remove(log);
    return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

#ifdef _WIN32
#define TAVRIN_SKIP_WITHOUT(tool) GTEST_SKIP() << tool " is not looked for on Windows"
#else
// GTEST_SKIP returns from the function it stands in, so this has to be a macro in the test's own
// body; inside a helper function it would leave just the helper. `tool` must be a string literal,
// as it is joined to its neighbours by adjacency.
#define TAVRIN_SKIP_WITHOUT(tool)                                                                                 \
    if (Shell("command -v " tool) != 0)                                                                          \
    GTEST_SKIP() << tool " is not installed (tools/setup.sh installs it)"
#endif

// Plays the export's part: Copy puts a file into the export folder and gives the record an export
// would hand over, Write turns such records into the checksum files, and the remaining helpers put
// the external tools on what was written. Copy comes before Write, since Write expects to open a
// folder that is already there.
class ChecksumFilesTest : public test::TempDirTest {
protected:
    // Writes a copy into the export folder and gives its record.
    CheckedCopy Copy(const std::string& rel, const std::string& bytes, bool made = true, bool verified = false)
    {
        WriteFile(kRoot + "/" + rel, bytes);
        CheckedCopy copy;
        copy.path = test::Host(rel);
        copy.size = bytes.size();
        // A fixed time and not the one the file has on disk, so the expected text is known:
        // 1'700'000'000 seconds is 2023-11-14T22:13:20Z, and the fraction .123456789 is dropped in
        // the generation.
        copy.modified = 1'700'000'000'123'456'789LL;
        // Hashed from the same bytes that were just written, because xxhsum later hashes the file
        // itself and must arrive at this value.
        StreamHash hash;
        hash.Add(bytes.data(), bytes.size());
        copy.xxh3 = hash.Digest();
        // These two flags decide the copy's entry in a generation: a copy made now is listed as
        // "original", one read back from disk as "verified", and one with neither flag is left out
        // of the generation though still in the checksum file.
        copy.made = made;
        copy.verifiedFromDisk = verified;
        return copy;
    }

    ChecksumFilesResult Write(const std::vector<CheckedCopy>& copies, const ChecksumRun& run = SomeRun())
    {
        // Opened anew for each call, so a second Write finds the first one's results on disk alone
        // and nothing is carried over in memory.
        platform::ConfinedFolder out;
        EXPECT_TRUE(out.Open(FolderOf(kRoot)));
        return WriteChecksumFiles(out, copies, run);
    }

    std::string InExport(const std::string& rel) const { return test::U8(PathOf(kRoot + "/" + rel)); }

    // xxhsum's exit status checking the checksum file from inside the
    // export folder; `strict` also fails a line it cannot read.
    int XxhsumCheck(bool strict = false, std::string* output = nullptr) const
    {
        // The checksum file names copies relative to the export folder, so xxhsum has to run from
        // inside it. If cd fails, `&&` passes its non-zero status on and the check does not pass
        // by accident.
        return Shell("cd " + test::ShellQuote(InExport("")) + " && xxhsum " + (strict ? "--strict " : "") + "-c " +
                         std::string(kChecksumFileName),
                     output);
    }

    // Whether xmllint finds the file valid against the schema in tests/ascmhl/.
    // Where there is no xmllint (Windows), the rest of a test still runs
    // and this check alone is left out, said on the output.
    void ExpectValid(const std::string& rel, const std::string& schema) const
    {
        if (Shell("command -v xmllint") != 0) {
            std::cout << "not validated, no xmllint: " << rel << "\n";
            return;
        }
        std::string output;
        const std::string xsd = std::string(TAVRIN_SOURCE_DIR) + "/tests/ascmhl/" + schema;
        // With --nonet xmllint fetches nothing from the network, so the schemas have to be found
        // on disk. When the file is invalid, the failure shows both the complaint of xmllint and
        // the file's text.
        EXPECT_EQ(Shell("xmllint --nonet --noout --schema " + test::ShellQuote(xsd) + " " +
                            test::ShellQuote(InExport(rel)),
                        &output),
                  0)
            << rel << ":\n"
            << output << ReadFile(kRoot + "/" + rel);
    }
    void ExpectValidGeneration(const std::string& rel) const { ExpectValid(rel, "ASCMHL.xsd"); }
    void ExpectValidChain() const { ExpectValid("ascmhl/ascmhl_chain.xml", "ASCMHLDirectory__combined.xsd"); }
};

// The texts of the elements named `name` in a document, in order, as
// expat gives them (every character as the document holds it).
std::vector<std::string> ElementTexts(const std::string& bytes, std::string_view name)
{
    // What the expat handlers share. `name` is compared with the element name as written, prefix
    // included, because the parser is created without namespace handling. `inside` is true between
    // a matching start tag and the next tag of whatever kind, so this suits elements that hold
    // text alone.
    struct Reading {
        std::string_view name;
        std::vector<std::string> texts;
        bool inside = false;
    } reading{name, {}, false};
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &reading);
    // Expat takes plain function pointers, so these lambdas cannot capture anything and reach
    // `reading` through the user data pointer.
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* element, const XML_Char**) {
            auto& r = *static_cast<Reading*>(data);
            // The assignment is meant: each start tag sets `inside` anew, so a child element ends
            // the collecting. The empty string is added at the start tag, which gives an element
            // without text its place in the result too.
            if ((r.inside = element == r.name))
                r.texts.emplace_back();
        },
        [](void* data, const XML_Char*) { static_cast<Reading*>(data)->inside = false; });
    // Expat may deliver one text in several pieces, for instance around a character reference, so
    // pieces are appended to the entry the start tag opened. The text is not null-terminated; its
    // length must be used.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto& r = *static_cast<Reading*>(data);
        if (r.inside)
            r.texts.back().append(text, static_cast<std::size_t>(length));
    });
    const bool parsed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    // A document that does not parse fails the test but still yields the texts read up to the
    // error, so callers get a list either way.
    EXPECT_TRUE(parsed) << bytes;
    return reading.texts;
}

// Names a copy may have that both files carry: spaces, other scripts,
// brackets and the text xxhsum's line puts around a name, XML's markup
// characters, a tab, a carriage return, a backslash (a name's own
// character on POSIX systems).
std::vector<std::string> OddNames()
{
    // Some of these imitate the format itself: "a) = b.wav" holds the text that closes a name, and
    // "XXH3 (x) = 0123456789abcdef" looks like a whole line. The carriage return matters for XML,
    // where a parser turns a raw one into a newline; it comes back unchanged only when written as
    // a character reference.
    std::vector<std::string> names = {
        "001/01 Vox 1.wav",
        "Über Straße/Ça été ☃ 𝄞.wav",
        "paren (1).wav",
        "a) = b.wav",
        "XXH3 (x) = 0123456789abcdef",
        " lead and trail .wav",
        "#not a comment.wav",
        "100% & <markup> \"quoted\" 'too'.wav",
        "tab\there.wav",
        "return\rhere.wav",
        "deep/er/still/x.wav",
    };
#ifndef _WIN32
    names.push_back("back\\slash.wav");
#endif
    return names;
}

// Judges the checksum file in three ways: byte for byte against the output of xxhsum for the same
// files, by a strict check that must pass, and by a check after one changed byte that must fail.
TEST_F(ChecksumFilesTest, XxhsumChecksEveryCopyAndFailsOnAChangedByte)
{
    TAVRIN_SKIP_WITHOUT("xxhsum");
    std::vector<CheckedCopy> copies;
    std::vector<std::string> sorted;
    for (const std::string& name : OddNames()) {
        copies.push_back(Copy(name, "bytes of " + name));
        sorted.push_back(name);
    }
    // A copy of no bytes is a valid copy: it gets its line and passes the check like the others.
    copies.push_back(Copy("empty.wav", ""));
    sorted.push_back("empty.wav");
    // std::string compares bytes as unsigned values, so the name starting with "Ü" (0xC3) sorts
    // behind the ASCII ones. The copies themselves are handed over unsorted, which makes the order
    // in the file the writer's work.
    std::sort(sorted.begin(), sorted.end());

    const ChecksumFilesResult result = Write(copies);
    ASSERT_TRUE(result.written) << result.reason;
    EXPECT_EQ(result.checksumFile, kChecksumFileName);
    EXPECT_TRUE(result.leftOut.empty());

    // Line for line what xxhsum itself writes of the same files.
    std::string quoted;
    for (const std::string& name : sorted)
        quoted += " " + test::ShellQuote(name);
    std::string own;
    // xxhsum prints its lines in the order of its arguments, hence the sorted names. Its error
    // output is kept out because the result is compared byte for byte with the checksum file.
    ASSERT_EQ(Shell("cd " + test::ShellQuote(InExport("")) + " && xxhsum -H3 --tag" + quoted, &own, false), 0) << own;
    EXPECT_EQ(ReadFile(kRoot + "/" + std::string(kChecksumFileName)), own);

    std::string output;
    EXPECT_EQ(XxhsumCheck(true, &output), 0) << output;
    // One line for each copy: 12 odd names and the empty file make 13. The output includes the
    // errors, so an added warning line would break the count too.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), static_cast<long>(copies.size())) << output;

    // One byte of one copy changed: xxhsum says so.
    std::string changed = ReadFile(kRoot + "/Über Straße/Ça été ☃ 𝄞.wav");
    // Flips the lowest bit of the first byte, turning "b" (0x62) into "c" (0x63). The size stays
    // the same, so the hash has to reveal the change.
    changed[0] ^= 1;
    WriteFile(kRoot + "/Über Straße/Ça été ☃ 𝄞.wav", changed);
    EXPECT_NE(XxhsumCheck(false, &output), 0) << output;
    EXPECT_NE(output.find("Ça été ☃ 𝄞.wav: FAILED"), std::string::npos) << output;
}

// Reads the generation back with expat, so a name passes when it survives escaping and parsing
// unchanged, not when it merely looks right in the raw text. Validation against the schemas is
// checked separately.
TEST_F(ChecksumFilesTest, TheGenerationListsEveryCopyAsItIsNamedAndValidates)
{
    TAVRIN_SKIP_WITHOUT("xmllint");
    std::vector<CheckedCopy> copies;
    std::vector<std::string> sorted;
    for (const std::string& name : OddNames()) {
        copies.push_back(Copy(name, "bytes of " + name));
        sorted.push_back(name);
    }
    std::sort(sorted.begin(), sorted.end());
    const ChecksumFilesResult result = Write(copies);
    ASSERT_TRUE(result.written) << result.reason;
    ASSERT_EQ(result.generationFile, kGeneration1);
    ExpectValidGeneration(kGeneration1);
    ExpectValidChain();

    const std::string generation = ReadFile(kRoot + "/" + kGeneration1);
    EXPECT_EQ(ElementTexts(generation, "path"), sorted);
    const std::vector<std::string> hashes = ElementTexts(generation, "xxh3");
    ASSERT_EQ(hashes.size(), copies.size());
    for (const CheckedCopy& copy : copies) {
        // Sixteen hex digits and the terminating null. The padding to 16 keeps leading zeros,
        // without which a small hash would not match the text in the file.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(copy.xxh3));
        // Looked up anywhere in the list, because the generation is sorted by path while `copies`
        // is in the order given; the positions do not correspond.
        EXPECT_NE(std::find(hashes.begin(), hashes.end(), hex), hashes.end()) << copy.path;
    }
    // Dates in UTC; the tool as given, its markup escaped.
    EXPECT_EQ(ElementTexts(generation, "creationdate"), std::vector<std::string>{"2026-12-18T06:54:00Z"});
    EXPECT_NE(generation.find("lastmodificationdate=\"2023-11-14T22:13:20Z\""), std::string::npos);
    EXPECT_NE(generation.find("hashdate=\"2026-12-18T06:55:00Z\""), std::string::npos);
    EXPECT_NE(generation.find("<tool version=\"1.2 &amp; &lt;3&gt;\">tavrin-convert</tool>"), std::string::npos);
    EXPECT_NE(generation.find("<process>transfer</process>"), std::string::npos);
}

// The two files have different limits, and a name one of them cannot hold must not cost the other
// its entry or stop either from being written. For each name the test checks both files and also
// that an omission is reported for exactly the file concerned.
TEST_F(ChecksumFilesTest, NamesAFileCannotCarryAreLeftOutOfThatFileAndSaid)
{
    TAVRIN_SKIP_WITHOUT("xxhsum");
    struct Case {
        std::string name;
        bool inChecksumFile;
        bool inGeneration;
    };
    std::vector<Case> cases = {
        {"plain.wav", true, true},
        {"new\nline.wav", false, true}, // XML keeps it as a reference
    };
#ifndef _WIN32
    // The byte 0xFF occurs nowhere in UTF-8, and XML 1.0 forbids the character 0x01 even as a
    // reference, so a generation can hold neither name. The checksum file takes the bytes as they
    // are. In the literals the space after each escape ends it; a hex digit there would be read as
    // part of the number.
    cases.push_back({"not \xff UTF-8.wav", true, false});
    cases.push_back({"control \x01 here.wav", true, false});
#endif
    std::vector<CheckedCopy> copies;
    for (const Case& c : cases)
        copies.push_back(Copy(c.name, "bytes of " + c.name));
    const ChecksumFilesResult result = Write(copies);
    EXPECT_FALSE(result.checksumFile.empty());
    EXPECT_FALSE(result.generationFile.empty()) << result.reason;

    std::string output;
    EXPECT_EQ(XxhsumCheck(true, &output), 0) << output;
    const std::string checksums = ReadFile(kRoot + "/" + std::string(kChecksumFileName));
    const std::vector<std::string> listed = ElementTexts(ReadFile(kRoot + "/" + kGeneration1), "path");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(checksums.find("(" + c.name + ")") != std::string::npos, c.inChecksumFile);
        EXPECT_EQ(std::find(listed.begin(), listed.end(), c.name) != listed.end(), c.inGeneration);
        // Whether the omission of this copy from `file` was reported with a reason. The history
        // goes by the name "ascmhl" here, not by that of its generation file.
        auto said = [&](std::string_view file) {
            return std::any_of(result.leftOut.begin(), result.leftOut.end(), [&](const LeftOutCopy& left) {
                return left.path == test::Host(c.name) && left.file == file && !left.reason.empty();
            });
        };
        EXPECT_EQ(said(kChecksumFileName), !c.inChecksumFile);
        EXPECT_EQ(said("ascmhl"), !c.inGeneration);
    }
    ExpectValidGeneration(kGeneration1);
}

// A path is listed when it is a plain relative one inside the folder, not yet listed and not one
// of the checksum files' own. Anything else is reported without failing the run: `written` stays
// true.
TEST_F(ChecksumFilesTest, PathsOutsideTheFolderOrOfOurOwnFilesAreListedNowhere)
{
    std::vector<CheckedCopy> copies = {Copy("kept.wav", "kept")};
    // In turn: a path leading out of the folder, an absolute one, an empty one, an empty
    // component, a "." component, a repeat of the copy already given, and two of our own files.
    // With eight of them and two files each, 16 omissions are expected below.
    for (const std::string& path : {std::string("../outside.wav"), std::string("/etc/passwd"), std::string(""),
                                    std::string("a//b.wav"), std::string("a/./b.wav"), std::string("kept.wav"),
                                    std::string(kChecksumFileName), std::string("ascmhl/ascmhl_chain.xml")}) {
        // Taken from the good record, so the path is the sole difference and must be the cause of
        // the omission.
        CheckedCopy odd = copies.front();
        odd.path = test::Host(path);
        copies.push_back(odd);
    }
    const ChecksumFilesResult result = Write(copies);
    EXPECT_TRUE(result.written) << result.reason;
    EXPECT_EQ(ReadFile(kRoot + "/" + std::string(kChecksumFileName)),
              "XXH3 (kept.wav) = " + ElementTexts(ReadFile(kRoot + "/" + kGeneration1), "xxh3").at(0) + "\n");
    EXPECT_EQ(ElementTexts(ReadFile(kRoot + "/" + kGeneration1), "path"), std::vector<std::string>{"kept.wav"});
    // Each odd one named once for each file.
    EXPECT_EQ(result.leftOut.size(), 2 * (copies.size() - 1));
}

// Covers the three states a copy can have in a later run, and the chain's rule that earlier
// generations stay byte for byte as they were while the new one is added behind them.
TEST_F(ChecksumFilesTest, ASecondRunAddsGenerationTwoChainedToTheFirst)
{
    const CheckedCopy first = Copy("001/a.wav", "first");
    const ChecksumFilesResult one = Write({first});
    ASSERT_TRUE(one.written) << one.reason;
    const std::string generation1 = ReadFile(kRoot + "/" + kGeneration1);
    EXPECT_EQ(ElementTexts(generation1, "xxh3").size(), 1u);
    EXPECT_NE(generation1.find("action=\"original\""), std::string::npos);

    // A day later: a.wav read back from disk, b.wav copied now, c.wav
    // exported before and not read again (nothing of it was hashed).
    const CheckedCopy again = Copy("001/a.wav", "first", false, true);
    const CheckedCopy fresh = Copy("001/b.wav", "second");
    const CheckedCopy unread = Copy("001/c.wav", "third", false, false);
    const ChecksumFilesResult two = Write({again, fresh, unread}, SomeRun(kStarted + kDay));
    ASSERT_TRUE(two.written) << two.reason;
    const std::string generation2Rel = "ascmhl/0002_Song 1_2026-12-19_065400Z.mhl";
    ASSERT_EQ(two.generationFile, generation2Rel);
    EXPECT_EQ(ReadFile(kRoot + "/" + kGeneration1), generation1) << "a generation is never changed";

    const std::string generation2 = ReadFile(kRoot + "/" + generation2Rel);
    EXPECT_EQ(ElementTexts(generation2, "path"), (std::vector<std::string>{"001/a.wav", "001/b.wav"}));
    EXPECT_NE(generation2.find("<xxh3 action=\"verified\""), std::string::npos);
    EXPECT_NE(generation2.find("<xxh3 action=\"original\""), std::string::npos);
    // One entry and not two: c.wav is missing from the generation alone, as the checksum file can
    // still use the hash in its record.
    ASSERT_EQ(two.leftOut.size(), 1u);
    EXPECT_EQ(two.leftOut[0].path, test::Host("001/c.wav"));
    // The checksum file lists every copy given, c.wav too.
    EXPECT_NE(ReadFile(kRoot + "/" + std::string(kChecksumFileName)).find("(001/c.wav)"), std::string::npos);

    const std::string chain = ReadFile(kRoot + "/ascmhl/ascmhl_chain.xml");
    // The chain lies in ascmhl/ itself and names generations relative to that folder, so the seven
    // characters "ascmhl/" are cut off.
    const std::vector<std::string> names = {kGeneration1.substr(7), generation2Rel.substr(7)};
    EXPECT_EQ(ElementTexts(chain, "path"), names);
    // Each C4 ID is computed over a generation's complete bytes as read from disk, oldest first.
    // This is what ties a generation to the chain: a later change of one byte gives another ID.
    EXPECT_EQ(ElementTexts(chain, "c4"), (std::vector<std::string>{C4IdOf(generation1), C4IdOf(generation2)}));
    EXPECT_NE(chain.find("sequencenr=\"2\""), std::string::npos);
    ExpectValidGeneration(kGeneration1);
    ExpectValidGeneration(generation2Rel);
    ExpectValidChain();
}

// Continuing depends on the number and the hash, not on the layout or the root name: the first
// generation carries another root name, yet the next becomes 0002 under ours.
TEST_F(ChecksumFilesTest, AHistoryBegunByAnotherToolIsContinued)
{
    // A generation as the ASC MHL repository publishes it, and a chain
    // laid out otherwise than ours: a comment, the ID on its own lines.
    const std::string published = "0001_A002R2EC_2020-01-16_091500Z.mhl";
    // The bytes must go over unchanged, line ends included, because the published C4 ID expected
    // below is that of exactly these bytes.
    const std::string bytes =
        test::ReadBytes(test::U8(std::string(TAVRIN_SOURCE_DIR) + "/tests/ascmhl/examples/" + published));
    WriteFile(kRoot + "/ascmhl/" + published, bytes);
    WriteFile(kRoot + "/ascmhl/ascmhl_chain.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- written elsewhere -->\n"
              "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n\t<hashlist sequencenr=\"1\">\n"
              "\t\t<path>" + published + "</path>\n\t\t<c4>\n\t\t\t" + C4IdOf(bytes) +
              "\n\t\t</c4>\n\t</hashlist>\n</ascmhldirectory>\n");

    const ChecksumFilesResult result = Write({Copy("kept.wav", "kept")});
    ASSERT_TRUE(result.written) << result.reason;
    EXPECT_EQ(result.generationFile, "ascmhl/0002_Song 1_2026-12-18_065400Z.mhl");
    EXPECT_EQ(ReadFile(kRoot + "/ascmhl/" + published), bytes);
    const std::string chain = ReadFile(kRoot + "/ascmhl/ascmhl_chain.xml");
    EXPECT_EQ(ElementTexts(chain, "path"), (std::vector<std::string>{published, result.generationFile.substr(7)}));
    // ElementTexts keeps white space, so this also shows that the line breaks and tabs around the
    // planted ID are gone from the chain after the run.
    EXPECT_EQ(ElementTexts(chain, "c4").at(0),
              "c43qQABrjeiU3kteaNFtgwufQRLKxgMJEZfNSj6LcZ8fKwB568U8As9eScRsnb64NfqiAYzjNUXs81tAxPB77PUThb");
    ExpectValidGeneration(result.generationFile);
    ExpectValidChain();
}

// Each case begins with a good history of one generation, spoils one thing and runs again a day
// later. The second run must refuse to extend the history, give the reason, and leave the whole
// tree as it was, while still writing the checksum file.
TEST_F(ChecksumFilesTest, AHistoryNotProvenOursIsLeftAsFoundAndSaysWhy)
{
    struct Case {
        std::string what;
        std::function<void()> plant;
        std::string reason; // a part of the reason given
        bool links = false;
    };
    const std::string history = kRoot + "/ascmhl";
    const std::string chain = history + "/ascmhl_chain.xml";
    // Lies beside the export folder and not in it, so the link cases lead out of the folder the
    // run is confined to.
    const std::string elsewhere = "elsewhere";
    // Replaces the first occurrence. ASSERT_NE returns from this lambda alone: when the text is
    // not found the file stays as it is and the test is marked as failed, but the case goes on.
    auto rewrite = [&](const std::string& rel, const std::string& from, const std::string& to) {
        std::string text = ReadFile(rel);
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        WriteFile(rel, text.replace(at, from.size(), to));
    };
    // Where possible a case leaves the rest valid, so that the intended check has to catch it.
    // "kept.wax" is as long as "kept.wav" and leaves good XML, so the hash must tell; behind the
    // links the moved files still have their right bytes, so being a link must be reason enough.
    const std::vector<Case> cases = {
        {"a chain that does not parse", [&] { WriteFile(chain, "<ascmhldirectory xmlns="); }, "ascmhl_chain.xml"},
        {"a chain of something else", [&] { WriteFile(chain, "<?xml version=\"1.0\"?><hashlist/>"); },
         "not a chain"},
        {"a generation changed since", [&] { rewrite(kRoot + "/" + kGeneration1, "kept.wav", "kept.wax"); },
         "does not match its hash"},
        {"a generation gone", [&] { fs::remove(PathOf(kRoot + "/" + kGeneration1)); }, "is missing"},
        {"an entry outside ascmhl/", [&] { rewrite(chain, "<path>", "<path>../"); }, "not a chain"},
        {"an entry numbered 2 first", [&] { rewrite(chain, "sequencenr=\"1\"", "sequencenr=\"2\""); },
         "not a chain"},
        {"generations but no chain", [&] { fs::remove(PathOf(chain)); }, "no chain"},
        {"a file with the next number", [&] { WriteFile(history + "/0002_planted.mhl", "x"); },
         "0002_planted.mhl is not named in the chain"},
        {"ascmhl a file", [&] {
             fs::remove_all(PathOf(history));
             WriteFile(history, "not a folder");
         },
         "not a folder"},
        {"ascmhl a link to a folder elsewhere",
         [&] {
             fs::rename(PathOf(history), PathOf(elsewhere));
             fs::create_directory_symlink(PathOf(elsewhere), PathOf(history));
         },
         platform::kFolderIsLinkReason, true},
        {"the chain a link",
         [&] {
             fs::rename(PathOf(chain), PathOf(elsewhere));
             fs::create_symlink(PathOf(elsewhere), PathOf(chain));
         },
         "is a symbolic link", true},
        {"a generation a link to its bytes",
         [&] {
             fs::rename(PathOf(kRoot + "/" + kGeneration1), PathOf(elsewhere));
             fs::create_symlink(PathOf(elsewhere), PathOf(kRoot + "/" + kGeneration1));
         },
         "is a symbolic link", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.links) {
#ifdef _WIN32
            continue; // symbolic links need a privilege on Windows
#endif
        }
        // Both places are cleared, since removing the export folder removes a link left by the
        // previous case but not what it points to. `elsewhere` may be a file or a folder by then;
        // remove_all copes with either, and with nothing there.
        fs::remove_all(PathOf(kRoot));
        fs::remove_all(PathOf(elsewhere));
        const CheckedCopy copy = Copy("kept.wav", "kept");
        ASSERT_TRUE(Write({copy}).written);
        c.plant();
        // The copies are those of the first run: the checksum file is
        // written anew with the same lines.
        const test::TreeSnapshot before = Snapshot();

        const ChecksumFilesResult result = Write({copy}, SomeRun(kStarted + kDay));
        EXPECT_FALSE(result.written);
        EXPECT_TRUE(result.generationFile.empty());
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        EXPECT_EQ(result.checksumFile, kChecksumFileName) << "the checksum file is written all the same";
        // The snapshot takes in the whole temporary folder, `elsewhere` included, so something
        // written through a link or a temporary file left behind would show up here.
        EXPECT_EQ(Snapshot(), before);
    }
}

// The checksum file and the history are written independently: a link at the checksum file's name
// makes `written` false and gives a reason, yet generation 1 still comes about. The link must
// survive, and its target must not be written through it.
TEST_F(ChecksumFilesTest, SomethingElseAtTheChecksumFilesNameIsNotReplaced)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    const CheckedCopy copy = Copy("kept.wav", "kept");
    WriteFile("elsewhere.txt", "not ours");
    fs::create_symlink(PathOf("elsewhere.txt"), PathOf(kRoot + "/" + std::string(kChecksumFileName)));
    const ChecksumFilesResult result = Write({copy});
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(result.checksumFile.empty());
    EXPECT_NE(result.reason.find(kChecksumFileName), std::string::npos) << result.reason;
    EXPECT_EQ(result.generationFile, kGeneration1) << "the history is written all the same";
    EXPECT_EQ(ReadFile("elsewhere.txt"), "not ours");
    EXPECT_TRUE(fs::is_symlink(PathOf(kRoot + "/" + std::string(kChecksumFileName))));
}

TEST(MhlTextTest, TimesAreUtcSecondsAndGenerationsAreNamedByTheirStart)
{
    // Times are rounded down to the second, before 1970 as well: -1 belongs to 23:59:59 of the day
    // before, whereas a plain division would cut it to 0 and give 1970. The two values of 2024 lie
    // one second apart across the start of a leap day.
    const std::vector<std::pair<std::int64_t, std::string>> times = {
        {0, "1970-01-01T00:00:00Z"},
        {999'999'999, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1'709'164'799'000'000'000LL, "2024-02-28T23:59:59Z"},
        {1'709'164'800'000'000'000LL, "2024-02-29T00:00:00Z"},
        {1'700'000'000'123'456'789LL, "2023-11-14T22:13:20Z"},
    };
    for (const auto& [ns, text] : times)
        EXPECT_EQ(UtcDateTime(ns), text) << ns;
    // The number is padded to at least four digits, so 1 becomes 0001 while 12345 keeps its five.
    // The time in a file name goes without the colons that the date in the XML has.
    EXPECT_EQ(GenerationFileName(1, "A002R2EC", kStarted), "0001_A002R2EC_2026-12-18_065400Z.mhl");
    EXPECT_EQ(GenerationFileName(12345, "x", 0), "12345_x_1970-01-01_000000Z.mhl");
}

} // namespace
} // namespace tavrin
