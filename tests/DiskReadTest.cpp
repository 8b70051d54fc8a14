// Reading a file from the disk itself (ReadFrom::Disk), as the check of an
// export's copies reads them: every byte handed over exactly, what is no
// plain file refused, and, on a file system of the test's own, the bytes
// the drive holds rather than those the cache still holds.

#include "Platform.h"

#include "LoopMount.h"
#include "ScriptedFaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#endif

namespace tavrin {
namespace {

using platform::ConfinedFolder;
using platform::CopyEdit;
using platform::ReadFrom;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1u << 20;

// Bytes that differ from block to block and within each, so that a block
// handed over twice, left out or out of place shows.
std::string Pattern(std::size_t size, std::uint32_t seed = 1)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// What the copy made of `body` with `edit` holds.
std::string Edited(const std::string& body, const CopyEdit& edit)
{
    std::string bytes = body.substr(0, static_cast<std::size_t>(edit.length));
    for (const CopyEdit::Patch& patch : edit.patches)
        bytes.replace(static_cast<std::size_t>(patch.offset), patch.bytes.size(), patch.bytes);
    return bytes + edit.append;
}

struct ReadOut {
    bool ok = false;
    std::string bytes;
    std::string reason;
};

// All that Read hands over of `rel`, read from `from` (as its edited copy
// with `edit`).
ReadOut ReadAll(ConfinedFolder& folder, const std::string& rel, ReadFrom from, const CopyEdit* edit = nullptr)
{
    ReadOut out;
    const auto sink = [&](const char* data, std::size_t size) { out.bytes.append(data, size); };
    out.ok = edit ? folder.Read(rel, *edit, sink, &out.reason, from) : folder.Read(rel, sink, &out.reason, from);
    return out;
}

class DiskReadTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        MakeFolder("dest");
        ASSERT_TRUE(folder_.Open(FolderOf("dest")));
    }

    ConfinedFolder folder_;
};

// Around the sector, the page and the 1 MiB a read asks for at once, and
// some blocks of it: each byte once, in order; the edited copy's likewise.
TEST_F(DiskReadTest, HandsOverExactlyTheFileAtEverySize)
{
    const std::size_t sizes[] = {0, 1, 511, 4095, 4096, 4097, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 4321};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string body = Pattern(size, static_cast<std::uint32_t>(size));
        WriteFile("dest/take.wav", body);
        const ReadOut plain = ReadAll(folder_, "take.wav", ReadFrom::Disk);
        EXPECT_TRUE(plain.ok) << plain.reason;
        EXPECT_EQ(plain.bytes.size(), size);
        EXPECT_TRUE(plain.bytes == body) << "the bytes read from the disk are not the file's";

        // Cut short by a third, a patch across the middle of what is kept
        // (across the first 1 MiB where the file reaches it), bytes added.
        CopyEdit edit;
        edit.sourceSize = size;
        edit.length = size - size / 3;
        const std::uint64_t at = edit.length > kMiB + 2 ? kMiB - 2 : edit.length / 2;
        edit.patches.push_back({at, std::string("PATCH").substr(0, static_cast<std::size_t>(edit.length - at))});
        edit.append = "appended";
        const ReadOut edited = ReadAll(folder_, "take.wav", ReadFrom::Disk, &edit);
        EXPECT_TRUE(edited.ok) << edited.reason;
        EXPECT_TRUE(edited.bytes == Edited(body, edit)) << "the edited read from the disk is not the edited copy";
    }
}

// What cannot be read is refused, with the reason, whether read from the
// cache or from the disk, and nothing is handed over.
TEST_F(DiskReadTest, WhatIsNoPlainFileIsRefusedWithTheReason)
{
    WriteFile("dest/take.wav", Pattern(5000));
    struct Case {
        const char* what;
        std::string rel;
        std::string reason; // empty: the system's own words, whatever they are
        std::vector<test::FaultRule> faults = {};
    };
    std::vector<Case> cases = {
        {"a missing file", "gone.wav", test::ReasonFor(platform::Fault::NotFound)},
        {"a folder", "folder", ""},
        {"a file the system cannot read", "take.wav", test::ReasonFor(platform::Fault::IoError),
         {{platform::Service::ReadFile, "take.wav", platform::Fault::IoError}}},
    };
    MakeFolder("dest/folder");
#ifndef _WIN32 // no symbolic links (they need a privilege) and no FIFOs on Windows
    fs::create_symlink("take.wav", PathOf("dest/link.wav"));
    ASSERT_EQ(::mkfifo(PathOf("dest/fifo.wav").c_str(), 0600), 0);
    cases.push_back({"a link to a file", "link.wav", platform::kFileIsLinkReason});
    cases.push_back({"a FIFO", "fifo.wav", platform::kNotRegularFileReason});
#endif
    for (const Case& c : cases) {
        for (const ReadFrom from : {ReadFrom::Cache, ReadFrom::Disk}) {
            SCOPED_TRACE(std::string(c.what) + (from == ReadFrom::Disk ? ", from the disk" : ", from the cache"));
            const test::ScriptedFaults faults(c.faults);
            const ReadOut out = ReadAll(folder_, c.rel, from);
            EXPECT_FALSE(out.ok);
            EXPECT_EQ(out.bytes, "");
            if (c.reason.empty()) {
                EXPECT_NE(out.reason, "");
            } else {
                EXPECT_EQ(out.reason, c.reason);
            }
        }
    }
}

