// The repair of an unfinished WAV header, laid over the source's bytes: the
// copy reads as whole to our reader and to the real tools, with the frames
// the source really holds and its audio bytes unchanged; above 4 GiB it
// becomes RF64 where a placeholder leaves room, and is refused where none
// does.

#include "AudioFacts.h"
#include "ByteSource.h"
#include "HeaderRepair.h"
#include "SndfileFacts.h"
#include "WavChunks.h"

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

std::string WithSizes(wav::File file, std::optional<std::uint32_t> dataSize, std::optional<std::uint32_t> riffSize)
{
    file.chunks[wav::DataIndex(file)].statedSize = dataSize;
    file.riffSize = riffSize;
    return file.Bytes();
}

struct Unfinished {
    std::string name;
    std::string bytes;
    std::uint64_t frames = 0;         // the frames the copy holds
    std::uint64_t statedDataSize = 0; // what the source's header says
    std::uint64_t dataSize = 0;       // what the copy's says
    std::size_t patches = 0;          // fields written
    bool padded = false;              // the copy gets a pad byte
};

std::vector<Unfinished> UnfinishedFiles()
{
    const wav::File stereo = wav::RecordingFile({wav::kStereo24, 1000});
    const std::uint32_t riffWhole = static_cast<std::uint32_t>(stereo.Bytes().size() - 8);
    wav::File list = wav::RecordingFile({wav::kStereo24, 500});
    list.chunks.push_back({"LIST", "INFOISFT" + wav::Le32(5) + "test" + std::string(1, '\0'), std::nullopt});
    wav::File floats = wav::RecordingFile({wav::kStereoFloat, 700, false, false, true});
    floats.chunks[1].body = wav::Le32(0);
    wav::File rifx;
    rifx.magic = "RIFX";
    rifx.chunks = {wav::FmtChunk(wav::kMono16, true), wav::DataChunk(wav::kMono16, 400)};
    const std::string oddWhole = wav::RecordingFile({wav::kMono24, 333}).Bytes();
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
    };
}

TEST(HeaderRepairTest, UnfinishedRecordingsAreMadeWhole)
{
    for (const Unfinished& c : UnfinishedFiles()) {
        SCOPED_TRACE(c.name);
        audio::MemorySource source(c.bytes);
        const audio::WavChunks before = audio::ReadWavChunks(source);
        ASSERT_EQ(before.state, HeaderState::Unfinished);
        const HeaderRepair repair = audio::PlanHeaderRepair(source);
        ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
        EXPECT_EQ(repair.statedDataSize, c.statedDataSize);
        EXPECT_EQ(repair.dataSize, c.dataSize);
        EXPECT_EQ(repair.patches.size(), c.patches);
        EXPECT_EQ(repair.append, c.padded ? std::string(1, '\0') : std::string());
        EXPECT_EQ(repair.length, before.dataStart + c.dataSize + (c.name == "list-after-data-riff-0" ? 26 : 0));

        const std::string copy = Repaired(c.bytes, repair);
        audio::MemorySource copied(copy);
        const audio::WavChunks after = audio::ReadWavChunks(copied);
        EXPECT_EQ(after.state, HeaderState::Ok);
        EXPECT_EQ(after.dataSize, c.dataSize);
        EXPECT_EQ(after.Frames(), c.frames);
        const auto facts = audio::ReadAudioFacts(copied, "take.wav");
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->header, HeaderState::Ok);
        EXPECT_EQ(facts->frames, c.frames);
        EXPECT_EQ(audio::PlanHeaderRepair(copied).kind, HeaderRepair::Kind::NotNeeded);
        // The audio and every byte outside the fields written stay as they were.
        EXPECT_EQ(copy.substr(after.dataStart, c.dataSize), c.bytes.substr(before.dataStart, c.dataSize));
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
        const test::fs::path path = folder.Path() / (c.name + ".wav");
        test::WriteBytes(path, copy);
        for (const test::tools::Reader& tool : tools) {
            SCOPED_TRACE(tool.name);
            const auto theirs = tool.read(path);
            if (!theirs) {
                // Python's wave reads little-endian PCM alone.
                EXPECT_EQ(std::string(tool.name), "python3");
                continue;
            }
            EXPECT_EQ(theirs->frames, c.frames);
            ++compared;
        }
    }
    EXPECT_GE(compared, 2 * (UnfinishedFiles().size() - 1));
}

