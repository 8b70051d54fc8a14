// Export: the converted layout copied to another folder, the project left
// exactly as it was; reruns that finish what is left and skip what is done;
// never an overwritten file, never a half-written file under a final name.

#include "ConversionPlanner.h"
#include "Error.h"
#include "ExportManifest.h"
#include "ExportPlanner.h"
#include "ExportRuns.h"
#include "LogLines.h"
#include "Platform.h"
#include "ProjectTracks.h"
#include "XmlDoc.h"

#include "RandomProject.h"
#include "Recordings.h"
#include "ScriptedFaults.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
        LayOutTree(test::kSmallProjectBefore, "Song/");
        WriteFile("Song/project.xml", test::kSmallProjectXml);
        MakeFolder("dest");
        doc_.LoadFromBytes(test::kSmallProjectXml, "project.xml");
    }

    RunReport Export(const RunRequest& options = {})
    {
        LogLines log;
        RunReport result =
            test::RunExport(doc_, test::Host(test::U8(PathOf("Song/project.xml"))), FolderOf("dest"), log, options);
        log_ = log.Lines();
        return result;
    }

    TreeSnapshot Expected() const
    {
        TreeSnapshot expected = test::kSmallProjectConverted;
        expected["project.xml"] = test::kSmallProjectXml;
        return expected;
    }

    // Gives the file `rel` the modification time of `like`.
    void SameTime(const std::string& rel, const std::string& like) const
    {
        fs::last_write_time(PathOf(rel), fs::last_write_time(PathOf(like)));
    }

    // Writes new bytes into a file and keeps its modification time.
    void Rewrite(const std::string& rel, const std::string& content) const
    {
        const auto time = fs::last_write_time(PathOf(rel));
        WriteFile(rel, content);
        fs::last_write_time(PathOf(rel), time);
    }

    bool Logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }

    std::string NotCopiedLine(const std::string& name, const std::string& copy, const std::string& reason) const
    {
        return "NotCopied :  \"" + name + "\" -> \"" + FolderOf("dest/Song") + test::Host(copy) + "\" (" + reason + ")";
    }

    // tavrin-convert export of the project file `file` into dest/, dry run
    // or not.
    test::ToolRun ExportTool(const std::string& file, bool dryRun, const std::string& options = "")
    {
        return test::RunTool(std::string("export ") + (dryRun ? "-n " : "") + options + " " +
                                 test::ShellQuote(PathOf(file).string()) + " " + test::ShellQuote(PathOf("dest").string()),
                             Root());
    }

    XmlDoc doc_;
    std::vector<std::string> log_;
};

TEST_F(ExportTest, CopiesTheConvertedLayoutAndLeavesTheProjectAsItWas)
{
    const auto source = TimedSnapshot(PathOf("Song"));
    const RunReport result = Export();
    EXPECT_EQ(result.outcome, RunOutcome::Whole);
    EXPECT_EQ(result.destination, FolderOf("dest/Song"));
    EXPECT_EQ(result.copies, 4u); // three region files and the project file
    EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), Expected());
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

TEST_F(ExportTest, CopiesKeepTheSourcesPermissionBitsNeverWider)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no POSIX permission bits";
#else
    // A private recording in a private project stays private in its copy,
    // from the moment its temporary file is made; a read-only one stays
    // read-only.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    fs::permissions(PathOf("Song"), fs::perms::owner_all);
    fs::permissions(PathOf("Song/Ch1/Region_1.wav"), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(PathOf("Song/Ch1/Region_2.wav"), fs::perms::owner_read | fs::perms::group_read);
    const RunReport result = Export();
    EXPECT_EQ(result.copies, 4u);
    auto mode = [&](const std::string& rel) {
        struct stat st {};
        EXPECT_EQ(::lstat(PathOf(rel).c_str(), &st), 0) << rel;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("dest/Song"), 0700u & ~mask);
    EXPECT_EQ(mode("dest/Song/001"), 0700u & ~mask);
    EXPECT_EQ(mode("dest/Song/002"), 0700u & ~mask);
    EXPECT_EQ(mode("dest/Song/001/01 Vox_1.wav"), 0600u & ~mask);
    EXPECT_EQ(mode("dest/Song/002/01 Vox_2.wav"), 0440u & ~mask);
    fs::permissions(PathOf("Song"), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
#endif
}

TEST_F(ExportTest, ARerunChangesNothingAndFindsEveryFileExported)
{
    Export();
    const TreeSnapshot first = test::ExportedCopies(PathOf("dest/Song"));
    const RunReport again = Export();
    EXPECT_EQ(again.copies, 0u);
    EXPECT_EQ(again.copiesBefore, 4u);
    EXPECT_EQ(again.notDone, 0u);
    EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), first);
    // A dry run says the same.
    RunRequest dry;
    dry.dryRun = true;
    const RunReport planned = Export(dry);
    for (const Action& action : planned.plan.actions)
        EXPECT_EQ(action.status, ActionStatus::AlreadyInPlace) << action.from;
}

