// The export's manifest: its lines read back exactly whatever bytes the
// names hold, any damage to a line is noticed, a torn last line does not
// cost the lines after it, and the file is only ever replaced by itself.
// The fingerprint looks at a few parts of a file, all of a small one.

#include "ConfinedFolder.h"
#include "ExportManifest.h"
#include "Platform.h"

#include "ScriptedFaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Paths written with "/" between steps, taken with the host's separator, as
// the manifest gives names back.
ExportRecord SomeRecord(const std::string& copy, const std::string& source)
{
    // contentHash and repair are left unset here, so the line written for such a record has "-" in
    // the hash's place. Tests that need either of them set it afterwards.
    ExportRecord record;
    record.copy = test::Host(copy);
    record.source = test::Host(source);
    // Larger than 32 bits can hold (4294967295), so a size narrowed anywhere between writing and
    // reading would not compare equal.
    record.sourceSize = 12345678901ULL;
    record.sourceModified = 1'700'000'000'123'456'789LL;
    record.fingerprint = 0x0123456789abcdefULL;
    record.copySize = 12345678901ULL;
    record.copyModified = -5; // before 1970: a card without a clock
    record.projectFile = "Song.xml";
    // The top bit is set, so the value does not fit a signed 64-bit number and a signed parse
    // would not give it back.
    record.projectHash = 0xfedcba9876543210ULL;
    return record;
}

TEST(ExportManifestLineTest, RecordsReadBackExactlyWhateverBytesTheirNamesHold)
{
    // Tabs and newlines are what divides a line from the next and its fields from each other, so a
    // name holding them must be written in some other form. "%41" would come back as "A" if the
    // reader decoded it but the writer had not escaped the percent sign. The NUL is joined on as a
    // string of length one, since inside the literal it would end the text there.
    const std::vector<std::string> names = {
        test::Host("001/01 Vox_1.wav"),
        "",
        "tab\there, newline\nthere, return\r, nul " + std::string(1, '\0') + " end",
        "100% %41 %%",
        "\x7f\x01\x1f \xff\xfe not UTF-8 \xc3\xa4",
        "# like a comment",
        "forget\tcopy",
        std::string(300, 'x'),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        for (const bool checked : {false, true}) {
            // The same bytes go through the copy, source and project file fields, so none of the
            // three can be left unescaped. The added "/source" keeps copy and source different,
            // also for the empty name.
            ExportRecord record = SomeRecord(name, name + "/source");
            record.projectFile = name;
            // The largest 64-bit value is a hash like any other: it must not be taken for the
            // unset one that the first pass leaves in the record.
            if (checked)
                record.contentHash = 0xffffffffffffffffULL;
            const std::string line = ManifestLine(record);
            // find gives the first newline, so this holds only when no raw newline from a name
            // stands earlier in the line.
            ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line, ending in its newline";
            ExportRecord read;
            // The parser is given the line without its newline. The view points into `line`, which
            // has to stay alive during the call.
            EXPECT_EQ(ParseManifestLine(std::string_view(line).substr(0, line.size() - 1), read),
                      ManifestLineKind::Record);
            EXPECT_EQ(read, record);
        }
        const std::string forget = ForgetLine(name);
        ASSERT_EQ(forget.find('\n'), forget.size() - 1);
        ExportRecord read;
        EXPECT_EQ(ParseManifestLine(std::string_view(forget).substr(0, forget.size() - 1), read),
                  ManifestLineKind::Forget);
        // Only the copy is compared, as a forget line is made from that name alone.
        EXPECT_EQ(read.copy, name);
    }
}

