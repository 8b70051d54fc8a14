#pragma once

// Fault injection, a seam for tests and fuzzing. When a hook is installed,
// each file-system call of the platform layer asks it first, with the full
// path the call is about. The hook may change the disk itself (to play
// another program racing with us) and then let the call go on, or make the
// call fail as the system would, with the matching system error. Without a
// hook each call costs one pointer test.

#include <string>

namespace tavrin::platform {

enum class Service {
    Stat,             // examining an entry (ConfinedFolder::Examine)
    OpenFolder,       // opening a folder on the way to an entry; path: that folder
    MakeFolder,       // each folder ConfinedFolder::MakeFolder creates; path without trailing separator
    Rename,           // the never-replacing rename of a move; path: the target
    Link,             // its fallback: a second name for the file; path: the target
    Unlink,           // the fallback's removal of a name; path: the name removed
    RenameChecked,    // the last resort: claim the target name, then rename; path: the target
    RenameOverClaim,  // the last resort's rename over its own placeholder; path: the target
    Journal,          // a claim's note taking the journal's name, written whole; path: the target
    RemoveFolder,     // ConfinedFolder::RemoveEmptyFolder; path as the caller gave it
    OpenForReading,   // InputFile::Open
    Read,             // each InputFile::Read
    CreateForWriting, // creating a new file (the log file); path: the name it is meant to get
    Write,            // each write into it
    Close,            // its close, where buffered data may still fail
    Lock,             // taking a project's lock; path: the project file
    Copy,             // copying a file into a folder; path: the copy's name
    ReadFile,         // reading a file's bytes (to check a copy); path: the file
    Sync,             // flushing what was written to the disk; path: the folder
    FreeSpace,        // asking for the free space; a fault reports none; path: the folder
};

enum class Fault {
    None,         // let the call go on
    AccessDenied, // EACCES / ERROR_ACCESS_DENIED
    ReadOnly,     // EROFS / ERROR_WRITE_PROTECT
    NoSpace,      // ENOSPC / ERROR_DISK_FULL
    NotFound,     // ENOENT / ERROR_FILE_NOT_FOUND
    NotSupported, // EINVAL / ERROR_NOT_SUPPORTED (no never-replacing rename)
    NoHardLinks,  // EPERM / ERROR_INVALID_FUNCTION
    IoError,      // EIO / ERROR_GEN_FAILURE
    Busy,         // EWOULDBLOCK / ERROR_LOCK_VIOLATION (a lock held elsewhere)
    Exists,       // EEXIST / ERROR_FILE_EXISTS (FUSE answers this for a taken target
                  // before the file system can refuse the never-replacing flag)
};

class FaultHook {
public:
    virtual ~FaultHook() = default;
    virtual Fault Before(Service service, const std::string& path) = 0;
};

// Installs a hook (nullptr removes it). Not thread-safe: install it before
// the services are used.
void SetFaultHook(FaultHook* hook);

namespace detail {
extern FaultHook* faultHook;
}

} // namespace tavrin::platform