TEST_F(ExportTest, AFileAlreadyAtACopysNameIsKept)
{
    WriteFile("dest/Song/001/01 Vox_1.wav", "someone's file");
    const RunReport result = Export();
    EXPECT_EQ(ReadFile("dest/Song/001/01 Vox_1.wav"), "someone's file");
    EXPECT_EQ(result.notDone, 1u);
    EXPECT_NE(std::find(log_.begin(), log_.end(),
                        "NotCopied :  \"Region_1.wav\" -> \"" + FolderOf("dest/Song") + test::Host("001/01 Vox_1.wav") +
                            "\" (target exists)"),
              log_.end());
    TreeSnapshot expected = Expected();
    expected["001/01 Vox_1.wav"] = "someone's file";
    EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), expected);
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
    RunRequest options;
    options.verify = true;
    RunReport result;
    {
        test::ScriptedFaults faults({{platform::Service::ReadFile, "/dest/Song/002/01 Vox_2.wav", platform::Fault::None,
                                      [](const std::string& path) { test::WriteBytes(path, "c1rX"); }}});
        result = Export(options);
        EXPECT_TRUE(faults.AllRulesHit());
    }
    EXPECT_EQ(result.verifyFailed, 1u);
    EXPECT_EQ(result.copies, 3u);
    EXPECT_NE(std::find(log_.begin(), log_.end(),
                        "VerifyFailed :  \"" + FolderOf("dest/Song") + test::Host("002/01 Vox_2.wav") +
                            "\" (the copy differs from the source)"),
              log_.end());
    EXPECT_FALSE(fs::exists(PathOf("dest/Song/002/01 Vox_2.wav"))) << "a wrong copy does not keep the name";
    // The next run copies it again, and right.
    EXPECT_EQ(Export(options).copies, 1u);
    EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), Expected());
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
            RunRequest options;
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
            RunReport first;
            try {
                test::ScriptedFaults faults(rules);
                first = Export(options);
            } catch (const Killed&) {
            }
            if (!killed) {
                // Every region file is told of: copied, or never come to.
                EXPECT_EQ(first.interrupted, stop < 4);
                EXPECT_EQ(first.moves.done, std::min<std::size_t>(stop, 3));
                EXPECT_EQ(first.moves.done + first.notReached, 3u);
            }
            if (killed) {
                EXPECT_EQ(stop < 4, HoldsTemporaryFiles(PathOf("dest"))) << "a kill leaves the copy it was making";
            } else {
                EXPECT_FALSE(HoldsTemporaryFiles(PathOf("dest")));
            }
            const RunReport again = Export();
            EXPECT_FALSE(again.interrupted);
            EXPECT_FALSE(HoldsTemporaryFiles(PathOf("dest")));
            EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), Expected());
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
        std::optional<RunReport> result;
        try {
            result = test::RunExport(doc, file, test::Host(test::U8(temp.Path() / "dest")), log);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("is an invalid integer"), std::string::npos) << e.what();
        }
        EXPECT_EQ(TimedSnapshot(temp.Path() / "proj"), source) << "the project changed";
        if (!result || !WentThrough(result->outcome)) {
            EXPECT_FALSE(fs::exists(temp.Path() / "dest/proj/project.xml"));
            continue;
        }
        TreeSnapshot copies = test::ExportedCopies(temp.Path() / "dest/proj");
        EXPECT_EQ(copies["project.xml"], test::ReadBytes(file));
        copies.erase("project.xml");
        for (auto it = copies.begin(); it != copies.end();)
            it = it->first.back() == '/' ? copies.erase(it) : std::next(it);
        EXPECT_EQ(copies, expected);
    }
}

