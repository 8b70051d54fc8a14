#pragma once

// What a project folder or an export's copy holds of the recordings: its
// tree as snapshots show it, without the files a run reads or writes by
// design (the project file, the logs, an export's record of its copies).

#include "ChecksumFiles.h"
#include "ExportManifest.h"
#include "GigSheetHtml.h"
#include "TestSupport.h"

#include <string>
#include <string_view>

namespace tavrin::test {

// How the names of the logs begin: those of every kind of run, and those
// of a conversion and of an export alone.
inline constexpr std::string_view kAnyLogPrefix = "Tavrin-Converter-";
inline constexpr std::string_view kConversionLogPrefix = "Tavrin-Converter-Logfile ";
inline constexpr std::string_view kExportLogPrefix = "Tavrin-Converter-Export-Logfile ";

// `tree` without the entries whose path begins with `logPrefix`: the logs
// a run wrote into the top of the folder.
inline TreeSnapshot WithoutLogs(TreeSnapshot tree, std::string_view logPrefix)
{
    std::erase_if(tree, [logPrefix](const auto& entry) { return entry.first.starts_with(logPrefix); });
    return tree;
}

// The recordings of the project folder `folder`: its tree without the
// project file and the logs whose names begin with `logPrefix` (by default
// every run's).
inline TreeSnapshot Recordings(const fs::path& folder, std::string_view logPrefix = kAnyLogPrefix)
{
    TreeSnapshot tree = WithoutLogs(SnapshotTree(folder), logPrefix);
    tree.erase("project.xml");
    return tree;
}

// The copies an export made in `folder`: its tree without the export's
// logs, its record of its copies, its checksum files and its gig sheet.
inline TreeSnapshot ExportedCopies(const fs::path& folder)
{
    TreeSnapshot tree = WithoutLogs(SnapshotTree(folder), kExportLogPrefix);
    tree.erase(std::string(kExportManifestName));
    tree.erase(std::string(kChecksumFileName));
    tree.erase(std::string(kGigSheetName));
    for (auto it = tree.begin(); it != tree.end();)
        it = it->first.rfind("ascmhl/", 0) == 0 ? tree.erase(it) : std::next(it);
    return tree;
}

} // namespace tavrin::test
