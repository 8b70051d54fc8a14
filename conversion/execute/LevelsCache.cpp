/*
 * Finds, stores and prunes measured levels as JSON files in one folder. A caller builds a key with
 * LevelsKeyOf and passes it to Find; after a miss it measures the audio and hands the result to
 * Store, under the same key. The entry's file name comes from the take's identity alone, while its
 * text holds the whole key, so a changed take still leads to its old entry, which ParseLevelsEntry
 * then turns down. Find, Store and Trim do nothing until Open has succeeded, whereas Clear opens
 * the folder for itself.
 */
#include "LevelsCache.h"

#include "ExportManifest.h"
#include "Files.h"
#include "StreamHash.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tavrin {

namespace {

constexpr const char* kFormatName = "tavrin-levels";
// IsEntryName knows entries by this prefix and suffix: if either changes, Trim and Clear pass over
// the entries written before.
constexpr std::string_view kEntryPrefix = "levels-";
constexpr std::string_view kEntrySuffix = ".json";
// No entry of ours comes near this: a larger file is not read.
constexpr std::size_t kMostEntryBytes = 16u << 20;

// Pads to 16 digits, so 255 gives 00000000000000ff. IsEntryName counts on that fixed width; the
// 17th char is the closing null.
std::string Hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

std::uint64_t HashOf(std::string_view bytes)
{
    StreamHash hash;
    hash.Add(bytes.data(), bytes.size());
    return hash.Digest();
}

// Goes by length, beginning and end: 7 + 16 + 5 = 28 characters. Trim and Clear delete by this
// test, so it decides which files they may touch.
bool IsEntryName(std::string_view name)
{
    return name.size() == kEntryPrefix.size() + 16 + kEntrySuffix.size() && name.starts_with(kEntryPrefix) &&
           name.ends_with(kEntrySuffix);
}

// Serves both for writing an entry and for comparing it later. A field added to LevelsKey must be
// added here too, or a difference in it goes unnoticed.
nlohmann::json KeyJson(const LevelsKey& key)
{
    return {{"device", key.device},     {"inode", key.inode},       {"path", key.path},
            {"size", key.size},         {"modified", key.modified}, {"fingerprint", key.fingerprint}};
}

nlohmann::json LevelsJson(const audio::TakeLevels& levels)
{
    nlohmann::json channels = nlohmann::json::array();
    for (const audio::ChannelLevels& channel : levels.channels) {
        // Pairs are laid flat to keep the text short: (-0.5, 0.25) and (-1, 1) become four numbers
        // in a row, which LevelsOf takes two at a time.
        nlohmann::json overview = nlohmann::json::array();
        for (const audio::MinMax& pair : channel.overview) {
            overview.push_back(pair.min);
            overview.push_back(pair.max);
        }
        channels.push_back({{"peak", channel.peak},
                            {"rms", channel.rms},
                            {"fullScale", channel.fullScaleSamples},
                            {"clipped", channel.clippedSamples},
                            {"over", channel.overSamples},
                            {"overview", std::move(overview)}});
    }
    return {{"sampleRate", levels.sampleRate},
            {"frames", levels.frames},
            {"silent", levels.silent},
            {"channels", std::move(channels)}};
}

// The levels of `json`; throws nlohmann::json's exceptions where a value
// is missing or of another type.
audio::TakeLevels LevelsOf(const nlohmann::json& json)
{
    audio::TakeLevels levels;
    levels.sampleRate = json.at("sampleRate").get<std::uint32_t>();
    levels.frames = json.at("frames").get<std::uint64_t>();
    levels.silent = json.at("silent").get<bool>();
    for (const nlohmann::json& entry : json.at("channels")) {
        audio::ChannelLevels channel;
        channel.peak = entry.at("peak").get<double>();
        channel.rms = entry.at("rms").get<double>();
        channel.fullScaleSamples = entry.at("fullScale").get<std::uint64_t>();
        channel.clippedSamples = entry.at("clipped").get<std::uint64_t>();
        channel.overSamples = entry.at("over").get<std::uint64_t>();
        const nlohmann::json& overview = entry.at("overview");
        // An odd count would leave a min without its max. The library's own exception type is
        // thrown so that the one catch in ParseLevelsEntry turns this into a miss as well.
        if (overview.size() % 2 != 0 || overview.size() > 2 * audio::kMaxOverviewPairs)
            throw nlohmann::json::other_error::create(501, "overview", nullptr);
        for (std::size_t i = 0; i < overview.size(); i += 2)
            channel.overview.push_back({overview[i].get<float>(), overview[i + 1].get<float>()});
        levels.channels.push_back(std::move(channel));
    }
    return levels;
}

} // namespace

