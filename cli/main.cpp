// tavrin-convert: the command-line companion of the desktop program. It shows
// a project file as the tree view would, converts a project folder without a
// window, shows the plan of a conversion before it happens, restores the
// original layout, and exports a converted copy, for one project or a whole
// card.

#include "EscapeControls.h"
#include "ExitStatus.h"
#include "Messages.h"
#include "PlanJson.h"
#include "Platform.h"
#include "ProjectCommand.h"
#include "ProjectFiles.h"
#include "SessionCommand.h"
#include "Progress.h"
#include "TreeCommand.h"
#include "Version.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <getopt.h> // POSIX systems and MinGW-w64 alike

namespace {

constexpr const char* kProgram = "tavrin-convert";

// The options; those without a short form are told apart by values beyond
// every character.
enum LongOnlyOption { kJsonOption = 256, kVerifyOption, kFormatOption, kSessionOption, kRepairHeadersOption };
// The leading '-' hands every operand back in order (as option 1): options
// may stand before, between and after operands, as on a permuting GNU
// system, and POSIXLY_CORRECT does not change what a command line means.
constexpr const char* kShortOptions = "-nrqhV";
constexpr option kLongOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"json", no_argument, nullptr, kJsonOption},
    {"verify", no_argument, nullptr, kVerifyOption},
    {"format", required_argument, nullptr, kFormatOption},
    {"session", required_argument, nullptr, kSessionOption},
    {"repair-headers", no_argument, nullptr, kRepairHeadersOption},
    {"recursive", no_argument, nullptr, 'r'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

void PrintVersion()
{
    std::printf("%s %s\n"
                "Copyright (C) 2026 The Tavrin Project Converter authors\n"
                "License: MIT <https://opensource.org/licenses/MIT>. There is NO WARRANTY.\n",
                kProgram, tavrin::version::kRelease);
}

void PrintHelp()
{
    std::printf(
        "Usage: %s COMMAND [OPTIONS] FILE...\n"
        "Reorganise a recording project: every region file is moved into a folder\n"
        "per region and named after its track number and channel name.\n"
        "\n"
        "Commands:\n"
        "  tree FILE              print the items of the project file's tree view,\n"
        "                         one per line, indented by two spaces per level\n"
        "  convert FILE...        convert the project folder that holds each FILE,\n"
        "                         print the log lines and save the log file there\n"
        "  restore FILE...        put every converted region file of each project back\n"
        "                         into its track folder under its original name, from\n"
        "                         the project file alone; save a restore log\n"
        "  export FILE... DEST    copy each project, converted, into DEST/<project\n"
        "                         folder name>/; the project itself is not changed\n"
        "  session FILE...        write a DAW session (REAPER, Ardour) into each region\n"
        "                         folder of each converted (or exported) project\n"
        "\n"
        "A FILE may be a folder with -r: it is searched, without following links, for\n"
        "project files (XML files whose root element is REVAVProject).\n"
        "\n"
        "Options:\n"
        "  -n, --dry-run    print the plan (status, action, from, to) and a summary;\n"
        "                   change nothing, save no log\n"
        "      --json       print one JSON document with every action and its status\n"
        "                   instead of the log lines (several projects: one entry each)\n"
        "      --verify     export: read each copy back and compare it with its source\n"
        "      --repair-headers\n"
        "                   export: write the copies of WAV files whose header is\n"
        "                   unfinished (a recording cut short) with correct sizes;\n"
        "                   the project's own files are never changed\n"
        "      --session F  export: write sessions of the formats F into the copy\n"
        "      --format F   session: the formats to write: reaper, ardour or all\n"
        "                   (the default), or a list such as reaper,ardour\n"
        "  -r, --recursive  search folders given as FILE for project files\n"
        "  -q, --quiet      print only errors\n"
        "  -h, --help       show this help and exit\n"
        "  -V, --version    show the version and exit\n"
        "\n"
        "When standard error is a terminal, long work shows a progress line. Ctrl-C\n"
        "stops between two files, saves the log of what was done and exits with 130.\n"
        "\n"
        "Exit status (a dry run gives the status the real run would give; several\n"
        "projects give the worst of theirs):\n"
        "  0    done: every listed region file stands at its new name (restore: at\n"
        "       its original name; export: copied or already exported, the project\n"
        "       file too); log saved\n"
        "  1    error (file unreadable or not well-formed, track number out of range,\n"
        "       log file not created, another run busy with the same project, not\n"
        "       enough space, a copy that differs from its source, an export\n"
        "       destination inside the project, a folder or file -r cannot read; session:\n"
        "       a project not converted at all, a session that could not be written)\n"
        "  2    usage error\n"
        "  3    no REVAVProject with a TrackList in the file; nothing was done\n"
        "  4    an old project without channel names; nothing was moved\n"
        "  5    log saved, but not every region file is in place: some were not\n"
        "       moved or copied (NotMoved, NotRestored, NotCopied and UnsafeName\n"
        "       lines) or are missing (FileNotFound lines); an export without its\n"
        "       project file; session: sessions written, but some region files are\n"
        "       not converted, missing or no audio (NotConverted, NotAudio lines)\n"
        "  130  stopped by Ctrl-C\n",
        kProgram);
}

// The help of one command.
void PrintCommandHelp(const std::string& command)
{
    if (command == "tree")
        std::printf("Usage: %s tree FILE\n"
                    "Print the items of the project file's tree view, one per line, indented by\n"
                    "two spaces per level; control characters are printed as \\n, \\r, \\t, \\xHH,\n"
                    "C1 controls and bidirectional overrides and isolates as \\uHHHH.\n",
                    kProgram);
    else if (command == "convert")
        std::printf("Usage: %s convert [-n] [--json] [-r] [-q] FILE...\n"
                    "Convert the project folder that really holds each FILE: every region file\n"
                    "goes into a folder per region under its new name; emptied track folders go.\n"
                    "Prints the log lines and saves the log file in the project folder.\n"
                    "  -n, --dry-run    print the plan and a summary; change nothing\n"
                    "      --json       one JSON document instead of the log lines\n"
                    "  -r, --recursive  search folders given as FILE for project files\n"
                    "  -q, --quiet      print only errors\n",
                    kProgram);
    else if (command == "restore")
        std::printf("Usage: %s restore [-n] [--json] [-r] [-q] FILE...\n"
                    "Put every converted region file of each project back into its track folder\n"
                    "under its original name, from the project file alone; save a restore log.\n"
                    "  -n, --dry-run    print the plan and a summary; change nothing\n"
                    "      --json       one JSON document instead of the log lines\n"
                    "  -r, --recursive  search folders given as FILE for project files\n"
                    "  -q, --quiet      print only errors\n",
                    kProgram);
    else if (command == "session")
        std::printf("Usage: %s session [--format reaper|ardour|all] [-n] [--json] [-r] [-q] FILE...\n"
                    "Write a DAW session into each region folder of the converted project that\n"
                    "really holds each FILE (converted on the card, or an exported copy): one track\n"
                    "per region file at its converted name, in track-number order, named by its\n"
                    "channel, the whole file at position 0, at the sample rate of most of the\n"
                    "files. REAPER: <region>/<project> <region>.RPP beside the files. Ardour:\n"
                    "<region>/<project> <region> (Ardour)/, referring to the files where they are.\n"
                    "A name that is taken is never written over: (2), (3), ... is added.\n"
                    "Region files still in their track folders are in no session (NotConverted).\n"
                    "      --format F   reaper, ardour or all (the default), or reaper,ardour\n"
                    "  -n, --dry-run    name the sessions and what they leave out; write nothing\n"
                    "      --json       one JSON document instead of the log lines\n"
                    "  -r, --recursive  search folders given as FILE for project files\n"
                    "  -q, --quiet      print only errors\n",
                    kProgram);
    else
        std::printf("Usage: %s export [-n] [--json] [--verify] [--repair-headers] [--session F] [-r] [-q] FILE... DEST\n"
                    "Copy each project, converted, into DEST/<project folder name>/; the project\n"
                    "itself is not changed. Nothing is overwritten; files already exported are\n"
                    "skipped; the space is checked first; everything is flushed at the end.\n"
                    "  -n, --dry-run    print the plan and a summary; copy nothing\n"
                    "      --json       one JSON document instead of the log lines\n"
                    "      --verify     read each copy back and compare it with its source (a\n"
                    "                   repaired copy: with its source as repaired)\n"
                    "      --repair-headers\n"
                    "                   write the copies of WAV files whose header is unfinished\n"
                    "                   (sizes 0, stale or past the end: a recording cut short)\n"
                    "                   with the sizes of the audio there (Repaired lines); one\n"
                    "                   that cannot be repaired is copied as it is (NotRepaired\n"
                    "                   lines), which does not change the exit status\n"
                    "      --session F  once the copy is made, write DAW sessions of the formats F\n"
                    "                   (reaper, ardour, all) into it, as 'session' does; a dry\n"
                    "                   run does not plan them\n"
                    "  -r, --recursive  search folders given as FILE for project files\n"
                    "  -q, --quiet      print only errors\n",
                    kProgram);
}

// The formats of --format or --session: "reaper", "ardour", "all", or a
// comma-separated list of them. False for anything else.
bool ParseFormats(const std::string& text, tavrin::SessionFormats& formats)
{
    formats = {};
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (word == "reaper")
            formats.reaper = true;
        else if (word == "ardour")
            formats.ardour = true;
        else if (word == "all")
            formats = tavrin::SessionFormats::All();
        else
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// "tavrin-convert: FILE: reason", the reason the system's when FILE cannot
// be read at all. Returns the reason.
std::string ReportError(const std::string& file, const std::string& what)
{
    std::fflush(stdout);
    std::string reason = what;
    std::error_code ec;
    // Windows refuses to open a folder as a file with "permission denied":
    // ask for a folder first.
    if (std::filesystem::is_directory(tavrin::platform::PathOf(file), ec)) {
        reason = std::generic_category().message(EISDIR);
    } else if (std::string why = WhyUnreadable(file); !why.empty()) {
        reason = std::move(why);
    }
    PrintMessage(file, reason);
    return reason;
}

int UsageError(const std::string& message)
{
    PrintProgramMessage(message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return tavrin::kUsage;
}

// Why getopt_long refused the option it has just read. Its own messages are
// left off (opterr is 0), so that they read alike on every system: glibc and
// MinGW word theirs differently.
std::string OptionProblem(int argc, char** argv)
{
    // A short option is refused only when it is none of ours (no short one
    // takes an argument); a long one leaves optopt 0, or its value when it
    // was given an argument it takes none of, or lacks the one it needs.
    const int bad = optopt;
    const option* ours = nullptr;
    for (const option* o = kLongOptions; o->name; ++o)
        if (o->val == bad)
            ours = o;
    if (bad != 0 && !ours)
        return "unknown option '-" + std::string(1, static_cast<char>(bad)) + "'";
    // A long option: it was the argument just passed over.
    const std::string arg = optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    const std::string name = arg.substr(0, arg.find('='));
    if (ours && ours->has_arg == required_argument)
        return "option '--" + std::string(ours->name) + "' requires an argument";
    if (bad != 0)
        return "option '" + name + "' takes no argument";
    std::string candidates;
    int matches = 0;
    for (const option* o = kLongOptions; o->name && name.size() > 2; ++o)
        if (std::string_view(o->name).starts_with(std::string_view(name).substr(2))) {
            candidates += (matches++ == 0 ? "" : ", ") + std::string("--") + o->name;
        }
    if (matches > 1)
        return "option '" + name + "' is ambiguous (" + candidates + ")";
    return "unknown option '" + arg + "'";
}

// Standard output written out, or the reason it could not be, with a
// message: a full disk or a closed pipe fails like any other output.
int FinishOutput(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintMessage("standard output", std::generic_category().message(errno));
        return tavrin::WorseStatus(status, tavrin::kError);
    }
    return status;
}

// A reader that closed the pipe early (`tavrin-convert tree FILE | head -1`)
// has all it wanted: the program ends quietly, as the standard tools do, by
// the signal such a write raises by default.
[[noreturn]] void EndOnClosedPipe()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
#endif
    std::_Exit(tavrin::kError);
}

} // namespace

