// The repair of an unfinished header (WAV, RF64, Wave64, AIFF, AIFC), laid
// over the source's bytes: the copy reads as whole to our reader and to the
// real tools, with the frames the source really holds and its audio bytes
// unchanged; above 4 GiB a WAV becomes RF64 where a placeholder leaves
// room, and is refused where none does, as an AIFF is.

#include "AudioFacts.h"
#include "ByteSource.h"
#include "HeaderRepair.h"
#include "SndfileFacts.h"
#include "ContainerChunks.h"

#include "AudioTools.h"
#include "TestByteSources.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using audio::HeaderRepair;
using audio::HeaderState;
namespace wav = test::wav;

// The copy as the repair describes it.
std::string Repaired(const std::string& source, const HeaderRepair& repair)
{
    // Cuts first, patches second, appends last. A patch swaps bytes for the same number of bytes,
    // so later offsets stay valid, and cutting first drops a torn last frame before the pad byte
    // takes its place. A new kind of patch that changes the length would break this.
    std::string copy = source.substr(0, static_cast<std::size_t>(repair.length));
    for (const auto& patch : repair.patches)
        copy.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes);
    return copy + repair.append;
}

HeaderRepair RepairOf(const std::string& bytes)
{
    audio::MemorySource source(bytes);
    return audio::PlanHeaderRepair(source);
}

std::optional<audio::AudioFacts> FactsOf(const std::string& bytes, const std::string& name)
{
    audio::MemorySource source(bytes);
    return audio::ReadAudioFacts(source, name);
}

// The file is taken by value, so one fixture can serve several rows. Just the two size fields are
// made to lie; the audio behind them stays as built, which is what a recorder that never finished
// its header leaves.
std::string WithSizes(wav::File file, std::optional<std::uint32_t> dataSize, std::optional<std::uint32_t> riffSize)
{
    file.chunks[wav::DataIndex(file)].statedSize = dataSize;
    file.riffSize = riffSize;
    return file.Bytes();
}

// One row of the table: a damaged source and what its repair must come to. Rows are filled by
// position, so a field added in the middle shifts the values after it.
struct Unfinished {
    std::string name;
    std::string bytes;
    std::uint64_t frames = 0;         // the frames the copy holds
    std::uint64_t statedDataSize = 0; // what the source's header says
    std::uint64_t dataSize = 0;       // what the copy's says
    std::size_t patches = 0;          // fields written
    // A count, handed to std::string(c.pad, '\0') as a length; the rows that say true mean 1.
    std::size_t pad = 0;              // the copy gets a pad byte
};

