// Export with --repair-headers: the copies of recordings cut short (their
// WAV header's sizes 0, stale or past the end) are whole files a real tool
// reads to the last frame, their audio the source's byte for byte, while the
// sources stay exactly as they were; the log, the counts and a dry run say
// so; a rerun finds the repaired copies exported, and --verify reads each
// source through the same repair.

#include "AudioFacts.h"
#include "ByteSource.h"
#include "Error.h"
#include "ExportPlanner.h"
#include "ExportRuns.h"
#include "LogLines.h"
#include "ProjectRun.h"
#include "XmlDoc.h"

#include "AudioTools.h"
#include "JsonDocument.h"
#include "Recordings.h"
#include "ScriptedFaults.h"
#include "TestSupport.h"
#include "WavFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
namespace wav = test::wav;
using test::TreeSnapshot;

// A region file of the test project: its bytes on the card, and what its
// copy must be.
struct Recording {
    const char* what;
    std::string region; // its name in the project file, in Ch1/
    std::string copy;   // its copy's name
    std::string source;
    std::string whole;  // the copy: the source with a whole header
    bool repaired;      // the export repairs it
    std::uint32_t statedDataSize;
    wav::Format format;
    std::uint64_t frames;
    std::string audio; // the audio the copy holds
};

std::vector<Recording> Recordings()
{
    std::vector<Recording> r;
    // `cut` makes the card's file of the finished recording.
    auto add = [&](const char* what, const wav::Recording& take, std::uint32_t stated,
                   const std::function<std::string(wav::File)>& cut) {
        const std::size_t index = r.size() + 1;
        const wav::File file = wav::RecordingFile(take);
        const std::string whole = file.Bytes();
        const std::string source = cut(file);
        r.push_back({what, "Region_" + std::to_string(index) + ".wav",
                     test::Host("00" + std::to_string(index) + "/01 Vox_" + std::to_string(index) + ".wav"), source,
                     whole, source != whole, stated, take.format, take.frames,
                     file.chunks[wav::DataIndex(file)].body});
    };
    // Both sizes as a recorder writes them when it starts: no audio yet.
    const auto started = [](wav::File file) {
        file.chunks[wav::DataIndex(file)].statedSize = 0;
        file.riffSize = static_cast<std::uint32_t>(file.OffsetOf(wav::DataIndex(file)) + 8 - 8);
        return file.Bytes();
    };
    constexpr wav::Format kStereo16 {2, 48000, 16};
    add("16-bit stereo, data size 0", {kStereo16, 1000}, 0, started);
    add("16-bit stereo, RIFF size 0", {kStereo16, 1000}, 4000, [](wav::File file) {
        file.riffSize = 0;
        return file.Bytes();
    });
    add("16-bit stereo, the sizes of an earlier flush, a bext chunk before the data", {kStereo16, 1500, true}, 2000,
        [](wav::File file) {
            const std::size_t data = wav::DataIndex(file);
            file.chunks[data].statedSize = 2000;
            file.riffSize = static_cast<std::uint32_t>(file.OffsetOf(data) + 8 + 2000 - 8);
            return file.Bytes();
        });
    add("16-bit stereo, a trailing partial frame", {kStereo16, 1000}, 0, [&](wav::File file) {
        file.chunks[wav::DataIndex(file)].body += "xy";
        return started(file);
    });
    add("8-bit mono, an odd size", {{1, 8000, 8}, 1001}, 0, [&](wav::File file) {
        std::string bytes = started(file);
        bytes.pop_back(); // a recording cut short has no pad byte
        return bytes;
    });
    add("whole", {wav::kStereo24, 1000, true}, 6000, [](wav::File file) { return file.Bytes(); });
    return r;
}

// Every entry of a tree with its bytes, modification time and permission
// bits: what "unchanged" means for the sources.
std::map<std::string, std::string> TimedSnapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& [path, content] : test::SnapshotTree(root)) {
        const fs::path entry = root / test::U8(path.back() == '/' ? path.substr(0, path.size() - 1) : path);
        tree[path] = content + " @" + std::to_string(fs::last_write_time(entry).time_since_epoch().count()) + " " +
                     std::to_string(static_cast<unsigned>(fs::status(entry).permissions()));
    }
    return tree;
}

