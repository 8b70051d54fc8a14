// Reading a file from the disk itself (ReadFrom::Disk), as the check of an
// export's copies reads them: every byte handed over exactly, and what is
// no plain file refused.

#include "Platform.h"

#include "ScriptedFaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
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

} // namespace
} // namespace tavrin