TEST_F(ExportTest, AFileAtACopysNameCountsAsExportedOnlyWhenTheManifestTiesItToThisSource)
{
    // Whatever stands at "002/01 Vox_2.wav" (the copy of Ch1/Region_2.wav)
    // that is not this export's copy of the file as it is now is left alone
    // and reported, never taken for the copy.
    struct Case {
        const char* what;
        bool exportedBefore; // the change comes after a first export
        std::function<void()> change;
        std::string reason;
        std::string target; // what stays at the copy's name
    };
    const std::vector<Case> cases = {
        {"a file the manifest does not know, of the source's size and time", false,
         [&] {
             WriteFile("dest/Song/002/01 Vox_2.wav", "XXXX");
             SameTime("dest/Song/002/01 Vox_2.wav", "Song/Ch1/Region_2.wav");
         },
         "target exists", "XXXX"},
        {"the copy, written again later with its size kept", true,
         [&] {
             const auto time = fs::last_write_time(PathOf("dest/Song/002/01 Vox_2.wav"));
             WriteFile("dest/Song/002/01 Vox_2.wav", "c1rY");
             fs::last_write_time(PathOf("dest/Song/002/01 Vox_2.wav"), time + std::chrono::minutes(5));
         },
         "target exists and was changed since it was exported", "c1rY"},
        {"the copy, of a source edited since with its size and time kept", true,
         [&] { Rewrite("Song/Ch1/Region_2.wav", "C1R2"); }, "target exists and is not this file's copy", "c1r2"},
        {"the copy, of a source renamed since", true,
         [&] {
             fs::rename(PathOf("Song/Ch1/Region_2.wav"), PathOf("Song/Ch1/Region_9.wav"));
             fs::rename(PathOf("Song/Ch1/Region_1.wav"), PathOf("Song/Ch1/Region_2.wav"));
             WriteFile("Song/Ch1/Region_1.wav", "c1r1");
         },
         "target exists and is not this file's copy", "c1r2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("Song"));
        fs::remove_all(PathOf("dest"));
        SetUp();
        if (c.exportedBefore) {
            ASSERT_EQ(Export().copies, 4u);
        }
        c.change();
        const std::string before = ReadFile("dest/Song/002/01 Vox_2.wav");
        const RunReport result = Export();
        EXPECT_EQ(ReadFile("dest/Song/002/01 Vox_2.wav"), c.target);
        EXPECT_EQ(result.notDone, 1u);
        EXPECT_TRUE(result.projectFileExported);
        EXPECT_EQ(result.copies + result.copiesBefore, 3u);
        EXPECT_TRUE(Logged(NotCopiedLine("Region_2.wav", "002/01 Vox_2.wav", c.reason))) << testing::PrintToString(log_);
        // A dry run sees it the same way, and so does a run with --verify.
        RunRequest dry;
        dry.dryRun = true;
        const RunReport planned = Export(dry);
        ASSERT_EQ(planned.plan.actions.size(), 4u);
        EXPECT_EQ(planned.plan.actions[1].status, ActionStatus::TargetTaken);
        EXPECT_EQ(planned.plan.actions[1].reason, c.reason);
        RunRequest verify;
        verify.verify = true;
        const RunReport verified = Export(verify);
        EXPECT_EQ(verified.notDone, 1u);
        EXPECT_EQ(verified.copiesBefore, 3u);
        EXPECT_EQ(verified.recopied, 0u);
        EXPECT_EQ(ReadFile("dest/Song/002/01 Vox_2.wav"), c.target);
    }
}

TEST_F(ExportTest, LeftoversOfAKilledExportAreRemovedEachNamedInTheLog)
{
    ASSERT_TRUE(WentThrough(Export().outcome));
    WriteTree({{"dest/Song/.tavrin-copy-0123456789abcdef.tmp", "half a copy"},
               {"dest/Song/001/.tavrin-copy-fedcba9876543210.tmp", "half a copy"},
               {"dest/Song/001/.tavrin-copy-notours.tmp", "somebody's"}});
    // The dry run names what the real run removes, and nothing else.
    const std::vector<std::string> leftovers = {".tavrin-copy-0123456789abcdef.tmp",
                                                test::Host("001/.tavrin-copy-fedcba9876543210.tmp")};
    RunRequest dry;
    dry.dryRun = true;
    EXPECT_EQ(Export(dry).plan.leftovers, leftovers);
    const RunReport real = Export();
    ASSERT_TRUE(WentThrough(real.outcome));
    EXPECT_EQ(real.plan.leftovers, leftovers);
    EXPECT_TRUE(Logged("LeftoverRemoved :  \".tavrin-copy-0123456789abcdef.tmp\""));
    EXPECT_TRUE(Logged("LeftoverRemoved :  \"" + test::Host("001/.tavrin-copy-fedcba9876543210.tmp") + "\""));
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& line) { return line.starts_with("LeftoverRemoved"); }),
              2);
    TreeSnapshot expected = Expected();
    expected["001/.tavrin-copy-notours.tmp"] = "somebody's";
    EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), expected);
}