// `size` bytes of the file at `path` from `offset` (fewer where it ends).
std::string Bytes(const fs::path& path, std::uint64_t offset, std::size_t size)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

class ExportRepairTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        recordings_ = Recordings();
        xml_ = "<?xml version=\"1.0\"?>\n<REVAVProject><TrackList><Track Name=\"Ch 1\" FriendlyName=\"Vox\">";
        for (const Recording& r : recordings_) {
            WriteFile("Song/Ch1/" + r.region, r.source);
            xml_ += "<Region Name=\"" + r.region + "\"/>";
        }
        xml_ += "</Track></TrackList></REVAVProject>\n";
        WriteFile("Song/project.xml", xml_);
        MakeFolder("dest");
        doc_.LoadFromBytes(xml_, "project.xml");
    }

    RunReport Export(bool repair, bool verify = false, bool dryRun = false)
    {
        LogLines log;
        RunRequest options;
        options.repairHeaders = repair;
        options.verify = verify;
        options.dryRun = dryRun;
        RunReport result =
            test::RunExport(doc_, test::Host(test::U8(PathOf("Song/project.xml"))), FolderOf("dest"), log, options);
        log_ = log.Lines();
        return result;
    }

    test::ToolRun ExportTool(const std::string& options)
    {
        return test::RunTool("export " + options + " " + test::ShellQuote(PathOf("Song/project.xml").string()) + " " +
                                 test::ShellQuote(PathOf("dest").string()),
                             Root());
    }

    std::string CopyPath(const Recording& r) const { return "dest/Song/" + test::U8(r.copy).generic_string(); }

    bool Logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }

    std::size_t LinesStarting(const std::string& start) const
    {
        return static_cast<std::size_t>(
            std::count_if(log_.begin(), log_.end(), [&](const std::string& line) { return line.starts_with(start); }));
    }

    std::string RecopiedLine(const Recording& r, const std::string& why) const
    {
        return "Recopied :  \"" + FolderOf("dest/Song") + r.copy + "\" (" + why + ")";
    }

    // Every copy is its whole file.
    void ExpectWholeCopies()
    {
        for (const Recording& r : recordings_)
            EXPECT_TRUE(ReadFile(CopyPath(r)) == r.whole) << r.what;
    }

    // Changes a copy's bytes and keeps its size and time: what sizes, times
    // and fingerprints cannot tell.
    void Tamper(const std::string& rel, std::size_t at, char byte) const
    {
        const auto time = fs::last_write_time(PathOf(rel));
        std::string bytes = ReadFile(rel);
        bytes[at] = byte;
        WriteFile(rel, bytes);
        fs::last_write_time(PathOf(rel), time);
    }

    std::vector<Recording> recordings_;
    std::string xml_;
    XmlDoc doc_;
    std::vector<std::string> log_;
};

