// tavrin-convert levels end to end on a small project of takes sox makes (a
// silent one, a clipped one, a normal one): the table and the JSON document
// (valid against the schema) with each take's flags and its peak as sox
// reads it, the cache in the user's cache folder (a second run reads no
// audio, a touched file is read again, the card never written), the exit
// statuses, --clear-cache, and Ctrl-C within a take.

#include "AudioTools.h"
#include "JsonDocument.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

const std::string kProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject>
  <TrackList>
    <Track Name="Ch 1" FriendlyName="Room"><Region Name="Region_1.wav"/></Track>
    <Track Name="Ch 2" FriendlyName="Kick"><Region Name="Region_1.wav"/></Track>
    <Track Name="Ch 3" FriendlyName="Vox"><Region Name="Region_1.wav"/></Track>
  </TrackList>
</REVAVProject>
)";

class LevelsCliTest : public test::TempDirTest {
protected:
    // XDG_CACHE_HOME pointed at the test's own folder: the user's cache is
    // never touched.
    test::ToolRun Levels(const std::string& args, const std::string& before = "")
    {
#ifdef _WIN32
        // The program takes this process's environment; the user's own
        // LOCALAPPDATA comes back once it ends.
        const char* user = std::getenv("LOCALAPPDATA");
        const std::string kept = user ? user : "";
        _putenv_s("LOCALAPPDATA", U8(PathOf("cache")).c_str());
        const test::ToolRun run = test::RunTool("levels " + args, Root(), before);
        _putenv_s("LOCALAPPDATA", kept.c_str());
        return run;
#else
        const std::string environment = "XDG_CACHE_HOME=" + test::ShellQuote(U8(PathOf("cache")));
        return test::RunTool("levels " + args, Root(), environment + (before.empty() ? "" : " " + before));
#endif
    }

    std::string Project() const { return test::ShellQuote(U8(PathOf("card/Song.xml"))); }
    fs::path LevelsCache() const { return PathOf("cache/tavrin/levels"); }
    static std::string U8(const fs::path& path) { return test::U8(path); }

    // The three takes, made by sox; false when sox is not there.
    bool MakeTakes()
    {
#ifdef _WIN32
        return false;
#else
        if (!test::tools::Installed("sox"))
            return false;
        test::WriteBytes(PathOf("card/Song.xml"), kProjectXml);
        const std::string sox = "sox -D -n -r 48000 ";
        return test::tools::MakeEach({
            {PathOf("card/Ch1/Region_1.wav"), sox + "-b 16 %s synth 1 sine 1000 vol 0"},
            {PathOf("card/Ch2/Region_1.wav"), sox + "-b 24 %s synth 1 square 100"},
            {PathOf("card/Ch3/Region_1.wav"), sox + "-b 24 -c 2 %s synth 1 sine 440 sine 1000 vol -6dB"},
        });
#endif
    }
};

const nlohmann::json& TakeOf(const nlohmann::json& doc, std::size_t track)
{
    return doc.at("tracks").at(track).at("takes").at(0);
}

std::vector<std::string> Statuses(const nlohmann::json& doc)
{
    std::vector<std::string> out;
    for (const auto& track : doc.at("tracks"))
        for (const auto& take : track.at("takes"))
            out.push_back(take.at("status"));
    return out;
}

