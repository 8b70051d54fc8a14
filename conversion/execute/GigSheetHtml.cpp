/*
 * Turns a gig sheet into one HTML page: a table with a row for each track and a column for each
 * take folder, its cells showing waveform, duration, peak and flags. GigSheetHtml first collects
 * the sorted columns and counts the flags, then writes head, summary, legend and grid in that
 * order into one string that AppendTake also appends to. The table kFlags drives the counts, the
 * legend and the labels in the cells, while its class names tie them to CellClass and the style
 * sheet. Text from the sheet passes through GigSheetEscape before it reaches the markup; the fixed
 * words and numbers go in directly.
 */
#include "GigSheetHtml.h"

#include "EscapeControls.h"
#include "XmlText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace tavrin {

namespace {

bool Noncharacter(char32_t code)
{
    // The mask ignores the lowest bit and the plane, so it catches the last two code points of
    // each plane: 0xFFFE and 0xFFFF, 0x1FFFE and 0x1FFFF, and so on.
    return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

// A region folder's place among the columns: by number ("999" before
// "1000"), the empty one last.
bool ColumnBefore(const std::string& a, const std::string& b)
{
    // When just one name is empty, a comes first only if b is the empty one. Two empty names fall
    // through and compare as equal, which std::sort needs of its ordering.
    if (a.empty() != b.empty())
        return b.empty();
    // The shorter name goes first and equal lengths compare as text. That is number order as long
    // as the names have no leading zeros: "0999" would land after "1000"'s shorter neighbours,
    // among the four-character names.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The format must hold exactly one conversion, for a double. Text beyond 63 characters is cut off
// by snprintf.
std::string Number(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "0:03:25.4", as the levels table shows a duration.
std::string Duration(double seconds)
{
    // Rounds down to whole tenths before splitting, so that no part can round up to 60: 205.47 s
    // gives 2054 tenths, total 205, and so 0:03:25.4. Negative input counts as zero; a NaN would
    // pass through std::max, but AppendTake's test for seconds >= 0 keeps it out.
    const auto tenths = static_cast<unsigned long long>(std::floor(std::max(seconds, 0.0) * 10.0));
    const unsigned long long total = tenths / 10;
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu", total / 3600, total / 60 % 60, total % 60,
                  tenths % 10);
    return text;
}

// "-6.02 dBFS", "0.00 dBFS" a hair below full scale, "-inf dBFS" for
// digital silence.
std::string Peak(double db)
{
    // Either infinity and NaN take this way out, so printf's own spellings of them never reach the
    // page.
    if (std::isinf(db) || std::isnan(db))
        return "-inf dBFS";
    // Without the replacement a value such as -0.003 would print as "-0.00". Values above zero
    // keep their figure, so floats beyond full scale show as for example "1.50 dBFS".
    return Number("%.2f dBFS", db > -0.005 && db < 0 ? 0.0 : db);
}

// One kind of mark a take can carry. `set` points at the take's bool, so loops over kFlags can
// test each flag without naming it. A new flag also needs its klass in CellClass's list, or it
// never colours a cell, and rules for it in kStyle.
struct Flag {
    const char* word;  // as the levels table says it
    const char* klass; // its CSS class
    const char* legend;
    bool GigSheetTake::*set;
};

// In the order the levels table tells them. A cell takes the colour of its
// first flag in kColourOrder.
const Flag kFlags[] = {
    {"silent", "silent", "every channel below -60 dBFS: a spare channel, or one not connected",
     &GigSheetTake::silent},
    {"clipped", "clipped", "runs of samples at full scale (or floats beyond it)", &GigSheetTake::clipped},
    {"cut short", "cutshort", "the header was never finished: the recording was cut short",
     &GigSheetTake::cutShort},
    {"other rate", "otherrate", "another sample rate than most files of the take: a DAW plays it at the wrong speed",
     &GigSheetTake::otherRate},
    {"other length", "otherlength", "more than a second longer or shorter than most files of the take",
     &GigSheetTake::otherLength},
};

// Which flag colours a cell: the one that matters most first.
const char* CellClass(const GigSheetTake& take)
{
    // Comes before the flags: a take with no levels but a stated reason is coloured for that, even
    // if flags are set too. Those flags still appear as labels in the cell.
    if (!take.hasLevels && take.state != "")
        return take.state == "not reached" ? "unknown" : "missing";
    // The outer list sets the priority, not the order of kFlags: a take both silent and at another
    // rate gets "otherrate". The comparison goes through string_view because == on two char
    // pointers would compare addresses, not text.
    for (const char* klass : {"clipped", "cutshort", "otherrate", "otherlength", "silent"})
        for (const Flag& flag : kFlags)
            if (std::string_view(flag.klass) == klass && take.*flag.set)
                return klass;
    // No rule in kStyle names "plain", so such a cell keeps the page's white background.
    return "plain";
}

// The class names here must match those written by CellClass, kFlags, AppendTake and GigSheetHtml.
// The print rules ask the browser to keep the background colours, which it may otherwise drop, and
// repeat the table head on each page instead of letting it stick. The text must not contain a
// closing parenthesis followed directly by a double quote, which would end the raw string.
const char* const kStyle = R"(:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 16px; background: #fff; color: #111; font: 13px/1.35 "DejaVu Sans", Verdana, Arial, sans-serif; }
h1 { font-size: 20px; margin: 0 0 4px; }
p.where { margin: 0 0 8px; color: #333; word-break: break-all; }
p.counts { margin: 0 0 8px; }
ul.legend { list-style: none; margin: 0 0 12px; padding: 0; display: flex; flex-wrap: wrap; gap: 6px 14px; }
ul.legend li { display: flex; align-items: center; gap: 6px; }
table.grid { border-collapse: collapse; }
.grid th, .grid td { border: 1px solid #888; padding: 3px 4px; vertical-align: top; text-align: left; }
.grid thead th { background: #e8e8e8; position: sticky; top: 0; z-index: 1; }
.grid th.number { text-align: right; font-variant-numeric: tabular-nums; }
.grid td.channel { min-width: 8em; max-width: 14em; overflow-wrap: anywhere; font-weight: bold; }
.grid td.take { width: 11.5em; min-width: 11.5em; max-width: 11.5em; }
.grid td.none { background: #fafafa; }
svg.wave { display: block; width: 100%; height: 34px; background: #fff; border: 1px solid #bbb; }
svg.wave line { stroke: #999; stroke-width: 0.6; }
svg.wave path { fill: #2f4f6f; }
.figures { display: flex; flex-wrap: wrap; justify-content: space-between; column-gap: 4px; font-size: 12px; font-variant-numeric: tabular-nums; margin-top: 2px; }
.figures span { white-space: nowrap; }
.flags { margin-top: 2px; }
.flag { display: inline-block; border: 1px solid; border-radius: 3px; padding: 0 3px; margin: 1px 2px 0 0; font-size: 11px; background: #fff; }
.swatch { display: inline-block; width: 26px; height: 16px; border: 2px solid; }
.name { font-size: 11px; color: #444; overflow-wrap: anywhere; }
.why { font-size: 11px; overflow-wrap: anywhere; }
td.silent, .swatch.silent { background: #dcdcdc; }
td.silent svg.wave path { fill: #888; }
.flag.silent, .swatch.silent { border-color: #555; color: #333; }
td.clipped, .swatch.clipped { background: #ffc8c8; }
td.clipped svg.wave path { fill: #b00000; }
.flag.clipped, .swatch.clipped { border-color: #b00000; color: #900; }
td.cutshort, .swatch.cutshort { background: #ffdca8; }
.flag.cutshort, .swatch.cutshort { border-color: #b35c00; color: #8a4600; }
td.otherrate, .swatch.otherrate { background: #e4d4ff; }
.flag.otherrate, .swatch.otherrate { border-color: #5a2ca0; color: #4a1f8a; }
td.otherlength, .swatch.otherlength { background: #cfe2ff; }
.flag.otherlength, .swatch.otherlength { border-color: #1f4e9c; color: #173d7a; }
td.missing, .swatch.missing { background: #fff3b0; }
.swatch.missing { border-color: #8a7400; }
td.unknown { background: #f2f2f2; }
@media print {
  @page { size: landscape; margin: 10mm; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  body { margin: 0; font-size: 9pt; }
  .grid thead { display: table-header-group; }
  .grid thead th { position: static; }
  .grid tr, .grid td, .grid th, ul.legend li { break-inside: avoid; page-break-inside: avoid; }
}
)";

// Appends the content of one take to a cell that the caller has opened and will close, so several
// takes can be stacked in the same cell.
void AppendTake(const GigSheetTake& take, std::string& out)
{
    const std::string where = take.file.empty() ? take.name : take.file;
    out += "<div class=\"take-cell\" title=\"";
    out += GigSheetEscape(where);
    out += "\">";
    if (take.hasLevels) {
        // These are drawing units, not pixels: preserveAspectRatio="none" stretches the picture to
        // the cell's width and the height set in kStyle. The path must be made with the same two
        // numbers as the viewBox.
        constexpr int kWidth = 128;
        constexpr int kHeight = 32;
        out += "<svg class=\"wave\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
               "\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"waveform\"><line x1=\"0\" y1=\"" +
               std::to_string(kHeight / 2) + "\" x2=\"" + std::to_string(kWidth) + "\" y2=\"" +
               std::to_string(kHeight / 2) + "\"/>";
        // Empty when the overview holds no pairs; then the centre line alone is drawn.
        const std::string path = WaveformPath(take.overview, kWidth, kHeight);
        if (!path.empty())
            out += "<path d=\"" + path + "\"/>";
        out += "</svg>";
    }
    // Both spans are written even when empty, since the row spreads its items apart: the peak
    // stays on the right when the duration, negative for unknown, is left blank.
    out += "<div class=\"figures\"><span class=\"duration\">";
    out += take.seconds >= 0 ? Duration(take.seconds) : "";
    out += "</span><span class=\"peak\">";
    out += take.hasLevels ? Peak(take.peakDb) : "";
    out += "</span></div>";
    std::string flags;
    for (const Flag& flag : kFlags)
        if (take.*flag.set) {
            flags += "<span class=\"flag " + std::string(flag.klass) + "\">" + flag.word;
            // Comparing member pointers picks out this one flag, whose label also gives the rate,
            // as in "other rate (44100 Hz)", when it is known.
            if (flag.set == &GigSheetTake::otherRate && take.sampleRate > 0)
                flags += " (" + std::to_string(take.sampleRate) + " Hz)";
            flags += "</span>";
        }
    if (!flags.empty())
        out += "<div class=\"flags\">" + flags + "</div>";
    if (!take.hasLevels && !take.state.empty()) {
        out += "<div class=\"why\"><strong>" + GigSheetEscape(take.state) + "</strong>";
        if (!take.why.empty())
            out += ": " + GigSheetEscape(take.why);
        out += "</div>";
    }
    out += "<div class=\"name\">" + GigSheetEscape(where) + "</div>";
    out += "</div>";
}

} // namespace

// Makes raw text fit for HTML content and for quoted attribute values, escaping both kinds of
// quote. Control characters are dealt with first, on the raw bytes; the result is then walked one
// UTF-8 sequence at a time.
std::string GigSheetEscape(std::string_view raw)
{
    const std::string text = EscapeControls(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(std::string_view(text).substr(i), code);
        // Not a valid sequence: one byte is replaced and decoding starts again at the next, so
        // valid text after a bad byte is kept.
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            ++i;
            continue;
        }
        switch (code) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (Noncharacter(code))
                out += "\xEF\xBF\xBD";
            else
                out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::vector<std::string> GigSheetColumns(const GigSheet& sheet)
{
    std::vector<std::string> columns;
    for (const GigSheetTrack& track : sheet.tracks)
        for (const GigSheetTake& take : track.takes)
            columns.push_back(take.column);
    // Sorting must come first, as std::unique drops only neighbouring duplicates. Takes in "1000",
    // "999", "" and "999" give the columns "999", "1000", "".
    std::sort(columns.begin(), columns.end(), ColumnBefore);
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

// Merges all channels into one outline, as the data of an SVG path in a box of width by height.
// Returns an empty string when there is nothing to draw.
std::string WaveformPath(const std::vector<std::vector<audio::MinMax>>& overview, int width, int height)
{
    // The longest channel sets the time scale; a shorter one adds nothing past its end.
    std::size_t pairs = 0;
    for (const auto& channel : overview)
        pairs = std::max(pairs, channel.size());
    if (pairs == 0 || width <= 0 || height <= 0)
        return {};
    // Never more stretches than pairs: 1000 pairs at width 128 are gathered into 128 stretches,
    // while 50 pairs make 50 stretches, each 2.56 units wide.
    const std::size_t stretches = std::min<std::size_t>(pairs, static_cast<std::size_t>(width));
    std::vector<double> lows(stretches, 0.0), highs(stretches, 0.0);
    for (std::size_t s = 0; s < stretches; ++s) {
        // Multiplying before dividing spreads the remainder and leaves no gap between stretches.
        // With 1000 pairs in 128 stretches the first takes pairs 0 to 6, the second 7 to 14 and
        // the last 992 to 999.
        const std::size_t begin = s * pairs / stretches;
        const std::size_t end = std::max(begin + 1, (s + 1) * pairs / stretches);
        double low = 0, high = 0;
        // The first pair sets both bounds, so a stretch lying wholly above or below zero is not
        // stretched to include it.
        bool any = false;
        for (const auto& channel : overview)
            for (std::size_t p = begin; p < end && p < channel.size(); ++p) {
                // NaN and infinity count as zero; a NaN would otherwise upset the comparisons and
                // could end up as text in the path.
                const double min = std::isfinite(channel[p].min) ? channel[p].min : 0.0;
                const double max = std::isfinite(channel[p].max) ? channel[p].max : 0.0;
                low = any ? std::min(low, min) : min;
                high = any ? std::max(high, max) : max;
                any = true;
            }
        // Puts the two bounds in order, should a pair hold them swapped, and keeps samples beyond
        // full scale inside the box.
        lows[s] = std::clamp(std::min(low, high), -1.0, 1.0);
        highs[s] = std::clamp(std::max(low, high), -1.0, 1.0);
    }
    const double middle = height / 2.0;
    const double step = static_cast<double>(width) / static_cast<double>(stretches);
    // SVG's y grows downwards, hence the subtraction: at height 32 the value 1 lands at 0.0, 0 at
    // 16.0 and -1 at 32.0.
    const auto y = [middle](double value) { return Number("%.1f", middle - value * middle); };
    const auto x = [step](std::size_t s, double offset) { return Number("%.2f", (s + offset) * step); };
    // The top edge left to right through each stretch's highest, then the
    // bottom edge back through its lowest: a filled envelope, at least a
    // hair thick so that a quiet take still shows.
    std::string path;
    for (std::size_t s = 0; s < stretches; ++s) {
        // The minimum of 0.04 is 0.64 units at height 32: for silence the top edge runs at 15.4
        // and the bottom edge at 16.0.
        const double high = std::max(highs[s], lows[s] + 0.04);
        path += (s == 0 ? "M" : "L") + x(s, 0) + " " + y(high) + "L" + x(s, 1) + " " + y(high);
    }
    // The index is unsigned, so it is tested before it is lowered; this visits stretches - 1 down
    // to 0 and then stops.
    for (std::size_t s = stretches; s-- > 0;)
        path += "L" + x(s, 1) + " " + y(lows[s]) + "L" + x(s, 0) + " " + y(lows[s]);
    return path + "Z";
}

std::string GigSheetHtml(const GigSheet& sheet)
{
    const std::vector<std::string> columns = GigSheetColumns(sheet);
    std::size_t takes = 0, flagged = 0, unknown = 0;
    std::map<std::string, std::size_t> counts;
    for (const GigSheetTrack& track : sheet.tracks)
        for (const GigSheetTake& take : track.takes) {
            ++takes;
            bool any = false;
            for (const Flag& flag : kFlags)
                if (take.*flag.set) {
                    ++counts[flag.word];
                    any = true;
                }
            // Counts a take once however many flags it has, whereas `counts` rises for each flag.
            // A take both clipped and cut short adds one here and one to each word, so the words
            // can add up to more than "to look at".
            flagged += any;
            unknown += !take.hasLevels;
        }

    // Escaped once here for both the title and the heading; escaping it again would show the
    // entities as text.
    const std::string project = GigSheetEscape(sheet.project);
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be fetched: the page stands alone, offline and printed.
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<meta name=\"generator\" content=\"Tavrin Project Converter\">\n";
    out += "<title>" + project + " \xE2\x80\x94 gig sheet</title>\n";
    out += "<style>\n" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    out += "<h1>Gig sheet: " + project + "</h1>\n";
    out += "<p class=\"where\">" + GigSheetEscape(sheet.projectFolder) + "</p>\n";
    // "Takes" are the distinct columns and "files" the single entries: two tracks recorded in the
    // same three folders read "2 tracks, 3 takes, 6 files".
    out += "<p class=\"counts\">" + std::to_string(sheet.tracks.size()) + " track" +
           (sheet.tracks.size() == 1 ? "" : "s") + ", " + std::to_string(columns.size()) + " take" +
           (columns.size() == 1 ? "" : "s") + ", " + std::to_string(takes) + " file" + (takes == 1 ? "" : "s") +
           "; " + std::to_string(flagged) + " to look at";
    for (const Flag& flag : kFlags)
        if (counts[flag.word] > 0)
            out += ", " + std::to_string(counts[flag.word]) + " " + flag.word;
    if (unknown > 0)
        out += "; " + std::to_string(unknown) + " without levels";
    out += "</p>\n<ul class=\"legend\">\n";
    // The legend lists every flag, also those no take has, unlike the counts above it.
    for (const Flag& flag : kFlags)
        out += "<li><span class=\"swatch " + std::string(flag.klass) + "\"></span><span class=\"flag " +
               std::string(flag.klass) + "\">" + flag.word + "</span> " + flag.legend + "</li>\n";
    out += "<li><span class=\"swatch missing\"></span>missing or not read: no levels</li>\n</ul>\n";

    out += "<table class=\"grid\">\n<thead>\n<tr><th class=\"number\" scope=\"col\">Ch</th><th "
           "scope=\"col\">Channel</th>";
    for (const std::string& column : columns)
        out += "<th scope=\"col\">" + (column.empty() ? std::string("No take folder") : "Take " + GigSheetEscape(column)) +
               "</th>";
    out += "</tr>\n</thead>\n<tbody>\n";
    for (const GigSheetTrack& track : sheet.tracks) {
        out += "<tr><th class=\"number\" scope=\"row\">" + std::to_string(track.number) + "</th><td class=\"channel\">" +
               GigSheetEscape(track.channel) + "</td>";
        for (const std::string& column : columns) {
            // A track can have several takes in one column, so all that match are gathered. The
            // pointers lead into `sheet`, which stays unchanged while the page is built.
            std::vector<const GigSheetTake*> here;
            for (const GigSheetTake& take : track.takes)
                if (take.column == column)
                    here.push_back(&take);
            // The empty cell has to be written, or the later takes of this row would slip under
            // the wrong column heads.
            if (here.empty()) {
                out += "<td class=\"none\"></td>";
                continue;
            }
            // The first take alone decides the cell's colour; the others still show their own
            // flags as labels.
            out += "<td class=\"take " + std::string(CellClass(*here.front())) + "\">";
            for (const GigSheetTake* take : here)
                AppendTake(*take, out);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n</body>\n</html>\n";
    return out;
}

} // namespace tavrin
