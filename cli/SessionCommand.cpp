/*
 * Runs the session command for each project file and turns the outcome into text or JSON.
 * RunSessions loads the project's XML, fills a SessionRequest from the options and hands both to
 * tavrin::WriteSessions, which logs its steps and fills a SessionReport. The formatting functions
 * only read that report: PrintSessionTable for a dry run, TellSessions for messages, SessionJson
 * for JSON. Log lines and the progress line share the terminal, so the progress line is cleared
 * before other output. Text for people has paths and channel names passed through EscapeControls,
 * while the JSON takes them unescaped.
 */
#include "SessionCommand.h"

#include "EscapeControls.h"
#include "ExitStatus.h"
#include "Messages.h"
#include "Plan.h"
#include "Progress.h"
#include "SessionRun.h"
#include "XmlDoc.h"

#include <cstdio>

namespace {

// Only a count of exactly 1 takes the first form, so 0 reads as "0 sessions". Callers pass either
// bare endings ("", "s") or an ending with its verb (" was", "s were").
const char* Plural(std::size_t n, const char* one, const char* many)
{
    return n == 1 ? one : many;
}

// A take as the user knows it: its region folder's name ("001").
std::string TakeName(const tavrin::UnfinishedTake& take)
{
    std::string name = tavrin::EscapeControls(tavrin::PortablePath(take.regionFolder));
    // The folder may end with a slash, as "001/" does, and a message wants "001". The empty check
    // must come first, since back() on an empty string is undefined.
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

// A track as the user knows it: its number and channel name ("3 Spare").
std::string TrackName(const tavrin::SkippedTrack& track)
{
    return std::to_string(track.number) + " " + tavrin::EscapeControls(track.channel);
}

// "3 Spare, 7 Room": the silent tracks left out.
std::string TrackNames(const std::vector<tavrin::SkippedTrack>& tracks)
{
    std::string names;
    // The separator goes before a name and depends on whether anything has been added yet, so
    // neither end of the list gets a stray comma and no tracks give an empty string.
    for (const auto& track : tracks)
        names.append(names.empty() ? "" : ", ").append(TrackName(track));
    return names;
}

// A dry run's plan: one line per session it would write, then the region
// files it would leave out.
void PrintSessionTable(const tavrin::SessionReport& report)
{
    // Every row pads its label to 15 characters and its format to 7, with an empty format where
    // none applies, so that the paths line up. "remove leftover" fills its column exactly; a
    // longer label would push its own row out of line.
    for (const auto& leftover : report.leftovers)
        std::printf("%-15s %-7s %s\n", "remove leftover", "",
                    tavrin::EscapeControls(tavrin::PortablePath(leftover)).c_str());
    for (const auto& session : report.sessions) {
        const std::string format(tavrin::SessionFormatText(session.format));
        const std::string file = tavrin::EscapeControls(tavrin::PortablePath(session.file));
        // In a dry run an empty reason marks a session that would be written; otherwise the reason
        // takes the place of the track count and sample rate.
        if (session.reason.empty())
            std::printf("%-15s %-7s %s  (%zu track%s, %u Hz)\n", "ready", format.c_str(), file.c_str(),
                        session.tracks, session.tracks == 1 ? "" : "s", session.sampleRate);
        else
            std::printf("%-15s %-7s %s  (%s)\n", "not written", format.c_str(), file.c_str(),
                        tavrin::EscapeControls(session.reason).c_str());
    }
    for (const auto& file : report.notConverted)
        std::printf("%-15s %-7s %s\n", "not converted", "", tavrin::EscapeControls(tavrin::PortablePath(file)).c_str());
    for (const auto& note : report.notAudio)
        std::printf("%-15s %-7s %s  (%s)\n", "not audio", "", tavrin::EscapeControls(tavrin::PortablePath(note.file)).c_str(),
                    note.why.c_str());
    for (const auto& note : report.otherRate)
        std::printf("%-15s %-7s %s  (%s)\n", "other rate", "",
                    tavrin::EscapeControls(tavrin::PortablePath(note.file)).c_str(), note.why.c_str());
    for (const auto& track : report.silentTracks)
        std::printf("%-15s %-7s %s  (%zu region file%s left out)\n", "silent", "", TrackName(track).c_str(),
                    track.files.size(), Plural(track.files.size(), "", "s"));
    for (const auto& take : report.unfinished)
        std::printf("%-15s %-7s %s  (%zu region file%s with %s)\n", "unfinished", "",
                    tavrin::EscapeControls(tavrin::PortablePath(take.regionFolder)).c_str(), take.files.size(),
                    Plural(take.files.size(), "", "s"), tavrin::kUnfinishedTakeNote);
    // The first count covers every session row above, the "not written" ones included.
    std::printf("%zu session%s of %zu region folder%s; %zu region file%s in them, %zu not converted, %zu missing\n",
                report.sessions.size(), Plural(report.sessions.size(), "", "s"), report.regionFolders,
                Plural(report.regionFolders, "", "s"), report.inSessions, Plural(report.inSessions, "", "s"),
                report.notConverted.size(), report.missing);
}

} // namespace

void TellSessions(const std::string& file, const CommandOptions& options, const tavrin::SessionReport& report)
{
    // Comes before the return below because neither the dry run's table nor the log shows it: a
    // dry run and a JSON run are told too, and only quiet silences it.
    if (!report.levelsCacheProblem.empty() && !options.quiet)
        PrintMessageF(file, "levels not cached: %s", report.levelsCacheProblem.c_str());
    // A dry run has its table and a JSON run its own counts, so the messages from here on are for
    // a real run with text output. Each is printed only when its count is above zero.
    if (options.dryRun || options.quiet || options.json)
        return;
    if (!report.silentTracks.empty())
        PrintMessageF(file, "%zu silent track%s left out of the sessions: %s", report.silentTracks.size(),
                      Plural(report.silentTracks.size(), "", "s"), TrackNames(report.silentTracks).c_str());
    if (report.written > 0)
        PrintMessageF(file, "%zu session%s written in %zu region folder%s of %s", report.written,
                      Plural(report.written, "", "s"), report.regionFolders, Plural(report.regionFolders, "", "s"),
                      report.projectFolder.c_str());
    // The verb comes with the ending: 1 gives "1 session was not written", 2 gives "2 sessions
    // were not written".
    if (report.failed > 0)
        PrintMessageF(file, "%zu session%s not written; see the log", report.failed,
                      Plural(report.failed, " was", "s were"));
    // Three words follow the same count, so 1 reads "its DAW would not find its files" and 2 reads
    // "their DAW would not find their files".
    if (report.unloadable > 0)
        PrintMessageF(file, "%zu session%s not written: %s DAW would not find %s files; see the log",
                      report.unloadable, Plural(report.unloadable, " was", "s were"),
                      Plural(report.unloadable, "its", "their"), Plural(report.unloadable, "its", "their"));
    // Each take gets a message of its own. The hint about --repair-headers is left off when that
    // option is already in use.
    for (const auto& take : report.unfinished)
        PrintMessageF(file, "take %s: %zu region file%s with %s%s", TakeName(take).c_str(), take.files.size(),
                      Plural(take.files.size(), "", "s"), tavrin::kUnfinishedTakeNote,
                      options.repairHeaders ? ""
                                            : "; 'tavrin-convert export --repair-headers --session' makes copies "
                                              "with repaired headers and their sessions");
    if (!report.notConverted.empty())
        PrintMessageF(file, "%zu region file%s not converted and in no session; see the log",
                      report.notConverted.size(), Plural(report.notConverted.size(), " is", "s are"));
    if (!report.notAudio.empty())
        PrintMessageF(file, "%zu converted file%s no audio that can be read and in no session; see the log",
                      report.notAudio.size(), Plural(report.notAudio.size(), " is", "s are"));
    if (!report.otherRate.empty())
        PrintMessageF(file, "%zu file%s another sample rate than %s session; see the log", report.otherRate.size(),
                      Plural(report.otherRate.size(), " has", "s have"),
                      Plural(report.otherRate.size(), "its", "their"));
    if (report.missing > 0)
        PrintMessageF(file, "%zu listed region file%s missing", report.missing, Plural(report.missing, " is", "s are"));
}

nlohmann::json SessionJson(const tavrin::SessionReport& report)
{
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& session : report.sessions) {
        // The status is settled in order: a written session is "written"; one not written is
        // "ready" only in a dry run and without a reason; all else is "not written". A real run
        // thus never says "ready", even for a session that has no reason.
        nlohmann::json entry = {{"format", tavrin::SessionFormatText(session.format)},
                                {"regionFolder", tavrin::PortablePath(session.regionFolder)},
                                {"file", tavrin::PortablePath(session.file)},
                                {"status", session.written                                 ? "written"
                                           : report.dryRun && session.reason.empty() ? "ready"
                                                                                     : "not written"},
                                {"tracks", session.tracks},
                                {"sampleRate", session.sampleRate}};
        // The key is absent, not empty, when there is no reason, so a reader of the JSON has to
        // test for it.
        if (!session.reason.empty())
            entry["reason"] = session.reason;
        sessions.push_back(std::move(entry));
    }
    nlohmann::json notConverted = nlohmann::json::array();
    for (const auto& file : report.notConverted)
        notConverted.push_back(tavrin::PortablePath(file));
    nlohmann::json notAudio = nlohmann::json::array();
    for (const auto& note : report.notAudio)
        notAudio.push_back({{"file", tavrin::PortablePath(note.file)}, {"reason", note.why}});
    nlohmann::json otherRate = nlohmann::json::array();
    for (const auto& note : report.otherRate)
        otherRate.push_back({{"file", tavrin::PortablePath(note.file)}, {"sampleRate", note.sampleRate}});
    nlohmann::json unfinished = nlohmann::json::array();
    for (const auto& take : report.unfinished) {
        nlohmann::json files = nlohmann::json::array();
        // Files of an unfinished take are objects with a "file" key, whereas those of a silent
        // track below are plain strings. Readers of the JSON depend on each shape.
        for (const auto& name : take.files)
            files.push_back({{"file", tavrin::PortablePath(name)}});
        unfinished.push_back({{"regionFolder", tavrin::PortablePath(take.regionFolder)}, {"files", std::move(files)}});
    }
    nlohmann::json silent = nlohmann::json::array();
    for (const auto& track : report.silentTracks) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& name : track.files)
            files.push_back(tavrin::PortablePath(name));
        silent.push_back({{"number", track.number}, {"channel", track.channel}, {"files", std::move(files)}});
    }
    nlohmann::json summary = {{"regionFolders", report.regionFolders},
                              {"converted", report.converted},
                              {"inSessions", report.inSessions},
                              {"notConverted", report.notConverted.size()},
                              {"missing", report.missing},
                              {"unloadable", report.unloadable}};
    // A dry run omits these two keys, so that it cannot be mistaken for a real run that wrote
    // nothing and failed nothing.
    if (!report.dryRun) {
        summary["written"] = report.written;
        summary["failed"] = report.failed;
    }
    if (report.skipSilent)
        summary["silentTracks"] = report.silentTracks.size();
    nlohmann::json out = {{"sessions", std::move(sessions)},
                          {"notConverted", std::move(notConverted)},
                          {"notAudio", std::move(notAudio)},
                          {"otherSampleRates", std::move(otherRate)},
                          {"unfinishedTakes", std::move(unfinished)},
                          {"sessionSummary", std::move(summary)}};
    // Present only when leaving out silent tracks was asked for: an empty list then means none was
    // found, and a missing key means the question was not put.
    if (report.skipSilent)
        out["silentTracks"] = std::move(silent);
    if (!report.levelsCacheProblem.empty())
        out["cacheProblem"] = report.levelsCacheProblem;
    return out;
}

