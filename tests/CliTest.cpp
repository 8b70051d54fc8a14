// Runs the tavrin-convert program as a user would and checks what it prints
// and how it exits.

#include "ConvertProject.h"
#include "TestSupport.h"
#include "XmlDoc.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tavrin::test::ShellQuote;

// What one run of the program gave back. The status of -1 stands until Cli() fills the struct, and
// no test expects that value. Cli() fills the members by position, so their order here must stay
// status, out, err.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Opens in binary mode so that carriage returns survive, which the comparison of the log file's
// CRLF line ends relies on. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives a test a private folder in dir_, made anew before it and removed after it. Tests put their
// input there with Write(), run the program with Cli() and then look at the exit status, the two
// output streams and what the run did to the folder.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart, and the test name
        // keeps the tests within one process apart.
        dir_ = fs::temp_directory_path() /
               ("cli-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached TearDown(), and a later process may get the same id.
        // Clearing first means a test does not start among old files; a folder that is not there
        // is no error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `args` is the text of a command line, not a list of arguments. Paths therefore go through
    // ShellQuote() before they are joined in, or a space in one would split it in two.
    CliRun Cli(const std::string& args)
    {
        const auto run = tavrin::test::RunTool(args, dir_);
        return {run.status, run.out, run.err};
    }

    // `name` in UTF-8.
    fs::path Write(const std::string& name, const std::string& content)
    {
        const fs::path path = dir_ / tavrin::test::U8(name);
        // Creates the folders on the way, so a test can name "song/Ch1/Region_1.wav" directly
        // without making "song" or "Ch1" first.
        fs::create_directories(path.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the content has been
        // written out before the program is started on the file. Writing to an existing name
        // replaces its content.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Absolute path of the test's folder. It also goes to RunTool() with each command line.
    fs::path dir_;
};

TEST_F(CliTest, TreePrintsItemsIndentedWithVisibleControlCharacters)
{
    // The input mixes what the tree leaves out with what it shows: the comment before the root and
    // the blank text between elements are dropped, while the comment after the root is printed.
    // The "\r\n" in the note is a line end, which XML parsing turns into a single line feed;
    // "&#13;" is a character reference and stays a carriage return.
    const auto file = Write("p.xml", "<!--skipped--><REVAVProject Version=\"1\">\n"
                                     "  <TrackList>\n"
                                     "    <Track Name=\"Ch 1\" FriendlyName=\"Kick\"><Region Name=\"Region_1.wav\"/></Track>\n"
                                     "    <Note>line1\r\nline2\ttab&#13;</Note>\n"
                                     "  </TrackList>\n"
                                     "</REVAVProject>\n<!--after-->\n");
    const CliRun run = Cli("tree " + ShellQuote(file.string()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // An element without attributes prints as "name = ". With attributes it prints its name, two
    // spaces and then " (Name = \"value\") " for each, which is why two spaces separate
    // neighbouring attributes. Children are indented by two more spaces, and control characters in
    // text come out as \n, \t and \r, so an item stays on one line.
    EXPECT_EQ(run.out, "REVAVProject   (Version = \"1\") \n"
                       "  TrackList = \n"
                       "    Track   (Name = \"Ch 1\")  (FriendlyName = \"Kick\") \n"
                       "      Region   (Name = \"Region_1.wav\") \n"
                       "    Note = \n"
                       "      #text = line1\\nline2\\ttab\\r\n"
                       "#comment = after\n");
}

TEST_F(CliTest, TreeOfAMalformedFileFails)
{
    // Positions count from 1. In "<r><a></r>" the closing tag begins at 7 and its name at 9, so
    // the error points at the "r" that should have matched "a".
    const auto file = Write("bad.xml", "<r><a></r>");
    const CliRun run = Cli("tree " + ShellQuote(file.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tavrin-convert: " + file.string() + ": In '" + tavrin::FileUri(file.string()) +
                           "' (line 1 pos 9): mismatched tag\n");
}

// Totals of an output too large to keep in memory. `bytes` includes the line feeds, `longest` does
// not. The status stays -1 if the command could not be started or did not exit normally.
struct StreamedOutput {
    int status = -1;
    std::size_t bytes = 0, lines = 0, longest = 0;
};

#ifndef _WIN32
// Runs "tree FILE" and counts its output as it streams by instead of keeping
// it; standard error goes to `err`.
StreamedOutput StreamTree(const fs::path& file, const fs::path& err)
{
    const std::string command = std::string(TAVRIN_CONVERT_EXE) + " tree " + ShellQuote(file.string()) + " 2>" +
                                ShellQuote(err.string());
    StreamedOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    // One buffer of 1 MiB serves the whole run, so memory use does not grow with the roughly 100
    // MB that may pass through.
    std::vector<char> buffer(1 << 20);
    // Length so far of a line that began in an earlier buffer. If a buffer ends 5 bytes into a
    // line and the next has its line feed at offset 3, the line counts as 5 + 3 = 8 bytes.
    std::size_t current = 0;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        result.bytes += n;
        const char* p = buffer.data();
        const char* end = p + n;
        // Goes from line feed to line feed within the buffer. When the last byte was a line feed,
        // p equals end, the search length is 0 and the loop stops.
        while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            ++result.lines;
            result.longest = std::max(result.longest, current + static_cast<std::size_t>(lf - p));
            current = 0;
            p = lf + 1;
        }
        // Carries the unfinished rest into the next buffer. Text after the last line feed of the
        // whole output counts in `bytes` but not in `lines` or `longest`.
        current += static_cast<std::size_t>(end - p);
    }
    // Called after the end of the output has been read; closing earlier could end the program
    // through a broken pipe. The result is a wait status, not an exit code, so it has to be
    // unpacked below.
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}
#endif

TEST_F(CliTest, TreeOfADeeplyNestedFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "streams the output through popen and sh";
#else
    // Builds `depth` elements one inside the other: nested(2) is "<e><e></e></e>". A level takes 3
    // characters to open and 4 to close, hence the 7 reserved for each.
    auto nested = [](std::size_t depth) {
        std::string xml;
        xml.reserve(depth * 7);
        for (std::size_t i = 0; i < depth; ++i)
            xml += "<e>";
        for (std::size_t i = 0; i < depth; ++i)
            xml += "</e>";
        return xml;
    };
    // 10,000 levels, as deep as a document may go, print about 100 MB of
    // indentation.
    constexpr std::size_t kDepth = 10000;
    const auto file = Write("deep.xml", nested(kDepth));
    const StreamedOutput deep = StreamTree(file, dir_ / "deep.err");
    // On failure the message includes what the program wrote to standard error, as StreamTree()
    // does not return that text.
    EXPECT_EQ(deep.status, 0) << ReadFile(dir_ / "deep.err");
    EXPECT_EQ(deep.lines, kDepth);
    // Line k (from 0) is 2k spaces, "e = " and a line feed.
    EXPECT_EQ(deep.bytes, kDepth * (kDepth - 1) + kDepth * 5);
    EXPECT_EQ(deep.longest, (kDepth - 1) * 2 + 4);

    // 100,000 levels (10 GB of indentation) are refused before anything is
    // printed.
    const auto deeper = Write("deeper.xml", nested(100000));
    // The opening tags take 3 characters each, so 10,000 of them fill positions 1 to 30,000 and
    // the one that goes too deep starts at 30,001. That is the position in the expected message,
    // and no byte may have been printed by then.
    const StreamedOutput refused = StreamTree(deeper, dir_ / "deeper.err");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.bytes, 0u);
    EXPECT_EQ(ReadFile(dir_ / "deeper.err"), "tavrin-convert: " + deeper.string() + ": In 'file://" + deeper.string() +
                                                 "' (line 1 pos 30001): elements and entity references nested more "
                                                 "than 10000 levels deep\n");
#endif
}

TEST_F(CliTest, ConvertCompletesAndSavesTheLog)
{
    // The names decide the paths: channel "Ch 2" has its files in folder "Ch2", and "Region_7.wav"
    // becomes "007/02 Snare_7.wav", that is the region number in three digits, the channel number
    // in two, the friendly name and the region number again.
    const auto file = Write("song/project.xml", "<REVAVProject><TrackList>"
                                                "<Track Name=\"Ch 2\" FriendlyName=\"Snare\"><Region Name=\"Region_7.wav\"/>"
                                                "<Region Name=\"Region_8.wav\"/></Track>"
                                                "</TrackList></REVAVProject>");
    Write("song/Ch2/Region_7.wav", "seven");
    // Region 8 was converted by an earlier run: the project is fully converted.
    Write("song/008/02 Snare_8.wav", "eight");
    const std::string folder = (dir_ / "song").string() + tavrin::test::Host("/");
    // A relative path names the same folder.
    const CliRun run = Cli("convert " + ShellQuote(file.string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Region 8 is logged as not found because Ch2 does not hold it, yet the run exits with 0,
    // since the file is already at its new name. A region missing from both places gives status 5
    // instead.
    const std::string log = "Path = " + folder +
                            "\n--------------------------------------------\n" +
                            tavrin::test::Host("SubfolderName = Ch2/") + "\n"
                            "FileNotFound :  \"Region_8.wav\"\n"
                            "--------------------------------------------\n";
    EXPECT_EQ(run.out, log);
    EXPECT_EQ(ReadFile(dir_ / "song/007/02 Snare_7.wav"), "seven");
    // Region 7 was the last file in Ch2, and the emptied track folder is gone after the move.
    EXPECT_FALSE(fs::exists(dir_ / "song/Ch2"));

    // The rest of the log file's name is not fixed here, so the test searches by prefix and
    // counts: exactly one log per conversion.
    int logs = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "song")) {
        const std::string name = entry.path().filename().string();
        // rfind() from position 0 can match at the very start and nowhere else, so this is a test
        // for a prefix. The same form is used throughout the tests.
        if (name.rfind("Tavrin-Converter-Logfile ", 0) == 0) {
            ++logs;
            EXPECT_EQ(name.substr(name.size() - 4), ".txt");
            std::string crlf = log;
            // Turns the printed log into the form saved on disk, with CRLF line ends. Stepping on
            // by 2 passes the inserted pair: in "a\nb" the line feed at 1 becomes "\r\n" and the
            // search resumes at 3. A smaller step would find the same line feed again without end.
            for (std::size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2)
                crlf.replace(p, 1, "\r\n");
            EXPECT_EQ(ReadFile(entry.path()), crlf);
        }
    }
    EXPECT_EQ(logs, 1);
}

// A card copied into a folder named in German and Japanese, a channel named
// with an umlaut: the names reach the program whole as arguments (on Windows
// they come as UTF-16, not through the ANSI code page), and it prints them as
// UTF-8, for one project and for a folder searched with -r.
TEST_F(CliTest, NamesInAnyScriptPassThroughArgumentsAndOutput)
{
    using tavrin::platform::PathOf;
    using tavrin::platform::TextOf;
    // PathOf() turns UTF-8 text into a path and TextOf() turns a path back into UTF-8. Going
    // through them keeps the names whole where the system's own path encoding is not UTF-8.
    const fs::path song = dir_ / PathOf("Aufnahme Grüße 東京");
    fs::create_directories(song / "Ch1");
    std::ofstream(song / "Projekt.xml", std::ios::binary)
        << "<REVAVProject><TrackList><Track Name=\"Ch 1\" FriendlyName=\"Gesang Jürgen\">"
           "<Region Name=\"Region_1.wav\"/></Track></TrackList></REVAVProject>";
    std::ofstream(song / "Ch1" / "Region_1.wav", std::ios::binary) << "one";
    const std::string file = TextOf(song / "Projekt.xml");
    const std::string folder = TextOf(song) + tavrin::test::Host("/");

    const CliRun tree = Cli("tree " + ShellQuote(file));
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("(FriendlyName = \"Gesang Jürgen\")"), std::string::npos) << tree.out;

    // The dry run comes before the real one because it needs the region file still in Ch1. It
    // prints the planned name, and the check after it makes sure that nothing was moved.
    const CliRun plan = Cli("convert --dry-run " + ShellQuote(file));
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("001/01 Gesang Jürgen_1.wav"), std::string::npos) << plan.out;
    EXPECT_TRUE(fs::exists(song / "Ch1" / "Region_1.wav"));

    // With -r the argument is a folder to search. A found project gets a "== FILE" heading, its
    // log, and a summary line with its outcome and exit status, here "converted" and 0.
    const CliRun run = Cli("convert -r " + ShellQuote(TextOf(dir_)));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("== " + file + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Path = " + folder + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  converted        0  " + file + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(song / "001" / PathOf("01 Gesang Jürgen_1.wav")), "one");

    // A name that is not there is reported in the same script.
    const CliRun missing = Cli("convert " + ShellQuote(TextOf(song / PathOf("Fehlt-東京.xml"))));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tavrin-convert: " + TextOf(song / PathOf("Fehlt-東京.xml")) + ": No such file or directory\n");
}

