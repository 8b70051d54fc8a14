// The levels of a project's takes through the run layer (ReadProjectLevels):
// where each take is found, its flags, the cache in a folder of the test's
// own (a second look reads no audio, a changed file is read again, a
// damaged entry is ignored, the cache stays within its bound and can be
// cleared), the stop callback, and not a byte written in the project folder.

#include "LevelsCache.h"
#include "LevelsRun.h"
#include "TestSupport.h"
#include "WavFixtures.h"
#include "XmlDoc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
namespace wav = test::wav;

// Three tracks; Ch 1's second take is already converted, Ch 3's take is
// missing.
const std::string kProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject>
  <TrackList>
    <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 2" FriendlyName="Gtr"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 3" FriendlyName="Bass"><Region Name="Region_1.wav"/></Track>
  </TrackList>
</REVAVProject>
)";

// Large enough (near 3 MB) that reading its audio shows in the bytes the
// process reads, well beyond the fingerprint's and the header's reads.
constexpr std::uint64_t kFrames = 48000 * 20;
const wav::Format kFormat {1, 48000, 24};

std::string Take(std::uint64_t frames = kFrames, const wav::Format& format = kFormat)
{
    return wav::RecordingFile({format, frames}).Bytes();
}

// The bytes this process has read from files so far (Linux), if known.
std::optional<std::uint64_t> BytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return std::nullopt;
}

class LevelsRunTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        test::WriteBytes(PathOf("card/Song.xml"), kProjectXml);
        test::WriteBytes(PathOf("card/Ch1/Region_1.wav"), Take());
        test::WriteBytes(PathOf("card/002/01 Vox_2.wav"), Take());
        test::WriteBytes(PathOf("card/Ch2/Region_1.wav"), Take(kFrames, {1, 44100, 24}));
        // Unfinished: the sizes a recorder writes last are 0.
        wav::File cut = wav::RecordingFile({kFormat, kFrames / 2});
        cut.riffSize = 0;
        cut.chunks[wav::DataIndex(cut)].statedSize = 0;
        test::WriteBytes(PathOf("card/Ch2/Region_2.wav"), cut.Bytes());
        request.cacheFolder = FolderOf("cache");
    }

    LevelsReport Run()
    {
        XmlDoc doc;
        doc.LoadFromFile(Host(U8(PathOf("card/Song.xml"))));
        LevelsReport report;
        ReadProjectLevels(doc, Host(U8(PathOf("card/Song.xml"))), request, report);
        return report;
    }

    static std::string Host(const std::string& text) { return test::Host(text); }
    static std::string U8(const fs::path& path) { return test::U8(path); }

    LevelsRequest request;
};

const TakeReport& TakeAt(const LevelsReport& report, std::size_t track, std::size_t take)
{
    return report.tracks.at(track).takes.at(take);
}

// Each take where it stands, what it came to and its flags; a missing take
// makes the run end with 5.
TEST_F(LevelsRunTest, FindsEachTakeAndFlagsIt)
{
    const LevelsReport report = Run();
    EXPECT_EQ(report.exitStatus, kNotAll);
    ASSERT_EQ(report.tracks.size(), 3u);
    EXPECT_EQ(report.tracks[0].number, 1);
    EXPECT_EQ(report.tracks[0].channel, "Vox");
    EXPECT_EQ(report.tracks[2].channel, "Bass");

    struct Expected {
        std::size_t track, take;
        std::string rel;
        TakeState state;
        std::vector<std::string_view> flags;
    };
    const std::string sep(1, platform::kSeparator);
    const Expected expected[] = {
        {0, 0, "Ch1" + sep + "Region_1.wav", TakeState::Read, {}},
        // Converted before: at its converted name.
        {0, 1, "002" + sep + "01 Vox_2.wav", TakeState::Read, {"other length"}},
        // Of region 1's two files, the first one's rate is the folder's.
        {1, 0, "Ch2" + sep + "Region_1.wav", TakeState::Read, {"other rate"}},
        // Region 2: 20 s and the 10 s of the cut one, both off the median.
        {1, 1, "Ch2" + sep + "Region_2.wav", TakeState::Read, {"cut short", "other length"}},
        {2, 0, "", TakeState::Missing, {}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::to_string(e.track) + "/" + std::to_string(e.take));
        const TakeReport& take = TakeAt(report, e.track, e.take);
        EXPECT_EQ(take.file.rel, e.rel);
        EXPECT_EQ(take.state, e.state);
        EXPECT_EQ(TakeFlagWords(take), e.flags);
    }
    EXPECT_EQ(TakeAt(report, 1, 1).levels.frames, kFrames / 2);
    EXPECT_EQ(TakeAt(report, 2, 0).why, kTakeMissingReason);
    EXPECT_EQ(report.read, 4u);
    EXPECT_EQ(report.missing, 1u);
}