// Each row's patch count is the number of separate writes, not of wrong numbers: a field that is
// already right gets none (data-0-riff-whole has 1), and the adjacent sizes in a ds64 chunk go in
// one write.
std::vector<Unfinished> UnfinishedFiles()
{
    const wav::File stereo = wav::RecordingFile({wav::kStereo24, 1000});
    // The RIFF size leaves out its own 8-byte header: 44 + 6000 bytes in the file give 6036.
    const std::uint32_t riffWhole = static_cast<std::uint32_t>(stereo.Bytes().size() - 8);
    wav::File list = wav::RecordingFile({wav::kStereo24, 500});
    // A body of 4 + 4 + 4 + 5 = 17 bytes, odd on purpose: with its 8-byte header and a pad byte
    // the chunk takes 26 bytes, the number the length check adds for this row.
    list.chunks.push_back({"LIST", "INFOISFT" + wav::Le32(5) + "test" + std::string(1, '\0'), std::nullopt});
    wav::File floats = wav::RecordingFile({wav::kStereoFloat, 700, false, false, true});
    // Chunk 1 is the fact chunk, whose frame count is zeroed as well, hence the third patch this
    // row expects.
    floats.chunks[1].body = wav::Le32(0);
    wav::File rifx;
    rifx.magic = "RIFX";
    rifx.chunks = {wav::FmtChunk(wav::kMono16, true), wav::DataChunk(wav::kMono16, 400)};
    // 333 frames of 3 bytes are 999, so this whole file ends in a pad byte. The row made from it
    // takes that byte off and zeroes the RIFF size, leaving the data size right and the pad to be
    // put back.
    const std::string oddWhole = wav::RecordingFile({wav::kMono24, 333}).Bytes();
    // A recording cut short has no pad: the fixtures' pads taken off.
    const std::string w64Odd = wav::W64Bytes(wav::kMono16, 3, {0, 0});
    // 8-bit mono, so 333 frames are 333 bytes and the sound chunk needs a pad byte. The three
    // zeros are the FORM size, the SSND size and the COMM frame count.
    const std::string aiffOdd = wav::AiffBytes(wav::Format {1, 8000, 8}, 333, {0, 0, 0});
    constexpr wav::Format kStereo16 {2, 44100, 16};
    // An SSND size counts 8 bytes of offset and block size ahead of the audio: 100 frames of 4
    // bytes are stated as 408, and the repair must report 400. The FORM size of that row adds 4
    // for the type, 26 for COMM and 8 for the SSND header, 446 in all.
    const std::uint32_t aiffStaleSsnd = 8 + 100 * 4;
    return {
        {"data-0-riff-0", WithSizes(stereo, 0, 0), 1000, 0, 6000, 2},
        {"data-0-riff-whole", WithSizes(stereo, 0, riffWhole), 1000, 0, 6000, 1},
        {"riff-0-data-whole", WithSizes(stereo, 6000, 0), 1000, 6000, 6000, 1},
        {"stale-sizes", WithSizes(stereo, 600, 636), 1000, 600, 6000, 2},
        {"sizes-past-end", WithSizes(stereo, 60000, 60036), 1000, 60000, 6000, 2},
        {"sizes-unknown", WithSizes(stereo, 0xFFFFFFFFu, 0xFFFFFFFFu), 1000, 0xFFFFFFFFu, 6000, 2},
        {"trailing-partial-frame", WithSizes(stereo, 0, 0) + "\x01\x02\x03\x04", 1000, 0, 6000, 2},
        {"odd-size", WithSizes(wav::RecordingFile({wav::kMono24, 333}), 0, 0), 333, 0, 999, 2, true},
        {"odd-size-partial-frame", WithSizes(wav::RecordingFile({wav::kMono24, 333}), 0, 0).substr(0, 44 + 999) + "\x05",
         333, 0, 999, 2, true},
        {"odd-size-without-pad", oddWhole.substr(0, oddWhole.size() - 1).replace(4, 4, wav::Le32(0)), 333, 999, 999, 1,
         true},
        {"float-fact-0", WithSizes(floats, 0, 0), 700, 0, 5600, 3},
        {"bwf-junk-bext", WithSizes(wav::RecordingFile({wav::kStereo24, 900, true, true}), 0, 0), 900, 0, 5400, 2},
        {"list-after-data-riff-0", WithSizes(list, 3000, 0), 500, 3000, 3000, 1},
        {"rifx-data-0", WithSizes(rifx, 0, 0), 400, 0, 800, 2},
        {"rf64-ds64-0", wav::Rf64Bytes(wav::kStereo24, 500, {0, 0, 0}), 500, 0, 3000, 1},
        {"rf64-ds64-stale", wav::Rf64Bytes(wav::kStereo24, 500, {1000, 600, 100}), 500, 600, 3000, 1},
        {"bw64-ds64-0", wav::Rf64Bytes(wav::kStereo24, 500, {0, 0, 0}, "BW64"), 500, 0, 3000, 1},
        {"w64-sizes-0", wav::W64Bytes(wav::kStereo24, 480, {0, 0}), 480, 0, 2880, 2},
        {"w64-data-empty", wav::W64Bytes(wav::kStereo24, 480, {0, 24}), 480, 0, 2880, 2},
        {"w64-partial-frame-no-pad", w64Odd.substr(0, w64Odd.size() - 2) + "\x01", 3, 0, 6, 2},
        {"aiff-sizes-0", wav::AiffBytes(kStereo16, 800, {0, 0, 0}), 800, 0, 3200, 3},
        {"aiff-stale", wav::AiffBytes(kStereo16, 800, {4 + 26 + 8 + aiffStaleSsnd, aiffStaleSsnd, 100}), 800, 400, 3200, 3},
        {"aiff-odd-size", aiffOdd.substr(0, aiffOdd.size() - 1), 333, 0, 333, 3, 1},
    };
}

