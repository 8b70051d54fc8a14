#pragma once

// The commands that run once per project file (convert, restore, export,
// session): what they are asked, what each project's run came to, and the
// batch that runs one of them over every project file a command line names.

#include "SessionPlanner.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct CommandOptions {
    bool dryRun = false;   // plan and show, change nothing
    bool json = false;     // JSON on standard output instead of the log lines
    bool verify = false;   // export: read each copy back and compare
    bool repairHeaders = false; // export: unfinished WAV headers repaired in the copies
    bool quiet = false;    // only errors
    bool clearCache = false; // levels: empty the levels cache first
    bool skipSilent = false; // session: leave silent tracks out of the sessions
    // levels: write the gig sheet (one HTML page) to this file ("-":
    // standard output, instead of the table); empty: none.
    std::string html;
    bool gigSheet = false; // export: write the gig sheet into each destination's copy
    std::vector<std::string> destinations; // export: where the copies go, one pass for all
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

// The words for how a project's run ended, by its exit status: `done` ("converted",
// "sessions written", ...) for a real run that did all, "ready" for such a
// dry run, and the same words for every other ending whatever the command.
const char* OutcomeWords(int status, const char* done, bool dryRun);

// One project's run: fills `report`, prints what it came to; errors are
// thrown as exceptions, with `report` holding what was known by then.
using ProjectRunner = std::function<void(const std::string& file, const CommandOptions& options, ProjectReport& report)>;

// Runs `runner` on every project file `operands` stand for (found in folders
// with `recursive`), until Ctrl-C; prints "== FILE" before each of several
// and a summary after them, or with --json the one document of them all,
// whose "operation" is `command`. Returns the worst exit status.
int RunEachProject(std::string_view command, const std::vector<std::string>& operands, bool recursive,
                   const CommandOptions& options, const ProjectRunner& runner);
