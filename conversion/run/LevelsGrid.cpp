/*
 * Turns the takes of a levels report into a table. GridOf gives every take a key of region folder
 * and rank within its track, sorts the distinct keys into columns, then looks each key up again to
 * place the take's index. Sort and lookup share KeyLess, which must therefore tell any two
 * different keys apart.
 */
#include "LevelsGrid.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>
#include <utility>

namespace tavrin {

namespace {

// A column's key: the region folder without its separator, and which of a
// track's files bound for it this is (0 for the first).
struct ColumnKey {
    std::string folder;
    std::size_t nth = 0;
};

// Natural order: runs of digits compare by value, an empty folder comes last.
bool NaturalLess(const std::string& a, const std::string& b)
{
    // Exactly one is empty here, and a comes first only when that one is b.
    if (a.empty() != b.empty())
        return b.empty();
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
            // One digit stays, so "000" becomes "0". After this a longer run is the larger number:
            // "2" precedes "10" because 1 < 2, and no run is too long to compare.
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    // "001" and "1" tie up to here. Plain order separates them; left equal, they could mix in the
    // sort and GridOf could look up the wrong column.
    return a < b;
}

bool KeyLess(const ColumnKey& a, const ColumnKey& b)
{
    if (a.folder != b.folder)
        return NaturalLess(a.folder, b.folder);
    return a.nth < b.nth;
}

std::string FolderName(std::string folder)
{
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

std::string ColumnTitle(const ColumnKey& key)
{
    std::string title = key.folder.empty() ? "?" : key.folder;
    if (key.nth > 0)
        title += " (" + std::to_string(key.nth + 1) + ")";
    return title;
}

} // namespace

LevelsGrid GridOf(const LevelsReport& report)
{
    // Every track's takes with their keys, then the keys in order.
    std::vector<std::vector<ColumnKey>> keys(report.tracks.size());
    std::vector<ColumnKey> all;
    for (std::size_t t = 0; t < report.tracks.size(); ++t) {
        // Starts afresh for each track, so the first file of any track for a folder has rank 0 and
        // shares that column.
        std::map<std::string, std::size_t> seen;
        for (const TakeReport& take : report.tracks[t].takes) {
            std::string folder = FolderName(take.file.regionFolder);
            const std::size_t nth = seen[folder]++;
            keys[t].push_back({folder, nth});
            all.push_back({std::move(folder), nth});
        }
    }
    std::sort(all.begin(), all.end(), KeyLess);
    all.erase(std::unique(all.begin(), all.end(),
                          [](const ColumnKey& a, const ColumnKey& b) { return a.folder == b.folder && a.nth == b.nth; }),
              all.end());

    LevelsGrid grid;
    for (const ColumnKey& key : all)
        grid.columns.push_back(ColumnTitle(key));
    grid.cells.assign(report.tracks.size(), std::vector<std::size_t>(all.size(), LevelsGrid::kNoTake));
    for (std::size_t t = 0; t < keys.size(); ++t)
        for (std::size_t k = 0; k < keys[t].size(); ++k) {
            // Finds the key itself, since every key in keys also went into all. k is the take's
            // index because keys[t] was filled in take order.
            const auto at = std::lower_bound(all.begin(), all.end(), keys[t][k], KeyLess);
            grid.cells[t][static_cast<std::size_t>(at - all.begin())] = k;
        }
    return grid;
}

} // namespace tavrin
