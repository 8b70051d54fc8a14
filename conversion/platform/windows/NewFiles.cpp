// ConfinedFolder on Windows: writing files of our own. A new file and a
// rewritten one are written to a temporary file first (CREATE_NEW, which
// fails on anything standing at the name, a link included) and take their
// name only when whole; an appended record is written in place, never
// through a reparse point.

#include "ConfinedFolderImpl.h"
#include "Error.h"
#include "Files.h"

#include <algorithm>

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::Widen;

namespace {

// Makes a new file of ours under a temporary name in the folder `folder` (a
// full path with its trailing separator) and opens it for writing; its name
// goes to `name`. INVALID_HANDLE_VALUE, with the last error, when it cannot.
HANDLE CreateTemporary(const std::string& folder, std::string& name)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        name = MakeTemporaryName(TemporaryKind::NewFile);
        h = CreateFileW(Widen(folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return h;
}

// Writes all of `bytes` to `h`; false with the error in `err`. `fails()` is
// asked before each write (the fault hook).
template <typename Fails>
bool WriteAll(HANDLE h, std::string_view bytes, const Fails& fails, DWORD& err)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        if (fails() || !WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            err = GetLastError();
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace

std::string ConfinedFolder::WriteNewFile(const std::function<std::string(int attempt)>& nameFor,
                                         std::string_view bytes)
{
    const std::string firstName = nameFor(1);
    const std::string firstPath = path_ + firstName;
    auto fail = [&](const char* pattern, const std::string& path) {
        throw Error(FormatText(pattern, {path}));
    };
    if (Injected(Service::CreateForWriting, firstPath))
        fail("Unable to create file \"%s\"", firstPath);

    std::string temp;
    HANDLE h = CreateTemporary(path_, temp);
    if (h == INVALID_HANDLE_VALUE)
        fail("Unable to create file \"%s\"", firstPath);

    const std::wstring tempPath = Widen(path_ + temp);
    auto writeFailed = [&] {
        DeleteFileW(tempPath.c_str());
        fail("Unable to write file \"%s\"", firstPath);
    };
    if (DWORD err = 0; !WriteAll(h, bytes, [&] { return Injected(Service::Write, firstPath); }, err)) {
        CloseHandle(h);
        writeFailed();
    }
    const bool closeInjected = Injected(Service::Close, firstPath);
    const bool flushed = FlushFileBuffers(h) != 0;
    if (!CloseHandle(h) || closeInjected || !flushed)
        writeFailed();

    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string name = attempt == 1 ? firstName : nameFor(attempt);
        std::string reason;
        switch (impl_->Move(temp, name, &reason, false)) {
        case MoveResult::Moved: return name;
        case MoveResult::TargetExists: continue;
        case MoveResult::Failed:
            DeleteFileW(tempPath.c_str());
            fail("Unable to create file \"%s\"", path_ + name);
        }
    }
    DeleteFileW(tempPath.c_str());
    fail("Unable to create file \"%s\"", firstPath);
    return {};
}

bool ConfinedFolder::AppendToFile(std::string_view rel, std::string_view bytes, std::string* reason)
{
    auto failed = [&](const std::string& why) { return Refuse(reason, why); };
    std::string_view name;
    if (!impl_->ReachFileToWrite(rel, name, reason))
        return false;
    if (Injected(Service::Write, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(GetLastError()));
    // FILE_APPEND_DATA alone: every write goes to the end of the file.
    HANDLE h = CreateFileW(Widen(impl_->Full(name)).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed(SystemMessage(GetLastError()));
    if (std::string why; !IsPlainFile(h, why)) {
        CloseHandle(h);
        return failed(why);
    }
    // Checked on the file opened: another name of it (a backup made with
    // hard links, a link planted to a file elsewhere) would change too.
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return failed(SystemMessage(err));
    }
    if (info.nNumberOfLinks != 1) {
        CloseHandle(h);
        return failed(kFileHasOtherNamesReason);
    }
    if (DWORD err = 0; !WriteAll(h, bytes, [] { return false; }, err)) {
        CloseHandle(h);
        return failed(SystemMessage(err));
    }
    if (!CloseHandle(h))
        return failed(SystemMessage(GetLastError()));
    return true;
}

bool ConfinedFolder::RewriteFile(std::string_view rel, std::string_view bytes, std::string* reason)
{
    auto failed = [&](const std::string& why) { return Refuse(reason, why); };
    std::string_view name;
    if (!impl_->ReachFileToWrite(rel, name, reason))
        return false;
    if (name.empty())
        return failed(SystemMessage(ERROR_DIRECTORY));
    const std::wstring target = Widen(impl_->Full(name));
    if (const DWORD attributes = GetFileAttributesW(target.c_str()); attributes != INVALID_FILE_ATTRIBUTES &&
                                                                      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT |
                                                                                     FILE_ATTRIBUTE_DIRECTORY)))
        return failed((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kFileIsLinkReason : "not a regular file");
    if (Injected(Service::CreateForWriting, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(GetLastError()));

    const std::string folder = impl_->Full(FolderPart(std::string(name)));
    std::string temp;
    HANDLE h = CreateTemporary(folder, temp);
    if (h == INVALID_HANDLE_VALUE)
        return failed(SystemMessage(GetLastError()));
    const std::wstring tempPath = Widen(folder + temp);
    auto discard = [&](DWORD e) {
        DeleteFileW(tempPath.c_str());
        return failed(SystemMessage(e));
    };
    if (DWORD err = 0; !WriteAll(h, bytes, [&] { return Injected(Service::Write, [&] { return impl_->Full(rel); }); },
                                 err)) {
        CloseHandle(h);
        return discard(err);
    }
    // On the disk before it takes the name: a crash leaves the old file or
    // the whole new one.
    const bool flushed = FlushFileBuffers(h) != 0;
    const DWORD flushError = GetLastError();
    if (!CloseHandle(h))
        return discard(GetLastError());
    if (!flushed)
        return discard(flushError);
    if (Injected(Service::Rename, [&] { return impl_->Full(rel); }) ||
        !MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard(GetLastError());
    return true;
}

} // namespace tavrin::platform
