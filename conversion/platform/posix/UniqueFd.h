#pragma once

// Descriptors that close themselves: a descriptor opened in a call is held
// by a UniqueFd, so that every way out of the call, an exception thrown by a
// caller's callback included, closes it. Private to the POSIX branch.

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace tavrin::platform::posix {

// The sole owner of a file descriptor (-1: none). Moves, never copies.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up, unclosed, to the caller.
    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor held (if any) and holds `fd`. errno is kept as
    // it was: a call that fails "with errno set" may close on its way out.
    void reset(int fd = -1) noexcept
    {
        const int old = std::exchange(fd_, fd);
        if (old >= 0) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }

    // Closes now, for a caller to whom close's error matters (the last
    // write of a file may only fail there): 0, or the error. The descriptor
    // is gone either way; close is never retried, not even after EINTR,
    // since the system has released the number by then and a retry could
    // close one another thread has just been given.
    int Close() noexcept
    {
        const int old = std::exchange(fd_, -1);
        return old < 0 || ::close(old) == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

// A folder's entries being read; closedir also closes its descriptor.
struct DirCloser {
    void operator()(DIR* stream) const noexcept
    {
        const int saved = errno;
        ::closedir(stream);
        errno = saved;
    }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The entries of the folder open at `fd`, which the stream then owns; null
// with errno set (and `fd` closed) when they cannot be read.
inline UniqueDir OpenEntries(UniqueFd fd)
{
    if (!fd)
        return nullptr;
    UniqueDir stream(::fdopendir(fd.get()));
    if (stream)
        fd.release();
    return stream;
}

} // namespace tavrin::platform::posix
