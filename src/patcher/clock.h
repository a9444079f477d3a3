#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace wlk::patcher {

// The monotonic clock of a run, in seconds: the steady clock unless a test gives another.
class Clock {
public:
    explicit Clock(std::function<double()> source = {})
        : source_(std::move(source))
    {
    }
    double now() const
    {
        if (source_)
            return source_();
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

private:
    std::function<double()> source_;
};

} // namespace wlk::patcher
