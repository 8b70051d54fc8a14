// ConfinedFolder on POSIX systems: reaching folders. The folder is held
// open; every folder beneath it is opened step by step relative to the one
// before with O_NOFOLLOW, so a link met on the way is refused rather than
// followed, and every change is made with the *at calls relative to an open
// folder. Here too: looking at an entry, listing, making and removing.

#include "ConfinedFolderImpl.h"
#include "PathSteps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;

namespace {

#ifdef O_PATH
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

EntryType TypeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryType::File;
    if (S_ISDIR(mode))
        return EntryType::Folder;
    if (S_ISLNK(mode))
        return EntryType::Link;
    return EntryType::Other;
}

Entry EntryOf(const struct stat& st)
{
    Entry entry;
    entry.type = TypeOf(st.st_mode);
    entry.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.device = static_cast<std::uint64_t>(st.st_dev);
    entry.inode = static_cast<std::uint64_t>(st.st_ino);
    entry.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
#if defined(__APPLE__)
    entry.modified = static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    entry.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return entry;
}

// True when `path` is `folder` or lies beneath it.
bool Beneath(const std::string& path, const std::string& folder)
{
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

} // namespace

bool NameTooLong(std::string_view name)
{
    return name.size() > 255;
}

std::string NameTooLongReason()
{
    return posix::SystemMessage(ENAMETOOLONG);
}

bool ConfinedFolder::Impl::SameAsBefore(const std::string& prefix, const struct stat& now)
{
    const auto it = identities.find(prefix);
    if (it == identities.end()) {
        identities.emplace(prefix, std::make_pair(now.st_dev, now.st_ino));
        return true;
    }
    return it->second.first == now.st_dev && it->second.second == now.st_ino;
}

Reach ConfinedFolder::Impl::OpenFolder(std::string_view rel, int& fd, int& err, bool create, bool* created, mode_t mode)
{
    std::vector<std::string_view> steps;
    if (!SplitSteps(rel, steps)) {
        err = EINVAL;
        return Reach::Failed;
    }
    fd = root.get();
    std::string prefix;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string name(steps[i]);
        if (!prefix.empty())
            prefix += '/';
        prefix += name;
        if (checkHeld && !movedAway.empty() && movedAway.contains(prefix)) {
            err = kMovedAway;
            return Reach::Failed;
        }
        if (const auto it = folders.find(prefix); it != folders.end()) {
            struct stat st {};
            if (!checkHeld || (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                               st.st_dev == it->second.device && st.st_ino == it->second.inode)) {
                fd = it->second.fd.get();
                continue;
            }
            // Moved away (or replaced) since we opened it.
            movedAway.insert(prefix);
            Forget(prefix);
            err = kMovedAway;
            return Reach::Failed;
        }
        posix::UniqueFd next;
        if (!Injected(Service::OpenFolder, [&] { return Full(prefix) + '/'; }))
            next.reset(::openat(fd, name.c_str(), kFolderOpenFlags));
        if (!next && errno == ENOENT && checkHeld && identities.contains(prefix)) {
            // Gone from under the run since it was first opened.
            movedAway.insert(prefix);
            err = kMovedAway;
            return Reach::Failed;
        }
        if (!next && errno == ENOENT && create) {
            if (Injected(Service::MakeFolder, [&] { return Full(prefix); }) ||
                ::mkdirat(fd, name.c_str(), mode) != 0) {
                if (errno != EEXIST) {
                    err = errno;
                    return Reach::Failed;
                }
            } else if (created && i + 1 == steps.size()) {
                *created = true;
            }
            next.reset(::openat(fd, name.c_str(), kFolderOpenFlags));
        }
        if (!next) {
            err = errno;
            struct stat st {};
            if (err != ENOENT && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode))
                    return Reach::Link;
                if (!S_ISDIR(st.st_mode)) {
                    err = ENOTDIR;
                    return create ? Reach::Failed : Reach::Missing;
                }
            }
            if (err == ENOENT || err == ENOTDIR)
                return create ? Reach::Failed : Reach::Missing;
            return Reach::Failed;
        }
        struct stat st {};
        if (::fstat(next.get(), &st) == 0 && !SameAsBefore(prefix, st) && checkHeld) {
            movedAway.insert(prefix);
            err = kMovedAway;
            return Reach::Failed;
        }
        fd = next.get();
        folders.emplace(prefix, Held {std::move(next), st.st_dev, st.st_ino});
    }
    return Reach::Open;
}

