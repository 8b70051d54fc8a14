// What a plan tells of the recordings, as tavrin-convert shows it: each
// region file's audio facts in the JSON document and the dry run's table,
// the files that stand out in their take flagged, for a conversion, a
// restore and an export alike, read from the header only.

#include "JsonDocument.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;
namespace wav = test::wav;

// Two takes of three tracks. Take 1: the kick and the snare are 2 s at
// 48 kHz; the vocal stopped after half a second. Take 2: the snare was
// recorded at 44.1 kHz, and the vocal's card was pulled (data size 0).
// The third track's take 2 is a text file: no audio.
const std::string kXml = R"(<REVAVProject><TrackList>
  <Track Name="Ch 1" FriendlyName="Kick"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
  <Track Name="Ch 2" FriendlyName="Snare"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
  <Track Name="Ch 3" FriendlyName="Vox"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/>
    <Region Name="Region_2.txt"/></Track>
</TrackList></REVAVProject>)";

std::string Take(const wav::Format& format, std::uint64_t frames)
{
    return wav::RecordingFile({format, frames, true, true}).Bytes();
}

// A recording cut short: the recorder never wrote the data size.
std::string CutShort(const wav::Format& format, std::uint64_t frames)
{
    wav::File file = wav::RecordingFile({format, frames, true, true});
    file.chunks[wav::DataIndex(file)].statedSize = 0;
    return file.Bytes();
}

const wav::Format kMono48 {1, 48000, 16};

TreeSnapshot Project()
{
    return {
        {"Ch1/Region_1.wav", Take(kMono48, 96000)},
        {"Ch1/Region_2.wav", Take(kMono48, 48000)},
        {"Ch2/Region_1.wav", Take(kMono48, 96000)},
        {"Ch2/Region_2.wav", Take(wav::kMono16, 44100)}, // 44.1 kHz, 1 s
        {"Ch3/Region_1.wav", Take(kMono48, 24000)},
        {"Ch3/Region_2.wav", CutShort(kMono48, 48000)},
        {"Ch3/Region_2.txt", "set list"},
    };
}

class PlanAudioTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        test::TempDirTest::SetUp();
        MakeFolder("proj");
        LayOutTree(Project(), "proj/");
        WriteFile("proj/project.xml", kXml);
        file_ = FolderOf("proj") + "project.xml";
    }

    // tavrin-convert `args` FILE `after`.
    test::ToolRun Tool(const std::string& args, const std::string& after = "")
    {
        return test::RunTool(args + " " + test::ShellQuote(file_) + after, Root());
    }

    // The audio of each move or copy by the region file's original name
    // ("Ch1/Region_1.wav"); null for one without.
    static std::map<std::string, nlohmann::json> AudioByFile(const nlohmann::json& doc, bool restore = false)
    {
        std::map<std::string, nlohmann::json> audio;
        for (const auto& action : doc.at("actions"))
            if (action.contains("from") && !action.value("projectFile", false))
                audio[action.at(restore ? "to" : "from").get<std::string>()] = action.value("audio", nlohmann::json());
        return audio;
    }

    std::string file_;
};

nlohmann::json Facts(const char* container, int rate, int bits, std::uint64_t frames, const char* header,
                     std::vector<std::string> flags = {})
{
    nlohmann::json facts = {{"container", container},
                            {"sampleRate", rate},
                            {"channels", 1},
                            {"bitsPerSample", bits},
                            {"frames", frames},
                            {"seconds", static_cast<double>(frames) / rate},
                            {"header", header}};
    if (!flags.empty())
        facts["flags"] = flags;
    return facts;
}

const std::map<std::string, nlohmann::json>& Expected()
{
    static const std::map<std::string, nlohmann::json> expected = {
        {"Ch1/Region_1.wav", Facts("wav", 48000, 16, 96000, "ok")},
        {"Ch2/Region_1.wav", Facts("wav", 48000, 16, 96000, "ok")},
        {"Ch3/Region_1.wav", Facts("wav", 48000, 16, 24000, "ok", {"otherLength"})},
        {"Ch1/Region_2.wav", Facts("wav", 48000, 16, 48000, "ok")},
        {"Ch2/Region_2.wav", Facts("wav", 44100, 16, 44100, "ok", {"otherSampleRate"})},
        {"Ch3/Region_2.wav", Facts("wav", 48000, 16, 48000, "unfinished")},
        {"Ch3/Region_2.txt", nullptr},
    };
    return expected;
}