TEST_F(CliTest, ConvertOutcomesAndErrorsGiveTheirExitStatus)
{
    // One input and its outcome. `errContains` needs to occur somewhere in standard error, since
    // the message around it also holds the path of the test's folder.
    struct Case {
        const char* what;
        std::string xml;
        int status;
        std::string errContains;
    };
    // Status 3 means no track list, 4 a track without FriendlyName, and 1 input that cannot be
    // read or used. The WAVE header is given with its length of 16 because it contains NUL bytes,
    // at which a plain literal would be cut off. "RIFF" and one more byte come first, so the first
    // NUL is at position 6.
    const std::vector<Case> cases = {
        {"no track list", "<REVAVProject><Other/></REVAVProject>", 3, "TrackList"},
        {"old project", "<REVAVProject><TrackList><Track Name=\"Ch 1\"/></TrackList></REVAVProject>", 4,
         "This is an old Tavrin Project, Channel Names are missing?The program cannon convert such Projects, please "
         "update Your Mixer Firmware !\n"},
        {"number too large", "<REVAVProject><TrackList><Track Name=\"Ch 99999999999\" FriendlyName=\"x\"/></TrackList></REVAVProject>",
         1, "\"99999999999\" is an invalid integer\n"},
        {"malformed", "<REVAVProject>", 1, "no element found"},
        // As the desktop program refuses it, before the rest is read.
        {"a recording picked by mistake", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(4096, '\0'), 1,
         "' (line 1 pos 6): not a text file (NUL byte)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is overwritten for each case, so a log left by one case would also be seen
        // by the checks of the next.
        const auto file = Write("case.xml", c.xml);
        const CliRun run = Cli("convert " + ShellQuote(file.string()));
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
        // None of these outcomes may leave a log file beside the project.
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().rfind("Tavrin-Converter-Logfile", 0), std::string::npos);
    }
    const CliRun missing = Cli("convert " + ShellQuote((dir_ / "none.xml").string()));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tavrin-convert: " + (dir_ / "none.xml").string() + ": No such file or directory\n");
}