Reach ConfinedFolder::Impl::OpenParent(std::string_view rel, int& fd, std::string& name, int& err)
{
    rel = WithoutTrailingSeparators(rel);
    const auto slash = rel.rfind('/');
    name = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
    if (name == "." || name == "..") {
        err = EINVAL;
        return Reach::Failed;
    }
    return OpenFolder(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), fd, err);
}

Reach ConfinedFolder::Impl::OpenParentToWrite(std::string_view rel, int& fd, std::string& name, int& err)
{
    checkHeld = true;
    const Reach reach = OpenParent(rel, fd, name, err);
    checkHeld = false;
    return reach;
}

bool ConfinedFolder::Impl::ReachFileToWrite(std::string_view rel, int& dir, std::string& name, std::string* reason)
{
    MakeRoom();
    int err = 0;
    const Reach reach = OpenParentToWrite(rel, dir, name, err);
    std::string why;
    if (reach != Reach::Open)
        why = UnreachedReason(reach, err);
    else if (name.empty())
        why = SystemMessage(EISDIR);
    if (why.empty())
        return true;
    if (reason)
        *reason = why;
    return false;
}

void ConfinedFolder::Impl::Forget(std::string_view rel, bool removed)
{
    const std::string key(WithoutTrailingSeparators(rel));
    for (auto it = folders.begin(); it != folders.end();) {
        if (Beneath(it->first, key))
            it = folders.erase(it);
        else
            ++it;
    }
    if (removed)
        std::erase_if(identities, [&](const auto& known) { return Beneath(known.first, key); });
}

ConfinedFolder::ConfinedFolder() : impl_(std::make_unique<Impl>()) {}

ConfinedFolder::~ConfinedFolder() = default;

bool ConfinedFolder::Open(const std::string& folder, std::string* reason)
{
    impl_->CloseAll();
    impl_->root.reset();
    path_ = folder;
    if (path_.empty() || path_.back() != '/')
        path_ += '/';
    impl_->rootPath = path_;
    impl_->root.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!impl_->root) {
        if (reason)
            *reason = SystemMessage(errno);
        return false;
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        impl_->capacity = std::max<std::size_t>(32, std::min<std::size_t>(limit.rlim_cur / 4, 1024));
    else
        impl_->capacity = 1024;
    return true;
}

bool ConfinedFolder::OpenAlongside(const ConfinedFolder& other, std::string* reason)
{
    impl_->CloseAll();
    impl_->root.reset();
    path_ = other.path_;
    impl_->rootPath = other.impl_->rootPath;
    impl_->capacity = other.impl_->capacity;
    impl_->root.reset(::fcntl(other.impl_->root.get(), F_DUPFD_CLOEXEC, 0));
    if (!impl_->root) {
        if (reason)
            *reason = SystemMessage(errno);
        return false;
    }
    return true;
}

Examined ConfinedFolder::Examine(std::string_view rel, Entry& entry, std::string* reason)
{
    entry = Entry();
    impl_->MakeRoom();
    if (Injected(Service::Stat, [&] { return impl_->Full(rel); })) {
        if (reason)
            *reason = SystemMessage(errno);
        return errno == ENOENT ? Examined::Ok : Examined::Failed;
    }
    int dir = -1, err = 0;
    std::string name;
    if (const auto notReached = NotReached(impl_->OpenParent(rel, dir, name, err), reason, [&] { return SystemMessage(err); }))
        return *notReached;
    struct stat st {};
    const int rc = name.empty() ? ::fstat(dir, &st) : ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return Examined::Ok;
        if (reason)
            *reason = SystemMessage(errno);
        return Examined::Failed;
    }
    entry = EntryOf(st);
    if (entry.type == EntryType::Link) {
        // What the link points at, looked at only, never entered.
        struct stat target {};
        entry.linkTarget = ::fstatat(dir, name.c_str(), &target, 0) == 0 ? TypeOf(target.st_mode) : EntryType::Missing;
    }
    return Examined::Ok;
}

