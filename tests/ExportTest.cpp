// Export: the converted layout copied to another folder, the project left
// exactly as it was; reruns that finish what is left and skip what is done;
// never an overwritten file, never a half-written file under a final name.

#include "ConversionPlanner.h"
#include "Error.h"
#include "Exporter.h"
#include "LogLines.h"
#include "Platform.h"
#include "ProjectTracks.h"
#include "XmlDoc.h"

#include "RandomProject.h"
#include "ScriptedFaults.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// Every entry of a tree with its content and its times: what "unchanged"
// means for the project an export reads.
std::map<std::string, std::string> TimedSnapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& [path, content] : test::SnapshotTree(root)) {
        std::error_code ec;
        const auto modified = fs::last_write_time(root / path, ec).time_since_epoch().count();
        std::string times = " @" + std::to_string(modified);
#ifndef _WIN32
        struct stat st {};
        ::lstat((root / path).c_str(), &st);
        times += " a" + std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec);
#endif
        tree[path] = content + times;
    }
    return tree;
}

// The copies of an export: its folder without the log files.
TreeSnapshot Copies(const fs::path& folder)
{
    TreeSnapshot tree = test::SnapshotTree(folder);
    for (auto it = tree.begin(); it != tree.end();)
        it = it->first.rfind("Tavrin-Converter-Export-Logfile ", 0) == 0 ? tree.erase(it) : std::next(it);
    return tree;
}

bool HoldsTemporaryFiles(const fs::path& folder)
{
    for (const auto& [path, content] : test::SnapshotTree(folder))
        if (path.find(platform::kCopyTempPrefix) != std::string::npos)
            return true;
    return false;
}

class ExportTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        for (const auto& [rel, content] : test::kSmallProjectBefore)
            if (rel.back() == '/')
                MakeFolder("Song/" + rel);
            else
                WriteFile("Song/" + rel, content);
        WriteFile("Song/project.xml", test::kSmallProjectXml);
        MakeFolder("dest");
        doc_.LoadFromBytes(test::kSmallProjectXml, "project.xml");
    }

    ExportResult Export(const ExportOptions& options = {})
    {
        LogLines log;
        ExportResult result =
            ExportProject(doc_, test::Host(test::U8(PathOf("Song/project.xml"))), FolderOf("dest"), log, options);
        log_ = log.Lines();
        return result;
    }

    TreeSnapshot Expected() const
    {
        TreeSnapshot expected = test::kSmallProjectConverted;
        expected["project.xml"] = test::kSmallProjectXml;
        return expected;
    }

    XmlDoc doc_;
    std::vector<std::string> log_;
};

TEST_F(ExportTest, CopiesTheConvertedLayoutAndLeavesTheProjectAsItWas)
{
    const auto source = TimedSnapshot(PathOf("Song"));
    const ExportResult result = Export();
    EXPECT_EQ(result.outcome, ConvertOutcome::Completed);
    EXPECT_EQ(result.destination, FolderOf("dest/Song"));
    EXPECT_EQ(result.copied, 4u); // three region files and the project file
    EXPECT_EQ(Copies(PathOf("dest/Song")), Expected());
    EXPECT_EQ(TimedSnapshot(PathOf("Song")), source) << "the project is read only, its access times kept";
    // Each copy has its source's modification time.
    EXPECT_EQ(fs::last_write_time(PathOf("dest/Song/002/01 Vox_2.wav")),
              fs::last_write_time(PathOf("Song/Ch1/Region_2.wav")));
    // Its log lies beside the copies.
    ASSERT_FALSE(result.logFile.empty());
    EXPECT_EQ(fs::path(result.logFile).parent_path(), PathOf("dest/Song"));
    EXPECT_EQ(log_.front(), "Path = " + FolderOf("Song"));
    EXPECT_EQ(log_[1], "Destination = " + FolderOf("dest/Song"));
}

TEST_F(ExportTest, ARerunChangesNothingAndFindsEveryFileExported)
{
    Export();
    const TreeSnapshot first = Copies(PathOf("dest/Song"));
    const ExportResult again = Export();
    EXPECT_EQ(again.copied, 0u);
    EXPECT_EQ(again.alreadyExported, 4u);
    EXPECT_EQ(again.notExported, 0u);
    EXPECT_EQ(Copies(PathOf("dest/Song")), first);
    // A dry run says the same.
    ExportOptions dry;
    dry.dryRun = true;
    const ExportResult planned = Export(dry);
    for (const Action& action : planned.plan.actions)
        EXPECT_EQ(action.status, ActionStatus::AlreadyInPlace) << action.from;
}

TEST_F(ExportTest, AFileAlreadyAtACopysNameIsKept)
{
    WriteFile("dest/Song/001/01 Vox_1.wav", "someone's file");
    const ExportResult result = Export();
    EXPECT_EQ(ReadFile("dest/Song/001/01 Vox_1.wav"), "someone's file");
    EXPECT_EQ(result.notExported, 1u);
    EXPECT_NE(std::find(log_.begin(), log_.end(),
                        "NotCopied :  \"Region_1.wav\" -> \"" + FolderOf("dest/Song") + test::Host("001/01 Vox_1.wav") +
                            "\" (target exists)"),
              log_.end());
    TreeSnapshot expected = Expected();
    expected["001/01 Vox_1.wav"] = "someone's file";
    EXPECT_EQ(Copies(PathOf("dest/Song")), expected);
}

TEST_F(ExportTest, NotEnoughSpaceCopiesNothing)
{
    test::ScriptedFaults faults({{platform::Service::FreeSpace, "", platform::Fault::NoSpace}});
    std::string error;
    try {
        Export();
    } catch (const Error& e) {
        error = e.what();
    }
    EXPECT_TRUE(faults.AllRulesHit());
    EXPECT_EQ(error.rfind("Not enough space on \"" + FolderOf("dest") + "\": ", 0), 0u) << error;
    EXPECT_NE(error.find("nothing was copied"), std::string::npos);
    EXPECT_EQ(test::SnapshotTree(PathOf("dest")), TreeSnapshot {});
}