TEST_F(ExportTest, AStaleCopyOfOursIsMadeAgain)
{
    // This export's copy of Ch1/Region_2.wav, standing as it was made, no
    // longer of the source as it is: removed and made again, as a dry run
    // says before.
    const std::string copy = "dest/Song/002/01 Vox_2.wav";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string source; // what the source holds then
    };
    const std::vector<Case> cases = {
        {"a source grown since the export", [&] { WriteFile("Song/Ch1/Region_2.wav", "c1r2+"); }, "c1r2+"},
        {"a source cut since the export", [&] { WriteFile("Song/Ch1/Region_2.wav", "c1"); }, "c1"},
        {"a copy an older version made short of the source it records", [&] {
             // The copy holds two of the four bytes its record tells of.
             platform::ConfinedFolder out;
             ASSERT_TRUE(out.Open(FolderOf("dest/Song")));
             ExportManifest manifest;
             ASSERT_TRUE(manifest.Load(out));
             const ExportRecord* found = manifest.Find(test::Host("002/01 Vox_2.wav"));
             ASSERT_NE(found, nullptr);
             ExportRecord record = *found;
             const auto time = fs::last_write_time(PathOf(copy));
             WriteFile(copy, "c1");
             fs::last_write_time(PathOf(copy), time);
             record.copySize = 2;
             ASSERT_TRUE(manifest.Add(out, record));
         }, "c1r2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("Song"));
        fs::remove_all(PathOf("dest"));
        SetUp();
        ASSERT_EQ(Export().copies, 4u);
        c.change();
        RunRequest dry;
        dry.dryRun = true;
        const RunReport planned = Export(dry);
        ASSERT_EQ(planned.plan.actions.size(), 4u);
        EXPECT_EQ(planned.plan.actions[1].status, ActionStatus::Ready);
        EXPECT_EQ(planned.plan.actions[1].reason, kStaleCopyReason);
        EXPECT_EQ(planned.notDone, 0u);

        const RunReport result = Export();
        EXPECT_EQ(ReadFile(copy), c.source);
        EXPECT_EQ(result.copies, 1u);
        EXPECT_EQ(result.recopied, 1u);
        EXPECT_EQ(result.copiesBefore, 3u);
        EXPECT_EQ(result.notDone, 0u);
        EXPECT_TRUE(Logged("Recopied :  \"" + FolderOf("dest/Song") + test::Host("002/01 Vox_2.wav") + "\" (" +
                           kStaleCopyReason + ")"))
            << testing::PrintToString(log_);
        // Then it stands as exported, and reads back as its source.
        RunRequest verify;
        verify.verify = true;
        const RunReport again = Export(verify);
        EXPECT_EQ(again.copiesBefore, 4u);
        EXPECT_EQ(again.recopied + again.verifyFailed + again.notDone, 0u);
    }
    // Made from another project file (another session of the same name, as
    // far as anyone can tell), it is not ours to replace.
    WriteFile("Song/Ch1/Region_2.wav", "c1r2++");
    WriteFile("Song/project.xml", test::kSmallProjectXml + "\n");
    const RunReport other = Export();
    EXPECT_EQ(ReadFile(copy), "c1r2");
    EXPECT_EQ(other.recopied, 0u);
    EXPECT_EQ(other.notDone, 1u);
    EXPECT_TRUE(Logged(NotCopiedLine("Region_2.wav", "002/01 Vox_2.wav", kNotThisCopyReason)))
        << testing::PrintToString(log_);
}