// The line of the table that names `take`.
std::string LineOf(const std::string& table, const std::string& take)
{
    const auto at = table.find(take);
    if (at == std::string::npos)
        return {};
    const auto begin = table.rfind('\n', at);
    return table.substr(begin == std::string::npos ? 0 : begin + 1,
                        table.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
}

// Flags and figures as sox reads them, the table and the document alike;
// then the cache: a second run reads no take's audio, a touched take is
// read again, and the card is the same, byte for byte, throughout.
TEST_F(LevelsCliTest, FlagsFiguresAndCache)
{
    if (!MakeTakes())
        GTEST_SKIP() << "sox is not installed (or not looked for on Windows)";
    const test::TreeSnapshot card = test::SnapshotTree(PathOf("card"));
    test::JsonDocuments documents;

    const test::ToolRun table = Levels(Project());
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("Peak dBFS"), std::string::npos) << table.out;
    EXPECT_EQ(table.err.find("not cached"), std::string::npos) << table.err;
    const struct {
        std::string take, channel, figures, flags;
    } rows[] = {
        {"Ch1/Region_1.wav", "Room", "-inf      -inf", "silent"},
        {"Ch2/Region_1.wav", "Kick", "0.00", "clipped"},
        {"Ch3/Region_1.wav", "Vox", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.take);
        const std::string line = LineOf(table.out, row.take);
        ASSERT_FALSE(line.empty()) << table.out;
        EXPECT_NE(line.find(row.channel), std::string::npos) << line;
        EXPECT_NE(line.find("0:00:01.0"), std::string::npos) << line;
        EXPECT_NE(line.find(row.figures), std::string::npos) << line;
        if (row.flags.empty())
            EXPECT_EQ(line.find_first_of("sc", line.find(".wav")), std::string::npos) << "no flags: " << line;
        else
            EXPECT_TRUE(line.ends_with(row.flags)) << line;
    }
    EXPECT_NE(table.err.find("3 takes: 3 read, 0 from the cache, 0 missing, 0 not read; 2 to look at"),
              std::string::npos)
        << table.err;

    // A second run, from the cache only; the figures are those sox reads.
    const nlohmann::json doc = documents.Of(Levels("--json " + Project()));
    EXPECT_EQ(doc.at("operation"), "levels");
    EXPECT_FALSE(doc.contains("cacheProblem")) << doc.value("cacheProblem", "");
    EXPECT_EQ(doc.at("exitStatus"), 0);
    EXPECT_EQ(Statuses(doc), (std::vector<std::string> {"cached", "cached", "cached"}));
    EXPECT_EQ(doc.at("levelsSummary").at("read"), 0);
    EXPECT_EQ(doc.at("levelsSummary").at("flagged"), 2);
    EXPECT_EQ(TakeOf(doc, 0).at("flags"), nlohmann::json({"silent"}));
    EXPECT_TRUE(TakeOf(doc, 0).at("peakDb").is_null());
    EXPECT_EQ(TakeOf(doc, 1).at("flags"), nlohmann::json({"clipped"}));
    EXPECT_GT(TakeOf(doc, 1).at("channels").at(0).at("clippedSamples").get<std::uint64_t>(), 0u);
    EXPECT_EQ(TakeOf(doc, 2).at("flags"), nlohmann::json::array());
    EXPECT_EQ(TakeOf(doc, 2).at("channels").size(), 2u);
    for (std::size_t track = 1; track < 3; ++track) {
        SCOPED_TRACE(track);
        const nlohmann::json& take = TakeOf(doc, track);
        const fs::path file = PathOf(take.at("file").get<std::string>().insert(0, "card/"));
        const auto stats = test::tools::SoxStats(file, take.at("channels").size());
        ASSERT_TRUE(stats.has_value());
        double peak = -1e9;
        for (std::size_t ch = 0; ch < stats->size(); ++ch) {
            peak = std::max(peak, (*stats)[ch].peakDb);
            EXPECT_NEAR(take.at("channels").at(ch).at("peakDb").get<double>(), (*stats)[ch].peakDb, 0.01);
            EXPECT_NEAR(take.at("channels").at(ch).at("rmsDb").get<double>(), (*stats)[ch].rmsDb, 0.01);
        }
        EXPECT_NEAR(take.at("peakDb").get<double>(), peak, 0.01);
        EXPECT_EQ(take.at("sampleRate"), 48000);
        EXPECT_EQ(take.at("frames"), 48000);
    }

    // Touched: the one take is read again.
    const fs::path touched = PathOf("card/Ch3/Region_1.wav");
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(3));
    const nlohmann::json again = documents.Of(Levels("--json " + Project()));
    EXPECT_EQ(Statuses(again), (std::vector<std::string> {"cached", "cached", "read"}));
    EXPECT_EQ(TakeOf(again, 2).at("peakDb"), TakeOf(doc, 2).at("peakDb"));

    EXPECT_EQ(test::SnapshotTree(PathOf("card")), card) << "the card was written";
    EXPECT_EQ(std::distance(fs::directory_iterator(LevelsCache()), fs::directory_iterator()), 3);
}

