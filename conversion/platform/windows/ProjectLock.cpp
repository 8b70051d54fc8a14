// The project lock on Windows: a byte-range lock far beyond the end of the
// project file, so that reading the file is never blocked by it. The system
// drops it when the process ends.

#include "ProjectLock.h"
#include "WindowsSupport.h"

namespace tavrin::platform {

ProjectLock::Result ProjectLock::TryLock(const std::string& projectFile, std::string* reason)
{
    Release();
    HANDLE h = CreateFileW(windows::Widen(projectFile).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (reason)
            *reason = windows::SystemMessage(GetLastError());
        return Result::Failed;
    }
    OVERLAPPED where {};
    where.Offset = 0;
    where.OffsetHigh = 0x7FFFFFFF;
    if (windows::Injected(Service::Lock, projectFile) ||
        !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
            return Result::Busy;
        if (reason)
            *reason = windows::SystemMessage(err);
        return Result::Failed;
    }
    handle_ = h;
    return Result::Locked;
}

void ProjectLock::Release()
{
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool ProjectLock::Held() const
{
    return handle_ != nullptr;
}

} // namespace tavrin::platform