TEST_F(CliTest, ConversionThatLeftRegionFilesBehindSavesTheLogAndExitsWithFive)
{
    // Three things happen in one project: region 1 finds its new name taken, region 2 can be
    // moved, and the track named ".." would lead out of the project's folder.
    const auto file = Write("song/project.xml", "<REVAVProject><TrackList>"
                                                "<Track Name=\"Ch 1\" FriendlyName=\"Kick\"><Region Name=\"Region_1.wav\"/>"
                                                "<Region Name=\"Region_2.wav\"/></Track>"
                                                "<Track Name=\"..\" FriendlyName=\"Up\"/>"
                                                "</TrackList></REVAVProject>");
    Write("song/Ch1/Region_1.wav", "one");
    Write("song/Ch1/Region_2.wav", "two");
    // Occupies the name region 1 would get. The program must not overwrite it, so region 1 stays
    // in Ch1 and is logged as NotMoved.
    Write("song/001/01 Kick_1.wav", "already there");
    const CliRun run = Cli("convert " + ShellQuote(file.string()));
    EXPECT_EQ(run.status, 5);
    // The count adds region files and tracks together: 1 file not moved plus 1 track with an
    // unsafe name makes 2.
    EXPECT_EQ(run.err, "tavrin-convert: " + file.string() + ": 2 region files or tracks were not converted; see the log\n");
    EXPECT_NE(run.out.find("NotMoved :  \"Region_1.wav\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("UnsafeName :  \"..\""), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(dir_ / "song/Ch1/Region_1.wav"), "one");
    // A region that cannot be moved does not stop the others: region 2 still reaches its new
    // place.
    EXPECT_EQ(ReadFile(dir_ / "song/002/01 Kick_2.wav"), "two");
    int logs = 0;
    // The comparison binds tighter than +=, so a matching name adds 1 and another adds 0.
    for (const auto& entry : fs::directory_iterator(dir_ / "song"))
        logs += entry.path().filename().string().rfind("Tavrin-Converter-Logfile ", 0) == 0;
    EXPECT_EQ(logs, 1);
}