// 5 when a take is missing (and the others are read); --clear-cache alone
// empties the cache; the usage errors; a file with no track list.
TEST_F(LevelsCliTest, ExitStatusesAndClearingTheCache)
{
    test::WriteBytes(PathOf("card/Song.xml"), kProjectXml);
    test::WriteBytes(PathOf("card/Ch1/Region_1.wav"), test::wav::RecordingFile({test::wav::kMono24, 4800}).Bytes());
    test::WriteBytes(PathOf("card/Ch3/Region_1.wav"), "not audio at all");
    test::JsonDocuments documents;
    const test::ToolRun run = Levels("--json " + Project());
    EXPECT_EQ(run.status, 5) << run.err;
    const nlohmann::json doc = documents.Of(run);
    EXPECT_EQ(Statuses(doc), (std::vector<std::string> {"read", "missing", "not read"}));
    EXPECT_FALSE(doc.contains("error"));
    EXPECT_EQ(std::distance(fs::directory_iterator(LevelsCache()), fs::directory_iterator()), 1);

    const test::ToolRun cleared = Levels("--clear-cache");
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_NE(cleared.err.find("1 cached take removed"), std::string::npos) << cleared.err;
    EXPECT_TRUE(fs::is_empty(LevelsCache()));

    const struct {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"", 2, "missing FILE after 'levels'"},
        {"--dry-run " + Project(), 2, "'levels'"},
        {"--verify " + Project(), 2, "--verify goes with 'export'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const test::ToolRun wrong = Levels(c.args);
        EXPECT_EQ(wrong.status, c.status);
        EXPECT_NE(wrong.err.find(c.says), std::string::npos) << wrong.err;
    }
    const test::ToolRun clearOnly = test::RunTool("convert --clear-cache " + Project(), Root());
    EXPECT_EQ(clearOnly.status, 2);
    EXPECT_NE(clearOnly.err.find("--clear-cache goes with 'levels'"), std::string::npos) << clearOnly.err;

    test::WriteBytes(PathOf("card/Song.xml"), "<REVAVProject/>");
    const nlohmann::json none = documents.Of(Levels("--json " + Project()));
    EXPECT_EQ(none.at("exitStatus"), 3);
    EXPECT_EQ(none.at("outcome"), "no track list");
}

// Ctrl-C within a take (a few GB of sparse audio that takes seconds to
// read) stops the run cleanly: exit status 130, one JSON document, no level
// kept of the take it stopped in, the card unchanged.
TEST_F(LevelsCliTest, CtrlCStopsWithin)
{
#ifdef _WIN32
    GTEST_SKIP() << "Ctrl-C is sent by timeout(1) on POSIX systems";
#else
    if (std::system("command -v timeout >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "timeout(1) is not installed";
    test::WriteBytes(PathOf("card/Song.xml"), kProjectXml);
    constexpr std::uint32_t kDataBytes = 0xF0000000u; // 3.75 GiB of silence, none of it on the disk
    for (const char* rel : {"card/Ch1/Region_1.wav", "card/Ch2/Region_1.wav", "card/Ch3/Region_1.wav"}) {
        test::wav::File file = test::wav::RecordingFile({test::wav::kMono24, 0});
        file.chunks[test::wav::DataIndex(file)].statedSize = kDataBytes;
        file.riffSize = kDataBytes + 36;
        const std::string header = file.Bytes();
        test::WriteBytes(PathOf(rel), header);
        fs::resize_file(PathOf(rel), header.size() + kDataBytes);
    }
    // Each file's size and time: their bytes are too many to hold.
    const auto listing = [this] {
        std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
        for (const auto& item : fs::recursive_directory_iterator(PathOf("card")))
            files[U8(item.path())] = {item.is_regular_file() ? item.file_size() : 0, item.last_write_time()};
        return files;
    };
    const auto card = listing();
    const std::string project = test::ReadBytes(PathOf("card/Song.xml"));
    const test::ToolRun run = Levels("--json " + Project(), "timeout --preserve-status -s INT 1");
    EXPECT_EQ(run.status, 130) << run.err;
    const nlohmann::json doc = test::OneJsonDocument(run);
    EXPECT_EQ(doc.at("outcome"), "interrupted");
    EXPECT_EQ(doc.at("levelsSummary").at("read"), 0);
    EXPECT_EQ(doc.at("levelsSummary").at("notReached"), 3);
    EXPECT_NE(run.err.find("interrupted after 0 of 3 takes"), std::string::npos) << run.err;
    EXPECT_FALSE(doc.contains("cacheProblem"));
    EXPECT_TRUE(fs::is_empty(LevelsCache()));
    EXPECT_EQ(listing(), card);
    EXPECT_EQ(test::ReadBytes(PathOf("card/Song.xml")), project);
#endif
}

} // namespace
} // namespace tavrin
