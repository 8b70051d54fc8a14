#pragma once

// The gig sheet: one self-contained HTML page of a project's takes, for the
// person after the show. A grid of tracks (rows: channel number and name)
// by takes (columns: the region folders, "001", "002", ...), each cell the
// take's waveform as inline SVG (drawn from its levels' overview of min/max
// pairs), its duration, its peak in dBFS and its flags (silent, clipped,
// cut short, other rate, other length), flagged cells coloured, with a
// legend. Nothing is fetched: no external style sheet, script, font or
// image, and a Content-Security-Policy that allows none; a print style
// sheet keeps the colours, repeats the header row and never splits a cell
// across pages. Every name from the project is escaped (GigSheetEscape):
// a project file is hostile input.
//
// A pure function of a small model (GigSheet), which the run layer fills
// from a levels run (run/GigSheet.h): tavrin-convert's `levels --html`, an
// export's --gig-sheet, and the desktop program alike.

#include "Levels.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The gig sheet's name in an export's copy (DEST/<project folder name>/).
// A file of ours by its name: an export that asks for it writes it anew
// (the name holds the old page or the new one, never a part); it is no
// copy of a file of the card, so it is in neither the export's manifest nor
// its checksum files, and the ASC MHL history ignores it (MhlText).
inline constexpr std::string_view kGigSheetName = "gig-sheet.html";

// What a cell shows of one take.
struct GigSheetTake {
    std::string name; // the region file's name as the project file gives it
    std::string file; // where it stands, "/" between steps; empty when nowhere
    // Its column: the region folder's name without its separator ("001");
    // empty for a take with no region folder (a name that would lead out of
    // the project folder), shown in a last column of its own.
    std::string column;
    bool hasLevels = false; // the figures and the overview below are known
    std::string state;      // without levels: "missing", "not read", "not reached"
    std::string why;        // and why, when known
    double seconds = -1;    // its duration; negative when unknown
    double peakDb = 0;      // the loudest channel's peak; minus infinity for digital silence
    std::uint32_t sampleRate = 0;
    bool silent = false;
    bool clipped = false;
    bool cutShort = false;
    bool otherRate = false;
    bool otherLength = false;
    // Each channel's overview (Levels.h): the cell draws their envelope, the
    // lowest min and the highest max of every stretch.
    std::vector<std::vector<audio::MinMax>> overview;
};

struct GigSheetTrack {
    std::int32_t number = 0;
    std::string channel;
    std::vector<GigSheetTake> takes; // in the project file's order
};

struct GigSheet {
    std::string project;       // the project's name ("DemoSong")
    std::string projectFolder; // where it was read, as shown under the title
    std::vector<GigSheetTrack> tracks; // in the project file's order
};

// The page, as UTF-8 text.
std::string GigSheetHtml(const GigSheet& sheet);

// `text` as HTML text or attribute value: &, <, >, " and ' as references;
// control characters and bidirectional overrides made visible as
// EscapeControls does; bytes that are no UTF-8, and noncharacters, as
// U+FFFD.
std::string GigSheetEscape(std::string_view text);

// The columns of the sheet in order: the region folders' names, by their
// numbers ("999" before "1000"), the empty one (no region folder) last.
std::vector<std::string> GigSheetColumns(const GigSheet& sheet);

// The SVG path of a waveform `width` units wide and `height` high (the
// middle line at height/2, full scale at the edges) from the channels'
// overviews: their envelope, resampled to at most `width` stretches. Empty
// when there is no overview.
std::string WaveformPath(const std::vector<std::vector<audio::MinMax>>& overview, int width, int height);

} // namespace tavrin
