// ConfinedFolder on POSIX systems: copying files. A source is read
// without following a link and without touching its access time where we
// may (Read and ReadRanges, in FolderReads.cpp, open files the same way); a
// copy is written to a temporary file of ours in the target's
// folder and only then moved, never replacing anything, into place. What
// a killed copy left behind is cleared here too.

#include "ConfinedFolderImpl.h"
#include "Files.h"
#include "PathSteps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#if defined(__linux__)
#include <linux/fs.h>
#endif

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

// Copies the first `limit` bytes of `in` (of `size` bytes when opened) to
// `out`, a new empty file, and counts them in `copied`: a clone where the
// file system shares blocks (cut back to `limit`), else an in-kernel copy,
// else reads and writes of a megabyte. A source that ends early stops the
// copy short of `limit`; false with errno when the system fails.
bool CopyBytes(int in, int out, std::uint64_t size, std::uint64_t limit,
               const std::function<void(std::uint64_t)>& progress, std::uint64_t& copied)
{
    copied = 0;
#ifdef FICLONE
    if (size > 0 && ::ioctl(out, FICLONE, in) == 0) {
        struct stat cloned {};
        if (::fstat(out, &cloned) != 0)
            return false;
        copied = std::min(static_cast<std::uint64_t>(cloned.st_size), limit);
        if (copied < static_cast<std::uint64_t>(cloned.st_size) && ::ftruncate(out, static_cast<off_t>(copied)) != 0)
            return false;
        if (progress)
            progress(copied);
        return true;
    }
#else
    (void)size;
#endif
#if defined(__linux__)
    bool kernelCopy = true;
    while (kernelCopy && copied < limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(64u << 20, limit - copied));
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n == 0)
            return true;
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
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
#endif
    std::vector<char> buffer(1u << 20);
    while (copied < limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
        const ssize_t n = ::read(in, buffer.data(), want);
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
        copied += static_cast<std::uint64_t>(n);
        if (progress)
            progress(static_cast<std::uint64_t>(n));
    }
    return true;
}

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

namespace {

// Writes all of `bytes` into `out` at `offset`.
bool WriteAt(int out, std::uint64_t offset, std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::pwrite(out, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Lays the edit's patches over the copied body in `out` and appends its
// bytes.
bool ApplyEdit(int out, const CopyEdit& edit)
{
    for (const CopyEdit::Patch& patch : edit.patches)
        if (!WriteAt(out, patch.offset, patch.bytes))
            return false;
    return WriteAt(out, edit.length, edit.append);
}

} // namespace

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

MoveResult ConfinedFolder::CopyFrom(ConfinedFolder& source, std::string_view from, std::string_view to,
                                    std::string* reason, const std::function<void(std::uint64_t)>& progress,
                                    const std::function<bool(std::string*)>& beforePlacing, const CopyEdit* edit,
                                    const Entry* seen)
{
    impl_->MakeRoom();
    source.impl_->MakeRoom();
    const Impl::Pin pinThis(*impl_), pinSource(*source.impl_);
    int fromDir = -1, toDir = -1, err = 0;
    std::string fromName, toName;
    auto failed = [&](const std::string& why) {
        Refuse(reason, why);
        return MoveResult::Failed;
    };
    auto unreachable = [&](Reach reach) {
        return failed(Impl::UnreachedReason(reach, err));
    };
    if (const auto r = source.impl_->OpenParent(from, fromDir, fromName, err); r != Reach::Open)
        return unreachable(r);
    if (const auto r = impl_->OpenParentToWrite(to, toDir, toName, err); r != Reach::Open)
        return unreachable(r);
    if (Injected(Service::Copy, [&] { return impl_->Full(to); }))
        return failed(SystemMessage(errno));

    UniqueFd in = OpenForReading(fromDir, fromName.c_str());
    if (!in)
        return failed(errno == ELOOP ? kFileIsLinkReason : SystemMessage(errno));
    struct stat st {};
    if (std::string why; !IsPlainFile(in.get(), st, why))
        return failed(why);
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    // What the caller decided from the source (an edit made from its
    // header, a record of it) holds only for the state it saw.
    if ((seen && !IsAsSeen(st, *seen)) || (edit && static_cast<std::uint64_t>(st.st_size) != edit->sourceSize))
        return failed(kSourceChangedReason);

    // Created with the source's permission bits, never wider: a private
    // recording stays private in its copy, from the first moment.
    std::string temp;
    UniqueFd out = CreateTemporary(toDir, TemporaryKind::Copy, st.st_mode & 0777, temp);
    if (!out)
        return failed(SystemMessage(errno));
#if defined(__APPLE__)
    const timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
    const timespec times[2] = {st.st_atim, st.st_mtim};
#endif
    // The copy is of one state of the source: all the bytes it had when the
    // copy began, the source the same file of the same size and times once
    // they are read. The edit's patches go in before the time is set and
    // the file flushed and placed: the copy never carries its name half
    // edited.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t limit = edit ? std::min(edit->length, size) : size;
    std::uint64_t copied = 0;
    bool written = false;
    try {
        written = CopyBytes(in.get(), out.get(), size, limit, progress, copied);
    } catch (...) {
        // The caller's progress threw: no half copy is left behind either.
        out.reset();
        ::unlinkat(toDir, temp.c_str(), 0);
        throw;
    }
    std::string why;
    if (!written)
        why = SystemMessage(errno);
    else if (copied < limit)
        why = kSourceChangedReason; // it ended early
    else
        why = ChangedSince(in.get(), st);
    if (why.empty() && ((edit && !ApplyEdit(out.get(), *edit)) || ::futimens(out.get(), times) != 0))
        why = SystemMessage(errno);
    in.reset();
    if (const int e = out.Close(); e != 0 && why.empty())
        why = SystemMessage(e);
    const std::string parent = FolderPart(std::string(to));
    if (!why.empty()) {
        ::unlinkat(toDir, temp.c_str(), 0);
        return failed(why);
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
