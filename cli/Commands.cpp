/*
 * Holds the program's commands as one constant table and answers from it how a command is found
 * and whether a command line suits it. Each row ties a name to its kind of operands, a bit mask of
 * the options it accepts, its help texts and the function that runs it. A caller looks a row up by
 * name, then passes it with the options given and the operand count to the usage check, which
 * returns a message or an empty string. The messages are put together from the same masks, so a
 * changed row changes both what is accepted and what is said.
 */
#include "Commands.h"

#include "LevelsCommand.h"
#include "ProjectCommand.h"
#include "SessionCommand.h"
#include "TreeCommand.h"

namespace {

// The options shared by convert, restore, export and session. tree and levels spell out their own
// masks, because neither takes --dry-run; a flag added here reaches the four commands at once.
constexpr unsigned kProjectFlags = kDryRunFlag | kJsonFlag | kRecursiveFlag | kQuietFlag;

// The accepted mask of a row is what permits an option: UsageProblem refuses a bit that is not in
// it, even when the help text names the option. A flag listed in kOwnedFlags should stand in one
// row only, because the message about it names a single command. The vector is filled at start-up
// and never changed, so pointers and references to its rows hold while the program runs, but other
// static initialisers must not rely on it. Continuation lines of the short help carry their own
// indent.
const std::vector<CommandEntry> kCommands = {
    {"tree", Operands::OneFile, kQuietFlag, "",
     "print the items of the project file's tree view,\n"
     "                         one per line, indented by two spaces per level\n",
     "Print the items of the project file's tree view, one per line, indented by\n"
     "two spaces per level; control characters are printed as \\n, \\r, \\t, \\xHH,\n"
     "C1 controls and bidirectional overrides and isolates as \\uHHHH.\n",
     RunTreeCommand},
    {"convert", Operands::Files, kProjectFlags, "[-n] [--json] [-r] [-q] ",
     "convert the project folder that holds each FILE,\n"
     "                         print the log lines and save the log file there\n",
     "Convert the project folder that really holds each FILE: every region file\n"
     "goes into a folder per region under its new name; emptied track folders go.\n"
     "Prints the log lines and saves the log file in the project folder.\n"
     "  -n, --dry-run    print the plan and a summary; change nothing\n"
     "      --json       one JSON document instead of the log lines\n"
     "  -r, --recursive  search folders given as FILE for project files\n"
     "  -q, --quiet      print only errors\n",
     RunConvertCommand},
    {"restore", Operands::Files, kProjectFlags, "[-n] [--json] [-r] [-q] ",
     "put every converted region file of each project back\n"
     "                         into its track folder under its original name, from\n"
     "                         the project file alone; save a restore log\n",
     "Put every converted region file of each project back into its track folder\n"
     "under its original name, from the project file alone; save a restore log.\n"
     "  -n, --dry-run    print the plan and a summary; change nothing\n"
     "      --json       one JSON document instead of the log lines\n"
     "  -r, --recursive  search folders given as FILE for project files\n"
     "  -q, --quiet      print only errors\n",
     RunRestoreCommand},
    {"export", Operands::FilesThenDest, kProjectFlags | kVerifyFlag | kRepairHeadersFlag | kSessionFlag | kGigSheetFlag,
     "[-n] [--json] [--verify] [--repair-headers] [--session F] [--gig-sheet] [-r] [-q] ",
     "copy each project, converted, into DEST/<project\n"
     "                         folder name>/ of every DEST; the project is not changed\n",
     "Copy each project, converted, into DEST/<project folder name>/ of every DEST\n"
     "in one pass (each file read once); the project itself is not changed. The\n"
     "operands after the first that are files are projects, the rest DESTs (with\n"
     "-r, the last alone). Nothing is overwritten; files already exported are\n"
     "skipped; the space is checked first; everything is flushed at the end. Each\n"
     "DEST gets a checksum file for 'xxhsum -c' and an ASC MHL history; one that\n"
     "fails is named and the others go on. The last line says whether the card\n"
     "may be erased (only with --verify, every file on every DEST).\n"
     "  -n, --dry-run    print the plan and a summary; copy nothing\n"
     "      --json       one JSON document instead of the log lines\n"
     "      --verify     read each copy and its source back from the disk, past\n"
     "                   the system's cache, and compare them (a repaired copy:\n"
     "                   with its source as repaired)\n"
     "      --repair-headers\n"
     "                   write the copies of WAV files whose header is unfinished\n"
     "                   (sizes 0, stale or past the end: a recording cut short)\n"
     "                   with the sizes of the audio there (Repaired lines); one\n"
     "                   that cannot be repaired is copied as it is (NotRepaired\n"
     "                   lines), which does not change the exit status\n"
     "      --session F  once the copy is made, write DAW sessions of the formats F\n"
     "                   (reaper, ardour, all) into it, as 'session' does (every\n"
     "                   track: an export leaves nothing out); a dry run does not\n"
     "                   plan them\n"
     "      --gig-sheet  once the copy is made, write the gig sheet of the project\n"
     "                   (the page 'levels --html' writes, the levels read from the\n"
     "                   card or the cache) into it as gig-sheet.html, rewritten by\n"
     "                   each export that asks for it; not a copy: in no checksum\n"
     "                   file; a dry run names it\n"
     "  -r, --recursive  search folders given as FILE for project files\n"
     "  -q, --quiet      print only errors\n",
     RunExportCommand},
    {"session", Operands::Files, kProjectFlags | kFormatFlag | kSkipSilentFlag,
     "[--format reaper|ardour|all] [--skip-silent] [-n] [--json] [-r] [-q] ",
     "write a DAW session (REAPER, Ardour) into each region\n"
     "                         folder of each converted (or exported) project\n",
     "Write a DAW session into each region folder of the converted project that\n"
     "really holds each FILE (converted on the card, or an exported copy): one track\n"
     "per region file at its converted name, in track-number order, named by its\n"
     "channel, the whole file at position 0, at the sample rate of most of the\n"
     "files. REAPER: <region>/<project> <region>.RPP beside the files. Ardour:\n"
     "<region>/<project> <region> (Ardour)/, referring to the files where they are.\n"
     "A name that is taken is never written over: (2), (3), ... is added.\n"
     "Region files still in their track folders are in no session (NotConverted).\n"
     "      --format F   reaper, ardour or all (the default), or reaper,ardour\n"
     "      --skip-silent\n"
     "                   leave out the tracks whose every take is silent (as\n"
     "                   'levels' reads them, from its cache when it can) and\n"
     "                   name them; a track with a take not read is kept\n"
     "  -n, --dry-run    name the sessions and what they leave out; write nothing\n"
     "      --json       one JSON document instead of the log lines\n"
     "  -r, --recursive  search folders given as FILE for project files\n"
     "  -q, --quiet      print only errors\n",
     RunSessionCommand},
    {"levels", Operands::Files, kJsonFlag | kRecursiveFlag | kQuietFlag | kClearCacheFlag | kHtmlFlag,
     "[--json] [--html OUT] [--clear-cache] [-r] [-q] ",
     "print the levels of every take of each project: peak,\n"
     "                         RMS, silent, clipped, cut short, other rate or length\n",
     "Print the levels of every take (region file) of each project, where it stands\n"
     "(in its track folder or at its converted name): a table of track, take,\n"
     "duration, peak and RMS in dBFS of its loudest channel, and what stands out:\n"
     "silent (every channel below -60 dBFS), clipped (runs of samples at full\n"
     "scale, floats beyond it), cut short (an unfinished header), other rate and\n"
     "other length (than most files of its region folder). Each take's audio is\n"
     "read once; its levels are kept in the user's cache ($XDG_CACHE_HOME or\n"
     "~/.cache, %LOCALAPPDATA% on Windows: tavrin/levels/), never on the card, and\n"
     "a file read before and unchanged since is not read again.\n"
     "      --json       one JSON document instead of the table\n"
     "      --html OUT   also write the gig sheet of the project to the file OUT\n"
     "                   ('-': standard output, instead of the table): one\n"
     "                   self-contained HTML page, the track x take grid with\n"
     "                   each take's waveform, duration, peak and flags, fit to\n"
     "                   print; one project only, OUT outside its folder\n"
     "      --clear-cache\n"
     "                   empty the levels cache first (FILE may then be left out)\n"
     "  -r, --recursive  search folders given as FILE for project files\n"
     "  -q, --quiet      print only errors\n",
     RunLevelsCommand},
};

// Ties one option bit to its spelling in messages. `why` is appended directly after the closing
// quote of the command's name, so a text that is not empty brings its own punctuation, as ":
// headers are..." does.
struct OptionName {
    unsigned flag;
    const char* name;
    const char* why; // added to "--X goes with 'C'"
};

// The options as a usage error names them, in the order "takes no" lists them.
constexpr OptionName kOptionNames[] = {
    {kDryRunFlag, "--dry-run", ""},
    {kJsonFlag, "--json", ""},
    {kVerifyFlag, "--verify", ""},
    // The project folder itself is never repaired: only an export's copies.
    {kRepairHeadersFlag, "--repair-headers", ": headers are repaired in the copies, never in the project folder"},
    {kFormatFlag, "--format", ""},
    {kSessionFlag, "--session", ""},
    {kClearCacheFlag, "--clear-cache", ""},
    {kSkipSilentFlag, "--skip-silent", ""},
    {kHtmlFlag, "--html", ""},
    {kGigSheetFlag, "--gig-sheet", ""},
    {kRecursiveFlag, "--recursive", ""},
    {kQuietFlag, "--quiet", ""},
};

// The options that go with one command, in the order a command over project
// files is checked for them: the first one it does not take is the one told.
constexpr unsigned kOwnedFlags[] = {kFormatFlag,     kSessionFlag,    kVerifyFlag, kRepairHeadersFlag,
                                    kClearCacheFlag, kSkipSilentFlag, kHtmlFlag,   kGigSheetFlag};

// Compares for equality, so `flag` must be a single bit: two flags joined together match no entry.
const OptionName& NameOf(unsigned flag)
{
    for (const OptionName& option : kOptionNames)
        if (option.flag == flag)
            return option;
    // Reached only for a flag without an entry, which would then be called --dry-run. Each flag in
    // kOwnedFlags therefore needs its line in kOptionNames.
    return kOptionNames[0];
}

// The one command that takes an option.
std::string_view OwnerOf(unsigned flag)
{
    // The first row that accepts the flag wins, so the answer is meaningful only for flags of a
    // single command: kVerifyFlag gives export, but the shared kJsonFlag would give convert. A
    // flag that no row accepts gives an empty name.
    for (const CommandEntry& command : kCommands)
        if (command.accepts & flag)
            return command.name;
    return {};
}

// "'tree' takes no --dry-run, --json ... or --recursive": every option the
// command refuses, at once.
std::string TakesNo(const CommandEntry& command)
{
    std::vector<const char*> refused;
    // Goes through all the options, not just those given, so the user learns every refusal from
    // one mistake. For levels the list is --dry-run, --verify, --repair-headers, --format,
    // --session, --skip-silent and --gig-sheet.
    for (const OptionName& option : kOptionNames)
        if (!(command.accepts & option.flag))
            refused.push_back(option.name);
    std::string text = "'" + std::string(command.name) + "' takes no ";
    // The separator goes before each name: nothing before the first, " or " before the last, a
    // comma between the others. Three names read "A, B or C", and a single name stands alone
    // because the test for the first comes before the test for the last.
    for (std::size_t i = 0; i < refused.size(); ++i)
        text += (i == 0 ? "" : i + 1 == refused.size() ? " or " : ", ") + std::string(refused[i]);
    return text;
}

} // namespace