TEST_F(ExportTest, ASourceThatChangesWhileItIsCopiedIsNotCopiedAndARerunCopiesIt)
{
#ifdef _WIN32
    GTEST_SKIP() << "the system's copy holds the source against writers while it reads";
#endif
    // Ch1/Region_2.wav is cut, or grows, once its copy has begun to tell of
    // its bytes: the copy fails (no file at its name, no temporary file, no
    // record), the export is incomplete, and the next run makes it.
    const std::string copy = "dest/Song/002/01 Vox_2.wav";
    for (const std::string changed : {"c1", "c1r2 and more"}) {
        SCOPED_TRACE(changed);
        fs::remove_all(PathOf("Song"));
        fs::remove_all(PathOf("dest"));
        SetUp();
        bool copying = false, done = false;
        RunRequest options;
        options.progress = [&](const RunProgress&) {
            if (copying && !done) {
                WriteFile("Song/Ch1/Region_2.wav", changed);
                done = true;
            }
        };
        RunReport result;
        {
            test::ScriptedFaults faults({{platform::Service::Copy, "/dest/Song/002/01 Vox_2.wav",
                                          platform::Fault::None, [&](const std::string&) { copying = true; }}});
            result = Export(options);
            EXPECT_TRUE(faults.AllRulesHit());
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(result.notDone, 1u);
        EXPECT_EQ(result.copies, 3u);
        EXPECT_TRUE(result.projectFileExported);
        EXPECT_EQ(result.plan.actions[1].status, ActionStatus::Failed);
        EXPECT_EQ(result.plan.actions[1].reason, platform::kSourceChangedReason);
        EXPECT_TRUE(Logged(NotCopiedLine("Region_2.wav", "002/01 Vox_2.wav", platform::kSourceChangedReason)))
            << testing::PrintToString(log_);
        EXPECT_FALSE(fs::exists(PathOf(copy)));
        EXPECT_FALSE(HoldsTemporaryFiles(PathOf("dest")));

        const RunReport again = Export();
        EXPECT_EQ(again.copies, 1u);
        EXPECT_EQ(again.recopied, 0u);
        EXPECT_EQ(again.notDone, 0u);
        EXPECT_EQ(ReadFile(copy), changed);
    }
}

TEST_F(ExportTest, ASecondSessionOfTheSameNameIsNotTakenForTheFirst)
{
    // Every card has a "Song": another session, its files of the same sizes
    // and times (a mixer without a clock stamps them alike), other bytes.
    ASSERT_EQ(ExportTool("Song/project.xml", false).status, 0);
    for (const auto& [rel, content] : test::kSmallProjectBefore) {
        if (rel.back() == '/')
            continue;
        std::string other = content;
        other[0] = 'C';
        WriteFile("other/Song/" + rel, other);
        SameTime("other/Song/" + rel, "Song/" + rel);
    }
    WriteFile("other/Song/project.xml", test::kSmallProjectXml);
    SameTime("other/Song/project.xml", "Song/project.xml");
    const TreeSnapshot first = test::ExportedCopies(PathOf("dest/Song"));

    for (const char* options : {"", "--verify"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(ExportTool("other/Song/project.xml", true, options).status, 5) << "the dry run";
        const test::ToolRun run = ExportTool("other/Song/project.xml", false, options);
        EXPECT_EQ(run.status, 5) << run.err;
        // Its project file is the same file, rightly found exported; none of
        // its region files is.
        EXPECT_NE(run.err.find("0 files copied, 1 already exported"), std::string::npos) << run.err;
        for (const auto& [name, copy] : {std::pair {"Region_1.wav", "001/01 Vox_1.wav"},
                                         std::pair {"Region_2.wav", "002/01 Vox_2.wav"},
                                         std::pair {"Region_1.wav", "001/02 Gtr_1.wav"}})
            EXPECT_NE(run.out.find(NotCopiedLine(name, copy, "target exists and is not this file's copy")),
                      std::string::npos)
                << run.out;
        EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), first) << "the first session's copies are as they were";
    }
    // The first session's rerun still finds all of its copies.
    const test::ToolRun again = ExportTool("Song/project.xml", false, "--verify");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.err.find("0 files copied, 4 already exported"), std::string::npos) << again.err;
}

