// The real thing: a FAT image mounted through fusefat and an exFAT image
// mounted through exfat-fuse from a loop device, the way Linux often mounts
// a mixer's card. Neither has a never-replacing rename or hard links, and
// both ignore case. Each test skips, saying why, where the machine may not
// mount (no root, no /dev/fuse, no loop device, a tool missing).

#include "CardRuns.h"
#include "Error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

struct CardKind {
    const char* name;
    // Makes the image IMG, mounts it on MNT and prints the loop device (if
    // any) to LOOP; `unmount` undoes it.
    const char* mount;
    const char* unmount;
    // Why files already there cannot be written into (fusefat's read-write
    // mode is experimental: it writes new files only); empty when they can.
    const char* noAppend = "";
};

const CardKind kFat = {"FAT", "mkfs.vfat -n CARD \"$IMG\" && fusefat -o rw+ \"$IMG\" \"$MNT\"", "umount \"$MNT\"",
                       "fusefat's experimental read-write mode cannot write into a file that is already there, as an "
                       "export's record of its copies must (the kernel's FAT driver, absent here, can)"};
const CardKind kExfat = {"exFAT",
                         "mkfs.exfat -L CARD \"$IMG\" >/dev/null && LOOP_DEV=$(losetup -f --show \"$IMG\") && "
                         "echo \"$LOOP_DEV\" > \"$LOOP\" && mount.exfat-fuse \"$LOOP_DEV\" \"$MNT\"",
                         "umount \"$MNT\"; [ -s \"$LOOP\" ] && losetup -d \"$(cat \"$LOOP\")\""};

std::string Shell(const fs::path& image, const fs::path& mountPoint, const fs::path& loopFile, const char* script)
{
    return "IMG=" + test::ShellQuote(image.string()) + " MNT=" + test::ShellQuote(mountPoint.string()) +
           " LOOP=" + test::ShellQuote(loopFile.string()) + "; { " + script + "; } >/dev/null 2>&1";
}

class RealCardTest : public test::CardProjectTest, public ::testing::WithParamInterface<const CardKind*> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a card image needs root";
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse to mount a card image through FUSE";
        image_ = PathOf("card.img");
        mountPoint_ = PathOf("card");
        loopFile_ = PathOf("loop");
        MakeFolder("card");
        if (std::system(("truncate -s 48M " + test::ShellQuote(image_.string())).c_str()) != 0)
            GTEST_SKIP() << "cannot make an image file";
        if (std::system(Shell(image_, mountPoint_, loopFile_, GetParam()->mount).c_str()) != 0)
            GTEST_SKIP() << GetParam()->name << " image could not be made or mounted here (tools "
                         << "dosfstools/fusefat or exfatprogs/exfat-fuse, a free loop device and mount rights needed)";
        mounted_ = true;
        MakeFolder("card/Song");
    }

    void TearDown() override
    {
        if (mounted_) {
            EXPECT_EQ(std::system(Shell(image_, mountPoint_, loopFile_, GetParam()->unmount).c_str()), 0);
        }
    }

    void LayOut(const TreeSnapshot& tree, const std::string& xml = test::kSmallProjectXml)
    {
        LayOutProject("card/Song", tree, xml);
    }

    fs::path image_, mountPoint_, loopFile_;
    bool mounted_ = false;
};

// Counts the calls of a run, and kills the process dead before the
// `killAt`-th: nothing unwinds, the system closes what it held, as when the
// card's owner pulls the plug. The file system answers for itself.
class KillAt : public platform::FaultHook {
public:
    explicit KillAt(int call) : call_(call) { platform::SetFaultHook(this); }
    ~KillAt() override { platform::SetFaultHook(nullptr); }
    platform::Fault Before(platform::Service, const std::string&) override
    {
        if (++calls_ == call_)
            ::_exit(137);
        return platform::Fault::None;
    }
    int calls_ = 0;

private:
    int call_;
};

TEST_P(RealCardTest, KilledAtAnyCallTheNextRunFinishesTheJob)
{
    for (const test::SmallProjectRun& c : test::kSmallProjectRuns) {
        int calls = 0;
        {
            LayOut(c.start);
            KillAt never(0);
            EXPECT_TRUE(Run(c.operation).tally.AllConverted());
            calls = never.calls_;
        }
        ASSERT_EQ(ProjectRecordings(), c.end) << c.name;
        for (int kill = 1; kill <= calls; ++kill) {
            SCOPED_TRACE(std::string(c.name) + " killed before call " + std::to_string(kill) + " of " +
                         std::to_string(calls));
            LayOut(c.start);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                KillAt hook(kill);
                Run(c.operation);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 137);
            const ExecuteResult next = Run(c.operation);
            EXPECT_EQ(ProjectRecordings(), c.end);
            EXPECT_TRUE(next.tally.AllConverted());
            if (HasFailure())
                return;
        }
    }
}

