// ConfinedFolder on Windows. Windows has no calls relative to an open
// folder, so every folder step on the way to an entry is looked at first: a
// step that is a reparse point (a symbolic link or a junction) is refused.

#include "ConfinedFolder.h"
#include "Reach.h"
#include "Error.h"
#include "WindowsSupport.h"

#include <random>
#include <vector>

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::Widen;

namespace {


// These errors count as "nothing is there" rather than as trouble: Examine answers Ok for them
// with an empty Entry, and CheckFolder goes on to create the step or answers Missing. An error
// outside the four, such as access denied, stays a failure, so an entry that cannot be seen is not
// taken for an absent one.
bool IsMissing(DWORD err)
{
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
           err == ERROR_DIRECTORY;
}

// Windows takes "/" for a separator as well as "\\": both divide steps here
// too, so that every step the system will walk is looked at.
constexpr const char* kSeparators = "\\/";

// Cuts `rel` at both separators and drops empty steps: "a//b\" gives "a" and "b", and an empty
// `rel` gives no steps and true. A "." or ".." step gives false, since it could lead out of the
// folder; `steps` may then be partly filled. The views point into `rel`, which must outlive them.
bool SplitSteps(std::string_view rel, std::vector<std::string_view>& steps)
{
    steps.clear();
    std::size_t pos = 0;
    // The "=" lets the last round start just past a trailing separator, or at 0 for an empty
    // `rel`; the step found there is empty and is skipped. For "a/b" the position goes 0, 2, 4 and
    // the loop ends.
    while (pos <= rel.size()) {
        const std::size_t end = std::min(rel.find_first_of(kSeparators, pos), rel.size());
        const std::string_view step = rel.substr(pos, end - pos);
        if (step == "." || step == "..")
            return false;
        if (!step.empty())
            steps.push_back(step);
        pos = end + 1;
    }
    return true;
}

// Needed before the last separator is searched for: the parent of "a\b\" would otherwise come out
// as "a\b" itself. A path of separators alone becomes empty, which stands for the root.
std::string_view WithoutTrailingSeparators(std::string_view rel)
{
    while (!rel.empty() && (rel.back() == '\\' || rel.back() == '/'))
        rel.remove_suffix(1);
    return rel;
}

// A FILETIME counts steps of 100 nanoseconds from the year 1601, in two 32-bit halves. The
// subtraction moves the start to 1970 and the factor turns steps into nanoseconds; one step past
// the subtracted value gives 100, and earlier times come out negative.
std::int64_t UnixNanoseconds(const FILETIME& time)
{
    const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
}

} // namespace

// The length is counted in wide characters, after conversion, and not in the bytes of `name`: 255
// still fits, 256 is too long.
bool NameTooLong(std::string_view name)
{
    return Widen(std::string(name)).size() > 255;
}

// Works on full paths built from the root and a relative path. Look and TargetTaken do not examine
// the folder steps on the way, so CheckFolder or CheckParent has to answer Open before a path is
// handed to them or to the system.
struct ConfinedFolder::Impl {
    std::string rootPath; // with trailing separator

    // Joins without adding a separator, which is why the root must end in one: "C:\data\" and
    // "a\b" give "C:\data\a\b", and an empty `rel` gives the root.
    std::string Full(std::string_view rel) const { return rootPath + std::string(rel); }

