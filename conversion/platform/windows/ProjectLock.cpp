// The project lock on Windows: a named semaphore of one count, named after
// the project folder's identity (its volume's serial number and its file
// index, so that every path to the folder meets the same lock). Windows
// cannot lock a folder handle without keeping others from listing it, and a
// lock file in the folder would be visible there. A second take fails even
// within the same process; the system drops the semaphore with the last
// handle, however the process that held it ends.

#include "ProjectLock.h"
#include "UniqueHandle.h"
#include "WindowsSupport.h"

#include <cstdio>

namespace tavrin::platform {

ProjectLock::Result ProjectLock::TryLock(const std::string& folder, std::string* reason)
{
    Release();
    auto failed = [&](DWORD err) {
        if (reason)
            *reason = windows::SystemMessage(err);
        return Result::Failed;
    };
    if (windows::Injected(Service::Lock, folder)) {
        const DWORD err = GetLastError();
        return err == ERROR_LOCK_VIOLATION ? Result::Busy : failed(err);
    }
    BY_HANDLE_FILE_INFORMATION info {};
    {
        const windows::UniqueHandle dir(CreateFileW(windows::Widen(folder).c_str(), FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!dir || !GetFileInformationByHandle(dir.get(), &info))
            return failed(GetLastError());
    }
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\tavrin-project-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber), static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    windows::UniqueHandle semaphore(CreateSemaphoreW(nullptr, 1, 1, name));
    if (!semaphore)
        return failed(GetLastError());
    if (WaitForSingleObject(semaphore.get(), 0) != WAIT_OBJECT_0)
        return Result::Busy;
    handle_ = semaphore.release();
    return Result::Locked;
}

void ProjectLock::Release()
{
    if (handle_) {
        ReleaseSemaphore(static_cast<HANDLE>(handle_), 1, nullptr);
        CloseHandle(static_cast<HANDLE>(handle_));
    }
    handle_ = nullptr;
}

bool ProjectLock::Held() const
{
    return handle_ != nullptr;
}

} // namespace tavrin::platform
