// An export as an offload after a gig: one pass from the card to several
// drives, each copy read back from the drive itself, and one word at the
// end on whether the card may be erased.

#include "ChecksumFiles.h"
#include "EraseVerdict.h"
#include "LogLines.h"
#include "ProjectRun.h"
#include "StreamHash.h"
#include "XmlDoc.h"

#include "LoopMount.h"
#include "Recordings.h"
#include "ScriptedFaults.h"
#include "SmallProject.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifdef __linux__
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif
#include <cstdlib>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

// The copy an export makes of the small project: its converted layout and
// its project file.
TreeSnapshot ExpectedCopy()
{
    TreeSnapshot tree = test::kSmallProjectConverted;
    tree["project.xml"] = test::kSmallProjectXml;
    return tree;
}

std::size_t Lines(const std::vector<std::string>& log, const std::string& start)
{
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

// Lays the small project out in `folder` of `test` and exports it.
class Offload {
public:
    Offload() { doc_.LoadFromBytes(test::kSmallProjectXml, "project.xml"); }

    ExportReport To(const std::string& projectFile, const std::vector<std::string>& destinations,
                    RunRequest request = {})
    {
        logs_.assign(destinations.size(), LogLines());
        request.progress = [this](const RunProgress& p) { last_ = p; };
        ExportReport report;
        RunExport(doc_, projectFile, request, destinations, logs_, report);
        return report;
    }

    const std::vector<std::string>& Log(std::size_t destination) const { return logs_[destination].Lines(); }
    const RunProgress& LastProgress() const { return last_; }

private:
    XmlDoc doc_;
    std::vector<LogLines> logs_;
    RunProgress last_;
};

class ExportOffloadTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        LayOutTree(test::kSmallProjectBefore, "Song/");
        WriteFile("Song/project.xml", test::kSmallProjectXml);
    }

    std::string Project() const { return test::Host(test::U8(PathOf("Song/project.xml"))); }

    Offload offload_;
};

RunRequest Verified()
{
    RunRequest request;
    request.verify = true;
    return request;
}

TEST_F(ExportOffloadTest, EveryDriveGetsEveryCopyFromOneReadOfTheCard)
{
    MakeFolder("a");
    MakeFolder("b");
    const ExportReport report = offload_.To(Project(), {FolderOf("a"), FolderOf("b")}, Verified());
    ASSERT_EQ(report.destinations.size(), 2u);
    EXPECT_EQ(report.exitStatus, 0);
    std::uint64_t cardBytes = 0;
    for (const auto& [name, content] : ExpectedCopy())
        cardBytes += content.size();
    for (const char* drive : {"a", "b"}) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(test::ExportedCopies(PathOf(std::string(drive) + "/Song")), ExpectedCopy());
    }
    for (std::size_t d = 0; d < 2; ++d) {
        const RunReport& one = report.destinations[d];
        EXPECT_EQ(one.exitStatus, 0);
        EXPECT_EQ(one.copies, 4u);
        EXPECT_EQ(one.log.verifyFailed, 0u);
        // Each copy carries the hash of its bytes, read back from the drive.
        for (const Action& action : one.plan.actions) {
            if (action.kind == ActionKind::MakeFolder)
                continue;
            ASSERT_TRUE(action.copyHash) << action.to;
            EXPECT_TRUE(action.verified) << action.to;
            const std::string bytes = test::ReadBytes(PathOf(std::string(d ? "b" : "a") + "/Song") / test::U8(action.to));
            StreamHash hash;
            hash.Add(bytes.data(), bytes.size());
            EXPECT_EQ(*action.copyHash, hash.Digest()) << action.to;
        }
        // Each drive's own part: the card's bytes were written there once.
        ASSERT_EQ(offload_.LastProgress().destinations.size(), 2u);
        EXPECT_EQ(offload_.LastProgress().destinations[d].bytes, cardBytes);
        EXPECT_FALSE(offload_.LastProgress().destinations[d].lost);
    }
    // The card was read once for both drives.
    EXPECT_EQ(offload_.LastProgress().bytes, cardBytes);
    EXPECT_TRUE(report.verdict.safe);
    EXPECT_EQ(report.verdict.Text(), "safe to erase: every file is on 2 destinations, verified from the disk");

    // A second look finds everything there, reads it back again, and the
    // card may still be erased.
    const ExportReport again = offload_.To(Project(), {FolderOf("a"), FolderOf("b")}, Verified());
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(again.destinations[1].copiesBefore, 4u);
    EXPECT_TRUE(again.verdict.safe) << again.verdict.Text();
}

