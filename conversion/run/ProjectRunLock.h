#pragma once

#include "ProjectLock.h"

#include <string>

namespace tavrin {

// Holds a project folder's lock for a run that changes it (or reads it for
// an export): one run at a time per folder, whichever of its project files
// the run was given. Throws tavrin::Error when another run holds it
// ("Another run is working on \"%s\"; nothing was done") or when the folder
// cannot be opened ("Unable to open file \"%s\": <reason>").
class ProjectRunLock {
public:
    // `projectFile`: the real path of the project file.
    explicit ProjectRunLock(const std::string& projectFile);

    // Throws as the constructor would, without taking the lock: what a dry
    // run reports where the real run would stop.
    static void ThrowIfBusy(const std::string& projectFile);

private:
    platform::ProjectLock lock_;
};

} // namespace tavrin
