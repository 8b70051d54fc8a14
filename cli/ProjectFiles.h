#pragma once

#include <string>
#include <vector>

struct ProjectFile {
    std::string path;
    bool found = false; // found by searching a folder, not named on the command line
};

// The project files the operands stand for: a file as it is named; a folder,
// with `recursive`, searched (without following symbolic links) for XML
// files whose root element is REVAVProject, in name order. A folder without
// `recursive`, or one that holds no project file, sets `problem`.
std::vector<ProjectFile> FindProjectFiles(const std::vector<std::string>& operands, bool recursive,
                                          std::string& problem);
