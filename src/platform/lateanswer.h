#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace wlk::platform {

// One answer handed from the thread that computes it to a caller who waits
// for it only a while. Once the caller has given up, the answer stays with
// the thread that computed it, which hands it on some other way.
template <typename T> class LateAnswer {
public:
    // Takes `value` (moving from it) when the caller still waits or has yet
    // to wait; false, with `value` untouched, when the caller has given up.
    bool deliver(T& value)
    {
        std::scoped_lock lock(mutex_);
        if (abandoned_)
            return false;
        value_ = std::move(value);
        ready_.notify_all();
        return true;
    }

    // The answer, once it comes within `patience`; otherwise nothing, and
    // every later deliver() is refused.
    std::optional<T> waitFor(std::chrono::milliseconds patience)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, patience, [&] { return value_.has_value(); })) {
            abandoned_ = true;
            return std::nullopt;
        }
        return std::move(value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<T> value_;
    bool abandoned_ = false;
};

} // namespace wlk::platform
