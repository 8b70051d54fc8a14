// Whole files and paths on POSIX systems.

#include "Files.h"
#include "PosixSupport.h"
#include "UniqueFd.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;

InputFile::~InputFile()
{
    Close();
}

void InputFile::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// An object can be opened again: the earlier file is closed first, and after a failure none is
// open, because `fd_` is set only once every check has passed.
bool InputFile::Open(const std::string& path, std::string* reason)
{
    Close();
    path_ = path;
    // Not blocking: a FIFO planted at the name must not hang the program.
    // Only read: its access time is left as it was where we may (our own
    // files; the system refuses O_NOATIME on others').
    posix::UniqueFd fd;
    if (!Injected(Service::OpenForReading, path)) {
#ifdef O_NOATIME
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOATIME));
        // Only EPERM earns the second try without O_NOATIME; another error, such as ENOENT, stays
        // in errno for the reason below.
        if (!fd && errno == EPERM)
#endif
            fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    }
    if (!fd) {
        if (reason)
            *reason = SystemMessage(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        const bool folder = S_ISDIR(st.st_mode);
        // `st` starts zeroed, so a mode of 0 means fstat itself failed and its own error is kept.
        // A folder gives EISDIR, a FIFO EINVAL.
        errno = folder ? EISDIR : st.st_mode != 0 ? EINVAL : e;
        if (reason)
            *reason = folder || st.st_mode == 0 ? SystemMessage(errno) : kNotRegularFileReason;
        return false;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    fd_ = fd.release();
    return true;
}

// Returns what one read gave, possibly fewer bytes than asked: 0 at the end of the file, -1 with
// errno set on failure. Only an interrupted read is repeated.
long long InputFile::Read(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = Injected(Service::Read, path_) ? -1 : ::read(fd_, buffer, size);
        if (n >= 0 || errno != EINTR)
            return static_cast<long long>(n);
    }
}

// 0 stands for an empty file, but also for no open file or a failed fstat.
std::uint64_t InputFile::Size() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void AdviseLargeArray(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = 2u << 20;
    // Rounds the start up and the end down, so only whole 2 MiB pages inside the array are
    // advised: 6 MiB starting at 3 MiB gives 4 to 8 MiB. In a small array `end` can fall below
    // `begin`, so they are compared before subtracting.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLargePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec)
        return path;
    // Folds "a/../b" to "b" by text alone, so the result may name another place when "a" is a
    // link; RealPath asks the disk instead.
    return absolute.lexically_normal().string();
}

std::string RealPath(const std::string& path, std::string* reason)
{
    if (path.empty()) {
        if (reason)
            *reason = posix::SystemMessage(ENOENT);
        return {};
    }
    // With a null buffer realpath allocates the result, which must be freed here once copied.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) {
        if (reason)
            *reason = posix::SystemMessage(errno);
        return {};
    }
    std::string result(real);
    std::free(real);
    return result;
}

std::string HostName()
{
    // A truncated name may come back unterminated; the zeroed last byte, kept out of the call,
    // ends it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string UserCacheFolder()
{
    const auto withSeparator = [](std::string path) {
        if (!path.empty() && path.back() != '/')
            path += '/';
        return path;
    };
    // A relative XDG_CACHE_HOME is invalid and is to be ignored.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        return withSeparator(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return withSeparator(home) + ".cache/";
    return {};
}

std::string ExecutableFolder()
{
    std::string exe;
#if defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) == 0)
        exe = buffer;
#else
    char buffer[4096];
    // readlink adds no terminator, so the length comes from `n`.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        exe.assign(buffer, static_cast<std::size_t>(n));
#endif
    return FolderPart(exe);
}

bool CreateFolder(const std::string& path, std::uint32_t mode, std::string* reason)
{
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0)
        return true;
    int err = errno;
    struct stat st {};
    // stat follows links, so a link to a folder counts as success, and an existing folder keeps
    // its mode. A dangling link fails stat and stays EEXIST.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        err = ENOTDIR;
    }
    if (reason)
        *reason = posix::SystemMessage(err);
    return false;
}

} // namespace tavrin::platform
