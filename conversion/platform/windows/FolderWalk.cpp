// ConfinedFolder on Windows: reaching folders. Windows has no calls relative
// to an open folder, so every folder step on the way to an entry is looked
// at first: a step that is a reparse point (a symbolic link or a junction)
// is refused. Here too: looking at an entry, listing, making and removing.

#include "ConfinedFolderImpl.h"
#include "PathSteps.h"
#include "UniqueHandle.h"

#include <vector>

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::UniqueFind;
using windows::UniqueHandle;
using windows::Widen;

namespace {

std::int64_t UnixNanoseconds(const FILETIME& time)
{
    const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
}

} // namespace

bool NameTooLong(std::string_view name)
{
    return Widen(std::string(name)).size() > 255;
}

std::string NameTooLongReason()
{
    return SystemMessage(ERROR_FILENAME_EXCED_RANGE);
}

Reach ConfinedFolder::Impl::CheckFolder(std::string_view rel, DWORD& err, bool create, bool* created)
{
    std::vector<std::string_view> steps;
    if (!SplitSteps(rel, steps)) {
        err = ERROR_INVALID_NAME;
        return Reach::Failed;
    }
    std::string prefix;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!prefix.empty())
            prefix += '\\';
        prefix += steps[i];
        const std::wstring wide = Widen(Full(prefix));
        if (Injected(Service::OpenFolder, [&] { return Full(prefix) + '\\'; })) {
            err = GetLastError();
            return Reach::Failed;
        }
        DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            err = GetLastError();
            if (!IsMissing(err))
                return Reach::Failed;
            if (!create)
                return Reach::Missing;
            if (Injected(Service::MakeFolder, [&] { return Full(prefix); }) ||
                !CreateDirectoryW(wide.c_str(), nullptr)) {
                err = GetLastError();
                if (err != ERROR_ALREADY_EXISTS)
                    return Reach::Failed;
            } else if (created && i + 1 == steps.size()) {
                *created = true;
            }
            attributes = GetFileAttributesW(wide.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                err = GetLastError();
                return Reach::Failed;
            }
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return Reach::Link;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            err = ERROR_DIRECTORY;
            return create ? Reach::Failed : Reach::Missing;
        }
    }
    return Reach::Open;
}

Reach ConfinedFolder::Impl::CheckParent(std::string_view rel, DWORD& err)
{
    rel = WithoutTrailingSeparators(rel);
    const auto slash = rel.find_last_of(kStepSeparators);
    return CheckFolder(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), err);
}

bool ConfinedFolder::Impl::ReachFileToWrite(std::string_view rel, std::string_view& name, std::string* reason)
{
    DWORD err = 0;
    if (const Reach reach = CheckParent(rel, err); reach != Reach::Open) {
        if (reason)
            *reason = UnreachedReason(reach, err);
        return false;
    }
    name = WithoutTrailingSeparators(rel);
    return true;
}

bool ConfinedFolder::Impl::Look(const std::wstring& path, Entry& entry, DWORD& err)
{
    BY_HANDLE_FILE_INFORMATION info {};
    {
        const UniqueHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        const bool ok = h && GetFileInformationByHandle(h.get(), &info) != 0;
        err = GetLastError();
        if (!ok)
            return false;
    }
    entry = Entry();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        entry.type = EntryType::Link;
        const DWORD target = GetFileAttributesW(path.c_str());
        entry.linkTarget = target == INVALID_FILE_ATTRIBUTES           ? EntryType::Missing
                           : (target & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Folder
                                                                       : EntryType::File;
    } else {
        entry.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::Folder : EntryType::File;
    }
    const Entry facts = FileEntryOf(info);
    entry.size = facts.size;
    entry.device = facts.device;
    entry.inode = facts.inode;
    entry.modified = facts.modified;
    return true;
}

Entry FileEntryOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    Entry entry;
    entry.type = EntryType::File;
    entry.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    entry.device = info.dwVolumeSerialNumber;
    entry.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    entry.modified = UnixNanoseconds(info.ftLastWriteTime);
    return entry;
}

bool IsPlainFile(HANDLE h, std::string& why)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info)) {
        why = SystemMessage(GetLastError());
        return false;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        why = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kFileIsLinkReason : "not a regular file";
        return false;
    }
    return true;
}

ConfinedFolder::ConfinedFolder() : impl_(std::make_unique<Impl>()) {}

ConfinedFolder::~ConfinedFolder() = default;

