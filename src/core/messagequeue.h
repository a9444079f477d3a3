#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace wlk {

// Unbounded first-in-first-out queue for any number of putting and taking
// threads. put never blocks; get either waits without limit or, in its
// non-waiting form, gives nothing when the queue is empty.
template <typename T> class MessageQueue {
public:
    void put(T value)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        nonEmpty_.notify_one();
    }

    T get()
    {
        std::unique_lock lock(mutex_);
        nonEmpty_.wait(lock, [this] { return !items_.empty(); });
        return popFront();
    }

    std::optional<T> get_nowait()
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        return popFront();
    }

    bool empty() const
    {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    T popFront()
    {
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable nonEmpty_;
    std::deque<T> items_;
};

} // namespace wlk
