// The file system services the conversion relies on: a project folder in
// which nothing is reached through a symbolic link, moves that never replace,
// and new files that are never written through anything planted at their
// names.

#include "Platform.h"

#include "Error.h"
#include "ProjectRunLock.h"
#include "ScriptedFaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <vector>

namespace tavrin {
namespace {

using platform::ConfinedFolder;
using platform::EntryType;
using platform::Examined;
using platform::FolderMade;
using platform::MoveResult;
using test::TreeSnapshot;
namespace fs = std::filesystem;

// Each test gets a project folder "proj", already opened as folder_, and beside it "outside" with
// one known file. Whatever escapes from the project through a link or a ".." step shows up as a
// change in "outside".
class PlatformTest : public test::TempDirTest {
protected:
    // Where a copy's source may lie: in the test's folder, and on a tmpfs
    // where there is one (another file system, where copies take other
    // paths); `shm` holds the latter's name for the test's time.
    std::vector<std::pair<std::string, fs::path>> CopySources(std::unique_ptr<test::TempFolder>& shm) const
    {
        // The folder src is only named here, not made, so a caller must see to it that it exists
        // before opening it.
        std::vector<std::pair<std::string, fs::path>> sources = {{"same file system", PathOf("src")}};
#ifndef _WIN32
        // Making an entry in a folder takes both write and search permission. Where there is no
        // such folder, shm stays null, and the callers test for that before they clean up.
        if (::access("/dev/shm", W_OK | X_OK) == 0) {
            // The TempFolder serves for its unique name; the folder it made is removed and one of
            // the same name is created on the tmpfs. That one is not at shm->Path(), so the caller
            // has to remove it at the end of the test.
            shm = std::make_unique<test::TempFolder>();
            fs::remove(shm->Path());
            const fs::path there = fs::path("/dev/shm") / shm->Path().filename();
            fs::create_directory(there);
            sources.push_back({"from a tmpfs", there});
        }
#endif
        return sources;
    }
    // The folder must exist before it can be opened. A failed ASSERT in SetUp keeps the test's
    // body from running, so no test works with a folder_ that was not opened.
    void SetUp() override
    {
        MakeFolder("proj");
        WriteFile("outside/keep.dat", "outside");
        ASSERT_TRUE(folder_.Open(FolderOf("proj")));
    }

    // Inside the project folder.
    std::string P(const std::string& rel) const { return "proj/" + rel; }

    // The target is stored as given. A relative one is resolved from the folder the link lies in
    // and so stays inside the project, which is why the links that lead outside are made with
    // absolute paths.
    void Link(const std::string& target, const std::string& rel) const { fs::create_symlink(target, PathOf(P(rel))); }

    ConfinedFolder folder_;
};

TEST_F(PlatformTest, ExamineTellsWhatStandsThereWithoutLookingBehindLinks)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    // Besides the entries in the project, a file is put behind the link "out", so that the cases
    // can compare a path that does exist there with one that does not.
    WriteTree({{P("file.dat"), "x"}, {P("a*b"), "star"}, {P("sub/inner.dat"), "y"}, {"outside/behind.dat", "z"}});
    MakeFolder(P("folder"));
    Link("file.dat", "link.dat");
    Link("nowhere", "dangling.dat");
    Link("folder", "folderlink");
    Link(PathOf("outside").string(), "out");
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(PathOf(P("fifo")).c_str(), 0600), 0);
#endif
    // linkTarget defaults to Missing, so the rows for files, folders and missing names also check
    // that this field is left alone when the entry is no link.
    struct Case {
        std::string rel;
        Examined result;
        EntryType type;
        EntryType linkTarget = EntryType::Missing;
    };
    // What matters is where the link stands. As the last step it is an entry of its own, reported
    // Ok with the kind of its target; on the way to the last step it ends the examination with
    // FolderLink, and the answer is the same whether or not the file behind it exists. A missing
    // entry is an Ok answer and not a failure. A ".." step fails even in "sub/../file.dat", which
    // would end up inside the project again.
    const std::vector<Case> cases = {
        {"file.dat", Examined::Ok, EntryType::File},
        {"a*b", Examined::Ok, EntryType::File}, // wildcards are ordinary characters here
        {"sub/inner.dat", Examined::Ok, EntryType::File},
        {"sub/", Examined::Ok, EntryType::Folder},
        {"", Examined::Ok, EntryType::Folder},
        {"folder", Examined::Ok, EntryType::Folder},
        {"missing.dat", Examined::Ok, EntryType::Missing},
        {"missing/inner.dat", Examined::Ok, EntryType::Missing},
        {"file.dat/inner", Examined::Ok, EntryType::Missing}, // a file where a folder should be
        {"link.dat", Examined::Ok, EntryType::Link, EntryType::File},
        {"dangling.dat", Examined::Ok, EntryType::Link, EntryType::Missing},
        {"folderlink", Examined::Ok, EntryType::Link, EntryType::Folder},
        {"fifo", Examined::Ok, EntryType::Other},
        {"out/behind.dat", Examined::FolderLink, EntryType::Missing},
        {"out/missing.dat", Examined::FolderLink, EntryType::Missing},
        {"folderlink/x", Examined::FolderLink, EntryType::Missing},
        {"../outside/keep.dat", Examined::Failed, EntryType::Missing},
        {"sub/../file.dat", Examined::Failed, EntryType::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        // Both are new for each case, so a type or reason left from the case before cannot satisfy
        // the checks.
        platform::Entry entry;
        std::string reason;
        EXPECT_EQ(folder_.Examine(c.rel, entry, &reason), c.result);
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.linkTarget, c.linkTarget);
        if (c.result == Examined::FolderLink) {
            EXPECT_EQ(reason, platform::kFolderIsLinkReason);
        }
    }
    platform::Entry entry;
    // The file holds the single byte "y", hence size 1. The inode and the time depend on the
    // system, so it is enough that they were filled in.
    ASSERT_EQ(folder_.Examine("sub/inner.dat", entry), Examined::Ok);
    EXPECT_EQ(entry.size, 1u);
    EXPECT_NE(entry.inode, 0u);
    EXPECT_NE(entry.modified, 0);
}

