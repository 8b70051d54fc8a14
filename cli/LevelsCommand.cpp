/*
 * Reads the levels of each take in the given projects and shows them as a table, as JSON or as an
 * HTML gig sheet. RunLevelsCommand deals with the cache and with options that clash, then gives
 * RunLevels to RunEachProject. RunLevels loads one project, has ReadProjectLevels fill a
 * LevelsReport, and records status, outcome and error in the ProjectReport. The results go to
 * standard output or the gig sheet's file, while TellLevels puts the closing counts on standard
 * error.
 */
#include "LevelsCommand.h"

#include "EscapeControls.h"
#include "ExitStatus.h"
#include "Files.h"
#include "GigSheet.h"
#include "LevelsRun.h"
#include "Messages.h"
#include "Plan.h"
#include "Progress.h"
#include "XmlDoc.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Serves for whole words as well as for endings: callers here pass "" and "s" to get "1 take" but
// "2 takes".
const char* Plural(std::size_t n, const char* one, const char* many)
{
    return n == 1 ? one : many;
}

// A level in dBFS as the table shows it: "-6.02", "-inf" for digital
// silence, blank without levels.
std::string DbText(const tavrin::TakeReport& take, double linear)
{
    if (!take.HasLevels())
        return "";
    const double db = tavrin::audio::LinearToDb(linear);
    if (std::isinf(db))
        return "-inf";
    // With two decimals, -0.004 would round to "-0.00" and is replaced by 0.0, while -0.006 is
    // left alone and reads "-0.01".
    char text[32];
    // A peak a hair below full scale reads 0.00, as sox prints it, not -0.00.
    std::snprintf(text, sizeof text, "%.2f", db > -0.005 && db < 0 ? 0.0 : db);
    return text;
}

// A level in dBFS for JSON: null for digital silence.
nlohmann::json DbJson(double linear)
{
    // JSON has no number for an infinity; a NaN would become null here too.
    const double db = tavrin::audio::LinearToDb(linear);
    return std::isfinite(db) ? nlohmann::json(db) : nlohmann::json(nullptr);
}

// The last column of the table. A missing or unread take gives its state and the reason, one that
// was not reached gives its state alone, and the others give their flag words joined by commas, or
// nothing when they have none.
std::string FlagsText(const tavrin::TakeReport& take)
{
    if (take.state == tavrin::TakeState::Missing || take.state == tavrin::TakeState::NotRead)
        return std::string(tavrin::TakeStateText(take.state)) + ": " + tavrin::EscapeControls(take.why);
    if (take.state == tavrin::TakeState::NotReached)
        return std::string(tavrin::TakeStateText(take.state));
    std::string text;
    for (const std::string_view word : tavrin::TakeFlagWords(take))
        text.append(text.empty() ? "" : ", ").append(word);
    return text;
}

// Where a take stands, or its name as listed when it stands nowhere.
std::string TakeText(const tavrin::TakeReport& take)
{
    return tavrin::EscapeControls(take.file.rel.empty() ? take.file.name : tavrin::PortablePath(take.file.rel));
}

// Goes through the tracks twice: first to find the widths of the channel and take columns, then to
// print. Both passes measure or print the escaped text, since escaping can make a name longer.
void PrintLevelsTable(const tavrin::LevelsReport& report)
{
    // The columns start as wide as their headings, "Channel" (7) and "Take" (4), so short names
    // never make them narrower than those.
    std::size_t channelWidth = 7;
    std::size_t takeWidth = 4;
    for (const auto& track : report.tracks) {
        channelWidth = std::max(channelWidth, tavrin::EscapeControls(track.channel).size());
        for (const auto& take : track.takes)
            takeWidth = std::max(takeWidth, TakeText(take).size());
    }
    // The * in a printf format takes its width as an int, not a size_t.
    const int cw = static_cast<int>(channelWidth);
    const int tw = static_cast<int>(takeWidth);
    // The widths 5, 9, 9 and 8 and the two blanks between columns are repeated in the rows below;
    // a change to one has to be made in both places.
    std::printf("%5s  %-*s  %-*s  %-9s  %9s  %8s  %s\n", "Track", cw, "Channel", tw, "Take", "Duration", "Peak dBFS",
                "RMS dBFS", "Flags");
    // Widths count bytes: a channel name in another script may misalign its
    // line, never the figures' order.
    for (const auto& track : report.tracks)
        for (const auto& take : track.takes) {
            // The duration can be known from the file's audio facts even when the levels are not;
            // with neither, the cell stays blank.
            const std::string duration = take.HasLevels() || take.file.audio ? tavrin::DurationText(take.Seconds()) : "";
            char numbers[64];
            std::snprintf(numbers, sizeof numbers, "%5d", track.number);
            std::string line = std::string(numbers) + "  ";
            // Pads on the left for figures and on the right for text, then adds the two blanks
            // between columns. "-6.02" in a width of 9 gets four blanks before it. Longer text is
            // not cut, and the comparison keeps the unsigned subtraction from wrapping round.
            const auto column = [&line](const std::string& text, std::size_t width, bool right) {
                const std::string pad(text.size() < width ? width - text.size() : 0, ' ');
                line += right ? pad + text : text + pad;
                line += "  ";
            };
            column(tavrin::EscapeControls(track.channel), channelWidth, false);
            column(TakeText(take), takeWidth, false);
            column(duration, 9, false);
            column(DbText(take, take.Peak()), 9, true);
            column(DbText(take, take.Rms()), 8, true);
            line += FlagsText(take);
            // No trailing blanks where a take has no flags.
            line.erase(line.find_last_not_of(' ') + 1);
            std::printf("%s\n", line.c_str());
        }
}

