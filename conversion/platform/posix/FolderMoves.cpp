// ConfinedFolder on POSIX systems: moves. A move never replaces what stands
// at its target: the never-replacing rename where the file system has it,
// else link + unlink, else a claim of the target name with an empty
// placeholder, noted first in the claim journal, and a rename over it. What
// a killed run's move left half done is recognised and finished.

#include "ConfinedFolderImpl.h"

#include <fcntl.h>
#include <stdio.h>

#if defined(__linux__)
#include <linux/fs.h>
#endif

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;

namespace {

// Renames without replacing anything at the target; -1 with errno EINVAL
// (or what the file system answers) where there is no such rename.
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

// The claim journal. On a file system with neither a never-replacing rename
// nor hard links, a move claims its target name with an empty file and
// renames over it; a run killed between the two leaves an empty file under
// the target's name that nothing else could tell from somebody's empty
// file. So the claim is noted first, in a small file in the root
// (kJournalName), and the note is removed once the move is over. The next
// run reads it before anything else (FinishInterruptedMoves) and finishes
// the move.
//
// A note: "C", the source's size, a space, then each of the two paths as
// its length, ":" and its bytes; then "\n".
struct Claim {
    std::uint64_t size = 0;
    std::string from, to;
};

bool ParseClaims(std::string_view text, std::vector<Claim>& claims)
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

// A folder moved where the file system has no never-replacing rename: its
// target name is claimed with a new empty folder of ours (mkdir never
// replaces anything), which the rename then replaces, as a rename may
// replace an empty folder. 0, or the error (EEXIST: the name is taken).
int ClaimFolderAndRename(int fromDir, const char* from, int toDir, const char* to)
{
    if (::mkdirat(toDir, to, 0700) != 0)
        return errno;
    struct stat mine {};
    const bool known = ::fstatat(toDir, to, &mine, AT_SYMLINK_NOFOLLOW) == 0;
    if (::renameat(fromDir, from, toDir, to) == 0)
        return 0;
    const int e = errno;
    // Our claim goes again, and only it.
    struct stat now {};
    if (known && ::fstatat(toDir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == mine.st_dev &&
        now.st_ino == mine.st_ino)
        ::unlinkat(toDir, to, AT_REMOVEDIR);
    return e;
}

} // namespace

// A move that found something at its target. What the link + unlink
// fallback of an earlier, interrupted move left behind is finished: the
// same file under both names loses its old name. Anything else there is
// somebody's file.
MoveResult ConfinedFolder::Impl::TargetTaken(int fromDir, const std::string& from, int toDir, const std::string& to,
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

bool ConfinedFolder::Impl::NoteClaim(std::string_view fromRel, std::string_view toRel, std::uint64_t size)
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

void ConfinedFolder::Impl::DropJournal()
{
    ::unlinkat(root, kJournalName, 0);
}

std::size_t ConfinedFolder::Impl::FinishClaims()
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

bool ConfinedFolder::Impl::Journaled() const
{
    return ::faccessat(root, kJournalName, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

// No hard links either (FAT drives through FUSE): the target name is claimed
// with an empty file made only if nothing is there, after a note in the
// journal, and the file is renamed over that placeholder.
template <typename Failed, typename Taken>
MoveResult ConfinedFolder::Impl::ClaimAndRename(int fromDir, const std::string& from, std::string_view fromRel,
                                                int toDir, const std::string& to, std::string_view toRel,
                                                const Failed& failed, const Taken& taken)
{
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

MoveResult ConfinedFolder::Impl::Move(std::string_view fromRel, std::string_view toRel, std::string* reason,
                                      bool finishLeftovers)
{
    MakeRoom();
    int fromDir = -1, toDir = -1, err = 0;
    std::string from, to;
    auto unreachable = [&](Reach reach) {
        if (reason)
            *reason = UnreachedReason(reach, err);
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
    if (struct stat source {};
        ::fstatat(fromDir, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(source.st_mode)) {
        const int e = ClaimFolderAndRename(fromDir, from.c_str(), toDir, to.c_str());
        return e == 0 ? MoveResult::Moved : e == EEXIST ? taken() : failed(e);
    }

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
    return ClaimAndRename(fromDir, from, fromRel, toDir, to, toRel, failed, taken);
}

std::size_t ConfinedFolder::FinishInterruptedMoves()
{
    impl_->MakeRoom();
    return impl_->Journaled() ? impl_->FinishClaims() : 0;
}

MoveResult ConfinedFolder::Move(std::string_view from, std::string_view to, std::string* reason)
{
    const MoveResult moved = impl_->Move(from, to, reason, true);
    if (moved == MoveResult::Moved)
        impl_->Forget(from, true); // a folder moved: what was held under its old name is no more
    return moved;
}

} // namespace tavrin::platform
