#pragma once

// The gig sheet of a project (execute/GigSheetHtml.h: one self-contained
// HTML page of its tracks by takes, with waveforms, durations, peaks and
// flags) from a levels run (ReadProjectLevels): what `levels --html` writes
// and what an export with --gig-sheet writes into each copy. The page is
// made here, the one place that says what a take shows; the programs only
// say where it goes.

#include "GigSheetHtml.h"
#include "LevelsRun.h"

#include <string>
#include <string_view>

namespace tavrin {

// Why an export's copy gets no gig sheet though one was asked for: its
// project file bears the sheet's name (the page would replace its copy);
// the export did not go through; the levels' read was interrupted.
inline constexpr const char* kGigSheetNameTakenReason = "the project file bears the gig sheet's name";
inline constexpr const char* kGigSheetNoExportReason = "the export did not go through";
inline constexpr const char* kGigSheetInterruptedReason = "interrupted while the levels were read";

// Why `levels --html` writes no page at a path: it lies in the project
// folder (the card is never written).
inline constexpr const char* kGigSheetInProjectReason =
    "it lies in the project folder, which is never written; name a file outside it";

// Writes `page` to the file `path` (a name the user gave: a file standing
// there is replaced whole, never through a link), unless it lies inside
// `projectFolder` (the folder that really holds the project file, with its
// separator). False, with the reason.
bool WriteGigSheetFile(const std::string& path, const std::string& page, const std::string& projectFolder,
                       std::string* reason);

// The model of the page for `report`, whose project file is named
// `projectFileName` (its extension is left off the title).
GigSheet GigSheetOf(const LevelsReport& report, const std::string& projectFileName);

// The page itself.
std::string GigSheetPage(const LevelsReport& report, const std::string& projectFileName);

} // namespace tavrin
