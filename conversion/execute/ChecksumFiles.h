#pragma once

// The export folder's checksum files, for anyone to check the copies later
// with tools of their own:
//
// - Tavrin-Converter-Checksums.xxh3, which `xxhsum -c` checks as it stands
//   when run in the export folder: one line per copy,
//   "XXH3 (<path>) = <16 hexadecimal digits>", the path relative to the
//   export folder with "/" between steps, the hash XXH3-64 (seed 0) in the
//   digits xxhsum prints (big-endian). Written anew each run, listing every
//   copy given; it replaces the last run's file whole (the name holds the
//   old file or the new one, never a part).
// - An ASC MHL history in ascmhl/: each run adds a new generation file
//   "NNNN_<root name>_<yyyy-mm-dd>_<hhmmss>Z.mhl" (never replacing anything)
//   that lists the copies given, and rewrites ascmhl/ascmhl_chain.xml to list
//   every generation with the C4 ID of its file.
//
// Nothing found in the export folder is trusted. A history is added to only
// when its chain is one this module can read (it parses, its entries are
// numbered 1, 2, ... and each names a regular file in ascmhl/, not a link,
// whose C4 ID matches); otherwise nothing there is replaced or removed, no
// generation is written, and the result says why. The checksum file is a
// file of ours by its name: only a regular file standing there is replaced.
//
// Some names cannot be carried by one of the files: xxhsum's lines end at a
// newline, so a name with one is left out of the checksum file; XML holds no
// control characters and only UTF-8, so such a name is left out of the
// generation. Each copy left out of a file is named in the result with why.

#include "ConfinedFolder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The checksum file's name in the export folder. Not one of our temporary
// names: the clearing of leftovers never removes it.
inline constexpr std::string_view kChecksumFileName = "Tavrin-Converter-Checksums.xxh3";

// One copy in the export folder, with its hash.
struct CheckedCopy {
    std::string path;          // relative to the export folder, host separators (as ExportRecord::copy)
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since 1970
    std::uint64_t xxh3 = 0;    // XXH3-64 of its bytes, seed 0 (StreamHash)
    // Copied by this run: its hash is the history's first of this file
    // (ASC MHL action "original"). In a history this run begins, every
    // hash is an original one: there is none earlier to have checked
    // against.
    bool made = false;
    // Its bytes were read back from the export folder by this run and
    // matched the hash. A copy exported before is listed in the generation
    // ("verified") only then: otherwise this run hashed nothing of it.
    bool verifiedFromDisk = false;
};

// The run the files are written for.
struct ChecksumRun {
    std::string toolName;    // "tavrin-convert"
    std::string toolVersion;
    std::string hostName;
    std::int64_t started = 0;  // nanoseconds since 1970: the generation's name and creation date
    std::int64_t finished = 0; // nanoseconds since 1970: when the hashes were all taken
    std::string rootName;      // the export folder's own name (part of the generation's name)
};

// A copy that one of the files does not list.
struct LeftOutCopy {
    std::string path;   // as given
    std::string file;   // the file's name: kChecksumFileName or "ascmhl"
    std::string reason; // why
};

struct ChecksumFilesResult {
    bool written = false;        // both files written
    std::string reason;          // why not, when not (the failures of both, joined by "; ")
    std::string checksumFile;    // the checksum file's name, once written
    std::string generationFile;  // the new generation's path ("ascmhl/0002_….mhl"), once written
    std::vector<LeftOutCopy> leftOut;
};

// Writes the checksum file and a new generation of the ASC MHL history into
// `out`, the export folder DEST/<project folder name>/. Each of the two is
// written or not on its own: a history that is not ours to add to leaves
// the checksum file written all the same. Copies whose paths do not lie
// inside the folder, or name one of these files, are left out of both.
// Never throws for what it finds in the folder or for a failed write.
ChecksumFilesResult WriteChecksumFiles(platform::ConfinedFolder& out, const std::vector<CheckedCopy>& copies,
                                       const ChecksumRun& run);

} // namespace tavrin
