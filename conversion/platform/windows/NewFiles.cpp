// ConfinedFolder on Windows: writing files of our own. A new file and a
// rewritten one are written to a temporary file first (CREATE_NEW, which
// fails on anything standing at the name, a link included) and take their
// name only when whole; an appended record is written in place, never
// through a reparse point.

#include "ConfinedFolderImpl.h"
#include "Error.h"
#include "Files.h"
#include "PathSteps.h"
#include "UniqueHandle.h"

#include <algorithm>

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::UniqueHandle;
using windows::Widen;

namespace {

// Makes a new file of ours under a temporary name in the folder `folder` (a
// full path with its trailing separator) and opens it for writing; its name
// goes to `name`. None, with the last error, when it cannot.
UniqueHandle CreateTemporary(const std::string& folder, std::string& name)
{
    UniqueHandle h;
    for (int attempt = 0; attempt < 100 && !h; ++attempt) {
        name = MakeTemporaryName(TemporaryKind::NewFile);
        h.reset(CreateFileW(Widen(folder + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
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
    return WriteNewFile({}, nameFor, bytes);
}

std::string ConfinedFolder::WriteNewFile(std::string_view rel, const std::function<std::string(int attempt)>& nameFor,
                                         std::string_view bytes)
{
    const std::string_view trimmed = WithoutTrailingSeparators(rel);
    const std::string folder = trimmed.empty() ? std::string() : std::string(trimmed) + '\\';
    const std::string firstName = nameFor(1);
    const std::string firstPath = path_ + folder + firstName;
    auto fail = [&](const char* pattern, const std::string& path, const std::string& why) {
        throw Error(FormatText(pattern, {path, why}));
    };
    constexpr const char* kCreate = "Unable to create file \"%s\": %s";
    constexpr const char* kWrite = "Unable to write file \"%s\": %s";
    if (Injected(Service::CreateForWriting, firstPath))
        fail(kCreate, firstPath, SystemMessage(GetLastError()));
    // Every folder on the way is looked at first: none may be a link.
    DWORD reachError = 0;
    if (const Reach reach = impl_->CheckFolder(trimmed, reachError); reach != Reach::Open)
        fail(kCreate, firstPath, Impl::UnreachedReason(reach, reachError));

    std::string temp;
    UniqueHandle h = CreateTemporary(path_ + folder, temp);
    if (!h)
        fail(kCreate, firstPath, SystemMessage(GetLastError()));

    const std::wstring tempPath = Widen(path_ + folder + temp);
    auto writeFailed = [&](DWORD e) {
        h.reset(); // a file open here cannot be deleted
        DeleteFileW(tempPath.c_str());
        fail(kWrite, firstPath, SystemMessage(e));
    };
    if (DWORD err = 0; !WriteAll(h.get(), bytes, [&] { return Injected(Service::Write, firstPath); }, err))
        writeFailed(err);
    const bool closeInjected = Injected(Service::Close, firstPath);
    const DWORD closeError = GetLastError();
    const bool flushed = FlushFileBuffers(h.get()) != 0;
    const DWORD flushError = GetLastError();
    if (const DWORD e = h.Close(); e != ERROR_SUCCESS)
        writeFailed(e);
    if (!flushed)
        writeFailed(flushError);
    if (closeInjected)
        writeFailed(closeError);

    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string name = attempt == 1 ? firstName : nameFor(attempt);
        std::string reason;
        switch (impl_->Move(folder + temp, folder + name, &reason, false)) {
        case MoveResult::Moved: return name;
        case MoveResult::TargetExists: continue;
        case MoveResult::Failed:
            DeleteFileW(tempPath.c_str());
            fail(kCreate, path_ + folder + name, reason);
        }
    }
    DeleteFileW(tempPath.c_str());
    fail(kCreate, firstPath, SystemMessage(ERROR_FILE_EXISTS));
    return {};
}

std::string ConfinedFolder::MakeTemporaryFolder(std::string_view rel, std::string* reason)
{
    const std::string_view trimmed = WithoutTrailingSeparators(rel);
    const std::string folder = trimmed.empty() ? std::string() : std::string(trimmed) + '\\';
    auto failed = [&](const std::string& why) {
        Refuse(reason, why);
        return std::string();
    };
    DWORD reachError = 0;
    if (const Reach reach = impl_->CheckFolder(trimmed, reachError); reach != Reach::Open)
        return failed(Impl::UnreachedReason(reach, reachError));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = MakeTemporaryName(TemporaryKind::Folder);
        if (Injected(Service::MakeFolder, [&] { return impl_->Full(folder + name); }))
            return failed(SystemMessage(GetLastError()));
        if (CreateDirectoryW(Widen(impl_->Full(folder + name)).c_str(), nullptr))
            return folder + name;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return failed(SystemMessage(GetLastError()));
    }
    return failed(SystemMessage(ERROR_ALREADY_EXISTS));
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
    UniqueHandle h(CreateFileW(Widen(impl_->Full(name)).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h)
        return failed(SystemMessage(GetLastError()));
    if (std::string why; !IsPlainFile(h.get(), why))
        return failed(why);
    // Checked on the file opened: another name of it (a backup made with
    // hard links, a link planted to a file elsewhere) would change too.
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h.get(), &info))
        return failed(SystemMessage(GetLastError()));
    if (info.nNumberOfLinks != 1)
        return failed(kFileHasOtherNamesReason);
    if (DWORD err = 0; !WriteAll(h.get(), bytes, [] { return false; }, err))
        return failed(SystemMessage(err));
    if (const DWORD e = h.Close(); e != ERROR_SUCCESS)
        return failed(SystemMessage(e));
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
    UniqueHandle h = CreateTemporary(folder, temp);
    if (!h)
        return failed(SystemMessage(GetLastError()));
    const std::wstring tempPath = Widen(folder + temp);
    auto discard = [&](DWORD e) {
        h.reset(); // a file open here cannot be deleted
        DeleteFileW(tempPath.c_str());
        return failed(SystemMessage(e));
    };
    if (DWORD err = 0;
        !WriteAll(h.get(), bytes, [&] { return Injected(Service::Write, [&] { return impl_->Full(rel); }); }, err))
        return discard(err);
    // On the disk before it takes the name: a crash leaves the old file or
    // the whole new one.
    const bool flushed = FlushFileBuffers(h.get()) != 0;
    const DWORD flushError = GetLastError();
    if (const DWORD e = h.Close(); e != ERROR_SUCCESS)
        return discard(e);
    if (!flushed)
        return discard(flushError);
    if (Injected(Service::Rename, [&] { return impl_->Full(rel); }) ||
        !MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard(GetLastError());
    return true;
}

} // namespace tavrin::platform
