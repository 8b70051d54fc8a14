/*
 * Locks or probes the folder part of a project path and turns a refusal into a thrown Error, with
 * one shared busy message.
 */
#include "ProjectRunLock.h"

#include "Error.h"
#include "Files.h"

namespace tavrin {

namespace {
Error Busy(const std::string& projectFile)
{
    return Error(FormatText(platform::kBusyFormat, {projectFile}));
}
} // namespace

ProjectRunLock::ProjectRunLock(const std::string& projectFile)
{
    // Purely the path's folder part, so an unresolved link would lock the link's folder instead.
    const std::string folder = platform::FolderPart(projectFile);
    std::string reason;
    switch (lock_.TryLock(folder, &reason)) {
    case platform::ProjectLock::Result::Locked: break;
    case platform::ProjectLock::Result::Busy: throw Busy(projectFile);
    case platform::ProjectLock::Result::Failed:
        throw Error(FormatText("Unable to open file \"%s\": %s", {projectFile, reason}));
    }
}

void ProjectRunLock::ThrowIfBusy(const std::string& projectFile)
{
    std::string reason;
    // Only Busy throws; after a failed probe WriteSessions goes on to open the folder itself and
    // throws if that fails.
    if (platform::ProjectLock::Probe(platform::FolderPart(projectFile), &reason) ==
        platform::ProjectLock::Result::Busy)
        throw Busy(projectFile);
}

} // namespace tavrin