    // Looks at each folder step of `rel`, creating missing ones when asked.
    Reach CheckFolder(std::string_view rel, DWORD& err, bool create = false, bool* created = nullptr)
    {
        std::vector<std::string_view> steps;
        // A path with "." or ".." is refused before the disk is touched, so no leading folder of
        // it is created either.
        if (!SplitSteps(rel, steps)) {
            err = ERROR_INVALID_NAME;
            return Reach::Failed;
        }
        std::string prefix;
        // Walks from the top down: "a/b/c" is looked at as "a", then "a\b", then "a\b\c". A link
        // is thus met before anything beneath it is looked at or created. With no steps the answer
        // is Open at once; the root was looked at by Open.
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (!prefix.empty())
                prefix += '\\';
            prefix += steps[i];
            const std::wstring wide = Widen(Full(prefix));
            if (Injected(Service::OpenFolder, [&] { return Full(prefix) + '\\'; })) {
                err = GetLastError();
                return Reach::Failed;
            }
            // The attributes are those of the step itself, also when it is a link, so the reparse
            // point test below can see it.
            DWORD attributes = GetFileAttributesW(wide.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                err = GetLastError();
                if (!IsMissing(err))
                    return Reach::Failed;
                if (!create)
                    return Reach::Missing;
                // "Already exists" is no failure: someone else may have made the folder since the
                // look above. `created` is set only if this call made the last step: for "a\b"
                // with both missing, making "a" leaves it alone and making "b" sets it.
                if (Injected(Service::MakeFolder, [&] { return Full(prefix); }) ||
                    !CreateDirectoryW(wide.c_str(), nullptr)) {
                    err = GetLastError();
                    if (err != ERROR_ALREADY_EXISTS)
                        return Reach::Failed;
                } else if (created && i + 1 == steps.size()) {
                    *created = true;
                }
                // Asked again after creating, so that whatever stands there now, perhaps made by
                // another process, passes the same link and folder tests as a step that was there
                // before.
                attributes = GetFileAttributesW(wide.c_str());
                if (attributes == INVALID_FILE_ATTRIBUTES) {
                    err = GetLastError();
                    return Reach::Failed;
                }
            }
            // Tested before the folder bit, because a junction or a folder link carries both.
            // `err` is not set for a link; callers use a fixed text instead.
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                return Reach::Link;
            // A file stands where a folder is needed. For a lookup nothing can exist beneath it,
            // so the answer is Missing; when creating, the folder cannot be made, so it is a
            // failure.
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                err = ERROR_DIRECTORY;
                return create ? Reach::Failed : Reach::Missing;
            }
        }
        return Reach::Open;
    }

    // Checks the folders leading to an entry and leaves the entry to the caller: "a\b\c.txt"
    // checks "a\b", and "a\b\" checks "a". An entry directly in the root has no steps to check and
    // gives Open.
    Reach CheckParent(std::string_view rel, DWORD& err)
    {
        rel = WithoutTrailingSeparators(rel);
        const auto slash = rel.find_last_of(kSeparators);
        return CheckFolder(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), err);
    }

    // The entry itself, not what a link points at.
    bool Look(const std::wstring& path, Entry& entry, DWORD& err)
    {
        // Asking for attributes alone, with all sharing allowed, works even while others have the
        // file open for writing. The backup flag is what lets a folder be opened, and the reparse
        // flag opens a link instead of its target.
        HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            err = GetLastError();
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info {};
        const bool ok = GetFileInformationByHandle(h, &info) != 0;
        // Read before CloseHandle, which may change the last error. It has a meaning only when the
        // query failed.
        err = GetLastError();
        CloseHandle(h);
        if (!ok)
            return false;
        // Starts afresh so that no field of an earlier result remains. On the failures above, the
        // caller's entry is left as it was.
        entry = Entry();
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            entry.type = EntryType::Link;
            const DWORD target = GetFileAttributesW(path.c_str());
            entry.linkTarget = target == INVALID_FILE_ATTRIBUTES           ? EntryType::Missing
                               : (target & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Folder
                                                                           : EntryType::File;
        } else {
            entry.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::Folder : EntryType::File;
        }
        // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
        entry.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        entry.device = info.dwVolumeSerialNumber;
        // Volume serial number and file index together identify a file whatever name it is reached
        // by; TargetTaken relies on this to recognise two names of one file.
        entry.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        entry.modified = UnixNanoseconds(info.ftLastWriteTime);
        return true;
    }

    // A move that found something at its target: the same file under both
    // names (an interrupted link and unlink) loses its old name. The move
    // here never needs a placeholder, so an empty file at the target is kept.
    MoveResult TargetTaken(std::string_view fromRel, std::string_view toRel, std::string* reason)
    {
        const std::wstring from = Widen(Full(fromRel)), to = Widen(Full(toRel));
        Entry source, target;
        DWORD err = 0;
        // If either side cannot be looked at, nothing proves they are the same file, so both are
        // kept and the target counts as taken.
        if (!Look(from, source, err) || !Look(to, target, err))
            return MoveResult::TargetExists;
        // Equal device and inode mean that both names lead to one file, so deleting the old name
        // loses no data: it stays under the new one. Folders are left out, as DeleteFileW does not
        // remove them.
        if (source.device == target.device && source.inode == target.inode && source.type != EntryType::Folder) {
            if (!Injected(Service::Unlink, [&] { return Full(fromRel); }) && DeleteFileW(from.c_str()))
                return MoveResult::Moved;
            if (reason)
                *reason = SystemMessage(GetLastError()) + "; the file is now under both names";
            return MoveResult::Failed;
        }
        return MoveResult::TargetExists;
    }

    // Moves without ever replacing: both parents are checked first, then the length of the new
    // name, then the move is tried. `finishLeftovers` asks for TargetTaken when the target exists;
    // callers moving a fresh temporary file pass false. `reason` is written only along with
    // Failed, so TargetExists leaves it untouched.
    MoveResult Move(std::string_view fromRel, std::string_view toRel, std::string* reason, bool finishLeftovers)
    {
        DWORD err = 0;
        for (const std::string_view rel : {fromRel, toRel}) {
            const Reach reach = CheckParent(rel, err);
            if (reach != Reach::Open) {
                // A link sets no error code and a missing step may carry one of several, so both
                // get a fixed message; only a real failure shows the code from the check.
                if (reason)
                    *reason = reach == Reach::Link      ? std::string(kFolderIsLinkReason)
                              : reach == Reach::Missing ? SystemMessage(ERROR_PATH_NOT_FOUND)
                                                        : SystemMessage(err);
                return MoveResult::Failed;
            }
        }
        // A name longer than the file system holds: said as such, where the
        // move itself may only report a path that was not found.
        const std::string_view toName = toRel.substr(toRel.find_last_of(kSeparators) + 1);
        // For a target without a separator, find_last_of gives npos and adding 1 wraps to 0, so
        // the whole path is taken as the name.
        if (NameTooLong(toName)) {
            if (reason)
                *reason = SystemMessage(ERROR_FILENAME_EXCED_RANGE);
            return MoveResult::Failed;
        }
        const std::wstring from = Widen(Full(fromRel)), to = Widen(Full(toRel));
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
        if (!Injected(Service::Rename, [&] { return Full(toRel); }) && MoveFileExW(from.c_str(), to.c_str(), 0))
            return MoveResult::Moved;
        // Kept at once, because the look at the target below sets the last error anew and the
        // message must tell why the move failed.
        err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
            return finishLeftovers ? TargetTaken(fromRel, toRel, reason) : MoveResult::TargetExists;
        // The system may report another error, such as access denied, although something stands at
        // the target. That still counts as taken, so that a caller trying numbered names goes on
        // to the next one.
        if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES)
            return MoveResult::TargetExists;
        if (reason)
            *reason = SystemMessage(err);
        return MoveResult::Failed;
    }
};

