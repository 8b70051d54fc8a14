#pragma once

// A folder opened once, under which every entry is reached without following
// a symbolic link on the way: each folder step is opened relative to the one
// before it, refusing links, so nothing outside the folder can be reached
// through a link planted inside it, and nothing from outside pulled in. An
// entry that is itself a link is handled as the link (moved, not followed).
//
// Relative paths are names joined by the host's separator ("Ch1/Region_1.wav");
// a trailing separator is allowed; "." and ".." steps are refused. The empty
// path is the folder itself.
//
// Folders beneath are held open between calls. A call that writes (a move,
// a copy, a new folder, a removal) first checks that every folder on its way
// is still the one that stood at its name when this ConfinedFolder first
// opened it (device and inode, from the root). One that was moved away or
// replaced fails the call with kFolderMovedReason, for the rest of this
// ConfinedFolder's life: nothing is written into a folder moved out of the
// project, nor into what now stands at its name. A folder this
// ConfinedFolder removed itself may be made again.

#include "ClaimJournal.h"
#include "FaultHook.h"
#include "TemporaryNames.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

// The reason given for an entry that could only be reached through a folder
// that is a symbolic link (or for a folder that is one).
inline constexpr const char* kFolderIsLinkReason = "folder is a symbolic link";

// The reason given for a write into a folder that was moved away (or
// replaced) while a run held it: nothing more goes there.
inline constexpr const char* kFolderMovedReason = "folder was moved away during the run";

// The reason a copy gives for a source that is itself a link.
inline constexpr const char* kFileIsLinkReason = "file is a symbolic link";

// The reason an append gives for a file that has other names too (hard
// links): what stands under them must not change with it.
inline constexpr const char* kFileHasOtherNamesReason = "file has other names (hard links)";

enum class EntryType { Missing, File, Folder, Link, Other };

struct Entry {
    EntryType type = EntryType::Missing;
    std::uint64_t size = 0;     // bytes, for files
    std::uint64_t device = 0;   // with `inode`, which file this is
    std::uint64_t inode = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::uint32_t mode = 0;     // permission bits (POSIX; 0 where the system has none)
    EntryType linkTarget = EntryType::Missing; // for a link: what it points at (Missing: nothing)
};

enum class Examined {
    Ok,         // `entry` tells what stands there (Missing: nothing, or a file on the way)
    FolderLink, // a folder on the way is a symbolic link: not looked behind
    Failed,     // the system refused to tell (no permission, I/O error): `reason`
};

enum class FolderMade { Created, Existed, Failed };

enum class MoveResult { Moved, TargetExists, Failed };

// Where Read takes a file's bytes from.
//
// Cache: as any program reads them, from the system's cache where it holds
// them: the quick way, and what the file holds for every other program.
//
// Disk: from the drive itself, so that checking a copy just written proves
// what the drive holds and not what is still in memory. First what the
// system still holds unwritten of the file is sent to the drive (where the
// descriptor or handle allows: a file on a read-only file system, or one we
// may only read, has nothing of ours to send), and a failure to send it
// fails the read; then the bytes are read past the cache, and the read
// leaves none of the file's bytes in the cache behind it, so that checking
// a large export does not push everything else out.
//   Linux and other POSIX systems: fdatasync, then posix_fadvise
//   (POSIX_FADV_DONTNEED) drops the file's cached pages before the read, as
//   it goes and when it ends (F_NOCACHE on macOS). This asks, and cannot
//   force: pages another program has mapped stay, and on FUSE the kernel's
//   pages go but the file system's own process may answer from a cache of
//   its own, or of the device it reads (network file systems alike); there
//   the read is no better than one through the cache, and no worse. O_DIRECT
//   reads would go round the cache for certain, but bind every read to the
//   device's block alignment and are refused outright by tmpfs and many FUSE
//   file systems; dropping the pages serves every file system without that.
//   Windows: FlushFileBuffers (through a handle of its own opened for
//   writing, where that is allowed: not for a file marked read-only, as a
//   copy of a read-only source is, whose unflushed bytes NTFS and FAT
//   still write out before an unbuffered read of them), then reads with
//   FILE_FLAG_NO_BUFFERING in sector-aligned blocks of 1 MiB; where the
//   file system refuses unbuffered reads, the file is read through the
//   cache.
// Slower than Cache: the bytes cross from the drive every time.
enum class ReadFrom { Cache, Disk };

