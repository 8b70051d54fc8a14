#pragma once

// One run at a time per project folder: an advisory lock that belongs to the
// folder (not to one project file: a folder may hold a copy of the project
// file too), held while a run changes the folder. The system releases it
// when the process ends, however it ends.

#include <string>

namespace tavrin::platform {

// What a run says, with the path of what it was to work on, when another
// run holds the lock.
inline constexpr const char* kBusyFormat = "Another run is working on \"%s\"; nothing was done";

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

    // Whether another run holds the folder's lock, asked without keeping
    // it: Busy, or Locked when it is free (it is let go at once). For a dry
    // run, which must tell what the real run would meet.
    static Result Probe(const std::string& folder, std::string* reason = nullptr)
    {
        ProjectLock probe;
        return probe.TryLock(folder, reason);
    }

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace tavrin::platform
