#pragma once

// Shared helpers for the core's tests: a fresh temporary folder per test and
// small tools to lay out and inspect folder trees in it.

#include "Files.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

namespace tavrin::test {

namespace fs = std::filesystem;

// A path from a UTF-8 text, and back with forward slashes: on Windows a
// plain std::string would be taken in the ANSI code page, not as UTF-8. (The
// program's own texts of paths, with the host's separators, are
// platform::TextOf.)
inline fs::path U8(const std::string& text)
{
    return ::tavrin::platform::PathOf(text);
}

inline std::string U8(const fs::path& path)
{
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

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

// Lays out under `root` a tree as snapshots show it: each entry ending with
// "/" as a folder, every other one as a file with its content.
inline void LayOutTree(const fs::path& root, const TreeSnapshot& tree)
{
    for (const auto& [rel, content] : tree)
        if (rel.back() == '/')
            fs::create_directories(root / U8(rel));
        else
            WriteBytes(root / U8(rel), content);
}

inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a snapshot shows for one entry that is not a folder: a file's content,
// a link's target, or that it is a special file (a FIFO is never opened:
// that could block).
inline std::string EntryContent(const fs::path& path)
{
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status))
        return "<link to " + fs::read_symlink(path).string() + ">";
    if (!fs::is_regular_file(status))
        return "<special file>";
    return ReadBytes(path);
}

inline TreeSnapshot SnapshotTree(const fs::path& root)
{
    TreeSnapshot tree;
    if (!fs::exists(root))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = U8(it->path().lexically_relative(root));
        if (it->is_directory() && !it->is_symlink())
            tree[rel + "/"] = "";
        else
            tree[rel] = EntryContent(it->path());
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

// A relative path or log text written with "/" between steps, as the core
// writes it on this host: with the host's separator.
inline std::string Host(std::string text)
{
    constexpr char separator = static_cast<char>(fs::path::preferred_separator);
    if constexpr (separator != '/')
        for (char& c : text)
            if (c == '/')
                c = separator;
    return text;
}

// Symbolic links: MinGW's std::filesystem cannot make them, and Windows lets
// only privileged users make them.
#ifdef _WIN32
#define TAVRIN_SKIP_WITHOUT_SYMLINKS() GTEST_SKIP() << "makes symbolic links, which Windows allows only with a privilege"
#else
#define TAVRIN_SKIP_WITHOUT_SYMLINKS() static_cast<void>(0)
#endif

#ifdef _WIN32
// An argument for cmd.exe, double-quoted (the tests' paths hold no quote).
// Backslashes before the closing quote are doubled, as the C runtime reads
// them, so that a folder named with its trailing separator stays one
// argument.
inline std::string ShellQuote(const std::string& arg)
{
    std::string quoted = arg;
    std::size_t trailing = 0;
    while (trailing < quoted.size() && quoted[quoted.size() - 1 - trailing] == '\\')
        ++trailing;
    quoted.append(trailing, '\\');
    return '"' + quoted + '"';
}
#else
// An argument for sh, single-quoted, with any quote inside it kept.
inline std::string ShellQuote(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
#endif


#ifdef TAVRIN_CONVERT_EXE
// One run of tavrin-convert through the shell.
struct ToolRun {
    int status = -1; // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs tavrin-convert with `args` (shell words in UTF-8, quoted by the
// caller) and an empty standard input; `prefix` goes before the program (an environment
// setting, a command that runs it as another user). `scratch` is a folder
// for the captured output.
inline ToolRun RunTool(const std::string& args, const fs::path& scratch, const std::string& prefix = "")
{
    const fs::path out = scratch / ".stdout", err = scratch / ".stderr";
#ifdef _WIN32
    // cmd.exe /c drops the outer pair of quotes of a line that starts with one.
    const std::string command = '"' + prefix + (prefix.empty() ? "" : " ") + ShellQuote(TAVRIN_CONVERT_EXE) + " " +
                                args + " >" + ShellQuote(::tavrin::platform::TextOf(out)) + " 2>" + ShellQuote(::tavrin::platform::TextOf(err)) + " <NUL\"";
    // Started as UTF-16, so that names in any script reach the program whole.
    ToolRun run;
    run.status = _wsystem(U8(command).c_str());
#else
    const std::string command = prefix + (prefix.empty() ? "" : " ") + ShellQuote(TAVRIN_CONVERT_EXE) + " " + args +
                                " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    run.out = ReadBytes(out);
    run.err = ReadBytes(err);
#ifdef _WIN32
    // Standard output and error are text streams there: lines end with CR LF.
    for (std::string* text : {&run.out, &run.err})
        for (auto p = text->find("\r\n"); p != std::string::npos; p = text->find("\r\n", p))
            text->erase(p, 1);
#endif
    fs::remove(out);
    fs::remove(err);
    return run;
}

#ifndef _WIN32
// What goes before tavrin-convert (RunTool's `prefix`) so that permission
// bits stop it: as root, setpriv running it as "nobody"; otherwise nothing.
// None when we are root without setpriv.
inline std::optional<std::string> UnprivilegedPrefix()
{
    if (::geteuid() != 0)
        return std::string();
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
        return std::nullopt;
    return std::string("setpriv --reuid=65534 --regid=65534 --clear-groups");
}
#endif
#endif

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

    fs::path PathOf(const std::string& rel) const { return rel.empty() ? Root() : Root() / U8(rel); }

    // The folder as the core expects folder paths: with a trailing separator.
    std::string FolderOf(const std::string& rel) const
    {
        std::string folder = Host(U8(PathOf(rel)));
        if (folder.back() != static_cast<char>(fs::path::preferred_separator))
            folder += static_cast<char>(fs::path::preferred_separator);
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

    // Lays out a tree as snapshots show it (folders end with "/"), each
    // path with `prefix` before it ("proj/").
    void LayOutTree(const TreeSnapshot& tree, const std::string& prefix = "") const
    {
        test::LayOutTree(PathOf(prefix), tree);
    }

    std::string ReadFile(const std::string& rel) const { return ReadBytes(PathOf(rel)); }

    TreeSnapshot Snapshot(const std::string& rel = "") const { return SnapshotTree(PathOf(rel)); }

private:
    TempFolder temp_;
};

} // namespace tavrin::test