TEST(ExportManifestLineTest, ARepairedCopysEditReadsBackAndACopyAsItsSourceKeepsTheOldLine)
{
    // A record without a repair is the line earlier versions wrote, byte for
    // byte: their manifests read the same, and they read ours.
    const ExportRecord plain = SomeRecord("001/01 Vox_1.wav", "Ch1/Region_1.wav");
    // Tabs divide the fields, sizes and times are in decimal and hashes are 16 hexadecimal digits.
    // The single "-" is the content hash that this record lacks.
    const std::string fields = "copy\t001/01 Vox_1.wav\tCh1/Region_1.wav\t12345678901\t1700000000123456789\t"
                               "0123456789abcdef\t-\t12345678901\t-5\tSong.xml\tfedcba9876543210";
    ExportRecord read;
    const std::string line = ManifestLine(plain);
    // The 17 characters skipped are the 16 digits and the space before the fields, the same shape
    // as the "0000000000000000 " that other tests here put before a damaged line.
    EXPECT_EQ(line.substr(17), fields + "\n");
    ASSERT_EQ(ParseManifestLine(std::string_view(line).substr(0, line.size() - 1), read), ManifestLineKind::Record);
    EXPECT_EQ(read, plain);
    EXPECT_FALSE(read.repair);

    using Patch = platform::CopyEdit::Patch;
    struct Case {
        const char* what;
        std::uint64_t length;
        std::vector<Patch> patches;
        std::string append;
    };
    // Patches are pairs of an offset and the bytes that go there. The first one gives its length
    // of 4 because it begins with a NUL, which would otherwise make it an empty string. The second
    // case keeps 12345678899 of 12345678901 bytes, two fewer than the source, and the last appends
    // a tab and a newline, the line's own dividers.
    const std::vector<Case> cases = {
        {"the two sizes", 12345678901ULL, {{4, std::string("\x00\x10\xff\x7f", 4)}, {40, "\x01\x02\x03\x04"}}, ""},
        {"a partial frame left out, a pad byte", 12345678899ULL, {{4, "abcd"}}, std::string(1, '\0')},
        {"nothing patched", 100, {}, ""},
        {"a 64-bit header", 12345678901ULL, {{0, "RF64"}, {12, std::string(28, '\x5a')}}, "\t\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportRecord record = plain;
        record.repair = platform::CopyEdit {record.sourceSize, c.length, c.patches, c.append};
        // A repaired copy need not be as long as its source, so its size comes from the edit and
        // replaces the one SomeRecord gave.
        record.copySize = record.repair->Size();
        const std::string repaired = ManifestLine(record);
        ASSERT_EQ(repaired.find('\n'), repaired.size() - 1);
        ExportRecord back;
        ASSERT_EQ(ParseManifestLine(std::string_view(repaired).substr(0, repaired.size() - 1), back),
                  ManifestLineKind::Record);
        EXPECT_EQ(back, record);
    }
}

TEST(ExportManifestLineTest, AnyDamageToALineIsNoticed)
{
    std::string line = ManifestLine(SomeRecord(test::Host("002/01 Vox_2.wav"), test::Host("Ch1/Region_2.wav")));
    line.pop_back();
    ExportRecord read;
    // The whole line has to parse first, or the Invalid results below would prove nothing about
    // the damage.
    ASSERT_EQ(ParseManifestLine(line, read), ManifestLineKind::Record);
    for (std::size_t i = 0; i < line.size(); ++i) {
        std::string damaged = line;
        // Flipping one bit makes sure the byte really changes, and often into something just as
        // plausible: "0" (0x30) becomes "4" (0x34). A check of the line's form alone would let
        // that pass.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x04);
        EXPECT_EQ(ParseManifestLine(damaged, read), ManifestLineKind::Invalid) << "byte " << i;
        // The cuts run from the empty line at 0 to the line short of its last character. None of
        // them may pass for a shorter record.
        EXPECT_EQ(ParseManifestLine(line.substr(0, i), read), ManifestLineKind::Invalid) << "cut at " << i;
    }
}

// Gives each test an "export" folder inside its temporary directory, open as folder_. Tests work
// on the manifest through folder_, and go around it with WriteFile and PathOf to plant damage or
// look at the result.
class ExportManifestTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        MakeFolder("export");
        ASSERT_TRUE(folder_.Open(FolderOf("export")));
    }

    // Relative to the test's temporary directory, as ReadFile and PathOf take it. Calls on folder_
    // take the bare kExportManifestName instead, being already inside "export".
    std::string ManifestPath() const { return "export/" + std::string(kExportManifestName); }

    ExportManifest Loaded()
    {
        // A new object each time, so whatever a test then finds in it was read from the file and
        // not remembered from earlier calls. The check is an EXPECT because ASSERT cannot be used
        // in a function that returns a value.
        ExportManifest manifest;
        std::string reason;
        EXPECT_TRUE(manifest.Load(folder_, &reason)) << reason;
        return manifest;
    }

    platform::ConfinedFolder folder_;
};

