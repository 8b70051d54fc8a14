#pragma once

#include "SessionPlanner.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

enum class Command { Convert, Restore, Export, Session };

struct CommandOptions {
    bool dryRun = false;   // plan and show, change nothing
    bool json = false;     // JSON on standard output instead of the log lines
    bool verify = false;   // export: read each copy back and compare
    bool repairHeaders = false; // export: unfinished WAV headers repaired in the copies
    bool quiet = false;    // only errors
    std::string destination; // export: where the copies go
    // session: the formats to write (--format; all by default); export:
    // the sessions written into the copy (--session; none by default).
    tavrin::SessionFormats formats = tavrin::SessionFormats::All();
    tavrin::SessionFormats exportSessions;
};

// What one project's run came to.
struct ProjectReport {
    std::string file;
    int status = 0;      // its exit status
    std::string outcome; // a few words for the summary ("converted", ...)
    // Why the run stopped before its end (any status but 0 and 5), as
    // standard error tells it after the program's name (and FILE, when the
    // message is an exception's).
    std::string error;
    nlohmann::json json; // with --json: its plan or what the run made of it (PlanToJson)
};

// convert / restore / export FILE: plans the project folder that really holds
// FILE and carries the plan out (or shows it). Prints the log lines (unless
// quiet or JSON) and messages; errors are thrown as exceptions, with `report`
// holding what was known by then (with --json, the plan of a run stopped by
// a track number that does not fit).
void RunProjectCommand(Command command, const std::string& file, const CommandOptions& options,
                       ProjectReport& report);

// With --json: the one document of a project's run, or of a batch of them
// (docs/tavrin-convert.schema.json).
// The reports are taken by value: their plans are moved into the document.
nlohmann::json ProjectDocument(Command command, const CommandOptions& options, ProjectReport report);
nlohmann::json BatchDocument(Command command, const CommandOptions& options, std::vector<ProjectReport> reports,
                             int status);
