#pragma once

// tavrin-convert's commands: one table of them, which the dispatch, the help
// and the usage errors all read, so that a command's name, its help and the
// options it takes are written once.

#include "ProjectBatch.h"

#include <string>
#include <string_view>
#include <vector>

// The options a command may take, as a set of bits (--help and --version
// belong to the program, not to a command).
enum OptionFlag : unsigned {
    kDryRunFlag = 1u << 0,
    kJsonFlag = 1u << 1,
    kVerifyFlag = 1u << 2,
    kRepairHeadersFlag = 1u << 3,
    kFormatFlag = 1u << 4,
    kSessionFlag = 1u << 5,
    kRecursiveFlag = 1u << 6,
    kQuietFlag = 1u << 7,
    kClearCacheFlag = 1u << 8,
    kSkipSilentFlag = 1u << 9,
    kHtmlFlag = 1u << 10,
    kGigSheetFlag = 1u << 11,
};

// What a command line asks of its command: the operands after the command's
// name and the options read into what they mean.
struct Invocation {
    std::vector<std::string> operands;
    CommandOptions options;
    bool recursive = false;
};

// What follows a command's name and its options.
enum class Operands {
    OneFile,       // FILE
    Files,         // FILE...
    FilesThenDest, // FILE... DEST
};

struct CommandEntry {
    std::string_view name;
    Operands operands;
    unsigned accepts;            // the OptionFlags it takes
    const char* synopsisOptions; // "[-n] [--json] ...", before its operands in its usage line
    const char* summary;         // its lines under "Commands:" in --help, the first one's column left out
    const char* help;            // what follows its usage line in 'COMMAND --help'
    // Runs it on a command line that passed UsageProblem; returns the exit status.
    int (*run)(const CommandEntry& command, Invocation& invocation);
};

// Every command, in the order --help lists them.
const std::vector<CommandEntry>& Commands();

// The command of that name, or nullptr.
const CommandEntry* FindCommand(std::string_view name);

// "FILE", "FILE..." or "FILE... DEST".
const char* OperandsText(Operands operands);

// Why a command line does not fit the command (its options `given`, a set of
// OptionFlags, and its number of operands), as a usage error says it; empty
// when it fits.
std::string UsageProblem(const CommandEntry& command, unsigned given, std::size_t operands);
