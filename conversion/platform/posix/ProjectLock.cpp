// The project lock on POSIX systems: flock on the project folder itself. It
// belongs to the open folder, so a second lock fails even within the same
// process, every project file of one folder shares it, and the system drops
// it when the process ends.

#include "PosixSupport.h"
#include "ProjectLock.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrin::platform {

ProjectLock::Result ProjectLock::TryLock(const std::string& folder, std::string* reason)
{
    Release();
    posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (reason)
            *reason = posix::SystemMessage(errno);
        return Result::Failed;
    }
    if (posix::Injected(Service::Lock, folder) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        // A file system that keeps no locks (some network and FUSE drives):
        // go on unlocked rather than refuse every run there.
        const bool unsupported = err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
        if (!unsupported) {
            if (err == EWOULDBLOCK || err == EAGAIN)
                return Result::Busy;
            if (reason)
                *reason = posix::SystemMessage(err);
            return Result::Failed;
        }
    }
    fd_ = fd.release();
    return Result::Locked;
}

void ProjectLock::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool ProjectLock::Held() const
{
    return fd_ >= 0;
}

} // namespace tavrin::platform