// Reads each source, plans its repair, builds the copy and reads that again, so the plan is judged
// by what it yields and not just by its own figures.
TEST(HeaderRepairTest, UnfinishedRecordingsAreMadeWhole)
{
    for (const Unfinished& c : UnfinishedFiles()) {
        SCOPED_TRACE(c.name);
        audio::MemorySource source(c.bytes);
        const audio::ContainerChunks before = audio::ReadContainerChunks(source);
        // Nothing after this means much if the source is not seen as unfinished, so the row stops
        // here.
        ASSERT_EQ(before.state, HeaderState::Unfinished);
        const HeaderRepair repair = audio::PlanHeaderRepair(source);
        ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
        EXPECT_EQ(repair.statedDataSize, c.statedDataSize);
        EXPECT_EQ(repair.dataSize, c.dataSize);
        EXPECT_EQ(repair.patches.size(), c.patches);
        EXPECT_EQ(repair.append, std::string(c.pad, '\0'));
        // The length ends at the last whole frame and leaves out the appended pad. For odd-size,
        // 44 + 999 = 1043: the source's own pad byte is cut and a new one appended. In the LIST
        // row the data size is right, so the chunk after the audio is found and kept: 44 + 3000 +
        // 26 = 3070.
        EXPECT_EQ(repair.length, before.dataStart + c.dataSize + (c.name == "list-after-data-riff-0" ? 26 : 0));

        const std::string copy = Repaired(c.bytes, repair);
        audio::MemorySource copied(copy);
        const audio::ContainerChunks after = audio::ReadContainerChunks(copied);
        EXPECT_EQ(after.state, HeaderState::Ok);
        EXPECT_EQ(after.dataSize, c.dataSize);
        EXPECT_EQ(after.Frames(), c.frames);
        // The same name is given for the Wave64 and AIFF rows too, so the right answer has to come
        // from the bytes and not from the extension.
        const auto facts = audio::ReadAudioFacts(copied, "take.wav");
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->header, HeaderState::Ok);
        // The frame counts the header holds beside its sizes.
        if (after.form == audio::ChunkForm::Aiff) {
            // COMM keeps a frame count of its own beside the chunk sizes; a repair that mended the
            // sizes alone would leave it stale.
            EXPECT_EQ(after.commFrames, c.frames);
        }
        EXPECT_EQ(facts->frames, c.frames);
        // Planning is idempotent: a repaired copy must not be taken for an unfinished one and
        // patched again.
        EXPECT_EQ(audio::PlanHeaderRepair(copied).kind, HeaderRepair::Kind::NotNeeded);
        // The audio and every byte outside the fields written stay as they were.
        EXPECT_EQ(copy.substr(after.dataStart, c.dataSize), c.bytes.substr(before.dataStart, c.dataSize));
        // The patched ranges are masked with the same character in both strings, so what is left
        // to compare is the bytes no patch covers. Both are cut to repair.length first, because
        // past it the source may hold a torn frame and the copy a pad byte.
        std::string unpatched = copy.substr(0, static_cast<std::size_t>(repair.length));
        std::string original = c.bytes.substr(0, static_cast<std::size_t>(repair.length));
        for (const auto& patch : repair.patches) {
            unpatched.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes.size(), '#');
            original.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes.size(), '#');
        }
        EXPECT_EQ(unpatched, original);
    }
}

// The copies, written to disk, read as whole by the real tools, with the
// frames the source held.
TEST(HeaderRepairTest, RealToolsReadTheRepairedCopies)
{
    const std::vector<test::tools::Reader> tools = test::tools::InstalledReaders();
    if (tools.empty())
        GTEST_SKIP() << test::tools::kNoToolsReason;
    test::TempFolder folder;
    std::size_t compared = 0;
    for (const Unfinished& c : UnfinishedFiles()) {
        if (c.name.rfind("bw64", 0) == 0)
            continue; // BW64 is read by none of them
        SCOPED_TRACE(c.name);
        const std::string copy = Repaired(c.bytes, RepairOf(c.bytes));
        // The tools may go by the extension, so it has to match the form; the RIFX and RF64 rows
        // are .wav like the plain ones.
        const std::string extension = c.name.starts_with("w64") ? ".w64" : c.name.starts_with("aiff") ? ".aiff" : ".wav";
        const test::fs::path path = folder.Path() / (c.name + extension);
        test::WriteBytes(path, copy);
        for (const test::tools::Reader& tool : tools) {
            SCOPED_TRACE(tool.name);
            const auto theirs = tool.read(path);
            // No result is accepted from python3 alone; from another reader it means the copy
            // could not be read, and fails the test.
            if (!theirs) {
                // Python's wave reads little-endian PCM alone.
                EXPECT_EQ(std::string(tool.name), "python3");
                continue;
            }
            EXPECT_EQ(theirs->frames, c.frames);
            ++compared;
        }
    }
    // Guards against a pass in which little was compared. 23 rows less the BW64 one, twice over,
    // ask for 44 readings, an average of two readers for each file.
    EXPECT_GE(compared, 2 * (UnfinishedFiles().size() - 1));
}