TEST_F(PlatformTest, ExamineReportsSystemErrorsOtherThanNotFound)
{
    WriteFile(P("Ch1/Region_1.dat"), "x");
    std::string reason;
    platform::Entry entry;
    {
        // The fault is limited to its block, so that the second block meets its own rule and not
        // this one. Here the folder opens and it is the look at the file that is refused.
        test::ScriptedFaults faults({{platform::Service::Stat, "/Ch1/Region_1.dat", platform::Fault::AccessDenied}});
        EXPECT_EQ(folder_.Examine("Ch1/Region_1.dat", entry, &reason), Examined::Failed);
        EXPECT_TRUE(faults.AllRulesHit());
    }
    EXPECT_EQ(reason, test::ReasonFor(platform::Fault::AccessDenied));
    {
        // Now the folder on the way cannot be opened, so the file is never reached. The result is
        // Failed in both blocks and the reason tells them apart. AllRulesHit shows that this call
        // really tried to open Ch1/, although the call before had already been through it.
        test::ScriptedFaults faults({{platform::Service::OpenFolder, "/Ch1/", platform::Fault::IoError}});
        EXPECT_EQ(folder_.Examine("Ch1/Region_1.dat", entry, &reason), Examined::Failed);
        EXPECT_TRUE(faults.AllRulesHit());
    }
    EXPECT_EQ(reason, test::ReasonFor(platform::Fault::IoError));
}

TEST_F(PlatformTest, MakeFolderCreatesEveryMissingFolderAndNothingThroughALink)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    // A slash at the end may be missing or repeated: "g//h///" makes g/ and g/h/. By the time
    // "a/b/" comes it exists already, and the empty path is the project folder itself, so the
    // check accepts both Created and Existed.
    for (const std::string rel : {"a/b/c/", "d/e/f", "g//h///", "a/b/", ""}) {
        SCOPED_TRACE(rel);
        EXPECT_NE(folder_.MakeFolder(rel), FolderMade::Failed);
    }
    // The same call twice gives the two different kinds of success.
    EXPECT_EQ(folder_.MakeFolder("x/"), FolderMade::Created);
    EXPECT_EQ(folder_.MakeFolder("x/"), FolderMade::Existed);
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"a/", ""}, {"a/b/", ""}, {"a/b/c/", ""}, {"d/", ""}, {"d/e/", ""},
                                               {"d/e/f/", ""}, {"g/", ""}, {"g/h/", ""}, {"x/", ""}}));

    WriteFile(P("blocker"), "keep");
    Link(PathOf("outside").string(), "out");
    Link("nowhere", "dangling");
    // Taken of the whole temporary folder and not just of proj, so that a folder made through the
    // link "out" would be noticed too.
    const TreeSnapshot before = Snapshot();
    struct Case {
        std::string rel;
        std::string reason;
    };
    // A file in the way and a ".." step get the general reason, and a link gets its own, even when
    // it is dangling and there is no folder behind it. "blocker/sub/" and "out/new/" check that an
    // obstacle further up the path stops the call as well.
    const std::vector<Case> cases = {
        {"blocker/", "folder not created"},
        {"blocker/sub/", "folder not created"},
        {"out/", platform::kFolderIsLinkReason},
        {"out/new/", platform::kFolderIsLinkReason},
        {"dangling/", platform::kFolderIsLinkReason},
        {"../escape/", "folder not created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        std::string reason;
        EXPECT_EQ(folder_.MakeFolder(c.rel, &reason), FolderMade::Failed);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(PlatformTest, MoveMovesTheFileAndALinkAsTheLink)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    WriteTree({{P("src/file.dat"), "content"}, {"outside/target.dat", "t"}});
    // The target's folder is made beforehand, because Move does not make it: a missing target
    // folder is a failure.
    MakeFolder(P("dst"));
    // An absolute target keeps its meaning when the link is moved to another folder, so the
    // expected text of the link is the same before and after.
    Link(PathOf("outside/target.dat").string(), "src/link.dat");
    std::string reason;
    EXPECT_EQ(folder_.Move("src/file.dat", "dst/new name.dat", &reason), MoveResult::Moved);
    EXPECT_EQ(folder_.Move("src/link.dat", "dst/link.dat", &reason), MoveResult::Moved);
    // Move leaves the emptied src/ standing; removing it is a call of its own. The link arrives as
    // a link with the same target.
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"src/", ""},
                                               {"dst/", ""},
                                               {"dst/new name.dat", "content"},
                                               {"dst/link.dat", "<link to " + PathOf("outside/target.dat").string() + ">"}}));
    // The file the link points to was neither moved nor changed.
    EXPECT_EQ(Snapshot("outside"), (TreeSnapshot {{"keep.dat", "outside"}, {"target.dat", "t"}}));
}

