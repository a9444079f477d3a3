/*
 * Runs queued tasks on a fixed set of threads. A submitted task is wrapped in a packaged_task,
 * queued under mutex_ and announced through wake_; a worker moves it out under the same lock and
 * runs it unlocked, so tasks may themselves submit more. The lock guards both queues, the stop
 * flag and the count, but not threads_.
 */
#include "patcher/threadpool.h"

#include "platform/system.h"

namespace wlk::patcher {

ThreadPool::ThreadPool(unsigned threads, const std::string& prefix)
{
    threads_.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this, i, prefix] { work(i + 1, prefix); });
    } catch (...) {
        // The destructor does not run for a half-built pool: end the threads already started.
        join();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    join();
}

std::future<void> ThreadPool::submit(std::function<void()> task)
{
    return enqueue(std::move(task), false);
}

std::vector<std::future<void>> ThreadPool::submitAll(std::vector<std::function<void()>> tasks)
{
    std::vector<std::packaged_task<void()>> packaged;
    std::vector<std::future<void>> results;
    packaged.reserve(tasks.size());
    results.reserve(tasks.size());
    for (auto& task : tasks) {
        packaged.emplace_back(std::move(task));
        // Taken before the task is queued, as a worker may move the task away once the lock is
        // released.
        results.push_back(packaged.back().get_future());
    }
    {
        std::lock_guard lock(mutex_);
        for (auto& task : packaged)
            tasks_.push_back(std::move(task));
        submitted_ += packaged.size();
    }
    wake_.notify_all();
    return results;
}

std::future<void> ThreadPool::submitFirst(std::function<void()> task)
{
    return enqueue(std::move(task), true);
}

std::future<void> ThreadPool::enqueue(std::function<void()> task, bool first)
{
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> result = packaged.get_future();
    {
        std::lock_guard lock(mutex_);
        (first ? urgent_ : tasks_).push_back(std::move(packaged));
        ++submitted_;
    }
    wake_.notify_one();
    return result;
}

void ThreadPool::cancelPending()
{
    // Declared outside the locked block so that the dropped tasks, with whatever they captured,
    // are destroyed after the lock is released.
    std::deque<std::packaged_task<void()>> dropped;
    std::deque<std::packaged_task<void()>> droppedUrgent;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
        droppedUrgent.swap(urgent_);
    }
}

std::uint64_t ThreadPool::submitted()
{
    std::lock_guard lock(mutex_);
    return submitted_;
}

void ThreadPool::join()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    // Leaves a later call, such as the destructor's after an explicit join, nothing to wait for.
    threads_.clear();
}

void ThreadPool::work(unsigned index, const std::string& prefix)
{
    platform::setCurrentThreadName(prefix + std::to_string(index));
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !urgent_.empty() || !tasks_.empty(); });
            // When stopping_ ends the wait, both queues must be empty before the worker returns:
            // an empty urgent_ selects tasks_, which is then tested.
            auto& queue = urgent_.empty() ? tasks_ : urgent_;
            if (queue.empty())
                return;
            task = std::move(queue.front());
            queue.pop_front();
        }
        // An exception from the task is stored in its future and does not end the thread.
        task();
    }
}

} // namespace wlk::patcher
