// A region file's audio facts from its header: the format as libsndfile
// and the real tools read it, the frames a recording cut short really holds,
// what is no audio and what cannot be read, hostile headers that must
// neither loop nor read much, and the files of a confined folder read once.

#include "AudioFacts.h"
#include "ByteSource.h"
#include "ConfinedFolder.h"
#include "HeaderRepair.h"
#include "ContainerChunks.h"

#include "AudioTools.h"
#include "ScriptedFaults.h"
#include "TestByteSources.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using audio::AudioFacts;
using audio::Container;
using audio::HeaderState;
namespace wav = test::wav;

AudioFacts Facts(Container container, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits,
                 std::uint64_t frames, HeaderState header = HeaderState::Ok)
{
    AudioFacts facts;
    facts.container = container;
    facts.header = header;
    facts.sampleRate = rate;
    facts.channels = channels;
    facts.bitsPerSample = bits;
    facts.frames = frames;
    return facts;
}

std::optional<AudioFacts> FactsOf(const std::string& bytes, const std::string& name = "take.wav")
{
    audio::MemorySource source(bytes);
    return audio::ReadAudioFacts(source, name);
}

std::string Describe(const std::optional<AudioFacts>& facts)
{
    if (!facts)
        return "no audio";
    return std::string(audio::ContainerText(facts->container)) + " " + std::string(audio::HeaderText(facts->header)) +
           " " + std::to_string(facts->sampleRate) + " Hz " + std::to_string(facts->channels) + " ch " +
           std::to_string(facts->bitsPerSample) + " bits " + std::to_string(facts->frames) + " frames";
}

struct Case {
    std::string name;
    std::string bytes;
    AudioFacts expected;
};

wav::File Built(const wav::Recording& recording)
{
    return wav::RecordingFile(recording);
}

// A file whose data chunk's size is `dataSize` and whose RIFF size is
// `riffSize` (nothing: the real one), as a recorder cut short leaves them.
std::string WithSizes(wav::File file, std::optional<std::uint32_t> dataSize, std::optional<std::uint32_t> riffSize)
{
    file.chunks[wav::DataIndex(file)].statedSize = dataSize;
    file.riffSize = riffSize;
    return file.Bytes();
}

// Finished files of every form the reader knows: the facts their headers
// state, whether libsndfile reads them or only our reader does.
std::vector<Case> FinishedFiles()
{
    using wav::Format;
    std::vector<Case> cases;
    const auto add = [&](std::string name, std::string bytes, AudioFacts expected) {
        cases.push_back({std::move(name), std::move(bytes), expected});
    };
    add("mono-16", Built({wav::kMono16, 1000}).Bytes(), Facts(Container::Wav, 44100, 1, 16, 1000));
    add("stereo-24", Built({wav::kStereo24, 1200}).Bytes(), Facts(Container::Wav, 48000, 2, 24, 1200));
    add("stereo-float", Built({wav::kStereoFloat, 700, false, false, true}).Bytes(),
        Facts(Container::Wav, 96000, 2, 32, 700));
    add("bwf-bext", Built({wav::kStereo24, 900, true}).Bytes(), Facts(Container::Wav, 48000, 2, 24, 900));
    add("bwf-junk-bext", Built({wav::kStereo24, 900, true, true}).Bytes(), Facts(Container::Wav, 48000, 2, 24, 900));
    add("extensible-24", Built({Format {2, 48000, 24, false, true}, 640}).Bytes(),
        Facts(Container::Wav, 48000, 2, 24, 640));
    add("extensible-float", Built({Format {1, 48000, 32, true, true}, 640, false, false, true}).Bytes(),
        Facts(Container::Wav, 48000, 1, 32, 640));
    add("mono-24-odd-size", Built({wav::kMono24, 333}).Bytes(), Facts(Container::Wav, 48000, 1, 24, 333));
    add("mono-8", Built({Format {1, 8000, 8}, 101}).Bytes(), Facts(Container::Wav, 8000, 1, 8, 101));
    {
        wav::File list = Built({wav::kStereo24, 500});
        list.chunks.push_back({"LIST", "INFOISFT" + wav::Le32(5) + "test" + std::string(1, '\0'), std::nullopt});
        add("list-after-data", list.Bytes(), Facts(Container::Wav, 48000, 2, 24, 500));
    }
    {
        wav::File rifx;
        rifx.magic = "RIFX";
        rifx.chunks.push_back(wav::FmtChunk(wav::kMono16, true));
        rifx.chunks.push_back(wav::DataChunk(wav::kMono16, 400));
        add("rifx-16", rifx.Bytes(), Facts(Container::Wav, 44100, 1, 16, 400));
    }
    {
        // A data chunk before its fmt chunk: libsndfile refuses it, our
        // reader steps over the data by its size.
        wav::File early = Built({wav::kStereo24, 300});
        std::swap(early.chunks[0], early.chunks[1]);
        add("data-before-fmt", early.Bytes(), Facts(Container::Wav, 48000, 2, 24, 300));
    }
    add("rf64-ds64", wav::Rf64Bytes(wav::kStereo24, 500), Facts(Container::Rf64, 48000, 2, 24, 500));
    add("bw64-ds64", wav::Rf64Bytes(wav::kStereo24, 500, {}, "BW64"), Facts(Container::Rf64, 48000, 2, 24, 500));
    add("aiff-16", wav::AiffBytes(Format {2, 44100, 16}, 800), Facts(Container::Aiff, 44100, 2, 16, 800));
    add("w64-24", wav::W64Bytes(wav::kStereo24, 480), Facts(Container::W64, 48000, 2, 24, 480));
    return cases;
}

