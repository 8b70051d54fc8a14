// The levels of a take: peak and RMS against sox's stats of files sox and
// ffmpeg make, in every container and sample kind read; clipped samples;
// recordings cut short read up to their whole frames; hostile headers
// refused cleanly; the overview's pairs; the audio fed in pieces of any
// size; progress, stopping, and a file that fails or shrinks while read.

#include "ByteSource.h"
#include "ConfinedFolder.h"
#include "Levels.h"

#include "AudioTools.h"
#include "ScriptedFaults.h"
#include "TestByteSources.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using audio::LevelsResult;
using audio::LevelsStatus;
using audio::MinMax;
namespace wav = test::wav;

constexpr double kInf = std::numeric_limits<double>::infinity();

LevelsResult LevelsOf(const std::string& bytes, const audio::LevelsOptions& options = {})
{
    audio::MemorySource source(bytes);
    return audio::ReadLevels(source, options);
}

// Two readings of the same samples: every figure the same.
void ExpectSameLevels(const audio::TakeLevels& a, const audio::TakeLevels& b)
{
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.sampleRate, b.sampleRate);
    EXPECT_EQ(a.silent, b.silent);
    ASSERT_EQ(a.channels.size(), b.channels.size());
    for (std::size_t c = 0; c < a.channels.size(); ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(a.channels[c].peak, b.channels[c].peak);
        // The sums of squares may be added up in another order.
        EXPECT_NEAR(a.channels[c].rms, b.channels[c].rms, 1e-12 * b.channels[c].rms);
        EXPECT_EQ(a.channels[c].fullScaleSamples, b.channels[c].fullScaleSamples);
        EXPECT_EQ(a.channels[c].clippedSamples, b.channels[c].clippedSamples);
        EXPECT_EQ(a.channels[c].overSamples, b.channels[c].overSamples);
        EXPECT_EQ(a.channels[c].overview, b.channels[c].overview);
    }
}

// A WAV of the given samples, interleaved: integers of `format.bits` bits,
// or floats (`format.isFloat`) of 32 or 64 bits.
std::string WavOf(const wav::Format& format, const std::vector<double>& samples)
{
    std::string audio;
    for (const double s : samples) {
        if (!format.isFloat)
            wav::Put(audio, static_cast<std::uint64_t>(static_cast<std::int64_t>(s)), format.bits / 8);
        else if (format.bits == 32)
            wav::Put(audio, std::bit_cast<std::uint32_t>(static_cast<float>(s)), 4);
        else
            wav::Put(audio, std::bit_cast<std::uint64_t>(s), 8);
    }
    wav::File file;
    file.chunks = {wav::FmtChunk(format), {"data", audio, std::nullopt}};
    return file.Bytes();
}

// Files sox and ffmpeg make, compared with what `sox FILE -n stats` reads of
// them: each channel's peak and RMS within 0.01 dB (sox prints two
// decimals), the samples at full scale against its peak count where the
// peak is full scale, the frames against soxi's, silence by the default
// threshold. Read through a ConfinedFolder, as a program reads them.
class LevelsFileTest : public test::TempDirTest {};

