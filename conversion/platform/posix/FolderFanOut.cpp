// ConfinedFolder on POSIX systems: one source copied to several folders at
// once, each chunk read once and written to every copy. Each copy is made
// as CopyFrom makes one (a temporary file of ours, the source's permission
// bits and time, then a never-replacing move into place); a copy whose
// drive fails drops out and the others go on.

#include "ConfinedFolderImpl.h"
#include "EditStream.h"
#include "Files.h"
#include "PathSteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tavrin::platform {

using posix::Injected;
using posix::SystemMessage;
using posix::UniqueFd;

namespace {

// One copy being written.
struct Writing {
    ConfinedFolder::CopyTarget* target = nullptr;
    int dir = -1;     // the folder the copy goes into, held by its ConfinedFolder
    std::string temp; // our temporary file there
    UniqueFd fd;
    bool live = false;

    // Ends this copy as failed: its temporary file goes.
    void Fail(const std::string& why)
    {
        if (!temp.empty()) {
            fd.reset();
            ::unlinkat(dir, temp.c_str(), 0);
            temp.clear();
        }
        live = false;
        target->result = MoveResult::Failed;
        target->reason = why;
    }
};

bool WriteWhole(int fd, const char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

void ConfinedFolder::CopyToAll(ConfinedFolder& source, std::string_view from, std::vector<CopyTarget>& targets,
                               const CopyEdit* edit, const Entry* seen,
                               const std::function<void(std::uint64_t)>& progress,
                               const std::function<void(const char*, std::size_t)>& copied)
{
    for (CopyTarget& target : targets) {
        target.result = MoveResult::Failed;
        target.reason.clear();
    }
    source.impl_->MakeRoom();
    for (CopyTarget& target : targets)
        target.folder->impl_->MakeRoom();
    // The folders' descriptors stay open until every copy is placed.
    std::vector<std::unique_ptr<Impl::Pin>> pins;
    pins.push_back(std::make_unique<Impl::Pin>(*source.impl_));
    std::vector<Writing> writing(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        writing[i].target = &targets[i];
        pins.push_back(std::make_unique<Impl::Pin>(*targets[i].folder->impl_));
    }
    const auto failAll = [&](const std::string& why) {
        for (Writing& w : writing)
            if (w.live || w.target->reason.empty())
                w.Fail(why);
    };
    int err = 0, fromDir = -1;
    std::string fromName;
    if (const Reach r = source.impl_->OpenParent(from, fromDir, fromName, err); r != Reach::Open)
        return failAll(Impl::UnreachedReason(r, err));
    for (Writing& w : writing) {
        CopyTarget& t = *w.target;
        std::string name;
        if (const Reach r = t.folder->impl_->OpenParentToWrite(t.to, w.dir, name, err); r != Reach::Open)
            w.Fail(Impl::UnreachedReason(r, err));
        else if (Injected(Service::Copy, [&] { return t.folder->impl_->Full(t.to); }))
            w.Fail(SystemMessage(errno));
        else
            w.live = true;
    }
    UniqueFd in = OpenForReading(fromDir, fromName.c_str());
    if (!in)
        return failAll(errno == ELOOP ? kFileIsLinkReason : SystemMessage(errno));
    struct stat st {};
    if (std::string why; !IsPlainFile(in.get(), st, why))
        return failAll(why);
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    // What the caller decided from the source (an edit made from its
    // header, a record of it) holds only for the state it saw.
    if ((seen && !IsAsSeen(st, *seen)) || (edit && static_cast<std::uint64_t>(st.st_size) != edit->sourceSize))
        return failAll(kSourceChangedReason);
    for (Writing& w : writing) {
        if (!w.live)
            continue;
        // Never wider than the source's permission bits, from the first moment.
        w.fd = CreateTemporary(w.dir, TemporaryKind::Copy, st.st_mode & 0777, w.temp);
        if (!w.fd) {
            w.temp.clear();
            w.Fail(SystemMessage(errno));
        }
    }
    const auto anyLive = [&] { return std::any_of(writing.begin(), writing.end(), [](const Writing& w) { return w.live; }); };
    // Each piece of the copy goes to every copy still being written.
    EditStream stream(edit, [&](const char* data, std::size_t size) {
        if (copied)
            copied(data, size);
        for (Writing& w : writing)
            if (w.live && !WriteWhole(w.fd.get(), data, size))
                w.Fail(SystemMessage(errno));
    });
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t limit = edit ? std::min(edit->length, size) : size;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(4u << 20, std::max<std::uint64_t>(limit, 1))));
    std::uint64_t read = 0;
    std::string why;
    try {
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        while (read < limit && anyLive()) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - read));
            const ssize_t n = ::read(in.get(), buffer.data(), want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = SystemMessage(errno);
                break;
            }
            if (n == 0) {
                why = kSourceChangedReason; // it ended early
                break;
            }
            stream.Feed(buffer.data(), static_cast<std::size_t>(n));
            read += static_cast<std::uint64_t>(n);
            if (progress)
                progress(static_cast<std::uint64_t>(n));
        }
        if (why.empty() && anyLive()) {
            stream.Finish();
        }
    } catch (...) {
        // The caller's progress or checksum threw: no half copy is left.
        failAll(kSourceChangedReason);
        throw;
    }
    if (why.empty() && anyLive())
        why = ChangedSince(in.get(), st);
    in.reset();
    if (!why.empty())
        return failAll(why);
#if defined(__APPLE__)
    const timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
    const timespec times[2] = {st.st_atim, st.st_mtim};
#endif
    for (Writing& w : writing) {
        if (!w.live)
            continue;
        if (::futimens(w.fd.get(), times) != 0) {
            w.Fail(SystemMessage(errno));
            continue;
        }
        if (const int e = w.fd.Close(); e != 0) {
            w.Fail(SystemMessage(e));
            continue;
        }
        CopyTarget& t = *w.target;
        const std::string temp = FolderPart(t.to) + w.temp;
        if (t.beforePlacing && !t.beforePlacing(&t.reason)) {
            const std::string reason = t.reason;
            w.Fail(reason);
            continue;
        }
        t.result = t.folder->impl_->Move(temp, t.to, &t.reason, false);
        if (t.result != MoveResult::Moved)
            ::unlinkat(w.dir, w.temp.c_str(), 0);
        w.temp.clear();
        w.live = false;
    }
}

} // namespace tavrin::platform
