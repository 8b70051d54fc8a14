// tavrin-convert: the command-line companion of the desktop program. It shows
// a project file as the tree view would and converts a project folder without
// a window, for batch use.

#include "ConvertProject.h"
#include "Error.h"
#include "EscapeControls.h"
#include "LogFile.h"
#include "Platform.h"
#include "ProjectRunLock.h"
#include "TreeText.h"
#include "XmlDoc.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kProgram = "tavrin-convert";
constexpr const char* kVersion = "V 1.02";

enum ExitStatus { kOk = 0, kError = 1, kUsage = 2, kNoTrackList = 3, kStopped = 4, kNotAllMoved = 5 };

void PrintHelp()
{
    std::printf(
        "Usage: %s COMMAND FILE\n"
        "Reorganise a recording project: every region file is moved into a folder\n"
        "per region and named after its track number and channel name.\n"
        "\n"
        "Commands:\n"
        "  tree FILE      print the items of the project file's tree view, one per\n"
        "                 line, indented by two spaces per level\n"
        "  convert FILE   convert the project folder that holds FILE, print the log\n"
        "                 lines and save the log file there\n"
        "\n"
        "Options:\n"
        "  -h, --help     show this help and exit\n"
        "  -V, --version  show the version and exit\n"
        "\n"
        "Exit status:\n"
        "  0  converted: every listed region file stands at its new name, log saved\n"
        "  1  error (file unreadable or not well-formed, track number out of range,\n"
        "     log file not created, another run busy with the same project)\n"
        "  2  usage error\n"
        "  3  no REVAVProject with a TrackList in the file; nothing was done\n"
        "  4  an old project without channel names; nothing was moved\n"
        "  5  log saved, but the project is not fully converted: some region files\n"
        "     were not moved (NotMoved and UnsafeName lines) or are missing and not\n"
        "     at their new names either (FileNotFound lines)\n",
        kProgram);
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
    return kUsage;
}

int RunTree(const std::string& file)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    // Deep documents print long lines of indentation: write in large blocks.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    std::string line, text;
    tavrin::ForEachTreeItem(doc, [&](tavrin::XmlNode node, std::size_t depth) {
        line.assign(depth * 2, ' ');
        text.clear();
        tavrin::AppendTreeItemText(node, text);
        tavrin::AppendEscapedControls(text, line);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    return std::fflush(stdout) == 0 ? kOk : kError;
}

int RunConvert(const std::string& file)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);

    // The folder that really holds the project file, whatever links and
    // ".." steps the path given took to reach it.
    const std::string folder = tavrin::platform::RealFolderOf(file);
    const tavrin::ProjectRunLock lock(tavrin::platform::RealPath(file));

    tavrin::LogLines log;
    // Lines that say a region file the project lists was left where it was
    // because of a failure or an unsafe name.
    std::size_t notMoved = 0;
    log.SetObserver([&notMoved](const std::string* line) {
        if (line) {
            if (line->starts_with(tavrin::kNotMovedLine) || line->starts_with(tavrin::kUnsafeNameLine))
                ++notMoved;
            std::fwrite(line->data(), 1, line->size(), stdout);
            std::fputc('\n', stdout);
        }
    });
    tavrin::ConvertTally tally;
    const auto outcome = tavrin::ConvertProject(
        doc, folder, log,
        [](const std::string& text) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", text.c_str());
        },
        &tally);
    std::fflush(stdout);
    switch (outcome) {
    case tavrin::ConvertOutcome::NoTrackList:
        std::fprintf(stderr, "%s: '%s' holds no REVAVProject with a TrackList; nothing was converted\n", kProgram,
                     file.c_str());
        return kNoTrackList;
    case tavrin::ConvertOutcome::Stopped:
        return kStopped;
    case tavrin::ConvertOutcome::Completed:
        break;
    }
    tavrin::SaveLogFile(folder, log.Lines());
    if (notMoved > 0) {
        std::fprintf(stderr, "%s: %zu region file%s or track%s not converted; see the log\n", kProgram, notMoved,
                     notMoved == 1 ? "" : "s", notMoved == 1 ? " was" : "s were");
        return kNotAllMoved;
    }
    if (!tally.AllConverted()) {
        const std::size_t missing = tally.listed - tally.atTarget;
        std::fprintf(stderr, "%s: %zu listed region file%s missing and not at %s either; see the log\n",
                     kProgram, missing, missing == 1 ? " is" : "s are", missing == 1 ? "its new name" : "their new names");
        return kNotAllMoved;
    }
    return kOk;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> operands;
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
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + std::string(arg) + "'");
        } else {
            operands.emplace_back(arg);
        }
    }
    if (operands.empty())
        return UsageError("missing command");
    const std::string& command = operands[0];
    if (command != "tree" && command != "convert")
        return UsageError("unknown command '" + command + "'");
    if (operands.size() < 2)
        return UsageError("missing FILE after '" + command + "'");
    if (operands.size() > 2)
        return UsageError("too many arguments");

    try {
        return command == "tree" ? RunTree(operands[1]) : RunConvert(operands[1]);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return kError;
    }
}