TEST_F(ExportRepairTest, TheCopiesOfUnfinishedRecordingsAreWholeAndTheirSourcesStayAsTheyWere)
{
    // What a tool makes of a source: a recording cut short holds no frames.
    if (const auto cut = test::tools::PythonWave(PathOf("Song/Ch1/Region_1.wav"))) {
        EXPECT_EQ(cut->frames, 0u) << "the fixture's header says 0 bytes of audio";
    }

    const auto sources = TimedSnapshot(PathOf("Song"));
    const test::ToolRun run = ExportTool("--repair-headers");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("7 files copied, 0 already exported"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("5 unfinished WAV headers repaired in the copies"), std::string::npos) << run.err;
    EXPECT_EQ(TimedSnapshot(PathOf("Song")), sources) << "a source changed";

    for (const Recording& r : recordings_) {
        SCOPED_TRACE(r.what);
        const std::string copy = ReadFile(CopyPath(r));
        EXPECT_TRUE(copy == r.whole) << "the copy is not the source with a whole header";
        EXPECT_EQ(copy.size() % 2, 0u) << "a RIFF file's chunks are of even sizes";
        // Its audio: the source's bytes, all of them, and no more.
        const std::size_t at = copy.size() - r.audio.size() - r.audio.size() % 2;
        EXPECT_TRUE(copy.substr(at, r.audio.size()) == r.source.substr(at, r.audio.size()));
        // Read whole by the tools at hand.
        std::size_t tools = 0;
        for (const auto& [tool, read] :
             {std::pair {"Python's wave module", test::tools::PythonWave(PathOf(CopyPath(r)))},
              std::pair {"soxi", test::tools::Soxi(PathOf(CopyPath(r)))},
              std::pair {"ffprobe", test::tools::Ffprobe(PathOf(CopyPath(r)))}}) {
            SCOPED_TRACE(tool);
            if (!read)
                continue;
            ++tools;
            EXPECT_EQ(read->frames, r.frames);
            EXPECT_EQ(read->channels, r.format.channels);
            EXPECT_EQ(read->bits, r.format.bits);
        }
#ifndef _WIN32
        // The tools are not looked for under Windows.
        EXPECT_GT(tools, 0u) << "none of python3, soxi, ffprobe could read the copy";
#endif
        EXPECT_EQ(fs::last_write_time(PathOf(CopyPath(r))), fs::last_write_time(PathOf("Song/Ch1/" + r.region)));
        const std::string line = "Repaired :  \"" + r.region + "\" (data size " + std::to_string(r.statedDataSize) +
                                 " -> " + std::to_string(r.audio.size()) + " bytes)";
        EXPECT_EQ(run.out.find(line) != std::string::npos, r.repaired) << line << "\n" << run.out;
    }
    EXPECT_EQ(run.out.find("NotRepaired"), std::string::npos) << run.out;
    // The log saved beside the copies holds the lines too.
    std::string saved;
    for (const auto& entry : fs::directory_iterator(PathOf("dest/Song")))
        if (entry.path().filename().string().starts_with(test::kExportLogPrefix))
            saved = test::ReadBytes(entry.path());
    EXPECT_NE(saved.find("Repaired :  \"Region_5.wav\" (data size 0 -> 1001 bytes)\r\n"), std::string::npos) << saved;
}

