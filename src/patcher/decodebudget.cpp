/*
 * Counts bytes in atomics without a lock, so threads can take and give at once. A budget passes
 * what it takes and gives on to its parent, and BudgetShare ties an amount to an object's
 * lifetime. Floors count as held bytes too, but are also tallied apart so that tryTake can leave
 * room for the rest of them.
 */
#include "patcher/decodebudget.h"

#include <utility>

namespace wlk::patcher {

void DecodeBudget::takeFloor(std::uint64_t bytes)
{
    floorsHeld_.fetch_add(bytes);
    take(bytes);
}

void DecodeBudget::giveFloor(std::uint64_t bytes)
{
    give(bytes);
    floorsHeld_.fetch_sub(bytes);
}

bool DecodeBudget::tryTake(std::uint64_t bytes)
{
    std::uint64_t held = held_.load();
    do {
        // The floors not taken yet stay free for the decoders to come.
        const std::uint64_t floors = floorsHeld_.load();
        // With a total of 100, 50 held, and 10 of 30 reserved floor bytes taken, 20 are still to
        // come, so at most 30 can be taken. The comparison keeps the unsigned difference from
        // wrapping.
        const std::uint64_t toCome = floorsReserved_.load() > floors ? floorsReserved_.load() - floors : 0;
        if (held + toCome + bytes > total_)
            return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    // A refusal by the parent undoes the taking here, and the peak stays as it was.
    if (parent_ && !parent_->tryTake(bytes)) {
        held_.fetch_sub(bytes);
        return false;
    }
    notePeak(held + bytes);
    return true;
}

void DecodeBudget::take(std::uint64_t bytes)
{
    if (parent_)
        parent_->take(bytes);
    notePeak(held_.fetch_add(bytes) + bytes);
}

void DecodeBudget::give(std::uint64_t bytes)
{
    held_.fetch_sub(bytes);
    if (parent_)
        parent_->give(bytes);
}

void DecodeBudget::notePeak(std::uint64_t held)
{
    std::uint64_t peak = peak_.load();
    while (held > peak && !peak_.compare_exchange_weak(peak, held)) { }
}

BudgetShare::BudgetShare(BudgetShare&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr))
    , bytes_(std::exchange(other.bytes_, 0))
{
}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept
{
    if (this != &other) {
        // The old bytes must go back to the old budget before its pointer is overwritten.
        resize(0);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void BudgetShare::resize(std::uint64_t bytes)
{
    if (!budget_)
        return;
    if (bytes > bytes_)
        budget_->take(bytes - bytes_);
    else
        budget_->give(bytes_ - bytes);
    bytes_ = bytes;
}

bool BudgetShare::tryResize(std::uint64_t bytes)
{
    if (bytes <= bytes_) {
        resize(bytes);
        return true;
    }
    if (!budget_ || !budget_->tryTake(bytes - bytes_))
        return false;
    bytes_ = bytes;
    return true;
}

} // namespace wlk::patcher