TEST_F(LevelsFileTest, PeakAndRmsAgreeWithSoxStats)
{
#ifdef _WIN32
    GTEST_SKIP() << "sox and ffmpeg are not looked for on Windows";
#else
    if (!test::tools::Installed("sox"))
        GTEST_SKIP() << "sox is not installed";
    struct Case {
        const char* file;
        std::string command; // %s: the file's path
        std::size_t channels;
        bool fullScale; // the peak is full scale: its count is the samples at full scale, all clipped
        bool silent;
    };
    const std::string sox = "sox -D -n -r 48000 ";
    const std::string ffmpeg = "ffmpeg -v error -y -f lavfi -i sine=f=1000:d=0.5 -af volume=-3dB ";
    const std::vector<Case> cases = {
        {"s16-mono-sine.wav", sox + "-b 16 %s synth 0.5 sine 1000 vol -6dB", 1, false, false},
        {"s24-stereo-sine-noise.wav", sox + "-b 24 -c 2 %s synth 0.5 sine 1000 whitenoise vol -3dB", 2, false, false},
        {"s32-mono-pink.wav", sox + "-b 32 %s synth 0.5 pinknoise vol -10dB", 1, false, false},
        {"f32-stereo-sines.wav", sox + "-e floating-point -b 32 -c 2 %s synth 0.5 sine 440 sine 3000 vol -12dB", 2, false, false},
        {"f64-mono-brown.wav", sox + "-e floating-point -b 64 %s synth 0.5 brownnoise vol -20dB", 1, false, false},
        {"s16-stereo-square.wav", sox + "-b 16 -c 2 %s synth 0.01 square 1000 square 500", 2, true, false},
        {"s24-mono-square.wav", sox + "-b 24 %s synth 0.01 square 1000", 1, true, false},
        {"s32-mono-square.wav", sox + "-b 32 %s synth 0.01 square 750", 1, true, false},
        {"s16-silence.wav", sox + "-b 16 -c 2 %s synth 0.2 sine 1000 vol 0", 2, false, true},
        {"s24-tone-70dB.wav", sox + "-b 24 %s synth 0.2 sine 1000 vol -70dB", 1, false, true},
        {"s16-tone-50dB.wav", sox + "-b 16 %s synth 0.2 sine 1000 vol -50dB", 1, false, false},
        {"s24-stereo.w64", sox + "-b 24 -c 2 %s synth 0.5 sine 1000 pinknoise vol -1dB", 2, false, false},
        {"s16-stereo.aiff", sox + "-b 16 -c 2 %s synth 0.5 sine 200 sine 5000 vol -6dB", 2, false, false},
        {"s24-mono.aiff", sox + "-b 24 %s synth 0.5 whitenoise vol -9dB", 1, false, false},
        {"s32-mono-square.aiff", sox + "-b 32 %s synth 0.01 square 1000", 1, true, false},
        {"s24-stereo-rifx.wav", sox + "-B -b 24 -c 2 %s synth 0.5 sine 1000 whitenoise vol -3dB", 2, false, false},
        {"s24-rf64.wav", ffmpeg + "-c:a pcm_s24le -rf64 always %s", 1, false, false},
        {"s16-sowt.aifc", ffmpeg + "-c:a pcm_s16le %s", 1, false, false},
        {"f32-fl32.aifc", ffmpeg + "-c:a pcm_f32be %s", 1, false, false},
        // (sox 14.4.2 misreads Wave64 floats: no such row.)
        {"f64-ffmpeg.wav", ffmpeg + "-c:a pcm_f64le %s", 1, false, false},
        {"s32-mono.w64", ffmpeg + "-c:a pcm_s32le %s", 1, false, false},
    };
    platform::ConfinedFolder folder;
    ASSERT_TRUE(folder.Open(FolderOf("")));
    std::size_t compared = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string maker = c.command.substr(0, c.command.find(' '));
        if (!test::tools::Installed(maker))
            continue; // sox's rows run without ffmpeg
        const test::fs::path path = PathOf(c.file);
        std::string command = c.command;
        command.replace(command.find("%s"), 2, test::ShellQuote(path.string()));
        ASSERT_TRUE(test::tools::Output(command).has_value()) << command;
        const auto stats = test::tools::SoxStats(path, c.channels);
        ASSERT_TRUE(stats.has_value());

        audio::FolderSource source(folder, c.file, test::fs::file_size(path));
        const LevelsResult result = audio::ReadLevels(source);
        ASSERT_EQ(result.status, LevelsStatus::Read) << result.why;
        const audio::TakeLevels& levels = result.levels;
        ASSERT_EQ(levels.channels.size(), c.channels);
        EXPECT_EQ(levels.silent, c.silent);
        if (const auto soxi = test::tools::Soxi(path)) {
            EXPECT_EQ(levels.frames, soxi->frames);
            EXPECT_EQ(levels.sampleRate, soxi->rate);
        }
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const audio::ChannelLevels& ours = levels.channels[ch];
            const test::tools::SoxChannelStats& theirs = (*stats)[ch];
            if (std::isinf(theirs.peakDb)) {
                EXPECT_EQ(ours.PeakDb(), -kInf);
                EXPECT_EQ(ours.RmsDb(), -kInf);
            } else {
                EXPECT_NEAR(ours.PeakDb(), theirs.peakDb, 0.01);
                EXPECT_NEAR(ours.RmsDb(), theirs.rmsDb, 0.01);
            }
            if (c.fullScale) {
                ASSERT_TRUE(theirs.peakCountExact);
                EXPECT_EQ(ours.fullScaleSamples, theirs.peakCount);
                EXPECT_EQ(ours.clippedSamples, ours.fullScaleSamples);
            } else {
                EXPECT_EQ(ours.clippedSamples, 0u);
            }
            EXPECT_EQ(ours.overSamples, 0u);
            EXPECT_EQ(ours.overview.size(), 256u);
        }
        ++compared;
    }
    EXPECT_GE(compared, 16u);