TEST(HeaderRepairTest, WholeFilesAndOtherFormsAreLeftAsTheyAre)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"whole", wav::RecordingFile({wav::kStereo24, 100}).Bytes()},
        {"whole-odd", wav::RecordingFile({wav::kMono24, 333}).Bytes()},
        {"whole-rf64", wav::Rf64Bytes(wav::kStereo24, 100)},
        {"empty-recording", wav::RecordingFile({wav::kStereo24, 0}).Bytes()},
        {"aiff-unfinished", wav::AiffBytes(wav::kMono16, 100, {0, 0, 0})},
        {"w64-unfinished", wav::W64Bytes(wav::kStereo24, 100, {0, 24})},
        {"no-audio", "hello"},
        {"torn", wav::RecordingFile({wav::kStereo24, 100}).Bytes().substr(0, 30)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const HeaderRepair repair = RepairOf(bytes);
        EXPECT_EQ(repair.kind, HeaderRepair::Kind::NotNeeded);
        EXPECT_EQ(repair.length, bytes.size());
        EXPECT_TRUE(repair.patches.empty());
        EXPECT_TRUE(repair.append.empty());
    }
}

// Files above 4 GiB are never written: a source claims the length, holds
// the header and zero bytes after it.
constexpr std::uint64_t kFiveGiB = 5ULL << 30;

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
    const audio::WavChunks chunks = audio::ReadWavChunks(source);
    ASSERT_EQ(chunks.state, HeaderState::Unfinished);
    const HeaderRepair repair = audio::PlanHeaderRepair(source);
    ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
    const std::uint64_t dataStart = chunks.dataStart;
    const std::uint64_t present = length - dataStart;
    const std::uint64_t dataSize = present - present % 6;
    EXPECT_EQ(repair.length, dataStart + dataSize);
    EXPECT_EQ(repair.dataSize, dataSize);
    EXPECT_EQ(repair.statedDataSize, 0u);
    EXPECT_EQ(repair.append, dataSize % 2 ? std::string(1, '\0') : std::string());
    const std::uint64_t riffSize = repair.length + repair.append.size() - 8;
    const std::vector<audio::HeaderPatch> expected = {
        {0, "RF64" + wav::Le32(0xFFFFFFFFu)},
        {12, "ds64"},
        {20, wav::Le64(riffSize) + wav::Le64(dataSize) + wav::Le64(dataSize / 6) + wav::Le32(0)},
        {chunks.data->headerOffset + 4, wav::Le32(0xFFFFFFFFu)},
    };
    EXPECT_EQ(repair.patches, expected);
    EXPECT_LE(source.bytes, 64u << 10);

    // The repaired header, on a source of the copy's length, reads as whole
    // RF64 to our reader and to libsndfile.
    std::string repairedHeader = header;
    for (const auto& patch : repair.patches)
        repairedHeader.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes);
    test::CountingSource copied(repairedHeader, repair.length + repair.append.size());
    const audio::WavChunks after = audio::ReadWavChunks(copied);
    EXPECT_EQ(after.form, audio::ChunkForm::Rf64);
    EXPECT_EQ(after.state, HeaderState::Ok);
    ASSERT_TRUE(after.ds64.has_value());
    EXPECT_EQ(after.ds64->dataSize, dataSize);
    EXPECT_EQ(after.Frames(), dataSize / 6);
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
        EXPECT_EQ(repair.length, kFiveGiB);
        EXPECT_GT(repair.dataSize, 0xFFFFFFFFu);
    }

    // Just below the limit the RIFF header holds it.
    const std::string header = LargeHeader(false);
    audio::MemorySource probe(header);
    const std::uint64_t dataStart = audio::ReadWavChunks(probe).dataStart;
    const std::uint64_t largest = 0xFFFFFFFEull + 8; // the RIFF size 0xFFFFFFFE
    const std::uint64_t fits = largest - (largest - dataStart) % 6;
    test::CountingSource below(header, fits);
    const HeaderRepair repair = audio::PlanHeaderRepair(below);
    ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
    EXPECT_EQ(repair.patches.front(), (audio::HeaderPatch {4, wav::Le32(static_cast<std::uint32_t>(fits - 8))}));
    test::CountingSource above(header, fits + 6);
    EXPECT_EQ(audio::PlanHeaderRepair(above).kind, HeaderRepair::Kind::Impossible);
}

TEST(HeaderRepairTest, AnRf64AboveFourGigabytesGetsItsDs64Sizes)
{
    const std::string header = wav::Rf64Bytes(wav::kStereo24, 100, {0, 0, 0});
    test::CountingSource source(header, kFiveGiB);
    const HeaderRepair repair = audio::PlanHeaderRepair(source);
    ASSERT_EQ(repair.kind, HeaderRepair::Kind::Repair);
    const std::uint64_t dataStart = 12 + 8 + 28 + 8 + 16 + 8;
    const std::uint64_t dataSize = (kFiveGiB - dataStart) - (kFiveGiB - dataStart) % 6;
    const std::vector<audio::HeaderPatch> expected = {
        {20, wav::Le64(dataStart + dataSize - 8) + wav::Le64(dataSize) + wav::Le64(dataSize / 6)},
    };
    EXPECT_EQ(repair.patches, expected);
    EXPECT_EQ(repair.length, dataStart + dataSize);
}

} // namespace
} // namespace tavrin