bool LevelsKeyOf(platform::ConfinedFolder& folder, const std::string& rel, const platform::Entry& entry,
                 LevelsKey& key, std::string* reason)
{
    // Cleared first, so that nothing of an earlier file stays in a reused key. After a false
    // return the other fields are filled but the fingerprint cannot be relied on.
    key = LevelsKey();
    key.device = entry.device;
    key.inode = entry.inode;
    // Joined with nothing between, so this counts on Path() ending in a separator.
    key.path = folder.Path() + rel;
    key.size = entry.size;
    key.modified = entry.modified;
    return SourceFingerprint(folder, rel, entry.size, key.fingerprint, reason);
}

std::string DefaultLevelsCacheFolder()
{
    const std::string base = platform::UserCacheFolder();
    // The empty result is passed on as it is: Open refuses it and gives the reason.
    if (base.empty())
        return {};
    return base + "tavrin" + platform::kSeparator + "levels" + platform::kSeparator;
}

// Device 5 and inode 42 give the identity "5:42"; the "path:" prefix keeps identities made from a
// path apart from those. Should two identities hash alike, they share one name and the later Store
// wins, but the key in the text keeps one from being read as the other.
std::string LevelsEntryName(const LevelsKey& key)
{
    // The file's identity alone: a file read again after a change replaces
    // its entry rather than adding one.
    const std::string identity = key.inode != 0 ? std::to_string(key.device) + ":" + std::to_string(key.inode)
                                                : "path:" + key.path;
    return std::string(kEntryPrefix) + Hex(HashOf(identity)) + std::string(kEntrySuffix);
}

std::string LevelsEntryText(const LevelsKey& key, const audio::TakeLevels& levels)
{
    nlohmann::json body = {{"key", KeyJson(key)}, {"levels", LevelsJson(levels)}};
    // Taken over key and levels only, before they are moved into the entry below. ParseLevelsEntry
    // rebuilds the same two-member object and dumps it again; this works because the library's
    // default objects keep their members sorted by name, whatever their order in the file.
    const std::string check = Hex(HashOf(body.dump()));
    nlohmann::json entry = {{"format", kFormatName}, {"version", kLevelsCacheVersion}, {"check", check}};
    entry["key"] = std::move(body["key"]);
    entry["levels"] = std::move(body["levels"]);
    return entry.dump() + "\n";
}

