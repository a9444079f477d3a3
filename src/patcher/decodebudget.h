#pragma once

#include <atomic>
#include <cstdint>

namespace wlk::patcher {

// The bytes that the parallel decoders of one patch run may hold at once
// (compressed blocks, the blocks' tables, decoded output waiting for its turn),
// shared by every download and thread of the run. A budget may draw on a
// larger one (one download's share of the run's): what it takes is taken
// from both. Nothing ever waits for bytes: a taker that finds too few left
// does with what it holds.
class DecodeBudget {
public:
    explicit DecodeBudget(std::uint64_t bytes, DecodeBudget* parent = nullptr)
        : total_(bytes)
        , parent_(parent)
    {
    }
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Sets aside `bytes` for the floors of the decoders that may run at once
    // (one block each, always theirs): takeFloor draws on that, tryTake
    // only on the rest.
    void reserveFloors(std::uint64_t bytes) { floorsReserved_ = bytes; }
    void takeFloor(std::uint64_t bytes);
    void giveFloor(std::uint64_t bytes);
    // Takes `bytes` when that many are left.
    bool tryTake(std::uint64_t bytes);
    // Takes `bytes` even past the total (a floor, or output that grew).
    void take(std::uint64_t bytes);
    void give(std::uint64_t bytes);
    std::uint64_t total() const { return total_; }
    std::uint64_t held() const { return held_.load(); }
    // The most held at once so far.
    std::uint64_t peak() const { return peak_.load(); }

private:
    void notePeak(std::uint64_t held);

    const std::uint64_t total_;
    DecodeBudget* const parent_;
    std::atomic<std::uint64_t> floorsReserved_{0};
    std::atomic<std::uint64_t> floorsHeld_{0};
    std::atomic<std::uint64_t> held_{0}; // floors and the rest
    std::atomic<std::uint64_t> peak_{0};
};

// Bytes already taken from a budget, given back when the share goes (or
// sooner, in part); without a budget it holds nothing.
class BudgetShare {
public:
    BudgetShare() = default;
    BudgetShare(DecodeBudget* budget, std::uint64_t bytes)
        : budget_(budget)
        , bytes_(budget ? bytes : 0)
    {
    }
    ~BudgetShare() { resize(0); }
    BudgetShare(BudgetShare&& other) noexcept;
    BudgetShare& operator=(BudgetShare&& other) noexcept;

    // Gives back or takes (even past the total) what differs from `bytes`.
    void resize(std::uint64_t bytes);
    // Like resize, but takes only from what is left; false when too little
    // is (or there is no budget to take from).
    bool tryResize(std::uint64_t bytes);
    std::uint64_t bytes() const { return bytes_; }

private:
    DecodeBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

} // namespace wlk::patcher
