// The gig sheet as a person sees it: tavrin-convert levels --html on a
// project of takes sox makes (a silent track, a clipped take, a take at
// another rate, a channel name with markup in it), the page rendered by
// headless Chromium (Debian's chromium, no network, a fresh profile). Its
// screenshot is looked at (tools/png-boxes.py): the grid's header band,
// the silent row's grey across both takes, the clipped take's red below it
// in the first take's column, the other rate's violet in the second take's
// column below that; its print (to PDF, read back by pdftotext) holds the
// names and figures, the markup as text. The page names no address, and
// the card is not written. Skipped, saying why, without chromium, sox,
// pdftotext or python3.

#include "AudioTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

const std::string kProjectXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<REVAVProject>
  <TrackList>
    <Track Name="Ch 1" FriendlyName="Room"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 2" FriendlyName="Kick &amp; &quot;Sub&quot;"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
    <Track Name="Ch 3" FriendlyName="Vox &lt;script&gt;document.body.innerHTML=''&lt;/script&gt;"><Region Name="Region_1.wav"/><Region Name="Region_2.wav"/></Track>
  </TrackList>
</REVAVProject>
)";

// A colour's filled area in a screenshot (png-boxes.py).
struct Box {
    long count = 0;
    int left = -1, top = -1, right = -1, bottom = -1;
};

struct Picture {
    int width = 0, height = 0;
    long other = 0;   // pixels that are not white
    long colours = 0; // different colours
    std::map<std::string, Box> boxes;
};

class GigSheetPageTest : public test::TempDirTest {
protected:
    static std::string U8(const fs::path& path) { return test::U8(path); }

    // Why the test cannot run here, or empty.
    static std::string Missing()
    {
        for (const char* tool : {"chromium", "sox", "pdftotext", "python3"})
            if (!test::tools::Installed(tool))
                return std::string(tool) + " is not installed (tools/setup.sh: PAGE_PACKAGES, AUDIO_PACKAGES)";
        return {};
    }

    bool MakeProject()
    {
        test::WriteBytes(PathOf("card/Song.xml"), kProjectXml);
        const std::string sox = "sox -D -n ";
        return test::tools::MakeEach({
            {PathOf("card/Ch1/Region_1.wav"), sox + "-r 48000 -b 16 %s synth 1 sine 1000 vol 0"},
            {PathOf("card/Ch1/Region_2.wav"), sox + "-r 48000 -b 16 %s synth 2 sine 1000 vol 0"},
            {PathOf("card/Ch2/Region_1.wav"), sox + "-r 48000 -b 24 %s synth 1 square 100"},
            {PathOf("card/Ch2/Region_2.wav"), sox + "-r 48000 -b 24 %s synth 2 sine 60 vol -12dB"},
            {PathOf("card/Ch3/Region_1.wav"), sox + "-r 48000 -b 24 -c 2 %s synth 1 sine 440 sine 1000 vol -6dB"},
            {PathOf("card/Ch3/Region_2.wav"), sox + "-r 44100 -b 24 %s synth 2 sine 300 vol -10dB"},
        });
    }

    // Headless Chromium on `page` with `what` (--screenshot=..., --print-to-pdf=...):
    // no network, no first-run work, a profile of its own.
    void Chromium(const fs::path& page, const std::string& what, const std::string& name)
    {
        const fs::path profile = PathOf("profile-" + name);
        const std::string command =
            "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
            "--disable-background-networking --disable-component-update --disable-sync --user-data-dir=" +
            test::ShellQuote(U8(profile)) + " " + what + " " + test::ShellQuote("file://" + U8(page)) + " >" +
            test::ShellQuote(U8(PathOf(name + ".log"))) + " 2>&1 </dev/null";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << test::ReadBytes(PathOf(name + ".log"));
    }

    Picture Look(const fs::path& png, const std::vector<std::string>& colours, int below = 0)
    {
        std::string command = "python3 " + test::ShellQuote(std::string(TAVRIN_SOURCE_DIR) + "/tools/png-boxes.py") +
                              " --below " + std::to_string(below) + " " + test::ShellQuote(U8(png));
        for (const std::string& colour : colours)
            command += " " + colour;
        const auto output = test::tools::Output(command);
        Picture picture;
        if (!output) {
            ADD_FAILURE() << "png-boxes.py failed on " << png;
            return picture;
        }
        std::istringstream in(*output);
        for (std::string word; in >> word;) {
            if (word == "size")
                in >> picture.width >> picture.height;
            else if (word == "other")
                in >> picture.other;
            else if (word == "colours")
                in >> picture.colours;
            else {
                Box box;
                in >> box.count >> box.left >> box.top >> box.right >> box.bottom;
                picture.boxes[word] = box;
            }
        }
        return picture;
    }
};

// The cells' colours (execute/GigSheetHtml.cpp's style sheet).
const std::string kHeader = "e8e8e8";
const std::string kSilent = "dcdcdc";
const std::string kClipped = "ffc8c8";
const std::string kOtherRate = "e4d4ff";

