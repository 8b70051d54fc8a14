#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavrin {

// The conversion log as it grows: lines are appended one at a time and never
// edited. An observer, when set, sees every change as it happens (the window
// shows the lines, the command-line tool prints them).
class LogLines {
public:
    using Observer = std::function<void(const std::string* appended)>; // null: cleared

    void SetObserver(Observer observer) { observer_ = std::move(observer); }

    void Clear()
    {
        lines_.clear();
        if (observer_)
            observer_(nullptr);
    }
    void Append(std::string line)
    {
        lines_.push_back(std::move(line));
        if (observer_)
            observer_(&lines_.back());
    }

    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
    Observer observer_;
};

} // namespace tavrin