#endif
}

// Clipping, sample by sample: runs at one end of the scale, lone touches,
// both ends alternating, float overs on their own, NaN that counts for
// nothing, and channels kept apart in an interleaved stereo file.
TEST(LevelsTest, ClippedSamplesAreRunsAtOneEndAndFloatOvers)
{
    constexpr wav::Format kS16 {1, 48000, 16};
    constexpr wav::Format kF32 {1, 48000, 32, true};
    constexpr wav::Format kF64 {1, 48000, 64, true};
    constexpr wav::Format kS24 {1, 48000, 24};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        wav::Format format;
        std::vector<double> samples;
        std::uint64_t fullScale, clipped, over;
        double peak;
    };
    const std::vector<Case> cases = {
        {"lone touch", kS16, {0, 32767, 0}, 1, 0, 0, 32767.0 / 32768},
        {"run of three", kS16, {32767, 32767, 32767, 0}, 3, 3, 0, 32767.0 / 32768},
        {"ends alternating", kS16, {32767, -32768, 32767, -32767}, 4, 0, 0, 1.0},
        {"negative run, a gap, a touch", kS16, {-32768, -32767, 5, -32768}, 3, 2, 0, 1.0},
        {"one short of full scale", kS16, {32766, 32766, -32766}, 0, 0, 0, 32766.0 / 32768},
        {"24-bit run", kS24, {8388607, 8388607, -8388608}, 3, 2, 0, 1.0},
        {"float over alone", kF32, {0.5, 1.5, 0.5}, 1, 1, 1, 1.5},
        {"float at full scale twice", kF32, {1.0, 1.0}, 2, 2, 0, 1.0},
        {"float just below full scale", kF32, {0.99999994, 0.99999994}, 0, 0, 0, 0.99999994},
        {"float over then full scale", kF32, {1.5, 1.0}, 2, 2, 1, 1.5},
        {"float run with an over inside", kF32, {1.0, 1.5, 1.0}, 3, 3, 1, 1.5},
        {"double negative over and run", kF64, {-2.0, -1.0, -1.0, 0.0, -1.0}, 4, 3, 1, 2.0},
        {"NaN counts for nothing", kF32, {nan, 0.5, nan}, 0, 0, 0, 0.5},
        {"infinity is an over", kF64, {kInf, 0.0}, 1, 1, 1, kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LevelsResult result = LevelsOf(WavOf(c.format, c.samples));
        ASSERT_EQ(result.status, LevelsStatus::Read) << result.why;
        const audio::ChannelLevels& channel = result.levels.channels.at(0);
        EXPECT_EQ(channel.fullScaleSamples, c.fullScale);
        EXPECT_EQ(channel.clippedSamples, c.clipped);
        EXPECT_EQ(channel.overSamples, c.over);
        EXPECT_FLOAT_EQ(channel.peak, c.peak);
    }

    // NaN reads as 0 in the mean square too: 0.5 over three frames.
    const LevelsResult withNan = LevelsOf(WavOf(kF32, {nan, 0.5, nan}));
    EXPECT_DOUBLE_EQ(withNan.levels.channels.at(0).rms, std::sqrt(0.25 / 3));

    // Interleaved channels are counted apart: the left one clips, the right
    // one sits at half scale.
    const LevelsResult stereo = LevelsOf(WavOf({2, 48000, 16}, {32767, 16384, 32767, -16384, 32767, 0}));
    ASSERT_EQ(stereo.status, LevelsStatus::Read);
    EXPECT_EQ(stereo.levels.channels.at(0).clippedSamples, 3u);
    EXPECT_EQ(stereo.levels.channels.at(1).clippedSamples, 0u);
    EXPECT_DOUBLE_EQ(stereo.levels.channels.at(1).peak, 0.5);
    EXPECT_DOUBLE_EQ(stereo.levels.channels.at(1).rms, std::sqrt(2 * 0.25 / 3));
}

