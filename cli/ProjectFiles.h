#pragma once

#include <string>
#include <vector>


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

// Why a file cannot be opened for reading, in the system's words; empty when
// it can.
std::string WhyUnreadable(const std::string& path);