TEST_F(PlatformTest, MoveNeverReplacesTheTarget)
{
    // Each tree serves twice: it is laid out before the move and is what must still be there after
    // it.
    struct Case {
        const char* what;
        TreeSnapshot tree; // inside the project; the target is "target"
    };
    const std::vector<Case> cases = {
        {"file at the target", {{"source", "new"}, {"target", "old"}}},
        {"empty file at the target", {{"source", "new"}, {"target", ""}}},
        {"folder at the target", {{"source", "new"}, {"target/", ""}}},
#ifndef _WIN32 // symbolic links need a privilege on Windows
        {"link at the target", {{"source", "new"}, {"target", "<link to nowhere>"}}},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("proj"));
        MakeFolder("proj");
        // The folder opened before has just been deleted and another made under its name, so
        // folder_ must be opened again to work on the new one.
        ASSERT_TRUE(folder_.Open(FolderOf("proj")));
        for (const auto& [rel, content] : c.tree) {
            // The trees use the notation of Snapshot: a slash at the end stands for a folder, and
            // the text "<link to nowhere>" for a link. Because the layout reads the same notation,
            // the tree can be compared with the snapshot as it is.
            if (rel.back() == '/')
                MakeFolder(P(rel));
            else if (content == "<link to nowhere>")
                Link("nowhere", rel);
            else
                WriteFile(P(rel), content);
        }
        // An empty file, a folder and a dangling link count as taken just like a file with
        // content. Looking through the link would find nothing there and take the name for free.
        EXPECT_EQ(folder_.Move("source", "target"), MoveResult::TargetExists);
        EXPECT_EQ(Snapshot("proj"), c.tree);
    }
}

// A folder is moved whole, never over anything: with the never-replacing
// rename, and where the file system has none (its name claimed with an
// empty folder of ours that the rename replaces).
TEST_F(PlatformTest, AFolderMovesWholeAndNeverOverAnything)
{
    using platform::Fault;
    using platform::Service;
    struct Case {
        const char* what;
        bool noRenameNoReplace;
    };
    const std::vector<Case> cases = {
        {"never-replacing rename", false},
#ifndef _WIN32 // Windows' move never replaces on any file system
        {"no never-replacing rename", true},
#endif
    };
    // Three targets that are taken in different ways. The empty folder is the delicate one: a
    // plain POSIX rename of a folder replaces an empty folder without an error.
    const TreeSnapshot tree = {{"source/", ""},      {"source/a.txt", "a"}, {"folder/", ""},
                               {"folder/keep", "1"}, {"empty/", ""},        {"file", "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("proj"));
        LayOutTree(tree, "proj/");
        ASSERT_TRUE(folder_.Open(FolderOf("proj")));
        std::vector<test::FaultRule> rules;
        // With the rename service answering that it is not supported, Move has to take its other
        // way. The checks below are the same for both cases, so a caller cannot tell the two ways
        // apart.
        if (c.noRenameNoReplace)
            rules.push_back({Service::Rename, "", Fault::NotSupported});
        test::ScriptedFaults faults(rules);
        for (const char* taken : {"folder", "empty", "file"})
            EXPECT_EQ(folder_.Move("source", taken), MoveResult::TargetExists) << taken;
        // Three refusals leave the tree as it was, so an empty folder made to claim a name would
        // also show up here.
        EXPECT_EQ(Snapshot("proj"), tree);
        std::string reason;
        EXPECT_EQ(folder_.Move("source", "moved", &reason), MoveResult::Moved) << reason;
        // The expected tree is the old one with the folder's two entries renamed; whatever else
        // stood there must be untouched.
        TreeSnapshot moved = tree;
        moved.erase("source/");
        moved.erase("source/a.txt");
        moved["moved/"] = "";
        moved["moved/a.txt"] = "a";
        EXPECT_EQ(Snapshot("proj"), moved);
    }
}

TEST_F(PlatformTest, MoveReportsOtherFailuresWithAReasonAndGoesThroughNoLink)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    WriteFile(P("file.dat"), "x");
    WriteFile(P("track/Region_1.dat"), "r");
    Link(PathOf("outside").string(), "out");
    Link(PathOf("outside").string(), "outtrack");
    // Covers "outside" too, where two of the cases would put a file if the link or the ".." step
    // were followed.
    const TreeSnapshot before = Snapshot();
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        std::string reason; // empty: any system reason
    };
    // Either end of a move may be what stops it: in one case the target's folder is a link, in
    // another the source's, each with an ordinary path at the other end. A name of 300 characters
    // is more than the usual limit of 255 and makes the system refuse.
    const std::vector<Case> cases = {
        {"missing source", "missing.dat", "target.dat", ""},
        {"missing target folder", "file.dat", "no/such/target.dat", ""},
        {"target name too long", "file.dat", std::string(300, 'n'), ""},
        {"target folder is a link", "track/Region_1.dat", "out/01 Vox_1.dat", platform::kFolderIsLinkReason},
        {"source folder is a link", "outtrack/keep.dat", "keep.dat", platform::kFolderIsLinkReason},
        {"a .. step", "file.dat", "../outside/file.dat", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        EXPECT_EQ(folder_.Move(c.from, c.to, &reason), MoveResult::Failed);
        // Each failure has to give a reason. The exact words are compared just for the platform
        // layer's own reason, since the system's wording differs from host to host.
        EXPECT_FALSE(reason.empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(reason, c.reason);
        }
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(PlatformTest, RemoveEmptyFolderRemovesOnlyEmptyFoldersAndNoLink)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    MakeFolder(P("empty"));
    MakeFolder(P("withFolder/inner"));
    WriteFile(P("withFile/file.dat"), "x");
    WriteFile(P("file.dat"), "y");
    // The folder behind the link is really empty, so being empty is not what protects it: the
    // removal must be refused because of the link.
    MakeFolder("outside/emptyOutside");
    Link(PathOf("outside/emptyOutside").string(), "linkToEmpty");

    EXPECT_TRUE(folder_.RemoveEmptyFolder("empty/"));
    // The link is tried with and without the slash at its end. With the slash, POSIX path lookup
    // would follow the link to the folder behind it, so the two spellings could easily come out
    // differently. A missing folder gives false as well.
    for (const std::string rel : {"withFolder/", "withFile/", "missing/", "file.dat", "linkToEmpty/", "linkToEmpty"}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(folder_.RemoveEmptyFolder(rel));
    }
    EXPECT_EQ(Snapshot("proj"), (TreeSnapshot {{"withFolder/", ""},
                                               {"withFolder/inner/", ""},
                                               {"withFile/", ""},
                                               {"withFile/file.dat", "x"},
                                               {"file.dat", "y"},
                                               {"linkToEmpty", "<link to " + PathOf("outside/emptyOutside").string() + ">"}}));
    EXPECT_TRUE(fs::is_directory(PathOf("outside/emptyOutside")));
}

TEST_F(PlatformTest, FolderRemovedAndMadeAgainIsReachedAfresh)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    // The folder is held open between calls; after it is removed and a link
    // put in its place, nothing may go through the old handle or the link.
    WriteFile(P("Ch1/Region_1.dat"), "r1");
    MakeFolder(P("001"));
    // The move there and back makes the call go into 001/ and then leaves it empty again. Both are
    // needed: the folder has to have been used, and RemoveEmptyFolder would refuse it with a file
    // in it.
    ASSERT_EQ(folder_.Move("Ch1/Region_1.dat", "001/01 Vox_1.dat"), MoveResult::Moved);
    ASSERT_EQ(folder_.Move("001/01 Vox_1.dat", "Ch1/Region_1.dat"), MoveResult::Moved);
    ASSERT_TRUE(folder_.RemoveEmptyFolder("001/"));
    // The link takes the very name under which the removed folder was reached a moment ago.
    Link(PathOf("outside").string(), "001");
    std::string reason;
    EXPECT_EQ(folder_.Move("Ch1/Region_1.dat", "001/01 Vox_1.dat", &reason), MoveResult::Failed);
    EXPECT_EQ(reason, platform::kFolderIsLinkReason);
    // A file that had slipped through the link would appear here beside keep.dat.
    EXPECT_EQ(Snapshot("outside"), (TreeSnapshot {{"keep.dat", "outside"}}));
}

