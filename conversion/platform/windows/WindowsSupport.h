#pragma once

// Helpers shared by the Windows branch of the platform layer: UTF-8 paths are
// widened and handed to the wide-character API.

#include "FaultHook.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace tavrin::platform::windows {

inline std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

inline std::string Narrow(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

inline std::string SystemMessage(DWORD err)
{
    wchar_t* buffer = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? buffer : L"";
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.' || text.back() == L' '))
        text.pop_back();
    return Narrow(text);
}

inline DWORD ErrorOf(Fault fault)
{
    switch (fault) {
    case Fault::None: return ERROR_SUCCESS;
    case Fault::AccessDenied: return ERROR_ACCESS_DENIED;
    case Fault::ReadOnly: return ERROR_WRITE_PROTECT;
    case Fault::NoSpace: return ERROR_DISK_FULL;
    case Fault::NotFound: return ERROR_FILE_NOT_FOUND;
    case Fault::NotSupported: return ERROR_NOT_SUPPORTED;
    case Fault::NoHardLinks: return ERROR_INVALID_FUNCTION;
    case Fault::IoError: return ERROR_GEN_FAILURE;
    case Fault::Busy: return ERROR_LOCK_VIOLATION;
    case Fault::Exists: return ERROR_FILE_EXISTS;
    }
    return ERROR_GEN_FAILURE;
}

// True when an installed fault hook fails this call; the last error is then
// set as the system would set it. `path` is only made when a hook is installed.
template <typename MakePath>
bool Injected(Service service, const MakePath& path)
{
    if (!detail::faultHook) [[likely]]
        return false;
    const Fault fault = detail::faultHook->Before(service, path());
    if (fault == Fault::None)
        return false;
    SetLastError(ErrorOf(fault));
    return true;
}

inline bool Injected(Service service, const std::string& path)
{
    return Injected(service, [&] { return path; });
}

} // namespace tavrin::platform::windows
