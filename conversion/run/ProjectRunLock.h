#pragma once

#include "ProjectLock.h"

#include <string>

namespace tavrin {

// Holds a project's lock for a run that changes its folder: one run at a time
// per project. Throws tavrin::Error when another run holds it ("Another run
// is working on \"%s\"; nothing was done") or when the project file cannot be
// opened ("Unable to open file \"%s\": <reason>").
class ProjectRunLock {
public:
    explicit ProjectRunLock(const std::string& projectFile);

private:
    platform::ProjectLock lock_;
};

} // namespace tavrin