TEST_F(PlatformTest, AFolderOpenedAlongsideReadsTheVeryFolderAndNoLink)
{
    TAVRIN_SKIP_WITHOUT_SYMLINKS();
    WriteFile(P("Ch1/Region_1.dat"), "r1");
    Link(PathOf("outside").string(), "Ch2");
    ConfinedFolder alongside;
    // The second object is opened from the first one and not from a path.
    ASSERT_TRUE(alongside.OpenAlongside(folder_));
    EXPECT_EQ(alongside.Path(), folder_.Path());
    std::string bytes, reason;
    // Appends, because the bytes may be handed over in more than one piece; the buffer has to be
    // cleared before another read is compared.
    const auto take = [&](const char* data, std::size_t size) { bytes.append(data, size); };
    // The range asks for 16 bytes of a file of two. Reading ends at the file's end and still
    // succeeds, with just "r1" delivered.
    EXPECT_TRUE(alongside.ReadRanges("Ch1/Region_1.dat", {{0, 16}}, take));
    EXPECT_EQ(bytes, "r1");
    EXPECT_FALSE(alongside.ReadRanges("Ch2/keep.dat", {{0, 16}}, take, &reason)) << "no link is followed";
    EXPECT_EQ(reason, platform::kFolderIsLinkReason);
#ifndef _WIN32
    // The project folder moved away and another put at its name: the folder
    // opened alongside is still the one the first was opened on.
    fs::rename(PathOf("proj"), PathOf("moved"));
    WriteFile("proj/Ch1/Region_1.dat", "stranger");
    ConfinedFolder later;
    ASSERT_TRUE(later.OpenAlongside(folder_));
    bytes.clear();
    // Going by the path would read "stranger"; "r1" shows that the folder was taken from the open
    // one.
    EXPECT_TRUE(later.ReadRanges("Ch1/Region_1.dat", {{0, 16}}, take));
    EXPECT_EQ(bytes, "r1");
#endif
}

TEST_F(PlatformTest, ACopyKeepsTheFoldersItBorrowsOpenAtTheCachesEdge)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Windows branch holds no folder open";
#else
    // Few descriptors: the cache of held folders is small. A copy whose
    // target is taken moves, which makes room in the cache; the folder the
    // copy borrowed must still be open when it removes its temporary file.
    struct rlimit before {};
    // The limit holds for the whole process, so the old one is kept here and put back at the end
    // for the tests that follow.
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit few = before;
    // Just the soft limit is lowered. The hard limit stays, which is what allows a process without
    // privileges to raise the soft one again.
    few.rlim_cur = 128; // a cache of 32 folders
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    // More folders than the cache can hold. The copy goes to f39, which is never among those
    // examined below, since these end at f19.
    for (int i = 0; i < 40; ++i)
        MakeFolder("dest/f" + std::to_string(i));
    WriteFile("dest/f39/taken.wav", "somebody's");
    WriteFile("src/take.wav", "take");
    // The copy is tried with each number of folders from 0 to 20 already held, so that it meets
    // the point where the cache is full wherever that lies in the range.
    for (int held = 0; held <= 20; ++held) {
        SCOPED_TRACE(std::to_string(held) + " folders held");
        // New objects in each round, so that the number of held folders starts again from nothing.
        platform::ConfinedFolder source, dest;
        ASSERT_TRUE(source.Open(FolderOf("src")));
        ASSERT_TRUE(dest.Open(FolderOf("dest")));
        platform::Entry entry;
        // Nothing is called x in these folders. Asking for it makes the call go through the
        // folder, which is what leaves it held; the answer itself is of no interest.
        for (int i = 0; i < held; ++i)
            dest.Examine(test::Host("f" + std::to_string(i) + "/x"), entry);
        std::string reason;
        EXPECT_EQ(dest.CopyFrom(source, "take.wav", test::Host("f39/taken.wav"), &reason),
                  platform::MoveResult::TargetExists);
        // The taken file keeps its content, and it is the one entry in the folder: the temporary
        // file was removed through the borrowed folder.
        EXPECT_EQ(Snapshot("dest/f39"), (TreeSnapshot {{"taken.wav", "somebody's"}})) << "no temporary file left";
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
#endif
}