// A recording cut short reads the whole frames it holds, as the same frames
// of a finished file read: whatever the header says of its size, and with a
// partial frame at its end left out.
TEST(LevelsTest, UnfinishedRecordingsReadTheWholeFramesPresent)
{
    const wav::Format format = wav::kStereo24;
    const std::string finished = wav::RecordingFile({format, 1000}).Bytes();
    wav::File sizesZero = wav::RecordingFile({format, 1000});
    sizesZero.riffSize = 0;
    sizesZero.chunks.back().statedSize = 0;
    // Stated 1001 frames; the file ends 2 bytes into frame 1001.
    std::string midFrame = wav::RecordingFile({format, 1001}).Bytes();
    midFrame.resize(midFrame.size() - format.BlockAlign() + 2);
    struct Case {
        const char* name;
        std::string bytes;
        std::string reference; // a finished file of the same frames
    };
    const std::vector<Case> cases = {
        {"wav sizes 0", sizesZero.Bytes(), finished},
        {"wav cut mid-frame", midFrame, finished},
        {"wav sizes 0, cut mid-frame", sizesZero.Bytes() + "\x01\x02\x03", finished},
        {"rf64 data size past the end", wav::Rf64Bytes(format, 1000, {std::nullopt, 1ull << 62, std::nullopt}),
         wav::Rf64Bytes(format, 1000)},
        {"w64 sizes 0, a partial frame", wav::W64Bytes(format, 480, {0, 0}) + "\x01\x02", wav::W64Bytes(format, 480)},
        {"aiff ssnd size 0", wav::AiffBytes({2, 44100, 16}, 800, {0, 0, 0}), wav::AiffBytes({2, 44100, 16}, 800)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CountingSource source(c.bytes);
        const LevelsResult cut = audio::ReadLevels(source);
        const LevelsResult whole = LevelsOf(c.reference);
        ASSERT_EQ(cut.status, LevelsStatus::Read) << cut.why;
        ASSERT_EQ(whole.status, LevelsStatus::Read) << whole.why;
        EXPECT_GT(whole.levels.frames, 0u);
        EXPECT_GT(whole.levels.channels.at(0).peak, 0.0);
        ExpectSameLevels(cut.levels, whole.levels);
        EXPECT_LE(source.maxOffsetEnd, c.bytes.size());
    }
}

// Headers no recorder writes, and samples of a kind whose levels are not
// read, are refused with the reason, having read no audio.
TEST(LevelsTest, HostileAndUnsupportedHeadersAreRefusedCleanly)
{
    const auto withFmtField = [](std::size_t offset, std::uint32_t value, int width) {
        wav::File file = wav::RecordingFile({wav::kStereo24, 100});
        const std::size_t at = file.OffsetOf(0) + 8 + offset;
        std::string bytes = file.Bytes();
        std::string field;
        wav::Put(field, value, width);
        return wav::Overlaid(bytes, at, field);
    };
    wav::File noFmt;
    noFmt.chunks = {wav::DataChunk(wav::kStereo24, 100)};
    const std::string whole = wav::RecordingFile({wav::kStereo24, 100}).Bytes();
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"zero channels", withFmtField(2, 0, 2), audio::kLevelsNotAudio},
        {"65535 channels", withFmtField(2, 65535, 2), audio::kLevelsNotAudio},
        {"200 bits", withFmtField(14, 200, 2), audio::kLevelsNotAudio},
        {"rate 0", withFmtField(4, 0, 4), audio::kLevelsNotAudio},
        {"12 bits", withFmtField(14, 12, 2), audio::kLevelsUnsupportedSamples},
        {"64-bit integers", withFmtField(14, 64, 2), audio::kLevelsUnsupportedSamples},
        {"block align not the samples'", withFmtField(12, 8, 2), audio::kLevelsUnsupportedSamples},
        {"a-law", withFmtField(0, 6, 2), audio::kLevelsUnsupportedSamples},
        {"unknown format tag", withFmtField(0, 0x1234, 2), audio::kLevelsUnsupportedSamples},
        {"no fmt chunk", noFmt.Bytes(), audio::kLevelsNotAudio},
        {"torn header", whole.substr(0, 30), audio::kLevelsNotAudio},
        {"text", "these are no samples", audio::kLevelsNotAudio},
        {"empty", "", audio::kLevelsNotAudio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file's length stands for gigabytes of audio after the header:
        // a refusal reads none of it.
        test::CountingSource source(c.bytes, c.bytes.size() + (1ull << 32));
        const LevelsResult result = audio::ReadLevels(source);
        EXPECT_EQ(result.status, LevelsStatus::NotRead);
        EXPECT_EQ(result.why, c.why);
        EXPECT_LE(source.bytes, 1u << 20);
        EXPECT_TRUE(result.levels.channels.empty());
    }
}

