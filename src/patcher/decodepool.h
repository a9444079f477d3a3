#pragma once

#include <cstdint>

namespace wlk::patcher {

class DecodeBudget;
class ThreadPool;

// Where large downloads are decoded: the pool of the run in course (none
// between runs) and what all their decoders may hold at once.
class DecodePool {
public:
    explicit DecodePool(DecodeBudget& budget)
        : budget_(budget)
    {
    }
    ThreadPool* pool() const { return pool_; }
    DecodeBudget& budget() const { return budget_; }
    // Set by the run before its tasks start, cleared after they ended.
    void lend(ThreadPool* pool) { pool_ = pool; }

private:
    DecodeBudget& budget_;
    ThreadPool* pool_ = nullptr;
};

} // namespace wlk::patcher