namespace {

// session FILE: writes the DAW sessions of the converted project that holds
// FILE (or, with --dry-run, names them). Prints the log lines (unless quiet
// or JSON), a table for a dry run, and what it came to on standard error;
// errors are thrown as exceptions.
void RunSessions(const std::string& file, const CommandOptions& options, ProjectReport& report)
{
    // Set before anything can throw, so the report names its file even when loading fails.
    report.file = file;
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    tavrin::SessionRequest request;
    request.formats = options.formats;
    request.dryRun = options.dryRun;
    request.skipSilent = options.skipSilent;
    request.levels.stopRequested = Interrupted;
    // The levels of every take are read first: the progress line shows
    // while they are.
    ProgressLine progress(options.skipSilent && !options.quiet && !options.json, 1.0);
    // This callback and the log observer hold the progress line by reference, so they may be
    // called only while this function runs.
    request.levels.progress = [&progress](const tavrin::LevelsProgress& p) {
        progress.Update(p.takes, p.takesTotal, p.bytes, p.bytesTotal);
    };
    tavrin::LogLines log;
    // Without an observer the log lines are not printed here, which keeps them out of standard
    // output when JSON is asked for.
    if (!options.quiet && !options.json)
        log.SetObserver([&progress](const std::string* line) {
            if (!line)
                return;
            // The progress line is wiped first, or the log line would be mixed with it. fwrite
            // takes the text by length, so a percent sign in a file name is not read as a format.
            progress.Clear();
            std::fwrite(line->data(), 1, line->size(), stdout);
            std::fputc('\n', stdout);
        });
    tavrin::SessionReport run;
    try {
        tavrin::WriteSessions(doc, file, request, log, run);
    } catch (...) {
        // Clears the progress line before the exception travels on, so that the error is not
        // printed onto it.
        progress.Clear();
        throw;
    }
    progress.Clear();
    // Log lines sit in the buffer of standard output while the messages below go to standard
    // error; flushing here keeps the two in order when they share a terminal.
    std::fflush(stdout);
    // Status, outcome and JSON are filled in before the early returns below, so a run that ends
    // with an error still reports them.
    report.status = run.exitStatus;
    report.outcome = OutcomeWords(run.exitStatus, "sessions written", options.dryRun);
    if (options.json) {
        report.json = SessionJson(run);
        report.json["project"] = run.projectFolder;
        if (!run.leftovers.empty()) {
            // The assignment yields a reference to the new array inside report.json, so the loop
            // fills it in place.
            nlohmann::json& leftovers = report.json["leftoversRemoved"] = nlohmann::json::array();
            for (const std::string& leftover : run.leftovers)
                leftovers.push_back(tavrin::PortablePath(leftover));
        }
    }
    // The wording for this outcome is supplied here, and it goes to PrintMessage whatever the
    // options say.
    if (run.outcome == tavrin::PlanOutcome::NoTrackList) {
        report.error = "holds no REVAVProject with a TrackList; no session was written";
        PrintMessage(file, report.error);
        return;
    }
    // A message for the whole run ends the report early, without table or TellSessions. The silent
    // tracks are therefore named here, since they would otherwise go untold.
    if (!run.message.empty()) {
        if (!run.silentTracks.empty() && !options.quiet && !options.json)
            PrintMessageF(file, "%zu silent track%s left out: %s", run.silentTracks.size(),
                          Plural(run.silentTracks.size(), "", "s"), TrackNames(run.silentTracks).c_str());
        report.error = run.message;
        PrintMessage(file, run.message);
        return;
    }
    if (options.dryRun && !options.quiet && !options.json)
        PrintSessionTable(run);
    // Called for a dry run as well, where it adds at most the note about the levels cache.
    TellSessions(file, options, run);
}

} // namespace

int RunSessionCommand(const CommandEntry& command, Invocation& invocation)
{
    // main has already taken the command's name off the operands, so what is left names project
    // files or folders. RunSessions is the step applied to each project.
    return RunEachProject(command.name, invocation.operands, invocation.recursive, invocation.options, RunSessions);
}
