// ConfinedFolder on Windows: one source copied to several folders at once,
// each chunk read once and written to every copy. Each copy is made as
// CopyFrom makes one (a temporary file of ours, the source's time, then a
// never-replacing move into place); a copy whose drive fails drops out and
// the others go on.

#include "ConfinedFolderImpl.h"
#include "EditStream.h"
#include "Files.h"
#include "PathSteps.h"
#include "UniqueHandle.h"

#include <algorithm>
#include <vector>

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::UniqueHandle;
using windows::Widen;

namespace {

// One copy being written.
struct Writing {
    ConfinedFolder::CopyTarget* target = nullptr;
    std::string temp;      // our temporary file, relative to the target's folder
    std::wstring tempPath; // and in full
    UniqueHandle file;
    bool live = false;

    // Ends this copy as failed: its temporary file goes.
    void Fail(const std::string& why)
    {
        file.reset(); // a file open here cannot be deleted
        if (!tempPath.empty())
            DeleteFileW(tempPath.c_str());
        tempPath.clear();
        live = false;
        target->result = MoveResult::Failed;
        target->reason = why;
    }
};

bool WriteWhole(HANDLE file, const char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, data + done, want, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

} // namespace

void ConfinedFolder::CopyToAll(ConfinedFolder& source, std::string_view from, std::vector<CopyTarget>& targets,
                               const CopyEdit* edit, const Entry* seen,
                               const std::function<void(std::uint64_t)>& progress,
                               const std::function<void(const char*, std::size_t)>& copied)
{
    std::vector<Writing> writing(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        targets[i].result = MoveResult::Failed;
        targets[i].reason.clear();
        writing[i].target = &targets[i];
    }
    const auto failAll = [&](const std::string& why) {
        for (Writing& w : writing)
            if (w.live || w.target->reason.empty())
                w.Fail(why);
    };
    DWORD err = 0;
    if (const Reach reach = source.impl_->CheckParent(from, err); reach != Reach::Open)
        return failAll(Impl::UnreachedReason(reach, err));
    for (Writing& w : writing) {
        CopyTarget& t = *w.target;
        if (const Reach reach = t.folder->impl_->CheckParent(t.to, err); reach != Reach::Open)
            w.Fail(Impl::UnreachedReason(reach, err));
        else if (Injected(Service::Copy, [&] { return t.folder->impl_->Full(t.to); }))
            w.Fail(SystemMessage(GetLastError()));
        else
            w.live = true;
    }
    const UniqueHandle in(CreateFileW(Widen(source.impl_->Full(from)).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!in)
        return failAll(SystemMessage(GetLastError()));
    if (std::string why; !IsPlainFile(in.get(), why))
        return failAll(why);
    BY_HANDLE_FILE_INFORMATION before {};
    if (!GetFileInformationByHandle(in.get(), &before))
        return failAll(SystemMessage(GetLastError()));
    // What the caller decided from the source (an edit made from its
    // header, a record of it) holds only for the state it saw.
    const Entry opened = FileEntryOf(before);
    if ((seen && (opened.device != seen->device || opened.inode != seen->inode || opened.size != seen->size ||
                  opened.modified != seen->modified)) ||
        (edit && opened.size != edit->sourceSize))
        return failAll(kSourceChangedReason);
    for (Writing& w : writing) {
        if (!w.live)
            continue;
        const std::string parent = FolderPart(std::string(WithoutTrailingSeparators(w.target->to)));
        for (int attempt = 0; attempt < 100 && !w.file; ++attempt) {
            w.temp = parent + MakeTemporaryName(TemporaryKind::Copy);
            w.tempPath = Widen(w.target->folder->impl_->Full(w.temp));
            w.file.reset(CreateFileW(w.tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
            if (!w.file && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        if (!w.file) {
            const DWORD e = GetLastError();
            w.tempPath.clear(); // nothing of ours stands there
            w.Fail(SystemMessage(e));
        }
    }
    const auto anyLive = [&] {
        return std::any_of(writing.begin(), writing.end(), [](const Writing& w) { return w.live; });
    };
    // Each piece of the copy goes to every copy still being written.
    EditStream stream(edit, [&](const char* data, std::size_t size) {
        if (copied)
            copied(data, size);
        for (Writing& w : writing)
            if (w.live && !WriteWhole(w.file.get(), data, size))
                w.Fail(SystemMessage(GetLastError()));
    });
    const std::uint64_t size = opened.size;
    const std::uint64_t limit = edit ? std::min(edit->length, size) : size;
    std::vector<char> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(4u << 20, std::max<std::uint64_t>(limit, 1))));
    std::uint64_t read = 0;
    std::string why;
    try {
        while (read < limit && anyLive()) {
            const auto want = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), limit - read));
            DWORD got = 0;
            if (!ReadFile(in.get(), buffer.data(), want, &got, nullptr)) {
                why = SystemMessage(GetLastError());
                break;
            }
            if (got == 0) {
                why = kSourceChangedReason; // it ended early
                break;
            }
            stream.Feed(buffer.data(), got);
            read += got;
            if (progress)
                progress(got);
        }
        if (why.empty() && anyLive())
            stream.Finish();
    } catch (...) {
        // The caller's progress or checksum threw: no half copy is left.
        failAll(kSourceChangedReason);
        throw;
    }
    // The copies are of one state of the source: the file read is as it
    // was, and its name still leads to it.
    BY_HANDLE_FILE_INFORMATION after {};
    Entry named;
    if (why.empty() && anyLive()) {
        if (!GetFileInformationByHandle(in.get(), &after))
            why = SystemMessage(GetLastError());
        else {
            const Entry is = FileEntryOf(after);
            const bool same = is.device == opened.device && is.inode == opened.inode && is.size == opened.size &&
                              is.modified == opened.modified &&
                              source.impl_->Look(Widen(source.impl_->Full(from)), named, err) &&
                              named.device == opened.device && named.inode == opened.inode;
            if (!same)
                why = kSourceChangedReason;
        }
    }
    if (!why.empty())
        return failAll(why);
    for (Writing& w : writing) {
        if (!w.live)
            continue;
        if (!SetFileTime(w.file.get(), nullptr, nullptr, &before.ftLastWriteTime)) {
            w.Fail(SystemMessage(GetLastError()));
            continue;
        }
        w.file.reset();
        CopyTarget& t = *w.target;
        if (t.beforePlacing && !t.beforePlacing(&t.reason)) {
            const std::string reason = t.reason;
            w.Fail(reason);
            continue;
        }
        t.result = t.folder->impl_->Move(w.temp, t.to, &t.reason, false);
        if (t.result != MoveResult::Moved)
            DeleteFileW(w.tempPath.c_str());
        w.tempPath.clear();
        w.live = false;
    }
}

} // namespace tavrin::platform
