#pragma once

#include <nlohmann/json.hpp>

#include <string>

enum class Command { Convert, Restore, Export };

struct CommandOptions {
    bool dryRun = false;   // plan and show, change nothing
    bool json = false;     // JSON on standard output instead of the log lines
    bool verify = false;   // export: read each copy back and compare
    bool quiet = false;    // only errors
    std::string destination; // export: where the copies go
};

// What one project's run came to.
struct ProjectReport {
    std::string file;
    int status = 0;      // its exit status
    std::string outcome; // a few words for the summary ("converted", ...)
    nlohmann::json json; // its JSON document, with --json
};

// convert / restore / export FILE: plans the project folder that really holds
// FILE and carries the plan out (or shows it). Prints the log lines (unless
// quiet or JSON) and messages; errors are thrown as exceptions.
ProjectReport RunProjectCommand(Command command, const std::string& file, const CommandOptions& options);