TEST_F(PlatformTest, AnEditedCopyIsTheSourceCutPatchedAndExtendedAndTheSourceStaysAsItWas)
{
    // A source of two and a half megabytes: the edited read sees it in
    // chunks, and a patch across a chunk's edge must land whole. From the
    // same file system (an in-kernel copy) and, where there is one, from a
    // tmpfs (reads and writes: no in-kernel copy between them).
    std::string body(5u << 19, '\0');
    // The letters repeat with a period of 26, so a piece copied to the wrong place shows unless it
    // is off by a multiple of 26.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    using Patch = platform::CopyEdit::Patch;
    // `length` is how many of the source's bytes are kept from the start, `patches` replace bytes
    // within them, and `append` follows after them.
    struct Case {
        const char* what;
        std::uint64_t length;
        std::vector<Patch> patches;
        std::string append;
    };
    // The patch "EDGE" begins at 1048574, two bytes before 1 MiB, so half of it falls on each side
    // of that edge. In the same case 2621439 bytes are kept and "Z" goes to 2621437, the last but
    // one of them, directly before the end and the two appended bytes.
    const std::vector<Case> cases = {
        {"as it is", body.size(), {}, ""},
        {"two sizes patched", body.size(), {{4, "SIZE"}, {40, "DATA"}}, ""},
        {"cut short, a byte appended", body.size() - 3, {{0, "RIFF"}}, std::string(1, '\0')},
        {"a patch across a read's edge, one at the end", body.size() - 1, {{(1u << 20) - 2, "EDGE"}, {body.size() - 3, "Z"}},
         "!!"},
    };
    std::unique_ptr<test::TempFolder> shm;
    const auto sources = CopySources(shm);
    for (const auto& [where, folder] : sources) {
        test::WriteBytes(folder / "take.wav", body);
        // Thirty hours back, so that a copy that merely got the time of its making could not pass
        // for one that kept its source's time.
        const auto time = fs::last_write_time(folder / "take.wav") - std::chrono::hours(30);
        fs::last_write_time(folder / "take.wav", time);
        platform::ConfinedFolder source, dest;
        ASSERT_TRUE(source.Open(test::Host(test::U8(folder))));
        MakeFolder("dest");
        ASSERT_TRUE(dest.Open(FolderOf("dest")));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(where + std::string(", ") + c.what);
            platform::CopyEdit edit;
            edit.sourceSize = body.size();
            edit.length = c.length;
            edit.patches = c.patches;
            edit.append = c.append;
            // The expected bytes are worked out apart from the code under test, in the order cut,
            // patch, append. The patches have the length of what they replace, so the offsets stay
            // those of the source.
            std::string expected = body.substr(0, static_cast<std::size_t>(c.length));
            for (const Patch& patch : c.patches)
                expected.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes);
            expected += c.append;
            // Size() must be the kept length plus the appended bytes: for the source cut by three
            // with one byte added, 2621440 - 3 + 1 = 2621438.
            ASSERT_EQ(edit.Size(), expected.size());

            const std::string name = "copy" + std::to_string(i) + ".wav";
            // Adds up what the progress callback is told. The sum is compared with the kept length
            // alone, so appended bytes are not part of the progress.
            std::uint64_t told = 0;
            std::string reason;
            EXPECT_EQ(dest.CopyFrom(
                          source, "take.wav", name, &reason, [&](std::uint64_t n) { told += n; }, {}, &edit),
                      MoveResult::Moved)
                << reason;
            // Compared inside EXPECT_TRUE, so that a failure prints one line and not two strings
            // of megabytes.
            EXPECT_TRUE(ReadFile("dest/" + name) == expected) << "the copy is not the edited source";
            EXPECT_EQ(fs::last_write_time(PathOf("dest/" + name)), time) << "the copy keeps its source's time";
#ifndef _WIN32
            // The body as it is copied (the system's copy on Windows tells
            // of the whole source, when it tells at all).
            EXPECT_EQ(told, c.length);
#endif
            // The edit applies to the copy as it is written; the source keeps both its bytes and
            // its time.
            EXPECT_TRUE(test::ReadBytes(folder / "take.wav") == body) << "the source changed";
            EXPECT_EQ(fs::last_write_time(folder / "take.wav"), time);
            // The source read through the edit is what the copy holds.
            std::string read;
            // Reading with the edit goes by way of `source` alone and writes no file, and must
            // give the same bytes as the copy.
            EXPECT_TRUE(source.Read("take.wav", edit, [&](const char* data, std::size_t n) { read.append(data, n); }));
            EXPECT_TRUE(read == expected) << "the edited read differs from the copy";
        }
        // An edit made for a source of another size is refused, and leaves
        // nothing behind.
        platform::CopyEdit stale;
        // One byte more than the file has. The length is still within the file, so it is the size
        // alone that gets this edit refused.
        stale.sourceSize = body.size() + 1;
        stale.length = body.size();
        std::string reason;
        EXPECT_EQ(dest.CopyFrom(source, "take.wav", "stale.wav", &reason, {}, {}, &stale), MoveResult::Failed);
        EXPECT_EQ(reason, platform::kSourceChangedReason);
        // One copy for each case is there and nothing else. The folder is then removed, so that
        // the next source can use the same names.
        EXPECT_EQ(Snapshot("dest").size(), cases.size()) << "a temporary file or the refused copy was left";
        fs::remove_all(PathOf("dest"));
    }
    // The folder on the tmpfs has the TempFolder's name but lies elsewhere, so it has to be
    // removed by hand.
    if (shm)
        fs::remove_all(fs::path("/dev/shm") / shm->Path().filename());
}

