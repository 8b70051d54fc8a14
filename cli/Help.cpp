/*
 * Prints the program's version, its general help, and the usage line and help of a single command.
 * PrintHelp and PrintCommandHelp both take what they say about commands from the CommandEntry
 * table, so a new entry shows up here without a change to this code. For one command,
 * SynopsisWords cuts the synopsis into pieces that must stay whole, UsageLine lays them out within
 * kHelpWidth, and PrintCommandHelp puts the command's help text after the result. Everything goes
 * to standard output.
 */
#include "Help.h"

#include "Messages.h"
#include "Version.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

void PrintVersion()
{
    std::printf("%s %s\n"
                "Copyright (C) 2026 The Tavrin Project Converter authors\n"
                "License: MIT <https://opensource.org/licenses/MIT>. There is NO WARRANTY.\n",
                kProgram, tavrin::version::kRelease);
}

void PrintHelp()
{
    std::printf("Usage: %s COMMAND [OPTIONS] FILE...\n"
                "Reorganise a recording project: every region file is moved into a folder\n"
                "per region and named after its track number and channel name.\n"
                "\n"
                "Commands:\n",
                kProgram);
    // Nothing is printed after a summary here, so each summary has to bring its own line feed, and
    // a summary of several lines its own indentation.
    for (const CommandEntry& command : Commands()) {
        const std::string call = std::string(command.name) + " " + OperandsText(command.operands);
        // The call is padded to 22 characters, so with the two blanks before it and the one after
        // it a summary starts after 25 characters. "levels FILE..." has 14 and gets 8 blanks of
        // padding; a call longer than 22 is not cut but pushes its summary to the right.
        std::printf("  %-22s %s", call.c_str(), command.summary);
    }
    // Written with fputs, so a percent sign in this text would need no doubling. The statuses
    // listed near its end repeat those of ExitStatus.h by hand and have to be changed together
    // with them; 130 has no enumerator there.
    std::fputs(
        "\n"
        "A FILE may be a folder with -r: it is searched, without following links, for\n"
        "project files (XML files whose root element is REVAVProject).\n"
        "\n"
        "Options:\n"
        "  -n, --dry-run    print the plan (status, action, from, to) and a summary;\n"
        "                   change nothing, save no log\n"
        "      --json       print one JSON document with every action and its status\n"
        "                   instead of the log lines (several projects: one entry each)\n"
        "      --verify     export: read each copy and its source back from the disk\n"
        "                   and compare them\n"
        "      --repair-headers\n"
        "                   export: write the copies of WAV files whose header is\n"
        "                   unfinished (a recording cut short) with correct sizes;\n"
        "                   the project's own files are never changed\n"
        "      --session F  export: write sessions of the formats F into the copy\n"
        "      --gig-sheet  export: write the gig sheet (levels --html) into the copy\n"
        "                   as gig-sheet.html\n"
        "      --format F   session: the formats to write: reaper, ardour or all\n"
        "                   (the default), or a list such as reaper,ardour\n"
        "      --skip-silent\n"
        "                   session: leave out the tracks whose every take is silent\n"
        "                   (as levels reads them) and name them\n"
        "      --html OUT   levels: also write the gig sheet, one HTML page of the\n"
        "                   tracks by takes with waveforms, peaks and flags, to OUT\n"
        "                   (outside the project folder; '-': standard output)\n"
        "      --clear-cache\n"
        "                   levels: empty the levels cache first (then FILE may be\n"
        "                   left out)\n"
        "  -r, --recursive  search folders given as FILE for project files\n"
        "  -q, --quiet      print only errors\n"
        "  -h, --help       show this help and exit\n"
        "  -V, --version    show the version and exit (-v too)\n"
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
        "       a project not converted at all, a session that could not be written;\n"
        "       a gig sheet that could not be written)\n"
        "  2    usage error\n"
        "  3    no REVAVProject with a TrackList in the file; nothing was done\n"
        "  4    an old project without channel names; nothing was moved\n"
        "  5    log saved, but not every region file is in place: some were not\n"
        "       moved or copied (NotMoved, NotRestored, NotCopied and UnsafeName\n"
        "       lines) or are missing (FileNotFound lines); an export without its\n"
        "       project file; session: sessions written, but some region files are\n"
        "       not converted, missing or no audio (NotConverted, NotAudio lines)\n"
        "       levels: some take is missing or its levels could not be read\n"
        "  130  stopped by Ctrl-C\n",
        stdout);
}

namespace {

// The words of a synopsis, a bracketed group ("[--session F]") one word.
std::vector<std::string> SynopsisWords(std::string_view synopsis)
{
    // "[-n] [--session F] FILE..." comes back as three words: "[-n]", "[--session F]" and
    // "FILE...".
    std::vector<std::string> words;
    int depth = 0;
    std::string word;
    for (const char c : synopsis) {
        // A blank ends a word only outside brackets; inside them it is kept, so an option is never
        // parted from its argument at a line end.
        if (c == ' ' && depth == 0) {
            // Two blanks in a row, or one at the start, add no empty word.
            if (!word.empty())
                words.push_back(std::move(word));
            // A string that was moved from holds an unspecified value, so it is emptied before the
            // next word is gathered.
            word.clear();
            continue;
        }
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        word += c;
    }
    // The last word has no blank after it to end it.
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

} // namespace

std::string UsageLine(const CommandEntry& command)
{
    // The length of this lead is also the indent of the further lines: for a command named levels
    // it is 7 + 14 + 1 + 6 + 1 = 29 columns.
    const std::string lead = "Usage: " + std::string(kProgram) + " " + std::string(command.name) + " ";
    std::string text = lead;
    std::size_t column = lead.size();
    bool first = true;
    // The options and operands are joined with nothing between them, so synopsisOptions must end
    // with a blank unless it is empty; otherwise its last group and the first operand would become
    // one word.
    for (const std::string& word :
         SynopsisWords(std::string(command.synopsisOptions) + OperandsText(command.operands))) {
        // The 1 is the blank before the word. At column 70 a word of 9 characters ends exactly at
        // 80 and stays, while one of 10 moves to the next line. The first word is never moved, as
        // that would leave the lead alone on its line, and a word too long for a whole line runs
        // past the width.
        if (!first && column + 1 + word.size() > kHelpWidth) {
            text += "\n" + std::string(lead.size(), ' ');
            column = lead.size();
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        first = false;
    }
    return text + "\n";
}

void PrintCommandHelp(const CommandEntry& command)
{
    std::fputs((UsageLine(command) + command.help).c_str(), stdout);
}
