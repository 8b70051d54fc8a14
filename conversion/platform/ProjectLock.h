#pragma once

// One run at a time per project folder: an advisory lock that belongs to the
// folder (not to one project file: a folder may hold a copy of the project
// file too), held while a run changes the folder. The system releases it
// when the process ends, however it ends.

#include <string>

namespace tavrin::platform {

class ProjectLock {
public:
    ProjectLock() = default;
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;
    ~ProjectLock() { Release(); }

    enum class Result { Locked, Busy, Failed };

    // Takes the lock on the folder without waiting. Busy: another run holds
    // it. Failed: the folder could not be opened or locked (`reason`).
    Result TryLock(const std::string& folder, std::string* reason = nullptr);
    void Release();
    bool Held() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace tavrin::platform
