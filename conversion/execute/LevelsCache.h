#pragma once

// The levels of takes already read, kept in the user's cache folder (never
// on the card), so that a second look at a project reads no audio. An entry
// is one small file per take, named by the file's identity and holding the
// key it was read under: the file's identity (device and inode where the
// system has them), its size, its modification time and its fingerprint
// (SourceFingerprint). An entry is used only when its format, its checksum
// and its whole key match: anything else (a damaged, truncated, planted or
// stale entry) is ignored and the audio read again. Entries are written
// whole (a temporary file renamed over the name), and the oldest go once
// the folder holds more than its limit.

#include "ConfinedFolder.h"
#include "Levels.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

// The cache's bound unless a caller sets another.
inline constexpr std::uint64_t kLevelsCacheLimit = 64u << 20;

// The entries' format; a reader of another one ignores them.
inline constexpr int kLevelsCacheVersion = 1;

// Which file, as it was when its levels were read.
struct LevelsKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;  // 0 where the system gives none: `path` tells the file then
    std::string path;         // its absolute path
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since 1970
    std::uint64_t fingerprint = 0;

    bool operator==(const LevelsKey&) const = default;
};

// The key of the file `rel` of `folder` that Examine found as `entry`
// (taking its fingerprint). False, with the reason, when it cannot be read.
bool LevelsKeyOf(platform::ConfinedFolder& folder, const std::string& rel, const platform::Entry& entry,
                 LevelsKey& key, std::string* reason = nullptr);

// The cache folder in the user's cache: <UserCacheFolder>tavrin/levels/,
// with the host's separators. Empty when the environment names no cache.
std::string DefaultLevelsCacheFolder();

// An entry's name and text, and the levels an entry's text holds for `key`
// (none when the text is not a whole, unchanged entry of this key).
std::string LevelsEntryName(const LevelsKey& key);
std::string LevelsEntryText(const LevelsKey& key, const audio::TakeLevels& levels);
std::optional<audio::TakeLevels> ParseLevelsEntry(const std::string& text, const LevelsKey& key);

class LevelsCache {
public:
    // Opens the cache folder `folder`, made (with the folders above it)
    // when missing. False, with the reason: the levels are then read
    // without a cache.
    bool Open(const std::string& folder, std::uint64_t limitBytes = kLevelsCacheLimit, std::string* reason = nullptr);
    bool IsOpen() const { return open_; }

    // The levels kept for `key`, when a valid entry holds them.
    std::optional<audio::TakeLevels> Find(const LevelsKey& key);
    // Keeps `levels` for `key`, over any entry of its name. False, with the
    // reason.
    bool Store(const LevelsKey& key, const audio::TakeLevels& levels, std::string* reason = nullptr);
    // Removes the oldest entries (by modification time) until those left
    // hold no more than the limit; returns how many went.
    std::size_t Trim();

    // Removes every entry of the cache folder `folder` (and the temporary
    // files of an entry being written), nothing else; a missing folder
    // holds none. False, with the reason, when the folder cannot be read.
    static bool Clear(const std::string& folder, std::size_t& removed, std::string* reason = nullptr);

private:
    platform::ConfinedFolder folder_;
    std::uint64_t limit_ = kLevelsCacheLimit;
    bool open_ = false;
};

} // namespace tavrin