// Files sox writes, in each form, cut short as a recorder killed mid-take
// leaves them: the sizes it writes last 0, or those of the whole take over
// the bytes of part of it. Their copies read, to sox and ffprobe, as the
// frames really there, and their audio is the source's.
TEST(HeaderRepairTest, FilesTheToolsWriteCutShortAreRepairedAsTheToolsReadThem)
{
    if (!test::tools::Installed("sox") || !test::tools::Installed("ffprobe"))
        GTEST_SKIP() << "sox and ffprobe are needed to write and read the files";
    test::TempFolder folder;
    // The take loses its last 5 frames. At 2 channels of 3 bytes a frame is 6 bytes, so 11995
    // frames are 71970 bytes of the 72000 the whole take had; that is even, so no pad byte comes
    // into it.
    constexpr std::uint64_t kFrames = 12000, kPresent = 11995;
    for (const char* extension : {"wav", "w64", "aiff", "aifc"}) {
        const test::fs::path made = folder.Path() / (std::string("made.") + extension);
        // The s after the number makes sox count samples and not seconds, so the frame count is
        // exact.
        ASSERT_TRUE(test::tools::Output("sox -n -r 48000 -c 2 -b 24 " + test::ShellQuote(made.string()) +
                                        " synth " + std::to_string(kFrames) + "s sine 440"))
            << extension;
        const std::string whole = test::ReadBytes(made);
        audio::MemorySource wholeSource(whole);
        // The offsets used to cut and zero the file come from our own reader, so its view of the
        // whole file is asserted before they are relied on.
        const audio::ContainerChunks layout = audio::ReadContainerChunks(wholeSource);
        ASSERT_EQ(layout.state, HeaderState::Ok) << extension;
        ASSERT_EQ(layout.Frames(), kFrames) << extension;
        // Where the sizes lie: Wave64's are 64-bit after a 16-byte GUID.
        const bool w64 = layout.form == audio::ChunkForm::W64;
        const bool aiff = layout.form == audio::ChunkForm::Aiff || layout.form == audio::ChunkForm::Aifc;
        const std::size_t width = w64 ? 8 : 4, at = w64 ? 16 : 4;
        // The frames present and one byte of a frame cut in two.
        const std::string cut = whole.substr(0, static_cast<std::size_t>(layout.dataStart + kPresent * 6 + 1));
        // Starts from the same cut bytes, so the two sources differ in their size fields and in
        // nothing else.
        std::string zeroed = cut;
        // The outer header and the data chunk's header share one layout, identifier then size, so
        // the same offset and width serve both: from byte 0 here, from the chunk's header in the
        // next step.
        zeroed.replace(at, width, width, '\0');
        zeroed.replace(static_cast<std::size_t>(layout.data->headerOffset + at), width, width, '\0');
        // The frame count lies 10 bytes into the COMM chunk: 4 of identifier, 4 of size and 2 of
        // channel count come before it.
        if (aiff)
            zeroed.replace(static_cast<std::size_t>(layout.formatOffset + 10), 4, 4, '\0');
        // Two kinds of damage: sizes of 0, which say too little, and the whole take's sizes, which
        // reach past the end, 72000 bytes stated where 71971 are present.
        for (const auto& [how, source] : {std::pair {"sizes-0", zeroed}, std::pair {"sizes-of-the-whole-take", cut}}) {
            SCOPED_TRACE(std::string(extension) + " " + how);
            const std::string name = std::string("take.") + extension;
            const auto facts = FactsOf(source, name);
            ASSERT_TRUE(facts.has_value());
            EXPECT_EQ(facts->header, HeaderState::Unfinished);
            // Even before the repair the facts count the frames present, neither the 0 nor the
            // 12000 the header speaks of.
            EXPECT_EQ(facts->frames, kPresent);
            const HeaderRepair repair = RepairOf(source);
            ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
            EXPECT_EQ(repair.dataSize, kPresent * 6);
            const std::string copy = Repaired(source, repair);
            // Also pins where the copy ends: the strings are equal only if repair.length stops
            // after 71970 bytes of audio, without the odd byte of the torn frame.
            EXPECT_EQ(copy.substr(0, static_cast<std::size_t>(repair.length)).substr(layout.dataStart),
                      source.substr(static_cast<std::size_t>(layout.dataStart), kPresent * 6));
            const auto ours = FactsOf(copy, name);
            ASSERT_TRUE(ours.has_value());
            EXPECT_EQ(ours->header, HeaderState::Ok);
            EXPECT_EQ(ours->frames, kPresent);
            const test::fs::path path = folder.Path() / (std::string("copy-") + how + "." + extension);
            test::WriteBytes(path, copy);
            // A fixed pair and not the installed readers: the skip at the top has made sure of sox
            // and ffprobe, so here a missing result is a failure.
            for (const test::tools::Reader& tool : {test::tools::Reader {"soxi", test::tools::Soxi},
                                                    test::tools::Reader {"ffprobe", test::tools::Ffprobe}}) {
                SCOPED_TRACE(tool.name);
                const auto theirs = tool.read(path);
                ASSERT_TRUE(theirs.has_value());
                EXPECT_EQ(theirs->frames, kPresent);
                EXPECT_EQ(theirs->rate, 48000u);
                EXPECT_EQ(theirs->channels, 2u);
            }
        }
    }
}