// The Impl exists from the start, but its root is empty until Open is called; other calls build
// their paths on that root, so Open comes first.
ConfinedFolder::ConfinedFolder() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type; unique_ptr needs that to destroy it.
ConfinedFolder::~ConfinedFolder() = default;

// Sets the root for the later calls, with a separator added if it lacks one: "C:\data" becomes
// "C:\data\". Both copies of the path are set even when false is returned. The root is only
// required to be a folder; the link test applies to the steps below it.
bool ConfinedFolder::Open(const std::string& folder, std::string* reason)
{
    path_ = folder;
    if (path_.empty() || (path_.back() != '\\' && path_.back() != '/'))
        path_ += '\\';
    impl_->rootPath = path_;
    const DWORD attributes = GetFileAttributesW(Widen(path_).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // When something exists there but is no folder, the system call succeeded and left no
        // error to report, so ERROR_DIRECTORY is given instead.
        if (reason)
            *reason = SystemMessage(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        return false;
    }
    return true;
}

// An entry that does not exist is a successful answer: Ok with `entry` reset. Failed means that
// its state could not be found out, and callers must not read it as absence.
Examined ConfinedFolder::Examine(std::string_view rel, Entry& entry, std::string* reason)
{
    entry = Entry();
    if (Injected(Service::Stat, [&] { return impl_->Full(rel); })) {
        const DWORD err = GetLastError();
        if (reason)
            *reason = SystemMessage(err);
        // An injected "not found" is answered the way a real one is further down, so a test sees
        // the same behaviour.
        return IsMissing(err) ? Examined::Ok : Examined::Failed;
    }
    DWORD err = 0;
    if (const auto notReached = NotReached(impl_->CheckParent(rel, err), reason, [&] { return SystemMessage(err); }))
        return *notReached;
    if (impl_->Look(Widen(impl_->Full(WithoutTrailingSeparators(rel))), entry, err))
        return Examined::Ok;
    entry = Entry();
    if (IsMissing(err))
        return Examined::Ok;
    if (reason)
        *reason = SystemMessage(err);
    return Examined::Failed;
}

// Windows keeps no POSIX permission bits: a new folder inherits its parent's
// access rules, as a copy made by Explorer would.
FolderMade ConfinedFolder::MakeFolder(std::string_view rel, std::string* reason, std::uint32_t)
{
    // Missing parents are made too: with "a" absent, "a\b" makes both. `created` tells a folder
    // made by this call from one that already stood there.
    DWORD err = 0;
    bool created = false;
    const Reach reach = impl_->CheckFolder(WithoutTrailingSeparators(rel), err, true, &created);
    return MadeAfter(reach, created, reason);
}

MoveResult ConfinedFolder::Move(std::string_view from, std::string_view to, std::string* reason)
{
    // Leftovers are finished here because the source may be a file that an interrupted move left
    // under both names; such a move then ends as Moved instead of TargetExists.
    return impl_->Move(from, to, reason, true);
}

// MoveFileExW never replaces and needs no placeholder on any file system:
// there is nothing half done to finish.
std::size_t ConfinedFolder::FinishInterruptedMoves()
{
    return 0;
}

// Gives false for a folder that is not empty, is a link or cannot be reached, without telling
// which.
bool ConfinedFolder::RemoveEmptyFolder(std::string_view rel)
{
    if (Injected(Service::RemoveFolder, [&] { return impl_->Full(rel); }))
        return false;
    DWORD err = 0;
    const std::string_view folder = WithoutTrailingSeparators(rel);
    // An empty path means the root itself, which must not be removed.
    if (folder.empty() || impl_->CheckParent(folder, err) != Reach::Open)
        return false;
    const std::wstring path = Widen(impl_->Full(folder));
    // RemoveDirectoryW would remove a junction or a folder link itself.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // The system refuses to remove a folder that still has entries, so no listing is needed first,
    // and an entry added at the last moment is kept.
    return RemoveDirectoryW(path.c_str()) != 0;
}

// Gives the names directly in the folder, in the order the system returns them, without "." and
// "..". Earlier contents of `entries` are dropped even when the call fails.
Examined ConfinedFolder::List(std::string_view rel, std::vector<Listed>& entries, std::string* reason)
{
    entries.clear();
    DWORD err = 0;
    const std::string_view folder = WithoutTrailingSeparators(rel);
    // Checks the whole path and not just the parent: the folder's own contents are read, so it
    // must not be a link either.
    if (const auto notReached = NotReached(impl_->CheckFolder(folder, err), reason, [&] { return SystemMessage(err); }))
        return *notReached;
    WIN32_FIND_DATAW found;
    // The root already ends in a separator and a trimmed folder does not: the patterns are
    // "C:\data\*" and "C:\data\sub\*".
    const std::string pattern = impl_->Full(folder) + (folder.empty() ? "*" : "\\*");
    HANDLE h = FindFirstFileW(Widen(pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        err = GetLastError();
        // No match is an empty folder and not an error; the root of an empty drive has not even a
        // "." entry.
        if (err == ERROR_FILE_NOT_FOUND)
            return Examined::Ok;
        if (reason)
            *reason = SystemMessage(err);
        return Examined::Failed;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        EntryType type = EntryType::File;
        // Tested before the folder bit, since a link to a folder has both and would otherwise be
        // listed as a plain folder.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            type = EntryType::Missing; // a link: to be examined
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            type = EntryType::Folder;
        entries.push_back({windows::Narrow(name), type});
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return Examined::Ok;
}

namespace {

// Puts 16 hex digits between the two parts, padded with zeros: 255 becomes "00000000000000ff". The
// name is likely to be unused but not certain to be, so callers create the file in a way that
// fails if the name exists.
std::string TemporaryName(const char* prefix, const char* suffix)
{
    static std::mt19937_64 random {std::random_device {}()};
    // 16 digits and the terminating zero.
    char middle[17];
    std::snprintf(middle, sizeof middle, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(prefix) + middle + suffix;
}

// Carried through the system's copy as a bare pointer. `progress` refers to the caller's function,
// so both must live until the copy returns; `reported` is the total passed on so far.
struct CopyProgress {
    const std::function<void(std::uint64_t)>* progress;
    std::uint64_t reported = 0;
};

// The system reports running totals, while the caller's function gets the bytes added since the
// last call: totals of 0, 65536 and 196608 lead to calls with 65536 and 131072. An empty function
// is skipped, and the copy is never cancelled from here.
DWORD CALLBACK OnCopyProgress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                              HANDLE, HANDLE, LPVOID data)
{
    auto* state = static_cast<CopyProgress*>(data);
    const auto done = static_cast<std::uint64_t>(transferred.QuadPart);
    if (state->progress && *state->progress && done > state->reported)
        (*state->progress)(done - state->reported);
    state->reported = done;
    return PROGRESS_CONTINUE;
}

} // namespace

// Copies to a temporary name in this folder and moves the result to `to`, so the final name
// appears only once the copy is whole. An existing target is not replaced: the answer is
// TargetExists and the temporary copy is deleted. `from` belongs to `source`, `to` to this folder.
MoveResult ConfinedFolder::CopyFrom(ConfinedFolder& source, std::string_view from, std::string_view to,
                                    std::string* reason, const std::function<void(std::uint64_t)>& progress,
                                    const std::function<bool(std::string*)>& beforePlacing)
{
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return MoveResult::Failed;
    };
    DWORD err = 0;
    // Each path is checked in its own folder, the source first; if both are unreachable, the
    // reason tells of the source.
    for (auto [folder, rel] : {std::pair {&source, from}, std::pair {this, to}}) {
        const Reach reach = folder->impl_->CheckParent(rel, err);
        if (reach != Reach::Open)
            return failed(reach == Reach::Link      ? std::string(kFolderIsLinkReason)
                          : reach == Reach::Missing ? SystemMessage(ERROR_PATH_NOT_FOUND)
                                                          : SystemMessage(err));
    }
    if (Injected(Service::Copy, [&] { return impl_->Full(to); }))
        return failed(SystemMessage(GetLastError()));
    Entry entry;
    if (!source.impl_->Look(Widen(source.impl_->Full(from)), entry, err))
        return failed(SystemMessage(err));
    // The copy below would follow a link and take the contents of its target, so links are turned
    // away beforehand.
    if (entry.type == EntryType::Link)
        return failed(kFileIsLinkReason);
    if (entry.type != EntryType::File)
        return failed("not a regular file");

    const std::string_view name = WithoutTrailingSeparators(to);
    const auto slash = name.rfind('\\');
    const std::string parent(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1));
    const std::string temp = parent + TemporaryName(kCopyTempPrefix, kCopyTempSuffix);
    const std::wstring tempPath = Widen(impl_->Full(temp));
    CopyProgress state {&progress};
    // Fails when anything stands at the temporary name; keeps the times.
    if (!CopyFileExW(Widen(source.impl_->Full(from)).c_str(), tempPath.c_str(), OnCopyProgress, &state, nullptr,
                     COPY_FILE_FAIL_IF_EXISTS)) {
        // Kept before the clean-up, which sets the last error itself.
        const DWORD e = GetLastError();
        DeleteFileW(tempPath.c_str());
        return failed(SystemMessage(e));
    }
    // The caller's last word, given when the data is complete but not yet visible under its name.
    // If it refuses, it writes `reason` itself and the copy is discarded.
    if (beforePlacing && !beforePlacing(reason)) {
        DeleteFileW(tempPath.c_str());
        return MoveResult::Failed;
    }
    // The temporary file was made just now and has no second name, so there is no leftover to
    // finish. On any result but Moved it still exists and has to be deleted.
    const MoveResult moved = impl_->Move(temp, to, reason, false);
    if (moved != MoveResult::Moved)
        DeleteFileW(tempPath.c_str());
    return moved;
}

// Deletes a link itself and not what it points at; a folder makes the call fail. False does not
// tell the cause.
bool ConfinedFolder::RemoveFile(std::string_view rel)
{
    DWORD err = 0;
    if (impl_->CheckParent(rel, err) != Reach::Open)
        return false;
    if (Injected(Service::Unlink, [&] { return impl_->Full(rel); }))
        return false;
    return DeleteFileW(Widen(impl_->Full(WithoutTrailingSeparators(rel))).c_str()) != 0;
}

// Goes through one folder, not those below it, and returns how many files were deleted. A listing
// that fails gives 0.
std::size_t ConfinedFolder::RemoveLeftoverTemporaries(std::string_view rel)
{
    std::vector<Listed> entries;
    if (List(rel, entries) != Examined::Ok)
        return 0;
    const std::string_view folder = WithoutTrailingSeparators(rel);
    const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "\\";
    std::size_t removed = 0;
    for (const auto& entry : entries) {
        const std::string_view name = entry.name;
        // Links and folders are left alone even if their name fits the pattern. A failed deletion
        // adds 0, and the loop goes on.
        if (entry.type == EntryType::File && IsTemporaryName(name))
            removed += DeleteFileW(Widen(impl_->Full(prefix + entry.name)).c_str()) != 0;
    }
    return removed;
}

// Hands the file over in pieces of up to 1 MiB. The buffer is reused, so a piece is valid only
// during its call. If reading fails midway, earlier pieces have already been delivered, and the
// caller must discard them on false.
bool ConfinedFolder::Read(std::string_view rel, const std::function<void(const char*, std::size_t)>& chunk,
                          std::string* reason)
{
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    DWORD err = 0;
    if (const Reach reach = impl_->CheckParent(rel, err); reach != Reach::Open)
        return failed(reach == Reach::Link ? std::string(kFolderIsLinkReason) : SystemMessage(err));
    if (Injected(Service::ReadFile, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(GetLastError()));
    // Only reading is shared: the open fails if someone is writing the file, and nobody can start
    // to write or delete it while it is being read.
    HANDLE h = CreateFileW(Widen(impl_->Full(rel)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed(SystemMessage(GetLastError()));
    std::vector<char> buffer(1u << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            return failed(SystemMessage(e));
        }
        // A successful read of 0 bytes marks the end of the file.
        if (got == 0)
            break;
        chunk(buffer.data(), got);
    }
    CloseHandle(h);
    return true;
}

bool ConfinedFolder::FreeSpace(std::uint64_t& bytes) const
{
    // An injected fault is played as a full disk, 0 bytes free and a successful answer, and not as
    // a failed query.
    if (Injected(Service::FreeSpace, path_)) {
        bytes = 0;
        return true;
    }
    // The space open to the calling user, which a quota can make smaller than what is free on the
    // drive.
    ULARGE_INTEGER available {};
    if (!GetDiskFreeSpaceExW(Widen(path_).c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

bool ConfinedFolder::Sync(std::string* reason)
{
    // Windows writes a volume out only for its administrators; the copies
    // were made by the system's own copy, which flushes as it closes.
    if (Injected(Service::Sync, path_)) {
        if (reason)
            *reason = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

// Writes a file directly in this folder and returns the name it got. The bytes go to a temporary
// file, are flushed and closed, and only then is the file moved to the first free name from
// `nameFor`. Failures are thrown as Error, not returned, and the messages up to the final move use
// the first name.
std::string ConfinedFolder::WriteNewFile(const std::function<std::string(int attempt)>& nameFor,
                                         std::string_view bytes)
{
    const std::string firstName = nameFor(1);
    const std::string firstPath = path_ + firstName;
    // Throws each time; the code after a call relies on that and has no return of its own.
    auto fail = [&](const char* pattern, const std::string& path) {
        throw Error(FormatText(pattern, {path}));
    };
    if (Injected(Service::CreateForWriting, firstPath))
        fail("Unable to create file \"%s\"", firstPath);

    static std::mt19937_64 random {std::random_device {}()};
    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Only a name already in use is worth another try; any other error, such as access denied,
    // would come again and ends the loop.
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".tavrin-%016llx.tmp", static_cast<unsigned long long>(random()));
        temp = name;
        // CREATE_NEW fails on anything standing at the name, a link included.
        h = CreateFileW(Widen(path_ + temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        fail("Unable to create file \"%s\"", firstPath);

    const std::wstring tempPath = Widen(path_ + temp);
    // The handle must be closed before this is called: the file was opened without sharing, so it
    // could not be deleted while open.
    auto writeFailed = [&] {
        DeleteFileW(tempPath.c_str());
        fail("Unable to write file \"%s\"", firstPath);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so a call gets at most 1 GiB: 2.5 GiB goes out as 1, 1
        // and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        // Writing nothing without an error is treated as a failure too; `done` would not advance
        // and the loop would not end.
        if (Injected(Service::Write, firstPath) || !WriteFile(h, bytes.data() + done, chunk, &written, nullptr) ||
            written == 0) {
            CloseHandle(h);
            writeFailed();
        }
        done += written;
    }
    const bool closeInjected = Injected(Service::Close, firstPath);
    const bool flushed = FlushFileBuffers(h) != 0;
    // CloseHandle stands first so that it runs in every case, also when the flush failed; the file
    // can then be deleted.
    if (!CloseHandle(h) || closeInjected || !flushed)
        writeFailed();

    // The first name is reused and not asked for again. If it is taken, nameFor(2) is tried, and
    // so on up to 1000, with the same finished temporary file each time.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string name = attempt == 1 ? firstName : nameFor(attempt);
        std::string reason;
        switch (impl_->Move(temp, name, &reason, false)) {
        case MoveResult::Moved: return name;
        case MoveResult::TargetExists: continue;
        case MoveResult::Failed:
            DeleteFileW(tempPath.c_str());
            fail("Unable to create file \"%s\"", path_ + name);
        }
    }
    DeleteFileW(tempPath.c_str());
    fail("Unable to create file \"%s\"", firstPath);
    // Not reached, as `fail` has thrown; it only gives the function a value on this path.
    return {};
}

// Reads the ranges in the order given and passes all pieces to the same `chunk`, with no sign of
// where one range ends. A range past the end of the file gives fewer bytes, or none, without an
// error. As in Read, a piece is valid only during its call.
bool ConfinedFolder::ReadRanges(std::string_view rel, const std::vector<ByteRange>& ranges,
                                const std::function<void(const char*, std::size_t)>& chunk, std::string* reason)
{
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    DWORD err = 0;
    if (const Reach reach = impl_->CheckParent(rel, err); reach != Reach::Open)
        return failed(reach == Reach::Link      ? std::string(kFolderIsLinkReason)
                      : reach == Reach::Missing ? SystemMessage(ERROR_PATH_NOT_FOUND)
                                                : SystemMessage(err));
    if (Injected(Service::ReadFile, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(GetLastError()));
    HANDLE h = CreateFileW(Widen(impl_->Full(rel)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed(SystemMessage(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        return failed(SystemMessage(e));
    }
    // Asked of the open handle, so the answer is about the very file that is read. The link itself
    // was opened and not its target, which is why the reparse bit shows here.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return failed((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kFileIsLinkReason
                                                                             : "not a regular file");
    }
    std::vector<char> buffer(64u << 10);
    for (const ByteRange& range : ranges) {
        LARGE_INTEGER offset {};
        offset.QuadPart = static_cast<LONGLONG>(range.offset);
        if (!SetFilePointerEx(h, offset, nullptr, FILE_BEGIN)) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            return failed(SystemMessage(e));
        }
        std::uint64_t done = 0;
        while (done < range.size) {
            // At most one buffer at a time: a range of 150 KiB is asked for as 64, 64 and 22 KiB.
            const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), range.size - done));
            DWORD got = 0;
            if (!ReadFile(h, buffer.data(), want, &got, nullptr)) {
                const DWORD e = GetLastError();
                CloseHandle(h);
                return failed(SystemMessage(e));
            }
            // Ends this range only; the next one may lie earlier in the file and is still read.
            if (got == 0)
                break; // the file ends here
            chunk(buffer.data(), got);
            done += got;
        }
    }
    CloseHandle(h);
    return true;
}

// Writes in place at the end of the file and creates it if it is missing, even for empty `bytes`.
// There is no temporary file here, so a failure midway leaves the part already written.
bool ConfinedFolder::AppendToFile(std::string_view rel, std::string_view bytes, std::string* reason)
{
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    DWORD err = 0;
    if (const Reach reach = impl_->CheckParent(rel, err); reach != Reach::Open)
        return failed(reach == Reach::Link      ? std::string(kFolderIsLinkReason)
                      : reach == Reach::Missing ? SystemMessage(ERROR_PATH_NOT_FOUND)
                                                : SystemMessage(err));
    if (Injected(Service::Write, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(GetLastError()));
    // FILE_APPEND_DATA alone: every write goes to the end of the file.
    HANDLE h = CreateFileW(Widen(impl_->Full(WithoutTrailingSeparators(rel))).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failed(SystemMessage(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        return failed(SystemMessage(e));
    }
    // OPEN_ALWAYS also opens a link that stands at the name, and the reparse flag makes that the
    // link itself. It is refused here, before the first byte is written.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return failed((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kFileIsLinkReason
                                                                             : "not a regular file");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            return failed(SystemMessage(e));
        }
        done += written;
    }
    // A failed close counts as a failed append, although the bytes were handed over.
    if (!CloseHandle(h))
        return failed(SystemMessage(GetLastError()));
    return true;
}

// Replaces the whole contents through a temporary file beside the target: written, flushed,
// closed, then moved over the old one. Up to that move the old file is untouched, and a failure
// deletes the temporary file. A target that does not exist yet is created.
bool ConfinedFolder::RewriteFile(std::string_view rel, std::string_view bytes, std::string* reason)
{
    auto failed = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return false;
    };
    DWORD err = 0;
    if (const Reach reach = impl_->CheckParent(rel, err); reach != Reach::Open)
        return failed(reach == Reach::Link      ? std::string(kFolderIsLinkReason)
                      : reach == Reach::Missing ? SystemMessage(ERROR_PATH_NOT_FOUND)
                                                : SystemMessage(err));
    const std::string_view name = WithoutTrailingSeparators(rel);
    // Nothing but separators, or nothing at all, names the root folder, which cannot be rewritten
    // as a file.
    if (name.empty())
        return failed(SystemMessage(ERROR_DIRECTORY));
    const std::wstring target = Widen(impl_->Full(name));
    if (const DWORD attributes = GetFileAttributesW(target.c_str()); attributes != INVALID_FILE_ATTRIBUTES &&
                                                                      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT |
                                                                                     FILE_ATTRIBUTE_DIRECTORY)))
        return failed((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kFileIsLinkReason : "not a regular file");
    if (Injected(Service::CreateForWriting, [&] { return impl_->Full(rel); }))
        return failed(SystemMessage(GetLastError()));

    const auto slash = name.find_last_of(kSeparators);
    // Keeps the separator: "a/b.txt" gives "a/" and "b.txt" gives an empty parent. The temporary
    // file thus lies in the target's own folder, and the final move is a mere change of name.
    const std::string parent(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1));
    std::wstring tempPath;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tempPath = Widen(impl_->Full(parent + TemporaryName(kTempPrefix, kCopyTempSuffix)));
        // CREATE_NEW fails on anything standing at the name, a link included.
        h = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return failed(SystemMessage(GetLastError()));
    // Call it only after the handle is closed, because the unshared file cannot be deleted while
    // open. The error comes as an argument, since the deletion would overwrite the last one.
    auto discard = [&](DWORD e) {
        DeleteFileW(tempPath.c_str());
        return failed(SystemMessage(e));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        if (Injected(Service::Write, [&] { return impl_->Full(rel); }) ||
            !WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            return discard(e);
        }
        done += written;
    }
    // On the disk before it takes the name: a crash leaves the old file or
    // the whole new one.
    const bool flushed = FlushFileBuffers(h) != 0;
    // Kept because CloseHandle may change it; it is used only when the flush failed. The handle is
    // closed before that is acted on, so that the file can be deleted.
    const DWORD flushError = GetLastError();
    if (!CloseHandle(h))
        return discard(GetLastError());
    if (!flushed)
        return discard(flushError);
    // Unlike Impl::Move, this one is meant to replace the target. Write-through makes the call
    // return only when the move has reached the disk.
    if (Injected(Service::Rename, [&] { return impl_->Full(rel); }) ||
        !MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard(GetLastError());
    return true;
}

} // namespace tavrin::platform
