// Runs the tavrin-convert program as a user would and checks what it prints
// and how it exits.

#include "TestSupport.h"
#include "XmlDoc.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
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

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("cli-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    CliRun Cli(const std::string& args)
    {
        const auto run = tavrin::test::RunTool(args, dir_);
        return {run.status, run.out, run.err};
    }

    fs::path Write(const std::string& name, const std::string& content)
    {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
};

TEST_F(CliTest, TreePrintsItemsIndentedWithVisibleControlCharacters)
{
    const auto file = Write("p.xml", "<!--skipped--><REVAVProject Version=\"1\">\n"
                                     "  <TrackList>\n"
                                     "    <Track Name=\"Ch 1\" FriendlyName=\"Kick\"><Region Name=\"Region_1.wav\"/></Track>\n"
                                     "    <Note>line1\r\nline2\ttab&#13;</Note>\n"
                                     "  </TrackList>\n"
                                     "</REVAVProject>\n<!--after-->\n");
    const CliRun run = Cli("tree " + ShellQuote(file.string()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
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
    const auto file = Write("bad.xml", "<r><a></r>");
    const CliRun run = Cli("tree " + ShellQuote(file.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tavrin-convert: " + file.string() + ": In '" + tavrin::FileUri(file.string()) +
                           "' (line 1 pos 9): mismatched tag\n");
}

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
    std::vector<char> buffer(1 << 20);
    std::size_t current = 0;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        result.bytes += n;
        const char* p = buffer.data();
        const char* end = p + n;
        while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            ++result.lines;
            result.longest = std::max(result.longest, current + static_cast<std::size_t>(lf - p));
            current = 0;
            p = lf + 1;
        }
        current += static_cast<std::size_t>(end - p);
    }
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
    EXPECT_EQ(deep.status, 0) << ReadFile(dir_ / "deep.err");
    EXPECT_EQ(deep.lines, kDepth);
    // Line k (from 0) is 2k spaces, "e = " and a line feed.
    EXPECT_EQ(deep.bytes, kDepth * (kDepth - 1) + kDepth * 5);
    EXPECT_EQ(deep.longest, (kDepth - 1) * 2 + 4);

    // 100,000 levels (10 GB of indentation) are refused before anything is
    // printed.
    const auto deeper = Write("deeper.xml", nested(100000));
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
    const std::string log = "Path = " + folder +
                            "\n--------------------------------------------\n" +
                            tavrin::test::Host("SubfolderName = Ch2/") + "\n"
                            "FileNotFound :  \"Region_8.wav\"\n"
                            "--------------------------------------------\n";
    EXPECT_EQ(run.out, log);
    EXPECT_EQ(ReadFile(dir_ / "song/007/02 Snare_7.wav"), "seven");
    EXPECT_FALSE(fs::exists(dir_ / "song/Ch2"));

    int logs = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "song")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Tavrin-Converter-Logfile ", 0) == 0) {
            ++logs;
            EXPECT_EQ(name.substr(name.size() - 4), ".txt");
            std::string crlf = log;
            for (std::size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2)
                crlf.replace(p, 1, "\r\n");
            EXPECT_EQ(ReadFile(entry.path()), crlf);
        }
    }
    EXPECT_EQ(logs, 1);
}

TEST_F(CliTest, ConvertOutcomesAndErrorsGiveTheirExitStatus)
{
    struct Case {
        const char* what;
        std::string xml;
        int status;
        std::string errContains;
    };
    const std::vector<Case> cases = {
        {"no track list", "<REVAVProject><Other/></REVAVProject>", 3, "TrackList"},
        {"old project", "<REVAVProject><TrackList><Track Name=\"Ch 1\"/></TrackList></REVAVProject>", 4,
         "This is an old Tavrin Project, Channel Names are missing?The program cannon convert such Projects, please "
         "update Your Mixer Firmware !\n"},
        {"number too large", "<REVAVProject><TrackList><Track Name=\"Ch 99999999999\" FriendlyName=\"x\"/></TrackList></REVAVProject>",
         1, "\"99999999999\" is an invalid integer\n"},
        {"malformed", "<REVAVProject>", 1, "no element found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = Write("case.xml", c.xml);
        const CliRun run = Cli("convert " + ShellQuote(file.string()));
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().rfind("Tavrin-Converter-Logfile", 0), std::string::npos);
    }
    const CliRun missing = Cli("convert " + ShellQuote((dir_ / "none.xml").string()));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tavrin-convert: " + (dir_ / "none.xml").string() + ": No such file or directory\n");
}