// The repair must be harmless where it has nothing to do. That covers a recording of 0 frames,
// whose data size of 0 is true, bytes that are no audio, and a file torn at byte 30, inside its
// fmt chunk, with no data chunk to measure.
TEST(HeaderRepairTest, WholeFilesAndOtherFormsAreLeftAsTheyAre)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"whole", wav::RecordingFile({wav::kStereo24, 100}).Bytes()},
        {"whole-odd", wav::RecordingFile({wav::kMono24, 333}).Bytes()},
        {"whole-rf64", wav::Rf64Bytes(wav::kStereo24, 100)},
        {"empty-recording", wav::RecordingFile({wav::kStereo24, 0}).Bytes()},
        {"whole-aiff", wav::AiffBytes(wav::kMono16, 101)},
        {"whole-w64", wav::W64Bytes(wav::kStereo24, 100)},
        {"no-audio", "hello"},
        {"torn", wav::RecordingFile({wav::kStereo24, 100}).Bytes().substr(0, 30)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const HeaderRepair repair = RepairOf(bytes);
        EXPECT_EQ(repair.kind, HeaderRepair::Kind::NotNeeded);
        // The length still spans the whole source, so a caller that copies by the plan gets the
        // same bytes without treating this kind apart.
        EXPECT_EQ(repair.length, bytes.size());
        EXPECT_TRUE(repair.patches.empty());
        EXPECT_TRUE(repair.append.empty());
    }
}

// Files above 4 GiB are never written: a source claims the length, holds
// the header and zero bytes after it.
constexpr std::uint64_t kFiveGiB = 5ULL << 30;

// The placeholder, if asked for, comes first, at offset 12, where RF64 wants its ds64 chunk. Its
// 28 bytes are exactly a ds64 body without a table: three 64-bit sizes and a 32-bit table length.
std::string LargeHeader(bool junk, const std::string& magic = "RIFF")
{
    wav::File file;
    file.magic = magic;
    file.riffSize = 0;
    if (junk)
        file.chunks.push_back(wav::JunkChunk(28));
    file.chunks.push_back(wav::BextChunk());
    file.chunks.push_back(wav::FmtChunk(wav::kStereo24, magic == "RIFX"));
    file.chunks.push_back({"data", wav::Audio(wav::kStereo24, 100), 0u});
    return file.Bytes();
}