TEST_F(ExportManifestTest, TheLatestRecordOfACopyWinsAndATornLastLineCostsNothingElse)
{
    ExportManifest manifest = Loaded();
    EXPECT_TRUE(manifest.Records().empty()) << "none there: an empty one";
    ExportRecord a = SomeRecord("a", "Ch1/Region_1.wav"), b = SomeRecord("b", "Ch1/Region_2.wav");
    ASSERT_TRUE(manifest.Add(folder_, a));
    ASSERT_TRUE(manifest.Add(folder_, b));
    a.contentHash = 42;
    ASSERT_TRUE(manifest.Add(folder_, a));
    ASSERT_TRUE(manifest.Forget(folder_, "b"));
    // A run killed while it wrote its next line.
    const std::string torn = ManifestLine(SomeRecord("c", "Ch2/Region_1.wav"));
    // Half a line and no newline after it, so a record simply appended next would join onto this
    // piece and be lost with it.
    std::string text = ReadFile(ManifestPath()) + torn.substr(0, torn.size() / 2);
    test::WriteBytes(PathOf(ManifestPath()), text);

    manifest = Loaded();
    // Of a, b and half of c one record is left: the two lines for "a" count once, with the later
    // hash of 42, "b" was forgotten, and "c" was never whole.
    ASSERT_EQ(manifest.Records().size(), 1u);
    ASSERT_NE(manifest.Find("a"), nullptr);
    EXPECT_EQ(*manifest.Find("a"), a);
    // The next line starts on a line of its own.
    ASSERT_TRUE(manifest.Add(folder_, b));
    manifest = Loaded();
    EXPECT_EQ(manifest.Records().size(), 2u);
    ASSERT_NE(manifest.Find("b"), nullptr);
    EXPECT_EQ(*manifest.Find("b"), b);
}

TEST_F(ExportManifestTest, CompactingKeepsTheRecordsOfTheCopiesThereAndNothingElse)
{
    // The only copy on disk. gone.wav gets a record but no file, which is what Compact has to
    // notice.
    WriteFile("export/001/kept.wav", "k");
    ExportManifest manifest = Loaded();
    ASSERT_TRUE(manifest.Add(folder_, SomeRecord(test::Host("001/kept.wav"), "Ch1/Region_1.wav")));
    ASSERT_TRUE(manifest.Add(folder_, SomeRecord(test::Host("001/gone.wav"), "Ch1/Region_2.wav")));
    ASSERT_TRUE(manifest.Add(folder_, SomeRecord("forgotten.wav", "Ch2/Region_1.wav")));
    ASSERT_TRUE(manifest.Forget(folder_, "forgotten.wav"));
    test::WriteBytes(PathOf(ManifestPath()), ReadFile(ManifestPath()) + "0000000000000000 damaged\n");
    manifest = Loaded();

    std::string reason;
    ASSERT_TRUE(manifest.Compact(folder_, &reason)) << reason;
    const std::string text = ReadFile(ManifestPath());
    // Everything after the first line must be this one record, so a forget line, the damaged line
    // or a record of gone.wav left behind would each fail the comparison.
    EXPECT_EQ(text.substr(text.find('\n') + 1), ManifestLine(SomeRecord(test::Host("001/kept.wav"), "Ch1/Region_1.wav")));
    EXPECT_EQ(Loaded().Records().size(), 1u);
    // No temporary file left beside it.
    EXPECT_EQ(test::SnapshotTree(PathOf("export")).size(), 3u) << testing::PrintToString(Snapshot("export"));
}

