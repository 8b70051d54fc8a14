#pragma once

// Helpers shared by the POSIX branch of the platform layer.

#include "FaultHook.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace tavrin::platform::posix {

inline std::string SystemMessage(int err)
{
    return std::generic_category().message(err);
}

inline int ErrnoOf(Fault fault)
{
    switch (fault) {
    case Fault::None: return 0;
    case Fault::AccessDenied: return EACCES;
    case Fault::ReadOnly: return EROFS;
    case Fault::NoSpace: return ENOSPC;
    case Fault::NotFound: return ENOENT;
    case Fault::NotSupported: return EINVAL;
    case Fault::NoHardLinks: return EPERM;
    case Fault::IoError: return EIO;
    case Fault::Busy: return EWOULDBLOCK;
    case Fault::Exists: return EEXIST;
    }
    return EIO;
}

// True when an installed fault hook fails this call; errno is then set as
// the system would set it. `path` is only made when a hook is installed.
template <typename MakePath>
bool Injected(Service service, const MakePath& path)
{
    if (!detail::faultHook) [[likely]]
        return false;
    const Fault fault = detail::faultHook->Before(service, path());
    if (fault == Fault::None)
        return false;
    errno = ErrnoOf(fault);
    return true;
}

inline bool Injected(Service service, const std::string& path)
{
    return Injected(service, [&] { return path; });
}

} // namespace tavrin::platform::posix
