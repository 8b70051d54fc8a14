// The project lock on Windows: a lock file in the project folder, opened
// with no sharing and removed by the system when the handle closes, however
// the process ends. Windows cannot lock a folder handle itself; a second
// open of the file fails with a sharing violation, which is the lock.

#include "Files.h"
#include "ProjectLock.h"
#include "WindowsSupport.h"

namespace tavrin::platform {

namespace {
constexpr const char* kLockName = ".tavrin-lock";
}

ProjectLock::Result ProjectLock::TryLock(const std::string& folder, std::string* reason)
{
    Release();
    std::string path = folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += kSeparator;
    path += kLockName;
    if (windows::Injected(Service::Lock, folder)) {
        const DWORD err = GetLastError();
        if (err == ERROR_LOCK_VIOLATION)
            return Result::Busy;
        if (reason)
            *reason = windows::SystemMessage(err);
        return Result::Failed;
    }
    HANDLE h = CreateFileW(windows::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            return Result::Busy;
        // A write-protected card or a folder we may only read: nobody can
        // change it, we included; an export that only reads goes on.
        if (err == ERROR_WRITE_PROTECT || err == ERROR_ACCESS_DENIED) {
            handle_ = nullptr;
            return Result::Locked;
        }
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