std::optional<audio::TakeLevels> ParseLevelsEntry(const std::string& text, const LevelsKey& key)
{
    // The last argument turns exceptions off: broken JSON comes back as a discarded value.
    const nlohmann::json entry = nlohmann::json::parse(text, nullptr, false);
    if (entry.is_discarded() || !entry.is_object())
        return std::nullopt;
    try {
        if (entry.at("format") != kFormatName || entry.at("version") != kLevelsCacheVersion)
            return std::nullopt;
        const nlohmann::json body = {{"key", entry.at("key")}, {"levels", entry.at("levels")}};
        if (entry.at("check").get<std::string>() != Hex(HashOf(body.dump())))
            return std::nullopt;
        // The checksum has shown that the text is whole; this shows that it belongs to the file as
        // it is now. A take with the same identity and size but a new modification time fails
        // here.
        if (entry.at("key") != KeyJson(key))
            return std::nullopt;
        return LevelsOf(entry.at("levels"));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool LevelsCache::Open(const std::string& folder, std::uint64_t limitBytes, std::string* reason)
{
    // Reset first, so that a failed second Open leaves the cache closed rather than working on the
    // earlier folder.
    open_ = false;
    limit_ = limitBytes;
    if (folder.empty()) {
        if (reason)
            *reason = "no cache folder: neither XDG_CACHE_HOME nor HOME (LOCALAPPDATA on Windows) is set";
        return false;
    }
    // Only this user reads what it holds. The reason is told only of a
    // failure: making the folders tries and fails on the way.
    std::string why;
    open_ = platform::CreateFolders(folder, 0700, &why) && folder_.Open(folder, &why);
    if (!open_ && reason)
        *reason = why;
    return open_;
}

std::optional<audio::TakeLevels> LevelsCache::Find(const LevelsKey& key)
{
    if (!open_)
        return std::nullopt;
    const std::string name = LevelsEntryName(key);
    platform::Entry entry;
    if (folder_.Examine(name, entry) != platform::Examined::Ok || entry.type != platform::EntryType::File ||
        entry.size > kMostEntryBytes)
        return std::nullopt;
    std::string text;
    bool tooLong = false;
    // The file may have grown since Examine gave its size, so the bound is checked again for each
    // piece as it arrives.
    const bool read = folder_.Read(name, [&](const char* data, std::size_t size) {
        if (text.size() + size > kMostEntryBytes)
            tooLong = true;
        else
            text.append(data, size);
    });
    if (!read || tooLong)
        return std::nullopt;
    return ParseLevelsEntry(text, key);
}

// Does not look at the limit: the folder may grow past it until Trim is called.
bool LevelsCache::Store(const LevelsKey& key, const audio::TakeLevels& levels, std::string* reason)
{
    if (!open_)
        return false;
    return folder_.RewriteFile(LevelsEntryName(key), LevelsEntryText(key, levels), reason);
}

// Age runs from when an entry was written, as Find does not renew it. With a limit of 100 and
// entries of 60, 50 and 30 from oldest to newest, the total is 140; removing the first leaves 80
// and the loop stops.
std::size_t LevelsCache::Trim()
{
    if (!open_)
        return 0;
    struct Kept {
        std::string name;
        std::uint64_t size;
        std::int64_t modified;
    };
    std::vector<platform::ConfinedFolder::Listed> listed;
    if (folder_.List("", listed) != platform::Examined::Ok)
        return 0;
    std::vector<Kept> entries;
    std::uint64_t total = 0;
    for (const auto& item : listed) {
        platform::Entry entry;
        // Files that are not entries are neither counted towards the total nor removed.
        if (!IsEntryName(item.name) || folder_.Examine(item.name, entry) != platform::Examined::Ok ||
            entry.type != platform::EntryType::File)
            continue;
        entries.push_back({item.name, entry.size, entry.modified});
        total += entry.size;
    }
    std::sort(entries.begin(), entries.end(), [](const Kept& a, const Kept& b) {
        // The name settles equal times, so the order does not depend on how the folder was listed.
        return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
    });
    std::size_t removed = 0;
    for (const Kept& entry : entries) {
        if (total <= limit_)
            break;
        // An entry that cannot be removed stays in the total, so the next oldest goes in its
        // place.
        if (folder_.RemoveFile(entry.name)) {
            total -= entry.size;
            ++removed;
        }
    }
    return removed;
}

bool LevelsCache::Clear(const std::string& folder, std::size_t& removed, std::string* reason)
{
    removed = 0;
    std::error_code error;
    // Tested before opening, since Open would report a missing folder as a failure, while here
    // there is simply nothing to remove.
    if (folder.empty() || !std::filesystem::exists(platform::PathOf(folder), error))
        return true;
    platform::ConfinedFolder cache;
    if (!cache.Open(folder, reason))
        return false;
    // Leftover temporaries do not pass IsEntryName, so they go separately, and they count in
    // `removed` too.
    removed += cache.RemoveLeftoverTemporaries("");
    std::vector<platform::ConfinedFolder::Listed> listed;
    if (cache.List("", listed, reason) != platform::Examined::Ok)
        return false;
    for (const auto& item : listed)
        if (IsEntryName(item.name) && cache.RemoveFile(item.name))
            ++removed;
    return true;
}

} // namespace tavrin