bool ConfinedFolder::Open(const std::string& folder, std::string* reason)
{
    path_ = folder;
    if (path_.empty() || (path_.back() != '\\' && path_.back() != '/'))
        path_ += '\\';
    impl_->rootPath = path_;
    const DWORD attributes = GetFileAttributesW(Widen(path_).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (reason)
            *reason = SystemMessage(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        return false;
    }
    return true;
}

bool ConfinedFolder::OpenAlongside(const ConfinedFolder& other, std::string* reason)
{
    // Every call here goes by the path from the folder's name, checking
    // each step as it goes: the same folder is the one at that path.
    return Open(other.path_, reason);
}

Examined ConfinedFolder::Examine(std::string_view rel, Entry& entry, std::string* reason)
{
    entry = Entry();
    if (Injected(Service::Stat, [&] { return impl_->Full(rel); })) {
        const DWORD err = GetLastError();
        if (reason)
            *reason = SystemMessage(err);
        return IsMissing(err) ? Examined::Ok : Examined::Failed;
    }
    DWORD err = 0;
    if (const auto notReached = NotReached(impl_->CheckParent(rel, err), reason, [&] { return SystemMessage(err); }))
        return *notReached;
    if (impl_->Look(Widen(impl_->Full(WithoutTrailingSeparators(rel))), entry, err))
        return Examined::Ok;
    entry = Entry();
    if (IsMissing(err))
        return Examined::Ok;
    if (reason)
        *reason = SystemMessage(err);
    return Examined::Failed;
}

// Windows keeps no POSIX permission bits: a new folder inherits its parent's
// access rules, as a copy made by Explorer would.
FolderMade ConfinedFolder::MakeFolder(std::string_view rel, std::string* reason, std::uint32_t)
{
    DWORD err = 0;
    bool created = false;
    const Reach reach = impl_->CheckFolder(WithoutTrailingSeparators(rel), err, true, &created);
    return MadeAfter(reach, created, reason);
}

bool ConfinedFolder::RemoveEmptyFolder(std::string_view rel)
{
    if (Injected(Service::RemoveFolder, [&] { return impl_->Full(rel); }))
        return false;
    DWORD err = 0;
    const std::string_view folder = WithoutTrailingSeparators(rel);
    if (folder.empty() || impl_->CheckParent(folder, err) != Reach::Open)
        return false;
    const std::wstring path = Widen(impl_->Full(folder));
    // RemoveDirectoryW would remove a junction or a folder link itself.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    return RemoveDirectoryW(path.c_str()) != 0;
}

Examined ConfinedFolder::List(std::string_view rel, std::vector<Listed>& entries, std::string* reason)
{
    entries.clear();
    DWORD err = 0;
    const std::string_view folder = WithoutTrailingSeparators(rel);
    if (const auto notReached = NotReached(impl_->CheckFolder(folder, err), reason, [&] { return SystemMessage(err); }))
        return *notReached;
    WIN32_FIND_DATAW found;
    const std::string pattern = impl_->Full(folder) + (folder.empty() ? "*" : "\\*");
    const UniqueFind search(FindFirstFileW(Widen(pattern).c_str(), &found));
    if (!search) {
        err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND)
            return Examined::Ok;
        if (reason)
            *reason = SystemMessage(err);
        return Examined::Failed;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        EntryType type = EntryType::File;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            type = EntryType::Missing; // a link: to be examined
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            type = EntryType::Folder;
        entries.push_back({windows::Narrow(name), type});
    } while (FindNextFileW(search.get(), &found));
    return Examined::Ok;
}

bool ConfinedFolder::RemoveFile(std::string_view rel)
{
    DWORD err = 0;
    if (impl_->CheckParent(rel, err) != Reach::Open)
        return false;
    if (Injected(Service::Unlink, [&] { return impl_->Full(rel); }))
        return false;
    return DeleteFileW(Widen(impl_->Full(WithoutTrailingSeparators(rel))).c_str()) != 0;
}

bool ConfinedFolder::FreeSpace(std::uint64_t& bytes) const
{
    if (Injected(Service::FreeSpace, path_)) {
        bytes = 0;
        return true;
    }
    ULARGE_INTEGER available {};
    if (!GetDiskFreeSpaceExW(Widen(path_).c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

bool ConfinedFolder::Sync(std::string* reason)
{
    // Windows writes a volume out only for its administrators; the copies
    // were made by the system's own copy, which flushes as it closes.
    if (Injected(Service::Sync, path_)) {
        if (reason)
            *reason = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

} // namespace tavrin::platform