// A copy that is not its source byte for byte: the source's first `length`
// bytes, `patches` laid over them (each lies within them), then `append`.
// Made for a source of `sourceSize` bytes: a copy from a source of another
// size is refused with kSourceChangedReason, as the edit no longer fits it.
struct CopyEdit {
    struct Patch {
        std::uint64_t offset = 0;
        std::string bytes;

        bool operator==(const Patch&) const = default;
    };
    std::uint64_t sourceSize = 0;
    std::uint64_t length = 0;
    std::vector<Patch> patches;
    std::string append;

    // The copy's size.
    std::uint64_t Size() const { return length + append.size(); }

    bool operator==(const CopyEdit&) const = default;
};

// Why a copy failed whose source was not one state of one file throughout:
// it ended before the size it had when the copy began, its size or times
// changed while it was read, or it was no longer as the caller saw it
// (the size an edit was made for, the state the caller passed).
inline constexpr const char* kSourceChangedReason = "the source changed during the copy";

// True when the system cannot hold a file name this long: over 255 bytes on
// POSIX systems, over 255 UTF-16 units on Windows.
bool NameTooLong(std::string_view name);

// What the system says of a name too long, in its own words.
std::string NameTooLongReason();

// Windows finds a name with trailing spaces or dots under the name without
// them.
#ifdef _WIN32
inline constexpr bool kNamesDropTrailingDotsAndSpaces = true;
#else
inline constexpr bool kNamesDropTrailingDotsAndSpaces = false;
#endif

class ConfinedFolder {
public:
    ConfinedFolder();
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;
    ~ConfinedFolder();

    // Opens the folder (a path with or without trailing separator). False,
    // with the system's reason, when it cannot be opened as a folder.
    bool Open(const std::string& folder, std::string* reason = nullptr);
    // Opens the very folder `other` holds (not whatever stands at its path
    // by now), so that another thread can look and read under it: one
    // ConfinedFolder serves one thread at a time. False, with the system's
    // reason, when it cannot.
    bool OpenAlongside(const ConfinedFolder& other, std::string* reason = nullptr);
    // The folder's path as opened, with a trailing separator.
    const std::string& Path() const { return path_; }

    // What stands at `rel`. A missing entry, and a file standing where a
    // folder on the way should be, are both Ok with type Missing.
    Examined Examine(std::string_view rel, Entry& entry, std::string* reason = nullptr);

    // Makes sure the folder `rel` exists, creating missing folders outermost
    // first, with the permission bits `mode` (narrowed by the umask; POSIX
    // only). Failed with `reason` kFolderIsLinkReason when a folder on the
    // way or the folder itself is a link; "folder not created" otherwise.
    FolderMade MakeFolder(std::string_view rel, std::string* reason = nullptr, std::uint32_t mode = 0777);

    // Renames `from` to `to`, never replacing anything at `to`: then the
    // result is TargetExists and the file stays where it was. Other failures
    // give Failed with the system's reason. File systems without a
    // never-replacing rename are served by link + unlink, or by claiming the
    // target name with an exclusive create and renaming over it; a move such
    // a fallback left half done (the same file under both names, or our
    // placeholder at the target, proven by its token) is recognised and
    // finished. A folder is moved the same way, never over anything; where
    // the file system has no never-replacing rename, its target name is
    // claimed with a new empty folder of ours that the rename then replaces.
    MoveResult Move(std::string_view from, std::string_view to, std::string* reason = nullptr);

    // What the claim journal in this folder asks for (ClaimJournal.h),
    // judged without changing anything: the dry run's prediction of
    // FinishInterruptedMoves. A journal is acted on only when it is ours by
    // content (one well-formed claim, its paths inside the folder, a regular
    // file with one name) and its placeholder holds the claim's token.
    ClaimJournal JudgeClaimJournal();

    // Finishes what a killed run's move left half done on a file system
    // without a never-replacing rename and without hard links: such a move
    // claims its target name with a placeholder, noted first in a journal in
    // this folder, then renames over it. Does what JudgeClaimJournal says:
    // the file is put in place over our placeholder, or a placeholder whose
    // file is gone is removed, and then the journal goes; a journal not
    // ours is left where it is (NotOurs, with why; also when the finish
    // itself failed). A run calls it before anything else; Move calls it too
    // when its target is taken while a journal exists.
    ClaimJournal FinishInterruptedMoves();

