// tavrin-convert session, and export --session, end to end on a small
// project of real WAV files: which sessions it writes, where, what they hold,
// that it never writes over one, and what it says of a project not (fully)
// converted. Every Ardour session written is loaded by Ardour itself
// (ardour7-lua, its headless Lua interpreter, on its dummy audio backend),
// which names its tracks in order and each playlist's regions; REAPER cannot
// run here, so its projects are read back by SessionTextTest's standards:
// the values they hold.

#include "ArdourSession.h"
#include "JsonDocument.h"
#include "ReaperSession.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test::TreeSnapshot;

// Ch 2 comes first in the file, Ch 1 goes first in a session; a name with
// spaces, an ampersand and quotes; a stereo track; a channel named as
// Ardour's own bus.
const std::string kProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject>
  <TrackList>
    <Track Name="Ch 2" FriendlyName="Snare &amp; &quot;Top&quot;"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 1" FriendlyName="Kick"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 3" FriendlyName="Grüße Master"><Region Name="Region_1.wav"/></Track>
    <Track Name="Ch 4" FriendlyName="Master"><Region Name="Region_1.wav"/></Track>
  </TrackList>
</REVAVProject>
)";

std::string Wav(const test::wav::Format& format, std::uint64_t frames)
{
    return test::wav::RecordingFile({format, frames}).Bytes();
}

const test::wav::Format kMono48 {1, 48000, 16};
const test::wav::Format kStereo48 {2, 48000, 24};

// One region folder's tracks as a session should hold them: name, file,
// frames.
struct Expected {
    std::string name;
    std::string file;
    std::uint64_t frames = 0;
    std::string ardourName = {}; // the track's name in Ardour, when not `name`
};

const std::vector<Expected> kTake1 = {{"Kick", "01 Kick_1.wav", 24000},
                                      {"Snare & \"Top\"", "02 Snare & -Top-_1.wav", 19200},
                                      {"Grüße Master", "03 Grüße Master_1.wav", 4800},
                                      {"Master", "04 Master_1.wav", 100}};
const std::vector<Expected> kTake2 = {{"Kick", "01 Kick_2.wav", 12000}, {"Snare & \"Top\"", "02 Snare & -Top-_2.wav", 48001}};

// kProjectXml with other channel names (XML attribute text), in the order
// Ch 1 to Ch 4.
std::string ProjectWithChannels(const std::vector<std::string>& names)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject>
  <TrackList>
    <Track Name="Ch 1" FriendlyName=")" +
           names.at(0) + R"("><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 2" FriendlyName=")" +
           names.at(1) + R"("><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 3" FriendlyName=")" +
           names.at(2) + R"("><Region Name="Region_1.wav"/></Track>
    <Track Name="Ch 4" FriendlyName=")" +
           names.at(3) + R"("><Region Name="Region_1.wav"/></Track>
  </TrackList>
</REVAVProject>
)";
}

class SessionCliTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        MakeFolder("proj");
        WriteFile("proj/Song.xml", kProjectXml);
        WriteFile("proj/Ch1/Region_1.wav", Wav(kMono48, 24000));
        WriteFile("proj/Ch1/Region_2.wav", Wav(kMono48, 12000));
        WriteFile("proj/Ch2/Region_1.wav", Wav(kStereo48, 19200));
        WriteFile("proj/Ch2/Region_2.wav", Wav(kStereo48, 48001));
        WriteFile("proj/Ch3/Region_1.wav", Wav(kMono48, 4800));
        WriteFile("proj/Ch4/Region_1.wav", Wav(kMono48, 100));
        project_ = FolderOf("proj") + "Song.xml";
    }

    test::ToolRun Tool(const std::string& args, const std::string& file = {})
    {
        return test::RunTool(args + " " + test::ShellQuote(file.empty() ? project_ : file), Root());
    }

    // Tool with the levels cache in the test's own folder: the user's is
    // never touched.
    test::ToolRun WithCache(const std::string& args)
    {
#ifdef _WIN32
        const char* user = std::getenv("LOCALAPPDATA");
        const std::string kept = user ? user : "";
        _putenv_s("LOCALAPPDATA", test::U8(PathOf("cache")).c_str());
        const test::ToolRun run = Tool(args);
        _putenv_s("LOCALAPPDATA", kept.c_str());
        return run;
#else
        return test::RunTool(args + " " + test::ShellQuote(project_), Root(),
                             "XDG_CACHE_HOME=" + test::ShellQuote(test::U8(PathOf("cache"))));
#endif
    }

    std::string project_;
};

