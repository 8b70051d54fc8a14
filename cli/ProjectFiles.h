#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A path of the standard library from a UTF-8 text, and back: the program's
// paths are UTF-8 everywhere, while the standard library's narrow strings are
// in the ANSI code page on Windows.
inline std::filesystem::path PathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string TextOf(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

struct ProjectFile {
    std::string path;
    bool found = false; // found by searching a folder, not named on the command line
    // Why a searched XML file or folder could not be read: it may be a
    // project, and is reported as one that failed.
    std::string unreadable = {};
};

// The project files the operands stand for: a file as it is named; a folder,
// with `recursive`, searched (without following symbolic links) for XML
// files whose root element is REVAVProject, in name order, followed by the
// XML files and folders found that could not be read. A folder without
// `recursive`, or one that holds no project file and nothing unreadable,
// sets `problem`.
std::vector<ProjectFile> FindProjectFiles(const std::vector<std::string>& operands, bool recursive,
                                          std::string& problem);
