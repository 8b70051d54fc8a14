// ConfinedFolder on POSIX systems. The folder is held open; every folder
// beneath it is opened step by step relative to the one before with
// O_NOFOLLOW, so a link met on the way is refused rather than followed, and
// every change is made with the *at calls relative to an open folder.

#include "ConfinedFolder.h"
#include "Reach.h"
#include "Error.h"
#include "PosixSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <random>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#if defined(__linux__)
#include <linux/fs.h>
#endif
#include <vector>

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;

namespace {

#ifdef O_PATH
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif


// The steps of a relative path; false when one of them is "." or "..".
bool SplitSteps(std::string_view rel, std::vector<std::string_view>& steps)
{
    steps.clear();
    std::size_t pos = 0;
    while (pos <= rel.size()) {
        const std::size_t end = std::min(rel.find('/', pos), rel.size());
        const std::string_view step = rel.substr(pos, end - pos);
        if (step == "." || step == "..")
            return false;
        if (!step.empty())
            steps.push_back(step);
        pos = end + 1;
    }
    return true;
}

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

int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
#if defined(__linux__)
    return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
#elif defined(__APPLE__)
    return ::renameatx_np(fromDir, from, toDir, to, RENAME_EXCL);
#else
    errno = EINVAL;
    return -1;
#endif
}

