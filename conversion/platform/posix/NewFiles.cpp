// ConfinedFolder on POSIX systems: writing files of our own. A new file and
// a rewritten one are written to a temporary file first (exclusive create,
// no link followed, no blocking open) and take their name only when whole;
// an appended record is written in place, never through a link.

#include "ConfinedFolderImpl.h"
#include "Error.h"
#include "PathSteps.h"

#include <fcntl.h>

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;
using posix::UniqueFd;

UniqueFd CreateTemporary(int dir, TemporaryKind kind, mode_t mode, std::string& name)
{
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        name = MakeTemporaryName(kind);
        fd.reset(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST)
            break;
    }
    return fd;
}

std::string ConfinedFolder::WriteNewFile(const std::function<std::string(int attempt)>& nameFor,
                                         std::string_view bytes)
{
    return WriteNewFile({}, nameFor, bytes);
}

std::string ConfinedFolder::WriteNewFile(std::string_view rel, const std::function<std::string(int attempt)>& nameFor,
                                         std::string_view bytes)
{
    const std::string_view trimmed = WithoutTrailingSeparators(rel);
    const std::string folder = trimmed.empty() ? std::string() : std::string(trimmed) + '/';
    const std::string firstPath = path_ + folder + nameFor(1);
    auto fail = [&](const char* pattern, const std::string& path, const std::string& why) {
        throw Error(FormatText(pattern, {path, why}));
    };
    constexpr const char* kCreate = "Unable to create file \"%s\": %s";
    constexpr const char* kWrite = "Unable to write file \"%s\": %s";
    if (Injected(Service::CreateForWriting, firstPath))
        fail(kCreate, firstPath, SystemMessage(errno));

    // The folder as every write reaches it, held open while the file is
    // written and moved, so that nothing lands anywhere else.
    impl_->MakeRoom();
    const Impl::Pin pin(*impl_);
    int dir = -1, err = 0;
    impl_->checkHeld = true;
    const Reach reach = impl_->OpenFolder(folder, dir, err);
    impl_->checkHeld = false;
    if (reach != Reach::Open)
        fail(kCreate, firstPath, Impl::UnreachedReason(reach, err));

    // A temporary name of our own: nothing planted at the final name (a
    // link, a FIFO) is ever opened.
    std::string temp;
    UniqueFd fd = CreateTemporary(dir, TemporaryKind::NewFile, 0666, temp);
    if (!fd)
        fail(kCreate, firstPath, SystemMessage(errno));

    auto writeFailed = [&](int e) {
        fd.reset();
        ::unlinkat(dir, temp.c_str(), 0);
        fail(kWrite, firstPath, SystemMessage(e));
    };
    if (const int e = WriteAll(fd.get(), bytes, [&] { return Injected(Service::Write, firstPath); }); e != 0)
        writeFailed(e);
    const bool closeInjected = Injected(Service::Close, firstPath);
    const int closeErr = errno;
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        writeFailed(errno);
    if (const int e = fd.Close(); e != 0)
        writeFailed(e);
    if (closeInjected)
        writeFailed(closeErr);

    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string name = attempt == 1 ? firstPath.substr(path_.size() + folder.size()) : nameFor(attempt);
        std::string reason;
        switch (impl_->Move(folder + temp, folder + name, &reason, false)) {
        case MoveResult::Moved: return name;
        case MoveResult::TargetExists: continue;
        case MoveResult::Failed:
            ::unlinkat(dir, temp.c_str(), 0);
            fail(kCreate, path_ + folder + name, reason);
        }
    }
    ::unlinkat(dir, temp.c_str(), 0);
    fail(kCreate, firstPath, SystemMessage(EEXIST));
    return {};
}

std::string ConfinedFolder::MakeTemporaryFolder(std::string_view rel, std::string* reason)
{
    const std::string_view trimmed = WithoutTrailingSeparators(rel);
    const std::string folder = trimmed.empty() ? std::string() : std::string(trimmed) + '/';
    auto failed = [&](const std::string& why) {
        Refuse(reason, why);
        return std::string();
    };
    impl_->MakeRoom();
    int dir = -1, err = 0;
    impl_->checkHeld = true;
    const Reach reach = impl_->OpenFolder(folder, dir, err);
    impl_->checkHeld = false;
    if (reach != Reach::Open)
        return failed(Impl::UnreachedReason(reach, err));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = MakeTemporaryName(TemporaryKind::Folder);
        if (Injected(Service::MakeFolder, [&] { return impl_->Full(folder + name); }))
            return failed(SystemMessage(errno));
        if (::mkdirat(dir, name.c_str(), 0777) == 0)
            return folder + name;
        if (errno != EEXIST)
            return failed(SystemMessage(errno));
    }
    return failed(SystemMessage(EEXIST));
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
    UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd)
        return failed(errno == ELOOP ? kFileIsLinkReason : SystemMessage(errno));
    struct stat st {};
    if (std::string why; !IsPlainFile(fd.get(), st, why))
        return failed(why);
    // Checked on the file opened: another name of it (a backup made with
    // hard links, a link planted to a file elsewhere) would change too.
    if (st.st_nlink != 1)
        return failed(kFileHasOtherNamesReason);
    if (const int e = WriteAll(fd.get(), bytes, [] { return false; }); e != 0)
        return failed(SystemMessage(e));
    if (const int e = fd.Close(); e != 0)
        return failed(SystemMessage(e));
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
    UniqueFd fd = CreateTemporary(dir, TemporaryKind::NewFile, 0666, temp);
    if (!fd)
        return failed(SystemMessage(errno));
    auto discard = [&](int e) {
        fd.reset();
        ::unlinkat(dir, temp.c_str(), 0);
        return failed(SystemMessage(e));
    };
    if (const int e =
            WriteAll(fd.get(), bytes, [&] { return Injected(Service::Write, [&] { return impl_->Full(rel); }); });
        e != 0)
        return discard(e);
    // On the disk before it takes the name: a crash leaves the old file or
    // the whole new one.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return discard(errno);
    if (const int e = fd.Close(); e != 0)
        return discard(e);
    if (Injected(Service::Rename, [&] { return impl_->Full(rel); }) || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        return discard(errno);
    return true;
}

} // namespace tavrin::platform
