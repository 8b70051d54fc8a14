#pragma once

#include <string>

// tree FILE: prints the items of the project file's tree view, one per line,
// indented by two spaces per level; returns the exit status.
int RunTreeCommand(const std::string& file);