// The overview has the pairs asked for (at most kMaxOverviewPairs), each
// the extremes of its stretch of frames: over a ramp, where frame f holds
// f, a stretch's pair is its first frame and its last.
TEST(LevelsTest, OverviewPairsAreTheExtremesOfEqualStretches)
{
    constexpr std::uint64_t kFrames = 1000;
    std::vector<double> ramp;
    for (std::uint64_t f = 0; f < kFrames; ++f)
        ramp.push_back(static_cast<double>(f) - 300);
    const std::string bytes = WavOf({1, 48000, 16}, ramp);
    const auto value = [](std::uint64_t frame) { return static_cast<float>((static_cast<double>(frame) - 300) / 32768); };
    for (const std::size_t asked : {std::size_t {256}, std::size_t {1}, std::size_t {999}, std::size_t {1000},
                                    std::size_t {3000}, std::size_t {10000}, std::size_t {0}}) {
        SCOPED_TRACE("asked " + std::to_string(asked));
        audio::LevelsOptions options;
        options.overviewPairs = asked;
        const LevelsResult result = LevelsOf(bytes, options);
        ASSERT_EQ(result.status, LevelsStatus::Read);
        const std::vector<MinMax>& overview = result.levels.channels.at(0).overview;
        const std::size_t pairs = std::min(asked, audio::kMaxOverviewPairs);
        ASSERT_EQ(overview.size(), pairs);
        for (std::size_t i = 0; i < pairs; ++i) {
            // Stretch i: frames [i * F / N, (i + 1) * F / N); with fewer
            // frames than pairs, the one frame i * F / N.
            const std::uint64_t first = i * kFrames / pairs;
            const std::uint64_t last = kFrames >= pairs ? (i + 1) * kFrames / pairs - 1 : first;
            ASSERT_EQ(overview[i], (MinMax {value(first), value(last)})) << "pair " << i;
        }
    }

    // No frames: the pairs are there, flat.
    audio::LevelsOptions options;
    options.overviewPairs = 16;
    const LevelsResult empty = LevelsOf(WavOf({2, 48000, 24}, {}), options);
    ASSERT_EQ(empty.status, LevelsStatus::Read);
    EXPECT_EQ(empty.levels.frames, 0u);
    EXPECT_TRUE(empty.levels.silent);
    for (const audio::ChannelLevels& channel : empty.levels.channels) {
        EXPECT_EQ(channel.overview, std::vector<MinMax>(16));
        EXPECT_EQ(channel.PeakDb(), -kInf);
    }
}

// A source that hands the audio out in pieces of a few bytes, cutting
// frames and samples apart.
class TrickleSource final : public audio::ByteSource {
public:
    explicit TrickleSource(std::string_view bytes) : memory_(bytes) {}
    std::uint64_t Length() const override { return memory_.Length(); }
    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override
    {
        return memory_.ReadAt(offset, size, out);
    }
    bool ReadStream(std::uint64_t offset, std::uint64_t size, const Piece& piece) override
    {
        std::string bytes;
        for (std::size_t step = 0; size > 0; ++step) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 + step % 11));
            if (!ReadAt(offset, want, bytes) || bytes.empty())
                return true;
            piece(bytes.data(), bytes.size());
            offset += bytes.size();
            size -= bytes.size();
        }
        return true;
    }

private:
    audio::MemorySource memory_;
};

// However the source cuts the audio into pieces, the levels are those of
// the whole: a frame or a clip run split between pieces reads as one.
TEST(LevelsTest, PiecesOfAnySizeReadAsTheWhole)
{
    for (const wav::Format& format : {wav::Format {3, 48000, 24}, wav::Format {2, 48000, 32, true}, wav::Format {1, 44100, 16}}) {
        SCOPED_TRACE(std::to_string(format.channels) + " channels, " + std::to_string(format.bits) + " bits");
        std::vector<double> samples;
        const double top = format.isFloat ? 1.0 : static_cast<double>((1u << (format.bits - 1)) - 1);
        for (int f = 0; f < 3000; ++f)
            for (int c = 0; c < format.channels; ++c)
                samples.push_back(f % 97 < 4 ? (c % 2 ? -top : top) : top * std::sin(f * 0.01 + c) * 0.7);
        const std::string bytes = WavOf(format, samples);
        TrickleSource trickle(bytes);
        const LevelsResult pieces = audio::ReadLevels(trickle);
        const LevelsResult whole = LevelsOf(bytes);
        ASSERT_EQ(pieces.status, LevelsStatus::Read);
        ASSERT_EQ(whole.status, LevelsStatus::Read);
        ExpectSameLevels(pieces.levels, whole.levels);
        // 31 runs of 4 frames at full scale in every channel.
        EXPECT_EQ(whole.levels.channels.at(0).clippedSamples, 31u * 4);
    }
}

