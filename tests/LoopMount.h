#pragma once

// An ext4 file system of a test's own, to change a file's bytes on the
// "drive" behind the mounted file system's back: an image file in the
// test's temporary folder, attached to a loop device that reads it through
// the image file's own page cache (no direct I/O), and mounted. A pwrite
// into the image file is then what the device holds from that moment,
// while the mounted file system's cache still holds the file's old bytes:
// the fault a check of a copy that reads through the cache cannot see.
//
// Linux only, and only as root with losetup, mkfs.ext4 and mount (util-linux,
// mount, e2fsprogs) and a free loop device; LoopMountTest skips, saying why,
// where any of it is missing. Whatever was attached or mounted is undone
// when the LoopMount goes, however the test ended.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>
#endif

namespace tavrin::test {

#ifdef __linux__

// Runs the shell command `command`: true when it exits with 0. Its output
// (standard error too) goes to `output`.
inline bool RunCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LoopMount {
public:
    // Makes an ext4 image of `size` bytes in `folder`, attaches it to a free
    // loop device without direct I/O and mounts it on `folder`/mnt.
    // Mounted() tells whether it all worked; WhyNot() why not (nothing is
    // then left attached or mounted).
    explicit LoopMount(const fs::path& folder, std::uint64_t size = 64u << 20)
        : image_(folder / "ext4.img"), mountPath_(folder / "mnt")
    {
        whyNot_ = Make(size);
        if (!whyNot_.empty())
            Unmount();
    }
    ~LoopMount() { Unmount(); }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& WhyNot() const { return whyNot_; }
    const fs::path& MountPath() const { return mountPath_; }

    // Unmounts and detaches the loop device, whatever of it was done: empty,
    // or what failed.
    std::string Unmount()
    {
        std::string why, output;
        if (mounted_) {
            // A file system still busy for a moment (a writeback under way)
            // is unmounted lazily rather than left mounted.
            if (RunCommand("umount " + ShellQuote(mountPath_.string()), output) ||
                RunCommand("umount -l " + ShellQuote(mountPath_.string()), output))
                mounted_ = false;
            else
                why = "umount: " + output;
        }
        if (!device_.empty() && !mounted_) {
            if (RunCommand("losetup -d " + ShellQuote(device_), output))
                device_.clear();
            else
                why += (why.empty() ? "" : "; ") + std::string("losetup -d: ") + output;
        }
        return why;
    }

    // Writes `bytes` into the image file where the bytes of the file
    // `fileInMount` from `offsetInFile` on lie on the device, behind the
    // mounted file system and its cache. The file is first written out
    // whole (its blocks allocated and on the device), and each of its
    // extents found with FS_IOC_FIEMAP. Empty, or why not: an extent the
    // file system does not place plainly on the device (inline, encoded,
    // unwritten), bytes beyond the file's extents, or bytes the device
    // already holds there (a change that changes nothing proves nothing).
    std::string CorruptOnDevice(const std::string& fileInMount, std::uint64_t offsetInFile, std::string bytes)
    {
        if (bytes.empty())
            return "no bytes to write";
        const int file = ::open(fileInMount.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return "open " + fileInMount + ": " + std::strerror(errno);
        const bool written = ::fdatasync(file) == 0 && ::syncfs(file) == 0;
        std::vector<Piece> pieces;
        std::string why = written ? Locate(file, offsetInFile, bytes.size(), pieces) : std::strerror(errno);
        ::close(file);
        if (!why.empty())
            return "locating the file's bytes: " + why;
        const int image = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
        if (image < 0)
            return "open " + image_.string() + ": " + std::strerror(errno);
        bool same = true;
        for (const Piece& piece : pieces) {
            std::string held(piece.size, '\0');
            if (::pread(image, held.data(), held.size(), static_cast<off_t>(piece.device)) !=
                static_cast<ssize_t>(held.size())) {
                why = std::string("pread: ") + std::strerror(errno);
                break;
            }
            same = same && held == bytes.substr(piece.inBytes, piece.size);
            if (::pwrite(image, bytes.data() + piece.inBytes, piece.size, static_cast<off_t>(piece.device)) !=
                static_cast<ssize_t>(piece.size)) {
                why = std::string("pwrite: ") + std::strerror(errno);
                break;
            }
        }
        ::close(image);
        if (why.empty() && same)
            why = "the device already holds these bytes there";
        return why;
    }

private:
    // A stretch of the bytes to write: from `inBytes` on, `size` of them,
    // at `device` on the device (and in the image file).
    struct Piece {
        std::size_t inBytes = 0;
        std::size_t size = 0;
        std::uint64_t device = 0;
    };

    std::string Make(std::uint64_t size)
    {
        std::error_code ec;
        fs::create_directories(mountPath_, ec);
        if (ec)
            return "cannot make the mount point: " + ec.message();
        {
            std::ofstream(image_).close();
        }
        fs::resize_file(image_, size, ec);
        if (ec)
            return "cannot make the image file: " + ec.message();
        std::string output;
        if (!RunCommand("mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 " +
                            ShellQuote(image_.string()),
                        output))
            return "mkfs.ext4 (e2fsprogs) cannot make the image: " + output;
        // Attached without direct I/O, the device reads the image file
        // through its page cache, where a pwrite into the image lands.
        if (!RunCommand("losetup --find --show --direct-io=off " + ShellQuote(image_.string()), output))
            return "no loop device to be had (losetup): " + output;
        device_ = output;
        const fs::path dio = fs::path("/sys/block") / fs::path(device_).filename() / "loop" / "dio";
        std::string direct;
        std::ifstream(dio) >> direct;
        if (direct == "1")
            return device_ + " reads with direct I/O: a write into the image would not be seen";
        if (!RunCommand("mount -t ext4 " + ShellQuote(device_) + " " + ShellQuote(mountPath_.string()), output))
            return "cannot mount the ext4 image: " + output;
        mounted_ = true;
        return {};
    }

    // Where the `length` bytes of the file open at `file` from `offset` on
    // lie on the device, piece by piece; empty, or why not.
    static std::string Locate(int file, std::uint64_t offset, std::size_t length, std::vector<Piece>& pieces)
    {
        constexpr unsigned kExtents = 64;
        std::vector<char> request(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
        auto* map = reinterpret_cast<fiemap*>(request.data());
        map->fm_start = offset;
        map->fm_length = length;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(file, FS_IOC_FIEMAP, map) != 0)
            return std::string("FS_IOC_FIEMAP: ") + std::strerror(errno);
        constexpr std::uint32_t kNotPlain = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                                            FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED |
                                            FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL |
                                            FIEMAP_EXTENT_UNWRITTEN;
        std::size_t covered = 0;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            const std::uint64_t from = std::max<std::uint64_t>(extent.fe_logical, offset);
            const std::uint64_t to = std::min<std::uint64_t>(extent.fe_logical + extent.fe_length, offset + length);
            if (from >= to)
                continue;
            if (extent.fe_flags & kNotPlain)
                return "an extent not placed plainly on the device (flags " + std::to_string(extent.fe_flags) + ")";
            pieces.push_back({static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from),
                              extent.fe_physical + (from - extent.fe_logical)});
            covered += static_cast<std::size_t>(to - from);
        }
        return covered == length ? std::string() : "the bytes lie beyond the file's extents";
    }

    fs::path image_;
    fs::path mountPath_;
    std::string device_;
    bool mounted_ = false;
    std::string whyNot_;
};

#endif // __linux__

// A test with an ext4 file system of its own mounted (LoopMount), at
// Mounted(); skipped, saying why, where it cannot be had. The file system
// is unmounted and its loop device detached before the temporary folder
// goes, also when the test failed.
class LoopMountTest : public TempDirTest {
protected:
    void SetUp() override
    {
#ifdef __linux__
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting an ext4 image on a loop device needs root";
        mount_.emplace(Root());
        if (!mount_->Mounted())
            GTEST_SKIP() << "no ext4 image could be mounted from a loop device here: " << mount_->WhyNot();
#else
        GTEST_SKIP() << "an ext4 image on a loop device is Linux's";
#endif
    }

#ifdef __linux__
    void TearDown() override
    {
        if (mount_) {
            EXPECT_EQ(mount_->Unmount(), "") << "the test's file system could not be undone";
        }
        mount_.reset();
    }

    // The mounted file system's root, as a folder path of the core's.
    std::string Mounted() const { return FolderOf(U8(fs::relative(mount_->MountPath(), Root()))); }

    std::optional<LoopMount> mount_;
#endif
};

} // namespace tavrin::test