TEST(HeaderRepairTest, AboveFourGigabytesAPlaceholderBecomesDs64)
{
    const std::string header = LargeHeader(true);
    // Two bytes of a partial frame at the end.
    const std::uint64_t length = kFiveGiB + 2;
    test::CountingSource source(header, length);
    const audio::ContainerChunks chunks = audio::ReadContainerChunks(source);
    ASSERT_EQ(chunks.state, HeaderState::Unfinished);
    const HeaderRepair repair = audio::PlanHeaderRepair(source);
    ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
    const std::uint64_t dataStart = chunks.dataStart;
    const std::uint64_t present = length - dataStart;
    // Rounds down to whole frames of 6 bytes. The result is therefore even, and the pad expected
    // further down comes out empty for this format.
    const std::uint64_t dataSize = present - present % 6;
    EXPECT_EQ(repair.length, dataStart + dataSize);
    EXPECT_EQ(repair.dataSize, dataSize);
    EXPECT_EQ(repair.statedDataSize, 0u);
    EXPECT_EQ(repair.append, dataSize % 2 ? std::string(1, '\0') : std::string());
    // Counted from the copy, pad included, less the 8 bytes of the outer header; the length of the
    // source would count the torn frame as well.
    const std::uint64_t riffSize = repair.length + repair.append.size() - 8;
    // The placeholder is turned into ds64 in place. Its identifier at 12 changes, its size at 16
    // already reads 28 and is left alone, and its body at 20 takes the sizes, the frame count and
    // an empty table. Both 32-bit sizes become 0xFFFFFFFF, which sends a reader to ds64. The
    // vectors are compared in order, so the order of the patches counts too.
    const std::vector<audio::HeaderPatch> expected = {
        {0, "RF64" + wav::Le32(0xFFFFFFFFu)},
        {12, "ds64"},
        {20, wav::Le64(riffSize) + wav::Le64(dataSize) + wav::Le64(dataSize / 6) + wav::Le32(0)},
        {chunks.data->headerOffset + 4, wav::Le32(0xFFFFFFFFu)},
    };
    EXPECT_EQ(repair.patches, expected);
    // Reading the chunks and planning together may fetch no more than 64 KiB of the 5 GiB: the
    // header is walked, the audio is not.
    EXPECT_LE(source.bytes, 64u << 10);

    // The repaired header, on a source of the copy's length, reads as whole
    // RF64 to our reader and to libsndfile.
    std::string repairedHeader = header;
    for (const auto& patch : repair.patches)
        repairedHeader.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes);
    test::CountingSource copied(repairedHeader, repair.length + repair.append.size());
    const audio::ContainerChunks after = audio::ReadContainerChunks(copied);
    EXPECT_EQ(after.form, audio::ChunkForm::Rf64);
    EXPECT_EQ(after.state, HeaderState::Ok);
    ASSERT_TRUE(after.ds64.has_value());
    EXPECT_EQ(after.ds64->dataSize, dataSize);
    EXPECT_EQ(after.Frames(), dataSize / 6);
    // A second opinion from a reader that shares no code with the planner, which our own reader
    // cannot give.
    const auto library = audio::ReadWithSndfile(copied);
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(library->container, audio::Container::Rf64);
    EXPECT_EQ(library->frames, dataSize / 6);
    const auto facts = audio::ReadAudioFacts(copied, "take.wav");
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->header, HeaderState::Ok);
    EXPECT_EQ(facts->container, audio::Container::Rf64);
    EXPECT_EQ(audio::PlanHeaderRepair(copied).kind, HeaderRepair::Kind::NotNeeded);
}

