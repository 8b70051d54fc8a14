// The platform layer on Windows: UTF-8 paths are widened and handed to the
// wide-character API.

#include "Error.h"
#include "Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <ctime>
#include <filesystem>

namespace tavrin::platform {

namespace {

// Asks for the size first, then fills a string of exactly that size. The length is passed
// explicitly, so no terminating null is counted or stored.
std::wstring Widen(const std::string& text)
{
    // The API treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The reverse of Widen, with the same two calls: measure, then convert.
std::string Narrow(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

bool IsFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    // The failure value has every bit set, the directory bit included, so it must be ruled out
    // before that bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string SystemMessage(DWORD err)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
    // argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS keeps placeholders such
    // as %1 from being looked up in arguments that are not given.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? buffer : L"";
    // The buffer stays null when the system has no text for the code; LocalFree accepts that, and
    // the message comes out empty.
    LocalFree(buffer);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", which fits inside a longer sentence.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.'))
        text.pop_back();
    return Narrow(text);
}

DWORD ErrorOf(Fault fault)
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
    }
    // Reached only by a value outside the cases above; it still yields an error, so an injected
    // fault cannot look like success.
    return ERROR_GEN_FAILURE;
}

// True when an installed fault hook fails this call; the last error is then
// set as the system would set it.
bool Injected(Service service, const std::string& path)
{
    // Callers ask this before the real call and skip that call when it answers true, then read
    // GetLastError as after a true failure.
    if (!detail::faultHook) [[likely]]
        return false;
    const Fault fault = detail::faultHook->Before(service, path);
    if (fault == Fault::None)
        return false;
    SetLastError(ErrorOf(fault));
    return true;
}

std::string LocaleInfo(LCTYPE type)
{
    wchar_t buffer[128];
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
    // The count includes the terminating null, so 1 means an empty value and 0 a failed query;
    // both give an empty string.
    return n > 1 ? Narrow(std::wstring(buffer, static_cast<std::size_t>(n - 1))) : std::string();
}

} // namespace

bool FileExists(const std::string& path)
{
    // Wildcards cannot be part of a Windows file name, so a pattern is never taken for a file.
    if (path.find_first_of("*?") != std::string::npos)
        return false;
    if (Injected(Service::Stat, path))
        return false;
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::string& path)
{
    // Folders count too, unlike in FileExists; the move below needs to know of anything that holds
    // the name.
    return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ForceDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    // Makes each prefix that ends before a separator, outermost first. For "C:\a\b" position 2 is
    // skipped because a colon precedes it, then "C:\a" and "C:\a\b" are made.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '\\' && path[pos] != '/')
            continue;
        if (path[pos - 1] == '\\' || path[pos - 1] == '/' || path[pos - 1] == ':')
            continue; // a drive, a doubled or trailing separator
        const std::string prefix = path.substr(0, pos);
        if (IsFolder(prefix))
            continue;
        // Another process may have made the folder since the check above, so a failed creation
        // counts only if there is still no folder.
        if ((Injected(Service::MakeFolder, prefix) || !CreateDirectoryW(Widen(prefix).c_str(), nullptr)) &&
            !IsFolder(prefix))
            return false;
    }
    // For a path such as "C:\" the loop creates nothing, and this check alone gives the answer.
    return IsFolder(path);
}

MoveResult MoveFileNoReplace(const std::string& from, const std::string& to, std::string* reason)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (!Injected(Service::Rename, to) && MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0))
        return MoveResult::Moved;
    // Saved at once, because the PathExists call below can change the last error.
    const DWORD err = GetLastError();
    // A taken target can also show up as another error, such as access denied, so the name itself
    // is looked at too. The reason is left untouched in this case.
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS || PathExists(to))
        return MoveResult::TargetExists;
    if (reason)
        *reason = SystemMessage(err);
    return MoveResult::Failed;
}

bool RemoveEmptyDir(const std::string& path)
{
    // The system refuses a folder that still has entries, so contents are never deleted here.
    return !Injected(Service::RemoveFolder, path) && RemoveDirectoryW(Widen(path).c_str()) != 0;
}

InputFile::~InputFile()
{
    if (handle_)
        CloseHandle(handle_);
}

bool InputFile::Open(const std::string& path)
{
    if (handle_)
        CloseHandle(handle_);
    // Cleared before any early return; otherwise a failed reopening would leave a closed handle
    // for the destructor to close again.
    handle_ = nullptr;
    path_ = path;
    if (Injected(Service::OpenForReading, path))
        return false;
    // Others may read the file while it is open, but not write it.
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // The failure value is not null, so it is never stored: the other methods test only for null.
    if (h == INVALID_HANDLE_VALUE)
        return false;
    handle_ = h;
    return true;
}