// A third file of region 1 at 48 kHz makes the 44.1 kHz one stand out by
// rate, and a longer one by length.
TEST_F(LevelsRunTest, FlagsOtherRateAndLength)
{
    test::WriteBytes(PathOf("card/Song.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject><TrackList>
  <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.wav"/></Track>
  <Track Name="Ch 2" FriendlyName="Gtr"><Region Name="Region_1.wav"/></Track>
  <Track Name="Ch 3" FriendlyName="Bass"><Region Name="Region_1.wav"/></Track>
  <Track Name="Ch 4" FriendlyName="Keys"><Region Name="Region_1.wav"/></Track>
</TrackList></REVAVProject>)");
    test::WriteBytes(PathOf("card/Ch3/Region_1.wav"), Take());
    test::WriteBytes(PathOf("card/Ch4/Region_1.wav"), Take(kFrames * 2));
    const LevelsReport report = Run();
    EXPECT_EQ(report.exitStatus, kOk);
    EXPECT_EQ(TakeFlagWords(TakeAt(report, 0, 0)), std::vector<std::string_view>{});
    EXPECT_EQ(TakeFlagWords(TakeAt(report, 1, 0)), std::vector<std::string_view>{"other rate"});
    EXPECT_EQ(TakeFlagWords(TakeAt(report, 3, 0)), std::vector<std::string_view>{"other length"});
    EXPECT_EQ(report.flagged, 2u);
}

// The second look reads no audio: every take from the cache, and the bytes
// the process reads far fewer than one take's. A file changed since is read
// again. Not a byte changes in the project folder throughout.
TEST_F(LevelsRunTest, SecondLookReadsNoAudioAndAChangedFileIsReadAgain)
{
    const test::TreeSnapshot card = test::SnapshotTree(PathOf("card"));
    const LevelsReport first = Run();
    EXPECT_EQ(first.read, 4u);
    EXPECT_EQ(first.cached, 0u);
    EXPECT_TRUE(first.cacheProblem.empty()) << first.cacheProblem;

    const auto before = BytesReadByProcess();
    const LevelsReport second = Run();
    const auto after = BytesReadByProcess();
    EXPECT_EQ(second.read, 0u);
    EXPECT_EQ(second.cached, 4u);
    EXPECT_EQ(TakeAt(second, 0, 0).state, TakeState::Cached);
    if (before && after) {
        EXPECT_LT(*after - *before, Take().size()) << "the audio of a take was read";
    }
    // The cached levels are the levels read.
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& a = TakeAt(first, t, k).levels;
            const auto& b = TakeAt(second, t, k).levels;
            EXPECT_EQ(a.frames, b.frames);
            EXPECT_EQ(a.silent, b.silent);
            ASSERT_EQ(a.channels.size(), b.channels.size());
            EXPECT_EQ(a.channels[0].peak, b.channels[0].peak);
            EXPECT_EQ(a.channels[0].rms, b.channels[0].rms);
            EXPECT_EQ(a.channels[0].overview, b.channels[0].overview);
        }

    // The same size, other audio, a later time.
    const fs::path changed = PathOf("card/Ch1/Region_1.wav");
    wav::File quieter = wav::RecordingFile({kFormat, kFrames});
    quieter.chunks[wav::DataIndex(quieter)].body.assign(quieter.chunks[wav::DataIndex(quieter)].body.size(), '\0');
    test::WriteBytes(changed, quieter.Bytes());
    fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(5));
    const LevelsReport third = Run();
    EXPECT_EQ(TakeAt(third, 0, 0).state, TakeState::Read);
    EXPECT_TRUE(TakeAt(third, 0, 0).Silent());
    EXPECT_EQ(third.read, 1u);
    EXPECT_EQ(third.cached, 3u);

    test::TreeSnapshot now = test::SnapshotTree(PathOf("card"));
    test::TreeSnapshot expected = card;
    expected["Ch1/Region_1.wav"] = quieter.Bytes();
    EXPECT_EQ(now, expected);
}

