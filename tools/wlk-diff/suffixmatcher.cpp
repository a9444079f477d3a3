/*
 * Sorts the suffixes of the old content once, then answers each longest() call with a binary
 * search in that order and a byte-by-byte count at the two neighbours it ends on. The constructor
 * checks the size before sorting, because positions are stored as 32-bit offsets. Lookups change
 * nothing in the matcher.
 */
#include "suffixmatcher.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace wlk::diff {

SuffixMatcher::SuffixMatcher(std::span<const std::uint8_t> old)
    : old_(old)
{
    if (std::int64_t(old.size()) >= kMaxOldSize)
        throw std::length_error("the old content is too large for 32-bit suffix offsets");
    suffixes_.resize(old.size());
    if (!old.empty() && divsufsort(old.data(), suffixes_.data(), saidx_t(old.size())) != 0)
        throw std::runtime_error("suffix sorting failed");
}

std::int64_t SuffixMatcher::commonLength(std::int64_t oldPos, std::span<const std::uint8_t> text) const
{
    const auto tail = old_.subspan(std::size_t(oldPos));
    const auto limit = std::min(tail.size(), text.size());
    return std::mismatch(tail.begin(), tail.begin() + limit, text.begin()).first - tail.begin();
}

Match SuffixMatcher::longest(std::span<const std::uint8_t> text) const
{
    if (suffixes_.empty() || text.empty())
        return {};
    // Narrow the sorted suffixes down to the two between which the text would
    // sort: the longest common prefix is with one of them.
    std::size_t low = 0, high = suffixes_.size() - 1;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        const auto suffix = old_.subspan(std::size_t(suffixes_[middle]));
        const std::size_t n = std::min(suffix.size(), text.size());
        const int order = std::memcmp(suffix.data(), text.data(), n);
        // memcmp saw only the first n bytes, so on a tie the shorter suffix sorts first. For old
        // "banana" and text "band", low moves to "anana", then "banana", and high to "na"; the
        // result is position 0, length 3.
        if (order < 0 || (order == 0 && suffix.size() < text.size()))
            low = middle;
        else
            high = middle;
    }
    const Match atLow{suffixes_[low], commonLength(suffixes_[low], text)};
    const Match atHigh{suffixes_[high], commonLength(suffixes_[high], text)};
    return atHigh.length > atLow.length ? atHigh : atLow;
}

} // namespace wlk::diff
