// ConfinedFolder on Windows: reading a file's bytes, through the system's
// cache or from the disk itself (ReadFrom), and reading stretches of it. A
// file is opened without following a reparse point, and only a plain file
// is read.

#include "ConfinedFolderImpl.h"
#include "UniqueHandle.h"

#include <algorithm>
#include <vector>

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::UniqueHandle;
using windows::Widen;

namespace {

// The bytes asked of the system in one read. A multiple of every sector
// size, as an unbuffered read's size must be.
constexpr DWORD kReadSize = 1u << 20;

UniqueHandle OpenToRead(const std::wstring& path, DWORD flags)
{
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Sends what the system holds unwritten of the file at `path` to the drive,
// and has the drive write out its own cache: ERROR_SUCCESS, or the error.
// That takes a handle that may write, opened here for the flush alone: a
// file we may only read, one on a read-only volume and one another program
// holds without sharing writes were not written by us through the cache,
// and are left as they are; so is whatever the read then refuses (a
// folder, a reparse point), and a file system that flushes nothing.
DWORD FlushToDrive(const std::wstring& path)
{
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const UniqueHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (std::string why; !h || !IsPlainFile(h.get(), why))
        return ERROR_SUCCESS;
    if (FlushFileBuffers(h.get()))
        return ERROR_SUCCESS;
    const DWORD e = GetLastError();
    return e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED ? ERROR_SUCCESS : e;
}

// Opens the file at `path` to be read from the disk: unbuffered, or through
// the cache where the file system refuses unbuffered reads.
UniqueHandle OpenToReadFromDisk(const std::wstring& path)
{
    UniqueHandle h = OpenToRead(path, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!h && GetLastError() == ERROR_INVALID_PARAMETER)
        h = OpenToRead(path, FILE_FLAG_SEQUENTIAL_SCAN);
    return h;
}

// Memory for reads, aligned as an unbuffered read needs its buffer: to the
// allocation granularity (64 KiB), beyond any sector size.
class ReadBuffer {
public:
    ReadBuffer() : data_(static_cast<char*>(VirtualAlloc(nullptr, kReadSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
    }
    ~ReadBuffer()
    {
        if (data_)
            VirtualFree(data_, 0, MEM_RELEASE);
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    char* Data() const { return data_; }

private:
    char* data_;
};

} // namespace

bool ConfinedFolder::Read(std::string_view rel, const std::function<void(const char*, std::size_t)>& chunk,
                          std::string* reason, ReadFrom from)
{
    auto failed = [&](const std::string& why) { return Refuse(reason, why); };
    DWORD err = 0;
    if (const Reach reach = impl_->CheckParent(rel, err); reach != Reach::Open)
        return failed(reach == Reach::Link ? std::string(kFolderIsLinkReason) : SystemMessage(err));
    if (Injected(Service::ReadFile, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(GetLastError()));
    const std::wstring path = Widen(impl_->Full(rel));
    if (from == ReadFrom::Disk) {
        if (const DWORD e = FlushToDrive(path); e != ERROR_SUCCESS)
            return failed(SystemMessage(e));
    }
    const UniqueHandle h =
        from == ReadFrom::Disk ? OpenToReadFromDisk(path) : OpenToRead(path, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!h)
        return failed(SystemMessage(GetLastError()));
    // A link opened as itself holds no bytes of the file it names.
    if (std::string why; !IsPlainFile(h.get(), why))
        return failed(why);
    const ReadBuffer buffer;
    if (!buffer.Data())
        return failed(SystemMessage(GetLastError()));
    // Each read asks for a whole block at an offset of whole blocks, as an
    // unbuffered read must; the last one gets what is left of the file. A
    // file reads short only at its end, and an unbuffered read from there,
    // an offset no longer of whole sectors, would be refused: it is not made.
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), buffer.Data(), kReadSize, &got, nullptr))
            return failed(SystemMessage(GetLastError()));
        if (got > 0)
            chunk(buffer.Data(), got);
        if (got == 0 || (from == ReadFrom::Disk && got < kReadSize))
            break;
    }
    return true;
}

bool ConfinedFolder::ReadRanges(std::string_view rel, const std::vector<ByteRange>& ranges,
                                const std::function<void(const char*, std::size_t)>& chunk, std::string* reason)
{
    auto failed = [&](const std::string& why) { return Refuse(reason, why); };
    DWORD err = 0;
    if (const Reach reach = impl_->CheckParent(rel, err); reach != Reach::Open)
        return failed(Impl::UnreachedReason(reach, err));
    if (Injected(Service::ReadFile, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(GetLastError()));
    const UniqueHandle h(CreateFileW(Widen(impl_->Full(rel)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h)
        return failed(SystemMessage(GetLastError()));
    if (std::string why; !IsPlainFile(h.get(), why))
        return failed(why);
    std::vector<char> buffer(64u << 10);
    for (const ByteRange& range : ranges) {
        LARGE_INTEGER offset {};
        offset.QuadPart = static_cast<LONGLONG>(range.offset);
        if (!SetFilePointerEx(h.get(), offset, nullptr, FILE_BEGIN))
            return failed(SystemMessage(GetLastError()));
        std::uint64_t done = 0;
        while (done < range.size) {
            const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), range.size - done));
            DWORD got = 0;
            if (!ReadFile(h.get(), buffer.data(), want, &got, nullptr))
                return failed(SystemMessage(GetLastError()));
            if (got == 0)
                break; // the file ends here
            chunk(buffer.data(), got);
            done += got;
        }
    }
    return true;
}

} // namespace tavrin::platform