TEST_F(PlanAudioTest, EveryOperationsPlanCarriesTheFactsAndFlagsOfItsRecordings)
{
    test::JsonDocuments documents;
    const TreeSnapshot before = Snapshot("proj");

    const test::ToolRun convert = Tool("convert -n --json");
    EXPECT_EQ(convert.status, 0) << convert.err;
    const nlohmann::json planned = documents.Of(convert);
    EXPECT_EQ(AudioByFile(planned), Expected());
    EXPECT_EQ(planned.at("summary").at("audio"),
              (nlohmann::json {{"files", 6}, {"flagged", 3}, {"unfinished", 1}, {"unreadable", 0},
                               {"otherSampleRate", 1}, {"otherLength", 1}}));

    MakeFolder("out");
    const std::string out = " " + test::ShellQuote(FolderOf("out"));
    const test::ToolRun exportDry = Tool("export -n --json", out);
    EXPECT_EQ(exportDry.status, 0) << exportDry.err;
    EXPECT_EQ(AudioByFile(documents.Of(exportDry)), Expected());
    EXPECT_EQ(Snapshot("proj"), before) << "dry runs change nothing";

    // The real run's document tells the facts too, read before the moves.
    const test::ToolRun real = Tool("convert --json");
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(AudioByFile(documents.Of(real)), Expected());

    // Converted: the restore reads the files at their new names, and the
    // export from there.
    const test::ToolRun restore = Tool("restore -n --json");
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(AudioByFile(documents.Of(restore), true), Expected());
    const test::ToolRun exportConverted = Tool("export -n --json", out);
    EXPECT_EQ(exportConverted.status, 0) << exportConverted.err;
    // Its copies are read from the converted names.
    const std::map<std::string, std::string> convertedNames = {
        {"001/01 Kick_1.wav", "Ch1/Region_1.wav"}, {"002/01 Kick_2.wav", "Ch1/Region_2.wav"},
        {"001/02 Snare_1.wav", "Ch2/Region_1.wav"}, {"002/02 Snare_2.wav", "Ch2/Region_2.wav"},
        {"001/03 Vox_1.wav", "Ch3/Region_1.wav"}, {"002/03 Vox_2.wav", "Ch3/Region_2.wav"},
        {"002/03 Vox_2.txt", "Ch3/Region_2.txt"}};
    std::map<std::string, nlohmann::json> byOriginal;
    for (const auto& [name, audio] : AudioByFile(documents.Of(exportConverted)))
        byOriginal[convertedNames.at(name)] = audio;
    EXPECT_EQ(byOriginal, Expected());
}

TEST_F(PlanAudioTest, TheDryRunsTableShowsEachLengthAndWhatStandsOut)
{
    const test::ToolRun run = Tool("convert -n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "STATUS  ACTION  LENGTH     HEADER                 FROM              TO\n"
              "ready   mkdir   -          -                      -                 001/\n"
              "ready   move    0:00:02.0  ok                     Ch1/Region_1.wav  001/01 Kick_1.wav\n"
              "ready   mkdir   -          -                      -                 002/\n"
              "ready   move    0:00:01.0  ok                     Ch1/Region_2.wav  002/01 Kick_2.wav\n"
              "ready   rmdir   -          -                      -                 Ch1/\n"
              "ready   move    0:00:02.0  ok                     Ch2/Region_1.wav  001/02 Snare_1.wav\n"
              "ready   move    0:00:01.0  ok, other sample rate  Ch2/Region_2.wav  002/02 Snare_2.wav\n"
              "ready   rmdir   -          -                      -                 Ch2/\n"
              "ready   move    0:00:00.5  ok, other length       Ch3/Region_1.wav  001/03 Vox_1.wav\n"
              "ready   move    0:00:01.0  unfinished             Ch3/Region_2.wav  002/03 Vox_2.wav\n"
              "ready   move    -          -                      Ch3/Region_2.txt  002/03 Vox_2.txt\n"
              "ready   rmdir   -          -                      -                 Ch3/\n"
              "\n"
              "7 region files: 7 would move, 0 missing, 0 in conflict, 0 already in place, 0 blocked\n"
              "3 region files to look at: 1 unfinished header, 1 other sample rate, 1 other length\n");
}

TEST_F(PlanAudioTest, AProjectOfManyFilesIsReadAsASmallOneIs)
{
    // Enough files that their headers are read by several threads at once:
    // each file's facts stay its own, and the odd ones out are found.
    std::string xml = "<REVAVProject><TrackList>";
    TreeSnapshot tree;
    for (int t = 1; t <= 32; ++t) {
        xml += "<Track Name=\"Ch " + std::to_string(t) + "\" FriendlyName=\"T" + std::to_string(t) + "\">";
        for (int r = 1; r <= 20; ++r) {
            xml += "<Region Name=\"Region_" + std::to_string(r) + ".wav\"/>";
            // Take r is r seconds long; track 7's take 5 was cut short.
            const std::uint64_t frames = (t == 7 && r == 5) ? 1000 : 8000u * r;
            tree["Many/Ch" + std::to_string(t) + "/Region_" + std::to_string(r) + ".wav"] =
                Take({1, 8000, 16}, frames);
        }
        xml += "</Track>";
    }
    xml += "</TrackList></REVAVProject>";
    LayOutTree(tree, "");
    WriteFile("Many/project.xml", xml);
    const test::ToolRun run = test::RunTool("convert -n --json " + test::ShellQuote(FolderOf("Many") + "project.xml"), Root());
    const nlohmann::json doc = test::OneJsonDocument(run);
    std::size_t seen = 0;
    for (const auto& action : doc.at("actions")) {
        if (action.at("kind") != "move")
            continue;
        ++seen;
        const std::string from = action.at("from");
        const int track = std::stoi(from.substr(2, from.find('/') - 2));
        const int region = std::stoi(from.substr(from.find('_') + 1));
        const bool cut = track == 7 && region == 5;
        EXPECT_EQ(action.at("audio").at("frames"), cut ? 1000 : 8000 * region) << from;
        EXPECT_EQ(action.at("audio").contains("flags"), cut) << from;
    }
    EXPECT_EQ(seen, 640u);
    EXPECT_EQ(doc.at("summary").at("audio").at("flagged"), 1);
}

} // namespace
} // namespace tavrin
