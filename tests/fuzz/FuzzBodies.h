#pragma once

// What the fuzzers do with one input. Shared by the libFuzzer programs and by
// the core's tests, which replay the kept corpus and every input that once
// found a fault. A broken rule throws FuzzFinding.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace tavrin::fuzz {

struct FuzzFinding : std::logic_error {
    using std::logic_error::logic_error;
};

// Any bytes as a project file: a document or a clean parse error, the tree
// item texts of whatever was read, and a conversion run that may not touch
// the disk nor name any path outside the project folder.
void ProjectFile(const std::uint8_t* data, std::size_t size);

// Any text through the name rules, with their promises checked.
void NameRules(const std::uint8_t* data, std::size_t size);

// Any bytes as a region file: its audio facts and the repair of its header,
// with their promises checked (the repair lies inside the file, the copy it
// describes reads as whole with the same frames, the reads stay few).
void WavHeader(const std::uint8_t* data, std::size_t size);

} // namespace tavrin::fuzz
