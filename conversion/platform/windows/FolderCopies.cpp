// ConfinedFolder on Windows: copying files. A source is opened without
// following a reparse point (Read and ReadRanges, in FolderReads.cpp, open
// files the same way); a copy is made by the system's own copy
// into a temporary file of ours in the target's folder, and only then moved,
// never replacing anything, into place. What a killed copy left behind is
// cleared here too.

#include "ConfinedFolderImpl.h"
#include "Files.h"
#include "PathSteps.h"
#include "UniqueHandle.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::UniqueFind;
using windows::UniqueHandle;
using windows::Widen;

namespace {

struct CopyProgress {
    const std::function<void(std::uint64_t)>* progress;
    std::uint64_t reported = 0;
    // What the caller's progress threw: it cannot pass through the system's
    // copy, so the copy is cancelled and it is thrown again once that
    // returns.
    std::exception_ptr thrown {};
};

DWORD CALLBACK OnCopyProgress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                              HANDLE, HANDLE, LPVOID data)
{
    auto* state = static_cast<CopyProgress*>(data);
    const auto done = static_cast<std::uint64_t>(transferred.QuadPart);
    try {
        if (state->progress && *state->progress && done > state->reported)
            (*state->progress)(done - state->reported);
    } catch (...) {
        state->thrown = std::current_exception();
        return PROGRESS_CANCEL; // the system removes its half copy
    }
    state->reported = done;
    return PROGRESS_CONTINUE;
}

// Writes all of `bytes` into `file` at `offset`.
bool WriteAt(HANDLE file, std::uint64_t offset, std::string_view bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        OVERLAPPED at {};
        at.Offset = static_cast<DWORD>((offset + done) & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data() + done, want, &wrote, &at) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// Makes the system's whole copy at `path` the edited one: cut at the edit's
// length, the patches laid over it and its bytes appended, the source's
// modification time (which the system's copy gave it) kept. False, with the
// error (ERROR_SUCCESS: the copy is not of the size the edit is for), when
// it cannot.
bool WriteEdit(const std::wstring& path, const CopyEdit& edit, DWORD& error)
{
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        error = GetLastError();
        return false;
    }
    const HANDLE h = file.get();
    FILETIME written {};
    LARGE_INTEGER size {}, length {};
    length.QuadPart = static_cast<LONGLONG>(edit.length);
    bool ok = GetFileTime(h, nullptr, nullptr, &written) && GetFileSizeEx(h, &size);
    if (ok && static_cast<std::uint64_t>(size.QuadPart) != edit.sourceSize) {
        error = ERROR_SUCCESS; // the source changed under the copy
        return false;
    }
    if (ok && edit.length < edit.sourceSize)
        ok = SetFilePointerEx(h, length, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    for (const CopyEdit::Patch& patch : edit.patches)
        ok = ok && WriteAt(h, patch.offset, patch.bytes);
    ok = ok && WriteAt(h, edit.length, edit.append) && SetFileTime(h, nullptr, nullptr, &written);
    error = ok ? ERROR_SUCCESS : GetLastError();
    return ok;
}

// The edit made on the system's copy at `path` (WriteEdit). The system's
// copy keeps a read-only source's attribute: it is lifted while the copy is
// edited, then given back.
bool ApplyEdit(const std::wstring& path, const CopyEdit& edit, DWORD& error)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly && !SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        error = GetLastError();
        return false;
    }
    const bool ok = WriteEdit(path, edit, error);
    if (readOnly && !SetFileAttributesW(path.c_str(), attributes) && ok) {
        error = GetLastError();
        return false;
    }
    return ok;
}

// A file held open for its attributes only, without following a reparse
// point: the source of a copy, watched while the system copies it.
UniqueHandle HoldFile(const std::wstring& path)
{
    return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Why the system's copy at `tempPath` of the source `fromPath`, held open
// at `held` and `before` when the copy began, is not a copy of that one
// state: the file held changed (size, last write time), the name leads to
// another file now, or the copy is not of the size the source had. Empty
// when it is.
std::string CopiedOneState(HANDLE held, const BY_HANDLE_FILE_INFORMATION& before, const std::wstring& fromPath,
                           const std::wstring& tempPath, ConfinedFolder::Impl& look)
{
    BY_HANDLE_FILE_INFORMATION after {};
    if (!GetFileInformationByHandle(held, &after))
        return SystemMessage(GetLastError());
    const Entry was = FileEntryOf(before), is = FileEntryOf(after);
    Entry named, copy;
    DWORD err = 0;
    if (!look.Look(tempPath, copy, err))
        return SystemMessage(err);
    const bool same = is.device == was.device && is.inode == was.inode && is.size == was.size &&
                      is.modified == was.modified && look.Look(fromPath, named, err) &&
                      named.device == was.device && named.inode == was.inode && copy.size == was.size;
    return same ? std::string() : std::string(kSourceChangedReason);
}

} // namespace