TEST_F(ExportOffloadTest, TheChecksumFilesAreCheckedByXxhsumInEveryDrive)
{
    if (std::system("xxhsum --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xxhsum (Debian's xxhash) is not installed";
    MakeFolder("a");
    MakeFolder("b");
    // Without --verify the hashes are those of the bytes as written.
    const ExportReport report = offload_.To(Project(), {FolderOf("a"), FolderOf("b")});
    ASSERT_EQ(report.exitStatus, 0);
    // xxhsum's exit status, checking a drive's checksum file where it stands.
    const auto check = [&](const char* drive) {
        return std::system(("cd " + test::ShellQuote(PathOf(std::string(drive) + "/Song").string()) +
                            " && xxhsum -c --strict " + std::string(kChecksumFileName) + " >/dev/null 2>&1")
                               .c_str());
    };
    for (const char* drive : {"a", "b"}) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(check(drive), 0);
        EXPECT_TRUE(fs::exists(PathOf(std::string(drive) + "/Song/ascmhl/ascmhl_chain.xml")));
    }
    // A copy changed on one drive fails that drive's check, and only it.
    WriteFile("b/Song/001/01 Vox_1.wav", "c1rX");
    EXPECT_EQ(check("a"), 0);
    EXPECT_NE(check("b"), 0);
    // Unverified, the export is not called safe.
    EXPECT_FALSE(report.verdict.safe);
    EXPECT_EQ(report.verdict.Text(), "not safe to erase: the copies were not verified from the disk");
}

TEST_F(ExportOffloadTest, ADriveThatCannotBeUsedIsNamedAndTheOthersFinish)
{
    MakeFolder("a");
    WriteFile("notafolder", "x");
    const std::string bad = FolderOf("notafolder") + "inside";
    const ExportReport report = offload_.To(Project(), {FolderOf("a"), bad}, Verified());
    ASSERT_EQ(report.destinations.size(), 2u);
    EXPECT_EQ(test::ExportedCopies(PathOf("a/Song")), ExpectedCopy());
    EXPECT_EQ(report.destinations[0].exitStatus, 0);
    EXPECT_FALSE(report.destinations[1].error.empty());
    EXPECT_EQ(report.destinations[1].exitStatus, 1);
    EXPECT_EQ(report.exitStatus, 1);
    EXPECT_FALSE(report.verdict.safe);
    ASSERT_EQ(report.verdict.reasons.size(), 1u);
    EXPECT_EQ(report.verdict.reasons[0].rfind(bad + " failed: ", 0), 0u) << report.verdict.reasons[0];
}

// What keeps the card from being erased, one destination's report at a time.
TEST(EraseVerdictTest, NamesEveryReasonTheCardCannotBeErased)
{
    RunReport whole;
    whole.destination = "/a/Song/";
    whole.outcome = RunOutcome::Whole;
    whole.projectFileExported = true;
    struct Case {
        const char* what;
        void (*change)(RunReport&);
        bool verified;
        std::string text;
    };
    const Case cases[] = {
        {"whole and read back", [](RunReport&) {}, true,
         "safe to erase: every file is on 2 destinations, verified from the disk"},
        {"not read back", [](RunReport&) {}, false, "not safe to erase: the copies were not verified from the disk"},
        {"a drive failed", [](RunReport& r) { r.error = "No space left on device"; }, true,
         "not safe to erase: /b/Song/ failed: No space left on device"},
        {"a drive pulled", [](RunReport& r) { r.lost = "Transport endpoint is not connected"; }, true,
         "not safe to erase: /b/Song/ was lost during the export: Transport endpoint is not connected"},
        {"stopped", [](RunReport& r) { r.interrupted = true; }, true,
         "not safe to erase: the export to /b/Song/ was stopped"},
        {"a copy differed",
         [](RunReport& r) {
             r.verifyFailed = 2;
             r.outcome = RunOutcome::CopiesDiffered;
         },
         true, "not safe to erase: 2 copies in /b/Song/ differed from the source"},
        {"files left behind",
         [](RunReport& r) {
             r.notDone = 1;
             r.outcome = RunOutcome::NotAll;
         },
         true, "not safe to erase: 1 region file or track not exported to /b/Song/"},
        {"no project file",
         [](RunReport& r) {
             r.projectFileExported = false;
             r.outcome = RunOutcome::NotAll;
         },
         true, "not safe to erase: the project file is not in /b/Song/"},
        {"a take repaired only in its copy", [](RunReport& r) { r.repaired = 1; }, true,
         "not safe to erase: 1 unfinished take is repaired only in the copies in /b/Song/"},
        {"a claim journal left", [](RunReport& r) { r.outcome = RunOutcome::NotAll; }, true,
         "not safe to erase: not every file is in /b/Song/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunReport other = whole;
        other.destination = "/b/Song/";
        c.change(other);
        const EraseVerdict verdict = JudgeErase({whole, other}, c.verified);
        EXPECT_EQ(verdict.Text(), c.text);
        EXPECT_EQ(verdict.safe, verdict.reasons.empty());
    }
    EXPECT_EQ(JudgeErase({whole}, true).Text(), "safe to erase: every file is on 1 destination, verified from the disk");
    // A dry run's verdict, by the same rules, says it is a prediction.
    EXPECT_EQ(JudgeErase({whole}, true, true).Text(),
              "would be safe to erase if every copy reads back equal: every file is on 1 destination, verified from "
              "the disk");
    EXPECT_EQ(JudgeErase({whole}, false, true).Text(),
              "would not be safe to erase: the copies were not verified from the disk");
    EXPECT_FALSE(JudgeErase({}, true).safe);
}

#ifdef __linux__
class ExportToDriveTest : public test::LoopMountTest {
protected:
    void SetUp() override
    {
        test::LoopMountTest::SetUp();
        if (IsSkipped())
            return;
        LayOutTree(test::kSmallProjectBefore, "Song/");
        WriteFile("Song/project.xml", test::kSmallProjectXml);
    }

    std::string Project() const { return test::Host(test::U8(PathOf("Song/project.xml"))); }

    Offload offload_;
};

// A copy whose block the drive did not keep: the system's cache still holds
// the bytes written, so a check read through it would pass. --verify reads
// what the drive holds, finds the copy differs, and removes it.
TEST_F(ExportToDriveTest, VerifyReadsWhatTheDriveHoldsNotWhatTheCacheHolds)
{
    const std::string drive = mount_->MountPath().string();
    std::string corrupted;
    test::ScriptedFaults faults({{platform::Service::ReadFile, "/001/01 Vox_1.wav", platform::Fault::None,
                                  [&](const std::string& path) {
                                      if (path.rfind(drive, 0) == 0 && corrupted.empty())
                                          corrupted = mount_->CorruptOnDevice(path, 1, "X").empty() ? path : "failed";
                                  }}});
    const ExportReport report = offload_.To(Project(), {Mounted()}, Verified());
    ASSERT_NE(corrupted, "failed") << "the copy's block could not be changed on the drive";
    ASSERT_FALSE(corrupted.empty()) << "the check never read the copy";
    const RunReport& one = report.destinations[0];
    EXPECT_EQ(one.log.verifyFailed, 1u);
    EXPECT_EQ(one.exitStatus, 1);
    EXPECT_EQ(Lines(offload_.Log(0), "VerifyFailed :  "), 1u);
    EXPECT_FALSE(fs::exists(test::U8(corrupted))) << "a copy that is not the file is not left under its name";
    EXPECT_FALSE(report.verdict.safe);

    // The next run copies it again, and reads it back whole.
    const ExportReport again = offload_.To(Project(), {Mounted()}, Verified());
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(test::ExportedCopies(mount_->MountPath() / "Song"), ExpectedCopy());
    EXPECT_TRUE(again.verdict.safe) << again.verdict.Text();
}

// A drive pulled in the middle of an export: an exFAT image mounted through
// FUSE whose connection is cut (as when the daemon dies with the drive).
class PulledDriveTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a drive image needs root";
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse to mount a drive image through FUSE";
        MakeFolder("pulled");
        if (!Shell("truncate -s 48M \"$IMG\" && mkfs.exfat -L DRIVE \"$IMG\" && LOOP_DEV=$(losetup -f --show "
                   "\"$IMG\") && echo \"$LOOP_DEV\" > \"$LOOP\" && mount.exfat-fuse \"$LOOP_DEV\" \"$MNT\""))
            GTEST_SKIP() << "an exFAT image could not be mounted through FUSE here (exfatprogs, exfat-fuse and a "
                            "free loop device needed)";
        mounted_ = true;
        // The connections' control files, where the system has not mounted them.
        if (!fs::exists("/sys/fs/fuse/connections/" + std::to_string(Connection())))
            Shell("mount -t fusectl none /sys/fs/fuse/connections");
        if (!fs::exists("/sys/fs/fuse/connections/" + std::to_string(Connection()) + "/abort"))
            GTEST_SKIP() << "no FUSE connection control (fusectl) to pull the drive with";
        LayOutTree(test::kSmallProjectBefore, "Song/");
        WriteFile("Song/project.xml", test::kSmallProjectXml);
        MakeFolder("kept");
    }

    void TearDown() override
    {
        if (mounted_)
            Shell("umount \"$MNT\" || umount -l \"$MNT\"; [ -s \"$LOOP\" ] && losetup -d \"$(cat \"$LOOP\")\"");
    }

    bool Shell(const std::string& script) const
    {
        const std::string line = "IMG=" + test::ShellQuote(PathOf("drive.img").string()) +
                                 " MNT=" + test::ShellQuote(PathOf("pulled").string()) +
                                 " LOOP=" + test::ShellQuote(PathOf("loop").string()) + "; { " + script +
                                 "; } >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    // The FUSE connection of the mounted drive: its file system's device
    // number as the kernel writes it (major << 20 | minor).
    unsigned long Connection() const
    {
        struct stat st {};
        ::stat(PathOf("pulled").c_str(), &st);
        return (static_cast<unsigned long>(major(st.st_dev)) << 20) | minor(st.st_dev);
    }

    std::string Project() const { return test::Host(test::U8(PathOf("Song/project.xml"))); }

    Offload offload_;
    bool mounted_ = false;
};

TEST_F(PulledDriveTest, APulledDriveEndsItsPartAndTheOtherDriveFinishes)
{
    const std::string pulled = PathOf("pulled").string();
    const std::string abort = "/sys/fs/fuse/connections/" + std::to_string(Connection()) + "/abort";
    bool cut = false;
    test::ScriptedFaults faults({{platform::Service::Copy, "/002/01 Vox_2.wav", platform::Fault::None,
                                  [&](const std::string& path) {
                                      if (path.rfind(pulled, 0) == 0 && !cut)
                                          cut = std::system(("echo 1 > " + abort).c_str()) == 0;
                                  }}});
    const ExportReport report = offload_.To(Project(), {FolderOf("kept"), FolderOf("pulled")}, Verified());
    ASSERT_TRUE(cut) << "the drive was never pulled";
    EXPECT_EQ(test::ExportedCopies(PathOf("kept/Song")), ExpectedCopy());
    EXPECT_EQ(report.destinations[0].exitStatus, 0);
    const RunReport& lost = report.destinations[1];
    EXPECT_FALSE(lost.lost.empty());
    EXPECT_EQ(lost.exitStatus, 1);
    EXPECT_EQ(Lines(offload_.Log(1), "DestinationLost :  "), 1u);
    EXPECT_EQ(report.exitStatus, 1);
    EXPECT_FALSE(report.verdict.safe);
    ASSERT_EQ(report.verdict.reasons.size(), 1u);
    EXPECT_NE(report.verdict.reasons[0].find(" was lost during the export: "), std::string::npos);

    // Plugged in again, the next run finishes that drive.
    ASSERT_TRUE(Shell("umount -l \"$MNT\"; mount.exfat-fuse \"$(cat \"$LOOP\")\" \"$MNT\""));
    const ExportReport again = offload_.To(Project(), {FolderOf("kept"), FolderOf("pulled")}, Verified());
    EXPECT_EQ(again.exitStatus, 0) << again.verdict.Text();
    EXPECT_EQ(test::ExportedCopies(PathOf("pulled/Song")), ExpectedCopy());
    EXPECT_TRUE(again.verdict.safe) << again.verdict.Text();
}
#endif

} // namespace
} // namespace tavrin