FolderMade ConfinedFolder::MakeFolder(std::string_view rel, std::string* reason, std::uint32_t mode)
{
    impl_->MakeRoom();
    int fd = -1, err = 0;
    bool created = false;
    impl_->checkHeld = true;
    const Reach reach = impl_->OpenFolder(rel, fd, err, true, &created, static_cast<mode_t>(mode & 07777));
    impl_->checkHeld = false;
    if (reach == Reach::Failed && err == Impl::kMovedAway) {
        if (reason)
            *reason = kFolderMovedReason;
        return FolderMade::Failed;
    }
    return MadeAfter(reach, created, reason);
}


bool ConfinedFolder::RemoveEmptyFolder(std::string_view rel)
{
    impl_->MakeRoom();
    if (Injected(Service::RemoveFolder, [&] { return impl_->Full(rel); }))
        return false;
    int dir = -1, err = 0;
    std::string name;
    if (impl_->OpenParentToWrite(rel, dir, name, err) != Reach::Open || name.empty())
        return false;
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0)
        return false;
    impl_->Forget(rel, true);
    return true;
}

Examined ConfinedFolder::List(std::string_view rel, std::vector<Listed>& entries, std::string* reason)
{
    entries.clear();
    impl_->MakeRoom();
    int dir = -1, err = 0;
    if (const auto notReached = NotReached(impl_->OpenFolder(rel, dir, err), reason, [&] { return SystemMessage(err); }))
        return *notReached;
    // A descriptor of our own to read from: the held one may be a path-only one.
    const posix::UniqueDir stream =
        posix::OpenEntries(posix::UniqueFd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!stream) {
        if (reason)
            *reason = SystemMessage(errno);
        return Examined::Failed;
    }
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        EntryType type = EntryType::Missing; // not told: to be examined
#ifdef DT_REG
        switch (entry->d_type) {
        case DT_REG: type = EntryType::File; break;
        case DT_DIR: type = EntryType::Folder; break;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK: type = EntryType::Other; break;
        default: break; // links (what do they point at?) and unknown types
        }
#endif
        entries.push_back({std::string(name), type});
    }
    return Examined::Ok;
}


bool ConfinedFolder::RemoveFile(std::string_view rel)
{
    impl_->MakeRoom();
    int dir = -1, err = 0;
    std::string name;
    if (impl_->OpenParentToWrite(rel, dir, name, err) != Reach::Open || name.empty())
        return false;
    if (Injected(Service::Unlink, [&] { return impl_->Full(rel); }))
        return false;
    return ::unlinkat(dir, name.c_str(), 0) == 0;
}


bool ConfinedFolder::FreeSpace(std::uint64_t& bytes) const
{
    if (Injected(Service::FreeSpace, path_)) {
        bytes = 0;
        return true;
    }
    struct statvfs info {};
    if (!impl_->root || ::fstatvfs(impl_->root.get(), &info) != 0)
        return false;
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

bool ConfinedFolder::Sync(std::string* reason)
{
    if (Injected(Service::Sync, path_) || !impl_->root) {
        if (reason)
            *reason = SystemMessage(errno);
        return false;
    }
#if defined(__linux__)
    if (::syncfs(impl_->root.get()) == 0)
        return true;
    if (reason)
        *reason = SystemMessage(errno);
    return false;
#else
    ::sync();
    return true;
#endif
}

} // namespace tavrin::platform