// Whatever lies at an entry's name that is not a whole, unchanged entry of
// the file as it stands is ignored, and the audio read again.
TEST_F(LevelsRunTest, DamagedCacheEntriesAreIgnored)
{
    ASSERT_EQ(Run().read, 4u);
    const fs::path cache = PathOf("cache");
    std::vector<fs::path> entries;
    for (const auto& item : fs::directory_iterator(cache))
        entries.push_back(item.path());
    ASSERT_EQ(entries.size(), 4u);
    // The entry of Ch1/Region_1.wav: the one whose key names it.
    fs::path entry;
    for (const fs::path& path : entries)
        if (test::ReadBytes(path).find("Region_1.wav") != std::string::npos &&
            test::ReadBytes(path).find("Ch1") != std::string::npos)
            entry = path;
    ASSERT_FALSE(entry.empty());
    const std::string good = test::ReadBytes(entry);

    const auto replaced = [&](const std::string& what, const std::string& with) {
        std::string text = good;
        const auto at = text.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? text : text.replace(at, what.size(), with);
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() / 2)},
        {"not JSON", "\x01\x02 levels"},
        {"another version", replaced("\"version\":1", "\"version\":99")},
        // The levels changed, the checksum not.
        {"a changed peak", replaced("\"peak\":", "\"peak\":0.5e-1,\"x\":")},
        {"a wrong checksum", replaced("\"check\":\"", "\"check\":\"0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteBytes(entry, c.text);
        const LevelsReport report = Run();
        EXPECT_EQ(report.read, 1u);
        EXPECT_EQ(report.cached, 3u);
        EXPECT_EQ(TakeAt(report, 0, 0).state, TakeState::Read);
    }

    // A whole entry of another file, planted at this file's name: its key
    // is not this file's.
    std::string other;
    for (const fs::path& path : entries)
        if (path != entry)
            other = test::ReadBytes(path);
    test::WriteBytes(entry, other);
    const LevelsReport planted = Run();
    EXPECT_EQ(TakeAt(planted, 0, 0).state, TakeState::Read);
    EXPECT_EQ(TakeAt(planted, 0, 0).levels.frames, kFrames);
}

