#pragma once

// Handles that close themselves: a handle opened in a call is held by a
// UniqueHandle (a search of FindFirstFileW by a UniqueFind), so that every
// way out of the call, an exception thrown by a caller's callback included,
// closes it. Private to the Windows branch.

#include "WindowsSupport.h"

#include <utility>

namespace tavrin::platform::windows {

// How each kind of handle is closed.
struct CloseObject {
    static BOOL Close(HANDLE h) { return CloseHandle(h); }
};
struct CloseSearch {
    static BOOL Close(HANDLE h) { return FindClose(h); }
};

// The sole owner of a handle. Both nullptr (what CreateSemaphoreW and
// the like fail with) and INVALID_HANDLE_VALUE (what CreateFileW and
// FindFirstFileW fail with) are none. Moves, never copies.
template <typename Closer>
class BasicUniqueHandle {
public:
    BasicUniqueHandle() noexcept = default;
    explicit BasicUniqueHandle(HANDLE h) noexcept : h_(h) {}
    BasicUniqueHandle(BasicUniqueHandle&& other) noexcept : h_(other.release()) {}
    BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    BasicUniqueHandle(const BasicUniqueHandle&) = delete;
    BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
    ~BasicUniqueHandle() { reset(); }

    HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return Valid(h_); }

    // Gives the handle up, unclosed, to the caller.
    HANDLE release() noexcept { return std::exchange(h_, INVALID_HANDLE_VALUE); }

    // Closes the handle held (if any) and holds `h`. The last error is kept
    // as it was: a call that fails "with the last error set" may close on
    // its way out.
    void reset(HANDLE h = INVALID_HANDLE_VALUE) noexcept
    {
        const HANDLE old = std::exchange(h_, h);
        if (Valid(old)) {
            const DWORD saved = GetLastError();
            Closer::Close(old);
            SetLastError(saved);
        }
    }

    // Closes now, for a caller to whom the close's error matters (the last
    // write of a file may only fail there): ERROR_SUCCESS, or the error.
    // The handle is gone either way.
    DWORD Close() noexcept
    {
        const HANDLE old = std::exchange(h_, INVALID_HANDLE_VALUE);
        return !Valid(old) || Closer::Close(old) ? ERROR_SUCCESS : GetLastError();
    }

private:
    static bool Valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }

    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A file, folder or kernel object's handle, closed with CloseHandle.
using UniqueHandle = BasicUniqueHandle<CloseObject>;
// A search of FindFirstFileW, closed with FindClose.
using UniqueFind = BasicUniqueHandle<CloseSearch>;

} // namespace tavrin::platform::windows