    // Removes the folder `rel` when it is empty; false when it is missing,
    // not empty, a link, or the system refuses.
    bool RemoveEmptyFolder(std::string_view rel);

    // The entries of the folder `rel` ("." and ".." left out), in no
    // particular order, each with its type as the folder listing tells it
    // (Missing where it does not: Examine it to know). Examined::Ok with no
    // entries for a missing folder.
    struct Listed {
        std::string name;
        EntryType type = EntryType::Missing;
    };
    Examined List(std::string_view rel, std::vector<Listed>& entries, std::string* reason = nullptr);

    // Writes `bytes` into a new file directly in this folder and gives it the
    // first name of `nameFor(1)`, `nameFor(2)`, ... that nothing holds yet;
    // returns that name. The bytes go to a temporary file first (exclusive
    // create, no link followed, no blocking open), which is then moved into
    // place without replacing anything. Throws tavrin::Error "Unable to
    // create file \"%s\": %s" or "Unable to write file \"%s\": %s" with the
    // path of the first name (of the name that failed, for a move refused)
    // and the system's reason; no temporary file is left behind.
    std::string WriteNewFile(const std::function<std::string(int attempt)>& nameFor, std::string_view bytes);
    // The same in the folder `rel` beneath, reached as every write reaches
    // its folder (never through a link, never into a folder moved away).
    std::string WriteNewFile(std::string_view rel, const std::function<std::string(int attempt)>& nameFor,
                             std::string_view bytes);

    // Makes a new, empty folder under a temporary name of ours
    // (TemporaryKind::Folder) in the folder `rel`, reached as a write reaches
    // it; returns its path relative to this folder ("001/.tavrin-folder-….tmp").
    // Empty, with the system's reason, when it cannot. A new folder of ours
    // is filled there and then moved into place whole (Move), so that no
    // half-made folder ever carries its final name.
    std::string MakeTemporaryFolder(std::string_view rel, std::string* reason = nullptr);

    // Copies the file `from` of `source` to `to` in this folder (CopyToAll
    // with one target): the bytes go to a temporary file in the target's
    // folder, read and written in large pieces, made
    // with the source's permission bits (never wider), which gets the
    // source's modification time and is then moved into place
    // without replacing anything; no temporary file is left behind, and a
    // half-written file never carries the final name. The source is read
    // without changing its access time where the system allows. Links are
    // not followed: a source that is a link is refused. `progress` hears of
    // the bytes as they are copied. `beforePlacing` is asked once the copy
    // is whole, just before it takes its name (to note it, so that a run
    // killed right after is still known to have made it); false stops the
    // copy there, Failed with its reason. With an `edit` the copy is the
    // edited source (CopyEdit): its body cut at the edit's length with the
    // patches laid over it as it is written, then the appended bytes, all
    // before it gets the source's time and its name.
    // The copy is of one state of the source, or it fails with
    // kSourceChangedReason (its temporary file removed): the source is the
    // same file, of the same size, modification time and (where the system
    // keeps one) change time, from the moment it is opened until its last
    // byte is read, and yields all the bytes it had at the start. With
    // `seen` (what Examine told of the source, from which the caller
    // decided its edit and its records) the source must still be that
    // file, of that size and modification time, when it is opened.
    MoveResult CopyFrom(ConfinedFolder& source, std::string_view from, std::string_view to, std::string* reason,
                        const std::function<void(std::uint64_t bytes)>& progress = {},
                        const std::function<bool(std::string* reason)>& beforePlacing = {},
                        const CopyEdit* edit = nullptr, const Entry* seen = nullptr);

    // One of the copies CopyToAll makes of one source.
    struct CopyTarget {
        ConfinedFolder* folder = nullptr; // where the copy goes
        std::string to;                   // its name there
        // Asked once the copy is whole, just before it takes its name, as
        // CopyFrom asks it; false fails this copy, with its reason.
        std::function<bool(std::string* reason)> beforePlacing;
        MoveResult result = MoveResult::Failed; // what became of it
        std::string reason;                     // why it failed
    };