TEST_P(RealCardTest, AnExportOntoTheCardKilledAtAnyCallIsFinishedByTheNextOne)
{
    if (*GetParam()->noAppend)
        GTEST_SKIP() << GetParam()->noAppend;
    // The project lies on the computer's disk; its copy goes onto the card.
    auto layOutSource = [&] {
        LayOutProject("Song", test::kSmallProjectBefore, test::kSmallProjectXml);
        for (const auto& entry : fs::directory_iterator(PathOf("card")))
            fs::remove_all(entry.path());
    };
    auto exportOnce = [&] { return ExportOnce("card"); };
    TreeSnapshot expected = test::kSmallProjectConverted;
    expected["project.xml"] = test::kSmallProjectXml;
    auto copies = [&] { return test::ExportedCopies(PathOf("card/Song")); };
    int calls = 0;
    {
        layOutSource();
        KillAt never(0);
        EXPECT_EQ(exportOnce().copies, 4u);
        calls = never.calls_;
    }
    ASSERT_EQ(copies(), expected);
    for (int kill = 1; kill <= calls; ++kill) {
        SCOPED_TRACE("export killed before call " + std::to_string(kill) + " of " + std::to_string(calls));
        layOutSource();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KillAt hook(kill);
            try {
                exportOnce();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const RunReport next = exportOnce();
        EXPECT_EQ(copies(), expected);
        EXPECT_EQ(next.notDone, 0u);
        EXPECT_TRUE(next.projectFileExported);
        if (HasFailure())
            return;
    }
}

TEST_P(RealCardTest, NewNamesThatDifferOnlyInCaseArePredictedAsTheConflictTheyAre)
{
    // Two tracks of one number whose channel names differ only in case get
    // new names that are one name on the card: the dry run must say so, as
    // the real run finds.
    const std::string xml = R"(<REVAVProject><TrackList>
        <Track Name="Ch 1" FriendlyName="Vox"><Region Name="Region_1.wav"/></Track>
        <Track Name="Track 1" FriendlyName="VOX"><Region Name="Region_1.wav"/></Track>
        </TrackList></REVAVProject>)";
    LayOut({{"Ch1/", ""}, {"Ch1/Region_1.wav", "c1r1"}, {"Track1/", ""}, {"Track1/Region_1.wav", "t1r1"}}, xml);
    Plan predicted;
    const ExecuteResult result = Run(Operation::Convert, &predicted);
    std::vector<ActionStatus> planned, done;
    for (const Action& action : predicted.actions)
        if (action.kind == ActionKind::Move)
            planned.push_back(action.status);
    EXPECT_EQ(result.moved, 1u);
    EXPECT_FALSE(result.tally.AllConverted());
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0], ActionStatus::Ready);
    EXPECT_EQ(planned[1], ActionStatus::TargetTaken) << "the second new name is the first one on this card";
    EXPECT_EQ(ReadFile("card/Song/Track1/Region_1.wav"), "t1r1");
}

TEST_P(RealCardTest, AnExportIntoTheProjectSpelledInAnotherCaseIsRefused)
{
    // Through FUSE each spelling of a name has an inode number of its own:
    // the project folder is not known by its identity there.
    LayOut(test::kSmallProjectBefore);
    MakeFolder("card/Other");
    const TreeSnapshot card = Snapshot("card");
    for (const char* dest : {"card/SONG", "card/song/new", "card/sOnG/001"}) {
        SCOPED_TRACE(dest);
        for (const bool dryRun : {true, false}) {
            LogLines log;
            RunRequest options;
            options.dryRun = dryRun;
            std::string error;
            try {
                test::RunExport(doc_, folder_ + "project.xml", FolderOf(dest), log, options);
            } catch (const Error& e) {
                error = e.what();
            }
            EXPECT_NE(error.find("is inside the project folder; nothing was copied"), std::string::npos)
                << (dryRun ? "dry run: " : "real run: ") << error;
        }
        EXPECT_EQ(Snapshot("card"), card);
    }
    // Another folder of the card is no spelling of it.
    if (!*GetParam()->noAppend) {
        EXPECT_EQ(ExportOnce("card/Other").copies, 4u);
    }
}

TEST_P(RealCardTest, ConvertAndRestoreThroughTheTool)
{
    LayOut(test::kSmallProjectBefore);
    const std::string file = test::ShellQuote(PathOf("card/Song/project.xml").string());
    test::ToolRun run = test::RunTool("convert -q " + file, Root());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ProjectRecordings(), test::kSmallProjectConverted);
    run = test::RunTool("restore -q " + file, Root());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ProjectRecordings(), test::kSmallProjectBefore);
}

INSTANTIATE_TEST_SUITE_P(Cards, RealCardTest, ::testing::Values(&kFat, &kExfat),
                         [](const auto& info) { return std::string(info.param->name); });

} // namespace
} // namespace tavrin