TEST_F(ExportRepairTest, TheRunCountsItsRepairsAndADryRunPredictsThemFileByFile)
{
    const RunReport planned = Export(true, false, true);
    const RunReport result = Export(true);
    EXPECT_EQ(result.repaired, 5u);
    EXPECT_EQ(result.notRepaired, 0u);
    EXPECT_EQ(result.log.repaired, 5u);
    EXPECT_EQ(result.log.notRepaired, 0u);
    EXPECT_EQ(result.copies, 7u);
    EXPECT_EQ(result.notDone, 0u);
    EXPECT_EQ(LinesStarting("Repaired :  "), 5u);
    EXPECT_TRUE(result.log.whys.empty()) << "a repair is no reason a file was not exported";
    ASSERT_EQ(planned.plan.actions.size(), result.plan.actions.size());
    for (std::size_t i = 0; i < planned.plan.actions.size(); ++i) {
        SCOPED_TRACE(planned.plan.actions[i].from);
        EXPECT_EQ(planned.plan.actions[i].status, ActionStatus::Ready);
        EXPECT_EQ(result.plan.actions[i].status, ActionStatus::Done);
        EXPECT_EQ(planned.plan.actions[i].header, result.plan.actions[i].header);
        EXPECT_EQ(result.plan.actions[i].header.kind == HeaderFix::Kind::Repaired,
                  i < recordings_.size() && recordings_[i].repaired);
    }
    EXPECT_EQ(Summarise(planned.plan.actions, planned.plan.cleanupBegin).repaired, 5u);

    // tavrin-convert's documents say the same, dry run and run, and hold to
    // the schema.
    fs::remove_all(PathOf("dest"));
    MakeFolder("dest");
    // The dry run's table says it per file.
    const test::ToolRun table = ExportTool("--repair-headers -n");
    EXPECT_NE(table.out.find("ready; repair header (data size 0 -> 1001 bytes)"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("5 unfinished WAV headers would be repaired, 0 could not be"), std::string::npos)
        << table.out;
    test::JsonDocuments documents;
    const nlohmann::json dry = documents.Of(ExportTool("--repair-headers --json -n"));
    const nlohmann::json real = documents.Of(ExportTool("--repair-headers --json"));
    for (const nlohmann::json* doc : {&dry, &real}) {
        EXPECT_EQ((*doc)["exitStatus"], 0);
        EXPECT_EQ((*doc)["summary"]["repaired"], 5);
        EXPECT_EQ((*doc)["summary"]["notRepaired"], 0);
        ASSERT_EQ((*doc)["actions"].size(), 7u);
        for (std::size_t i = 0; i < recordings_.size(); ++i) {
            const nlohmann::json& action = (*doc)["actions"][i];
            if (!recordings_[i].repaired) {
                EXPECT_FALSE(action.contains("headerRepair")) << action;
                continue;
            }
            EXPECT_EQ(action["headerRepair"],
                      (nlohmann::json {{"repaired", true},
                                       {"statedDataSize", recordings_[i].statedDataSize},
                                       {"dataSize", recordings_[i].audio.size()}}));
        }
    }
    // Without the option, nothing is said of headers.
    const nlohmann::json plain = documents.Of(ExportTool("--json -n"));
    EXPECT_FALSE(plain["summary"].contains("repaired")) << plain["summary"];
}

TEST_F(ExportRepairTest, ARerunFindsTheRepairedCopiesExportedAndVerifyReadsThemAsRepaired)
{
    // --verify at once: each new copy is read back against its source read
    // through the same repair.
    const RunReport first = Export(true, true);
    EXPECT_EQ(first.verifyFailed, 0u) << testing::PrintToString(log_);
    EXPECT_EQ(first.repaired, 5u);
    ExpectWholeCopies();
    const auto copies = TimedSnapshot(PathOf("dest/Song"));
    struct Case {
        const char* what;
        bool repair;
        bool verify;
    };
    for (const Case& c : {Case {"again", true, false}, Case {"again, --verify", true, true},
                          Case {"without --repair-headers", false, false},
                          Case {"without --repair-headers, --verify", false, true}}) {
        SCOPED_TRACE(c.what);
        const RunReport dry = Export(c.repair, false, true);
        for (const Action& action : dry.plan.actions)
            EXPECT_EQ(action.status, ActionStatus::AlreadyInPlace) << action.from;
        const RunReport again = Export(c.repair, c.verify);
        EXPECT_EQ(again.copies, 0u);
        EXPECT_EQ(again.copiesBefore, 7u);
        EXPECT_EQ(again.repaired, 0u);
        EXPECT_EQ(again.verifyFailed, 0u);
        EXPECT_EQ(again.recopied, 0u);
        EXPECT_EQ(LinesStarting("Repaired"), 0u);
        std::map<std::string, std::string> now = TimedSnapshot(PathOf("dest/Song"));
        std::erase_if(now, [](const auto& e) { return e.first.starts_with(test::kExportLogPrefix); });
        std::map<std::string, std::string> before = copies;
        std::erase_if(before, [](const auto& e) { return e.first.starts_with(test::kExportLogPrefix); });
        // The manifest is written anew when a check was recorded, the
        // checksum files each run.
        for (auto* tree : {&now, &before})
            std::erase_if(*tree, [](const auto& e) {
                return e.first == kExportManifestName || e.first == kChecksumFileName || e.first.starts_with("ascmhl/");
            });
        EXPECT_EQ(now, before);
    }
}

TEST_F(ExportRepairTest, VerifyCopiesAgainARepairedCopyChangedAfterTheExport)
{
    // A sample of the audio, or the repaired size put back to 0: its size
    // and time kept, only reading it all tells.
    const Recording& r = recordings_[0];
    const std::size_t dataSize = 40; // where the data chunk's size stands
    struct Case {
        const char* what;
        std::size_t at;
        char byte;
    };
    for (const Case& c : {Case {"a sample of its audio", r.whole.size() - 100, '#'},
                          Case {"its data size", dataSize, '\0'}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("dest"));
        MakeFolder("dest");
        ASSERT_EQ(Export(true).repaired, 5u);
        Tamper(CopyPath(r), c.at, c.byte);
        ASSERT_NE(ReadFile(CopyPath(r)), r.whole);
        EXPECT_EQ(Export(true).copiesBefore, 7u) << "sizes, times and fingerprints cannot tell";
        for (const bool repair : {true, false}) {
            SCOPED_TRACE(repair ? "--verify --repair-headers" : "--verify");
            if (!repair)
                Tamper(CopyPath(r), c.at, c.byte);
            const RunReport result = Export(repair, true);
            EXPECT_EQ(result.recopied, 1u);
            EXPECT_EQ(result.copies, 1u);
            EXPECT_EQ(result.copiesBefore, 6u);
            EXPECT_EQ(result.verifyFailed, 0u);
            EXPECT_TRUE(Logged(RecopiedLine(r, "the copy differed from the source"))) << testing::PrintToString(log_);
            // Made again as it was made: repaired, whether or not this run asked.
            EXPECT_EQ(result.repaired, 1u);
            ExpectWholeCopies();
            EXPECT_EQ(Export(false, true).copiesBefore, 7u);
        }
    }

    // A copy changed between its writing and its reading back fails at once.
    fs::remove_all(PathOf("dest"));
    MakeFolder("dest");
    RunReport result;
    {
        test::ScriptedFaults faults({{platform::Service::ReadFile, "/dest/Song/" + test::U8(r.copy).generic_string(),
                                      platform::Fault::None, [&](const std::string& path) {
                                          std::string bytes = test::ReadBytes(path);
                                          bytes[dataSize] = '\0';
                                          test::WriteBytes(path, bytes);
                                      }}});
        result = Export(true, true);
        EXPECT_TRUE(faults.AllRulesHit());
    }
    EXPECT_EQ(result.verifyFailed, 1u);
    EXPECT_EQ(result.repaired, 4u) << "the copy removed is not counted as repaired";
    EXPECT_TRUE(Logged("VerifyFailed :  \"" + FolderOf("dest/Song") + r.copy + "\" (the copy differs from the source)"))
        << testing::PrintToString(log_);
    EXPECT_FALSE(fs::exists(PathOf(CopyPath(r))));
}

TEST_F(ExportRepairTest, ACopyMadeWithoutRepairIsMadeAgainByARunThatRepairs)
{
    ASSERT_EQ(Export(false).copies, 7u);
    for (const Recording& r : recordings_)
        EXPECT_TRUE(ReadFile(CopyPath(r)) == r.source) << "without the option a copy is its source";
    // Someone's file at one of the copies' names is theirs, and stays.
    fs::remove(PathOf(CopyPath(recordings_[1])));
    WriteFile(CopyPath(recordings_[1]), "someone's");

    const RunReport dry = Export(true, false, true);
    const RunReport result = Export(true);
    EXPECT_EQ(result.recopied, 4u);
    EXPECT_EQ(result.copies, 4u);
    EXPECT_EQ(result.repaired, 4u);
    EXPECT_EQ(result.copiesBefore, 2u); // the whole file and the project file
    EXPECT_EQ(result.notDone, 1u);
    for (std::size_t i = 0; i < recordings_.size(); ++i) {
        const Recording& r = recordings_[i];
        SCOPED_TRACE(r.what);
        if (i == 1) {
            EXPECT_EQ(ReadFile(CopyPath(r)), "someone's");
            EXPECT_EQ(dry.plan.actions[i].status, ActionStatus::TargetTaken);
            continue;
        }
        EXPECT_TRUE(ReadFile(CopyPath(r)) == r.whole);
        EXPECT_EQ(Logged(RecopiedLine(r, kUnrepairedCopyReason)), r.repaired) << testing::PrintToString(log_);
        // The dry run said so, in the same words.
        EXPECT_EQ(dry.plan.actions[i].status, r.repaired ? ActionStatus::Ready : ActionStatus::AlreadyInPlace);
        EXPECT_EQ(dry.plan.actions[i].reason, r.repaired ? kUnrepairedCopyReason : "");
        EXPECT_EQ(dry.plan.actions[i].header, result.plan.actions[i].header);
    }
    EXPECT_EQ(Summarise(dry.plan.actions, dry.plan.cleanupBegin).repaired, 4u);
    // And then they stand as exported.
    const RunReport again = Export(true, true);
    EXPECT_EQ(again.copiesBefore, 6u);
    EXPECT_EQ(again.recopied, 0u);
    EXPECT_EQ(again.verifyFailed, 0u);
}

TEST_F(ExportRepairTest, ASourceThatChangesWhileItsRepairedCopyIsMadeIsNotCopied)
{
#ifdef _WIN32
    GTEST_SKIP() << "the system's copy holds the source against writers while it reads";
#endif
    // The first recording is cut, or grows, once its copy has begun: the
    // repair made from the header read before would state sizes the copy
    // does not have. Its copy fails and leaves nothing; the next run copies
    // it, repaired to the sizes it has then.
    const Recording& r = recordings_[0];
    ASSERT_TRUE(r.repaired);
    const std::string copyEnd = "/dest/Song/" + test::U8(r.copy).generic_string();
    const std::string region = "Song/Ch1/" + r.region;
    for (const std::string& changed : {r.source.substr(0, r.source.size() - 1000), r.source + std::string(1000, '\0')}) {
        SCOPED_TRACE(changed.size());
        fs::remove_all(PathOf("dest"));
        MakeFolder("dest");
        WriteFile(region, r.source);
        bool copying = false, done = false;
        RunRequest options;
        options.repairHeaders = true;
        options.progress = [&](const RunProgress&) {
            if (copying && !done) {
                WriteFile(region, changed);
                done = true;
            }
        };
        LogLines log;
        RunReport result;
        {
            test::ScriptedFaults faults(
                {{platform::Service::Copy, copyEnd, platform::Fault::None, [&](const std::string&) { copying = true; }}});
            result = test::RunExport(doc_, test::Host(test::U8(PathOf("Song/project.xml"))), FolderOf("dest"), log,
                                   options);
            EXPECT_TRUE(faults.AllRulesHit());
        }
        log_ = log.Lines();
        EXPECT_TRUE(done);
        EXPECT_EQ(result.notDone, 1u);
        EXPECT_EQ(result.plan.actions[0].status, ActionStatus::Failed);
        EXPECT_EQ(result.plan.actions[0].reason, platform::kSourceChangedReason);
        EXPECT_EQ(LinesStarting("Repaired :  \"" + r.region + "\""), 0u) << testing::PrintToString(log_);
        EXPECT_FALSE(fs::exists(PathOf(CopyPath(r))));
        for (const auto& [path, content] : test::SnapshotTree(PathOf("dest")))
            EXPECT_EQ(path.find(platform::kCopyTempPrefix), std::string::npos) << path;

        const RunReport again = Export(true);
        EXPECT_EQ(again.copies, 1u);
        EXPECT_EQ(again.notDone, 0u);
        EXPECT_EQ(LinesStarting("Repaired :  \"" + r.region + "\""), 1u) << testing::PrintToString(log_);
        const std::string bytes = ReadFile(CopyPath(r));
        ASSERT_GE(bytes.size(), 8u);
        const auto riff = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4]) |
                                                     static_cast<unsigned char>(bytes[5]) << 8 |
                                                     static_cast<unsigned char>(bytes[6]) << 16 |
                                                     static_cast<unsigned char>(bytes[7]) << 24);
        EXPECT_EQ(riff, bytes.size() - 8) << "the header states the copy's own size";
    }
}