TEST_F(ExportTest, VerifyOnARerunCopiesAgainACopyOfOursThatDiffersFromItsSource)
{
    // Region_2.wav large enough that its fingerprint samples it: a byte
    // between the samples escapes it, and only reading all of it tells.
    std::string large(1u << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>('a' + i % 23);
    std::uint64_t unsampled = 0;
    for (const auto& range : FingerprintRanges(large.size()))
        if (range.offset > unsampled + 1)
            break;
        else
            unsampled = range.offset + range.size;
    ASSERT_LT(unsampled + 1, large.size() - (64u << 10));
    ++unsampled; // inside the gap after the first sampled stretch

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"the copy changed behind our back, its size and time kept",
         [&] {
             std::string changed = large;
             changed[unsampled] = '#';
             Rewrite("dest/Song/002/01 Vox_2.wav", changed);
         }},
        {"the source edited, its size and time kept",
         [&] {
             large[unsampled] = '!';
             Rewrite("Song/Ch1/Region_2.wav", large);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("dest"));
        MakeFolder("dest");
        Rewrite("Song/Ch1/Region_2.wav", large);
        ASSERT_EQ(Export().copies, 4u);
        c.change();
        ASSERT_NE(ReadFile("dest/Song/002/01 Vox_2.wav"), ReadFile("Song/Ch1/Region_2.wav"));

        // Sizes, times and fingerprints cannot tell: without --verify the copy
        // stands as exported.
        EXPECT_EQ(Export().copiesBefore, 4u);
        RunRequest verify;
        verify.verify = true;
        const RunReport result = Export(verify);
        EXPECT_EQ(result.recopied, 1u);
        EXPECT_EQ(result.copies, 1u);
        EXPECT_EQ(result.copiesBefore, 3u);
        EXPECT_EQ(result.verifyFailed, 0u);
        EXPECT_EQ(result.notDone, 0u);
        EXPECT_TRUE(Logged("Recopied :  \"" + FolderOf("dest/Song") + test::Host("002/01 Vox_2.wav") +
                           "\" (the copy differed from the source)"))
            << testing::PrintToString(log_);
        EXPECT_EQ(ReadFile("dest/Song/002/01 Vox_2.wav"), ReadFile("Song/Ch1/Region_2.wav"));
        // The new copy is in the manifest: the next run finds it exported.
        const RunReport next = Export(verify);
        EXPECT_EQ(next.copiesBefore, 4u);
        EXPECT_EQ(next.copies, 0u);
    }
}

TEST_F(ExportTest, VerifyOnARerunLeavesACopyThatIsNoLongerTheOneItRead)
{
    // The copy differs from its source, and by the time it would be removed
    // someone has written it anew: it is not ours to remove any more.
    Export();
    Rewrite("dest/Song/002/01 Vox_2.wav", "c1rX");
    RunRequest verify;
    verify.verify = true;
    RunReport result;
    {
        test::ScriptedFaults faults({{platform::Service::ReadFile, "/dest/Song/002/01 Vox_2.wav", platform::Fault::None,
                                      [](const std::string& path) { test::WriteBytes(path, "somebody's"); }}});
        result = Export(verify);
        EXPECT_TRUE(faults.AllRulesHit());
    }
    EXPECT_EQ(ReadFile("dest/Song/002/01 Vox_2.wav"), "somebody's");
    EXPECT_EQ(result.notDone, 1u);
    EXPECT_EQ(result.recopied, 0u);
    EXPECT_TRUE(Logged(NotCopiedLine("Region_2.wav", "002/01 Vox_2.wav",
                                     "the copy differs from the source and changed while it was read")))
        << testing::PrintToString(log_);
}

TEST_F(ExportTest, TheExitStatusIsZeroOnlyWithEveryRegionFileAndTheProjectFileExported)
{
    // The dry run predicts what the real run then says.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int status;
    };
    const std::string unsafeXml = [] {
        std::string xml = test::kSmallProjectXml;
        xml.insert(xml.find("  </TrackList>"),
                   "    <Track Name=\"../Ch 3\" FriendlyName=\"Bass\"><Region Name=\"Region_1.wav\"/></Track>\n");
        return xml;
    }();
    const std::string manifest = "dest/Song/" + std::string(kExportManifestName);
    std::vector<Case> cases = {
        {"everything exported", [] {}, 0},
        {"another file at the project file's name", [&] { WriteFile("dest/Song/project.xml", "<other/>"); }, 5},
        {"a track whose name leads out of its folder", [&] { WriteFile("Song/project.xml", unsafeXml); }, 5},
        {"a file where a region folder must be", [&] { WriteFile("dest/Song/001", "a file"); }, 5},
        {"a folder where the manifest stands", [&] { MakeFolder(manifest); }, 1},
    };
