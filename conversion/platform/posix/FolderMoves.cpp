// ConfinedFolder on POSIX systems: moves. A move never replaces what stands
// at its target: the never-replacing rename where the file system has it,
// else link + unlink, else a claim of the target name with a placeholder,
// noted first in the claim journal, and a rename over it. What a killed
// run's move left half done is recognised and finished, where it is
// provably ours.

#include "ConfinedFolderImpl.h"

#include <fcntl.h>
#include <stdio.h>

#if defined(__linux__)
#include <linux/fs.h>
#endif

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;
using posix::UniqueFd;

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

// The claim journal (ClaimJournal.h). On a file system with neither a
// never-replacing rename nor hard links, a move claims its target name with a
// placeholder and renames over it; a run killed between the two leaves the
// placeholder under the target's name. So the claim is noted first, in
// kJournalName in the root, with a random token the placeholder then holds,
// and the note is removed once the move is over. The next run judges the
// journal before anything else (FinishInterruptedMoves) and finishes the
// move only where the placeholder holds the note's token: an empty file, or
// any file the note names, is somebody's.

// Reads at most `limit` bytes (and one more, to tell a longer file).
bool ReadSome(int fd, std::string& text, std::size_t limit)
{
    char buffer[4096];
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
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

// True when the regular file `name` in `dir` has one name and holds exactly
// `token`: a placeholder a claim of ours made.
bool HoldsToken(int dir, const std::string& name, const std::string& token)
{
    const UniqueFd fd = OpenForReading(dir, name.c_str());
    if (!fd)
        return false;
    struct stat st {};
    std::string text;
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           static_cast<std::uint64_t>(st.st_size) == token.size() && ReadSome(fd.get(), text, token.size()) &&
           text == token;
}

ClaimJournal NotOurs(std::string why)
{
    ClaimJournal judged;
    judged.verdict = ClaimJournal::Verdict::NotOurs;
    judged.why = std::move(why);
    return judged;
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

bool ConfinedFolder::Impl::NoteClaim(const ClaimNote& note, struct stat& journal)
{
    // The note is written whole under a temporary name and only then takes
    // the journal's name, so that a run killed while noting leaves a
    // temporary (cleared as any) and never an empty or partial journal,
    // which no later run could prove ours.
    std::string temporary;
    UniqueFd fd = CreateTemporary(root.get(), TemporaryKind::NewFile, 0600, temporary);
    if (!fd)
        return false;
    int e = ::fstat(fd.get(), &journal) == 0 ? WriteAll(fd.get(), ClaimNoteText(note), [] { return false; }) : errno;
    if (const int closeErr = fd.Close(); closeErr != 0 && e == 0)
        e = closeErr;
    // Never over anything: a journal standing here is not ours (ours was
    // finished or dropped before), and may be somebody's file. There is no
    // never-replacing rename here (that is why there is a journal); the
    // folder is held under the project's lock, so only a journal put there
    // between this look and the rename could be replaced.
    if (e == 0 && Injected(Service::Journal, [&] { return Full(note.to); }))
        e = errno;
    else if (e == 0 && ::faccessat(root.get(), kJournalName, F_OK, AT_SYMLINK_NOFOLLOW) == 0)
        e = EEXIST;
    else if (e == 0 && errno != ENOENT)
        e = errno;
    if (e == 0 && ::renameat(root.get(), temporary.c_str(), root.get(), kJournalName) != 0)
        e = errno;
    if (e != 0)
        ::unlinkat(root.get(), temporary.c_str(), 0);
    errno = e;
    return e == 0;
}

void ConfinedFolder::Impl::DropJournal(const struct stat& journal)
{
    struct stat now {};
    if (::fstatat(root.get(), kJournalName, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == journal.st_dev &&
        now.st_ino == journal.st_ino)
        ::unlinkat(root.get(), kJournalName, 0);
}

// The journal, read and judged; `journal` tells which file it was.
ClaimJournal ConfinedFolder::Impl::JudgeJournal(struct stat& journal)
{
    if (::fstatat(root.get(), kJournalName, &journal, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? ClaimJournal() : NotOurs("cannot be examined: " + SystemMessage(errno));
    if (!S_ISREG(journal.st_mode))
        return NotOurs("not a regular file");
    if (journal.st_nlink != 1)
        return NotOurs("a file with more than one name");
    UniqueFd fd = OpenForReading(root.get(), kJournalName);
    if (!fd)
        return NotOurs("cannot be read: " + SystemMessage(errno));
    struct stat opened {};
    std::string text;
    const bool read = ::fstat(fd.get(), &opened) == 0 && ReadSome(fd.get(), text, 1u << 16);
    const int e = errno;
    fd.reset(); // not held while the claim's folders are opened
    if (!read)
        return NotOurs("cannot be read: " + SystemMessage(e));
    if (opened.st_dev != journal.st_dev || opened.st_ino != journal.st_ino)
        return NotOurs("replaced while it was read");
    std::string why;
    const std::optional<ClaimNote> note = ParseClaimNote(text, why);
    if (!note)
        return NotOurs(why);

    int fromDir = -1, toDir = -1, err = 0;
    std::string from, to;
    const Reach toReach = OpenParent(note->to, toDir, to, err);
    struct stat target {}, source {};
    const bool targetThere =
        toReach == Reach::Open && ::fstatat(toDir, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
    if (!targetThere && toReach != Reach::Missing && (toReach != Reach::Open || errno != ENOENT))
        return NotOurs("its claim cannot be examined: " + UnreachedReason(toReach, toReach == Reach::Open ? errno : err));
    const Reach fromReach = OpenParent(note->from, fromDir, from, err);
    const bool sourceThere =
        fromReach == Reach::Open && ::fstatat(fromDir, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) == 0;
    if (!sourceThere && fromReach != Reach::Missing && (fromReach != Reach::Open || errno != ENOENT))
        return NotOurs("its claim cannot be examined: " +
                       UnreachedReason(fromReach, fromReach == Reach::Open ? errno : err));

    ClaimJournal judged;
    judged.from = note->from;
    judged.to = note->to;
    if (!targetThere) {
        judged.verdict = ClaimJournal::Verdict::Drop; // the claim was never made
    } else if (HoldsToken(toDir, to, note->token)) {
        if (sourceThere && S_ISDIR(source.st_mode))
            return NotOurs("its claim names a folder");
        judged.verdict = sourceThere ? ClaimJournal::Verdict::Finish : ClaimJournal::Verdict::RemovePlaceholder;
    } else if (!sourceThere && !S_ISDIR(target.st_mode) && static_cast<std::uint64_t>(target.st_size) == note->size) {
        judged.verdict = ClaimJournal::Verdict::Drop; // the move went through; only the note was left
    } else {
        return NotOurs("its target is not the placeholder it claims");
    }
    return judged;
}

ClaimJournal ConfinedFolder::Impl::FinishClaims()
{
    struct stat journal {};
    ClaimJournal judged = JudgeJournal(journal);
    if (judged.verdict == ClaimJournal::Verdict::None || judged.verdict == ClaimJournal::Verdict::NotOurs)
        return judged;
    if (judged.verdict != ClaimJournal::Verdict::Drop) {
        int fromDir = -1, toDir = -1, err = 0;
        std::string from, to;
        Reach reach = OpenParent(judged.from, fromDir, from, err);
        if (reach == Reach::Open)
            reach = OpenParentToWrite(judged.to, toDir, to, err);
        if (reach != Reach::Open)
            return NotOurs("its claim could not be finished: " + UnreachedReason(reach, err));
        const bool done = judged.verdict == ClaimJournal::Verdict::Finish
                              ? ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0
                              : ::unlinkat(toDir, to.c_str(), 0) == 0;
        if (!done)
            return NotOurs("its claim could not be finished: " + SystemMessage(errno));
    }
    DropJournal(journal);
    return judged;
}

bool ConfinedFolder::Impl::Journaled() const
{
    return ::faccessat(root.get(), kJournalName, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

// No hard links either (FAT drives through FUSE): the target name is claimed
// with a placeholder made only if nothing is there, after a note in the
// journal, and the file is renamed over that placeholder. The placeholder
// holds the note's token: what proves it ours to the next run.
template <typename Failed, typename Taken>
MoveResult ConfinedFolder::Impl::ClaimAndRename(int fromDir, const std::string& from, std::string_view fromRel,
                                                int toDir, const std::string& to, std::string_view toRel,
                                                const Failed& failed, const Taken& taken)
{
    if (Injected(Service::RenameChecked, [&] { return Full(toRel); }))
        return failed(errno);
    // A killed run's claim first: the journal holds one at a time. Beside a
    // journal that is not ours (left where it is) the claim goes unnoted: a
    // run killed before the rename then leaves the file at its old name and
    // an unproven placeholder, which the next run leaves alone as somebody's.
    bool noted = !(Journaled() && FinishClaims().verdict == ClaimJournal::Verdict::NotOurs);
    struct stat source {};
    if (::fstatat(fromDir, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno);
    const ClaimNote note {static_cast<std::uint64_t>(source.st_size), MakeClaimToken(), std::string(fromRel),
                          std::string(toRel)};
    struct stat journal {};
    if (noted && !NoteClaim(note, journal)) {
        if (errno != EEXIST)
            return failed(errno);
        noted = false; // a journal put there since: not ours either
    }
    auto drop = [&] {
        if (noted)
            DropJournal(journal);
    };
    UniqueFd placeholder(::openat(toDir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!placeholder) {
        const int e = errno;
        drop();
        return e == EEXIST ? taken() : failed(e);
    }
    struct stat mine {};
    const bool known = ::fstat(placeholder.get(), &mine) == 0;
    int e = WriteAll(placeholder.get(), note.token, [] { return false; });
    if (const int closeErr = placeholder.Close(); closeErr != 0 && e == 0)
        e = closeErr;
    const bool placed = e == 0 && !Injected(Service::RenameOverClaim, [&] { return Full(toRel); }) &&
                        ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
    if (placed) {
        drop();
        return MoveResult::Moved;
    }
    const int renameErr = e != 0 ? e : errno;
    // Our placeholder goes again, and only it: the name may hold another
    // program's file by now.
    struct stat now {};
    if (known && ::fstatat(toDir, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == mine.st_dev &&
        now.st_ino == mine.st_ino && S_ISREG(now.st_mode) &&
        static_cast<std::uint64_t>(now.st_size) <= note.token.size())
        ::unlinkat(toDir, to.c_str(), 0);
    drop();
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
        if (Journaled()) {
            const ClaimJournal::Verdict finished = FinishClaims().verdict;
            if (finished == ClaimJournal::Verdict::Finish || finished == ClaimJournal::Verdict::RemovePlaceholder)
                return Move(fromRel, toRel, reason, finishLeftovers);
        }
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

ClaimJournal ConfinedFolder::FinishInterruptedMoves()
{
    impl_->MakeRoom();
    return impl_->FinishClaims();
}

ClaimJournal ConfinedFolder::JudgeClaimJournal()
{
    impl_->MakeRoom();
    struct stat journal {};
    return impl_->JudgeJournal(journal);
}

MoveResult ConfinedFolder::Move(std::string_view from, std::string_view to, std::string* reason)
{
    const MoveResult moved = impl_->Move(from, to, reason, true);
    if (moved == MoveResult::Moved)
        impl_->Forget(from, true); // a folder moved: what was held under its old name is no more
    return moved;
}

} // namespace tavrin::platform
