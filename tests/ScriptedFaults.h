#pragma once

// A fault hook for tests: rules say which file-system calls fail, and what
// "another program" does to the disk just before a call.

#include "Platform.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

struct FaultRule {
    platform::Service service;
    std::string pathEnd; // the call's path ends with this; "" matches every path
    platform::Fault fault = platform::Fault::None;
    std::function<void(const std::string& path)> action = {}; // done before the call goes on or fails
    int times = -1;                                            // matching calls it applies to; -1: all
    int hits = 0;                                              // matching calls so far
};

// Installed while it lives.
class ScriptedFaults : public platform::FaultHook {
public:
    explicit ScriptedFaults(std::vector<FaultRule> rules) : rules_(std::move(rules)) { platform::SetFaultHook(this); }
    ~ScriptedFaults() override { platform::SetFaultHook(nullptr); }
    ScriptedFaults(const ScriptedFaults&) = delete;
    ScriptedFaults& operator=(const ScriptedFaults&) = delete;

    platform::Fault Before(platform::Service service, const std::string& path) override
    {
        for (auto& rule : rules_) {
            if (rule.service != service || rule.times == 0 || !EndsWith(path, rule.pathEnd))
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
    static bool EndsWith(const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    std::vector<FaultRule> rules_;
};

} // namespace tavrin::test
