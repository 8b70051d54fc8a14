// The gig sheet's page as text (execute/GigSheetHtml): its structure (one
// well-formed HTML5 document, every element closed in order, a row per
// track and a cell per take column), nothing it could fetch, the print
// style sheet, and every name from the project escaped: a project file is
// hostile input, its names may hold markup, quotes, controls, bidirectional
// overrides and bytes that are no UTF-8.

#include "GigSheetHtml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavrin {
namespace {

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Whether `text` is valid UTF-8 (no overlong form, no surrogate).
bool ValidUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size() || (n == 2 && c < 0xC2))
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

// The elements of an HTML document opened and closed in order: the void
// elements and self-closed SVG ones need no end tag. Empty when they are;
// what went wrong otherwise.
std::string Unbalanced(const std::string& html)
{
    static const std::vector<std::string> kVoid = {"meta", "br", "img", "link", "input", "hr", "wbr"};
    std::vector<std::string> open;
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        if (html.compare(at, 2, "<!") == 0)
            continue; // the doctype
        const std::size_t end = html.find('>', at);
        if (end == std::string::npos)
            return "a tag that never ends";
        const std::string tag = html.substr(at + 1, end - at - 1);
        const bool closing = tag.starts_with("/");
        std::string name = tag.substr(closing ? 1 : 0);
        name = name.substr(0, name.find_first_of(" \n/"));
        if (closing) {
            if (open.empty() || open.back() != name)
                return "</" + name + "> closes " + (open.empty() ? std::string("nothing") : "<" + open.back() + ">");
            open.pop_back();
        } else if (!tag.ends_with("/") && std::find(kVoid.begin(), kVoid.end(), name) == kVoid.end()) {
            open.push_back(name);
        }
        if (name == "style" && !closing) {
            // Its text is CSS, not markup.
            const std::size_t close = html.find("</style>", end);
            if (close == std::string::npos)
                return "<style> never closed";
            at = close - 1;
        }
    }
    return open.empty() ? std::string() : "<" + open.back() + "> never closed";
}

GigSheetTake Take(const std::string& column, const std::string& file)
{
    GigSheetTake take;
    take.name = "Region_1.wav";
    take.file = file;
    take.column = column;
    take.hasLevels = true;
    take.seconds = 65.25;
    take.peakDb = -6.02;
    take.sampleRate = 48000;
    take.overview = {std::vector<audio::MinMax>(256, {-0.5f, 0.5f})};
    return take;
}

// A project whose every name is hostile.
GigSheet HostileSheet()
{
    GigSheet sheet;
    sheet.project = "Gig <b>&amp; \"Tour\" 'x'";
    sheet.projectFolder = "/media/card/<script>/";
    GigSheetTrack room{1, "<script>alert(\"x\")</script> & 'q'", {}};
    room.takes.push_back(Take("1", "1/01 <img src=x onerror=alert(1)>_1.wav"));
    room.takes.back().silent = true;
    room.takes.back().peakDb = -std::numeric_limits<double>::infinity();
    GigSheetTrack kick{2, "Kick \x1B[31m red \xE2\x80\xAE evil \xFF\xFE end", {}};
    kick.takes.push_back(Take("1", "1/02 Kick_1.wav"));
    kick.takes.back().clipped = true;
    kick.takes.back().peakDb = -0.001;
    kick.takes.back().overview = {std::vector<audio::MinMax>(256, {-1.0f, 1.0f})};
    kick.takes.push_back(Take("10", "10/02 Kick_10.wav"));
    kick.takes.back().otherRate = true;
    kick.takes.back().sampleRate = 44100;
    GigSheetTrack vox{3, "Vox \xEF\xB7\x90", {}};
    GigSheetTake missing;
    missing.name = "Region_2.wav\"><script>";
    missing.column = "2";
    missing.state = "missing";
    missing.why = "not in its track folder nor at its converted name";
    vox.takes.push_back(missing);
    GigSheetTake unsafe = missing;
    unsafe.column = "";
    unsafe.name = "../../etc/passwd";
    vox.takes.push_back(unsafe);
    sheet.tracks = {room, kick, vox};
    return sheet;
}

TEST(GigSheetTest, EveryNameIsEscaped)
{
    const std::string html = GigSheetHtml(HostileSheet());
    // No markup of a name's makes it into the page as markup.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;q&#39;"), std::string::npos);
    EXPECT_NE(html.find("Gig sheet: Gig &lt;b&gt;&amp;amp; &quot;Tour&quot; &#39;x&#39;</h1>"), std::string::npos);
    EXPECT_NE(html.find("title=\"1/01 &lt;img src=x onerror=alert(1)&gt;_1.wav\""), std::string::npos);
    EXPECT_NE(html.find("Region_2.wav&quot;&gt;&lt;script&gt;"), std::string::npos);
    // Controls and overrides shown as escapes, what is no UTF-8 as U+FFFD.
    EXPECT_EQ(html.find('\x1B'), std::string::npos);
    EXPECT_NE(html.find("Kick \\x1B[31m red \\u202E evil \xEF\xBF\xBD\xEF\xBF\xBD end"), std::string::npos);
    EXPECT_NE(html.find("Vox \xEF\xBF\xBD</td>"), std::string::npos) << "a noncharacter";
    EXPECT_TRUE(ValidUtf8(html));
    for (const char c : html)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
}