// The progress callback hears the bytes of audio read as they grow, up to
// the whole; true stops the reading there, with nothing further read.
TEST(LevelsTest, ProgressIsToldAndAStopIsHeard)
{
    const wav::Format format {1, 48000, 16};
    const std::uint64_t frames = (9u << 20) / 2; // 9 MiB of audio
    const std::string bytes = wav::RecordingFile({format, frames}).Bytes();
    const std::uint64_t total = frames * 2;

    std::vector<std::uint64_t> told;
    audio::LevelsOptions options;
    options.progress = [&](std::uint64_t read, std::uint64_t all) {
        EXPECT_EQ(all, total);
        told.push_back(read);
        return false;
    };
    ASSERT_EQ(LevelsOf(bytes, options).status, LevelsStatus::Read);
    ASSERT_GE(told.size(), 2u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.back(), total);

    options.progress = [](std::uint64_t, std::uint64_t) { return true; };
    test::CountingSource source(bytes);
    const LevelsResult stopped = audio::ReadLevels(source, options);
    EXPECT_EQ(stopped.status, LevelsStatus::Stopped);
    EXPECT_LE(source.maxOffsetEnd, told.front() + (1u << 16));
}

class LevelsFolderTest : public test::TempDirTest {};

// A file that fails while its audio is read, or shrinks under the reader
// (another program cut it), is not read: no levels of half a take.
TEST_F(LevelsFolderTest, AFileThatFailsOrShrinksWhileReadIsNotRead)
{
    const std::string bytes = wav::RecordingFile({wav::kStereo24, 50000}).Bytes();
    platform::ConfinedFolder folder;
    ASSERT_TRUE(folder.Open(FolderOf("")));
    WriteFile("take.wav", bytes);
    {
        audio::FolderSource source(folder, "take.wav", bytes.size());
        const LevelsResult read = audio::ReadLevels(source);
        ASSERT_EQ(read.status, LevelsStatus::Read) << read.why;
        ExpectSameLevels(read.levels, LevelsOf(bytes).levels);
    }
    {
        // The header's read goes through; the audio's fails.
        test::ScriptedFaults faults({{platform::Service::ReadFile, "take.wav", platform::Fault::None, {}, 1},
                                     {platform::Service::ReadFile, "take.wav", platform::Fault::IoError}});
        audio::FolderSource source(folder, "take.wav", bytes.size());
        const LevelsResult failed = audio::ReadLevels(source);
        EXPECT_EQ(failed.status, LevelsStatus::NotRead);
        EXPECT_EQ(failed.why, audio::kLevelsReadFailed);
        EXPECT_EQ(source.reason, test::ReasonFor(platform::Fault::IoError));
    }
    {
        const auto cut = [&](const std::string& path) { test::fs::resize_file(path, bytes.size() / 2); };
        test::ScriptedFaults faults({{platform::Service::ReadFile, "take.wav", platform::Fault::None, {}, 1},
                                     {platform::Service::ReadFile, "take.wav", platform::Fault::None, cut, 1}});
        audio::FolderSource source(folder, "take.wav", bytes.size());
        const LevelsResult shrunk = audio::ReadLevels(source);
        EXPECT_EQ(shrunk.status, LevelsStatus::NotRead);
        EXPECT_EQ(shrunk.why, audio::kLevelsAudioCutShort);
    }
}

// Silence is a threshold on every channel's peak, the caller's to set.
TEST(LevelsTest, ATakeIsSilentWhenEveryChannelPeaksBelowTheThreshold)
{
    // Peaks of -66 dBFS (16 of 32768) on the left, -42 dBFS (262) on the right.
    const std::string bytes = WavOf({2, 48000, 16}, {16, 262, -16, -262, 3, 0});
    struct Case {
        double threshold;
        bool silent;
    };
    for (const Case c : {Case {-60, false}, Case {-40, true}, Case {-42.0, false}, Case {-41.9, true}, Case {-70, false}}) {
        SCOPED_TRACE(c.threshold);
        audio::LevelsOptions options;
        options.silenceDb = c.threshold;
        const LevelsResult result = LevelsOf(bytes, options);
        ASSERT_EQ(result.status, LevelsStatus::Read);
        EXPECT_EQ(result.levels.silent, c.silent);
    }
}

} // namespace
} // namespace tavrin
