#pragma once

// Running out of memory during a run: what ran out and where, said once for
// both programs, and the memory set aside so that a run that moved files can
// still save its log after an allocation failed.

#include <cstddef>
#include <memory>
#include <string>

namespace tavrin {

// Memory taken at the start of a run and given back when an allocation
// fails, so that what must still happen (saving the log) finds some.
class MemoryReserve {
public:
    explicit MemoryReserve(std::size_t bytes);
    void Release() { block_.reset(); }

private:
    std::unique_ptr<char[]> block_;
};

// "Out of memory while converting": `doing` names the stage.
std::string OutOfMemoryMessage(const std::string& doing);

// The same for a run that had handled `done` of `total` region files, with
// the name of the log it saved (empty: none could be saved).
std::string OutOfMemoryMessage(const std::string& doing, std::size_t done, std::size_t total,
                               const std::string& logFile);

} // namespace tavrin