TEST_F(PlatformTest, ACopyIsOfOneStateOfItsSourceOrItFails)
{
#ifdef _WIN32
    GTEST_SKIP() << "the system's copy holds the source against writers while it reads";
#else
    // The source changes while it is copied (when the copy first tells of
    // its bytes: before the last of them is read from a tmpfs, after them
    // all in the kernel's copy): the copy fails, leaves nothing behind, and
    // the source is as the change left it. A copy made from what the
    // caller examined fails when the source is no longer that.
    std::string body(5u << 19, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    // The first two changes alter the size: 5 times 2^19 bytes shrink to 2^19, or grow by one. The
    // third keeps size and modification time, so a check of those two alone would let through a
    // copy that mixes the old bytes and the new.
    const std::vector<Case> cases = {
        {"cut to a fifth", [](const fs::path& file) { fs::resize_file(file, (1u << 19)); }},
        {"grown by a byte", [&](const fs::path& file) { test::WriteBytes(file, body + "!"); }},
        {"written again with its size and time kept: only its change time tells", [&](const fs::path& file) {
             // The time is read before the file is written and put back afterwards, because
             // writing sets it. The system's change time cannot be put back in this way and moves
             // on.
             const auto time = fs::last_write_time(file);
             std::this_thread::sleep_for(std::chrono::milliseconds(20)); // past the clock's tick
             test::WriteBytes(file, std::string(body.size(), 'z'));
             fs::last_write_time(file, time);
         }},
    };
    std::unique_ptr<test::TempFolder> shm;
    const auto sources = CopySources(shm);
    // The edit fits the unchanged source, so the failures below come from the change during the
    // copy and not from an edit that was refused at the start.
    platform::CopyEdit edit;
    edit.sourceSize = body.size();
    edit.length = body.size() - 1;
    edit.patches = {{4, "SIZE"}};
    edit.append = "!!";
    MakeFolder("dest");
    for (const auto& [where, folder] : sources) {
        const fs::path file = folder / "take.wav";
        fs::create_directories(folder);
        platform::ConfinedFolder source, dest;
        ASSERT_TRUE(source.Open(test::Host(test::U8(folder))));
        ASSERT_TRUE(dest.Open(FolderOf("dest")));
        for (const Case& c : cases) {
            // The null pointer stands for a plain copy, so each change is tried on the plain and
            // on the edited copy.
            for (const platform::CopyEdit* withEdit : std::vector<const platform::CopyEdit*> {nullptr, &edit}) {
                SCOPED_TRACE(where + ", " + c.what + (withEdit ? ", edited" : ""));
                // The round before left the source cut, longer or overwritten, so it is written
                // afresh each time.
                test::WriteBytes(file, body);
                bool changed = false;
                // The callback may be called many times during one copy; the flag makes the change
                // happen at the first call and not again.
                const auto change = [&](std::uint64_t) {
                    if (!changed)
                        c.change(file);
                    changed = true;
                };
                std::string reason;
                EXPECT_EQ(dest.CopyFrom(source, "take.wav", "copy.wav", &reason, change, {}, withEdit),
                          MoveResult::Failed);
                // Shows that the callback ran, so the copy had begun when the source changed under
                // it.
                EXPECT_TRUE(changed);
                EXPECT_EQ(reason, platform::kSourceChangedReason);
                EXPECT_EQ(Snapshot("dest"), TreeSnapshot {}) << "the copy or its temporary file was left";
            }
        }
        // Examined, then changed before the copy: refused; unchanged: copied.
        test::WriteBytes(file, body);
        platform::Entry seen;
        ASSERT_EQ(source.Examine("take.wav", seen), platform::Examined::Ok);
        // The bytes stay the same and the time moves by one second. That is enough for a refusal:
        // the copy compares what was examined, not the content.
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(1));
        std::string reason;
        EXPECT_EQ(dest.CopyFrom(source, "take.wav", "copy.wav", &reason, {}, {}, nullptr, &seen), MoveResult::Failed);
        EXPECT_EQ(reason, platform::kSourceChangedReason);
        EXPECT_EQ(Snapshot("dest"), TreeSnapshot {});
        // Examining again brings `seen` up to date, and the same copy with the same arguments now
        // succeeds.
        ASSERT_EQ(source.Examine("take.wav", seen), platform::Examined::Ok);
        EXPECT_EQ(dest.CopyFrom(source, "take.wav", "copy.wav", &reason, {}, {}, nullptr, &seen), MoveResult::Moved)
            << reason;
        EXPECT_TRUE(ReadFile("dest/copy.wav") == body);
        // Frees the name for the next source, whose failed copies are expected to leave dest
        // empty.
        fs::remove(PathOf("dest/copy.wav"));
    }
    if (shm)
        fs::remove_all(fs::path("/dev/shm") / shm->Path().filename());
#endif
}

