// ConfinedFolder on POSIX systems: writing files of our own. A new file and
// a rewritten one are written to a temporary file first (exclusive create,
// no link followed, no blocking open) and take their name only when whole;
// an appended record is written in place, never through a link.

#include "ConfinedFolderImpl.h"
#include "Error.h"

#include <fcntl.h>

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;

int CreateTemporary(int dir, TemporaryKind kind, mode_t mode, std::string& name)
{
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = MakeTemporaryName(kind);
        fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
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
    const int fd = CreateTemporary(impl_->root, TemporaryKind::NewFile, 0666, temp);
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

bool ConfinedFolder::AppendToFile(std::string_view rel, std::string_view bytes, std::string* reason)
{
    int dir = -1;
    std::string name;
    auto failed = [&](const std::string& why) { return Refuse(reason, why); };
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
    if (std::string why; !IsPlainFile(fd, st, why)) {
        ::close(fd);
        return failed(why);
    }
    // Checked on the file opened: another name of it (a backup made with
    // hard links, a link planted to a file elsewhere) would change too.
    if (st.st_nlink != 1) {
        ::close(fd);
        return failed(kFileHasOtherNamesReason);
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
    int dir = -1;
    std::string name;
    auto failed = [&](const std::string& why) { return Refuse(reason, why); };
    if (!impl_->ReachFileToWrite(rel, dir, name, reason))
        return false;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return failed(S_ISLNK(st.st_mode) ? kFileIsLinkReason : "not a regular file");
    if (Injected(Service::CreateForWriting, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(errno));

    std::string temp;
    const int fd = CreateTemporary(dir, TemporaryKind::NewFile, 0666, temp);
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
