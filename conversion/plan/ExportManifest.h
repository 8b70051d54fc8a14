#pragma once

// What an export has put into its folder, DEST/<project folder name>/: one
// record per copy, kept in a file of its own there, so that a later run can
// tell a copy it made of this very source file from anything else that
// happens to stand at the same name (another recording of the same folder
// name, with the same sizes and times; a file someone put there; a copy
// whose source has changed since).
//
// The file is a text file of lines. The first is a comment line (it starts
// with "#"); every other line is "<checksum> <fields>": the 16 hexadecimal
// digits of the XXH3-64 of <fields>, a space, then the fields separated by
// tabs. A record of a copy:
//
//   copy <copy> <source> <source size> <source time> <fingerprint>
//        <content hash or "-"> <copy size> <copy time> <project file> <project hash>
//        [<repair>]
//
// <repair> stands only in the record of a copy whose WAV header was
// repaired: the copy is the edited source (platform::CopyEdit), written
// "<length>", then " <offset>:<bytes>" for each patch and " +<bytes>" for
// the bytes appended, if any, the bytes in hexadecimal digits. A copy made
// as its source is recorded without it, as before repairs were made: a
// manifest of earlier versions reads the same.
// and the end of one (the copy was removed): "forget <copy>". Names are
// relative paths with "/" between steps; sizes in bytes, times in
// nanoseconds since 1970, in decimal; hashes in 16 hexadecimal digits. In a
// name, "%", the control characters (tab and newline among them) and DEL are
// written "%XX" (two upper-case hexadecimal digits), so that any name reads
// back exactly as it was. Lines are appended as copies complete; a line whose
// checksum does not match (the torn last line of a killed run) is ignored,
// and later lines win over earlier ones for the same copy. At the end of a
// run the file is written anew, its records only, and takes the old one's
// place. A file that has other names too (hard links: a backup of the
// export made with `cp -al`, a link planted to a file elsewhere) is never
// appended to: it is written anew under a temporary name, which then takes
// the manifest's name; the file under the other names stays as it was.

#include "ConfinedFolder.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The manifest's name in the export folder. Not one of our temporary names:
// the clearing of leftovers never removes it.
inline constexpr std::string_view kExportManifestName = "Tavrin-Converter-Export-Manifest.txt";

struct ExportRecord {
    std::string copy;   // the copy's relative name in the export folder
    std::string source; // its source's relative name in the project folder
    std::uint64_t sourceSize = 0;
    std::int64_t sourceModified = 0; // nanoseconds since 1970
    std::uint64_t fingerprint = 0;   // SourceFingerprint of the source, taken when it was copied
    std::optional<std::uint64_t> contentHash; // the XXH3-64 of all its bytes, once a run checked the copy
    std::uint64_t copySize = 0;
    std::int64_t copyModified = 0;
    std::string projectFile;       // the project file's name
    std::uint64_t projectHash = 0; // the XXH3-64 of the project file's bytes
    // The copy's unfinished WAV header was repaired: the copy is the source
    // with this edit (its sourceSize is sourceSize). None: the copy is the
    // source byte for byte.
    std::optional<platform::CopyEdit> repair;

    bool operator==(const ExportRecord&) const = default;
};

// Modification times closer than two seconds are the same: FAT drives keep
// them to two seconds.
bool NearTimes(std::int64_t a, std::int64_t b);

// True when `copy`, what stands at a record's copy now, is still the copy
// the record knows: a file of the size and time recorded. Only such a copy
// is ever taken for ours, removed or made again.
bool StandsAsRecorded(const platform::Entry& copy, const ExportRecord& record);

// The line of a record, or of the end of the copy `forgotten`, with its
// checksum and the newline. Names are given with the host's separator.
std::string ManifestLine(const ExportRecord& record);
std::string ForgetLine(std::string_view copy);

enum class ManifestLineKind { Record, Forget, Invalid };

// Reads one line back (without its newline): a record, the end of the copy
// `record.copy`, or Invalid for a comment, a damaged or torn line.
ManifestLineKind ParseManifestLine(std::string_view line, ExportRecord& record);

// Where the fingerprint of a file of `size` bytes looks: all of a small
// file; of a larger one its first and last 64 KiB and eight blocks of 4 KiB
// spread evenly between.
std::vector<platform::ConfinedFolder::ByteRange> FingerprintRanges(std::uint64_t size);

// The XXH3-64 of the bytes in FingerprintRanges(size), seeded with the
// size: a check that a file of known size and time is the one it was,
// without reading all of it. False, with the reason, when it cannot be read.
bool SourceFingerprint(platform::ConfinedFolder& folder, std::string_view rel, std::uint64_t size,
                       std::uint64_t& fingerprint, std::string* reason = nullptr);

// The manifest of one export folder, as read at the start of a run and
// added to as copies complete.
class ExportManifest {
public:
    // Reads the manifest of `folder`; none there is an empty one. False, with
    // the reason, when something other than a file stands at its name or it
    // cannot be read. Read a piece at a time: what it keeps is its records,
    // whatever the file's size; a line longer than any record is skipped.
    bool Load(platform::ConfinedFolder& folder, std::string* reason = nullptr);

    // The lines Load skipped that are neither records nor comments: damaged
    // ones, too long ones, a torn last line.
    std::size_t NotUnderstood() const { return notUnderstood_; }

    // The record of the copy `copy` (host separators), if any.
    const ExportRecord* Find(const std::string& copy) const;

    // Adds (or renews) a record, one line appended to the file. False, with
    // the reason, when it cannot be written: the record is then not kept.
    bool Add(platform::ConfinedFolder& folder, const ExportRecord& record, std::string* reason = nullptr);

    // Ends the record of a copy that is no longer there.
    bool Forget(platform::ConfinedFolder& folder, const std::string& copy, std::string* reason = nullptr);

    // When lines were added, or damaged ones found: writes the file anew with
    // the records alone, less those of copies no longer in `folder`, and
    // puts it in the old one's place. Nothing else is ever replaced.
    bool Compact(platform::ConfinedFolder& folder, std::string* reason = nullptr);

    const std::map<std::string, ExportRecord>& Records() const { return records_; }

private:
    bool Append(platform::ConfinedFolder& folder, std::string line, std::string* reason);
    // The header and the line of each record, less those `drop` refuses.
    template <typename Drop>
    std::string WholeText(Drop drop);
    // Reads one line of the file (without its newline) into the records.
    void TakeLine(std::string_view line);

    std::map<std::string, ExportRecord> records_; // by the copy's name, host separators
    bool exists_ = false;       // the file is there
    bool needsNewline_ = false; // it ends in a torn line: the next line starts on a line of its own
    bool untidy_ = false;       // lines were added, or damaged ones read, since it was last written whole
    std::size_t notUnderstood_ = 0;
};

} // namespace tavrin
