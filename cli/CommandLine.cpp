#include "CommandLine.h"

#include <string_view>

#include <getopt.h> // POSIX systems and MinGW-w64 alike

namespace {

// The options; those without a short form are told apart by values beyond
// every character.
enum LongOnlyOption { kJsonOption = 256, kVerifyOption, kFormatOption, kSessionOption, kRepairHeadersOption,
                      kClearCacheOption, kSkipSilentOption, kHtmlOption, kGigSheetOption };
// The leading '-' hands every operand back in order (as option 1): options
// may stand before, between and after operands, as on a permuting GNU
// system, and POSIXLY_CORRECT does not change what a command line means.
// -V and -v both ask for the version, as they do of the desktop program.
constexpr const char* kShortOptions = "-nrqhVv";
constexpr option kLongOptions[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"json", no_argument, nullptr, kJsonOption},
    {"verify", no_argument, nullptr, kVerifyOption},
    {"format", required_argument, nullptr, kFormatOption},
    {"session", required_argument, nullptr, kSessionOption},
    {"repair-headers", no_argument, nullptr, kRepairHeadersOption},
    {"clear-cache", no_argument, nullptr, kClearCacheOption},
    {"skip-silent", no_argument, nullptr, kSkipSilentOption},
    {"html", required_argument, nullptr, kHtmlOption},
    {"gig-sheet", no_argument, nullptr, kGigSheetOption},
    {"recursive", no_argument, nullptr, 'r'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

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

std::string UnknownFormat(const char* text)
{
    return "unknown session format '" + std::string(text) + "' (reaper, ardour, all)";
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

} // namespace

std::string ReadCommandLine(int argc, char** argv, CommandLine& line)
{
    CommandOptions& options = line.invocation.options;
    // Short options bundle (-nq), long ones may be shortened while they stay
    // unambiguous (--dry), "--" ends the options.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
        switch (c) {
        case 1: line.invocation.operands.emplace_back(optarg); break;
        case 'h': line.help = true; break;
        case 'V':
        case 'v': line.version = true; return {};
        case 'n': options.dryRun = true; line.given |= kDryRunFlag; break;
        case kJsonOption: options.json = true; line.given |= kJsonFlag; break;
        case kVerifyOption: options.verify = true; line.given |= kVerifyFlag; break;
        case kRepairHeadersOption: options.repairHeaders = true; line.given |= kRepairHeadersFlag; break;
        case kFormatOption:
            if (!ParseFormats(optarg, options.formats))
                return UnknownFormat(optarg);
            line.given |= kFormatFlag;
            break;
        case kSessionOption:
            if (!ParseFormats(optarg, options.exportSessions))
                return UnknownFormat(optarg);
            line.given |= kSessionFlag;
            break;
        case kClearCacheOption: options.clearCache = true; line.given |= kClearCacheFlag; break;
        case kSkipSilentOption: options.skipSilent = true; line.given |= kSkipSilentFlag; break;
        case kHtmlOption:
            if (*optarg == '\0')
                return "option '--html' requires a file name ('-': standard output)";
            options.html = optarg;
            line.given |= kHtmlFlag;
            break;
        case kGigSheetOption: options.gigSheet = true; line.given |= kGigSheetFlag; break;
        case 'r': line.invocation.recursive = true; line.given |= kRecursiveFlag; break;
        case 'q': options.quiet = true; line.given |= kQuietFlag; break;
        default: return OptionProblem(argc, argv);
        }
    }
    // What follows "--".
    for (int i = optind; i < argc; ++i)
        line.invocation.operands.emplace_back(argv[i]);
    return {};
}