// The tracks of a REAPER project: name, FILE and LENGTH of each.
std::vector<Expected> ReaperTracks(const std::string& text, double& sampleRate)
{
    std::vector<Expected> tracks;
    std::istringstream in(text);
    std::string line;
    auto value = [](const std::string& l, const std::string& key) {
        const std::string rest = l.substr(l.find(key) + key.size() + 1);
        return rest.size() >= 2 && (rest[0] == '"' || rest[0] == '\'' || rest[0] == '`') ? rest.substr(1, rest.size() - 2)
                                                                                            : rest;
    };
    int depth = 0;
    double length = 0;
    while (std::getline(in, line)) {
        const std::string body = line.substr(line.find_first_not_of(' '));
        if (body == ">") {
            --depth;
            continue;
        }
        if (body.starts_with("<"))
            ++depth;
        if (body.starts_with("SAMPLERATE "))
            sampleRate = std::stod(body.substr(11));
        else if (body.starts_with("<TRACK"))
            tracks.push_back({});
        else if (body.starts_with("NAME ") && depth == 2)
            tracks.back().name = value(body, "NAME");
        else if (body.starts_with("LENGTH "))
            length = std::stod(body.substr(7));
        else if (body.starts_with("FILE ")) {
            tracks.back().file = value(body, "FILE");
            tracks.back().frames = static_cast<std::uint64_t>(length * sampleRate + 0.5);
        }
    }
    EXPECT_EQ(depth, 0);
    return tracks;
}

void ExpectReaperSession(const fs::path& file, const std::vector<Expected>& expected)
{
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    double rate = 0;
    const std::vector<Expected> tracks = ReaperTracks(test::ReadBytes(file), rate);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(tracks.size(), expected.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i].name, expected[i].name);
        EXPECT_EQ(tracks[i].file, expected[i].file);
        EXPECT_EQ(tracks[i].frames, expected[i].frames);
        // The file it names lies beside it.
        EXPECT_TRUE(fs::is_regular_file(file.parent_path() / test::U8(tracks[i].file))) << tracks[i].file;
    }
}

#ifndef _WIN32
// Ardour's headless Lua interpreter, when installed.
std::string ArdourLua()
{
    std::FILE* pipe = ::popen("command -v ardour7-lua 2>/dev/null", "r");
    if (!pipe)
        return {};
    char buffer[4096];
    std::string path;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        path.append(buffer, n);
    ::pclose(pipe);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return path;
}

// Prints, for the session in the folder arg[1] named arg[2], each route in
// the editor's order with each of its playlist's regions: position and
// length in samples, and whether its source could be read (its peak is not
// that of a missing file's silence).
const char* const kListSession = R"(
local s = load_session(arg[1], arg[2])
if not s then print("load failed") os.exit(3) end
print("rate\t" .. s:nominal_sample_rate())
local routes = {}
for r in s:get_routes():iter() do routes[#routes + 1] = r end
table.sort(routes, function(a, b) return a:presentation_info_ptr():order() < b:presentation_info_ptr():order() end)
for _, r in ipairs(routes) do
  local t = r:to_track()
  if t:isnil() then
    print("bus\t" .. r:name())
  else
    print("track\t" .. r:name() .. "\t" .. r:n_inputs():n_audio())
    for region in t:playlist():region_list():iter() do
      local peak = region:to_audioregion():maximum_amplitude(nil)
      print("region\t" .. region:position():samples() .. "\t" .. region:length():samples() .. "\t" .. (peak > 0 and "sound" or "silence"))
    end
  end
end
close_session()
print("end")
)";