#ifndef _WIN32
    cases.push_back({"a region folder that is a link", [&] {
                         MakeFolder("elsewhere");
                         MakeFolder("dest/Song");
                         fs::create_directory_symlink(PathOf("elsewhere"), PathOf("dest/Song/001"));
                     },
                     5});
    cases.push_back({"a manifest that is a link", [&] {
                         WriteFile("elsewhere.txt", "not ours");
                         MakeFolder("dest/Song");
                         fs::create_symlink(PathOf("elsewhere.txt"), PathOf(manifest));
                     },
                     1});
    cases.push_back({"a manifest that is a FIFO", [&] {
                         MakeFolder("dest/Song");
                         ASSERT_EQ(::mkfifo(PathOf(manifest).c_str(), 0600), 0);
                     },
                     1});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("Song"));
        fs::remove_all(PathOf("dest"));
        fs::remove_all(PathOf("elsewhere"));
        SetUp();
        c.prepare();
        const TreeSnapshot project = Snapshot("Song");
        const test::ToolRun dry = ExportTool("Song/project.xml", true);
        EXPECT_EQ(dry.status, c.status) << dry.out << dry.err;
        const test::ToolRun run = ExportTool("Song/project.xml", false);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_EQ(Snapshot("Song"), project);
        EXPECT_FALSE(fs::exists(PathOf("elsewhere/01 Vox_1.wav"))) << "nothing goes through a linked folder";
    }
    // The project file's name taken: said, and the file there kept.
    fs::remove_all(PathOf("dest"));
    WriteFile("dest/Song/project.xml", "<other/>");
    const test::ToolRun run = ExportTool("Song/project.xml", false);
    EXPECT_NE(run.out.find(NotCopiedLine("project.xml", "project.xml", "target exists")), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("the project file was not exported"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile("dest/Song/project.xml"), "<other/>");
}

// A folder where a region file should be is there, and is no file that went
// missing: the dry run and the export say so alike.
TEST_F(ExportTest, AFolderNamedLikeARegionFileIsNotARegularFile)
{
    fs::remove(PathOf("Song/Ch2/Region_1.wav"));
    MakeFolder("Song/Ch2/Region_1.wav");
    const auto refused = [](const RunReport& result) {
        return std::count_if(result.plan.actions.begin(), result.plan.actions.end(), [](const Action& action) {
            return action.status == ActionStatus::CannotExamine && action.reason == platform::kNotRegularFileReason;
        });
    };
    RunRequest dryRun;
    dryRun.dryRun = true;
    EXPECT_EQ(refused(Export(dryRun)), 1);
    EXPECT_EQ(refused(Export()), 1);
    EXPECT_TRUE(Logged(NotCopiedLine("Region_1.wav", "001/02 Gtr_1.wav", "not a regular file")))
        << testing::PrintToString(log_);
    EXPECT_TRUE(std::none_of(log_.begin(), log_.end(), [](const std::string& line) { return line.starts_with("FileNotFound"); }));
}