TEST(GigSheetTest, EscapeAlone)
{
    EXPECT_EQ(GigSheetEscape("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&#39;");
    EXPECT_EQ(GigSheetEscape("Gr\xC3\xBC\xC3\x9F" "e"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(GigSheetEscape("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "an overlong form";
    EXPECT_EQ(GigSheetEscape("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "a surrogate";
    EXPECT_EQ(GigSheetEscape("tab\there"), "tab\\there");
    EXPECT_EQ(GigSheetEscape("\xEF\xBF\xBF"), "\xEF\xBF\xBD") << "U+FFFF";
}

TEST(GigSheetTest, OneWellFormedPageThatFetchesNothing)
{
    const std::string html = GigSheetHtml(HostileSheet());
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));
    EXPECT_EQ(Unbalanced(html), "");
    EXPECT_EQ(Count(html, "<html"), 1u);
    EXPECT_EQ(Count(html, "<title>"), 1u);
    EXPECT_EQ(Count(html, "<body>"), 1u);
    // Nothing it could load: no address, no reference, no script; and a
    // policy that allows nothing but its own style sheet.
    // (A name may say src=x: as text, escaped.)
    for (const char* word : {"http://", "https://", "//", " src=\"", " href=\"", "url(", "@import", "<script",
                             "<link", "<img", "<iframe", "<object", "@font-face"})
        EXPECT_EQ(html.find(word), std::string::npos) << word;
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "style-src 'unsafe-inline'\">"),
              std::string::npos);
    // Readable when printed: colours kept, the header row repeated, no cell
    // split across pages.
    const std::size_t print = html.find("@media print");
    ASSERT_NE(print, std::string::npos);
    const std::string printCss = html.substr(print, html.find("</style>") - print);
    EXPECT_NE(printCss.find("print-color-adjust: exact"), std::string::npos);
    EXPECT_NE(printCss.find("break-inside: avoid"), std::string::npos);
    EXPECT_NE(printCss.find("display: table-header-group"), std::string::npos);
}

TEST(GigSheetTest, TheGridHasARowPerTrackAndACellPerTake)
{
    const GigSheet sheet = HostileSheet();
    EXPECT_EQ(GigSheetColumns(sheet), (std::vector<std::string> {"1", "2", "10", ""}));
    const std::string html = GigSheetHtml(sheet);
    EXPECT_NE(html.find("<th scope=\"col\">Take 1</th><th scope=\"col\">Take 2</th><th scope=\"col\">Take 10</th>"
                        "<th scope=\"col\">No take folder</th>"),
              std::string::npos);
    EXPECT_EQ(Count(html, "<tr>"), 4u); // the header row and 3 tracks
    EXPECT_EQ(Count(html, "<th class=\"number\" scope=\"row\">"), 3u);
    // 3 tracks x 4 columns: 5 takes, 7 empty cells.
    EXPECT_EQ(Count(html, "<td class=\"take "), 5u);
    EXPECT_EQ(Count(html, "<td class=\"none\"></td>"), 7u);
    EXPECT_EQ(Count(html, "<svg class=\"wave\""), 3u) << "a waveform for each take with levels";
    // Each flagged cell coloured by its flag, the flags told in words.
    EXPECT_NE(html.find("<td class=\"take silent\">"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"take clipped\">"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"take otherrate\">"), std::string::npos);
    EXPECT_EQ(Count(html, "<td class=\"take missing\">"), 2u);
    EXPECT_NE(html.find("<span class=\"flag clipped\">clipped</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"flag otherrate\">other rate (44100 Hz)</span>"), std::string::npos);
    EXPECT_NE(html.find("<strong>missing</strong>: not in its track folder nor at its converted name"),
              std::string::npos);
    // Duration and peak as the levels table gives them.
    EXPECT_NE(html.find("<span class=\"duration\">0:01:05.2</span><span class=\"peak\">-6.02 dBFS</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<span class=\"peak\">0.00 dBFS</span>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"peak\">-inf dBFS</span>"), std::string::npos);
    // The legend names every flag.
    for (const char* flag : {"silent", "clipped", "cutshort", "otherrate", "otherlength"})
        EXPECT_NE(html.find(std::string("<li><span class=\"swatch ") + flag + "\">"), std::string::npos) << flag;
    EXPECT_NE(html.find("3 tracks, 4 takes, 5 files; 3 to look at, 1 silent, 1 clipped, 1 other rate; 2 without "
                        "levels"),
              std::string::npos);
}

TEST(GigSheetTest, TheWaveformIsTheEnvelopeOfItsChannels)
{
    EXPECT_EQ(WaveformPath({}, 128, 32), "");
    EXPECT_EQ(WaveformPath({{}}, 128, 32), "");
    // Two pairs, two channels: the envelope of both, full scale at the edges.
    const std::string path = WaveformPath({{{-0.25f, 0.5f}, {-1.0f, 0.0f}}, {{-0.5f, 1.0f}, {0.0f, 0.25f}}}, 4, 32);
    EXPECT_EQ(path, "M0.00 0.0L2.00 0.0L2.00 12.0L4.00 12.0L4.00 32.0L2.00 32.0L2.00 24.0L0.00 24.0Z");
    // More pairs than the width: resampled to it.
    const std::string wide = WaveformPath({std::vector<audio::MinMax>(256, {-0.5f, 0.5f})}, 128, 32);
    EXPECT_EQ(Count(wide, "L"), 128u * 4 - 1);
    // Silence still shows a hair; a NaN or a float beyond full scale stays in the box.
    EXPECT_EQ(WaveformPath({{{0.0f, 0.0f}}}, 1, 100), "M0.00 48.0L1.00 48.0L1.00 50.0L0.00 50.0Z");
    EXPECT_EQ(WaveformPath({{{-3.0f, std::nanf("")}}}, 1, 10), "M0.00 5.0L1.00 5.0L1.00 10.0L0.00 10.0Z");
}

} // namespace
} // namespace tavrin