bool NoReplaceUnsupported(int err)
{
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// A name of our own for a temporary file: the prefix, 16 random hex digits,
// the suffix.
std::string TemporaryName(const char* prefix, const char* suffix)
{
    static std::mt19937_64 random {std::random_device {}()};
    char middle[17];
    std::snprintf(middle, sizeof middle, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(prefix) + middle + suffix;
}

// Makes a new file of ours under a temporary name in `dir`: exclusive
// create, no link followed, no blocking open. Returns its descriptor, or -1
// with errno set.
int CreateTemporary(int dir, const char* prefix, const char* suffix, mode_t mode, std::string& name)
{
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = TemporaryName(prefix, suffix);
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// Writes all of `bytes` to `fd`; 0, or the error. `fails()` is asked before
// each write (the fault hook).
template <typename Fails>
int WriteAll(int fd, std::string_view bytes, const Fails& fails)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = fails() ? -1 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Opens a file for reading without following a link and, where we may,
// without touching its access time. Not blocking: a FIFO planted there must
// not hang us.
int OpenForReading(int dir, const char* name)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
#ifdef O_NOATIME
    const int fd = ::openat(dir, name, kFlags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return ::openat(dir, name, kFlags);
}

// Copies all of `in` to `out`: a clone where the file system shares blocks,
// else an in-kernel copy, else reads and writes of a megabyte.
bool CopyBytes(int in, int out, std::uint64_t size, const std::function<void(std::uint64_t)>& progress)
{
#ifdef FICLONE
    if (size > 0 && ::ioctl(out, FICLONE, in) == 0) {
        if (progress)
            progress(size);
        return true;
    }
#endif
#if defined(__linux__)
    bool kernelCopy = true;
    while (kernelCopy) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 64u << 20, 0);
        if (n == 0)
            return true;
        if (n > 0) {
            if (progress)
                progress(static_cast<std::uint64_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP)
            return false;
        kernelCopy = false; // not between these files: copy by hand from where it stopped
    }
#else
    (void)size;
#endif
    std::vector<char> buffer(1u << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        if (progress)
            progress(static_cast<std::uint64_t>(n));
    }
}

} // namespace

bool NameTooLong(std::string_view name)
{
    return name.size() > 255;
}

struct ConfinedFolder::Impl {
    int root = -1;
    std::string rootPath; // with trailing separator
    // A folder beneath the root opened so far, and which folder it was.
    struct Held {
        int fd = -1;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Folders beneath the root opened so far, by relative path.
    std::unordered_map<std::string, Held> folders;
    std::size_t capacity = 64;
    // Which folder each path beneath the root led to when first opened
    // (device, inode); kept when descriptors are closed to make room.
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> identities;
    // Folders found moved away (or replaced) while the run went on: nothing
    // is written into them or under their name any more.
    std::unordered_set<std::string> movedAway;
    // While set, every folder on the way is first checked to be still the
    // one at its name: a call that writes must not write into a folder that
    // was moved out of the project while we held it.
    bool checkHeld = false;

    ~Impl() { CloseAll(); }

    void CloseAll()
    {
        for (const auto& [rel, held] : folders)
            ::close(held.fd);
        folders.clear();
    }

    // Called when an operation starts, so that no folder it holds is closed
    // under it; never while a call still borrows descriptors (`pinned`).
    void MakeRoom()
    {
        if (pinned == 0 && folders.size() + 16 > capacity)
            CloseAll();
    }
    int pinned = 0;

    // Keeps the held descriptors open while it lives: a call that borrows
    // them and calls others (a copy, which moves) must not see them closed.
    struct Pin {
        explicit Pin(Impl& impl) : impl_(impl) { ++impl_.pinned; }
        ~Pin() { --impl_.pinned; }
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
        Impl& impl_;
    };

    std::string Full(std::string_view rel) const { return rootPath + std::string(rel); }

    // False when the folder `prefix` is known to have been another one: the
    // folder we opened under that name was moved away or replaced.
    bool SameAsBefore(const std::string& prefix, const struct stat& now)
    {
        const auto it = identities.find(prefix);
        if (it == identities.end()) {
            identities.emplace(prefix, std::make_pair(now.st_dev, now.st_ino));
            return true;
        }
        return it->second.first == now.st_dev && it->second.second == now.st_ino;
    }

    // Opens the folder `rel` step by step. `fd` is borrowed from the cache.
    // `err` is kMovedAway for a folder moved away during the run.
    static constexpr int kMovedAway = -1;
    Reach OpenFolder(std::string_view rel, int& fd, int& err, bool create = false, bool* created = nullptr,
                     mode_t mode = 0777)
    {
        std::vector<std::string_view> steps;
        if (!SplitSteps(rel, steps)) {
            err = EINVAL;
            return Reach::Failed;
        }
        fd = root;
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
                    fd = it->second.fd;
                    continue;
                }
                // Moved away (or replaced) since we opened it.
                movedAway.insert(prefix);
                Forget(prefix);
                err = kMovedAway;
                return Reach::Failed;
            }
            int next = -1;
            if (!Injected(Service::OpenFolder, [&] { return Full(prefix) + '/'; }))
                next = ::openat(fd, name.c_str(), kFolderOpenFlags);
            if (next < 0 && errno == ENOENT && checkHeld && identities.contains(prefix)) {
                // Gone from under the run since it was first opened.
                movedAway.insert(prefix);
                err = kMovedAway;
                return Reach::Failed;
            }
            if (next < 0 && errno == ENOENT && create) {
                if (Injected(Service::MakeFolder, [&] { return Full(prefix); }) ||
                    ::mkdirat(fd, name.c_str(), mode) != 0) {
                    if (errno != EEXIST) {
                        err = errno;
                        return Reach::Failed;
                    }
                } else if (created && i + 1 == steps.size()) {
                    *created = true;
                }
                next = ::openat(fd, name.c_str(), kFolderOpenFlags);
            }
            if (next < 0) {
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
            if (::fstat(next, &st) == 0 && !SameAsBefore(prefix, st) && checkHeld) {
                ::close(next);
                movedAway.insert(prefix);
                err = kMovedAway;
                return Reach::Failed;
            }
            folders.emplace(prefix, Held {next, st.st_dev, st.st_ino});
            fd = next;
        }
        return Reach::Open;
    }

    static std::string ReasonOf(int err)
    {
        return err == kMovedAway ? kFolderMovedReason : SystemMessage(err);
    }

    // The folder holding `rel` and the last step's name.
    Reach OpenParent(std::string_view rel, int& fd, std::string& name, int& err)
    {
        while (!rel.empty() && rel.back() == '/')
            rel.remove_suffix(1);
        const auto slash = rel.rfind('/');
        name = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
        if (name == "." || name == "..") {
            err = EINVAL;
            return Reach::Failed;
        }
        return OpenFolder(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), fd, err);
    }

    // The same, for a call that writes there: every held folder on the way
    // is checked to be still where it was.
    Reach OpenParentToWrite(std::string_view rel, int& fd, std::string& name, int& err)
    {
        checkHeld = true;
        const Reach reach = OpenParent(rel, fd, name, err);
        checkHeld = false;
        return reach;
    }

    // Opens the file `rel` for reading (no link followed, its access time
    // kept where we may), blocking reads from then on; -1 with the reason.
    int OpenFileToRead(std::string_view rel, std::string* reason)
    {
        int dir = -1, err = 0;
        std::string name;
        std::string why;
        if (const Reach r = OpenParent(rel, dir, name, err); r != Reach::Open)
            why = r == Reach::Link ? kFolderIsLinkReason : ReasonOf(r == Reach::Missing ? ENOENT : err);
        else if (Injected(Service::ReadFile, [&] { return Full(rel); }))
            why = SystemMessage(errno);
        int fd = -1;
        if (why.empty()) {
            fd = OpenForReading(dir, name.c_str());
            if (fd < 0)
                why = errno == ELOOP ? kFileIsLinkReason : SystemMessage(errno);
            else
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
        if (fd < 0 && reason)
            *reason = why;
        return fd;
    }

    // The folder holding the file `rel` that a call is to write, and the
    // file's name; false with the reason when it cannot be reached or `rel`
    // names a folder.
    bool ReachFileToWrite(std::string_view rel, int& dir, std::string& name, std::string* reason)
    {
        int err = 0;
        const Reach reach = OpenParentToWrite(rel, dir, name, err);
        std::string why;
        if (reach != Reach::Open)
            why = reach == Reach::Link ? kFolderIsLinkReason : ReasonOf(reach == Reach::Missing ? ENOENT : err);
        else if (name.empty())
            why = SystemMessage(EISDIR);
        if (why.empty())
            return true;
        if (reason)
            *reason = why;
        return false;
    }

    // Closes the held descriptors of `rel` and beneath; with `removed`
    // (we removed the folder ourselves) their identities go too.
    void Forget(std::string_view rel, bool removed = false)
    {
        std::string key(rel);
        while (!key.empty() && key.back() == '/')
            key.pop_back();
        for (auto it = folders.begin(); it != folders.end();) {
            if (Beneath(it->first, key)) {
                ::close(it->second.fd);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
        if (removed)
            std::erase_if(identities, [&](const auto& known) { return Beneath(known.first, key); });
    }

    static bool Beneath(const std::string& path, const std::string& folder)
    {
        return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                  path[folder.size()] == '/');
    }

    // A move that found something at its target. What the link + unlink
    // fallback of an earlier, interrupted move left behind is finished: the
    // same file under both names loses its old name. Anything else there is
    // somebody's file.
    MoveResult TargetTaken(int fromDir, const std::string& from, int toDir, const std::string& to,
                           std::string_view fromRel, std::string* reason)
    {
        struct stat source {}, target {};
        if (::fstatat(fromDir, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstatat(toDir, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0)
            return MoveResult::TargetExists;
        if (source.st_dev == target.st_dev && source.st_ino == target.st_ino && !S_ISDIR(source.st_mode)) {
            if (!Injected(Service::Unlink, [&] { return Full(fromRel); }) && ::unlinkat(fromDir, from.c_str(), 0) == 0)
                return MoveResult::Moved;
            if (reason)
                *reason = SystemMessage(errno) + "; the file is now under both names";
            return MoveResult::Failed;
        }
        return MoveResult::TargetExists;
    }

    // The claim journal. On a file system with neither a never-replacing
    // rename nor hard links, a move claims its target name with an empty file
    // and renames over it; a run killed between the two leaves an empty file
    // under the target's name that nothing else could tell from somebody's
    // empty file. So the claim is noted first, in a small file in the root,
    // and the note is removed once the move is over. The next run reads it
    // before anything else (FinishInterruptedMoves) and finishes the move.
    //
    // A note: "C", the source's size, a space, then each of the two paths as
    // its length, ":" and its bytes; then "\n".
    static constexpr const char* kJournalName = ".tavrin-journal";

    bool NoteClaim(std::string_view fromRel, std::string_view toRel, std::uint64_t size)
    {
        if (Injected(Service::Journal, [&] { return Full(toRel); }))
            return false;
        const int fd = ::openat(root, kJournalName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                0600);
        if (fd < 0)
            return false;
        std::string note = "C" + std::to_string(size) + " ";
        for (const std::string_view path : {fromRel, toRel})
            note.append(std::to_string(path.size())).append(":").append(path);
        note += '\n';
        const int e = WriteAll(fd, note, [] { return false; });
        if (::close(fd) != 0 && e == 0)
            return false;
        errno = e;
        return e == 0;
    }

    void DropJournal() { ::unlinkat(root, kJournalName, 0); }

    struct Claim {
        std::uint64_t size = 0;
        std::string from, to;
    };

    static bool ParseClaims(std::string_view text, std::vector<Claim>& claims)
    {
        auto number = [&](std::uint64_t& value, char end) {
            const auto stop = text.find(end);
            if (stop == std::string_view::npos || stop == 0 || stop > 19)
                return false;
            value = 0;
            for (const char c : text.substr(0, stop)) {
                if (c < '0' || c > '9')
                    return false;
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            }
            text.remove_prefix(stop + 1);
            return true;
        };
        auto path = [&](std::string& out) {
            std::uint64_t length = 0;
            if (!number(length, ':') || length > text.size())
                return false;
            out = std::string(text.substr(0, static_cast<std::size_t>(length)));
            text.remove_prefix(static_cast<std::size_t>(length));
            return true;
        };
        while (!text.empty()) {
            if (text.front() != 'C')
                return false;
            text.remove_prefix(1);
            Claim claim;
            if (!number(claim.size, ' ') || !path(claim.from) || !path(claim.to) || text.empty() || text.front() != '\n')
                return false; // a torn note: the claim it was to announce was never made
            text.remove_prefix(1);
            claims.push_back(std::move(claim));
        }
        return true;
    }

    // Finishes the moves the journal tells of; returns how many it finished.
    std::size_t FinishClaims()
    {
        const int fd = ::openat(root, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return 0;
        std::string text;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || text.size() > (1u << 20))
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        std::vector<Claim> claims;
        ParseClaims(text, claims);
        std::size_t finished = 0;
        for (const Claim& claim : claims) {
            int fromDir = -1, toDir = -1, err = 0;
            std::string from, to;
            if (OpenParent(claim.from, fromDir, from, err) != Reach::Open ||
                OpenParentToWrite(claim.to, toDir, to, err) != Reach::Open)
                continue;
            struct stat target {}, source {};
            if (::fstatat(toDir, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(target.st_mode) ||
                target.st_size != 0)
                continue; // the move went through, or nothing was claimed
            if (::fstatat(fromDir, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) == 0) {
                // Our placeholder, the file still at its old name: the move
                // is finished by renaming over the placeholder.
                finished += ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
            } else if (errno == ENOENT && claim.size > 0) {
                // The file is gone from its old name and not here: the
                // empty file is our placeholder, and nobody's region file.
                finished += ::unlinkat(toDir, to.c_str(), 0) == 0;
            }
        }
        DropJournal();
        return finished;
    }

    bool Journaled() const { return ::faccessat(root, kJournalName, F_OK, AT_SYMLINK_NOFOLLOW) == 0; }

    MoveResult Move(std::string_view fromRel, std::string_view toRel, std::string* reason, bool finishLeftovers)
    {
        MakeRoom();
        int fromDir = -1, toDir = -1, err = 0;
        std::string from, to;
        auto unreachable = [&](Reach reach) {
            if (reason)
                *reason = reach == Reach::Link ? kFolderIsLinkReason : ReasonOf(reach == Reach::Missing ? ENOENT : err);
            return MoveResult::Failed;
        };
        if (const Reach r = OpenParent(fromRel, fromDir, from, err); r != Reach::Open)
            return unreachable(r);
        if (const Reach r = OpenParentToWrite(toRel, toDir, to, err); r != Reach::Open)
            return unreachable(r);

        const auto toPath = [&] { return Full(toRel); };
        auto taken = [&] {
            return finishLeftovers ? TargetTaken(fromDir, from, toDir, to, fromRel, reason) : MoveResult::TargetExists;
        };
        auto failed = [&](int e) {
            struct stat st {};
            if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return MoveResult::TargetExists;
            if (reason)
                *reason = SystemMessage(e);
            return MoveResult::Failed;
        };

        if (!Injected(Service::Rename, toPath) && RenameNoReplace(fromDir, from.c_str(), toDir, to.c_str()) == 0)
            return MoveResult::Moved;
        // FUSE answers "exists" for a taken name before the file system can
        // refuse the flag: the name may be held by a claim a killed run left.
        if (errno == EEXIST) {
            if (Journaled() && FinishClaims() > 0)
                return Move(fromRel, toRel, reason, finishLeftovers);
            return taken();
        }
        if (!NoReplaceUnsupported(errno))
            return failed(errno);

        // The file system does not know the never-replacing rename: link +
        // unlink refuses an existing target just as well.
        if (!Injected(Service::Link, toPath) && ::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) == 0) {
            if (!Injected(Service::Unlink, [&] { return Full(fromRel); }) && ::unlinkat(fromDir, from.c_str(), 0) == 0)
                return MoveResult::Moved;
            const int e = errno;
            // Keep the file under its one old name. The new name is ours: it
            // was made by the link above, which never replaces anything.
            if (Injected(Service::Unlink, toPath) || ::unlinkat(toDir, to.c_str(), 0) != 0) {
                if (reason)
                    *reason = SystemMessage(e) + "; the file is now under both names";
                return MoveResult::Failed;
            }
            return failed(e);
        }
        const int linkErr = errno;
        if (linkErr == EEXIST)
            return taken();
        if (linkErr != EPERM && linkErr != EOPNOTSUPP && linkErr != ENOSYS && linkErr != EXDEV && linkErr != EMLINK)
            return failed(linkErr);
        return ClaimAndRename(fromDir, from, fromRel, toDir, to, toRel, reason, failed, taken);
    }

    // No hard links either (FAT drives through FUSE): the target name is
    // claimed with an empty file made only if nothing is there, after a note
    // in the journal, and the file is renamed over that placeholder.
    template <typename Failed, typename Taken>
    MoveResult ClaimAndRename(int fromDir, const std::string& from, std::string_view fromRel, int toDir,
                              const std::string& to, std::string_view toRel, std::string* reason,
                              const Failed& failed, const Taken& taken)
    {
        (void)reason;
        if (Injected(Service::RenameChecked, [&] { return Full(toRel); }))
            return failed(errno);
        if (Journaled())
            FinishClaims(); // a killed run's claim first: the journal holds one at a time
        struct stat source {};
        if (::fstatat(fromDir, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(errno);
        if (!NoteClaim(fromRel, toRel, static_cast<std::uint64_t>(source.st_size))) {
            const int e = errno;
            DropJournal();
            return failed(e);
        }
        const int placeholder =
            ::openat(toDir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (placeholder < 0) {
            const int e = errno;
            DropJournal();
            return e == EEXIST ? taken() : failed(e);
        }
        struct stat mine {};
        const bool known = ::fstat(placeholder, &mine) == 0;
        ::close(placeholder);
        if (!Injected(Service::RenameOverClaim, [&] { return Full(toRel); }) &&
            ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0) {
            DropJournal();
            return MoveResult::Moved;
        }
        const int renameErr = errno;
        // Our placeholder goes again, and only it: the name may hold another
        // program's file by now.
        struct stat now {};
        if (known && ::fstatat(toDir, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == mine.st_dev &&
            now.st_ino == mine.st_ino && S_ISREG(now.st_mode) && now.st_size == 0)
            ::unlinkat(toDir, to.c_str(), 0);
        DropJournal();
        return failed(renameErr);
    }
};

ConfinedFolder::ConfinedFolder() : impl_(std::make_unique<Impl>()) {}

ConfinedFolder::~ConfinedFolder()
{
    if (impl_->root >= 0)
        ::close(impl_->root);
}

bool ConfinedFolder::Open(const std::string& folder, std::string* reason)
{
    impl_->CloseAll();
    if (impl_->root >= 0)
        ::close(impl_->root);
    path_ = folder;
    if (path_.empty() || path_.back() != '/')
        path_ += '/';
    impl_->rootPath = path_;
    impl_->root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (impl_->root < 0) {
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

std::size_t ConfinedFolder::FinishInterruptedMoves()
{
    impl_->MakeRoom();
    return impl_->Journaled() ? impl_->FinishClaims() : 0;
}

MoveResult ConfinedFolder::Move(std::string_view from, std::string_view to, std::string* reason)
{
    return impl_->Move(from, to, reason, true);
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
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!stream) {
        if (reason)
            *reason = SystemMessage(errno);
        if (fd >= 0)
            ::close(fd);
        return Examined::Failed;
    }
    while (const dirent* entry = ::readdir(stream)) {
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
    ::closedir(stream);
    return Examined::Ok;
}

MoveResult ConfinedFolder::CopyFrom(ConfinedFolder& source, std::string_view from, std::string_view to,
                                    std::string* reason, const std::function<void(std::uint64_t)>& progress,
                                    const std::function<bool(std::string*)>& beforePlacing)
{
    impl_->MakeRoom();
    source.impl_->MakeRoom();
    const Impl::Pin pinThis(*impl_), pinSource(*source.impl_);
    int fromDir = -1, toDir = -1, err = 0;
    std::string fromName, toName;
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return MoveResult::Failed;
    };
    auto unreachable = [&](Reach reach) {
        return failed(reach == Reach::Link ? kFolderIsLinkReason
                                                 : Impl::ReasonOf(reach == Reach::Missing ? ENOENT : err));
    };
    if (const auto r = source.impl_->OpenParent(from, fromDir, fromName, err); r != Reach::Open)
        return unreachable(r);
    if (const auto r = impl_->OpenParentToWrite(to, toDir, toName, err); r != Reach::Open)
        return unreachable(r);
    if (Injected(Service::Copy, [&] { return impl_->Full(to); }))
        return failed(SystemMessage(errno));

    const int in = OpenForReading(fromDir, fromName.c_str());
    if (in < 0)
        return failed(errno == ELOOP ? kFileIsLinkReason : SystemMessage(errno));
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        ::close(in);
        return failed(S_ISREG(st.st_mode) ? SystemMessage(e) : "not a regular file");
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

    // Created with the source's permission bits, never wider: a private
    // recording stays private in its copy, from the first moment.
    std::string temp;
    const int out = CreateTemporary(toDir, kCopyTempPrefix, kCopyTempSuffix, st.st_mode & 0777, temp);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return failed(SystemMessage(e));
    }
#if defined(__APPLE__)
    const timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
    const timespec times[2] = {st.st_atim, st.st_mtim};
#endif
    bool ok = CopyBytes(in, out, static_cast<std::uint64_t>(st.st_size), progress) && ::futimens(out, times) == 0;
    int e = ok ? 0 : errno;
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    const std::string parent = std::string(to.substr(0, to.size() - std::min(to.size(), toName.size())));
    if (!ok) {
        ::unlinkat(toDir, temp.c_str(), 0);
        return failed(SystemMessage(e));
    }
    if (beforePlacing && !beforePlacing(reason)) {
        ::unlinkat(toDir, temp.c_str(), 0);
        return MoveResult::Failed;
    }
    const MoveResult moved = impl_->Move(parent + temp, to, reason, false);
    if (moved != MoveResult::Moved)
        ::unlinkat(toDir, temp.c_str(), 0);
    return moved;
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

std::size_t ConfinedFolder::RemoveLeftoverTemporaries(std::string_view rel)
{
    std::vector<Listed> entries;
    if (List(rel, entries) != Examined::Ok)
        return 0;
    int dir = -1, err = 0;
    if (impl_->OpenFolder(rel, dir, err) != Reach::Open)
        return 0;
    std::size_t removed = 0;
    for (const auto& entry : entries) {
        const std::string_view name = entry.name;
        if (entry.type == EntryType::File && IsTemporaryName(name))
            removed += ::unlinkat(dir, entry.name.c_str(), 0) == 0;
    }
    return removed;
}

bool ConfinedFolder::Read(std::string_view rel, const std::function<void(const char*, std::size_t)>& chunk,
                          std::string* reason)
{
    impl_->MakeRoom();
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const int fd = impl_->OpenFileToRead(rel, reason);
    if (fd < 0)
        return false;
    std::vector<char> buffer(1u << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            return failed(SystemMessage(e));
        }
        chunk(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool ConfinedFolder::FreeSpace(std::uint64_t& bytes) const
{
    if (Injected(Service::FreeSpace, path_)) {
        bytes = 0;
        return true;
    }
    struct statvfs info {};
    if (impl_->root < 0 || ::fstatvfs(impl_->root, &info) != 0)
        return false;
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return true;
}

bool ConfinedFolder::Sync(std::string* reason)
{
    if (Injected(Service::Sync, path_) || impl_->root < 0) {
        if (reason)
            *reason = SystemMessage(errno);
        return false;
    }
#if defined(__linux__)
    if (::syncfs(impl_->root) == 0)
        return true;
    if (reason)
        *reason = SystemMessage(errno);
    return false;
#else
    ::sync();
    return true;
#endif
}

std::string ConfinedFolder::WriteNewFile(const std::function<std::string(int attempt)>& nameFor,
                                         std::string_view bytes)
{
    const std::string firstPath = path_ + nameFor(1);
    auto fail = [&](const char* pattern, const std::string& path) {
        throw Error(FormatText(pattern, {path}));
    };
    if (Injected(Service::CreateForWriting, firstPath))
        fail("Unable to create file \"%s\"", firstPath);

    // A temporary name of our own: nothing planted at the final name (a
    // link, a FIFO) is ever opened.
    std::string temp;
    const int fd = CreateTemporary(impl_->root, kTempPrefix, kCopyTempSuffix, 0666, temp);
    if (fd < 0)
        fail("Unable to create file \"%s\"", firstPath);

    auto writeFailed = [&] {
        ::unlinkat(impl_->root, temp.c_str(), 0);
        fail("Unable to write file \"%s\"", firstPath);
    };
    if (WriteAll(fd, bytes, [&] { return Injected(Service::Write, firstPath); }) != 0) {
        ::close(fd);
        writeFailed();
    }
    const bool closeInjected = Injected(Service::Close, firstPath);
    if (::fsync(fd) != 0 && errno != EINVAL) {
        ::close(fd);
        writeFailed();
    }
    if (::close(fd) != 0 || closeInjected)
        writeFailed();

    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string name = attempt == 1 ? firstPath.substr(path_.size()) : nameFor(attempt);
        std::string reason;
        switch (impl_->Move(temp, name, &reason, false)) {
        case MoveResult::Moved: return name;
        case MoveResult::TargetExists: continue;
        case MoveResult::Failed:
            ::unlinkat(impl_->root, temp.c_str(), 0);
            fail("Unable to create file \"%s\"", path_ + name);
        }
    }
    ::unlinkat(impl_->root, temp.c_str(), 0);
    fail("Unable to create file \"%s\"", firstPath);
    return {};
}

bool ConfinedFolder::ReadRanges(std::string_view rel, const std::vector<ByteRange>& ranges,
                                const std::function<void(const char*, std::size_t)>& chunk, std::string* reason)
{
    impl_->MakeRoom();
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const int fd = impl_->OpenFileToRead(rel, reason);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        ::close(fd);
        return failed(S_ISREG(st.st_mode) ? SystemMessage(e) : "not a regular file");
    }
    std::vector<char> buffer(64u << 10);
    for (const ByteRange& range : ranges) {
        std::uint64_t done = 0;
        while (done < range.size) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), range.size - done));
            const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(range.offset + done));
            if (n == 0)
                break; // the file ends here
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int e = errno;
                ::close(fd);
                return failed(SystemMessage(e));
            }
            chunk(buffer.data(), static_cast<std::size_t>(n));
            done += static_cast<std::uint64_t>(n);
        }
    }
    ::close(fd);
    return true;
}

bool ConfinedFolder::AppendToFile(std::string_view rel, std::string_view bytes, std::string* reason)
{
    impl_->MakeRoom();
    int dir = -1;
    std::string name;
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!impl_->ReachFileToWrite(rel, dir, name, reason))
        return false;
    if (Injected(Service::Write, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(errno));
    // Not blocking: a FIFO planted at the name must not hang us; it is
    // refused below.
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0666);
    if (fd < 0)
        return failed(errno == ELOOP ? kFileIsLinkReason : SystemMessage(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        ::close(fd);
        return failed(S_ISREG(st.st_mode) ? SystemMessage(e) : "not a regular file");
    }
    if (const int e = WriteAll(fd, bytes, [] { return false; }); e != 0) {
        ::close(fd);
        return failed(SystemMessage(e));
    }
    if (::close(fd) != 0)
        return failed(SystemMessage(errno));
    return true;
}

bool ConfinedFolder::RewriteFile(std::string_view rel, std::string_view bytes, std::string* reason)
{
    impl_->MakeRoom();
    int dir = -1;
    std::string name;
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (!impl_->ReachFileToWrite(rel, dir, name, reason))
        return false;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return failed(S_ISLNK(st.st_mode) ? kFileIsLinkReason : "not a regular file");
    if (Injected(Service::CreateForWriting, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(errno));

    std::string temp;
    const int fd = CreateTemporary(dir, kTempPrefix, kCopyTempSuffix, 0666, temp);
    if (fd < 0)
        return failed(SystemMessage(errno));
    auto discard = [&](int e) {
        ::unlinkat(dir, temp.c_str(), 0);
        return failed(SystemMessage(e));
    };
    if (const int e = WriteAll(fd, bytes, [&] { return Injected(Service::Write, [&] { return impl_->Full(rel); }); });
        e != 0) {
        ::close(fd);
        return discard(e);
    }
    // On the disk before it takes the name: a crash leaves the old file or
    // the whole new one.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int e = errno;
        ::close(fd);
        return discard(e);
    }
    if (::close(fd) != 0)
        return discard(errno);
    if (Injected(Service::Rename, [&] { return impl_->Full(rel); }) || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        return discard(errno);
    return true;
}

} // namespace tavrin::platform