TEST_F(PlatformTest, ACallbackThatThrowsLeavesNoDescriptorOpenNorAHalfCopy)
{
#ifdef _WIN32
    GTEST_SKIP() << "open descriptors are counted in /proc/self/fd, which Windows has not";
#else
    if (!fs::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "no /proc/self/fd to count open descriptors in";
    // The caller's callback throws in the middle of a copy or a read: the
    // exception reaches the caller, every descriptor the call opened is
    // closed, and no temporary file is left where the copy was to go. The
    // files lie in the folders' roots, whose descriptors stay held.
    const auto openDescriptors = [] {
        // The count includes the descriptor the iterator itself has open on the listing. It is
        // there in each count, so it cancels out when two counts are compared.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    // A type of its own that does not derive from std::exception: a handler for std::exception
    // would not catch it, and EXPECT_THROW below accepts no other type.
    struct Thrown {};
    const auto progress = [](std::uint64_t) { throw Thrown(); };
    const auto chunk = [](const char*, std::size_t) { throw Thrown(); };
    const std::string body(3u << 19, 'b');
    platform::CopyEdit edit;
    edit.sourceSize = body.size();
    edit.length = body.size();
    edit.append = "!";
    struct Case {
        const char* what;
        std::function<void(ConfinedFolder& source, ConfinedFolder& dest)> call;
    };
    // Plain and edited, copy and read, from the disk and by ranges: each way in which the platform
    // calls back into the caller's code. The reads have no use for dest and ignore it.
    const std::vector<Case> cases = {
        {"a copy's progress", [&](ConfinedFolder& source, ConfinedFolder& dest) {
             dest.CopyFrom(source, "take.wav", "copy.wav", nullptr, progress);
         }},
        {"an edited copy's progress", [&](ConfinedFolder& source, ConfinedFolder& dest) {
             dest.CopyFrom(source, "take.wav", "copy.wav", nullptr, progress, {}, &edit);
         }},
        {"a read's chunk", [&](ConfinedFolder& source, ConfinedFolder&) { source.Read("take.wav", chunk); }},
        {"a read from the disk's chunk", [&](ConfinedFolder& source, ConfinedFolder&) {
             source.Read("take.wav", chunk, nullptr, platform::ReadFrom::Disk);
         }},
        {"an edited read's chunk",
         [&](ConfinedFolder& source, ConfinedFolder&) { source.Read("take.wav", edit, chunk); }},
        {"a read of ranges' chunk", [&](ConfinedFolder& source, ConfinedFolder&) {
             source.ReadRanges("take.wav", {{0, 4}, {body.size() - 4, 4}}, chunk);
         }},
    };
    const auto leftInDest = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(PathOf("dest")))
            names.push_back(test::U8(entry.path().filename()));
        return names;
    };
    std::unique_ptr<test::TempFolder> shm;
    MakeFolder("dest");
    // The call sets shm before the loop starts, so the cleanup after the loop finds it.
    for (const auto& [where, folder] : CopySources(shm)) {
        fs::create_directories(folder);
        test::WriteBytes(folder / "take.wav", body);
        ConfinedFolder source, dest;
        ASSERT_TRUE(source.Open(test::Host(test::U8(folder))));
        ASSERT_TRUE(dest.Open(FolderOf("dest")));
        for (const Case& c : cases) {
            SCOPED_TRACE(where + ", " + c.what);
            // Counted after both folders are open, so their held descriptors are in both counts
            // and what is compared is the call alone.
            const auto before = openDescriptors();
            // It must be the caller's own exception that arrives, neither swallowed nor turned
            // into a failed result.
            EXPECT_THROW(c.call(source, dest), Thrown);
            EXPECT_EQ(openDescriptors(), before);
            // For the copies this shows that the partly written file was cleared away while the
            // exception passed through.
            EXPECT_EQ(leftInDest(), std::vector<std::string> {}) << "the copy or its temporary file was left";
        }
    }
    if (shm)
        fs::remove_all(fs::path("/dev/shm") / shm->Path().filename());
#endif
}

// Adds the naming rule to the project folder of PlatformTest: WriteNewFile asks for the name of
// one attempt after another until it finds a free one.
class WriteNewFileTest : public PlatformTest {
protected:
    static std::string NameFor(int attempt)
    {
        // Attempts count from 1, and the first has no number: 1 gives "log.txt", 2 gives "log
        // (2).txt".
        return attempt == 1 ? "log.txt" : "log (" + std::to_string(attempt) + ").txt";
    }
};

TEST_F(WriteNewFileTest, TakesTheFirstFreeNameAndReplacesNothing)
{
    // The result is the name that was taken, relative to the folder, so a caller learns which
    // attempt succeeded.
    EXPECT_EQ(folder_.WriteNewFile(NameFor, "first"), "log.txt");
    EXPECT_EQ(folder_.WriteNewFile(NameFor, "second"), "log (2).txt");
    EXPECT_EQ(folder_.WriteNewFile(NameFor, "third"), "log (3).txt");
    EXPECT_EQ(Snapshot("proj"),
              (TreeSnapshot {{"log.txt", "first"}, {"log (2).txt", "second"}, {"log (3).txt", "third"}}));
}

