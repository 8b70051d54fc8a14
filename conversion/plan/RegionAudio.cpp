#include "RegionAudio.h"

#include "ByteSource.h"
#include "Files.h"
#include "Plan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

namespace tavrin {

namespace {

// The last step of a relative path.
std::string_view NameOf(const std::string& rel)
{
    const auto end = rel.rfind(platform::kSeparator);
    return end == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(end + 1);
}

// Header reads go to several threads only for this many files each: a small
// project is read on the caller's thread, in order.
constexpr std::size_t kFilesPerThread = 128;
constexpr std::size_t kMostThreads = 8;

// The facts of the file at `rel`, when a file stands there.
bool ReadAt(platform::ConfinedFolder& folder, const std::string& rel, std::optional<RegionAudio>& audio)
{
    platform::Entry entry;
    if (rel.empty() || folder.Examine(rel, entry) != platform::Examined::Ok ||
        entry.type != platform::EntryType::File)
        return false;
    audio::FolderSource source(folder, rel, entry.size);
    if (auto facts = audio::ReadAudioFacts(source, NameOf(rel)))
        audio = RegionAudio{*facts};
    return true;
}

} // namespace

std::string RegionFolderOf(const Plan& plan, const Action& action)
{
    return FolderOf(plan.operation == Operation::Restore ? action.from : action.to);
}

void AddAudioFacts(Plan& plan, platform::ConfinedFolder& folder, std::size_t regionFiles)
{
    const std::size_t end = std::min(regionFiles, plan.actions.size());
    std::vector<Action*> files;
    for (std::size_t i = 0; i < end; ++i)
        if (plan.actions[i].kind == ActionKind::Move)
            files.push_back(&plan.actions[i]);
    const auto read = [](platform::ConfinedFolder& at, Action& action) {
        action.audio.reset();
        if (!ReadAt(at, action.from, action.audio) && action.status == ActionStatus::AlreadyInPlace)
            ReadAt(at, action.to, action.audio);
    };
    // Each header is a few system calls (open, read, close) that wait on the
    // file system, not on the processor: many files are read by a few
    // threads at once, each through a folder of its own alongside this one.
    const std::size_t threads =
        files.size() < kFilesPerThread ? 1
                                       : std::min<std::size_t>({kMostThreads, files.size() / kFilesPerThread,
                                                                std::max(2u, std::thread::hardware_concurrency())});
    // The caller's thread reads with `folder`, each other one with its own.
    std::vector<std::unique_ptr<platform::ConfinedFolder>> alongside;
    for (std::size_t t = 1; t < threads; ++t) {
        auto other = std::make_unique<platform::ConfinedFolder>();
        if (!other->OpenAlongside(folder))
            break;
        alongside.push_back(std::move(other));
    }
    std::atomic<std::size_t> next {0};
    const auto work = [&](platform::ConfinedFolder& at) {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
            read(at, *files[i]);
    };
    std::vector<std::exception_ptr> failures(alongside.size());
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < alongside.size(); ++t)
        workers.emplace_back([&, t] {
            try {
                work(*alongside[t]);
            } catch (...) {
                failures[t] = std::current_exception();
                next = files.size(); // the others stop too
            }
        });
    std::exception_ptr failure;
    try {
        work(folder);
    } catch (...) {
        failure = std::current_exception();
        next = files.size();
    }
    for (std::thread& worker : workers)
        worker.join();
    for (const std::exception_ptr& other : failures)
        if (!failure)
            failure = other;
    if (failure)
        std::rethrow_exception(failure);
    // Region folders by name; files of each in plan order.
    std::map<std::string, std::vector<RegionAudio*>> folders;
    for (Action* action : files)
        if (action->audio)
            folders[RegionFolderOf(plan, *action)].push_back(&*action->audio);
    for (const auto& [name, audio] : folders)
        FlagOddOnes(audio);
}

void FlagOddOnes(const std::vector<RegionAudio*>& folder)
{
    std::vector<RegionAudio*> files;
    for (RegionAudio* file : folder)
        if (file && file->facts.header != audio::HeaderState::Unreadable && file->facts.sampleRate != 0)
            files.push_back(file);
    if (files.size() < 2)
        return;
    // The most common rate; of equally common ones, the one met first.
    std::unordered_map<std::uint32_t, std::size_t> counts;
    for (const RegionAudio* file : files)
        ++counts[file->facts.sampleRate];
    std::uint32_t rate = files.front()->facts.sampleRate;
    for (const RegionAudio* file : files)
        if (counts[file->facts.sampleRate] > counts[rate])
            rate = file->facts.sampleRate;
    std::vector<double> lengths;
    for (RegionAudio* file : files) {
        file->otherRate = file->facts.sampleRate != rate;
        lengths.push_back(file->facts.Seconds());
    }
    // The median: with an even count, the mean of the middle two, so that of
    // two files that disagree both are flagged.
    std::sort(lengths.begin(), lengths.end());
    const std::size_t middle = lengths.size() / 2;
    const double median =
        lengths.size() % 2 == 1 ? lengths[middle] : (lengths[middle - 1] + lengths[middle]) / 2.0;
    for (RegionAudio* file : files) {
        file->otherLength = std::fabs(file->facts.Seconds() - median) > kLengthTolerance;
        file->folderRate = rate;
        file->folderSeconds = median;
    }
}

AudioSummary SummariseAudio(const std::vector<Action>& actions, std::size_t end)
{
    AudioSummary summary;
    for (std::size_t i = 0; i < actions.size() && i < end; ++i) {
        if (!actions[i].audio)
            continue;
        const RegionAudio& audio = *actions[i].audio;
        ++summary.files;
        summary.flagged += audio.Flagged();
        summary.unfinished += audio.facts.header == audio::HeaderState::Unfinished;
        summary.unreadable += audio.facts.header == audio::HeaderState::Unreadable;
        summary.otherRate += audio.otherRate;
        summary.otherLength += audio.otherLength;
    }
    return summary;
}

std::string AudioSummaryText(const AudioSummary& summary)
{
    if (summary.flagged == 0)
        return {};
    std::string text = std::to_string(summary.flagged) + (summary.flagged == 1 ? " region file" : " region files") +
                       " to look at:";
    const char* comma = " ";
    const auto part = [&](std::size_t count, const char* what) {
        if (count == 0)
            return;
        text.append(comma).append(std::to_string(count)).append(" ").append(what);
        comma = ", ";
    };
    part(summary.unfinished, summary.unfinished == 1 ? "unfinished header" : "unfinished headers");
    part(summary.unreadable, summary.unreadable == 1 ? "unreadable header" : "unreadable headers");
    part(summary.otherRate, "other sample rate");
    part(summary.otherLength, summary.otherLength == 1 ? "other length" : "other lengths");
    return text;
}

std::string DurationText(double seconds)
{
    if (!(seconds > 0))
        seconds = 0;
    const auto tenths = static_cast<unsigned long long>(std::floor(seconds * 10.0));
    const unsigned long long total = tenths / 10;
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu", total / 3600, total / 60 % 60, total % 60,
                  tenths % 10);
    return text;
}

std::string AudioNoteText(const RegionAudio& audio)
{
    std::string text(audio::HeaderText(audio.facts.header));
    if (audio.otherRate)
        text += ", other sample rate";
    if (audio.otherLength)
        text += ", other length";
    return text;
}

} // namespace tavrin
