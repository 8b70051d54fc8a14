#include "ByteSource.h"

#include <utility>

namespace tavrin::audio {

namespace {

// A recorder's header chunks (a JUNK placeholder, bext, iXML, fmt) lie well
// inside this: one read of it serves the chunk reader and libsndfile both.
// Small, since a plan reads it of every file on the card: 10,000 files
// read 160 MB at most.
constexpr std::uint64_t kHeadBytes = 16u << 10;

// The pieces ByteSource::ReadStream reads through ReadAt.
constexpr std::uint64_t kStreamPieceBytes = 1u << 20;

} // namespace

bool ByteSource::ReadStream(std::uint64_t offset, std::uint64_t size, const Piece& piece)
{
    std::string bytes;
    while (size > 0) {
        const auto want = static_cast<std::size_t>(std::min(size, kStreamPieceBytes));
        if (!ReadAt(offset, want, bytes))
            return false;
        // A source never hands on more than asked, whatever it returns.
        if (bytes.size() > want)
            bytes.resize(want);
        if (bytes.empty())
            return true; // the file ends
        piece(bytes.data(), bytes.size());
        offset += bytes.size();
        size -= bytes.size();
    }
    return true;
}

FolderSource::FolderSource(platform::ConfinedFolder& folder, std::string rel, std::uint64_t length)
    : folder_(folder), rel_(std::move(rel)), length_(length)
{
}

bool FolderSource::ReadAt(std::uint64_t offset, std::size_t size, std::string& out)
{
    out.clear();
    if (offset >= length_)
        return true;
    if (size > length_ - offset)
        size = static_cast<std::size_t>(length_ - offset);
    const auto append = [&out](const char* data, std::size_t n) { out.append(data, n); };
    if (!headRead_) {
        std::string head;
        const auto toHead = [&head](const char* data, std::size_t n) { head.append(data, n); };
        const std::uint64_t headSize = length_ < kHeadBytes ? length_ : kHeadBytes;
        if (!folder_.ReadRanges(rel_, {{0, headSize}}, toHead, &reason))
            return false;
        head_ = std::move(head);
        headRead_ = true;
    }
    // Within the head, or past it where the file (as read) ends there.
    if (offset <= head_.size() && (size <= head_.size() - offset || head_.size() < kHeadBytes)) {
        if (offset < head_.size())
            out.assign(head_, static_cast<std::size_t>(offset), size);
        return true;
    }
    if (offset >= lastOffset_ && offset - lastOffset_ <= last_.size() &&
        size <= last_.size() - (offset - lastOffset_)) {
        out.assign(last_, static_cast<std::size_t>(offset - lastOffset_), size);
        return true;
    }
    const bool ok = folder_.ReadRanges(rel_, {{offset, size}}, append, &reason);
    if (!ok) {
        out.clear();
        return false;
    }
    if (out.size() > size)
        out.resize(size);
    lastOffset_ = offset;
    last_ = out;
    return true;
}

bool FolderSource::ReadStream(std::uint64_t offset, std::uint64_t size, const Piece& piece)
{
    if (offset >= length_ || size == 0)
        return true;
    // No further than the file's length as Examine found it: a file that
    // grew since (a recording still being written) is read as it was.
    size = std::min(size, length_ - offset);
    return folder_.ReadRanges(rel_, {{offset, size}}, piece, &reason);
}

} // namespace tavrin::audio