TEST(AudioFactsTest, FinishedFilesReadAsTheirHeadersSay)
{
    for (const Case& c : FinishedFiles()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(FactsOf(c.bytes)), Describe(c.expected));
        // Whatever the name, the first bytes say it is audio.
        EXPECT_EQ(Describe(FactsOf(c.bytes, "take.dat")), Describe(c.expected));
        audio::MemorySource source(c.bytes);
        EXPECT_EQ(audio::PlanHeaderRepair(source).kind, audio::HeaderRepair::Kind::NotNeeded);
    }
}

// Recordings cut short: the sizes the recorder writes last are 0, stale
// (an earlier update's) or past the end; the frames are the whole frames
// the file holds from the data's start.
TEST(AudioFactsTest, UnfinishedRecordingsHoldTheFramesPresent)
{
    const auto unfinished = [](Container container, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits,
                               std::uint64_t frames) {
        return Facts(container, rate, channels, bits, frames, HeaderState::Unfinished);
    };
    const wav::File stereo = Built({wav::kStereo24, 1000});
    const std::uint32_t audioBytes = 1000 * 6;
    const std::uint32_t riffWhole = static_cast<std::uint32_t>(stereo.Bytes().size() - 8);
    std::vector<Case> cases = {
        {"data-0-riff-0", WithSizes(stereo, 0, 0), unfinished(Container::Wav, 48000, 2, 24, 1000)},
        {"data-0-riff-36", WithSizes(stereo, 0, 36), unfinished(Container::Wav, 48000, 2, 24, 1000)},
        {"data-0-riff-whole", WithSizes(stereo, 0, riffWhole), unfinished(Container::Wav, 48000, 2, 24, 1000)},
        {"riff-0-data-whole", WithSizes(stereo, audioBytes, 0), unfinished(Container::Wav, 48000, 2, 24, 1000)},
        {"stale-sizes", WithSizes(stereo, 600, 36 + 600), unfinished(Container::Wav, 48000, 2, 24, 1000)},
        {"sizes-past-end", WithSizes(stereo, 10 * audioBytes, 10 * audioBytes + 36),
         unfinished(Container::Wav, 48000, 2, 24, 1000)},
        {"sizes-unknown", WithSizes(stereo, 0xFFFFFFFFu, 0xFFFFFFFFu), unfinished(Container::Wav, 48000, 2, 24, 1000)},
        {"trailing-partial-frame", WithSizes(stereo, 0, 0) + "\x01\x02\x03\x04",
         unfinished(Container::Wav, 48000, 2, 24, 1000)},
        {"odd-size", WithSizes(Built({wav::kMono24, 333}), 0, 0), unfinished(Container::Wav, 48000, 1, 24, 333)},
        {"float-fact-0", [] {
             wav::File file = Built({wav::kStereoFloat, 700, false, false, true});
             file.chunks[1].body = wav::Le32(0);
             return WithSizes(file, 0, 0);
         }(),
         unfinished(Container::Wav, 96000, 2, 32, 700)},
        {"bwf-junk-bext", WithSizes(Built({wav::kStereo24, 900, true, true}), 0, 0),
         unfinished(Container::Wav, 48000, 2, 24, 900)},
        {"rf64-ds64-0", wav::Rf64Bytes(wav::kStereo24, 500, {0, 0, 0}), unfinished(Container::Rf64, 48000, 2, 24, 500)},
        {"rf64-ds64-stale", wav::Rf64Bytes(wav::kStereo24, 500, {1000, 600, 100}),
         unfinished(Container::Rf64, 48000, 2, 24, 500)},
        {"aiff-ssnd-0", wav::AiffBytes(wav::Format {2, 44100, 16}, 800, {0, 0, 0}),
         unfinished(Container::Aiff, 44100, 2, 16, 800)},
        {"w64-data-0", wav::W64Bytes(wav::kStereo24, 480, {0, 24}), unfinished(Container::W64, 48000, 2, 24, 480)},
        // Both Wave64 sizes never written: 0, short of a chunk's own header.
        {"w64-sizes-0", wav::W64Bytes(wav::kStereo24, 480, {0, 0}), unfinished(Container::W64, 48000, 2, 24, 480)},
        {"w64-sizes-0-partial-frame", wav::W64Bytes(wav::kStereo24, 480, {0, 0}) + "\x01\x02",
         unfinished(Container::W64, 48000, 2, 24, 480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(FactsOf(c.bytes)), Describe(c.expected));
    }
}

TEST(AudioFactsTest, WhatIsNoAudioAndWhatCannotBeRead)
{
    const std::string whole = Built({wav::kMono16, 100}).Bytes();
    const auto unreadable = [](Container container) { return Facts(container, 0, 0, 0, 0, HeaderState::Unreadable); };
    // A Sun/NeXT .snd header: a format libsndfile reads that is none of ours.
    std::string au = ".snd";
    for (const std::uint32_t field : {24u, 200u, 3u, 8000u, 1u})
        wav::Put(au, field, 4, true);
    au += std::string(200, '\0');
    // MPEG frame headers over zero bytes: libsndfile would take them for an
    // MPEG stream, as it takes nearly anything it finds no other format in;
    // and a CAF header, whose chunks libsndfile's reader trusts.
    std::string mpeg;
    for (int i = 0; i < 8; ++i)
        mpeg += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
    struct NamedCase {
        std::string name;
        std::string bytes;
        std::optional<AudioFacts> expected;
    };
    const std::vector<NamedCase> cases = {
        {"notes.txt", "hello, not audio", std::nullopt},
        {"noname", "", std::nullopt},
        {"image.webp", "RIFF\x10\x00\x00\x00WEBPVP8 ", std::nullopt},
        {"clip.avi", "RIFF\x10\x00\x00\x00" "AVI LIST", std::nullopt},
        {"take.dat", whole, Facts(Container::Wav, 44100, 1, 16, 100)},
        {"take.WAV", "", unreadable(Container::Wav)},
        {"take.wav", std::string("RIFF\0\0\0\0WA", 10), unreadable(Container::Wav)},
        {"take.wav", whole.substr(0, 30), unreadable(Container::Wav)},
        {"take.Bwf", "garbage", unreadable(Container::Wav)},
        {"take.rf64", "garbage", unreadable(Container::Rf64)},
        {"take.w64", "garbage", unreadable(Container::W64)},
        {"take.aif", "garbage", unreadable(Container::Aiff)},
        {"take.AIFC", "", unreadable(Container::Aiff)},
        {"take.wav.txt", "garbage", std::nullopt},
        {"torn.bin", whole.substr(0, 30), unreadable(Container::Wav)},
        // fmt without data, data without fmt.
        {"take.wav", [&] { wav::File f; f.chunks = {wav::FmtChunk(wav::kMono16)}; return f.Bytes(); }(),
         unreadable(Container::Wav)},
        {"take.wav", [&] { wav::File f; f.chunks = {wav::DataChunk(wav::kMono16, 10)}; return f.Bytes(); }(),
         unreadable(Container::Wav)},
        {"take.wav", wav::AiffBytes(wav::kMono16, 50), Facts(Container::Aiff, 44100, 1, 16, 50)},
        {"take.wav", au, Facts(Container::Other, 8000, 1, 16, 100)},
        {"take.snd", au, std::nullopt},
        {"take.wav", mpeg, unreadable(Container::Wav)},
        {"take.aif", std::string("caff\x00\x01\x00\x00" "desc\0\0\0\0\0\0\0\x20", 20) + std::string(40, '\0'),
         unreadable(Container::Aiff)},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(c.name + " " + testing::PrintToString(c.bytes.substr(0, 16)));
        EXPECT_EQ(Describe(FactsOf(c.bytes, c.name)), Describe(c.expected));
    }
}

// A format no recorder writes, which the reference tools refuse, has no
// facts: they would set a session's rate and tracks. At the limits the
// tools take, a file reads as its header says.
TEST(AudioFactsTest, FormatsNoWriterStatesAreUnreadable)
{
    struct FormatCase {
        std::string name;
        wav::Format format;
        bool readable;
    };
    const std::vector<FormatCase> cases = {
        {"65535-channels-4-GHz-65535-bits", {65535, 0xFFFFFFFFu, 65535}, false},
        {"1025-channels", {1025, 48000, 16}, false},
        {"1024-channels", {1024, 48000, 16}, true},
        {"rate-0", {1, 0, 16}, false},
        {"rate-2-GHz", {1, 0x80000000u, 16}, false},
        {"rate-just-below-2-GHz", {1, 0x7FFFFFFFu, 16}, true},
        {"65-bits", {1, 48000, 65}, false},
        {"64-bit-float", {1, 48000, 64, true}, true},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t frames = 10;
        const std::string audio(static_cast<std::size_t>(frames * c.format.BlockAlign()), '\x11');
        wav::File file;
        file.chunks = {wav::FmtChunk(c.format), {"data", audio, std::nullopt}};
        const std::string aiff = wav::AiffBytes(c.format, frames);
        const AudioFacts expected = c.readable ? Facts(Container::Wav, c.format.rate, c.format.channels, c.format.bits, frames)
                                               : Facts(Container::Wav, 0, 0, 0, 0, HeaderState::Unreadable);
        EXPECT_EQ(Describe(FactsOf(file.Bytes())), Describe(expected));
        // An unfinished header is no excuse.
        file.riffSize = 0;
        file.chunks[1].statedSize = 0;
        AudioFacts unfinished = expected;
        if (c.readable)
            unfinished.header = HeaderState::Unfinished;
        const std::string cut = file.Bytes();
        EXPECT_EQ(Describe(FactsOf(cut)), Describe(unfinished));
        audio::MemorySource source(cut);
        if (!c.readable) {
            EXPECT_EQ(audio::PlanHeaderRepair(source).kind, audio::HeaderRepair::Kind::NotNeeded);
        }
        // AIFF states channels, bits and rate in its COMM chunk.
        if (!c.format.isFloat && c.format.channels > 1) {
            AudioFacts aiffExpected = expected;
            aiffExpected.container = Container::Aiff;
            EXPECT_EQ(Describe(FactsOf(aiff, "take.aif")), Describe(aiffExpected));
        }
    }
}

// Our facts against what soxi, ffprobe and Python's wave module read of the
// same files on disk.
TEST(AudioFactsTest, FactsAgreeWithRealTools)
{
    const std::vector<test::tools::Reader> tools = test::tools::InstalledReaders();
    if (tools.empty())
        GTEST_SKIP() << test::tools::kNoToolsReason;

    // The tools' words for our containers: RF64 is a kind of WAV to them.
    const auto word = [](Container container) -> std::string {
        return container == Container::Rf64 ? "wav" : std::string(audio::ContainerText(container));
    };
    test::TempFolder folder;
    std::size_t compared = 0;
    for (const Case& c : FinishedFiles()) {
        if (c.name == "data-before-fmt" || c.name == "bw64-ds64")
            continue; // not every tool reads these; our reader alone is checked above
        SCOPED_TRACE(c.name);
        const test::fs::path path = folder.Path() / (c.name + (c.expected.container == Container::Aiff  ? ".aiff"
                                                               : c.expected.container == Container::W64 ? ".w64"
                                                                                                        : ".wav"));
        test::WriteBytes(path, c.bytes);
        const auto ours = FactsOf(c.bytes, path.filename().string());
        ASSERT_TRUE(ours.has_value());
        for (const test::tools::Reader& tool : tools) {
            const auto theirs = tool.read(path);
            if (!theirs) {
                // Python's wave reads plain PCM WAV alone.
                EXPECT_EQ(std::string(tool.name), "python3") << tool.name << " could not read it";
                continue;
            }
            SCOPED_TRACE(tool.name);
            EXPECT_EQ(theirs->container, word(ours->container));
            EXPECT_EQ(theirs->rate, ours->sampleRate);
            EXPECT_EQ(theirs->channels, ours->channels);
            EXPECT_EQ(theirs->bits, ours->bitsPerSample);
            EXPECT_EQ(theirs->frames, ours->frames);
            ++compared;
        }
    }
    EXPECT_GE(compared, FinishedFiles().size() - 2);
}

// What soxi and ffprobe (those installed) read of `bytes` written to a file
// named `name`, against our facts: the frames, rate and channels.
void ExpectToolsAgree(const std::string& name, const std::string& bytes, const AudioFacts& ours)
{
    test::TempFolder folder;
    const test::fs::path path = folder.Path() / name;
    test::WriteBytes(path, bytes);
    for (const test::tools::Reader& tool : test::tools::InstalledReaders()) {
        if (std::string(tool.name) == "python3")
            continue; // it reads plain PCM WAV of few chunks alone
        SCOPED_TRACE(tool.name);
        const auto theirs = tool.read(path);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(theirs->frames, ours.frames);
        EXPECT_EQ(theirs->rate, ours.sampleRate);
        EXPECT_EQ(theirs->channels, ours.channels);
    }
}

// Bytes that read as no chunk after the data, in a file whose RIFF (FORM)
// size states its whole length: the header is whole, and they
// are a tail, no audio, as the tools read them; no repair makes frames of
// them. Where the RIFF size stops at the data, the sizes are a recorder's
// stale ones and the bytes the rest of its audio.
TEST(AudioFactsTest, BytesAfterAWholeDataChunkAreATailNotAudio)
{
    const std::string whole = Built({wav::kStereo24, 100}).Bytes();
    const auto riffCovering = [](std::string bytes, bool bigEndian = false) {
        std::string size;
        wav::Put(size, bytes.size() - 8, 4, bigEndian);
        return bytes.replace(4, 4, size);
    };
    wav::File list = Built({wav::kStereo24, 100});
    list.chunks.push_back({"LIST", "INFOISFT" + wav::Le32(5) + "test", 0xFFFFFF00u});
    const std::string aiff = wav::AiffBytes(wav::Format {2, 44100, 16}, 100);
    struct TailCase {
        std::string name;
        std::string bytes;
        AudioFacts expected;
        std::uint64_t tailBytes;
    };
    const std::vector<TailCase> cases = {
        {"zeros", riffCovering(whole + std::string(100, '\0')), Facts(Container::Wav, 48000, 2, 24, 100), 100},
        {"under-a-frame", riffCovering(whole + "\x01\x02\x03"), Facts(Container::Wav, 48000, 2, 24, 100), 3},
        {"list-past-the-end", list.Bytes(), Facts(Container::Wav, 48000, 2, 24, 100), 8 + 12 + 4},
        {"aiff", riffCovering(aiff + std::string(20, '\x05'), true), Facts(Container::Aiff, 44100, 2, 16, 100), 20},
        {"stale-sizes", whole + wav::Audio(wav::kStereo24, 50, 2),
         Facts(Container::Wav, 48000, 2, 24, 150, HeaderState::Unfinished), 0},
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.expected.container == Container::Aiff ? "take.aiff" : "take.wav";
        const auto facts = FactsOf(c.bytes, name);
        EXPECT_EQ(Describe(facts), Describe(c.expected));
        audio::MemorySource source(c.bytes);
        EXPECT_EQ(audio::ReadContainerChunks(source).tailBytes, c.tailBytes);
        const audio::HeaderRepair repair = audio::PlanHeaderRepair(source);
        EXPECT_EQ(repair.kind, c.tailBytes > 0 ? audio::HeaderRepair::Kind::NotNeeded : audio::HeaderRepair::Kind::Repair);
        if (c.tailBytes > 0 && facts)
            ExpectToolsAgree(name, c.bytes, *facts);
    }
}

// Many chunks before the data, as editors and some writers leave them: read
// to the data as the tools read them, however many, reading the chunks'
// headers and never their bodies.
TEST(AudioFactsTest, ManyChunksBeforeTheDataReadAsTheToolsReadThem)
{
    const auto withChunks = [](std::size_t count, const wav::Chunk& chunk) {
        wav::File file;
        file.chunks.assign(count, chunk);
        file.chunks.push_back(wav::FmtChunk(wav::kStereo24));
        file.chunks.push_back(wav::DataChunk(wav::kStereo24, 100));
        return file.Bytes();
    };
    struct ManyCase {
        std::string name;
        std::string bytes;
        std::uint64_t headerBytes; // the bytes of the chunks' headers and the format
    };
    const std::vector<ManyCase> cases = {
        {"10000-empty-chunks", withChunks(10000, {"pad ", "", std::nullopt}), 10000 * 8 + 24},
        {"3000-junk-chunks", withChunks(3000, wav::JunkChunk(28)), 3000 * 36 + 24},
        {"3000-junk-chunks-of-4-KiB", withChunks(3000, wav::JunkChunk(4096)), 3000 * 8 + 24},
    };
    for (const ManyCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::CountingSource source(c.bytes);
        const auto facts = audio::ReadAudioFacts(source, "take.wav");
        EXPECT_EQ(Describe(facts), Describe(Facts(Container::Wav, 48000, 2, 24, 100)));
        // Our reader and libsndfile's window: the headers a few times over,
        // a few bytes per chunk stepped over, never the 12 MB of JUNK.
        EXPECT_LE(source.bytes, 3 * c.headerBytes + (512u << 10)) << source.reads << " reads";
        if (facts)
            ExpectToolsAgree("take.wav", c.bytes, *facts);
    }
}

// A file of a million empty chunks before its format: the walk stops where
// its bound in bytes read does, having read no more than that.
TEST(AudioFactsTest, AMillionEmptyChunksAreReadOnlyAsFarAsTheBoundReaches)
{
    wav::File file;
    file.chunks.assign(1'000'000, wav::Chunk {"pad ", "", std::nullopt});
    file.chunks.push_back(wav::FmtChunk(wav::kStereo24));
    file.chunks.push_back(wav::DataChunk(wav::kStereo24, 100));
    const std::string bytes = file.Bytes();
    test::CountingSource source(bytes);
    const auto facts = audio::ReadAudioFacts(source, "take.wav");
    EXPECT_EQ(Describe(facts), Describe(Facts(Container::Wav, 0, 0, 0, 0, HeaderState::Unreadable)));
    EXPECT_LE(source.bytes, 1u << 20);
    audio::MemorySource memory(bytes);
    EXPECT_LE(audio::ReadContainerChunks(memory).chunks.size(), (1u << 20) / 8);
}

// Malformed headers from outside: none may crash, loop, or have the reader
// take more than a little of the file, however large the file says it is.
TEST(AudioFactsTest, HostileHeadersNeitherLoopNorReadMuch)
{
    const wav::File good = Built({wav::kStereo24, 100});
    const std::string fmt = wav::FmtChunk(wav::kStereo24).body;
    const auto file = [](std::vector<wav::Chunk> chunks, std::optional<std::uint32_t> riff = std::nullopt) {
        wav::File f;
        f.chunks = std::move(chunks);
        f.riffSize = riff;
        return f.Bytes();
    };
    const wav::Chunk data = wav::DataChunk(wav::kStereo24, 100);
    std::vector<wav::Chunk> tiny(5000, wav::Chunk {"pad ", "", std::nullopt});
    tiny.push_back({"fmt ", fmt, std::nullopt});
    tiny.push_back(data);
    std::vector<wav::Chunk> tinyAfter = {{"fmt ", fmt, std::nullopt}, data};
    tinyAfter.insert(tinyAfter.end(), 5000, wav::Chunk {"pad ", "", std::nullopt});
    std::string w64Zero = wav::W64Bytes(wav::kStereo24, 10);
    w64Zero.replace(40 + 16, 8, std::string(8, '\0')); // the fmt chunk's size 0: no way on

    struct Hostile {
        std::string name;
        std::string bytes;
        std::uint64_t claimedLength = 0; // 0: the bytes' own
    };
    const std::vector<Hostile> cases = {
        {"fmt-size-past-end", file({{"fmt ", fmt, 0x7FFFFFF0u}, data})},
        {"fmt-size-ffffffff", file({{"fmt ", fmt, 0xFFFFFFFFu}, data})},
        {"unknown-chunk-past-end", file({{"fmt ", fmt, std::nullopt}, {"abcd", "xx", 0xFFFFFFF0u}, data})},
        {"zero-size-chunks", file({{"JUNK", "", std::nullopt}, {"abcd", "", std::nullopt}, {"fmt ", fmt, std::nullopt}, data})},
        {"zero-size-fmt", file({{"fmt ", "", std::nullopt}, data})},
        {"short-fmt", file({{"fmt ", fmt.substr(0, 8), std::nullopt}, data})},
        {"zero-channels", file({{"fmt ", std::string(16, '\0'), std::nullopt}, data}, 0)},
        {"data-0-before-fmt", file({{"data", data.body, 0u}, {"fmt ", fmt, std::nullopt}}, 0)},
        {"data-past-end-before-fmt", file({{"data", data.body, 0x7FFFFFFFu}, {"fmt ", fmt, std::nullopt}})},
        {"all-sizes-ffffffff", file({{"fmt ", fmt, 0xFFFFFFFFu}, {"data", data.body, 0xFFFFFFFFu}}, 0xFFFFFFFFu)},
        {"thousands-of-tiny-chunks", file(tiny)},
        {"thousands-of-tiny-chunks-after-data", file(tinyAfter, 0)},
        {"truncated-chunk-header", good.Bytes().substr(0, 12 + 8 + 16 + 3)},
        {"truncated-after-data-header", good.Bytes().substr(0, 12 + 8 + 16 + 8 + 2) + std::string(1, '\0')},
        {"twelve-bytes", good.Bytes().substr(0, 12)},
        {"rf64-without-ds64", [&] { std::string b = file({{"fmt ", fmt, std::nullopt}, {"data", data.body, 0xFFFFFFFFu}});
                                    return b.replace(0, 4, "RF64"); }()},
        {"rf64-ds64-huge", wav::Rf64Bytes(wav::kStereo24, 10, {~0ULL, ~0ULL - 1, ~0ULL})},
        {"extensible-short", file({{"fmt ", wav::FmtChunk({2, 48000, 24, false, true}).body.substr(0, 30), std::nullopt}, data}, 0)},
        {"w64-chunk-size-0", w64Zero},
        {"w64-data-size-huge", wav::W64Bytes(wav::kStereo24, 10, {std::nullopt, ~0ULL})},
        {"aiff-comm-size-huge", wav::AiffBytes(wav::kMono16, 10).replace(16, 4, "\x7F\xFF\xFF\xFF")},
        {"aiff-ssnd-offset-huge", [] { std::string b = wav::AiffBytes(wav::kMono16, 10, {0, 0, 0});
                                       return b.replace(12 + 8 + 18 + 8, 4, "\xFF\xFF\xFF\xF0"); }()},
        // A small header on a file that claims to be a terabyte long.
        {"terabyte-data-0", WithSizes(good, 0, 0), 1ULL << 40},
        {"terabyte-tiny-chunks", file(tinyAfter, 0), 1ULL << 40},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        test::CountingSource source(c.bytes, c.claimedLength);
        const auto facts = audio::ReadAudioFacts(source, "take.wav");
        ASSERT_TRUE(facts.has_value()); // an audio name: facts, readable or not
        const audio::HeaderRepair repair = audio::PlanHeaderRepair(source);
        EXPECT_LE(repair.length, source.Length());
        for (const auto& patch : repair.patches)
            EXPECT_LE(patch.offset + patch.bytes.size(), repair.length);
        EXPECT_LE(repair.append.size(), 1u);
        // Our reader's bound and libsndfile's window together, for both calls.
        EXPECT_LE(source.bytes, 128u << 10) << source.reads << " reads";
        EXPECT_LE(source.reads, 40u);
    }
}

// A large recording is read by its header and the chunks after its audio,
// never by the audio itself: our reader and libsndfile together take a few
// small reads.
TEST(AudioFactsTest, ALargeRecordingIsReadByItsHeaderAlone)
{
    const std::uint64_t frames = (1ULL << 30) / 6;
    wav::File file = Built({wav::kStereo24, 10, true, true});
    const std::uint64_t dataStart = file.OffsetOf(3) + 8;
    file.chunks[3].statedSize = static_cast<std::uint32_t>(frames * 6);
    file.riffSize = static_cast<std::uint32_t>(dataStart + frames * 6 - 8);
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole" : "unfinished");
        if (!whole)
            file.chunks[3].statedSize = 0;
        test::CountingSource source(file.Bytes(), dataStart + frames * 6);
        const auto facts = audio::ReadAudioFacts(source, "take.wav");
        EXPECT_EQ(Describe(facts), Describe(Facts(Container::Wav, 48000, 2, 24, frames,
                                                  whole ? HeaderState::Ok : HeaderState::Unfinished)));
        EXPECT_LE(source.reads, 4u);
        EXPECT_LE(source.bytes, 16u << 10);
    }
}

