/*
 * Prints a plan as an aligned table followed by summary lines. All rows, the heading included, are
 * first gathered as finished text, because the column widths depend on the widest cell; then they
 * are measured and written out. The summary counts come from the plan's actions, not from the
 * rows.
 */
#include "PlanTable.h"

#include "Decisions.h"
#include "EscapeControls.h"
#include "PlanJson.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Width in characters (UTF-8 continuation bytes do not count).
std::size_t Width(const std::string& text)
{
    // A continuation byte has the bits 10 at its top, which the mask 0xC0 picks out. "é" is the
    // bytes C3 A9: C3 counts, A9 does not, so its width is 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Adds one cell, padded to its width, and the two blanks between columns. Text wider than its
// column is kept whole.
void Cell(std::string& line, const std::string& text, std::size_t width)
{
    line += text;
    line.append(width > Width(text) ? width - Width(text) : 0, ' ');
    line += "  ";
}

} // namespace

void PrintPlanTable(const tavrin::Plan& plan, std::FILE* out, const char* verb)
{
    using tavrin::ActionKind;
    struct Row {
        std::string status, kind, length, header, from, to;
    };
    // The recordings' columns only for a plan that read any.
    const tavrin::AudioSummary audio = tavrin::SummariseAudio(plan.actions);
    // The rows hold length and header cells in any case; this decides whether they are printed.
    const bool audioColumns = audio.files > 0;
    // The summary counts the region files alone, as the JSON does; an
    // export's project file copy is told on a line of its own.
    const bool copies = plan.operation == tavrin::Operation::Export;
    const std::size_t regionFiles = tavrin::RegionFileEnd(plan);
    std::vector<Row> rows;
    // The headings are an ordinary first row, so they are measured too and no column gets narrower
    // than its heading.
    rows.push_back({"STATUS", "ACTION", "LENGTH", "HEADER", "FROM", "TO"});
    // What a stopped run left goes first, as the run clears it first.
    for (const std::string& leftover : plan.leftovers)
        rows.push_back({std::string(tavrin::StatusText(tavrin::ActionStatus::Ready)), "remove leftover", "-", "-", "-",
                        tavrin::EscapeControls(tavrin::PortablePath(leftover))});
    for (std::size_t i = 0; i < plan.actions.size(); ++i) {
        const tavrin::Action& action = plan.actions[i];
        Row row;
        row.status = std::string(tavrin::StatusText(action.status));
        if (!action.reason.empty())
            row.status.append(" (").append(action.reason).append(")");
        // What happens to a WAV header is added to the status cell after a semicolon, so one row
        // can tell both the action's status and the header's repair.
        switch (action.header.kind) {
        case tavrin::HeaderFix::Kind::None: break;
        case tavrin::HeaderFix::Kind::Repaired:
            row.status.append("; repair header (").append(tavrin::DataSizeChange(action.header)).append(")");
            break;
        case tavrin::HeaderFix::Kind::NotRepaired:
            row.status.append("; header as it is (").append(tavrin::CannotRepair(action.header)).append(")");
            break;
        }
        // An export moves nothing, so its Move actions are shown as "copy".
        row.kind = copies && action.kind == ActionKind::Move ? "copy" : std::string(tavrin::KindText(action.kind));
        // Both cells keep the dash when no audio was read. A recording with an unreadable header
        // gets its note in the header column but keeps the dash for its length.
        row.length = row.header = "-";
        if (action.audio) {
            if (action.audio->facts.header != tavrin::audio::HeaderState::Unreadable)
                row.length = tavrin::DurationText(action.audio->facts.Seconds());
            row.header = tavrin::AudioNoteText(*action.audio);
        }
        // The other kinds of action have only a target to show, so their FROM cell is a dash.
        if (action.kind == ActionKind::Move || action.kind == ActionKind::CopyProjectFile) {
            row.from = tavrin::EscapeControls(tavrin::PortablePath(action.from));
            row.to = tavrin::EscapeControls(tavrin::PortablePath(action.to));
        } else {
            row.from.assign(1, '-');
            row.to = tavrin::EscapeControls(tavrin::PortablePath(action.to));
        }
        rows.push_back(std::move(row));
    }
    // The last column, TO, needs no width because nothing follows it.
    std::size_t status = 0, kind = 0, length = 0, header = 0, from = 0;
    for (const auto& row : rows) {
        status = std::max(status, Width(row.status));
        kind = std::max(kind, Width(row.kind));
        length = std::max(length, Width(row.length));
        header = std::max(header, Width(row.header));
        // FROM widens its column to 48 at most, so that one long path does not push all the others
        // far to the right. A path of 60 characters is still printed whole, and its own TO then
        // starts 12 characters further right than in the rows that fit.
        from = std::max(from, std::min<std::size_t>(Width(row.from), 48));
    }
    for (const auto& row : rows) {
        std::string line;
        Cell(line, row.status, status);
        Cell(line, row.kind, kind);
        if (audioColumns) {
            Cell(line, row.length, length);
            Cell(line, row.header, header);
        }
        Cell(line, row.from, from);
        line += row.to;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
    }
    // Passing regionFiles limits the counts to the region files, leaving out an export's project
    // file, which has its own line below.
    const tavrin::PlanSummary s = tavrin::Summarise(plan.actions, regionFiles);
    // The verb has to fit after "would". When the caller gives none, a conversion says "move" and
    // other operations say "go back".
    if (!verb)
        verb = plan.operation == tavrin::Operation::Convert ? "move" : "go back";
    std::fprintf(out,
                 "\n%zu region file%s: %zu would %s, %zu missing, %zu in conflict, %zu already in place, %zu "
                 "blocked\n",
                 s.moves, s.moves == 1 ? "" : "s", s.ready, verb, s.missing, s.conflicts, s.inPlace, s.blocked);
    // No line is printed for a plan without a copy of the project file. A copy that is not ready
    // gives its reason instead.
    if (const tavrin::Action* project = tavrin::ProjectFileCopy(plan)) {
        std::fprintf(out, "project file: %s\n",
                     project->status == tavrin::ActionStatus::Ready ? "would be copied"
                                                                   : tavrin::WhyNot(*project).c_str());
    }
    if (const std::string flagged = tavrin::AudioSummaryText(audio); !flagged.empty())
        std::fprintf(out, "%s\n", flagged.c_str());
    // Told whenever the plan was asked to repair headers, even if both counts are 0.
    if (plan.repairHeaders)
        std::fprintf(out, "%zu unfinished WAV header%s would be repaired, %zu could not be\n", s.repaired,
                     s.repaired == 1 ? "" : "s", s.notRepaired);
}
