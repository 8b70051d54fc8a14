// tavrin-convert's table of commands, read as the program reads it: every
// command in it is listed by --help, has a help of its own and is accepted by
// its name; a name not in it is refused; an option that goes with one
// command is refused by the others with that command's name.

#include "Commands.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Closes the error text that the two refusals run through the program are compared with, newline
// included, so their stderr must match to the last byte.
constexpr const char* kTryHelp = "Try 'tavrin-convert --help' for more information.\n";

TEST(CommandTableTest, NamesAreUniqueAndFound)
{
    std::set<std::string_view> names;
    // A repeated name shows as insert returning false in second. FindCommand is checked by
    // address, so it has to return the table's own entry rather than a copy, and Commands() has to
    // give the same objects on each call.
    for (const CommandEntry& command : Commands()) {
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        EXPECT_EQ(FindCommand(command.name), &command);
    }
    EXPECT_EQ(FindCommand("bogus"), nullptr);
    EXPECT_EQ(FindCommand(""), nullptr);
}

TEST(CommandTableTest, EveryCommandIsListedHelpedAndAccepted)
{
    const tavrin::test::TempFolder scratch;
    const std::string help = tavrin::test::RunTool("--help", scratch.Path()).out;
    for (const CommandEntry& command : Commands()) {
        const std::string name(command.name);
        SCOPED_TRACE(name);
        // The newline and two spaces pin the name to the start of a line in the listing, and the
        // space after the operands pins their end. A name merely mentioned in running text does
        // not pass.
        EXPECT_NE(help.find("\n  " + name + " " + OperandsText(command.operands) + " "), std::string::npos);

        const auto own = tavrin::test::RunTool(name + " --help", scratch.Path());
        EXPECT_EQ(own.status, 0);
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        EXPECT_EQ(own.out.rfind("Usage: tavrin-convert " + name + " ", 0), 0u) << own.out;
        // An unknown name with --help gets the program's help, so differing from that text shows
        // the command was recognised.
        EXPECT_NE(own.out, help);
        // Every line fits a terminal of 80 columns, the usage line's option
        // groups whole on their lines.
        std::size_t start = 0;
        // end is the newline's offset, so end - start is the line's length without it. Bytes are
        // counted, and text after the last newline is not measured.
        for (std::size_t end; (end = own.out.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << own.out.substr(start, end - start);
        // The usage may wrap, so it is cut at the first newline after the operands rather than at
        // the first newline. If the operands were not found, both finds would give npos and the
        // whole help would be searched.
        const std::string usage = own.out.substr(0, own.out.find("\n", own.out.find(OperandsText(command.operands))));
        // Each group holds a space, so one broken across two lines would not be found. A group is
        // asked for only where the command's synopsis has it.
        for (const char* group : {"[--session F]", "[--format reaper|ardour|all]"})
            if (std::string(command.synopsisOptions).find(group) != std::string::npos) {
                EXPECT_NE(usage.find(group), std::string::npos) << usage;
            }

        // Known, and so told what it lacks rather than refused.
        const std::string lacks = UsageProblem(command, 0, 0);
        // An empty string from UsageProblem means there is nothing to refuse, so a command that
        // could run without operands would fail here.
        EXPECT_NE(lacks, "");
        const auto bare = tavrin::test::RunTool(name, scratch.Path());
        EXPECT_EQ(bare.status, 2);
        EXPECT_EQ(bare.err, "tavrin-convert: " + lacks + "\n" + kTryHelp);
    }
}

TEST(CommandTableTest, AnUnknownCommandIsRefused)
{
    const tavrin::test::TempFolder scratch;
    const auto run = tavrin::test::RunTool("bogus FILE", scratch.Path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("tavrin-convert: unknown command 'bogus'\n") + kTryHelp);
    // Its help is the program's.
    EXPECT_EQ(tavrin::test::RunTool("bogus --help", scratch.Path()).out,
              tavrin::test::RunTool("--help", scratch.Path()).out);
}

// The options that belong to one command, the command they go with, and what
// the refusal adds.
struct OwnedOption {
    unsigned flag;
    const char* name;
    const char* owner;
    // Appended straight after the owner's closing quote, so a text brings its own ": " and an
    // empty one adds nothing.
    const char* why;
};

constexpr OwnedOption kOwnedOptions[] = {
    {kFormatFlag, "--format", "session", ""},
    {kSessionFlag, "--session", "export", ""},
    {kVerifyFlag, "--verify", "export", ""},
    {kRepairHeadersFlag, "--repair-headers", "export",
     ": headers are repaired in the copies, never in the project folder"},
};

TEST(CommandTableTest, AnOptionOfOneCommandIsRefusedByTheOthersWithItsName)
{
    for (const OwnedOption& option : kOwnedOptions)
        for (const CommandEntry& command : Commands()) {
            // These commands answer with one list of the options they refuse, which
            // ACommandOnOneFileNamesEveryOptionItRefusesAtOnce checks.
            if (command.operands == Operands::OneFile)
                continue;
            SCOPED_TRACE(std::string(command.name) + " " + option.name);
            // --dry-run and --json ride along to show that they neither cause a refusal nor hide
            // one. Two operands are enough for both owners, session and export, so their result
            // can be empty.
            const std::string problem = UsageProblem(command, option.flag | kDryRunFlag | kJsonFlag, 2);
            if (command.name == option.owner)
                EXPECT_EQ(problem, "");
            else
                EXPECT_EQ(problem, std::string(option.name) + " goes with '" + option.owner + "'" + option.why);
        }
}

TEST(CommandTableTest, TheFirstOptionCheckedIsTheOneTold)
{
    const CommandEntry& convert = *FindCommand("convert");
    // The order in which flags are or-ed has no effect. These three pairs fix that --format is
    // told before --verify, --session before --repair-headers, and --verify before
    // --repair-headers.
    EXPECT_EQ(UsageProblem(convert, kVerifyFlag | kFormatFlag, 1), "--format goes with 'session'");
    EXPECT_EQ(UsageProblem(convert, kRepairHeadersFlag | kSessionFlag, 1), "--session goes with 'export'");
    EXPECT_EQ(UsageProblem(convert, kRepairHeadersFlag | kVerifyFlag, 1), "--verify goes with 'export'");
    // Options are checked before the operands.
    EXPECT_EQ(UsageProblem(convert, kVerifyFlag, 0), "--verify goes with 'export'");
}

TEST(CommandTableTest, OperandsAreCountedByTheirShape)
{
    const CommandEntry& tree = *FindCommand("tree");
    const CommandEntry& exportCommand = *FindCommand("export");
    const CommandEntry& session = *FindCommand("session");
    // The three shapes are told apart by their counts: tree takes exactly one file, export at
    // least two operands, session one or more.
    EXPECT_EQ(UsageProblem(tree, 0, 0), "missing FILE after 'tree'");
    EXPECT_EQ(UsageProblem(tree, 0, 2), "too many arguments");
    EXPECT_EQ(UsageProblem(tree, kQuietFlag, 1), "");
    EXPECT_EQ(UsageProblem(exportCommand, 0, 1), "'export' needs FILE... and DEST...");
    EXPECT_EQ(UsageProblem(exportCommand, 0, 0), "'export' needs FILE... and DEST...");
    EXPECT_EQ(UsageProblem(exportCommand, 0, 2), "");
    EXPECT_EQ(UsageProblem(session, 0, 0), "missing FILE after 'session'");
    EXPECT_EQ(UsageProblem(session, kFormatFlag, 3), "");
}

// Each option of issue 27's gig sheet goes with its one command; --html is
// one project's page.
TEST(CommandTableTest, SkipSilentHtmlAndGigSheetGoWithTheirCommands)
{
    const CommandEntry& session = *FindCommand("session");
    const CommandEntry& levels = *FindCommand("levels");
    const CommandEntry& exportCommand = *FindCommand("export");
    EXPECT_EQ(UsageProblem(session, kSkipSilentFlag | kDryRunFlag, 1), "");
    EXPECT_EQ(UsageProblem(exportCommand, kSkipSilentFlag, 2), "--skip-silent goes with 'session'");
    EXPECT_EQ(UsageProblem(levels, kHtmlFlag, 1), "");
    EXPECT_EQ(UsageProblem(session, kHtmlFlag, 1), "--html goes with 'levels'");
    // The right command is not enough for --html: two files, or one operand with -r, are refused
    // with the same text.
    EXPECT_EQ(UsageProblem(levels, kHtmlFlag, 2), "--html writes the gig sheet of one project file (no -r, one FILE)");
    EXPECT_EQ(UsageProblem(levels, kHtmlFlag | kRecursiveFlag, 1),
              "--html writes the gig sheet of one project file (no -r, one FILE)");
    EXPECT_EQ(UsageProblem(exportCommand, kGigSheetFlag | kSessionFlag, 2), "");
    EXPECT_EQ(UsageProblem(levels, kGigSheetFlag, 1), "--gig-sheet goes with 'export'");
}

TEST(CommandTableTest, ACommandOnOneFileNamesEveryOptionItRefusesAtOnce)
{
    const CommandEntry& tree = *FindCommand("tree");
    // --quiet is not in this list because tree accepts it. The whole text is expected whichever
    // one of the flags is set, so a new option refused here has to be added to both the text and
    // the loop.
    const std::string all =
        "'tree' takes no --dry-run, --json, --verify, --repair-headers, --format, --session, --clear-cache, "
        "--skip-silent, --html, --gig-sheet or --recursive";
    for (const unsigned flag : {kDryRunFlag, kJsonFlag, kVerifyFlag, kRepairHeadersFlag, kFormatFlag, kSessionFlag,
                                kClearCacheFlag, kSkipSilentFlag, kHtmlFlag, kGigSheetFlag, kRecursiveFlag})
        EXPECT_EQ(UsageProblem(tree, flag, 1), all) << flag;
    // Its operands are told first.
    EXPECT_EQ(UsageProblem(tree, kJsonFlag, 0), "missing FILE after 'tree'");
}

} // namespace