MoveResult ConfinedFolder::CopyFrom(ConfinedFolder& source, std::string_view from, std::string_view to,
                                    std::string* reason, const std::function<void(std::uint64_t)>& progress,
                                    const std::function<bool(std::string*)>& beforePlacing, const CopyEdit* edit,
                                    const Entry* seen)
{
    auto failed = [&](const std::string& why) {
        Refuse(reason, why);
        return MoveResult::Failed;
    };
    DWORD err = 0;
    for (auto [folder, rel] : {std::pair {&source, from}, std::pair {this, to}}) {
        const Reach reach = folder->impl_->CheckParent(rel, err);
        if (reach != Reach::Open)
            return failed(Impl::UnreachedReason(reach, err));
    }
    if (Injected(Service::Copy, [&] { return impl_->Full(to); }))
        return failed(SystemMessage(GetLastError()));
    // The system's copy goes by the path. The source is held open (for its
    // attributes only: it keeps nobody from the file) for as long as the
    // copy lasts, to tell that the copy read one state of one file.
    const std::wstring fromPath = Widen(source.impl_->Full(from));
    const UniqueHandle held = HoldFile(fromPath);
    if (!held)
        return failed(SystemMessage(GetLastError()));
    if (std::string why; !IsPlainFile(held.get(), why))
        return failed(why);
    BY_HANDLE_FILE_INFORMATION before {};
    if (!GetFileInformationByHandle(held.get(), &before))
        return failed(SystemMessage(GetLastError()));
    // What the caller decided from the source (an edit made from its
    // header, a record of it) holds only for the state it saw.
    const Entry opened = FileEntryOf(before);
    if ((seen && (opened.device != seen->device || opened.inode != seen->inode || opened.size != seen->size ||
                  opened.modified != seen->modified)) ||
        (edit && opened.size != edit->sourceSize))
        return failed(kSourceChangedReason);

    const std::string parent = FolderPart(std::string(WithoutTrailingSeparators(to)));
    const std::string temp = parent + MakeTemporaryName(TemporaryKind::Copy);
    const std::wstring tempPath = Widen(impl_->Full(temp));
    CopyProgress state {&progress};
    // Fails when anything stands at the temporary name; keeps the times.
    if (!CopyFileExW(fromPath.c_str(), tempPath.c_str(), OnCopyProgress, &state, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
        const DWORD e = GetLastError();
        DeleteFileW(tempPath.c_str());
        if (state.thrown)
            std::rethrow_exception(state.thrown);
        return failed(SystemMessage(e));
    }
    // The copy is of one state of the source: the file held is as it was,
    // its name still leads to it, and the copy holds all the bytes it had.
    if (std::string why = CopiedOneState(held.get(), before, fromPath, tempPath, *source.impl_); !why.empty()) {
        DeleteFileW(tempPath.c_str());
        return failed(why);
    }
    // The edit's patches go in before the file is flushed and placed: the
    // copy never carries its name half edited.
    if (DWORD e = 0; edit && !ApplyEdit(tempPath, *edit, e)) {
        DeleteFileW(tempPath.c_str());
        return failed(e == ERROR_SUCCESS ? std::string(kSourceChangedReason) : SystemMessage(e));
    }
    if (beforePlacing && !beforePlacing(reason)) {
        DeleteFileW(tempPath.c_str());
        return MoveResult::Failed;
    }
    const MoveResult moved = impl_->Move(temp, to, reason, false);
    if (moved != MoveResult::Moved)
        DeleteFileW(tempPath.c_str());
    return moved;
}

namespace {

// Removes our temporary folder `path` (full, without trailing separator)
// when it holds nothing but plain files (what a new folder of ours is filled
// with): anything else in it, a folder or a reparse point, is not ours to
// remove, and the folder is kept.
bool RemoveTemporaryFolder(const std::string& path)
{
    WIN32_FIND_DATAW found;
    const UniqueFind search(FindFirstFileW(Widen(path + "\\*").c_str(), &found));
    if (!search)
        return false;
    std::vector<std::wstring> files;
    bool plain = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            plain = false;
            break;
        }
        files.push_back(name);
    } while (FindNextFileW(search.get(), &found));
    if (!plain)
        return false;
    const std::wstring folder = Widen(path);
    bool removed = true;
    for (const std::wstring& file : files)
        removed = DeleteFileW((folder + L"\\" + file).c_str()) != 0 && removed;
    return removed && RemoveDirectoryW(folder.c_str()) != 0;
}

} // namespace

std::size_t ConfinedFolder::RemoveLeftoverTemporaries(std::string_view rel, std::vector<std::string>* removed)
{
    std::vector<Listed> entries;
    if (List(rel, entries) != Examined::Ok)
        return 0;
    const std::string_view folder = WithoutTrailingSeparators(rel);
    const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "\\";
    std::size_t count = 0;
    for (const auto& entry : entries) {
        bool gone = false;
        if (entry.type == EntryType::File && IsTemporaryName(entry.name))
            gone = DeleteFileW(Widen(impl_->Full(prefix + entry.name)).c_str()) != 0;
        else if (entry.type == EntryType::Folder && IsTemporaryFolderName(entry.name))
            gone = RemoveTemporaryFolder(impl_->Full(prefix + entry.name));
        if (!gone)
            continue;
        ++count;
        if (removed)
            removed->push_back(prefix + entry.name);
    }
    return count;
}

} // namespace tavrin::platform
