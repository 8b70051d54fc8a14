#include "ChecksumFiles.h"

#include "ChecksumFileText.h"
#include "MhlHistory.h"

#include <algorithm>
#include <set>

namespace tavrin {

namespace {

// A copy as both files name it.
struct Listed {
    std::string path; // "/" between steps
    const CheckedCopy* copy = nullptr;
};

// The copies both files may name, in path order: each inside the export
// folder, none of our checksum files, none twice. The others go to
// `leftOut`, with why.
std::vector<Listed> ListedCopies(const std::vector<CheckedCopy>& copies, std::vector<LeftOutCopy>& leftOut)
{
    std::vector<Listed> listed;
    std::set<std::string> seen;
    for (const CheckedCopy& copy : copies) {
        std::string why;
        std::optional<std::string> path = ListedPath(copy.path, why);
        if (path && (*path == kChecksumFileName || *path == kMhlFolderName ||
                     path->starts_with(std::string(kMhlFolderName) + "/")))
            why = "the name of a checksum file";
        else if (path && !seen.insert(*path).second)
            why = "listed once already";
        if (!why.empty()) {
            leftOut.push_back({copy.path, std::string(kChecksumFileName), why});
            leftOut.push_back({copy.path, std::string(kMhlFolderName), why});
            continue;
        }
        listed.push_back({std::move(*path), &copy});
    }
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.path < b.path; });
    return listed;
}

// Writes the checksum file; false, with why, when it could not.
bool WriteChecksumFile(platform::ConfinedFolder& out, const std::vector<Listed>& listed,
                       std::vector<LeftOutCopy>& leftOut, std::string& reason)
{
    std::string text;
    for (const Listed& entry : listed) {
        if (const std::string_view why = XxhsumCannotName(entry.path); !why.empty()) {
            leftOut.push_back({entry.copy->path, std::string(kChecksumFileName), std::string(why)});
            continue;
        }
        text += XxhsumLine(entry.path, entry.copy->xxh3);
    }
    return out.RewriteFile(kChecksumFileName, text, &reason);
}

// Adds a generation to the ASC MHL history; its path, or empty with why.
std::string WriteMhlGeneration(platform::ConfinedFolder& out, const std::vector<Listed>& listed,
                               const ChecksumRun& run, std::vector<LeftOutCopy>& leftOut, std::string& reason)
{
    const MhlHistory history = JudgeMhlHistory(out);
    if (!history.ours) {
        reason = history.reason;
        return {};
    }
    // A file's first hash in this history is its original one, whoever
    // made the copy: a history begun now has no earlier hash to have
    // verified against.
    const bool firstGeneration = history.entries.empty();
    std::vector<MhlHash> hashes;
    for (const Listed& entry : listed) {
        const CheckedCopy& copy = *entry.copy;
        std::string why(XmlCannotHold(entry.path));
        if (why.empty() && !copy.made && !copy.verifiedFromDisk)
            why = "not hashed by this run";
        if (!why.empty()) {
            leftOut.push_back({copy.path, std::string(kMhlFolderName), why});
            continue;
        }
        hashes.push_back({entry.path, copy.size, copy.modified, copy.xxh3, copy.made || firstGeneration});
    }
    if (hashes.empty()) {
        reason = "no copy hashed by this run to list in a new generation";
        return {};
    }
    return AddMhlGeneration(out, history, hashes, run, reason);
}

} // namespace

ChecksumFilesResult WriteChecksumFiles(platform::ConfinedFolder& out, const std::vector<CheckedCopy>& copies,
                                       const ChecksumRun& run)
{
    ChecksumFilesResult result;
    const std::vector<Listed> listed = ListedCopies(copies, result.leftOut);
    std::vector<std::string> failures;

    std::string reason;
    if (WriteChecksumFile(out, listed, result.leftOut, reason))
        result.checksumFile = kChecksumFileName;
    else
        failures.push_back(std::string(kChecksumFileName) + ": " + reason);

    reason.clear();
    result.generationFile = WriteMhlGeneration(out, listed, run, result.leftOut, reason);
    if (result.generationFile.empty())
        failures.push_back("ASC MHL history not added to: " + reason);

    result.written = failures.empty();
    for (const std::string& failure : failures)
        result.reason += (result.reason.empty() ? "" : "; ") + failure;
    return result;
}

} // namespace tavrin
