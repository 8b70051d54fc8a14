// What the Recordings window tells of each take, made in the run layer: the
// notes behind each flag with their figures, whether a take is worth a look,
// and the grid of tracks and takes.

#include "LevelsGrid.h"
#include "LevelsRun.h"
#include "TakeNotes.h"
#include "TestSupport.h"
#include "WavFixtures.h"
#include "XmlDoc.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

namespace wav = test::wav;

// Five tracks over two takes. Take 1: a tone at -6 dBFS, a silent track, a
// clipped one, one at 44.1 kHz; Ch 5 has no take 1. Take 2: Ch 1's file
// cut short, Ch 2's file missing, Ch 5's file fine.
const std::string kProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject><TrackList>
  <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
  <Track Name="Ch 2" FriendlyName="Spare"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
  <Track Name="Ch 3" FriendlyName="Kick"><Region Name="Region_1.wav"/></Track>
  <Track Name="Ch 4" FriendlyName="Keys"><Region Name="Region_1.wav"/></Track>
  <Track Name="Ch 5" FriendlyName="Late"><Region Name="Region_2.wav"/></Track>
</TrackList></REVAVProject>)";

constexpr std::size_t kFrames = 48000 * 3;

class TakeNotesTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        test::WriteBytes(PathOf("card/Song.xml"), kProjectXml);
        test::WriteBytes(PathOf("card/Ch1/Region_1.wav"), wav::Pcm16Bytes(wav::Square(kFrames, 16384)));
        test::WriteBytes(PathOf("card/Ch2/Region_1.wav"), wav::Pcm16Bytes(wav::Square(kFrames, 8)));
        std::vector<std::int16_t> clipped = wav::Square(kFrames, 8000);
        for (std::size_t i = 1000; i < 1000 + 1234; ++i)
            clipped[i] = 32767;
        test::WriteBytes(PathOf("card/Ch3/Region_1.wav"), wav::Pcm16Bytes(clipped));
        test::WriteBytes(PathOf("card/Ch4/Region_1.wav"), wav::Pcm16Bytes(wav::Square(44100 * 3, 8000), 1, 44100));
        wav::File cut = wav::RecordingFile({{1, 48000, 16}, kFrames});
        cut.chunks[wav::DataIndex(cut)].statedSize = 0;
        test::WriteBytes(PathOf("card/Ch1/Region_2.wav"), cut.Bytes());
        test::WriteBytes(PathOf("card/Ch5/Region_2.wav"), wav::Pcm16Bytes(wav::Square(kFrames, 8000)));
        XmlDoc doc;
        const std::string file = test::Host(test::U8(PathOf("card/Song.xml")));
        doc.LoadFromFile(file);
        LevelsRequest request;
        request.useCache = false;
        ReadProjectLevels(doc, file, request, report);
    }

    const TakeReport& Take(std::size_t track, std::size_t take) const { return report.tracks.at(track).takes.at(take); }

    LevelsReport report;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each flag's note names its figures and what to do; a take without a flag
// has nothing to look at.
TEST_F(TakeNotesTest, NotesNameTheFiguresAndWhatToDo)
{
    struct Case {
        std::size_t track, take;
        std::vector<std::string> expected; // parts of the notes, one note each, after the first line
        bool toLookAt;
    };
    const Case cases[] = {
        {0, 0, {"Nothing to look at."}, false},
        {1, 0, {"Silent: its loudest channel peaks at -72.25 dBFS, below -60 dBFS", "leave it out of the mix"}, true},
        {2, 0, {"Clipped: 1,234 clipped samples on channel 1", "lower this channel's gain"}, true},
        {3, 0, {"Other rate: recorded at 44,100 Hz in a 48,000 Hz song: a DAW will play it at the wrong speed"}, true},
        {0, 1, {"Cut short: the header was left unfinished", "0:00:03.0 of audio", "Repair unfinished WAV headers"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.track) + "/" + std::to_string(c.take));
        const std::vector<std::string> notes = TakeNotes(Take(c.track, c.take));
        ASSERT_EQ(notes.size(), 2u);
        for (const std::string& part : c.expected)
            EXPECT_TRUE(Contains(notes[1], part)) << notes[1] << "\nlacks: " << part;
        EXPECT_EQ(TakeToLookAt(Take(c.track, c.take)), c.toLookAt);
    }
    EXPECT_EQ(TakeNotes(Take(0, 0))[0], "Region_1.wav: 0:00:03.0 at 48,000 Hz, 1 channel; peak -6.02 dBFS, RMS -6.02 dBFS.");

    // No levels: the first line says why, and a missing take is worth a look.
    const std::vector<std::string> missing = TakeNotes(Take(1, 1));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], std::string("Region_2.wav: missing, ") + kTakeMissingReason + ".");
    EXPECT_TRUE(TakeToLookAt(Take(1, 1)));
}

TEST(TakeNotesFormats, LevelsAndCounts)
{
    EXPECT_EQ(DbfsText(0.5), "-6.02 dBFS");
    EXPECT_EQ(DbfsText(0), "-inf dBFS");
    EXPECT_EQ(DbfsText(0.99995), "0.00 dBFS");
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(44100), "44,100");
    EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
}

// Rows are the tracks, columns the region folders in natural order; a track
// without a take in a column has none there.
TEST_F(TakeNotesTest, GridHasOneColumnPerRegionFolder)
{
    const LevelsGrid grid = GridOf(report);
    EXPECT_EQ(grid.columns, (std::vector<std::string>{"001", "002"}));
    ASSERT_EQ(grid.cells.size(), 5u);
    EXPECT_EQ(grid.cells[0], (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(grid.cells[2], (std::vector<std::size_t>{0, LevelsGrid::kNoTake}));
    EXPECT_EQ(grid.cells[4], (std::vector<std::size_t>{LevelsGrid::kNoTake, 0}));
}

// Folders sort as numbers; a second file bound for one folder gets its own
// column, and a file with no region folder the last one.
TEST(LevelsGridTest, ColumnsInNaturalOrder)
{
    LevelsReport report;
    auto take = [](const char* folder) {
        TakeReport t;
        t.file.regionFolder = folder;
        return t;
    };
    report.tracks.push_back({1, "A", {take("10/"), take("2/"), take("2/")}});
    report.tracks.push_back({2, "B", {take(""), take("9/")}});
    const LevelsGrid grid = GridOf(report);
    EXPECT_EQ(grid.columns, (std::vector<std::string>{"2", "2 (2)", "9", "10", "?"}));
    constexpr std::size_t no = LevelsGrid::kNoTake;
    EXPECT_EQ(grid.cells[0], (std::vector<std::size_t>{1, 2, no, 0, no}));
    EXPECT_EQ(grid.cells[1], (std::vector<std::size_t>{no, no, 1, no, 0}));
}

} // namespace
} // namespace tavrin
