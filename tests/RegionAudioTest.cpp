// What a plan says of a region file as a recording beyond its header: which
// files stand out in their region folder, the length as shown, and the
// words of the notes and the summary.

#include "Plan.h"
#include "RegionAudio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

using audio::HeaderState;

// Builds the facts of a mono 24-bit WAV. The frame count is the length times the rate, cut to a
// whole number: 600.5 s at 48000 gives 28,824,000 frames. A rate of 0 gives no frames, which the
// tests pair with an unreadable header.
RegionAudio File(std::uint32_t rate, double seconds, HeaderState header = HeaderState::Ok)
{
    RegionAudio file;
    file.facts.container = audio::Container::Wav;
    file.facts.header = header;
    file.facts.sampleRate = rate;
    file.facts.channels = 1;
    file.facts.bitsPerSample = 24;
    file.facts.frames = static_cast<std::uint64_t>(seconds * rate);
    return file;
}

// The two flag lists run parallel to `files`: entry i is what file i must be flagged as, so the
// three must be equally long.
struct OddOnesCase {
    const char* what;
    std::vector<RegionAudio> files;
    std::vector<bool> otherRate;
    std::vector<bool> otherLength;
};

TEST(RegionAudioTest, FlagsTheFilesThatStandOutInTheirRegionFolder)
{
    // Rate and length settle ties differently. At 96000 and 48000 the first file's rate wins and
    // only the second is flagged, while lengths of 10 and 30 seconds flag both files. Lengths of
    // 600 and 601 seconds still count as equal.
    const std::vector<OddOnesCase> cases = {
        {"one file has nothing to be compared with", {File(44100, 3)}, {false}, {false}},
        {"one take, one length", {File(48000, 600), File(48000, 600.5), File(48000, 599.2)}, {0, 0, 0}, {0, 0, 0}},
        {"a second apart is still one length", {File(48000, 600), File(48000, 601), File(48000, 600)}, {0, 0, 0},
         {0, 0, 0}},
        {"a short track among long ones",
         {File(48000, 600), File(48000, 600), File(48000, 12), File(48000, 600)}, {0, 0, 0, 0}, {0, 0, 1, 0}},
        {"a file at another rate, same length",
         {File(48000, 60), File(44100, 60), File(48000, 60)}, {0, 1, 0}, {0, 0, 0}},
        {"two files that disagree: both flagged", {File(48000, 10), File(48000, 30)}, {0, 0}, {1, 1}},
        {"equally common rates: the first file's wins", {File(96000, 5), File(48000, 5)}, {0, 1}, {0, 0}},
        {"an unreadable file takes no part",
         {File(48000, 60), File(0, 0, HeaderState::Unreadable), File(48000, 60)}, {0, 0, 0}, {0, 0, 0}},
        {"an unfinished file is compared by what it holds",
         {File(48000, 60), File(48000, 20, HeaderState::Unfinished), File(48000, 60)}, {0, 0, 0}, {0, 1, 0}},
    };
    for (const OddOnesCase& c : cases) {
        // Copied because the flags are written into the files through pointers, and the cases are
        // const. The pointers hold only as long as this vector doesn't grow.
        std::vector<RegionAudio> files = c.files;
        std::vector<RegionAudio*> folder;
        for (RegionAudio& file : files)
            folder.push_back(&file);
        folder.push_back(nullptr); // a file without audio in the same folder
        FlagOddOnes(folder);
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].otherRate, c.otherRate[i]) << c.what << ", file " << i;
            EXPECT_EQ(files[i].otherLength, c.otherLength[i]) << c.what << ", file " << i;
        }
    }
}

// Each file judged is told what it was judged against, which the notes on a
// take name; a file with nothing to be compared with is told nothing.
TEST(RegionAudioTest, EachFileIsToldTheFolderRateAndLength)
{
    // The rates 48000, 44100, 48000 settle on 48000 and the lengths 60, 60, 20 on 60. The files
    // that stand out are told these values too, not their own.
    std::vector<RegionAudio> files = {File(48000, 60), File(44100, 60), File(48000, 20), File(0, 0, HeaderState::Unreadable)};
    FlagOddOnes({&files[0], &files[1], &files[2], &files[3]});
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i].folderRate, 48000u) << i;
        EXPECT_DOUBLE_EQ(files[i].folderSeconds, 60.0) << i;
    }
    EXPECT_EQ(files[3].folderRate, 0u);

    // With a single file nothing is judged, so the folder rate keeps its 0.
    std::vector<RegionAudio> alone = {File(44100, 3)};
    FlagOddOnes({&alone[0]});
    EXPECT_EQ(alone[0].folderRate, 0u);
}

TEST(RegionAudioTest, LengthsAreShownSoThatTheirTextsSortAsTheyDo)
{
    // Tenths are cut off, never rounded up: 3599.95 shows as 0:59:59.9, not as a full hour. A
    // negative length shows as zero.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00:00.0"},         {0.09, "0:00:00.0"},     {3.26, "0:00:03.2"},  {59.99, "0:00:59.9"},
        {60, "0:01:00.0"},        {2400, "0:40:00.0"},      {3599.95, "0:59:59.9"}, {3600, "1:00:00.0"},
        {36000 + 62.5, "10:01:02.5"}, {-1, "0:00:00.0"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(DurationText(seconds), text) << seconds;
    // Minutes need their leading zero here: as text "0:09:00.0" sorts before "0:10:00.0", but
    // "0:9" would sort after "0:10".
    EXPECT_LT(DurationText(9 * 60), DurationText(10 * 60));
    EXPECT_LT(DurationText(59 * 60), DurationText(61 * 60));
}

TEST(RegionAudioTest, NotesAndTheSummarySayWhatStandsOut)
{
    RegionAudio both = File(44100, 3, HeaderState::Unfinished);
    // Set by hand, as no FlagOddOnes runs here. With the unfinished header this gives one file all
    // three remarks, whose order in the note is fixed.
    both.otherRate = both.otherLength = true;
    EXPECT_EQ(AudioNoteText(File(48000, 1)), "ok");
    EXPECT_EQ(AudioNoteText(File(0, 0, HeaderState::Unreadable)), "unreadable");
    EXPECT_EQ(AudioNoteText(both), "unfinished, other sample rate, other length");
    EXPECT_TRUE(both.Flagged());
    EXPECT_FALSE(File(48000, 1).Flagged());

    // Action 3 is given no audio, so of the four actions before `end` three count as files.
    std::vector<Action> actions(5);
    actions[0].audio = File(48000, 1);
    actions[1].audio = both;
    actions[2].audio = File(0, 0, HeaderState::Unreadable);
    actions[4].audio = File(48000, 1, HeaderState::Unfinished); // left out by `end`
    const AudioSummary summary = SummariseAudio(actions, 4);
    EXPECT_EQ(summary.files, 3u);
    EXPECT_EQ(summary.flagged, 2u);
    // A file counts once among those to look at but under each of its remarks: `both` adds three
    // and the unreadable file one, so two files give four entries.
    EXPECT_EQ(AudioSummaryText(summary),
              "2 region files to look at: 1 unfinished header, 1 unreadable header, 1 other sample rate, 1 other "
              "length");
    // Only the first action is taken in, and its file is fine: the text is then empty rather than
    // a count of zero.
    EXPECT_EQ(AudioSummaryText(SummariseAudio(actions, 1)), "");
}

} // namespace
} // namespace tavrin