// What the run came to, on standard error.
void TellLevels(const std::string& file, const CommandOptions& options, const tavrin::LevelsReport& report)
{
    // Told even with --quiet or --json, as is an interruption; only the closing counts are left
    // out for those.
    if (!report.cacheProblem.empty())
        PrintMessageF(file, "levels not cached: %s", report.cacheProblem.c_str());
    if (report.outcome == tavrin::RunOutcome::Interrupted) {
        // Missing takes have nothing to read, so they count on neither side. Of 10 takes with 2
        // missing and 3 not reached, this says "interrupted after 5 of 8 takes".
        PrintMessageF(file, "interrupted after %zu of %zu takes", report.takes - report.notReached - report.missing,
                      report.takes - report.missing);
        return;
    }
    if (options.quiet || options.json)
        return;
    PrintMessageF(file, "%zu take%s: %zu read, %zu from the cache, %zu missing, %zu not read; %zu to look at",
                  report.takes, Plural(report.takes, "", "s"), report.read, report.cached, report.missing,
                  report.notRead, report.flagged);
}

void RunLevels(const std::string& file, const CommandOptions& options, ProjectReport& report)
{
    report.file = file;
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    tavrin::LevelsRequest request;
    request.stopRequested = Interrupted;
    ProgressLine progress(!options.quiet && !options.json, 1.0);
    // The callback holds a reference to progress, which therefore has to outlive the
    // ReadProjectLevels call.
    request.progress = [&progress](const tavrin::LevelsProgress& p) {
        progress.Update(p.takes, p.takesTotal, p.bytes, p.bytesTotal);
    };
    tavrin::LevelsReport run;
    // The progress line is cleared on both ways out, so that neither the results nor an error
    // message is written onto it; the exception itself is passed on unchanged.
    try {
        tavrin::ReadProjectLevels(doc, file, request, run);
    } catch (...) {
        progress.Clear();
        throw;
    }
    progress.Clear();
    // Status, outcome and JSON are filled in before the switch, because some of its cases return
    // early and their reports need them as well.
    report.status = run.exitStatus;
    report.outcome = OutcomeWords(run.exitStatus, "levels read", false);
    if (options.json) {
        report.json = LevelsJson(run);
        report.json["project"] = run.projectFolder;
    }
    // Without a usable track list there is nothing to show, so those cases return. An interrupted
    // run goes on: its table, JSON and gig sheet are still made from what was read.
    switch (run.outcome) {
    case tavrin::RunOutcome::NoTrackList:
        report.error = "holds no REVAVProject with a TrackList; no levels were read";
        PrintMessage(file, report.error);
        return;
    case tavrin::RunOutcome::OldProject:
    case tavrin::RunOutcome::NumberError:
        report.error = run.message;
        PrintMessage(file, run.message);
        return;
    case tavrin::RunOutcome::Interrupted: report.error = "interrupted"; break;
    default: break;
    }
    // With "-" the page takes the place of the table, so that standard output holds nothing but
    // HTML.
    const bool toStdout = options.html == "-";
    if (!options.quiet && !options.json && !toStdout)
        PrintLevelsTable(run);
    if (!options.html.empty()) {
        const std::string real = tavrin::platform::RealPath(file);
        const std::string page = tavrin::GigSheetPage(run, real.substr(tavrin::platform::FolderPart(real).size()));
        // Also decides "written" in the JSON below: still empty there means that the page was
        // written.
        std::string reason;
        if (toStdout)
            std::fwrite(page.data(), 1, page.size(), stdout);
        else if (!tavrin::WriteGigSheetFile(options.html, page, run.projectFolder, &reason)) {
            // A failed page does not discard the levels already read: the status is made worse if
            // need be, and the outcome's words are worked out again from the new status.
            report.error = "the gig sheet was not written to " + options.html + ": " + reason;
            report.status = tavrin::WorseStatus(report.status, tavrin::kError);
            report.outcome = OutcomeWords(report.status, "levels read", false);
            PrintMessage(file, report.error);
        } else if (!options.quiet && !options.json)
            PrintMessageF(file, "gig sheet written to %s", options.html.c_str());
        // Here the file is a real path, never "-", as RunLevelsCommand refuses --html - together
        // with --json.
        if (options.json)
            report.json["gigSheet"] = {{"file", options.html}, {"written", reason.empty()}};
    }
    // Sends the table or page out even when TellLevels has nothing to say.
    std::fflush(stdout);
    TellLevels(file, options, run);
}

} // namespace