#ifdef __linux__

// How many of the pages of the file at `path` the system's cache holds.
std::size_t CachedPages(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return 0;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::size_t cached = 0;
    if (::mincore(map, size, resident.data()) == 0)
        for (const unsigned char r : resident)
            cached += r & 1;
    ::munmap(map, size);
    return cached;
}

using DiskReadLoopTest = test::LoopMountTest;

// A block of a file changed on the drive behind the file system, while the
// file system's cache still holds the file's old bytes (as after a copy
// the drive did not keep): a read through the cache sees nothing wrong, a
// read from the disk sees the drive's bytes, and leaves none of the file
// in the cache.
TEST_F(DiskReadLoopTest, ReadsWhatTheDriveHoldsNotWhatTheCacheStillHolds)
{
    const std::string body = Pattern(3 * kMiB + 4321);
    WriteFile("src/take.wav", body);
    ConfinedFolder source, drive;
    ASSERT_TRUE(source.Open(FolderOf("src")));
    ASSERT_TRUE(drive.Open(Mounted()));

    CopyEdit edit;
    edit.sourceSize = body.size();
    edit.length = body.size() - 21;
    edit.patches = {{4, "HEAD"}, {2 * kMiB, "MIDDLE"}};
    edit.append = "appended";
    struct Case {
        const char* what;
        std::string rel;
        const CopyEdit* edit;
    };
    const Case cases[] = {
        {"a copy just made", "copy.wav", nullptr},
        {"a file read as its edited copy", "take.wav", &edit},
    };
    std::string reason;
    ASSERT_EQ(drive.CopyFrom(source, "take.wav", "copy.wav", &reason), platform::MoveResult::Moved) << reason;
    test::WriteBytes(mount_->MountPath() / "take.wav", body);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = c.edit ? Edited(body, *c.edit) : body;
        ASSERT_TRUE(ReadAll(drive, c.rel, ReadFrom::Cache, c.edit).bytes == expected);
        // Across a block boundary, and away from the edit's patches.
        const std::uint64_t offset = kMiB + 4096 - 7;
        const std::string bad = "corrupted on the drive";
        ASSERT_EQ(mount_->CorruptOnDevice((mount_->MountPath() / c.rel).string(), offset, bad), "");
        std::string corrupted = body;
        corrupted.replace(offset, bad.size(), bad);
        corrupted = c.edit ? Edited(corrupted, *c.edit) : corrupted;

        const ReadOut cached = ReadAll(drive, c.rel, ReadFrom::Cache, c.edit);
        ASSERT_TRUE(cached.ok) << cached.reason;
        if (cached.bytes != expected)
            GTEST_SKIP() << "the cache here did not keep the file's old bytes: a read through it already sees "
                            "the drive's, so what a read from the disk adds cannot be shown";
        const ReadOut fromDisk = ReadAll(drive, c.rel, ReadFrom::Disk, c.edit);
        EXPECT_TRUE(fromDisk.ok) << fromDisk.reason;
        EXPECT_TRUE(fromDisk.bytes == corrupted) << "the read from the disk did not see the drive's bytes";
        EXPECT_EQ(CachedPages(mount_->MountPath() / c.rel), 0u) << "the read from the disk left pages in the cache";
        EXPECT_TRUE(ReadAll(drive, c.rel, ReadFrom::Cache, c.edit).bytes == corrupted)
            << "the old bytes are still in the cache";
    }
}

#endif // __linux__

} // namespace
} // namespace tavrin
