#pragma once

// A fault hook for tests: rules say which file-system calls fail, and what
// "another program" does to the disk just before a call.

#include "Platform.h"
#ifdef _WIN32
#include "WindowsSupport.h"
#else
#include "PosixSupport.h"
#endif

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

struct FaultRule {
    platform::Service service;
    std::string pathEnd; // the call's path ends with this ("/" matches any separator); "" matches every path
    platform::Fault fault = platform::Fault::None;
    std::function<void(const std::string& path)> action = {}; // done before the call goes on or fails
    int times = -1;                                            // matching calls it applies to; -1: all
    int hits = 0;                                              // matching calls so far
};

// The reason the platform layer gives when the system fails a call with
// `fault`: the C library's text for the matching errno value on POSIX
// systems, the system's message on Windows.
inline std::string ReasonFor(platform::Fault fault)
{
#ifdef _WIN32
    return platform::windows::SystemMessage(platform::windows::ErrorOf(fault));
#else
    return platform::posix::SystemMessage(platform::posix::ErrnoOf(fault));
#endif
}

// The reason given for a file name longer than the file system holds.
inline std::string NameTooLongReason()
{
#ifdef _WIN32
    return platform::windows::SystemMessage(ERROR_FILENAME_EXCED_RANGE);
#else
    return platform::posix::SystemMessage(ENAMETOOLONG);
#endif
}

// Installed while it lives.
class ScriptedFaults : public platform::FaultHook {
public:
    explicit ScriptedFaults(std::vector<FaultRule> rules) : rules_(std::move(rules)) { platform::SetFaultHook(this); }
    ~ScriptedFaults() override { platform::SetFaultHook(nullptr); }
    ScriptedFaults(const ScriptedFaults&) = delete;
    ScriptedFaults& operator=(const ScriptedFaults&) = delete;

    platform::Fault Before(platform::Service service, const std::string& path) override
    {
        // The export reads a source and its copy on two threads at once.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto& rule : rules_) {
            if (rule.service != service || rule.times == 0 || !EndsWith(Generic(path), rule.pathEnd))
                continue;
            if (rule.times > 0)
                --rule.times;
            ++rule.hits;
            if (rule.action)
                rule.action(path);
            return rule.fault;
        }
        return platform::Fault::None;
    }

    const std::vector<FaultRule>& Rules() const { return rules_; }

    // True when every rule met at least one call: a rule never met would
    // make a test pass without testing anything.
    bool AllRulesHit() const
    {
        for (const auto& rule : rules_)
            if (rule.hits == 0)
                return false;
        return true;
    }

private:
    // The path with "/" between its steps, as the rules write it.
    static std::string Generic(std::string path)
    {
        if constexpr (platform::kSeparator != '/')
            for (char& c : path)
                if (c == platform::kSeparator)
                    c = '/';
        return path;
    }

    static bool EndsWith(const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    std::vector<FaultRule> rules_;
    std::mutex mutex_;
};

// A run stopped dead at a file-system call, as a killed process would be:
// thrown by a hook, it leaves everything on disk as it was at that moment.
struct Killed {};

// The file system of a memory card as Linux often mounts it (exFAT or FAT
// through FUSE): no never-replacing rename and no hard links. The kernel
// answers "exists" for a taken target before the file system can refuse the
// never-replacing flag, "invalid argument" otherwise; a hard link is not
// permitted. With `killAt` > 0 the run is killed (Killed thrown) before the
// killAt-th call the platform layer makes.
class FuseLikeCard : public platform::FaultHook {
public:
    explicit FuseLikeCard(int killAt = 0) : killAt_(killAt) { platform::SetFaultHook(this); }
    ~FuseLikeCard() override { platform::SetFaultHook(nullptr); }
    FuseLikeCard(const FuseLikeCard&) = delete;
    FuseLikeCard& operator=(const FuseLikeCard&) = delete;

    platform::Fault Before(platform::Service service, const std::string& path) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (++calls_ == killAt_)
            throw Killed {};
        switch (service) {
        case platform::Service::Rename: {
            std::error_code ec;
            const bool taken = std::filesystem::symlink_status(std::filesystem::path(std::u8string(path.begin(), path.end())), ec).type() !=
                               std::filesystem::file_type::not_found && !ec;
            return taken ? platform::Fault::Exists : platform::Fault::NotSupported;
        }
        case platform::Service::Link: return platform::Fault::NoHardLinks;
        default: return platform::Fault::None;
        }
    }

    // The calls made so far.
    int Calls() const { return calls_; }

private:
    int killAt_;
    int calls_ = 0;
    std::mutex mutex_;
};

} // namespace tavrin::test
