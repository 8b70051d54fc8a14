/*
 * Joins base, format marker and attempt number, then makes the whole a valid file name.
 * ArdourFileName expects the finished folder name, so folder and session file match.
 */
#include "SessionNames.h"

#include "NameRules.h"
#include "SessionModel.h"

namespace tavrin::session {

namespace {

std::string Numbered(int attempt)
{
    // Attempt 1 or lower adds nothing; 2 gives " (2)".
    return attempt > 1 ? " (" + std::to_string(attempt) + ")" : std::string();
}

} // namespace

std::string SessionBaseName(const SessionModel& model)
{
    return model.projectName + " " + model.region;
}

std::string ReaperFileName(std::string_view base, int attempt)
{
    return MakeValidFileName(std::string(base) + Numbered(attempt) + ".RPP");
}

std::string ArdourFolderName(std::string_view base, int attempt)
{
    std::string name = MakeValidFileName(std::string(base) + " (Ardour)" + Numbered(attempt));
    // Runs last, to catch any ";" MakeValidFileName leaves.
    for (char& c : name)
        if (c == ';')
            c = '-';
    return name;
}

std::string ArdourFileName(std::string_view folderName)
{
    return std::string(folderName) + ".ardour";
}

} // namespace tavrin::session