    // Copies the file `from` of `source` to every target, reading the
    // source once: each chunk read is written to every target's temporary
    // file, then each copy is placed as CopyFrom places it (the source's
    // permission bits and time, never replacing anything, no temporary left
    // behind). A target whose folder cannot be reached or whose writes fail
    // (a drive full, pulled or read-only) drops out with the system's
    // reason while the others go on. The copies are of one state of the
    // source, as CopyFrom's are, or all fail with kSourceChangedReason;
    // `edit` and `seen` as for CopyFrom. `copied` hears every byte the
    // copies hold, in order (the edit applied): a checksum made of them is
    // that of the copies as written. `progress` hears of the source bytes
    // read. Where a target's folder is `source`'s own drive nothing is
    // gained: the bytes still go through here.
    static void CopyToAll(ConfinedFolder& source, std::string_view from, std::vector<CopyTarget>& targets,
                          const CopyEdit* edit = nullptr, const Entry* seen = nullptr,
                          const std::function<void(std::uint64_t bytes)>& progress = {},
                          const std::function<void(const char* data, std::size_t size)>& copied = {});

    // Removes the file (or link) `rel`; false when it cannot.
    bool RemoveFile(std::string_view rel);

    // Removes the temporary files a copy or a new file of ours left in the
    // folder `rel` (a run that was killed), and the temporary folders of
    // ours there that hold nothing but plain files (what a new folder of ours
    // is filled with); returns how many entries it removed, and names each
    // (relative to this folder) in `removed` when given.
    std::size_t RemoveLeftoverTemporaries(std::string_view rel, std::vector<std::string>* removed = nullptr);

    // Hands the bytes of the file `rel` to `chunk`, in order, read as `from`
    // says (ReadFrom). No link is followed (a file that is a link is refused
    // with kFileIsLinkReason) and only a regular file is read; the access
    // time is kept where the system allows. False, with the system's
    // reason, when it cannot be read.
    bool Read(std::string_view rel, const std::function<void(const char* data, std::size_t size)>& chunk,
              std::string* reason = nullptr, ReadFrom from = ReadFrom::Cache);

    // Hands the bytes the copy of the file `rel` made with `edit` holds to
    // `chunk`, in order, read from the file as Read reads it (from the cache
    // or from the disk): what such a copy is checked against. The file's
    // bytes beyond the edit's length are not handed on.
    bool Read(std::string_view rel, const CopyEdit& edit,
              const std::function<void(const char* data, std::size_t size)>& chunk, std::string* reason = nullptr,
              ReadFrom from = ReadFrom::Cache);

    // Free bytes for us on the folder's file system; false when unknown.
    bool FreeSpace(std::uint64_t& bytes) const;

    // Writes everything written to the folder's file system out to the disk,
    // in one pass. False, with the reason, when the system reports an error.
    bool Sync(std::string* reason = nullptr);

    // A stretch of a file's bytes.
    struct ByteRange {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    // Hands the bytes of the file `rel` that lie in `ranges` to `chunk`,
    // range after range, each as far as the file reaches: a quick look at a
    // large file without reading all of it. Read like Read (no link
    // followed, the access time kept where the system allows); only a
    // regular file is read. False, with the system's reason, when it cannot
    // be read.
    bool ReadRanges(std::string_view rel, const std::vector<ByteRange>& ranges,
                    const std::function<void(const char* data, std::size_t size)>& chunk,
                    std::string* reason = nullptr);

    // Appends `bytes` to the end of the file `rel`, creating it when nothing
    // stands there: for a small record file of ours that grows a line at a
    // time. Never written through a link, and anything but a regular file at
    // `rel` is refused, as is a file with other names (hard links) too:
    // kFileHasOtherNamesReason (RewriteFile gives such a file a new one). The bytes go in one write where the system allows,
    // unflushed (Sync flushes them). False, with the system's reason.
    bool AppendToFile(std::string_view rel, std::string_view bytes, std::string* reason = nullptr);

    // Puts a file holding `bytes` in the place of the file `rel` (or where
    // nothing stands): the bytes go to a temporary file of ours in the same
    // folder, flushed to the disk, which is then renamed over `rel`, so that
    // the name holds the old file or the new one, never a part of either.
    // For a small file of our own only: anything but a regular file standing
    // at `rel` is refused and left alone. False, with the reason; no
    // temporary file is left behind.
    bool RewriteFile(std::string_view rel, std::string_view bytes, std::string* reason = nullptr);

    struct Impl;

private:
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::platform