TEST_F(CliTest, CommandLineConventions)
{
    // The GNU form: name and bare release number, copyright, licence.
    for (const char* args : {"--version", "-V", "-v", "--vers", "convert --version x.xml"}) {
        SCOPED_TRACE(args);
        // "--vers" is accepted as a shortened "--version". In the last command line x.xml does not
        // exist, but the version option wins before the file matters, so the run still succeeds.
        const CliRun version = Cli(args);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.err, "");
        EXPECT_EQ(version.out, "tavrin-convert 1.02\n"
                               "Copyright (C) 2026 The Tavrin Project Converter authors\n"
                               "License: MIT <https://opensource.org/licenses/MIT>. There is NO WARRANTY.\n");
    }

    const CliRun help = Cli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tavrin-convert COMMAND [OPTIONS] FILE"), std::string::npos);

    // In turn: no command, no file, an unknown command, an unknown option before the command, and
    // one file too many for "tree". Usage errors exit with 2, print nothing on standard output and
    // point to the help.
    for (const char* args : {"", "tree", "frobnicate x.xml", "--bogus tree x.xml", "tree a.xml b.xml"}) {
        SCOPED_TRACE(args);
        const CliRun run = Cli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Try 'tavrin-convert --help'"), std::string::npos) << run.err;
    }
    // "--" ends the options: a file may begin with a hyphen.
    Write("-odd.xml", "<r/>");
    const CliRun odd = Cli("tree -- " + ShellQuote((dir_ / "-odd.xml").string()));
    EXPECT_EQ(odd.status, 0) << odd.err;
    EXPECT_EQ(odd.out, "r = \n");
}

} // namespace

