#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wlk::patcher {

// Fixed set of named threads taking tasks in the order submitted.
class ThreadPool {
public:
    // Threads are named `prefix` followed by 1, 2, ...
    ThreadPool(unsigned threads, const std::string& prefix);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::future<void> submit(std::function<void()> task);
    // Submits each of `tasks` in turn, waking the threads once for all of them.
    std::vector<std::future<void>> submitAll(std::vector<std::function<void()>> tasks);
    // Like submit, but the task goes before every task submitted by submit
    // that is still waiting (and after the earlier ones submitted this way).
    std::future<void> submitFirst(std::function<void()> task);
    // Drops the tasks that have not begun; their futures report a broken promise.
    void cancelPending();
    // Waits for the running tasks and ends the threads; pending tasks still run first.
    void join();
    // Tasks submitted so far, in both ways.
    std::uint64_t submitted();
    unsigned threads() const { return unsigned(threads_.size()); }

private:
    std::future<void> enqueue(std::function<void()> task, bool first);
    void work(unsigned index, const std::string& prefix);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    std::deque<std::packaged_task<void()>> urgent_; // taken before tasks_
    bool stopping_ = false;
    std::uint64_t submitted_ = 0;
    std::vector<std::thread> threads_;
};

} // namespace wlk::patcher