// Loads the Ardour session in `folder` (a copy of it: Ardour writes into a
// session's folder as it loads it) and checks its tracks against `expected`:
// named and ordered so, each with one region of the file's whole length at
// position 0, read from the file. `stereo` names the tracks of two inputs.
void ExpectArdourLoads(const fs::path& folder, const std::vector<Expected>& expected, const fs::path& scratch)
{
    const std::string lua = ArdourLua();
    if (lua.empty())
        GTEST_SKIP() << "ardour7-lua is not installed (Debian's package ardour)";
    const fs::path copy = scratch / "ardour-copy" / folder.filename();
    fs::remove_all(copy.parent_path());
    fs::create_directories(copy.parent_path());
    fs::copy(folder, copy, fs::copy_options::recursive);
    const fs::path script = scratch / "list-session.lua";
    test::WriteBytes(script, kListSession);
    const fs::path out = scratch / "ardour.out";
    // A generous limit: Ardour starts its engine and scans its plugins.
    const std::string command = "cd " + test::ShellQuote(scratch.string()) + " && timeout 240 " +
                                test::ShellQuote(lua) + " " + test::ShellQuote(script.string()) + " " +
                                test::ShellQuote(copy.string()) + " " + test::ShellQuote(folder.filename().string()) +
                                " </dev/null >" + test::ShellQuote(out.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = test::ReadBytes(out);
    ASSERT_EQ(status, 0) << output;
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (!fields.empty() && (fields[0] == "rate" || fields[0] == "bus" || fields[0] == "track" ||
                                fields[0] == "region" || fields[0] == "end"))
            lines.push_back(fields);
    }
    ASSERT_FALSE(lines.empty()) << output;
    EXPECT_EQ(lines.back(), std::vector<std::string>{"end"}) << output;
    EXPECT_EQ(lines.front(), (std::vector<std::string>{"rate", "48000"})) << output;
    std::vector<Expected> tracks;
    bool master = false;
    for (const auto& fields : lines) {
        if (fields[0] == "bus")
            master = master || fields.at(1) == "Master";
        if (fields[0] == "track")
            tracks.push_back({fields.at(1), "", 0});
        if (fields[0] == "region") {
            ASSERT_FALSE(tracks.empty()) << output;
            EXPECT_EQ(tracks.back().frames, 0u) << "a second region on " << tracks.back().name;
            EXPECT_EQ(fields.at(1), "0") << tracks.back().name;
            tracks.back().frames = std::stoull(fields.at(2));
            EXPECT_EQ(fields.at(3), "sound") << tracks.back().name << ": its file was not found";
        }
    }
    EXPECT_TRUE(master) << output;
    ASSERT_EQ(tracks.size(), expected.size()) << output;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Ardour's own bus keeps its name; the track named so is numbered.
        const std::string ardourName = !expected[i].ardourName.empty() ? expected[i].ardourName
                                       : expected[i].name == "Master"  ? "Master (2)"
                                                                       : expected[i].name;
        EXPECT_EQ(tracks[i].name, ardourName);
        EXPECT_EQ(tracks[i].frames, expected[i].frames) << tracks[i].name;
    }
}
#endif

void ExpectArdourSession(const fs::path& folder, const std::vector<Expected>& expected, const fs::path& scratch)
{
    const fs::path file = folder / (folder.filename().string() + ".ardour");
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
#ifdef _WIN32
    (void)expected;
    (void)scratch;
#else
    ExpectArdourLoads(folder, expected, scratch);
#endif
}

TEST_F(SessionCliTest, WritesBothFormatsIntoEachRegionFolderOfAConvertedProject)
{
    ASSERT_EQ(Tool("convert -q").status, 0);
    const test::ToolRun run = Tool("session");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(test::Host("Session :  \"001/Song 001.RPP\"")), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(test::Host("Session :  \"002/Song 002 (Ardour)/Song 002 (Ardour).ardour\"")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err, "tavrin-convert: " + project_ + ": 4 sessions written in 2 region folders of " +
                           FolderOf("proj") + "\n");
    ExpectReaperSession(PathOf("proj/001/Song 001.RPP"), kTake1);
    ExpectReaperSession(PathOf("proj/002/Song 002.RPP"), kTake2);
    ExpectArdourSession(PathOf("proj/001/Song 001 (Ardour)"), kTake1, Root());
    ExpectArdourSession(PathOf("proj/002/Song 002 (Ardour)"), kTake2, Root());
}