// A LIST chunk whose sub-chunk sizes wrap when libsndfile adds them up: it
// loops for ever on one, before the data or after it. It is never shown
// one: libsndfile sees the chunks it needs alone.
std::string LoopingListBody()
{
    std::string list;
    for (const char* hex : {"ffffffffffffffffffffffffffffffffffffffffffffffffffffdcffffffffffffffffffdfffffff",
                            "fffffffffffffffffffffffffffffffffffffffffffffffffffffd50fc00"})
        for (const char* c = hex; *c != 0; c += 2)
            list += static_cast<char>(std::stoi(std::string(c, 2), nullptr, 16));
    return list;
}

TEST(AudioFactsTest, LibsndfileIsNotShownTheChunksItCouldLoopOn)
{
    const std::string list = LoopingListBody();
    ASSERT_EQ(list.size(), 70u);
    const wav::Chunk chunk {"LIST", list, std::nullopt};
    wav::File before = Built({wav::kMono16, 300});
    before.chunks.insert(before.chunks.begin() + 1, chunk);
    wav::File after = Built({wav::kMono16, 300});
    after.chunks.push_back(chunk);
    // Cut short, the chunk after the data is taken for audio.
    const std::vector<std::pair<wav::File, std::uint64_t>> cases = {{before, 300}, {after, 300 + (8 + 70) / 2}};
    for (const auto& [file, unfinishedFrames] : cases) {
        EXPECT_EQ(Describe(FactsOf(file.Bytes())), Describe(Facts(Container::Wav, 44100, 1, 16, 300)));
        EXPECT_EQ(Describe(FactsOf(WithSizes(file, 0, 0))),
                  Describe(Facts(Container::Wav, 44100, 1, 16, unfinishedFrames, HeaderState::Unfinished)));
    }
    // A LIST after the data that states more than the file holds, in a file
    // whose RIFF size states its length: a tail after whole audio, which
    // libsndfile, stepping to the LIST by the data's size, is not shown.
    wav::File past = after;
    past.chunks.back().statedSize = 0xFFFFFF00u;
    EXPECT_EQ(Describe(FactsOf(past.Bytes())), Describe(Facts(Container::Wav, 44100, 1, 16, 300)));
    // An RF64 whose ds64 says 0 bytes of data and whose 32-bit field says
    // more: libsndfile takes the ds64 size and steps to the LIST at once.
    std::string rf64 = wav::Rf64Bytes(wav::kStereo24, 500, {0, 0, 0}) + "LIST" + wav::Le32(70) + list;
    rf64.replace(12 + 8 + 28 + 8 + 16 + 4, 4, wav::Le32(3000));
    EXPECT_EQ(Describe(FactsOf(rf64)),
              Describe(Facts(Container::Rf64, 48000, 2, 24, (3000 + 8 + 70) / 6, HeaderState::Unfinished)));
    // A ds64 data size libsndfile takes for a step backwards: it stays where
    // the data starts, and reads what follows as chunks.
    std::string backwards = wav::Rf64Bytes(wav::kStereo24, 0, {0, 0x8500000000000000ull, 0}) + "LIST" +
                            wav::Le32(70) + list;
    EXPECT_EQ(Describe(FactsOf(backwards)), Describe(Facts(Container::Rf64, 48000, 2, 24, 78 / 6, HeaderState::Unfinished)));
}