TEST_F(ExportTest, ACopyThatFailsLeavesNothingUnderItsNameAndTheExportIncomplete)
{
    // The destination full at one file (its free space told it all would
    // fit), or the manifest unable to take the copies' records.
    struct Case {
        const char* what;
        test::FaultRule rule;
        std::size_t notExported;
        bool projectFile;
    };
    const std::string manifest = "/dest/Song/" + std::string(kExportManifestName);
    const std::vector<Case> cases = {
        {"full at the project file", {platform::Service::Copy, "/dest/Song/project.xml", platform::Fault::NoSpace}, 0,
         false},
        {"full at a region file", {platform::Service::Copy, "/dest/Song/001/01 Vox_1.wav", platform::Fault::NoSpace},
         1, true},
        {"no room for the manifest", {platform::Service::Write, manifest, platform::Fault::NoSpace}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("dest"));
        MakeFolder("dest");
        RunReport result;
        {
            test::ScriptedFaults faults({c.rule});
            result = Export();
            EXPECT_TRUE(faults.AllRulesHit());
        }
        EXPECT_EQ(result.notDone, c.notExported);
        EXPECT_EQ(result.projectFileExported, c.projectFile);
        EXPECT_EQ(result.copies, 4u - c.notExported - !c.projectFile);
        const std::string reason = test::ReasonFor(platform::Fault::NoSpace);
        std::size_t failed = 0;
        for (const std::string& line : log_)
            failed += line.starts_with("NotCopied :  ") && line.find(reason + ")") != std::string::npos;
        EXPECT_EQ(failed, c.notExported + !c.projectFile) << testing::PrintToString(log_);
        // The project file's copy is told apart from the region files'.
        EXPECT_EQ(result.log.notCopied, c.notExported);
        EXPECT_EQ(result.log.projectFileNotCopied.empty(), c.projectFile) << result.log.projectFileNotCopied;
        EXPECT_FALSE(HoldsTemporaryFiles(PathOf("dest")));
        // What failed is not there, and the next run copies exactly that.
        TreeSnapshot expected = Expected();
        for (auto it = expected.begin(); it != expected.end();)
            it = it->first.back() != '/' && !fs::exists(PathOf("dest/Song/" + it->first)) ? expected.erase(it)
                                                                                             : std::next(it);
        EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), expected);
        const RunReport again = Export();
        EXPECT_EQ(again.copies, c.notExported + !c.projectFile);
        EXPECT_TRUE(again.projectFileExported);
        EXPECT_EQ(again.notDone, 0u);
        EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), Expected());
    }
}

TEST_F(ExportTest, AManifestThatCannotBeReadStopsTheExportBeforeAnyCopy)
{
    MakeFolder("dest/Song/" + std::string(kExportManifestName));
    std::string error;
    try {
        Export();
    } catch (const Error& e) {
        error = e.what();
    }
    EXPECT_EQ(error.rfind("Unable to read \"" + FolderOf("dest/Song") + std::string(kExportManifestName) + "\": ", 0),
              0u)
        << error;
    EXPECT_EQ(test::ExportedCopies(PathOf("dest/Song")), (TreeSnapshot {{std::string(kExportManifestName) + "/", ""}}));
}

TEST_F(ExportTest, AManifestWithOtherNamesIsNeverWrittenThroughThem)
{
    const std::string manifest = "dest/Song/" + std::string(kExportManifestName);
    // A backup of the export made with hard links (cp -al), then a copy
    // removed so that the rerun makes it again and records it.
    {
        SCOPED_TRACE("a backup made with hard links");
        EXPECT_EQ(Export().copies, 4u);
        MakeFolder("backup");
        for (const auto& entry : fs::recursive_directory_iterator(PathOf("dest/Song"))) {
            const fs::path backup = PathOf("backup") / fs::relative(entry.path(), PathOf("dest/Song"));
            if (entry.is_directory())
                fs::create_directories(backup);
            else
                fs::create_hard_link(entry.path(), backup);
        }
        const TreeSnapshot backup = Snapshot("backup");
        fs::remove(PathOf("dest/Song/002/01 Vox_2.wav"));
        const RunReport rerun = Export();
        EXPECT_EQ(rerun.copies, 1u);
        EXPECT_EQ(rerun.copiesBefore, 3u);
        EXPECT_EQ(Snapshot("backup"), backup);
        EXPECT_EQ(fs::hard_link_count(PathOf(manifest)), 1u);
        EXPECT_EQ(Export().copiesBefore, 4u) << "the manifest written anew holds every copy";
    }
    // A name planted to a file outside, which is no manifest at all.
    {
        SCOPED_TRACE("a link planted to a file elsewhere");
        fs::remove_all(PathOf("dest"));
        MakeFolder("dest/Song");
        WriteFile("outside.txt", "precious\n");
        fs::create_hard_link(PathOf("outside.txt"), PathOf(manifest));
        const RunReport result = Export();
        EXPECT_EQ(result.copies, 4u);
        EXPECT_EQ(ReadFile("outside.txt"), "precious\n");
        EXPECT_EQ(result.log.manifestNotUnderstood, 1u);
        EXPECT_TRUE(Logged("ManifestNotUnderstood :  \"" + FolderOf("dest/Song") + std::string(kExportManifestName) +
                           "\" (1 line not understood, left out)"))
            << testing::PrintToString(log_);
        EXPECT_EQ(Export().copiesBefore, 4u);
    }
}

} // namespace
} // namespace tavrin