long long InputFile::Read(char* buffer, std::size_t size)
{
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB. A request for 3 GiB
    // returns at most a third of it, and the caller must read on until 0, the end of the file.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (Injected(Service::Read, path_) || !ReadFile(static_cast<HANDLE>(handle_), buffer, want, &got, nullptr))
        return -1;
    return static_cast<long long>(got);
}

std::uint64_t InputFile::Size() const
{
    LARGE_INTEGER size;
    // 0 stands for an empty file, but also for no open file or a failed query.
    return handle_ && GetFileSizeEx(static_cast<HANDLE>(handle_), &size) ? static_cast<std::uint64_t>(size.QuadPart)
                                                                         : 0;
}

void WriteWholeFile(const std::string& path, std::string_view bytes)
{
    HANDLE h = Injected(Service::CreateForWriting, path)
                   ? INVALID_HANDLE_VALUE
                   : CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw Error(FormatText("Unable to create file \"%s\"", {path}));
    // A file cut short (a full disk, a failing drive) is removed rather than
    // left looking like a whole one.
    auto writeFailed = [&] {
        // The file was opened without sharing, so it can be deleted only once our handle is
        // closed; each path to this point closes it first.
        DeleteFileW(Widen(path).c_str());
        throw Error(FormatText("Unable to write file \"%s\"", {path}));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // Large content goes out in pieces of at most 1 GiB: 2.5 GiB takes at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        // A write that succeeds with 0 bytes counts as a failure, or the loop would never end.
        if (Injected(Service::Write, path) || !WriteFile(h, bytes.data() + done, chunk, &written, nullptr) ||
            written == 0) {
            CloseHandle(h);
            writeFailed();
        }
        done += written;
    }
    // The hook is asked first, but the handle is closed whatever it answers, so an injected fault
    // leaks nothing.
    const bool closeInjected = Injected(Service::Close, path);
    if (!CloseHandle(h) || closeInjected)
        writeFailed();
}

// Does nothing here, so shared code can call it on either system.
void AdviseLargeArray(void*, std::size_t)
{
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    // Wide text goes in and comes out, so the path never passes through the process's ANSI code
    // page. Normalising is purely textual: "C:\a\..\b" becomes "C:\b" without a look at the disk.
    const auto absolute = std::filesystem::absolute(std::filesystem::path(Widen(path)), ec);
    if (ec)
        return path;
    return Narrow(absolute.lexically_normal().wstring());
}

std::string ExecutableFolder()
{
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    if (n == 0)
        return {};
    std::string exe = Narrow(std::wstring(buffer, n));
    const auto slash = exe.find_last_of("\\/");
    // The trailing separator is kept, so a file name can be appended directly: "C:\Tools\app.exe"
    // gives "C:\Tools\".
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

LocaleTimeSettings ReadLocaleTimeSettings()
{
    LocaleTimeSettings settings;
    const std::string shortDate = LocaleInfo(LOCALE_SSHORTDATE);
    const std::string dateSeparator = LocaleInfo(LOCALE_SDATE);
    const std::string timeSeparator = LocaleInfo(LOCALE_STIME);
    const std::string leadingZero = LocaleInfo(LOCALE_ITLZERO);
    // Without a date format the defaults are returned whole, not mixed with the user's separators.
    if (shortDate.empty())
        return settings;
    // The setting holds one char. A first byte of 0x80 or above is only part of a UTF-8 character,
    // so the default stays.
    if (!dateSeparator.empty() && static_cast<unsigned char>(dateSeparator[0]) < 0x80)
        settings.dateSeparator = dateSeparator[0];
    if (!timeSeparator.empty() && static_cast<unsigned char>(timeSeparator[0]) < 0x80)
        settings.timeSeparator = timeSeparator[0];
    settings.hourLeadingZero = leadingZero == "1";
    // Windows writes months as M; the date separator becomes "/".
    std::string format;
    // With "." as separator, "dd.MM.yyyy" becomes "dd/mm/yyyy".
    for (char c : shortDate) {
        if (c == 'M')
            format += 'm';
        else if (!dateSeparator.empty() && c == dateSeparator[0])
            format += '/';
        else
            format += c;
    }
    settings.shortDateFormat = format;
    return settings;
}

LocalTime Now()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    // SYSTEMTIME already holds the full year and months from 1, so nothing is added.
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

} // namespace tavrin::platform
