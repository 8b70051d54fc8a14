// The platform branch's owners of descriptors and handles: one owner at a
// time, the old one closed when another takes its place, the error a caller
// reads (errno, the last error) untouched by a close on the way out, and the
// close's own error told where it is asked for.

#ifdef _WIN32
#include "UniqueHandle.h"
#else
#include "UniqueFd.h"

#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include <utility>

namespace {

#ifdef _WIN32

using tavrin::platform::windows::UniqueHandle;

bool IsOpen(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

HANDLE NewEvent()
{
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

TEST(UniqueHandleTest, OwnsOneHandleAndClosesItOnceKeepingTheLastError)
{
    EXPECT_FALSE(UniqueHandle());
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(UniqueHandle(nullptr));

    const HANDLE first = NewEvent(), second = NewEvent();
    UniqueHandle a(first);
    UniqueHandle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    b = UniqueHandle(second);
    EXPECT_FALSE(IsOpen(first)) << "the handle replaced is closed";
    EXPECT_TRUE(IsOpen(second));

    SetLastError(ERROR_DISK_FULL);
    b.reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_FALSE(IsOpen(second));

    const HANDLE kept = UniqueHandle(NewEvent()).release();
    EXPECT_TRUE(IsOpen(kept)) << "a handle given up is not closed";
    EXPECT_EQ(UniqueHandle(kept).Close(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(IsOpen(kept));
}

#else

using tavrin::platform::posix::UniqueFd;

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFdTest, OwnsOneDescriptorAndClosesItOnceKeepingErrno)
{
    EXPECT_FALSE(UniqueFd());
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd a(ends[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), ends[0]);
    b = UniqueFd(ends[1]);
    EXPECT_FALSE(IsOpen(ends[0])) << "the descriptor replaced is closed";
    EXPECT_TRUE(IsOpen(ends[1]));

    errno = ENOSPC;
    b.reset();
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(IsOpen(ends[1]));

    ASSERT_EQ(::pipe(ends), 0);
    const int kept = UniqueFd(ends[0]).release();
    EXPECT_TRUE(IsOpen(kept)) << "a descriptor given up is not closed";
    EXPECT_EQ(UniqueFd(kept).Close(), 0);
    EXPECT_FALSE(IsOpen(kept));
    // A close that fails tells why: here the number was already closed.
    UniqueFd stale(ends[1]);
    ::close(ends[1]);
    EXPECT_EQ(stale.Close(), EBADF);
    EXPECT_FALSE(stale);
}

#endif

} // namespace
