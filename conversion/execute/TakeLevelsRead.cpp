/*
 * Gets one file's levels in three stages: examine the file, look for a kept result under a key
 * made from that examination, and only then read the audio. The entry from the first stage serves
 * the key, the read and the final comparison.
 */
#include "TakeLevelsRead.h"

#include "ByteSource.h"

namespace tavrin {

TakeLevelsRead ReadTakeLevels(platform::ConfinedFolder& folder, const std::string& rel, LevelsCache& cache,
                              const audio::LevelsOptions& options)
{
    TakeLevelsRead out;
    platform::Entry entry;
    std::string reason;
    // The examination can succeed on something that is not a file and leave no reason; the fixed
    // text then stands in.
    if (folder.Examine(rel, entry, &reason) != platform::Examined::Ok ||
        entry.type != platform::EntryType::File) {
        out.why = reason.empty() ? audio::kLevelsReadFailed : reason;
        return out;
    }
    out.bytes = entry.size;
    LevelsKey key;
    // Without a key the cache is neither searched nor written.
    const bool keyed = cache.IsOpen() && LevelsKeyOf(folder, rel, entry, key);
    if (keyed)
        if (auto kept = cache.Find(key)) {
            out.status = audio::LevelsStatus::Read;
            out.levels = std::move(*kept);
            out.fromCache = true;
            return out;
        }
    audio::FolderSource source(folder, rel, entry.size);
    audio::LevelsResult result = audio::ReadLevels(source, options);
    out.status = result.status;
    // For a failed read, a reason the source recorded goes before the reader's.
    out.why = result.status == audio::LevelsStatus::NotRead && !source.reason.empty() ? source.reason : result.why;
    out.levels = std::move(result.levels);
    if (out.status != audio::LevelsStatus::Read || !keyed)
        return out;
    // Kept only when the file is still the one whose key was taken: one
    // written to while it was read would be remembered wrongly.
    platform::Entry after;
    if (folder.Examine(rel, after) == platform::Examined::Ok && after.size == entry.size &&
        after.modified == entry.modified && after.inode == entry.inode && after.device == entry.device)
        cache.Store(key, out.levels);
    return out;
}

} // namespace tavrin