TEST_F(GigSheetPageTest, ChromiumShowsTheGridAndPrintsIt)
{
    if (const std::string why = Missing(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(MakeProject());
    const test::TreeSnapshot card = test::SnapshotTree(PathOf("card"));
    const fs::path page = PathOf("out/Song sheet.html");
    fs::create_directories(page.parent_path());
    const test::ToolRun run =
        test::RunTool("levels --html " + test::ShellQuote(U8(page)) + " " + test::ShellQuote(U8(PathOf("card/Song.xml"))),
                      Root(), "XDG_CACHE_HOME=" + test::ShellQuote(U8(PathOf("cache"))));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("gig sheet written to " + U8(page)), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Peak dBFS"), std::string::npos) << "the table as ever";
    EXPECT_EQ(test::SnapshotTree(PathOf("card")), card) << "the card was written";
    const std::string html = test::ReadBytes(page);
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);

    // The screenshot: a page, not a blank one, with the grid where it belongs.
    Chromium(page, "--screenshot=" + test::ShellQuote(U8(PathOf("shot.png"))) + " --window-size=1200,900", "shot");
    ASSERT_TRUE(fs::is_regular_file(PathOf("shot.png")));
    const Picture whole = Look(PathOf("shot.png"), {kHeader});
    EXPECT_EQ(whole.width, 1200);
    EXPECT_EQ(whole.height, 900);
    EXPECT_GT(whole.other, 20000) << "a blank page";
    EXPECT_GT(whole.colours, 50) << "no text, no picture";
    const Box header = whole.boxes.at(kHeader);
    ASSERT_GT(header.top, 0) << "no header row of the grid";
    // Below the legend (whose swatches have the cells' colours): the grid.
    const Picture grid = Look(PathOf("shot.png"), {kSilent, kClipped, kOtherRate}, header.bottom + 1);
    const Box silent = grid.boxes.at(kSilent);
    const Box clipped = grid.boxes.at(kClipped);
    const Box otherRate = grid.boxes.at(kOtherRate);
    for (const auto& [name, box] : {std::pair {"silent", silent}, {"clipped", clipped}, {"other rate", otherRate}})
        ASSERT_GT(box.count, 1000) << name << " cells not coloured";
    // Room, the first row: silent in both takes.
    EXPECT_LE(silent.top, header.bottom + 4);
    EXPECT_GT(silent.right - silent.left, 2 * (clipped.right - clipped.left)) << "both takes of Room";
    // Kick's first take below it, in the first take's column.
    EXPECT_GE(clipped.top, silent.bottom - 2);
    EXPECT_NEAR(clipped.left, silent.left, 3);
    EXPECT_LT(clipped.right, silent.right - 50);
    // Vox's second take below that, in the second take's column.
    EXPECT_GE(otherRate.top, clipped.bottom - 2);
    EXPECT_GT(otherRate.left, clipped.right - 3);
    EXPECT_NEAR(otherRate.right, silent.right, 3);

    // The print: every name and figure as text, the markup of a name too.
    Chromium(page, "--no-pdf-header-footer --print-to-pdf=" + test::ShellQuote(U8(PathOf("print.pdf"))), "print");
    const auto text = test::tools::Output("pdftotext -layout " + test::ShellQuote(U8(PathOf("print.pdf"))) + " -");
    ASSERT_TRUE(text.has_value());
    for (const char* words : {"Gig sheet: Song", "Room", "Kick & \"Sub\"", "<script>document.bod",
                              "Take 001", "Take 002", "-inf dBFS", "0.00 dBFS", "-6.00 dBFS", "0:00:01.0", "0:00:02.0",
                              "clipped", "silent", "other rate (44100"})
        EXPECT_NE(text->find(words), std::string::npos) << words << " not in the print:\n" << *text;
}

// --html - writes the page to standard output instead of the table; a file
// in the project folder is refused, and nothing is written there.
TEST_F(GigSheetPageTest, ToStandardOutputAndNeverOnTheCard)
{
    if (!test::tools::Installed("sox"))
        GTEST_SKIP() << "sox is not installed";
    ASSERT_TRUE(MakeProject());
    const test::TreeSnapshot card = test::SnapshotTree(PathOf("card"));
    const std::string cache = "XDG_CACHE_HOME=" + test::ShellQuote(U8(PathOf("cache")));
    const std::string project = test::ShellQuote(U8(PathOf("card/Song.xml")));
    const test::ToolRun out = test::RunTool("levels -q --html - " + project, Root(), cache);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(out.out.starts_with("<!DOCTYPE html>")) << out.out.substr(0, 200);
    EXPECT_TRUE(out.out.ends_with("</html>\n"));
    EXPECT_EQ(out.out.find("Peak dBFS"), std::string::npos) << "no table beside the page";
    for (const char* inside : {"card/sheet.html", "card/Ch1/sheet.html", "card/Ch1/../sheet.html"}) {
        const test::ToolRun refused =
            test::RunTool("levels --html " + test::ShellQuote(U8(PathOf(inside))) + " " + project, Root(), cache);
        EXPECT_EQ(refused.status, 1) << inside;
        EXPECT_NE(refused.err.find("it lies in the project folder, which is never written"), std::string::npos)
            << refused.err;
    }
    const test::ToolRun both = test::RunTool("levels --json --html - " + project, Root(), cache);
    EXPECT_EQ(both.status, 2);
    const test::ToolRun two = test::RunTool("levels --html x.html " + project + " " + project, Root(), cache);
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.err.find("--html writes the gig sheet of one project file"), std::string::npos) << two.err;
    EXPECT_EQ(test::SnapshotTree(PathOf("card")), card) << "the card was written";
}

#endif

} // namespace
} // namespace tavrin
