#include "ProjectRunLock.h"

#include "Error.h"
#include "Files.h"

namespace tavrin {

ProjectRunLock::ProjectRunLock(const std::string& projectFile)
{
    const std::string folder = platform::FolderPart(projectFile);
    std::string reason;
    switch (lock_.TryLock(folder, &reason)) {
    case platform::ProjectLock::Result::Locked: break;
    case platform::ProjectLock::Result::Busy:
        throw Error(FormatText("Another run is working on \"%s\"; nothing was done", {projectFile}));
    case platform::ProjectLock::Result::Failed:
        throw Error(FormatText("Unable to open file \"%s\": %s", {projectFile, reason}));
    }
}

} // namespace tavrin