namespace {

TEST_F(CliTest, ConvertsTheDemoProject)
{
    // Converting moves files and removes folders, so the test works on a copy and leaves the
    // example itself as it was.
    const fs::path copy = dir_ / "demo";
    fs::copy(fs::path(TAVRIN_EXAMPLES_DIR) / "demo-project", copy, fs::copy_options::recursive);
    const CliRun run = Cli("convert " + ShellQuote((copy / "DemoSong.xml").string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("FileNotFound"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Folder not found"), std::string::npos) << run.out;
    for (const char* track : {"Ch1", "Ch2", "Ch3", "Ch4"})
        EXPECT_FALSE(fs::exists(copy / track)) << track;
    // Output folders stand for regions, not tracks: tracks 3 and 4 both recorded region 3, so both
    // files land in 003, told apart by the channel number in front.
    for (const char* file : {"001/01 Kick_1.wav", "002/02 Snare_2.wav", "003/03 Bass_3.wav", "003/04 Lead Vox_3.wav"})
        EXPECT_TRUE(fs::is_regular_file(copy / file)) << file;
}

} // namespace

namespace {

TEST_F(CliTest, MessagesAsPeopleExpectThem)
{
    // Errors name the program and the file, with the system's reason.
    struct Case {
        std::string args;
        std::string err;
    };
    const std::string folder = dir_.string();
    // An empty `err` means that the text is not compared; such a case just has to fail with a
    // nonzero status.
    const std::vector<Case> cases = {
        {"tree " + ShellQuote(folder + "/none.xml"), "tavrin-convert: " + folder + "/none.xml: No such file or directory\n"},
        {"tree " + ShellQuote(folder), "tavrin-convert: " + folder + ": Is a directory\n"},
        {"convert " + ShellQuote(folder), ""}, // a folder needs -r: a usage error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Cli(c.args);
        EXPECT_NE(run.status, 0);
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        }
    }

    // Each command has its own help.
    for (const char* command : {"tree", "convert", "restore", "export"}) {
        SCOPED_TRACE(command);
        const CliRun help = Cli(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: tavrin-convert " + std::string(command) + " ", 0), 0u) << help.out;
    }

#ifndef _WIN32 // /dev/full, bash and pipes of the POSIX kind
    // Output that cannot be written: a full disk, a closed pipe.
    std::string many = "<r>";
    // An empty item prints as "  item = " and a line feed, 10 bytes, so the tree comes to about
    // 200 KB. That is more than a pipe usually holds, so the program is still writing when its
    // reader leaves.
    for (int i = 0; i < 20000; ++i)
        many += "<item/>";
    const auto file = Write("many.xml", many + "</r>");
    const std::string exe = TAVRIN_CONVERT_EXE;
    const std::string err = (dir_ / "err.txt").string();
    // /dev/full can be opened, but writes to it fail as on a full disk. std::system() returns a
    // wait status, which WIFEXITED and WEXITSTATUS unpack.
    const int full = std::system((ShellQuote(exe) + " tree " + ShellQuote(file.string()) + " >/dev/full 2>" +
                                  ShellQuote(err))
                                     .c_str());
    EXPECT_TRUE(WIFEXITED(full) && WEXITSTATUS(full) == 1);
    EXPECT_EQ(ReadFile(err), "tavrin-convert: standard output: No space left on device\n");
    // Without pipefail the pipeline would report the status of head, which is 0, and hide how the
    // program ended. Paths are quoted once for bash, and the whole command again for the shell
    // that std::system() starts.
    const int closed = std::system(("bash -c " + ShellQuote("set -o pipefail; " + ShellQuote(exe) + " tree " +
                                                            ShellQuote(file.string()) + " 2>" + ShellQuote(err) +
                                                            " | head -c 1 >/dev/null"))
                                       .c_str());
    // A reader that has read all it wants ends the program quietly, by the
    // signal a closed pipe raises, as the standard tools end (bash: 128 + 13).
    EXPECT_TRUE(WIFEXITED(closed) && WEXITSTATUS(closed) == 128 + SIGPIPE) << closed;
    // The redirection emptied the file when the second command started, so the message from the
    // full disk is no longer in it.
    EXPECT_EQ(ReadFile(err), "");

    // Something at the project file's name that is no file.
    const fs::path fifo = dir_ / "fifo.xml";
    // Opening a pipe like this for reading normally waits until something opens it for writing.
    // Nothing does here, so a program that did not check the file type first would hang instead of
    // failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* command : {"tree", "convert", "export -n"}) {
        SCOPED_TRACE(command);
        // "export" takes a destination as its second operand, so it alone gets one; otherwise it
        // would stop at a usage error before looking at the file.
        const CliRun run = Cli(std::string(command) + " " + ShellQuote(fifo.string()) +
                               (std::string_view(command) == "export -n" ? " " + ShellQuote(folder + "/out") : ""));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "tavrin-convert: " + fifo.string() + ": not a regular file\n");
    }
#endif
}

} // namespace

namespace {

// A project of two region files, for command lines that must not change it.
constexpr const char* kTwoRegions = "<REVAVProject><TrackList>"
                                    "<Track Name=\"Ch 1\" FriendlyName=\"Kick\"><Region Name=\"Region_1.wav\"/>"
                                    "<Region Name=\"Region_2.wav\"/></Track>"
                                    "</TrackList></REVAVProject>";

TEST_F(CliTest, OptionsAreReadAsGnuToolsReadThem)
{
    const auto file = Write("song/project.xml", kTwoRegions);
    Write("song/Ch1/Region_1.wav", "one");
    Write("song/Ch1/Region_2.wav", "two");
    const std::string f = ShellQuote(file.string());
    // Heading of the dry run's plan. A case that begins with it shows that the options were
    // understood as a dry run that is not quiet.
    const std::string table = "STATUS  ACTION  LENGTH  HEADER      FROM              TO\n";
    // A command line with its exact standard error and the beginning of its standard output. The
    // rows of the plan after the heading are not compared.
    struct Case {
        std::string args;
        int status;
        std::string outBegins; // empty: nothing on standard output
        std::string err;       // the whole of standard error
    };
    // Messages name an option as it was typed: '--dry', not '--dry-run', and for the bundle "-nz"
    // just '-z'. "--ver" is ambiguous where "--vers" is not, as "--verify" differs from
    // "--version" at the next letter. With two files a "== FILE" heading comes before the plan,
    // and a file that cannot be opened makes the status 1.
    const std::vector<Case> cases = {
        {"convert -n " + f, 0, table, ""},
        // Bundled short options, in either order.
        {"convert -nq " + f, 0, "", ""},
        {"convert -qn " + f, 0, "", ""},
        // Long options shortened while they stay unambiguous.
        {"convert --dry " + f, 0, table, ""},
        {"convert --d --qu " + f, 0, "", ""},
        {"restore --dry-r --rec --q " + f, 0, "", ""},
        // Options before the command word, between and after the operands.
        {"-n convert " + f, 0, table, ""},
        {"--quiet convert " + f + " -n", 0, "", ""},
        {"convert " + f + " --dry-run --quiet", 0, "", ""},
        // "--" ends the options: what follows is a FILE however it looks.
        {"convert -n -- -q", 1, "", "tavrin-convert: -q: No such file or directory\n"},
        {"convert -n " + f + " -- --json", 1, "== " + file.string() + "\n" + table,
         "tavrin-convert: --json: No such file or directory\n"},
        {"-n -- convert " + f, 0, table, ""},
        // Usage errors, with the reason.
        {"convert --ver " + f, 2, "", "tavrin-convert: option '--ver' is ambiguous (--verify, --version)\n"},
        {"convert -nz " + f, 2, "", "tavrin-convert: unknown option '-z'\n"},
        {"convert -zn " + f, 2, "", "tavrin-convert: unknown option '-z'\n"},
        {"convert --bogus " + f, 2, "", "tavrin-convert: unknown option '--bogus'\n"},
        {"convert --dry-run=yes " + f, 2, "", "tavrin-convert: option '--dry-run' takes no argument\n"},
        {"convert --dry=yes " + f, 2, "", "tavrin-convert: option '--dry' takes no argument\n"},
        {"convert --json=1 " + f, 2, "", "tavrin-convert: option '--json' takes no argument\n"},
        {"convert -- -n", 1, "", "tavrin-convert: -n: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.outBegins.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(run.out.rfind(c.outBegins, 0), 0u) << run.out;
        }
        // The pointer to the help follows usage errors alone, those with status 2. A file that
        // cannot be opened gives status 1 and just its own message.
        const std::string tryHelp = c.status == 2 ? "Try 'tavrin-convert --help' for more information.\n" : "";
        EXPECT_EQ(run.err, c.err + tryHelp);
        // Nothing here converts: every command line above is a dry run or
        // refused.
        EXPECT_EQ(ReadFile(dir_ / "song/Ch1/Region_1.wav"), "one");
        // Checked after each case, so a command line that converts by mistake is reported under
        // its own trace instead of upsetting the cases after it.
        EXPECT_EQ(ReadFile(dir_ / "song/Ch1/Region_2.wav"), "two");
        EXPECT_FALSE(fs::exists(dir_ / "song/001"));
    }

    // A help option anywhere, shortened too, shows the command's help.
    for (const char* args : {"convert --he", "-h convert", "convert x.xml --help"}) {
        SCOPED_TRACE(args);
        const CliRun help = Cli(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: tavrin-convert convert ", 0), 0u) << help.out;
    }
}

// The projects lie in folders a to d, and the messages are expected in that order. The order of
// the runs matters too: the dry run must come before the conversion, which changes card/d.
TEST_F(CliTest, EveryMessageNamesItsProjectInAQuietBatch)
{
    // One project of each kind that has something to say; "-r -q" prints
    // nothing but the messages, so only their prefix tells them apart. The
    // search names what it finds with the host's separators.
    const std::string old = Write("card/a/old.xml", "<REVAVProject><TrackList><Track Name=\"Ch 1\"/></TrackList>"
                                                    "</REVAVProject>")
                                .make_preferred()
                                .string();
    const std::string number = Write("card/b/number.xml", "<REVAVProject><TrackList><Track Name=\"Ch 99999999999\" "
                                                          "FriendlyName=\"x\"/></TrackList></REVAVProject>")
                                   .make_preferred()
                                   .string();
    const std::string none =
        Write("card/c/none.xml", "<REVAVProject><Other/></REVAVProject>").make_preferred().string();
    // Region 2 of this project is never written, so the project can be converted just in part.
    const std::string partly = Write("card/d/partly.xml", kTwoRegions).make_preferred().string();
    Write("card/d/Ch1/Region_1.wav", "one");
    const std::string card = ShellQuote((dir_ / "card").string());

    // Alone, these projects would exit with 4, 1 and 3; the batch as a whole gives 1. The project
    // in card/d adds no message to the quiet dry run.
    const CliRun dry = Cli("convert -n -r -q " + card);
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out, "");
    EXPECT_EQ(dry.err, "tavrin-convert: " + old + ": " + tavrin::kOldProjectMessage + "\n" +
                           "tavrin-convert: " + number + ": \"99999999999\" is an invalid integer\n" +
                           "tavrin-convert: " + none +
                           ": holds no REVAVProject with a TrackList; nothing was planned\n");

    // The real run repeats the three messages, with "converted" in place of "planned", and adds
    // one for card/d, whose region 2 is neither in Ch1 nor at its new name.
    const CliRun real = Cli("convert -rq " + card);
    EXPECT_EQ(real.status, 1);
    EXPECT_EQ(real.out, "");
    EXPECT_EQ(real.err, "tavrin-convert: " + old + ": " + tavrin::kOldProjectMessage + "\n" +
                            "tavrin-convert: " + number + ": \"99999999999\" is an invalid integer\n" +
                            "tavrin-convert: " + none +
                            ": holds no REVAVProject with a TrackList; nothing was converted\n" +
                            "tavrin-convert: " + partly +
                            ": 1 listed region file is missing and not at its new name either; see the log\n");

    // A restore and an export name their project too.
    const CliRun restore = Cli("restore " + ShellQuote(none) + " " + ShellQuote(old));
    EXPECT_EQ(restore.err, "tavrin-convert: " + none +
                               ": holds no REVAVProject with a TrackList; nothing was restored\n" +
                               "tavrin-convert: " + old + ": " + tavrin::kOldProjectMessage + "\n");
    fs::create_directories(dir_ / "out");
    // Runs on card/d as the conversion left it, with region 1 moved and region 2 still missing.
    // The copies go to "out/d", named after the project's folder. The missing region gives status
    // 5 and is also a reason for the verdict that the source is not safe to erase.
    const CliRun exported = Cli("export " + ShellQuote(partly) + " " + ShellQuote((dir_ / "out").string()));
    EXPECT_EQ(exported.status, 5);
    EXPECT_EQ(exported.err, "tavrin-convert: " + partly + ": 2 files copied, 0 already exported, into " +
                                (dir_ / "out" / "d").string() + tavrin::test::Host("/") + "\n" +
                                "tavrin-convert: " + partly + ": 1 region file or track was not exported; see the log\n" +
                                "tavrin-convert: " + partly +
                                ": not safe to erase: the copies were not verified from the disk; 1 region file or "
                                "track not exported to " +
                                (dir_ / "out" / "d").string() + tavrin::test::Host("/") + "\n");
}

#ifndef _WIN32 // /dev/full
TEST_F(CliTest, VersionAndHelpReportAFailedWrite)
{
    const std::string err = (dir_ / "err.txt").string();
    for (const char* args : {"--version", "--help", "convert --help", "-V tree"}) {
        SCOPED_TRACE(args);
        // Text this short can wait in the output buffer until it is flushed, so a failed write may
        // not show before the very end. It must still lead to status 1 and the system's reason.
        const int raw = std::system((ShellQuote(TAVRIN_CONVERT_EXE) + " " + args + " >/dev/full 2>" + ShellQuote(err))
                                        .c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        EXPECT_EQ(ReadFile(err), "tavrin-convert: standard output: No space left on device\n");
    }
}
#endif

TEST_F(CliTest, TerminalUnsafeCharactersAreEscapedInEveryOutput)
{
    // A channel name with a C1 control sequence introducer, a region name
    // with a right-to-left override, a track folder with an isolate.
    const std::string csi = "\xC2\x9B", rlo = "\xE2\x80\xAE", fsi = "\xE2\x81\xA8";
    const auto file = Write("s" + rlo + "ng/project.xml",
                            "<REVAVProject><TrackList>"
                            "<Track Name=\"Ch 1\" FriendlyName=\"Kick" + csi + "2J\">"
                            "<Region Name=\"Region_1.wav\"/><Region Name=\"Region_2" + rlo + "vaw.exe\"/></Track>"
                            "</TrackList></REVAVProject>");
    Write("s" + rlo + "ng/Ch1/Region_1.wav", "one");
    const std::string f = ShellQuote(tavrin::platform::TextOf(file));
    const std::string folder = tavrin::platform::TextOf(dir_ / "s\\u202Eng") + tavrin::test::Host("/");
    // True if the text still holds one of the three characters as raw bytes. The escaped forms are
    // plain ASCII and do not match.
    auto raw = [&](const std::string& text) {
        return text.find(csi) != std::string::npos || text.find(rlo) != std::string::npos ||
               text.find(fsi) != std::string::npos;
    };

    const CliRun tree = Cli("tree " + f);
    EXPECT_EQ(tree.status, 0);
    EXPECT_EQ(tree.out, "REVAVProject = \n"
                        "  TrackList = \n"
                        "    Track   (Name = \"Ch 1\")  (FriendlyName = \"Kick\\u009B2J\") \n"
                        "      Region   (Name = \"Region_1.wav\") \n"
                        "      Region   (Name = \"Region_2\\u202Evaw.exe\") \n");

    // Region 2 is listed in the project but has no file, so even the dry run ends with status 5.
    // Its name still appears in the plan, escaped.
    const CliRun plan = Cli("convert -n " + f);
    EXPECT_EQ(plan.status, 5);
    EXPECT_FALSE(raw(plan.out)) << plan.out;
    EXPECT_NE(plan.out.find("001/01 Kick\\u009B2J_1.wav\n"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("Ch1/Region_2\\u202Evaw.exe"), std::string::npos) << plan.out;

    // The batch lines and the messages name the folder escaped too.
    const CliRun run = Cli("convert -r " + ShellQuote(tavrin::platform::TextOf(file.parent_path())));
    EXPECT_EQ(run.status, 5);
    EXPECT_FALSE(raw(run.out)) << run.out;
    EXPECT_FALSE(raw(run.err)) << run.err;
    EXPECT_NE(run.out.find("== " + folder + "project.xml\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Path = " + folder + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FileNotFound :  \"Region_2\\u202Evaw.exe\"\n"), std::string::npos) << run.out;
    // The summary line of the batch gives the same status 5 for the project, next to its escaped
    // path.
    EXPECT_NE(run.out.find("  partly done      5  " + folder + "project.xml\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind("tavrin-convert: " + folder + "project.xml: ", 0), 0u) << run.err;
    // Escaping applies to what is printed, not to what is stored: the converted file keeps the
    // real control character from the channel name.
    EXPECT_EQ(ReadFile(file.parent_path() / "001" / tavrin::test::U8("01 Kick" + csi + "2J_1.wav")), "one");

    // The log file holds the same escaped lines.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind("Tavrin-Converter-Logfile ", 0) == 0) {
            // Read back from the disk because the saved log is written apart from standard output
            // and could differ from it.
            const std::string log = ReadFile(entry.path());
            EXPECT_FALSE(raw(log)) << log;
            EXPECT_NE(log.find("FileNotFound :  \"Region_2\\u202Evaw.exe\""), std::string::npos) << log;
        }
}

} // namespace