TEST_F(ExportRepairTest, AboveFourGibibytesTheCopyGetsA64BitHeaderWhereTheFileHasRoomForOne)
{
    // A take of 4 GiB and more, cut short: its sizes cannot be told in the
    // 32 bits of a RIFF header. With the JUNK placeholder a recorder leaves
    // for it the copy becomes RF64; without one it is copied as it is, and
    // the export is complete all the same. Sparse sources; each copy is
    // written out in full, so the test needs room for one.
#ifdef _WIN32
    GTEST_SKIP() << "4 GiB copied through Wine take minutes";
#endif
    constexpr std::uint64_t kNeeded = 5ull << 30;
    if (fs::space(Root()).available < kNeeded + (1ull << 30))
        GTEST_SKIP() << "less than 6 GiB free for a copy of a 4 GiB recording";
    constexpr wav::Format kStereo16 {2, 48000, 16};
    const std::uint64_t audioBytes = (4ull << 30) + (4u << 20) + 2; // a trailing half frame
    const std::uint64_t dataSize = audioBytes - 2;
    const std::string head = wav::Audio(kStereo16, 1024, 7), tail = wav::Audio(kStereo16, 1024, 8);
    for (const bool junk : {true, false}) {
        SCOPED_TRACE(junk ? "a JUNK placeholder before the format" : "no placeholder");
        fs::remove_all(PathOf("Song"));
        fs::remove_all(PathOf("dest"));
        MakeFolder("dest");
        wav::File file = wav::RecordingFile({kStereo16, 0, false, junk});
        file.riffSize = static_cast<std::uint32_t>(file.OffsetOf(wav::DataIndex(file)));
        file.chunks[wav::DataIndex(file)].body = head;
        file.chunks[wav::DataIndex(file)].statedSize = 0;
        const std::string start = file.Bytes();
        const std::uint64_t dataStart = start.size() - head.size();
        const std::uint64_t length = dataStart + audioBytes;
        WriteFile("Song/Ch1/Region_1.wav", start);
        fs::resize_file(PathOf("Song/Ch1/Region_1.wav"), length);
        {
            std::fstream out(PathOf("Song/Ch1/Region_1.wav"), std::ios::binary | std::ios::in | std::ios::out);
            out.seekp(static_cast<std::streamoff>(length - tail.size()));
            out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
            ASSERT_TRUE(out.good());
        }
        const std::string xml = "<REVAVProject><TrackList><Track Name=\"Ch 1\" FriendlyName=\"Vox\">"
                                "<Region Name=\"Region_1.wav\"/></Track></TrackList></REVAVProject>";
        WriteFile("Song/project.xml", xml);
        const auto sourceTime = fs::last_write_time(PathOf("Song/Ch1/Region_1.wav"));

        test::JsonDocuments documents;
        const nlohmann::json dry = documents.Of(ExportTool("--repair-headers --json -n"));
        const test::ToolRun run = ExportTool("--repair-headers");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(dry["exitStatus"], 0);
        EXPECT_EQ(dry["summary"]["repaired"], junk ? 1 : 0);
        EXPECT_EQ(dry["summary"]["notRepaired"], junk ? 0 : 1);
        EXPECT_EQ(Bytes(PathOf("Song/Ch1/Region_1.wav"), 0, start.size()), start) << "the source changed";
        EXPECT_EQ(fs::file_size(PathOf("Song/Ch1/Region_1.wav")), length) << "the source changed";
        EXPECT_EQ(fs::last_write_time(PathOf("Song/Ch1/Region_1.wav")), sourceTime);

        const fs::path copy = PathOf("dest/Song/001/01 Vox_1.wav");
        const std::string copyHead = Bytes(copy, 0, start.size());
        // The last whole frames of the copy, where the source's end.
        const std::uint64_t copyEnd = junk ? dataStart + dataSize : length;
        const std::string lastFrames = tail.substr(0, tail.size() - (length - copyEnd));
        const std::string copyTail = Bytes(copy, copyEnd - lastFrames.size(), lastFrames.size());
        if (!junk) {
            EXPECT_NE(run.out.find("NotRepaired :  \"Region_1.wav\" (cannot repair: no room for a 64-bit header)"),
                      std::string::npos)
                << run.out;
            EXPECT_NE(run.err.find("1 unfinished WAV header could not be repaired; its file was copied as it is"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(dry["actions"][0]["headerRepair"],
                      (nlohmann::json {{"repaired", false}, {"reason", "no room for a 64-bit header"}}));
            EXPECT_EQ(fs::file_size(copy), length);
            EXPECT_EQ(copyHead, start) << "the copy is the source";
            EXPECT_TRUE(copyTail == lastFrames);
            continue;
        }
        EXPECT_NE(run.out.find("Repaired :  \"Region_1.wav\" (data size 0 -> " + std::to_string(dataSize) +
                               " bytes)"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(fs::file_size(copy), dataStart + dataSize) << "the half frame is left out";
        // RF64 as EBU Tech 3306 lays it down: the placeholder became ds64
        // with the 64-bit sizes, both 32-bit sizes say "see ds64".
        std::string expected = start;
        expected.replace(0, 8, "RF64" + wav::Le32(0xFFFFFFFFu));
        expected.replace(12, 4, "ds64");
        expected.replace(20, 28,
                         wav::Le64(dataStart + dataSize - 8) + wav::Le64(dataSize) + wav::Le64(dataSize / 4) +
                             wav::Le32(0));
        expected.replace(static_cast<std::size_t>(dataStart - 4), 4, wav::Le32(0xFFFFFFFFu));
        EXPECT_TRUE(copyHead == expected) << "the copy's header";
        EXPECT_TRUE(copyTail == lastFrames) << "the copy's last frames";
        // ffprobe reads it as a whole (soxi would take minutes over its
        // 4 GiB; Python's wave module reads no RF64).
        if (const auto read = test::tools::Ffprobe(copy)) {
            EXPECT_EQ(read->frames, dataSize / 4);
            EXPECT_EQ(read->channels, 2u);
        }
        fs::remove_all(PathOf("dest"));
    }
}

// Wave64 and AIFF recordings cut short (their sizes never written) are
// repaired in their copies as WAV ones are, as the dry run says, and
// --verify reads them through the same repair.
TEST_F(ExportRepairTest, UnfinishedWave64AndAiffRecordingsAreRepairedToo)
{
    struct Other {
        std::string bytes;
        audio::Container container;
        std::uint64_t frames;
        std::uint64_t dataSize;
    };
    const std::vector<Other> others = {
        {wav::W64Bytes(wav::kStereo24, 480, {0, 0}), audio::Container::W64, 480, 2880},
        {wav::AiffBytes(wav::Format {2, 48000, 16}, 700, {0, 0, 0}), audio::Container::Aiff, 700, 2800},
    };
    for (std::size_t i = 0; i < others.size(); ++i)
        WriteFile("Song/Ch1/" + recordings_[i].region, others[i].bytes);
    const RunReport planned = Export(true, false, true);
    const RunReport result = Export(true, true);
    EXPECT_EQ(result.notRepaired, 0u);
    EXPECT_EQ(result.notDone, 0u);
    EXPECT_EQ(result.verifyFailed, 0u);
    for (std::size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(recordings_[i].region);
        const HeaderFix& fix = result.plan.actions[i].header;
        EXPECT_EQ(planned.plan.actions[i].header, fix);
        EXPECT_EQ(fix.kind, HeaderFix::Kind::Repaired);
        EXPECT_EQ(fix.dataSize, others[i].dataSize);
        EXPECT_TRUE(Logged("Repaired :  \"" + recordings_[i].region + "\" (data size 0 -> " +
                           std::to_string(others[i].dataSize) + " bytes)"));
        const std::string copy = ReadFile(CopyPath(recordings_[i]));
        audio::MemorySource source(copy);
        const auto facts = audio::ReadAudioFacts(source, "take.wav");
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->container, others[i].container);
        EXPECT_EQ(facts->header, audio::HeaderState::Ok);
        EXPECT_EQ(facts->frames, others[i].frames);
        if (const auto probed = test::tools::Ffprobe(PathOf(CopyPath(recordings_[i])))) {
            EXPECT_EQ(probed->frames, others[i].frames);
        }
    }
    EXPECT_EQ(LinesStarting("NotRepaired"), 0u);
    EXPECT_EQ(LinesStarting("VerifyFailed"), 0u);
}

TEST_F(ExportRepairTest, HeadersAreRepairedInAnExportsCopiesOnly)
{
    const TreeSnapshot before = Snapshot("Song");
    for (const char* command : {"convert", "restore", "tree"}) {
        SCOPED_TRACE(command);
        const test::ToolRun run = test::RunTool(std::string(command) + " --repair-headers " +
                                                    test::ShellQuote(PathOf("Song/project.xml").string()),
                                                Root());
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--repair-headers"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ExportTool("--repair-headers").status, 0);
    EXPECT_EQ(Snapshot("Song"), before);
    for (const Operation operation : {Operation::Convert, Operation::Restore}) {
        for (const bool dryRun : {false, true}) {
            RunRequest request;
            request.operation = operation;
            request.dryRun = dryRun;
            request.repairHeaders = true;
            LogLines log;
            RunReport report;
            EXPECT_THROW(RunProject(doc_, test::U8(PathOf("Song/project.xml")), request, log, report), Error);
        }
    }
    EXPECT_EQ(Snapshot("Song"), before);
}

} // namespace
} // namespace tavrin