TEST_F(CliTest, ConversionThatLeftRegionFilesBehindSavesTheLogAndExitsWithFive)
{
    const auto file = Write("song/project.xml", "<REVAVProject><TrackList>"
                                                "<Track Name=\"Ch 1\" FriendlyName=\"Kick\"><Region Name=\"Region_1.wav\"/>"
                                                "<Region Name=\"Region_2.wav\"/></Track>"
                                                "<Track Name=\"..\" FriendlyName=\"Up\"/>"
                                                "</TrackList></REVAVProject>");
    Write("song/Ch1/Region_1.wav", "one");
    Write("song/Ch1/Region_2.wav", "two");
    Write("song/001/01 Kick_1.wav", "already there");
    const CliRun run = Cli("convert " + ShellQuote(file.string()));
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.err, "tavrin-convert: " + file.string() + ": 2 region files or tracks were not converted; see the log\n");
    EXPECT_NE(run.out.find("NotMoved :  \"Region_1.wav\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("UnsafeName :  \"..\""), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(dir_ / "song/Ch1/Region_1.wav"), "one");
    EXPECT_EQ(ReadFile(dir_ / "song/002/01 Kick_2.wav"), "two");
    int logs = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "song"))
        logs += entry.path().filename().string().rfind("Tavrin-Converter-Logfile ", 0) == 0;
    EXPECT_EQ(logs, 1);
}

TEST_F(CliTest, CommandLineConventions)
{
    const CliRun version = Cli("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tavrin-convert V 1.02\n");

    const CliRun help = Cli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tavrin-convert COMMAND [OPTIONS] FILE"), std::string::npos);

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
    const fs::path copy = dir_ / "demo";
    fs::copy(fs::path(TAVRIN_EXAMPLES_DIR) / "demo-project", copy, fs::copy_options::recursive);
    const CliRun run = Cli("convert " + ShellQuote((copy / "DemoSong.xml").string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("FileNotFound"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Folder not found"), std::string::npos) << run.out;
    for (const char* track : {"Ch1", "Ch2", "Ch3", "Ch4"})
        EXPECT_FALSE(fs::exists(copy / track)) << track;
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
    for (int i = 0; i < 20000; ++i)
        many += "<item/>";
    const auto file = Write("many.xml", many + "</r>");
    const std::string exe = TAVRIN_CONVERT_EXE;
    const std::string err = (dir_ / "err.txt").string();
    const int full = std::system((ShellQuote(exe) + " tree " + ShellQuote(file.string()) + " >/dev/full 2>" +
                                  ShellQuote(err))
                                     .c_str());
    EXPECT_TRUE(WIFEXITED(full) && WEXITSTATUS(full) == 1);
    EXPECT_EQ(ReadFile(err), "tavrin-convert: standard output: No space left on device\n");
    const int closed = std::system(("bash -c " + ShellQuote("set -o pipefail; " + ShellQuote(exe) + " tree " +
                                                            ShellQuote(file.string()) + " 2>" + ShellQuote(err) +
                                                            " | head -c 1 >/dev/null"))
                                       .c_str());
    EXPECT_TRUE(WIFEXITED(closed) && WEXITSTATUS(closed) == 1);
    EXPECT_EQ(ReadFile(err), "tavrin-convert: standard output: Broken pipe\n");
#endif
}

} // namespace
