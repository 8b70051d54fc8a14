#pragma once

// Shared helpers for the core's tests: a fresh temporary folder per test and
// small tools to lay out and inspect folder trees in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace tavrin::test {

namespace fs = std::filesystem;

// A tree as the tests compare it: relative path (forward slashes) to file
// content. Folders appear with a trailing "/" and an empty value, so that a
// folder made or removed shows up as a change too.
using TreeSnapshot = std::map<std::string, std::string>;

inline void WriteBytes(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline TreeSnapshot SnapshotTree(const fs::path& root)
{
    TreeSnapshot tree;
    if (!fs::exists(root))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink())
            tree[rel] = "<link to " + fs::read_symlink(it->path()).string() + ">";
        else if (it->is_directory())
            tree[rel + "/"] = "";
        else if (!it->is_regular_file())
            tree[rel] = "<special file>"; // a FIFO is never opened: that could block
        else
            tree[rel] = ReadBytes(it->path());
    }
    return tree;
}

// The contents of the files of a tree, sorted, so that two trees can be
// compared without regard to where each file lies.
inline std::vector<std::string> FileContents(const TreeSnapshot& tree)
{
    std::vector<std::string> contents;
    for (const auto& [path, content] : tree)
        if (path.empty() || path.back() != '/')
            contents.push_back(content);
    std::sort(contents.begin(), contents.end());
    return contents;
}

// An argument for sh, single-quoted, with any quote inside it kept.
inline std::string ShellQuote(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A unique folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
public:
    TempFolder()
    {
        static std::atomic<unsigned> counter {0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (;;) {
            std::ostringstream name;
            name << "tavrin-test-" << ::getpid() << '-' << stamp << '-' << counter++;
            path_ = fs::temp_directory_path() / name.str();
            if (fs::create_directory(path_))
                break;
        }
    }
    ~TempFolder()
    {
        std::error_code ec;
        // Make everything removable again even if a test took write rights away.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// A test fixture with its own temporary folder and helpers relative to it.
class TempDirTest : public ::testing::Test {
protected:
    const fs::path& Root() const { return temp_.Path(); }

    fs::path PathOf(const std::string& rel) const { return rel.empty() ? Root() : Root() / fs::path(rel); }

    // The folder as the core expects folder paths: with a trailing separator.
    std::string FolderOf(const std::string& rel) const
    {
        std::string folder = PathOf(rel).string();
        if (folder.back() != '/')
            folder += '/';
        return folder;
    }

    void WriteFile(const std::string& rel, const std::string& content) const { WriteBytes(PathOf(rel), content); }

    // Writes several files at once: relative path -> content.
    void WriteTree(const std::map<std::string, std::string>& files) const
    {
        for (const auto& [rel, content] : files)
            WriteFile(rel, content);
    }

    void MakeFolder(const std::string& rel) const { fs::create_directories(PathOf(rel)); }

    std::string ReadFile(const std::string& rel) const { return ReadBytes(PathOf(rel)); }

    TreeSnapshot Snapshot(const std::string& rel = "") const { return SnapshotTree(PathOf(rel)); }

private:
    TempFolder temp_;
};

} // namespace tavrin::test
