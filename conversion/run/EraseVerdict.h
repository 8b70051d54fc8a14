#pragma once

// The one word an export ends with for the person holding the card: may it
// be erased now? Only when every file of the project is on every
// destination, each copy read back from the disk and found equal to its
// source, nothing stopped or left out. Otherwise the verdict names what is
// missing. Both programs show this text as it is.

#include <cstddef>
#include <string>
#include <vector>

namespace tavrin {

struct RunReport;

struct EraseVerdict {
    // A dry run's: what the export would end with, every copy that it reads
    // back found equal to its source.
    bool predicted = false;
    bool safe = false;
    std::size_t destinations = 0; // where every file is, when safe
    // What keeps the card from being erased, one reason each; empty when safe.
    std::vector<std::string> reasons;

    // "safe to erase: every file is on 2 destinations, verified from the
    // disk", or "not safe to erase: " and the reasons, joined by "; ".
    // Predicted: "would be safe to erase if every copy reads back equal:
    // ...", or "would not be safe to erase: ...".
    std::string Text() const;
};

// The verdict of a real export that ran to the destinations of `reports`
// (one each, in order; a destination that failed before it began has its
// `error`), `verified` when it read every copy back from the disk; or, from
// a dry run's reports, the verdict it predicts by the same rules.
EraseVerdict JudgeErase(const std::vector<RunReport>& reports, bool verified, bool predicted = false);

} // namespace tavrin