// Each case lacks one thing the change to RF64 needs: a placeholder, its place ahead of fmt, its
// 28 bytes (24 are too few), or a little-endian file, since RIFX is refused even with room. The
// end of the test then finds the exact size at which a plain RIFF header stops being enough.
TEST(HeaderRepairTest, AboveFourGigabytesWithoutRoomTheRepairIsRefused)
{
    wav::File lateJunk;
    lateJunk.riffSize = 0;
    lateJunk.chunks = {wav::FmtChunk(wav::kStereo24), wav::JunkChunk(28), {"data", "", 0u}};
    wav::File smallJunk;
    smallJunk.riffSize = 0;
    smallJunk.chunks = {wav::JunkChunk(24), wav::FmtChunk(wav::kStereo24), {"data", "", 0u}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no-junk", LargeHeader(false)},
        {"junk-after-fmt", lateJunk.Bytes()},
        {"junk-too-small", smallJunk.Bytes()},
        {"rifx", LargeHeader(true, "RIFX")},
    };
    for (const auto& [name, header] : cases) {
        SCOPED_TRACE(name);
        test::CountingSource source(header, kFiveGiB);
        const HeaderRepair repair = audio::PlanHeaderRepair(source);
        EXPECT_EQ(repair.kind, HeaderRepair::Kind::Impossible);
        EXPECT_EQ(repair.why, audio::kNoRoomFor64BitHeader);
        EXPECT_TRUE(repair.patches.empty());
        EXPECT_TRUE(repair.append.empty());
        // A refusal describes the source untouched, with its full length and no patches, while
        // dataSize still tells how much audio there is.
        EXPECT_EQ(repair.length, kFiveGiB);
        EXPECT_GT(repair.dataSize, 0xFFFFFFFFu);
    }

    // Just below the limit the RIFF header holds it.
    const std::string header = LargeHeader(false);
    // The bare header is read just to learn where the audio starts, which the sum for the largest
    // file needs.
    audio::MemorySource probe(header);
    const std::uint64_t dataStart = audio::ReadContainerChunks(probe).dataStart;
    const std::uint64_t largest = 0xFFFFFFFEull + 8; // the RIFF size 0xFFFFFFFE
    // The largest file, 4294967302 bytes, is brought down to a frame boundary, so the whole of it
    // is kept and its RIFF size is at most 0xFFFFFFFE.
    const std::uint64_t fits = largest - (largest - dataStart) % 6;
    test::CountingSource below(header, fits);
    const HeaderRepair repair = audio::PlanHeaderRepair(below);
    ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
    EXPECT_EQ(repair.patches.front(), (audio::HeaderPatch {4, wav::Le32(static_cast<std::uint32_t>(fits - 8))}));
    // One frame more: fits lies less than 6 bytes under the largest size, so adding 6 must pass
    // it.
    test::CountingSource above(header, fits + 6);
    EXPECT_EQ(audio::PlanHeaderRepair(above).kind, HeaderRepair::Kind::Impossible);

    // AIFF has no 64-bit form at all.
    test::CountingSource aiff(wav::AiffBytes(wav::kMono16, 10, {0, 0, 0}), kFiveGiB);
    // Refused for a reason of its own, distinct from the missing placeholder, since no room in the
    // header would help an AIFF.
    const HeaderRepair refused = audio::PlanHeaderRepair(aiff);
    EXPECT_EQ(refused.kind, HeaderRepair::Kind::Impossible);
    EXPECT_EQ(refused.why, audio::kTooLargeForAiff);
    EXPECT_TRUE(refused.patches.empty());
    EXPECT_TRUE(refused.append.empty());
    EXPECT_EQ(refused.length, kFiveGiB);
}

// The 64-bit header is already there, so one patch is enough: the RF64 identifier, the 0xFFFFFFFF
// markers and the table length stay as they are, and 24 bytes are written, not 28.
TEST(HeaderRepairTest, AnRf64AboveFourGigabytesGetsItsDs64Sizes)
{
    const std::string header = wav::Rf64Bytes(wav::kStereo24, 100, {0, 0, 0});
    test::CountingSource source(header, kFiveGiB);
    const HeaderRepair repair = audio::PlanHeaderRepair(source);
    ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
    // The outer header, the ds64 chunk of 8 + 28, the fmt chunk of 8 + 16 and the data header: 80
    // bytes.
    const std::uint64_t dataStart = 12 + 8 + 28 + 8 + 16 + 8;
    // 5368709120 - 80 = 5368709040, which 6 divides evenly into 894784840 frames, so nothing is
    // cut and the RIFF size comes to 5368709112.
    const std::uint64_t dataSize = (kFiveGiB - dataStart) - (kFiveGiB - dataStart) % 6;
    const std::vector<audio::HeaderPatch> expected = {
        {20, wav::Le64(dataStart + dataSize - 8) + wav::Le64(dataSize) + wav::Le64(dataSize / 6)},
    };
    EXPECT_EQ(repair.patches, expected);
    EXPECT_EQ(repair.length, dataStart + dataSize);
}

} // namespace
} // namespace tavrin