TEST_F(SessionCliTest, NeverWritesOverASessionAndWritesOnlyTheFormatsAsked)
{
    ASSERT_EQ(Tool("convert -q").status, 0);
    ASSERT_EQ(Tool("session -q").status, 0);
    const TreeSnapshot first = Snapshot("proj");
    const test::ToolRun again = Tool("session --format=reaper,ardour -q");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    const TreeSnapshot second = Snapshot("proj");
    for (const auto& [path, content] : first)
        EXPECT_EQ(second.at(path), content) << path;
    EXPECT_TRUE(second.contains("001/Song 001 (2).RPP"));
    EXPECT_TRUE(second.contains("001/Song 001 (Ardour) (2)/Song 001 (Ardour) (2).ardour"));
    EXPECT_EQ(second.size(), first.size() + 2 * 3);

    const test::ToolRun reaper = Tool("session --format reaper -q");
    EXPECT_EQ(reaper.status, 0);
    const TreeSnapshot third = Snapshot("proj");
    EXPECT_TRUE(third.contains("002/Song 002 (3).RPP"));
    EXPECT_FALSE(third.contains("002/Song 002 (Ardour) (3)/"));
    EXPECT_EQ(third.size(), second.size() + 2);
}

TEST_F(SessionCliTest, WhatStandsAtASessionsNameIsPassedOverAsTheDryRunSays)
{
    ASSERT_EQ(Tool("convert -q").status, 0);
    // A file where 001's Ardour folder would go, a link where 002's would
    // go and where 002's REAPER file would go, both to a folder outside.
    WriteFile("proj/001/Song 001 (Ardour)", "not a folder");
    MakeFolder("outside");
    const TreeSnapshot outside = Snapshot("outside");
#ifndef _WIN32
    fs::create_symlink(PathOf("outside"), PathOf("proj/002/Song 002 (Ardour)"));
    fs::create_symlink(PathOf("outside") / "victim.RPP", PathOf("proj/002/Song 002.RPP"));
#endif
    const nlohmann::json planned = test::OneJsonDocument(Tool("session -n --json"));
    const test::ToolRun run = Tool("session -q");
    EXPECT_EQ(run.status, 0) << run.err;
    const TreeSnapshot after = Snapshot("proj");
    EXPECT_TRUE(after.contains("001/Song 001 (Ardour) (2)/Song 001 (Ardour) (2).ardour"));
#ifndef _WIN32
    EXPECT_TRUE(after.contains("002/Song 002 (Ardour) (2)/Song 002 (Ardour) (2).ardour"));
    EXPECT_TRUE(after.contains("002/Song 002 (2).RPP"));
#endif
    EXPECT_EQ(Snapshot("outside"), outside) << "nothing is written through a link";
    // The dry run named the very files the run wrote.
    std::size_t named = 0;
    for (const auto& session : planned.at("sessions")) {
        EXPECT_TRUE(after.contains(session.at("file").get<std::string>())) << session.at("file");
        ++named;
    }
    EXPECT_EQ(named, 4u);
}