TEST_F(ExportManifestTest, OnlyTheManifestItselfIsEverReplacedOrAppendedTo)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    const std::string name(kExportManifestName);
    WriteFile("elsewhere.txt", "not ours");
    ExportManifest manifest;
    std::string reason;
    // A link planted at its name is neither written through nor replaced.
    fs::create_symlink(PathOf("elsewhere.txt"), PathOf(ManifestPath()));
    EXPECT_FALSE(manifest.Load(folder_, &reason));
    EXPECT_EQ(reason, platform::kFileIsLinkReason);
    EXPECT_FALSE(folder_.AppendToFile(name, "line\n"));
    EXPECT_FALSE(folder_.RewriteFile(name, "text\n", &reason));
    EXPECT_EQ(reason, platform::kFileIsLinkReason);
    EXPECT_EQ(ReadFile("elsewhere.txt"), "not ours");
    // symlink_status looks at the link itself, where status would follow it to elsewhere.txt.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(PathOf(ManifestPath()))));
    // A folder neither.
    fs::remove(PathOf(ManifestPath()));
    // The folder is not empty, so the check on "inside" at the end also shows that it was not
    // cleared out to make room for a file.
    MakeFolder(ManifestPath() + "/inside");
    EXPECT_FALSE(manifest.Load(folder_, &reason));
    EXPECT_FALSE(folder_.AppendToFile(name, "line\n"));
    EXPECT_FALSE(folder_.RewriteFile(name, "text\n"));
    EXPECT_TRUE(fs::is_directory(PathOf(ManifestPath() + "/inside")));
}

TEST_F(ExportManifestTest, AManifestWithOtherNamesIsWrittenAnewNeverThroughThem)
{
    // A backup made with hard links shares the file, or a name planted to
    // a file outside does: appending would change what they hold.
    const std::string name(kExportManifestName);
    const ExportRecord a = SomeRecord("a", "Ch1/Region_1.wav"), b = SomeRecord("b", "Ch1/Region_2.wav");
    ExportManifest manifest = Loaded();
    ASSERT_TRUE(manifest.Add(folder_, a));
    // Both names now lead to one file, so bytes appended under either would show under the other.
    fs::create_hard_link(PathOf(ManifestPath()), PathOf("backup.txt"));
    const std::string backup = ReadFile("backup.txt");

    std::string reason;
    EXPECT_FALSE(folder_.AppendToFile(name, "line\n", &reason));
    EXPECT_EQ(reason, platform::kFileHasOtherNamesReason);
    manifest = Loaded();
    // Add succeeds where the plain append above was refused: the manifest is written as a new file
    // under its name, which leaves backup.txt with the old one.
    ASSERT_TRUE(manifest.Add(folder_, b, &reason)) << reason;
    ASSERT_TRUE(manifest.Forget(folder_, "a", &reason)) << reason;
    EXPECT_EQ(ReadFile("backup.txt"), backup);
    // One name each means the two have parted.
    EXPECT_EQ(fs::hard_link_count(PathOf(ManifestPath())), 1u);
    EXPECT_EQ(fs::hard_link_count(PathOf("backup.txt")), 1u);
    manifest = Loaded();
    EXPECT_EQ(manifest.NotUnderstood(), 0u);
    ASSERT_EQ(manifest.Records().size(), 1u);
    ASSERT_NE(manifest.Find("b"), nullptr);
    EXPECT_EQ(*manifest.Find("b"), b);
}

