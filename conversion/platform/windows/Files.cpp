// Whole files and paths on Windows.

#include "Files.h"
#include "UniqueHandle.h"
#include "WindowsSupport.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tavrin::platform {

using windows::Injected;
using windows::Narrow;
using windows::UniqueHandle;
using windows::Widen;

InputFile::~InputFile()
{
    Close();
}

// Safe to repeat: the handle is nulled once closed, so the destructor, or an `Open` on an object
// already closed, finds nothing left to close.
void InputFile::Close()
{
    if (handle_)
        CloseHandle(handle_);
    handle_ = nullptr;
}

namespace {

// The C library's number for why a file could not be opened, as fopen would
// set it, so that a caller may tell the reason in the same words everywhere.
int ErrnoOf(DWORD error)
{
    // Several system errors share one number, so the distinction is lost to callers: a file held
    // open by another program (a sharing violation) reads as EACCES, just like a refused
    // permission. Anything unlisted becomes EIO.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

} // namespace

bool InputFile::Open(const std::string& path, std::string* reason)
{
    // An object may be opened again: the earlier file is let go first, so a failed `Open` leaves
    // no file open. The path is kept because `Read` hands it to `Injected`.
    Close();
    path_ = path;
    // The reason in the C library's words, as the POSIX branch gives it
    // ("No such file or directory"), whatever the system's own are.
    auto failed = [&](DWORD err) {
        errno = ErrnoOf(err);
        if (reason)
            *reason = std::generic_category().message(errno);
        return false;
    };
    if (Injected(Service::OpenForReading, path))
        return failed(GetLastError());
    // Others may read the file while it is open, but not write it.
    UniqueHandle h(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h)
        return failed(GetLastError());
    // Pipes and devices can be opened by name too, but only a disk file is accepted. On this
    // return `h` closes the handle itself.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        errno = EINVAL;
        if (reason)
            *reason = kNotRegularFileReason;
        return false;
    }
    // Ownership passes from `h` to the object; from here `Close` must release it.
    handle_ = h.release();
    return true;
}

long long InputFile::Read(char* buffer, std::size_t size)
{
    DWORD got = 0;
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; a plain cast would turn a
    // request of 4 GiB into 0. A caller must therefore accept fewer bytes than it asked for, and 0
    // at the end of the file.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (Injected(Service::Read, path_) || !ReadFile(static_cast<HANDLE>(handle_), buffer, want, &got, nullptr))
        return -1;
    return static_cast<long long>(got);
}

std::uint64_t InputFile::Size() const
{
    LARGE_INTEGER size;
    // 0 stands for an empty file, for no open file and for a failed query alike.
    return handle_ && GetFileSizeEx(static_cast<HANDLE>(handle_), &size) ? static_cast<std::uint64_t>(size.QuadPart)
                                                                         : 0;
}

void AdviseLargeArray(void*, std::size_t)
{
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(Widen(path)), ec);
    if (ec)
        return path;
    return Narrow(absolute.lexically_normal().wstring());
}

std::string RealPath(const std::string& path, std::string* reason)
{
    // No access rights are requested, as only the name is wanted, and the backup flag is what lets
    // a folder be opened. Links are followed, since FILE_FLAG_OPEN_REPARSE_POINT is not given.
    const UniqueHandle h(CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) {
        if (reason)
            *reason = windows::SystemMessage(GetLastError());
        return {};
    }
    std::wstring buffer(1024, L'\0');
    DWORD n =
        GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    // On success the call returns the length without the final null; when the buffer is too small,
    // the size needed with it. A path of 1500 characters gives 1501 first, the buffer grows to
    // 1502, and the second call returns 1500.
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED);
    }
    const DWORD err = GetLastError();
    if (n == 0 || n >= buffer.size()) {
        if (reason)
            *reason = windows::SystemMessage(err);
        return {};
    }
    // The UNC form is tested first because it also starts with the shorter prefix:
    // "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\data" becomes "C:\data".
    buffer.resize(n);
    // "\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a share.
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0)
        buffer = L"\\\\" + buffer.substr(8);
    else if (buffer.rfind(L"\\\\?\\", 0) == 0)
        buffer = buffer.substr(4);
    return Narrow(buffer);
}

std::string HostName()
{
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    return windows::Narrow(std::wstring(name, size));
}

std::string UserCacheFolder()
{
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (!local || !*local)
        return {};
    std::string path = Narrow(local);
    if (path.back() != '\\' && path.back() != '/')
        path += '\\';
    return path;
}

std::string ExecutableFolder()
{
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    if (n == 0)
        return {};
    const std::string exe = Narrow(std::wstring(buffer, n));
    // An absolute path: its only colon (the drive's) comes before a separator.
    return FolderPart(exe);
}

bool CreateFolder(const std::string& path, std::uint32_t, std::string* reason)
{
    const std::wstring wide = windows::Widen(path);
    if (CreateDirectoryW(wide.c_str(), nullptr))
        return true;
    DWORD err = GetLastError();
    // This error comes up for a file of that name as well, so the attributes decide: an existing
    // folder counts as success, anything else is reported as not a folder.
    if (err == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
        err = ERROR_DIRECTORY;
    }
    if (reason)
        *reason = windows::SystemMessage(err);
    return false;
}

} // namespace tavrin::platform
