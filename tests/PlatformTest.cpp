// The file system services the conversion relies on.

#include "Platform.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

using test::TreeSnapshot;
namespace fs = std::filesystem;

class PlatformTest : public test::TempDirTest {
protected:
    std::string P(const std::string& rel) const { return PathOf(rel).string(); }
};

TEST_F(PlatformTest, FileExistsOnlyForFiles)
{
    WriteTree({{"file.dat", "x"}, {"a*b", "star"}, {"a?b", "question"}});
    MakeFolder("folder");
    fs::create_symlink(PathOf("file.dat"), PathOf("link.dat"));
    struct Case {
        std::string path;
        bool exists;
    };
    const std::vector<Case> cases = {
        {P("file.dat"), true},
        {P("link.dat"), true},
        {P("folder"), false},
        {FolderOf("folder"), false},
        {P("missing.dat"), false},
        {P("folder/missing.dat"), false},
        {P("file.dat/inner"), false},
        // Wildcards give false even where a file of that very name exists.
        {P("a*b"), false},
        {P("a?b"), false},
        {P("*.dat"), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::FileExists(c.path), c.exists);
    }
}

TEST_F(PlatformTest, ForceDirectoriesCreatesEveryMissingFolder)
{
    const std::vector<std::string> paths = {
        FolderOf("a/b/c"),          // with the trailing separator
        P("d/e/f"),                 // without it
        P("g") + "//h///",          // doubled separators
        FolderOf("a/b"),            // already there
        FolderOf(""),               // already there
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(platform::ForceDirectories(path));
        EXPECT_TRUE(fs::is_directory(path));
    }
    EXPECT_EQ(Snapshot(), (TreeSnapshot {{"a/", ""}, {"a/b/", ""}, {"a/b/c/", ""}, {"d/", ""}, {"d/e/", ""},
                                         {"d/e/f/", ""}, {"g/", ""}, {"g/h/", ""}}));
}

TEST_F(PlatformTest, ForceDirectoriesFailsWhenAFileStandsInTheWay)
{
    WriteFile("blocker", "keep");
    for (const std::string& path : {FolderOf("blocker"), P("blocker"), FolderOf("blocker/sub"), P("blocker/sub/x")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::ForceDirectories(path));
        EXPECT_EQ(Snapshot(), (TreeSnapshot {{"blocker", "keep"}}));
    }
    EXPECT_FALSE(platform::ForceDirectories(""));
}

TEST_F(PlatformTest, MoveFileNoReplaceMovesTheFile)
{
    WriteFile("src/file.dat", "content");
    MakeFolder("dst");
    std::string reason;
    EXPECT_EQ(platform::MoveFileNoReplace(P("src/file.dat"), P("dst/new name.dat"), &reason),
              platform::MoveResult::Moved);
    EXPECT_EQ(Snapshot(), (TreeSnapshot {{"src/", ""}, {"dst/", ""}, {"dst/new name.dat", "content"}}));
}

TEST_F(PlatformTest, MoveFileNoReplaceNeverReplacesTheTarget)
{
    struct Case {
        const char* what;
        TreeSnapshot tree; // the target is "target"
    };
    const std::vector<Case> cases = {
        {"file at the target", {{"source", "new"}, {"target", "old"}}},
        {"empty file at the target", {{"source", "new"}, {"target", ""}}},
        {"folder at the target", {{"source", "new"}, {"target/", ""}}},
        {"link at the target", {{"source", "new"}, {"target", "<link to nowhere>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(PathOf("target"));
        for (const auto& [rel, content] : c.tree) {
            if (rel.back() == '/')
                MakeFolder(rel);
            else if (content == "<link to nowhere>")
                fs::create_symlink("nowhere", PathOf(rel));
            else
                WriteFile(rel, content);
        }
        EXPECT_EQ(platform::MoveFileNoReplace(P("source"), P("target")), platform::MoveResult::TargetExists);
        EXPECT_EQ(Snapshot(), c.tree);
    }
}

TEST_F(PlatformTest, MoveFileNoReplaceReportsOtherFailuresWithAReason)
{
    WriteFile("file.dat", "x");
    struct Case {
        const char* what;
        std::string from;
        std::string to;
    };
    const std::vector<Case> cases = {
        {"missing source", P("missing.dat"), P("target.dat")},
        {"missing target folder", P("file.dat"), P("no/such/target.dat")},
        {"target name too long", P("file.dat"), P(std::string(300, 'n'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        EXPECT_EQ(platform::MoveFileNoReplace(c.from, c.to, &reason), platform::MoveResult::Failed);
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(Snapshot(), (TreeSnapshot {{"file.dat", "x"}}));
    }
}

TEST_F(PlatformTest, RemoveEmptyDirRemovesOnlyEmptyFolders)
{
    MakeFolder("empty");
    MakeFolder("withFolder/inner");
    WriteFile("withFile/file.dat", "x");
    WriteFile("file.dat", "y");

    EXPECT_TRUE(platform::RemoveEmptyDir(FolderOf("empty")));
    for (const std::string& path : {FolderOf("withFolder"), FolderOf("withFile"), FolderOf("missing"), P("file.dat")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::RemoveEmptyDir(path));
    }
    EXPECT_EQ(Snapshot(), (TreeSnapshot {{"withFolder/", ""},
                                         {"withFolder/inner/", ""},
                                         {"withFile/", ""},
                                         {"withFile/file.dat", "x"},
                                         {"file.dat", "y"}}));
}

} // namespace
} // namespace tavrin