// The rows come in the order of the table, which is also the order in which OwnerOf searches them.
const std::vector<CommandEntry>& Commands()
{
    return kCommands;
}

// The name must match exactly, case included: unlike long options, commands cannot be shortened,
// so "conv" finds nothing. An unknown name gives a null pointer, which the caller has to check
// before it asks for usage problems or runs anything.
const CommandEntry* FindCommand(std::string_view name)
{
    for (const CommandEntry& command : kCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

const char* OperandsText(Operands operands)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a new kind of operands is added. The return after the switch covers a value outside the
    // enumeration.
    switch (operands) {
    case Operands::OneFile: return "FILE";
    case Operands::Files: return "FILE...";
    case Operands::FilesThenDest: return "FILE... DEST...";
    }
    return "FILE...";
}

// Returns the first problem found, or an empty string when the command may run. `operands` must
// not count the command's own name, which ReadCommandLine leaves as the first operand: a count of
// 0 means that no FILE followed it. Only flags and counts are looked at, so whether a FILE exists,
// or is a file at all, is not settled here.
std::string UsageProblem(const CommandEntry& command, unsigned given, std::size_t operands)
{
    const std::string missing = "missing FILE after '" + std::string(command.name) + "'";
    // A command on one file is told its operands first, then every option it
    // refuses at once; one over project files the command an option goes
    // with, then its operands.
    if (command.operands == Operands::OneFile) {
        if (operands == 0)
            return missing;
        if (operands > 1)
            return "too many arguments";
        // The mask keeps the given bits that the row lacks. For tree, --quiet alone leaves 0 and
        // passes, while --quiet with --json leaves the --json bit and brings the whole list of
        // refusals.
        return (given & ~command.accepts) != 0 ? TakesNo(command) : std::string();
    }
    // The order of kOwnedFlags decides which option is told, not the order on the command line:
    // 'convert --html x --verify' is answered with "--verify goes with 'export'". This loop has to
    // run before the general check below, which would otherwise answer with the long list and
    // never name the command that the option belongs to.
    for (const unsigned flag : kOwnedFlags)
        if ((given & flag) && !(command.accepts & flag))
            return std::string(NameOf(flag).name) + " goes with '" + std::string(OwnerOf(flag)) + "'" +
                   NameOf(flag).why;
    // An option of every command over project files but this one (levels
    // plans nothing: no --dry-run).
    if ((given & ~command.accepts) != 0)
        return TakesNo(command);
    // One page is one project's.
    if ((given & kHtmlFlag) && ((given & kRecursiveFlag) || operands > 1))
        return "--html writes the gig sheet of one project file (no -r, one FILE)";
    // Also catches an export without operands, which therefore gets this message and not the one
    // about a missing FILE. Which operands are projects and which are destinations is not decided
    // here; two of them are enough to pass.
    if (command.operands == Operands::FilesThenDest && operands < 2)
        return "'" + std::string(command.name) + "' needs FILE... and DEST...";
    // Emptying the levels cache needs no project.
    return operands == 0 && !(given & kClearCacheFlag) ? missing : std::string();
}
