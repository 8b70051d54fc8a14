/*
 * Turns the reports of an export into a verdict on erasing the card. JudgeErase gathers reasons
 * against it in one list, first those of the whole run, then those Judge finds for each
 * destination. The verdict is safe exactly when that list stays empty, so a new check only has to
 * add a reason to block it. Text then puts the result into one sentence.
 */
#include "EraseVerdict.h"

#include "ProjectRun.h"

namespace tavrin {

namespace {

std::string Count(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What keeps one destination's copy from standing for the card.
void Judge(const RunReport& report, std::vector<std::string>& reasons)
{
    // A report without a final destination is named by the one asked for, so that its reason still
    // says where.
    const std::string& where = report.destination.empty() ? report.requestedDestination : report.destination;
    // A drive pulled takes its log with it too: the loss is the news.
    if (!report.lost.empty()) {
        reasons.push_back(where + " was lost during the export: " + report.lost);
        return;
    }
    if (!report.error.empty()) {
        reasons.push_back(where + " failed: " + report.error);
        return;
    }
    if (report.interrupted) {
        reasons.push_back("the export to " + where + " was stopped");
        return;
    }
    // From here on the reasons add up, so one destination may give several; a loss, an error or a
    // stop above stands alone.
    if (report.verifyFailed > 0)
        reasons.push_back(Count(report.verifyFailed, "copy", "copies") + " in " + where +
                          " differed from the source");
    if (report.notDone > 0)
        reasons.push_back(Count(report.notDone, "region file or track", "region files or tracks") +
                          " not exported to " + where);
    if (!report.projectFileExported)
        reasons.push_back("the project file is not in " + where);
    if (report.repaired > 0)
        reasons.push_back(Count(report.repaired, "unfinished take is", "unfinished takes are") +
                          " repaired only in the copies in " + where);
    // An outcome short of Whole must not leave the list empty, because an empty list means safe.
    if (reasons.empty() && report.outcome != RunOutcome::Whole)
        reasons.push_back("not every file is in " + where);
}

} // namespace

std::string EraseVerdict::Text() const
{
    if (safe)
        return std::string(predicted ? "would be safe to erase if every copy reads back equal: " : "safe to erase: ") +
               "every file is on " + Count(destinations, "destination", "destinations") + ", verified from the disk";
    std::string text = predicted ? "would not be safe to erase: " : "not safe to erase: ";
    for (std::size_t i = 0; i < reasons.size(); ++i)
        text += (i ? "; " : "") + reasons[i];
    return text;
}

EraseVerdict JudgeErase(const std::vector<RunReport>& reports, bool verified, bool predicted)
{
    EraseVerdict verdict;
    verdict.predicted = predicted;
    if (reports.empty())
        verdict.reasons.push_back("nothing was exported");
    // With no reports, "nothing was exported" says it all, so this reason is left out.
    if (!verified && !reports.empty())
        verdict.reasons.push_back("the copies were not verified from the disk");
    for (const RunReport& report : reports)
        Judge(report, verdict.reasons);
    verdict.safe = verdict.reasons.empty();
    verdict.destinations = verdict.safe ? reports.size() : 0;
    return verdict;
}

} // namespace tavrin