// A chunk of 2 GiB or more before the data: libsndfile steps over it by an
// int, which it finds negative and does not take, and reads the chunk's
// body as chunks: here the LIST it loops on. Such a file is not shown to
// it; our reader steps over the chunk to the format and the data.
TEST(AudioFactsTest, AChunkOfTwoGigabytesBeforeTheDataIsNotShownToLibsndfile)
{
    const std::uint32_t junkSize = 0x80000000u;
    const std::uint32_t dataSize = 0xC0000000u; // 3 GiB of audio
    const std::string list = LoopingListBody();
    const std::string head = "RIFF" + wav::Le32(0) + "WAVE" + "JUNK" + wav::Le32(junkSize) + "LIST" +
                             wav::Le32(static_cast<std::uint32_t>(list.size())) + list;
    const std::uint64_t fmtAt = 12 + 8 + std::uint64_t {junkSize};
    const wav::Chunk fmt = wav::FmtChunk(wav::kStereo24);
    const std::string rest = fmt.id + wav::Le32(16) + fmt.body + "data" + wav::Le32(dataSize);
    test::CountingSource source(head, fmtAt + rest.size() + dataSize);
    source.Place(fmtAt, rest);
    EXPECT_EQ(Describe(audio::ReadAudioFacts(source, "take.wav")),
              Describe(Facts(Container::Wav, 48000, 2, 24, dataSize / 6, HeaderState::Unfinished)));
    EXPECT_LE(source.reads, 8u);
}