TEST_F(WriteNewFileTest, NeverWritesThroughWhatIsPlantedAtTheName)
{
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    // Following the first link would overwrite keep.dat, and following the second would create
    // new.dat outside the project. The folder and the FIFO are no links but occupy the name all
    // the same.
    const std::vector<Case> cases = {
#ifndef _WIN32 // no symbolic links (they need a privilege) and no FIFOs on Windows
        {"link to a file outside", [&] { Link(PathOf("outside/keep.dat").string(), "log.txt"); }},
        {"dangling link pointing outside", [&] { Link(PathOf("outside/new.dat").string(), "log.txt"); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(PathOf(P("log.txt")).c_str(), 0600), 0); }},
#endif
        {"folder", [&] { MakeFolder(P("log.txt")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("proj"));
        MakeFolder("proj");
        // Opened on the new folder before anything is planted in it.
        ASSERT_TRUE(folder_.Open(FolderOf("proj")));
        c.plant();
        // Taken after the planting, so that the comparison also shows that the planted entry is
        // still there and still the same.
        const TreeSnapshot planted = Snapshot("proj");
        // A FIFO opened for writing would block for ever: run it aside.
        auto written = std::async(std::launch::async, [&] { return folder_.WriteNewFile(NameFor, "log"); });
        ASSERT_EQ(written.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "hung";
        // Whatever kind of entry holds the first name, it counts as taken and the second attempt
        // is used.
        EXPECT_EQ(written.get(), "log (2).txt");
        TreeSnapshot expected = planted;
        expected["log (2).txt"] = "log";
        EXPECT_EQ(Snapshot("proj"), expected);
        // Neither was keep.dat written to nor did new.dat come into being.
        EXPECT_EQ(Snapshot("outside"), (TreeSnapshot {{"keep.dat", "outside"}}));
    }
}

TEST_F(WriteNewFileTest, FailuresLeaveNoFileBehind)
{
    using platform::Fault;
    using platform::Service;
    struct Case {
        const char* what;
        test::FaultRule rule;
        std::string error;
    };
    // The errors name the full path of the first attempt, whereas a success gives back the
    // relative name.
    const std::string first = FolderOf("proj") + "log.txt";
    // Each with the system's reason.
    const auto because = [](Fault fault) { return "\": " + test::ReasonFor(fault); };
    // Creating and moving into place are reported as "Unable to create", writing and closing as
    // "Unable to write". An error at close belongs to the second group because the system may
    // report a write that failed only then. The file is written under a temporary name, yet the
    // message names the log file in each case.
    const std::vector<Case> cases = {
        {"not creatable", {Service::CreateForWriting, "", Fault::AccessDenied},
         "Unable to create file \"" + first + because(Fault::AccessDenied)},
        {"disk full", {Service::Write, "", Fault::NoSpace}, "Unable to write file \"" + first + because(Fault::NoSpace)},
        {"error at close", {Service::Close, "", Fault::IoError}, "Unable to write file \"" + first + because(Fault::IoError)},
        {"cannot be moved into place", {Service::Rename, "", Fault::AccessDenied},
         "Unable to create file \"" + first + because(Fault::AccessDenied)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // The rule is in force for this case alone, as the object ends with the loop's round.
        test::ScriptedFaults faults({c.rule});
        try {
            // If nothing is thrown, `error` stays empty and the comparison below fails, so no
            // separate check for the exception is needed.
            folder_.WriteNewFile(NameFor, std::string(100000, 'x'));
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_TRUE(faults.AllRulesHit());
        EXPECT_EQ(error, c.error);
        // It also shows that a failure is final: WriteNewFile does not go on to "log (2).txt" as
        // it does when a name is taken.
        EXPECT_EQ(Snapshot("proj"), TreeSnapshot {}) << "nothing, not even a temporary file";
    }
}

TEST(ProjectLockTest, OneHolderAtATimePerFolder)
{
    test::TempFolder folder;
    const std::string project = (folder.Path() / "project").string() + platform::kSeparator;
    std::filesystem::create_directories(folder.Path() / "project");
    platform::ProjectLock first, second;
    // Both locks belong to the same process, so the second being Busy shows that the lock is held
    // by the object and not by the process as a whole.
    ASSERT_EQ(first.TryLock(project), platform::ProjectLock::Result::Locked);
    EXPECT_EQ(second.TryLock(project), platform::ProjectLock::Result::Busy);
    first.Release();
    // An object that was refused can be used again once the holder has released the folder.
    EXPECT_EQ(second.TryLock(project), platform::ProjectLock::Result::Locked);
    std::string reason;
    platform::ProjectLock third;
    // A folder that does not exist is a failure with the system's reason and not Busy, so a caller
    // can tell another run from a wrong path.
    EXPECT_EQ(third.TryLock(test::U8(folder.Path() / "missing"), &reason), platform::ProjectLock::Result::Failed);
    EXPECT_EQ(reason, test::ReasonFor(platform::Fault::NotFound));
}

TEST(ProjectLockTest, TwoProjectFilesOfOneFolderShareTheLock)
{
    // A copy of the project file beside the original is common after
    // editing: a run on either holds the folder.
    test::TempFolder folder;
    std::filesystem::create_directories(folder.Path() / "Song");
    const std::string original = (folder.Path() / "Song" / "Song.xml").string();
    const std::string copy = (folder.Path() / "Song" / "Song copy.xml").string();
    test::WriteBytes(original, "<REVAVProject/>");
    test::WriteBytes(copy, "<REVAVProject/>");
    {
        // The lock is held until the end of this block; the second one is tried while it still
        // stands.
        const ProjectRunLock lock(original);
        try {
            const ProjectRunLock second(copy);
            ADD_FAILURE() << "a second run got the folder";
        } catch (const Error& e) {
            // The message names the file the second run was started on, not the one whose run
            // holds the folder.
            EXPECT_EQ(std::string(e.what()), "Another run is working on \"" + copy + "\"; nothing was done");
        }
    }
    // The first lock went with its block, so the same file that was refused above now gets the
    // folder.
    EXPECT_NO_THROW(ProjectRunLock {copy});
}

} // namespace
} // namespace tavrin