// The cache keeps no more than its bound, dropping the oldest entries; it
// can be emptied; a cache that cannot be made leaves the levels read.
TEST_F(LevelsRunTest, CacheIsBoundedClearableAndOptional)
{
    ASSERT_EQ(Run().read, 4u);
    std::uint64_t total = 0;
    std::size_t count = 0;
    for (const auto& item : fs::directory_iterator(PathOf("cache"))) {
        total += item.file_size();
        ++count;
    }
    ASSERT_EQ(count, 4u);
    request.cacheLimit = total - 1; // one entry too many
    Run();
    count = 0;
    std::uint64_t kept = 0;
    for (const auto& item : fs::directory_iterator(PathOf("cache"))) {
        kept += item.file_size();
        ++count;
    }
    EXPECT_LT(count, 4u);
    EXPECT_LE(kept, request.cacheLimit);

    test::WriteBytes(PathOf("cache/notes.txt"), "not ours");
    std::size_t removed = 0;
    ASSERT_TRUE(ClearLevelsCache(FolderOf("cache"), removed, nullptr));
    EXPECT_EQ(removed, count);
    EXPECT_EQ(test::SnapshotTree(PathOf("cache")), (test::TreeSnapshot {{"notes.txt", "not ours"}}));

    // A file where the cache folder should be.
    request.cacheFolder = Host(U8(PathOf("cache/notes.txt")));
    const LevelsReport report = Run();
    EXPECT_FALSE(report.cacheProblem.empty());
    EXPECT_EQ(report.read, 4u);
    EXPECT_EQ(report.exitStatus, kNotAll);
}

// The stop callback stops the run: it ends interrupted (130), the takes
// after the stop not reached and none of their levels kept. (A stop within
// a take: LevelsCliTest's Ctrl-C.)
TEST_F(LevelsRunTest, StopsBetweenTakes)
{
    bool stop = false;
    request.progress = [&stop](const LevelsProgress& p) { stop = p.takes >= 1; };
    request.stopRequested = [&stop] { return stop; };
    const LevelsReport stopped = Run();
    EXPECT_EQ(stopped.exitStatus, kInterrupted);
    EXPECT_EQ(stopped.outcome, RunOutcome::Interrupted);
    EXPECT_EQ(stopped.read, 1u);
    EXPECT_EQ(stopped.notReached, 3u);
    EXPECT_EQ(TakeAt(stopped, 0, 1).state, TakeState::NotReached);
    request.progress = nullptr;

    request.stopRequested = nullptr;
    const LevelsReport again = Run();
    EXPECT_EQ(again.cached, stopped.read);
    EXPECT_EQ(again.read, 4u - stopped.read);
}

// SilentTracks: a track is silent only when it has takes and every one of
// them was heard silent; a take missing, not read or not reached keeps its
// track, as does one loud take among silent ones.
TEST(SilentTracksTest, OnlyTracksHeardSilentThroughout)
{
    const auto take = [](TakeState state, bool silent, const std::string& rel) {
        TakeReport report;
        report.state = state;
        report.levels.silent = silent;
        report.file.rel = rel;
        return report;
    };
    LevelsReport report;
    report.tracks = {
        {1, "Spare", {take(TakeState::Read, true, "001/01 Spare_1.wav"), take(TakeState::Cached, true, "002/01 Spare_2.wav")}},
        {2, "Kick", {take(TakeState::Read, true, "001/02 Kick_1.wav"), take(TakeState::Read, false, "002/02 Kick_2.wav")}},
        {3, "Gone", {take(TakeState::Read, true, "001/03 Gone_1.wav"), take(TakeState::Missing, false, "")}},
        {4, "Unread", {take(TakeState::NotRead, true, "Ch4/Region_1.wav")}},
        {5, "Stopped", {take(TakeState::NotReached, true, "Ch5/Region_1.wav")}},
        {6, "None", {}},
        {7, "Room", {take(TakeState::Cached, true, "Ch7/Region_1.wav")}},
    };
    const std::vector<SkippedTrack> silent = SilentTracks(report);
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_EQ(silent[0].number, 1);
    EXPECT_EQ(silent[0].channel, "Spare");
    EXPECT_EQ(silent[0].files, (std::vector<std::string> {"001/01 Spare_1.wav", "002/01 Spare_2.wav"}));
    EXPECT_EQ(silent[1].number, 7);
    EXPECT_EQ(silent[1].files, (std::vector<std::string> {"Ch7/Region_1.wav"}));
}

} // namespace
} // namespace tavrin