// Keys are left out where there is nothing to tell: "file" without a path, "reason" without a
// reason, and the figures without levels. A reader can so tell a take without levels, which has no
// "peakDb", from a digitally silent one, whose "peakDb" is null.
nlohmann::json LevelsJson(const tavrin::LevelsReport& report)
{
    nlohmann::json tracks = nlohmann::json::array();
    for (const auto& track : report.tracks) {
        nlohmann::json takes = nlohmann::json::array();
        for (const auto& take : track.takes) {
            nlohmann::json entry = {{"name", take.file.name}, {"status", tavrin::TakeStateText(take.state)}};
            if (!take.file.rel.empty())
                entry["file"] = tavrin::PortablePath(take.file.rel);
            if (!take.why.empty())
                entry["reason"] = take.why;
            nlohmann::json flags = nlohmann::json::array();
            for (const std::string_view word : tavrin::TakeFlagWords(take))
                flags.push_back(word);
            entry["flags"] = std::move(flags);
            if (take.HasLevels()) {
                entry["sampleRate"] = take.levels.sampleRate;
                entry["frames"] = take.levels.frames;
                entry["seconds"] = take.Seconds();
                entry["peakDb"] = DbJson(take.Peak());
                entry["rmsDb"] = DbJson(take.Rms());
                nlohmann::json channels = nlohmann::json::array();
                for (const auto& channel : take.levels.channels)
                    channels.push_back({{"peakDb", DbJson(channel.peak)},
                                        {"rmsDb", DbJson(channel.rms)},
                                        {"fullScaleSamples", channel.fullScaleSamples},
                                        {"clippedSamples", channel.clippedSamples}});
                entry["channels"] = std::move(channels);
            }
            takes.push_back(std::move(entry));
        }
        tracks.push_back({{"number", track.number}, {"channel", track.channel}, {"takes", std::move(takes)}});
    }
    // These counts are the run's own, not recounted from the tracks above.
    nlohmann::json summary = {{"takes", report.takes},         {"read", report.read},
                              {"cached", report.cached},       {"missing", report.missing},
                              {"notRead", report.notRead},     {"notReached", report.notReached},
                              {"flagged", report.flagged}};
    nlohmann::json out = {{"tracks", std::move(tracks)}, {"levelsSummary", std::move(summary)}};
    if (!report.cacheProblem.empty())
        out["cacheProblem"] = report.cacheProblem;
    return out;
}

int RunLevelsCommand(const CommandEntry& command, Invocation& invocation)
{
    const CommandOptions& options = invocation.options;
    // Clearing comes before any reading, so the projects named on the same command line are read
    // with an emptied cache. If it fails, the command ends with an error and reads no project.
    if (options.clearCache) {
        std::size_t removed = 0;
        std::string reason;
        if (!tavrin::ClearLevelsCache({}, removed, &reason)) {
            PrintProgramMessage("the levels cache could not be cleared: " + reason);
            return FinishOutput(tavrin::kError);
        }
        if (!options.quiet && !options.json)
            PrintProgramMessage(std::to_string(removed) + " cached take" + Plural(removed, "", "s") + " removed");
        // Without a FILE, clearing was the whole job.
        if (invocation.operands.empty())
            return FinishOutput(tavrin::kOk);
    }
    if (options.html == "-" && options.json)
        return UsageError("--html - and --json both write to standard output");
    return RunEachProject(command.name, invocation.operands, invocation.recursive, options, RunLevels);
}