TEST_F(SessionCliTest, AProjectNotConvertedGetsNoSessionAndPartlyConvertedSaysWhatIsLeftOut)
{
    const TreeSnapshot before = Snapshot("proj");
    const test::ToolRun none = Tool("session");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(": not converted: no region file stands at its converted name"), std::string::npos)
        << none.err;
    EXPECT_EQ(Snapshot("proj"), before);
    const nlohmann::json doc = test::OneJsonDocument(Tool("session --json"));
    EXPECT_EQ(doc.at("exitStatus"), 1);
    EXPECT_EQ(doc.at("notConverted").size(), 6u);

    // Convert, then put one file back where the mixer left it.
    ASSERT_EQ(Tool("convert -q").status, 0);
    fs::create_directories(PathOf("proj/Ch1"));
    fs::rename(PathOf("proj/001/01 Kick_1.wav"), PathOf("proj/Ch1/Region_1.wav"));
    const test::ToolRun dry = Tool("session -n");
    EXPECT_EQ(dry.status, 5) << dry.err;
    EXPECT_NE(dry.out.find("not converted           Ch1/Region_1.wav"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("001/Song 001.RPP  (3 tracks, 48000 Hz)"), std::string::npos) << dry.out;
    EXPECT_FALSE(fs::exists(PathOf("proj/001/Song 001.RPP")));

    const test::ToolRun part = Tool("session");
    EXPECT_EQ(part.status, 5);
    EXPECT_NE(part.out.find(test::Host("NotConverted :  \"Ch1/Region_1.wav\"")), std::string::npos) << part.out;
    EXPECT_NE(part.err.find("1 region file is not converted and in no session"), std::string::npos) << part.err;
    ExpectReaperSession(PathOf("proj/001/Song 001.RPP"), {kTake1[1], kTake1[2], kTake1[3]});
}

TEST_F(SessionCliTest, AnExportWritesSessionsThatReferToTheCopies)
{
    MakeFolder("dest");
    const TreeSnapshot card = Snapshot("proj");
    const test::ToolRun run = test::RunTool("export --session all " + test::ShellQuote(project_) + " " +
                                                test::ShellQuote(FolderOf("dest")),
                                            Root());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Snapshot("proj"), card);
    ExpectReaperSession(PathOf("dest/proj/001/Song 001.RPP"), kTake1);
    const std::string ardour = ReadFile("dest/proj/002/Song 002 (Ardour)/Song 002 (Ardour).ardour");
    EXPECT_NE(ardour.find("name=\"" + FolderOf("dest/proj") + test::Host("002/01 Kick_2.wav") + "\""),
              std::string::npos);
    EXPECT_EQ(ardour.find(FolderOf("proj")), std::string::npos) << "a source on the card";
    ExpectArdourSession(PathOf("dest/proj/002/Song 002 (Ardour)"), kTake2, Root());
}

TEST_F(SessionCliTest, ChannelsNamedAsArdoursOwnPortsLoadUnderNamesOfTheirOwn)
{
    // "auditioner" stopped Ardour from loading the session; "Mackie" and
    // "x-virtual-keyboard" it renamed as it loaded.
    WriteFile("proj/Song.xml", ProjectWithChannels({"auditioner", "MIDI Clock", "Mackie", "x-virtual-keyboard"}));
    ASSERT_EQ(Tool("convert -q").status, 0);
    const test::ToolRun run = Tool("session -q --format ardour");
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectArdourSession(PathOf("proj/001/Song 001 (Ardour)"),
                        {{"auditioner", "", 24000, "auditioner (2)"},
                         {"MIDI Clock", "", 19200, "MIDI Clock (2)"},
                         {"Mackie", "", 4800, "Mackie (2)"},
                         {"x-virtual-keyboard", "", 100, "x-virtual-keyboard (2)"}},
                        Root());
}