int main(int systemArgc, char** systemArgv)
{
#ifdef SIGPIPE
    // A closed pipe is a failed write, reported like any other.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // UTF-8 in, UTF-8 out, on every system.
    tavrin::platform::UseUtf8Console();
    std::vector<std::string> texts = tavrin::platform::CommandLineArguments(systemArgc, systemArgv);
    std::vector<char*> arguments;
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());
    char** argv = arguments.data();
    std::vector<std::string> operands;
    CommandOptions options;
    bool recursive = false;
    bool help = false;
    bool formatGiven = false;
    // Short options bundle (-nq), long ones may be shortened while they stay
    // unambiguous (--dry), "--" ends the options.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
        switch (c) {
        case 1: operands.emplace_back(optarg); break;
        case 'h': help = true; break;
        case 'V': PrintVersion(); return FinishOutput(tavrin::kOk);
        case 'n': options.dryRun = true; break;
        case kJsonOption: options.json = true; break;
        case kVerifyOption: options.verify = true; break;
        case kRepairHeadersOption: options.repairHeaders = true; break;
        case kFormatOption:
            if (!ParseFormats(optarg, options.formats))
                return UsageError("unknown session format '" + std::string(optarg) + "' (reaper, ardour, all)");
            formatGiven = true;
            break;
        case kSessionOption:
            if (!ParseFormats(optarg, options.exportSessions))
                return UsageError("unknown session format '" + std::string(optarg) + "' (reaper, ardour, all)");
            break;
        case 'r': recursive = true; break;
        case 'q': options.quiet = true; break;
        default: return UsageError(OptionProblem(argc, argv));
        }
    }
    // What follows "--".
    for (int i = optind; i < argc; ++i)
        operands.emplace_back(argv[i]);
    if (help) {
        const bool known = !operands.empty() && (operands[0] == "tree" || operands[0] == "convert" ||
                                                 operands[0] == "restore" || operands[0] == "export" ||
                                                 operands[0] == "session");
        if (known)
            PrintCommandHelp(operands[0]);
        else
            PrintHelp();
        return FinishOutput(tavrin::kOk);
    }
    if (operands.empty())
        return UsageError("missing command");
    const std::string name = operands[0];
    operands.erase(operands.begin());
    if (name != "tree" && name != "convert" && name != "restore" && name != "export" && name != "session")
        return UsageError("unknown command '" + name + "'");
    if (name == "tree") {
        if (operands.empty())
            return UsageError("missing FILE after 'tree'");
        if (operands.size() > 1)
            return UsageError("too many arguments");
        if (options.dryRun || options.json || options.verify || options.repairHeaders || recursive || formatGiven ||
            options.exportSessions.Any())
            return UsageError(
                "'tree' takes no --dry-run, --json, --verify, --repair-headers, --format, --session or --recursive");
        try {
            const int status = RunTreeCommand(operands[0]);
            if (status != tavrin::kOk) {
                if (errno == EPIPE)
                    EndOnClosedPipe();
                PrintMessage("standard output", std::generic_category().message(errno));
            }
            return status;
        } catch (const std::exception& e) {
            ReportError(operands[0], e.what());
            return tavrin::kError;
        }
    }
    const Command command = name == "convert"   ? Command::Convert
                            : name == "restore" ? Command::Restore
                            : name == "session" ? Command::Session
                                                : Command::Export;
    if (formatGiven && command != Command::Session)
        return UsageError("--format goes with 'session'");
    if (options.exportSessions.Any() && command != Command::Export)
        return UsageError("--session goes with 'export'");
    if (command == Command::Export) {
        if (operands.size() < 2)
            return UsageError("'export' needs FILE... and DEST");
        options.destination = operands.back();
        operands.pop_back();
    } else if (options.verify) {
        return UsageError("--verify goes with 'export'");
    } else if (options.repairHeaders) {
        // The project folder itself is never repaired: only an export's copies.
        return UsageError("--repair-headers goes with 'export': headers are repaired in the copies, never in the "
                          "project folder");
    }
    if (operands.empty())
        return UsageError("missing FILE after '" + name + "'");

    // The project files: as given, and found in folders with -r.
    std::string problem;
    const std::vector<ProjectFile> projects = FindProjectFiles(operands, recursive, problem);
    if (!problem.empty())
        return UsageError(problem);
    const bool batch = projects.size() != 1 || projects[0].found;

    CatchInterrupt();
    int status = tavrin::kOk;
    std::vector<ProjectReport> reports;
    for (const ProjectFile& project : projects) {
        if (Interrupted()) {
            status = tavrin::WorseStatus(status, tavrin::kInterrupted);
            break;
        }
        if (batch && !options.quiet && !options.json)
            std::printf("== %s\n", tavrin::EscapeControls(project.path).c_str());
        ProjectReport report;
        report.file = project.path;
        if (!project.unreadable.empty()) {
            PrintMessage(project.path, project.unreadable);
            report.status = tavrin::kError;
            report.outcome = "unreadable";
            report.error = project.unreadable;
            status = tavrin::WorseStatus(status, report.status);
            reports.push_back(std::move(report));
            continue;
        }
        try {
            RunProjectCommand(command, project.path, options, report);
        } catch (const std::exception& e) {
            report.error = ReportError(project.path, e.what());
            report.status = tavrin::kError;
            report.outcome = "error";
        }
        std::fflush(stdout);
        status = tavrin::WorseStatus(status, report.status);
        reports.push_back(std::move(report));
    }

    if (options.json) {
        // Exactly one document, whatever happened.
        if (!batch && reports.empty()) {
            ProjectReport stopped;
            stopped.file = projects.front().path;
            stopped.status = tavrin::kInterrupted;
            stopped.outcome = "interrupted";
            stopped.error = "interrupted";
            reports.push_back(std::move(stopped));
        }
        nlohmann::json out = batch ? BatchDocument(command, options, std::move(reports), status)
                                   : ProjectDocument(command, options, std::move(reports.front()));
        std::printf("%s\n", tavrin::DumpJson(std::move(out)).c_str());
    } else if (batch && !options.quiet) {
        std::printf("\n%zu project%s:\n", reports.size(), reports.size() == 1 ? "" : "s");
        for (const auto& report : reports)
            std::printf("  %-14s %3d  %s\n", report.outcome.c_str(), report.status,
                        tavrin::EscapeControls(report.file).c_str());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintMessage("standard output", std::generic_category().message(errno));
        return tavrin::WorseStatus(status, tavrin::kError);
    }
    return status;
}