TEST_F(ExportTest, VerifyCatchesACopyChangedBehindItsBack)
{
    // Between writing the copy and reading it back, something changes it.
    ExportOptions options;
    options.verify = true;
    ExportResult result;
    {
        test::ScriptedFaults faults({{platform::Service::ReadFile, "/dest/Song/002/01 Vox_2.wav", platform::Fault::None,
                                      [](const std::string& path) { test::WriteBytes(path, "c1rX"); }}});
        result = Export(options);
        EXPECT_TRUE(faults.AllRulesHit());
    }
    EXPECT_EQ(result.verifyFailed, 1u);
    EXPECT_EQ(result.copied, 3u);
    EXPECT_NE(std::find(log_.begin(), log_.end(),
                        "VerifyFailed :  \"" + FolderOf("dest/Song") + test::Host("002/01 Vox_2.wav") +
                            "\" (the copy differs from the source)"),
              log_.end());
    EXPECT_FALSE(fs::exists(PathOf("dest/Song/002/01 Vox_2.wav"))) << "a wrong copy does not keep the name";
    // The next run copies it again, and right.
    EXPECT_EQ(Export(options).copied, 1u);
    EXPECT_EQ(Copies(PathOf("dest/Song")), Expected());
}

TEST_F(ExportTest, AnExportStoppedAnywhereIsFinishedByTheNextRun)
{
    // Stopped between files by the user, or killed in the middle of a copy
    // (before the copy got its name): the next run cleans up and finishes.
    for (std::size_t stop = 0; stop <= 4; ++stop) {
        for (const bool killed : {false, true}) {
            SCOPED_TRACE((killed ? "killed in copy " : "stopped before copy ") + std::to_string(stop + 1));
            fs::remove_all(PathOf("dest"));
            MakeFolder("dest");
            std::size_t asked = 0;
            ExportOptions options;
            struct Killed {};
            std::vector<test::FaultRule> rules;
            if (killed)
                rules.push_back({platform::Service::Rename, "", platform::Fault::None,
                                 [&, calls = std::make_shared<std::size_t>(0)](const std::string&) {
                                     if ((*calls)++ == stop)
                                         throw Killed {};
                                 }});
            else
                options.stopRequested = [&] { return asked++ == stop; };
            try {
                test::ScriptedFaults faults(rules);
                Export(options);
            } catch (const Killed&) {
            }
            if (killed) {
                EXPECT_EQ(stop < 4, HoldsTemporaryFiles(PathOf("dest"))) << "a kill leaves the copy it was making";
            } else {
                EXPECT_FALSE(HoldsTemporaryFiles(PathOf("dest")));
            }
            const ExportResult again = Export();
            EXPECT_FALSE(again.interrupted);
            EXPECT_FALSE(HoldsTemporaryFiles(PathOf("dest")));
            EXPECT_EQ(Copies(PathOf("dest/Song")), Expected());
        }
    }
}

TEST_F(ExportTest, RandomProjectsExportExactlyTheFilesAConversionWouldMove)
{
    for (std::uint32_t seed = 7000; seed < 7060 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const test::TempFolder temp;
        test::Generator gen(seed);
        test::LayOutProject(gen, temp.Path(), false);
        const std::string file = test::Host(test::U8(temp.Path() / "proj/project.xml"));
        XmlDoc doc;
        doc.LoadFromFile(file);
        fs::create_directory(temp.Path() / "dest");
        const auto source = TimedSnapshot(temp.Path() / "proj");

        // What to expect: each listed region file that is there (in its
        // track folder, or under its converted name), under its converted
        // name, the first of several files that share one.
        const Plan plan = PlanConversion(doc, test::Host(test::U8(temp.Path() / "proj/")), nullptr);
        TreeSnapshot expected;
        std::set<std::string> taken;
        for (const Action& action : plan.actions) {
            if (action.kind != ActionKind::Move || action.status == ActionStatus::UnsafeName ||
                HoldsWildcard(action.name))
                continue;
            std::string to = test::U8(test::U8(action.to.substr(action.to.find_first_not_of(platform::kSeparator))));
            fs::path from = temp.Path() / "proj" / test::U8(action.from);
            // Not in its track folder, but converted on the card already.
            if (!fs::exists(fs::symlink_status(from)))
                from = temp.Path() / "proj" / test::U8(to);
            if (!fs::is_regular_file(fs::symlink_status(from)))
                continue;
            if (taken.insert(to).second)
                expected[to] = test::ReadBytes(from);
        }

        LogLines log;
        std::optional<ExportResult> result;
        try {
            result = ExportProject(doc, file, test::Host(test::U8(temp.Path() / "dest")), log);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("is an invalid integer"), std::string::npos) << e.what();
        }
        EXPECT_EQ(TimedSnapshot(temp.Path() / "proj"), source) << "the project changed";
        if (!result || result->outcome != ConvertOutcome::Completed) {
            EXPECT_FALSE(fs::exists(temp.Path() / "dest/proj/project.xml"));
            continue;
        }
        TreeSnapshot copies = Copies(temp.Path() / "dest/proj");
        EXPECT_EQ(copies["project.xml"], test::ReadBytes(file));
        copies.erase("project.xml");
        for (auto it = copies.begin(); it != copies.end();)
            it = it->first.back() == '/' ? copies.erase(it) : std::next(it);
        EXPECT_EQ(copies, expected);
    }
}

} // namespace
} // namespace tavrin
