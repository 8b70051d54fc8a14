#pragma once

// A few bytes of a file at a time, for a reader that walks a header: each
// miss reads a small window at the place asked for, and a bound on the
// number of reads and on their bytes keeps any header, however it lies,
// from reading more than a little of the file. A miss that continues the
// last window (chunks that follow one another) reads a whole window; one
// past its end (after a chunk stepped over) may read a shorter one, so that
// stepping over a chunk costs a seek and the few bytes of the next header,
// not a window.

#include "ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::audio {

class ReadWindow {
public:
    // Windows of `windowBytes` (more when one request needs more), at most
    // `maxReads` reads and `maxBytes` bytes read in all. A miss that starts
    // past the last window's end reads `jumpBytes` (0: `windowBytes`).
    ReadWindow(ByteSource& source, std::size_t windowBytes, int maxReads, std::uint64_t maxBytes,
               std::size_t jumpBytes = 0);

    // The `size` bytes at `offset`, fewer where the file ends; valid until
    // the next call. Empty past the end, after a failed read, and once a
    // bound is reached (then Exhausted()).
    std::string_view At(std::uint64_t offset, std::size_t size);

    std::uint64_t Length() const { return length_; }
    bool Exhausted() const { return exhausted_; }
    bool Failed() const { return failed_; }

private:
    ByteSource& source_;
    std::uint64_t length_ = 0;
    std::size_t windowBytes_ = 0;
    std::size_t jumpBytes_ = 0;
    int readsLeft_ = 0;
    std::uint64_t bytesLeft_ = 0;
    std::uint64_t start_ = 0;
    std::string bytes_;
    bool exhausted_ = false;
    bool failed_ = false;
};

} // namespace tavrin::audio
