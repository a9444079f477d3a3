#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace wlk::diff {

// A place in the old content and how many bytes from there equal the text searched for.
struct Match {
    std::int64_t oldPos = 0;
    std::int64_t length = 0;
};

// Finds the longest prefix of a text that occurs in the old content, through
// the old content's suffix array (libdivsufsort, 32-bit offsets: 4 bytes per
// old byte). The old content must stay alive and unchanged, and be shorter
// than kMaxOldSize.
class SuffixMatcher {
public:
    static constexpr std::int64_t kMaxOldSize = INT32_MAX;

    explicit SuffixMatcher(std::span<const std::uint8_t> old);

    Match longest(std::span<const std::uint8_t> text) const;

private:
    std::int64_t commonLength(std::int64_t oldPos, std::span<const std::uint8_t> text) const;

    std::span<const std::uint8_t> old_;
    std::vector<std::int32_t> suffixes_;
};

} // namespace wlk::diff
