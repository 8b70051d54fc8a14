// tavrin-convert: the command-line companion of the desktop program. It shows
// a project file as the tree view would, converts a project folder without a
// window, shows the plan of a conversion before it happens, and restores the
// original layout, for batch use.

#include "ExitStatus.h"
#include "ProjectCommand.h"
#include "TreeCommand.h"
#include "Version.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kProgram = "tavrin-convert";
constexpr const char* kVersion = tavrin::version::kText;

void PrintHelp()
{
    std::printf(
        "Usage: %s COMMAND [OPTIONS] FILE\n"
        "Reorganise a recording project: every region file is moved into a folder\n"
        "per region and named after its track number and channel name.\n"
        "\n"
        "Commands:\n"
        "  tree FILE      print the items of the project file's tree view, one per\n"
        "                 line, indented by two spaces per level\n"
        "  convert FILE   convert the project folder that holds FILE, print the log\n"
        "                 lines and save the log file there\n"
        "  restore FILE   put every converted region file of that project back into\n"
        "                 its track folder under its original name, from the project\n"
        "                 file alone; print the log lines and save a restore log\n"
        "\n"
        "Options:\n"
        "  -n, --dry-run  with convert or restore: print the plan (status, action,\n"
        "                 from, to) and a summary; change nothing, save no log\n"
        "      --json     with convert or restore: print one JSON document with\n"
        "                 every action and its status instead of the log lines\n"
        "  -h, --help     show this help and exit\n"
        "  -V, --version  show the version and exit\n"
        "\n"
        "Exit status (a dry run gives the status the real run would give):\n"
        "  0  done: every listed region file stands at its new name (restore: at\n"
        "     its original name); log saved\n"
        "  1  error (file unreadable or not well-formed, track number out of range,\n"
        "     log file not created, another run busy with the same project)\n"
        "  2  usage error\n"
        "  3  no REVAVProject with a TrackList in the file; nothing was done\n"
        "  4  an old project without channel names; nothing was moved\n"
        "  5  log saved, but not every region file is in place: some were not\n"
        "     moved (NotMoved, NotRestored and UnsafeName lines) or are missing\n"
        "     (FileNotFound lines)\n",
        kProgram);
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
    return kUsage;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    ProjectCommandOptions options;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (arg == "-h" || arg == "--help")) {
            PrintHelp();
            return kOk;
        } else if (!optionsEnd && (arg == "-V" || arg == "--version")) {
            std::printf("%s %s\n", kProgram, kVersion);
            return kOk;
        } else if (!optionsEnd && (arg == "-n" || arg == "--dry-run")) {
            options.dryRun = true;
        } else if (!optionsEnd && arg == "--json") {
            options.json = true;
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + std::string(arg) + "'");
        } else {
            operands.emplace_back(arg);
        }
    }
    if (operands.empty())
        return UsageError("missing command");
    const std::string& command = operands[0];
    if (command != "tree" && command != "convert" && command != "restore")
        return UsageError("unknown command '" + command + "'");
    if (operands.size() < 2)
        return UsageError("missing FILE after '" + command + "'");
    if (operands.size() > 2)
        return UsageError("too many arguments");
    if (command == "tree" && (options.dryRun || options.json))
        return UsageError("'tree' takes no --dry-run or --json");

    try {
        if (command == "tree")
            return RunTreeCommand(operands[1]);
        return RunProjectCommand(command == "convert" ? tavrin::Operation::Convert : tavrin::Operation::Restore,
                                 operands[1], options);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return kError;
    }
}