#ifndef _WIN32
TEST_F(SessionCliTest, AFileNameWithALineFeedGetsNoReaperProjectAndATabIsKept)
{
    // Take 001 holds "03 Gtr<LF>Amp_1.wav", which no RPP line can name;
    // take 002 only "01 Vox<TAB>Lead_2.wav" besides a plain name.
    WriteFile("proj/Song.xml", ProjectWithChannels({"Vox&#9;Lead", "Snare", "Gtr&#10;Amp", "Bass"}));
    ASSERT_EQ(Tool("convert -q").status, 0);
    const std::string reason = session::kReaperLineBreakReason;

    const test::ToolRun dry = Tool("session -n");
    EXPECT_EQ(dry.status, 5) << dry.err;
    EXPECT_NE(dry.out.find("not written     reaper  001/Song 001.RPP  (" + reason + ")\n"), std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("ready           reaper  002/Song 002.RPP  (2 tracks, 48000 Hz)\n"), std::string::npos)
        << dry.out;
    const nlohmann::json planned = test::OneJsonDocument(Tool("session -n --json --format reaper"));
    EXPECT_EQ(planned.at("exitStatus"), 5);
    EXPECT_EQ(planned.at("sessions")[0].at("status"), "not written");
    EXPECT_EQ(planned.at("sessions")[0].at("reason"), reason);
    EXPECT_EQ(planned.at("sessions")[1].at("status"), "ready");
    EXPECT_EQ(planned.at("sessionSummary").at("unloadable"), 1);

    const test::ToolRun run = Tool("session");
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_NE(run.out.find("SessionNotWritten :  \"001/Song 001.RPP\" (" + reason + ")"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(": 1 session was not written: its DAW would not find its files; see the log\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(PathOf("proj/001/Song 001.RPP")));
    // The tab stays in the FILE: the name of the file that is there.
    ExpectReaperSession(PathOf("proj/002/Song 002.RPP"),
                        {{"Vox Lead", "01 Vox\tLead_2.wav", 12000}, {"Snare", "02 Snare_2.wav", 48001}});
    // Ardour finds files by such paths: both its sessions are written.
    EXPECT_TRUE(fs::is_regular_file(PathOf("proj/001/Song 001 (Ardour)/Song 001 (Ardour).ardour")));
    EXPECT_TRUE(fs::is_regular_file(PathOf("proj/002/Song 002 (Ardour)/Song 002 (Ardour).ardour")));
}

TEST_F(SessionCliTest, AFolderNameNotUtf8GetsNoArdourSessionAndSaysWhy)
{
    // Ardour's session would name the files by a path with U+FFFD in it.
    const fs::path odd = Root() / std::string("card\xFF");
    fs::rename(PathOf("proj"), odd);
    project_ = (odd / "Song.xml").string();
    ASSERT_EQ(Tool("convert -q").status, 0);
    const std::string reason = session::kArdourPathNotUtf8Reason;

    const nlohmann::json planned = test::OneJsonDocument(Tool("session -n --json"));
    EXPECT_EQ(planned.at("exitStatus"), 5);
    EXPECT_EQ(planned.at("sessionSummary").at("unloadable"), 2);
    for (const auto& session : planned.at("sessions")) {
        const bool ardour = session.at("format") == "ardour";
        EXPECT_EQ(session.at("status"), ardour ? "not written" : "ready") << session;
        EXPECT_EQ(session.value("reason", ""), ardour ? reason : "") << session;
    }

    const test::ToolRun run = Tool("session");
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_NE(run.out.find("SessionNotWritten :  \"001/Song 001 (Ardour)/Song 001 (Ardour).ardour\" (" + reason + ")"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find(": 2 sessions were not written: their DAW would not find their files; see the log\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_regular_file(odd / "001" / "Song 001.RPP"));
    EXPECT_TRUE(fs::is_regular_file(odd / "002" / "Song 002.RPP"));
    EXPECT_FALSE(fs::exists(odd / "001" / "Song 001 (Ardour)"));
    EXPECT_FALSE(fs::exists(odd / "002" / "Song 002 (Ardour)"));
}
#endif

TEST_F(SessionCliTest, TakesOfUnfinishedFilesAreNamedWithTheWayToWholeCopies)
{
    // Take 001's Kick as the card holds it when pulled mid-recording: the
    // data chunk's size never written.
    test::wav::File unfinished = test::wav::RecordingFile({kMono48, 24000});
    const std::size_t data = test::wav::DataIndex(unfinished);
    unfinished.chunks[data].statedSize = 0;
    unfinished.riffSize = static_cast<std::uint32_t>(unfinished.OffsetOf(data));
    WriteFile("proj/Ch1/Region_1.wav", unfinished.Bytes());
    ASSERT_EQ(Tool("convert -q").status, 0);
    const std::string note = "1 region file with unfinished headers, which Ardour loads short or empty";

    const test::ToolRun dry = Tool("session -n");
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("unfinished              001/  (" + note + ")\n"), std::string::npos) << dry.out;
    test::JsonDocuments documents;
    const nlohmann::json planned = documents.Of(Tool("session -n --json"));
    EXPECT_EQ(planned.at("unfinishedTakes"),
              nlohmann::json::parse(R"([{"regionFolder": "001/", "files": [{"file": "001/01 Kick_1.wav"}]}])"));

    const test::ToolRun run = Tool("session");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(": take 001: " + note +
                           "; 'tavrin-convert export --repair-headers --session' makes copies with repaired headers "
                           "and their sessions\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("take 002"), std::string::npos) << run.err;

    // The way it points to: copies with repaired headers, whose sessions
    // Ardour loads whole.
    MakeFolder("dest");
    const nlohmann::json exported = documents.Of(test::RunTool(
        "export --json --repair-headers --session ardour " + test::ShellQuote(project_) + " " +
            test::ShellQuote(FolderOf("dest")),
        Root()));
    EXPECT_EQ(exported.at("exitStatus"), 0);
    EXPECT_EQ(exported.at("exportSessions").at("unfinishedTakes"), nlohmann::json::array());
    ExpectArdourSession(PathOf("dest/proj/001/Song 001 (Ardour)"), kTake1, Root());
}

TEST_F(SessionCliTest, FormatsAreCheckedAndGoWithTheirCommands)
{
    for (const char* args : {"session --format wav", "session --format", "convert --format reaper",
                             "session --session all", "export --session reaper,midi"}) {
        const test::ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find("Try 'tavrin-convert --help'"), std::string::npos) << args << ": " << run.err;
    }
    const test::ToolRun missing = test::RunTool("session " + test::ShellQuote(project_) + " --format", Root());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("option '--format' requires an argument"), std::string::npos) << missing.err;
}

// A WAV of the fixture's format and length whose every sample is 0: a
// spare channel that recorded silence.
std::string SilentWav(const test::wav::Format& format, std::uint64_t frames)
{
    test::wav::File file = test::wav::RecordingFile({format, frames});
    test::wav::Chunk& data = file.chunks[test::wav::DataIndex(file)];
    data.body.assign(data.body.size(), '\0');
    return file.Bytes();
}

// session --skip-silent: the levels of every take read (into a cache of
// the test's own), the silent track (Ch 3, its one take silent) left out of
// the sessions of its take and named, as the dry run said; the other tracks
// as ever, and Ardour loads the session. Without the option it is kept.
TEST_F(SessionCliTest, SkipSilentLeavesTheSilentTrackOutAndNamesIt)
{
    WriteFile("proj/Ch3/Region_1.wav", SilentWav(kMono48, 4800));
    ASSERT_EQ(Tool("convert -q").status, 0);
    const auto withCache = [this](const std::string& args) { return WithCache(args); };
    const TreeSnapshot before = Snapshot("proj");
    test::JsonDocuments documents;
    const nlohmann::json planned = documents.Of(withCache("session -n --json --skip-silent"));
    EXPECT_EQ(Snapshot("proj"), before) << "a dry run writes nothing";
    const nlohmann::json silent = nlohmann::json::array(
        {{{"number", 3}, {"channel", "Grüße Master"}, {"files", {"001/03 Grüße Master_1.wav"}}}});
    EXPECT_EQ(planned.at("silentTracks"), silent);
    EXPECT_EQ(planned.at("sessionSummary").at("silentTracks"), 1);
    EXPECT_EQ(planned.at("sessionSummary").at("inSessions"), 5);
    EXPECT_EQ(planned.at("sessions")[0].at("tracks"), 3);
    const test::ToolRun table = withCache("session -n --skip-silent");
    EXPECT_NE(table.out.find("silent                  3 Grüße Master  (1 region file left out)"), std::string::npos)
        << table.out;

    const test::ToolRun run = withCache("session --skip-silent");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("1 silent track left out of the sessions: 3 Grüße Master\n"), std::string::npos) << run.err;
    std::vector<Expected> take1 = kTake1;
    take1.erase(take1.begin() + 2);
    ExpectReaperSession(PathOf("proj/001/Song 001.RPP"), take1);
    ExpectReaperSession(PathOf("proj/002/Song 002.RPP"), kTake2);
    ExpectArdourSession(PathOf("proj/001/Song 001 (Ardour)"), take1, Root());
    EXPECT_EQ(test::ReadBytes(PathOf("proj/001/Song 001.RPP")).find("Grüße"), std::string::npos);
    const nlohmann::json real = documents.Of(withCache("session --json --skip-silent --format reaper"));
    EXPECT_EQ(real.at("silentTracks"), silent) << "the run leaves out what its dry run said";

    // Without the option the silent track is in its session, as ever.
    const test::ToolRun kept = Tool("session --format reaper");
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.err.find("silent"), std::string::npos) << kept.err;
    ExpectReaperSession(PathOf("proj/001/Song 001 (3).RPP"), kTake1);
    // An export's sessions never leave anything out: the option is refused there.
    const test::ToolRun exported = Tool("export --skip-silent " + test::ShellQuote(test::U8(PathOf("dest"))));
    EXPECT_EQ(exported.status, 2);
    EXPECT_NE(exported.err.find("--skip-silent goes with 'session'"), std::string::npos) << exported.err;
}

// Every track silent: no session to write, the tracks named, exit status 1.
TEST_F(SessionCliTest, SkipSilentWithEveryTrackSilentWritesNone)
{
    WriteFile("proj/Ch1/Region_1.wav", SilentWav(kMono48, 2400));
    WriteFile("proj/Ch1/Region_2.wav", SilentWav(kMono48, 2400));
    WriteFile("proj/Ch2/Region_1.wav", SilentWav(kStereo48, 2400));
    WriteFile("proj/Ch2/Region_2.wav", SilentWav(kStereo48, 2400));
    WriteFile("proj/Ch3/Region_1.wav", SilentWav(kMono48, 2400));
    WriteFile("proj/Ch4/Region_1.wav", SilentWav(kMono48, 2400));
    ASSERT_EQ(Tool("convert -q").status, 0);
    const TreeSnapshot before = Snapshot("proj");
    const test::ToolRun run = WithCache("session --skip-silent");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("4 silent tracks left out: 1 Kick, 2 Snare & \"Top\", 3 Grüße Master, 4 Master\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("every track with a region file at its converted name is silent; no session to write"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Snapshot("proj"), before);
}

TEST_F(SessionCliTest, JsonNamesEverySession)
{
    ASSERT_EQ(Tool("convert -q").status, 0);
    // What a killed session run of ours left: named by the dry run (in its
    // table and its document) and by the run that removes it.
    const std::string leftover = "002/.tavrin-0123456789abcdef.tmp";
    WriteFile("proj/" + leftover, "half a session");
    EXPECT_NE(Tool("session -n").out.find("remove leftover" + std::string(9, ' ') + leftover), std::string::npos);
    test::JsonDocuments documents;
    const nlohmann::json dry = documents.Of(Tool("session -n --json --format ardour"));
    EXPECT_EQ(dry.at("leftoversRemoved"), nlohmann::json::array({leftover}));
    EXPECT_TRUE(Snapshot("proj").contains(leftover));
    EXPECT_EQ(dry.at("operation"), "session");
    EXPECT_EQ(dry.at("outcome"), "ready");
    ASSERT_EQ(dry.at("sessions").size(), 2u);
    EXPECT_EQ(dry.at("sessions")[0].at("file"), "001/Song 001 (Ardour)/Song 001 (Ardour).ardour");
    EXPECT_EQ(dry.at("sessions")[0].at("status"), "ready");
    EXPECT_EQ(dry.at("sessions")[0].at("tracks"), 4);
    const nlohmann::json real = documents.Of(Tool("session --json"));
    EXPECT_EQ(real.at("leftoversRemoved"), nlohmann::json::array({leftover}));
    EXPECT_FALSE(Snapshot("proj").contains(leftover));
    EXPECT_EQ(real.at("outcome"), "sessions written");
    EXPECT_EQ(real.at("sessionSummary").at("written"), 4);
    EXPECT_EQ(real.at("sessions")[1].at("status"), "written");
}

} // namespace
} // namespace tavrin