TEST(AudioFactsTest, ChunkReaderReportsWhereEachChunkLies)
{
    const wav::File file = Built({wav::kStereo24, 100, true, true});
    const std::string bytes = WithSizes(file, 0, 0);
    audio::MemorySource source(bytes);
    const audio::ContainerChunks chunks = audio::ReadContainerChunks(source);
    ASSERT_EQ(chunks.chunks.size(), 4u);
    const std::vector<std::string> ids = {"JUNK", "bext", "fmt ", "data"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(chunks.chunks[i].id, ids[i]);
        EXPECT_EQ(chunks.chunks[i].headerOffset, file.OffsetOf(i));
        EXPECT_EQ(chunks.chunks[i].dataOffset, file.OffsetOf(i) + 8);
    }
    EXPECT_EQ(chunks.chunks[3].statedSize, 0u);
    EXPECT_EQ(chunks.statedRiffSize, 0u);
    ASSERT_TRUE(chunks.junkPlaceholder.has_value());
    EXPECT_EQ(chunks.junkPlaceholder->headerOffset, 12u);
    ASSERT_TRUE(chunks.format.has_value());
    EXPECT_EQ(chunks.format->formatTag, audio::kFormatPcm);
    EXPECT_EQ(chunks.format->blockAlign, 6u);
    EXPECT_EQ(chunks.dataStart, file.OffsetOf(3) + 8);
    EXPECT_EQ(chunks.dataSize, 600u);
    EXPECT_EQ(chunks.state, HeaderState::Unfinished);

    // A JUNK that is not first, or too small, is no placeholder.
    wav::File late = Built({wav::kStereo24, 100, true});
    late.chunks.insert(late.chunks.begin() + 1, wav::JunkChunk());
    wav::File small = Built({wav::kStereo24, 100});
    small.chunks.insert(small.chunks.begin(), wav::JunkChunk(24));
    for (const wav::File& f : {late, small}) {
        const std::string b = f.Bytes();
        audio::MemorySource s(b);
        EXPECT_FALSE(audio::ReadContainerChunks(s).junkPlaceholder.has_value());
    }
}

