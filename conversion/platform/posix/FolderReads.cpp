// ConfinedFolder on POSIX systems: reading a file's bytes, through the
// system's cache or from the disk itself (ReadFrom), and reading stretches
// of it. A file is opened as a copy opens its source: no link followed, its
// access time kept where we may, and only a regular file is read.

#include "ConfinedFolderImpl.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tavrin::platform {

using posix::SystemMessage;
using posix::UniqueFd;

namespace {

// Asks the system to drop the cached pages of the file open at `fd` that
// lie wholly in [offset, offset + length) (length 0: to the file's end).
// Only asks: see ReadFrom::Disk for what it cannot drop.
void DropCachedPages(int fd, off_t offset, off_t length)
{
#if defined(POSIX_FADV_DONTNEED)
    ::posix_fadvise(fd, offset, length, POSIX_FADV_DONTNEED);
#else
    (void)fd, (void)offset, (void)length;
#endif
}

// Sends what the system holds unwritten of the file open at `fd` to the
// drive: 0, or the error. A file system that cannot flush (EINVAL), a
// read-only one (EROFS) and a system that flushes no descriptor opened for
// reading (EBADF; Linux does) leave nothing of ours unsent.
int FlushToDrive(int fd)
{
    for (;;) {
#if defined(__APPLE__)
        const int flushed = ::fsync(fd);
#else
        const int flushed = ::fdatasync(fd);
#endif
        if (flushed == 0)
            return 0;
        if (errno == EINTR)
            continue;
        return errno == EINVAL || errno == EROFS || errno == EBADF ? 0 : errno;
    }
}

// While it lives, the file open at `fd` is read past the cache: the pages
// the system held of it are dropped first, those the read brings in are
// dropped behind it, and all are dropped again when it ends, however it
// ends (a caller's chunk may throw). Made once what was unwritten has gone
// to the drive: only clean pages can be dropped.
class PastTheCache {
public:
    explicit PastTheCache(int fd) : fd_(fd)
    {
#if !defined(POSIX_FADV_DONTNEED) && defined(F_NOCACHE)
        ::fcntl(fd_, F_NOCACHE, 1);
#endif
        DropCachedPages(fd_, 0, 0);
#if defined(POSIX_FADV_SEQUENTIAL)
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }
    ~PastTheCache() { DropCachedPages(fd_, 0, 0); }
    PastTheCache(const PastTheCache&) = delete;
    PastTheCache& operator=(const PastTheCache&) = delete;

    // The bytes [offset, offset + size) have been read.
    void Behind(off_t offset, std::size_t size) { DropCachedPages(fd_, offset, static_cast<off_t>(size)); }

private:
    int fd_;
};

} // namespace

bool ConfinedFolder::Read(std::string_view rel, const std::function<void(const char*, std::size_t)>& chunk,
                          std::string* reason, ReadFrom from)
{
    impl_->MakeRoom();
    auto failed = [&](const std::string& why) { return Refuse(reason, why); };
    const UniqueFd fd = impl_->OpenFileToRead(rel, reason);
    if (!fd)
        return false;
    // Anything else (a FIFO, a device) might never end, or was never a file.
    struct stat st {};
    if (std::string why; !IsPlainFile(fd.get(), st, why))
        return failed(why);
    std::optional<PastTheCache> pastTheCache;
    if (from == ReadFrom::Disk) {
        if (const int e = FlushToDrive(fd.get()); e != 0)
            return failed(SystemMessage(e));
        pastTheCache.emplace(fd.get());
    }
    std::vector<char> buffer(1u << 20);
    off_t done = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(SystemMessage(errno));
        }
        if (pastTheCache)
            pastTheCache->Behind(done, static_cast<std::size_t>(n));
        done += n;
        chunk(buffer.data(), static_cast<std::size_t>(n));
    }
    return true;
}

bool ConfinedFolder::ReadRanges(std::string_view rel, const std::vector<ByteRange>& ranges,
                                const std::function<void(const char*, std::size_t)>& chunk, std::string* reason)
{
    impl_->MakeRoom();
    auto failed = [&](const std::string& why) { return Refuse(reason, why); };
    const UniqueFd fd = impl_->OpenFileToRead(rel, reason);
    if (!fd)
        return false;
    struct stat st {};
    if (std::string why; !IsPlainFile(fd.get(), st, why))
        return failed(why);
    std::vector<char> buffer(64u << 10);
    for (const ByteRange& range : ranges) {
        std::uint64_t done = 0;
        while (done < range.size) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), range.size - done));
            const ssize_t n = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(range.offset + done));
            if (n == 0)
                break; // the file ends here
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return failed(SystemMessage(errno));
            }
            chunk(buffer.data(), static_cast<std::size_t>(n));
            done += static_cast<std::uint64_t>(n);
        }
    }
    return true;
}

} // namespace tavrin::platform
