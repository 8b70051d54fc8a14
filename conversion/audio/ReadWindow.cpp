/*
 * Serves requests from one buffer holding the last stretch read. A request inside it costs
 * nothing; a miss replaces the buffer and draws on both the read and byte budgets.
 */
#include "ReadWindow.h"

#include <algorithm>

namespace tavrin::audio {

ReadWindow::ReadWindow(ByteSource& source, std::size_t windowBytes, int maxReads, std::uint64_t maxBytes,
                       std::size_t jumpBytes)
    : source_(source), length_(source.Length()), windowBytes_(windowBytes),
      jumpBytes_(jumpBytes != 0 ? jumpBytes : windowBytes), readsLeft_(maxReads), bytesLeft_(maxBytes)
{
}

std::string_view ReadWindow::At(std::uint64_t offset, std::size_t size)
{
    if (offset >= length_ || size == 0)
        return {};
    // What the file holds of the request.
    const std::uint64_t wanted = std::min<std::uint64_t>(size, length_ - offset);
    const std::uint64_t windowEnd = start_ + bytes_.size();
    // The subtraction cannot wrap, as offset <= windowEnd is tested first.
    if (offset >= start_ && offset <= windowEnd && wanted <= windowEnd - offset)
        return std::string_view(bytes_).substr(static_cast<std::size_t>(offset - start_), static_cast<std::size_t>(wanted));
    if (failed_ || readsLeft_ <= 0 || bytesLeft_ < wanted) {
        // A refusal after a failed read is not counted as a reached bound.
        exhausted_ = exhausted_ || !failed_;
        return {};
    }
    const bool near = offset >= start_ && offset <= windowEnd;
    // Never below wanted, which fits both limits: 10 bytes asked 100 before the end, with
    // 4096-byte windows and budget to spare, fetch 100.
    const std::uint64_t fetch =
        std::min({std::max<std::uint64_t>(wanted, near ? windowBytes_ : jumpBytes_), length_ - offset, bytesLeft_});
    --readsLeft_;
    bytesLeft_ -= fetch;
    start_ = offset;
    if (!source_.ReadAt(offset, static_cast<std::size_t>(fetch), bytes_)) {
        failed_ = true;
        // With no bytes held and failed_ set, every later request comes back empty.
        bytes_.clear();
        return {};
    }
    // A source never hands out more than asked, whatever it holds.
    if (bytes_.size() > fetch)
        bytes_.resize(static_cast<std::size_t>(fetch));
    return std::string_view(bytes_).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, bytes_.size())));
}

} // namespace tavrin::audio