TEST_F(ExportManifestTest, LinesNotUnderstoodAreCountedAndCostNothingElse)
{
    const std::string header = "# Tavrin Converter export manifest 1\n";
    const std::string a = ManifestLine(SomeRecord("a", "Ch1/Region_1.wav"));
    const std::string b = ManifestLine(SomeRecord("b", "Ch1/Region_2.wav"));
    struct Case {
        const char* what;
        std::string text;
        std::size_t records;
        std::size_t notUnderstood;
    };
    // Comments are not counted, but empty lines are: the second case has one bad line and one
    // empty one, making 2, and a hundred newlines make 100. The 3 MiB runs count once each,
    // however many pieces they are read in.
    const std::vector<Case> cases = {
        {"records and comments", header + "# another comment\n" + a + b, 2, 0},
        {"a damaged line between records", header + a + "0000000000000000 copy\tx\n\n" + b, 2, 2},
        {"a line longer than any record", header + a + std::string(3u << 20, 'x') + "\n" + b, 2, 1},
        {"a torn last line", header + a + b.substr(0, 30), 1, 1},
        {"a torn last line longer than any record", header + a + std::string(3u << 20, '\0'), 1, 1},
        {"nothing but garbage", std::string(100, '\n'), 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(ManifestPath(), c.text);
        const ExportManifest manifest = Loaded();
        EXPECT_EQ(manifest.Records().size(), c.records);
        EXPECT_EQ(manifest.NotUnderstood(), c.notUnderstood);
    }
}

TEST_F(ExportManifestTest, AHugeManifestIsReadInBoundedMemory)
{
#ifdef _WIN32
    GTEST_SKIP() << "the child process and its peak memory are measured with POSIX calls";
#else
    // 256 MiB of garbage in one line, then one record: held whole, it would
    // take as much memory.
    constexpr std::uint64_t kSize = 256ULL << 20;
    WriteFile(ManifestPath(), "");
    // Growing the file this way fills it with zero bytes, without the test having to hold or write
    // them.
    fs::resize_file(PathOf(ManifestPath()), kSize);
    {
        std::ofstream out(PathOf(ManifestPath()), std::ios::binary | std::ios::app);
        // The newline in front ends the garbage, so that the record has a line of its own. The
        // block closes the stream, which puts both on disk before the child reads.
        out << '\n' << ManifestLine(SomeRecord("a", "Ch1/Region_1.wav"));
    }
    // Peak memory is a high-water mark that never falls, so the load runs in a child whose figure
    // wait4 reports separately from this process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ExportManifest manifest;
        const bool read = manifest.Load(folder_);
        ::_exit(read && manifest.Records().size() == 1 && manifest.NotUnderstood() == 1 ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the record after the garbage is read, the garbage counted";
    // 128 << 10 kilobytes are 128 MiB, half the garbage line, so a reader that held the line whole
    // would go over the limit.
    struct rusage own {};
    ::getrusage(RUSAGE_SELF, &own);
    // Kilobytes: what the child came with (this process), and 128 MiB.
    EXPECT_LT(usage.ru_maxrss, own.ru_maxrss + (128L << 10)) << "peak kilobytes";
#endif
}

TEST_F(ExportManifestTest, AReplacementThatFailsLeavesTheOldFileWholeAndNoTemporaryFile)
{
    const std::string name(kExportManifestName);
    ASSERT_TRUE(folder_.RewriteFile(name, "old\n"));
    // A replacement can fail while the new text is written or when it is renamed into place; both
    // must leave the folder as it was.
    for (const platform::Service service : {platform::Service::Write, platform::Service::Rename}) {
        // Lives for one pass of the loop, so each fault acts alone and the last rewrite below
        // meets none.
        test::ScriptedFaults faults({{service, "/export/" + name, platform::Fault::NoSpace}});
        std::string reason;
        EXPECT_FALSE(folder_.RewriteFile(name, "new\n", &reason));
        EXPECT_TRUE(faults.AllRulesHit());
        EXPECT_EQ(reason, test::ReasonFor(platform::Fault::NoSpace));
        EXPECT_EQ(Snapshot("export"), (test::TreeSnapshot {{name, "old\n"}}));
    }
    ASSERT_TRUE(folder_.RewriteFile(name, "new\n"));
    EXPECT_EQ(Snapshot("export"), (test::TreeSnapshot {{name, "new\n"}}));
}

TEST_F(ExportManifestTest, ClearingLeftoversNeverTakesTheManifest)
{
    EXPECT_FALSE(platform::IsTemporaryName(kExportManifestName));
    ExportManifest manifest = Loaded();
    ASSERT_TRUE(manifest.Add(folder_, SomeRecord("a", "b")));
    WriteFile("export/.tavrin-copy-0123456789abcdef.tmp", "half a copy");
    // Exactly one removed: the planted temporary file, with the manifest beside it untouched.
    EXPECT_EQ(folder_.RemoveLeftoverTemporaries(""), 1u);
    EXPECT_EQ(Loaded().Records().size(), 1u);
}

TEST_F(ExportManifestTest, TheFingerprintLooksAtTheEdgesAndAFewBlocksOfALargeFile)
{
    // 256 KiB and one byte more stand on both sides of the limit used for the total below, and 5
    // GiB has offsets that do not fit 32 bits.
    for (const std::uint64_t size : {0ULL, 1ULL, 256ULL << 10, (256ULL << 10) + 1, 1ULL << 20, 5ULL << 30}) {
        SCOPED_TRACE(size);
        const auto ranges = FingerprintRanges(size);
        // Holds for size 0 too, where the checks that follow allow only an empty range at offset
        // 0.
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.front().offset, 0u);
        EXPECT_EQ(ranges.back().offset + ranges.back().size, size);
        std::uint64_t end = 0, total = 0;
        for (const auto& range : ranges) {
            EXPECT_GE(range.offset, end) << "in order, apart";
            end = range.offset + range.size;
            total += range.size;
        }
        // Up to 256 KiB the ranges may cover the whole file; above that they total at most 160
        // KiB, whatever the size.
        EXPECT_LE(total, std::max<std::uint64_t>(size <= (256u << 10) ? size : 0, 160u << 10));
        if (size > (1u << 20)) {
            EXPECT_EQ(ranges.size(), 10u);
        }
    }

    // Read through the folder: the bytes of the ranges and no others.
    std::string bytes(1u << 20, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts it, so one such stretch differs
    // from the next and a range read at the wrong offset is likely to show.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile("export/large.wav", bytes);
    std::string seen, expected;
    for (const auto& range : FingerprintRanges(bytes.size()))
        expected += bytes.substr(range.offset, range.size);
    std::vector<platform::ConfinedFolder::ByteRange> ranges = FingerprintRanges(bytes.size());
    ranges.push_back({bytes.size() - 3, 100}); // past the end: as far as the file reaches
    expected += bytes.substr(bytes.size() - 3);
    // The bytes may arrive in several pieces, so they are joined before comparing. Of the last
    // range's 100 bytes only the 3 that exist may come.
    ASSERT_TRUE(folder_.ReadRanges("large.wav", ranges, [&](const char* data, std::size_t n) { seen.append(data, n); }));
    EXPECT_EQ(seen, expected);

    // A byte changed in a sampled part, or a file of another size, changes it.
    std::uint64_t original = 0, changed = 0;
    ASSERT_TRUE(SourceFingerprint(folder_, "large.wav", bytes.size(), original));
    for (const auto& range : FingerprintRanges(bytes.size())) {
        // Each pass starts from the unchanged bytes, so exactly one byte differs, the last of that
        // range, and the file's size stays the same.
        std::string edited = bytes;
        edited[range.offset + range.size - 1] ^= 1;
        WriteFile("export/large.wav", edited);
        ASSERT_TRUE(SourceFingerprint(folder_, "large.wav", bytes.size(), changed));
        EXPECT_NE(changed, original) << "at " << range.offset;
    }
    WriteFile("export/large.wav", bytes.substr(0, bytes.size() - 1));
    // The size passed is still the old 1048576 while the file now has 1048575 bytes. That is not
    // an error, but the fingerprint must differ; only a file that cannot be found makes the call
    // fail.
    ASSERT_TRUE(SourceFingerprint(folder_, "large.wav", bytes.size(), changed)) << "the file cut short since";
    EXPECT_NE(changed, original);
    std::string reason;
    EXPECT_FALSE(SourceFingerprint(folder_, "missing.wav", 10, changed, &reason));
    EXPECT_EQ(reason, test::ReasonFor(platform::Fault::NotFound));
}

} // namespace
} // namespace tavrin
