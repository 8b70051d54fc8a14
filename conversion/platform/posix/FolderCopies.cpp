// ConfinedFolder on POSIX systems: a source opened for reading without
// following a link and without touching its access time where we may (the
// copies in FolderFanOut.cpp, Read and ReadRanges in FolderReads.cpp), the
// checks that a copy read one state of its source, and what a killed copy
// left behind, cleared.

#include "ConfinedFolderImpl.h"
#include "Files.h"
#include "PathSteps.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <limits>

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;
using posix::UniqueFd;

UniqueFd OpenForReading(int dir, const char* name)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
#ifdef O_NOATIME
    UniqueFd fd(::openat(dir, name, kFlags | O_NOATIME));
    if (fd || errno != EPERM)
        return fd;
#endif
    return UniqueFd(::openat(dir, name, kFlags));
}

bool IsPlainFile(int fd, struct stat& st, std::string& why)
{
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return true;
    // A descriptor fstat refuses leaves `st` zero: not a regular file.
    const int e = errno;
    why = S_ISREG(st.st_mode) ? SystemMessage(e) : "not a regular file";
    return false;
}

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

#if defined(__APPLE__)
std::int64_t Modified(const struct stat& st) { return Nanoseconds(st.st_mtimespec); }
std::int64_t Changed(const struct stat& st) { return Nanoseconds(st.st_ctimespec); }
#else
std::int64_t Modified(const struct stat& st) { return Nanoseconds(st.st_mtim); }
std::int64_t Changed(const struct stat& st) { return Nanoseconds(st.st_ctim); }
#endif

} // namespace

// True when `st` is the state `seen` tells of: the same file, of the same
// size and modification time.
bool IsAsSeen(const struct stat& st, const Entry& seen)
{
    return static_cast<std::uint64_t>(st.st_dev) == seen.device && static_cast<std::uint64_t>(st.st_ino) == seen.inode &&
           static_cast<std::uint64_t>(st.st_size) == seen.size && Modified(st) == seen.modified;
}

// Why the source open at `in`, which was `before` when its copy began, is
// not the same state of the same file now: its identity, size, or
// modification or change time differ. Empty when it is.
std::string ChangedSince(int in, const struct stat& before)
{
    struct stat now {};
    if (::fstat(in, &now) != 0)
        return SystemMessage(errno);
    const bool same = now.st_dev == before.st_dev && now.st_ino == before.st_ino && now.st_size == before.st_size &&
                      Modified(now) == Modified(before) && Changed(now) == Changed(before);
    return same ? std::string() : std::string(kSourceChangedReason);
}

UniqueFd ConfinedFolder::Impl::OpenFileToRead(std::string_view rel, std::string* reason)
{
    int dir = -1, err = 0;
    std::string name;
    std::string why;
    if (const Reach r = OpenParent(rel, dir, name, err); r != Reach::Open)
        why = UnreachedReason(r, err);
    else if (Injected(Service::ReadFile, [&] { return Full(rel); }))
        why = SystemMessage(errno);
    UniqueFd fd;
    if (why.empty()) {
        fd = OpenForReading(dir, name.c_str());
        if (!fd)
            why = errno == ELOOP ? kFileIsLinkReason : SystemMessage(errno);
        else
            ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    }
    if (!fd && reason)
        *reason = why;
    return fd;
}

namespace {

// Removes our temporary folder `name` in `dir` when it holds nothing but
// plain files (what a new folder of ours is filled with): anything else in
// it, a folder or a link, is not ours to remove, and the folder is kept.
bool RemoveTemporaryFolder(int dir, const std::string& name)
{
    const posix::UniqueDir stream =
        posix::OpenEntries(UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    if (!stream)
        return false;
    std::vector<std::string> files;
    bool plain = true;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view file = entry->d_name;
        if (file == "." || file == "..")
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(stream.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            plain = false;
            break;
        }
        files.emplace_back(file);
    }
    bool removed = plain;
    for (const std::string& file : plain ? files : std::vector<std::string>())
        removed = ::unlinkat(::dirfd(stream.get()), file.c_str(), 0) == 0 && removed;
    return removed && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

std::size_t ConfinedFolder::RemoveLeftoverTemporaries(std::string_view rel, std::vector<std::string>* removed)
{
    std::vector<Listed> entries;
    if (List(rel, entries) != Examined::Ok)
        return 0;
    impl_->MakeRoom();
    int dir = -1, err = 0;
    impl_->checkHeld = true;
    const Reach reach = impl_->OpenFolder(rel, dir, err);
    impl_->checkHeld = false;
    if (reach != Reach::Open)
        return 0;
    const std::string_view folder = WithoutTrailingSeparators(rel);
    const std::string prefix = folder.empty() ? std::string() : std::string(folder) + '/';
    std::size_t count = 0;
    for (const auto& entry : entries) {
        bool gone = false;
        if (entry.type == EntryType::File && IsTemporaryName(entry.name))
            gone = ::unlinkat(dir, entry.name.c_str(), 0) == 0;
        else if (entry.type == EntryType::Folder && IsTemporaryFolderName(entry.name))
            gone = RemoveTemporaryFolder(dir, entry.name);
        if (!gone)
            continue;
        ++count;
        if (removed)
            removed->push_back(prefix + entry.name);
    }
    return count;
}

} // namespace tavrin::platform