class FolderSourceTest : public test::TempDirTest {};

TEST_F(FolderSourceTest, ReadsTheHeadOnceAndTheRestWhereItLies)
{
    // A file larger than the head, with a chunk after its data: the head is
    // read once for both the facts and the repair, and the chunk at the end
    // is read where it lies.
    wav::File file = Built({wav::kStereo24, 40000});
    file.chunks.push_back({"LIST", "INFOISFT" + wav::Le32(4) + "test", std::nullopt});
    file.riffSize = 0;
    const std::string bytes = file.Bytes();
    WriteFile("take.wav", bytes);
    platform::ConfinedFolder folder;
    ASSERT_TRUE(folder.Open(FolderOf("")));
    test::ScriptedFaults reads({{platform::Service::ReadFile, "take.wav"}});
    audio::FolderSource source(folder, "take.wav", bytes.size());
    const auto facts = audio::ReadAudioFacts(source, "take.wav");
    const audio::HeaderRepair repair = audio::PlanHeaderRepair(source);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(Describe(facts), Describe(Facts(Container::Wav, 48000, 2, 24, 40000, HeaderState::Unfinished)));
    EXPECT_EQ(repair.kind, audio::HeaderRepair::Kind::Repair);
    EXPECT_EQ(repair.dataSize, 240000u); // kept: the LIST chunk after it reads cleanly
    // The head, and the LIST chunk's header read once for both.
    EXPECT_EQ(reads.Rules()[0].hits, 2);

    // What it hands out is the file's bytes, in the head and beyond it.
    std::string out;
    for (const std::uint64_t offset : {0ull, 1000ull, 65530ull, 70000ull, bytes.size() - 10ull}) {
        ASSERT_TRUE(source.ReadAt(offset, 20, out));
        EXPECT_EQ(out, bytes.substr(static_cast<std::size_t>(offset), 20)) << offset;
    }
    ASSERT_TRUE(source.ReadAt(bytes.size() + 5, 20, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(FolderSourceTest, AFileThatCannotBeReadIsUnreadableWithTheSystemsReason)
{
    WriteFile("take.wav", Built({wav::kMono16, 100}).Bytes());
    WriteFile("notes.txt", "text");
    platform::ConfinedFolder folder;
    ASSERT_TRUE(folder.Open(FolderOf("")));
    test::ScriptedFaults faults({{platform::Service::ReadFile, "", platform::Fault::IoError}});
    audio::FolderSource source(folder, "take.wav", 244);
    const auto facts = audio::ReadAudioFacts(source, "take.wav");
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->header, HeaderState::Unreadable);
    EXPECT_EQ(facts->container, Container::Wav);
    EXPECT_EQ(source.reason, test::ReasonFor(platform::Fault::IoError));
    EXPECT_EQ(audio::PlanHeaderRepair(source).kind, audio::HeaderRepair::Kind::NotNeeded);
    audio::FolderSource notes(folder, "notes.txt", 4);
    EXPECT_FALSE(audio::ReadAudioFacts(notes, "notes.txt").has_value());
}

} // namespace
} // namespace tavrin
