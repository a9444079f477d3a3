#pragma once

#include "bsdiffwriter.h"
#include "suffixmatcher.h"

#include <cstdint>
#include <span>

namespace wlk::diff {

// Writes the control entries of a patch from old to new content, the way
// bsdiff's method does: find the longest match of the new content in the old,
// take it only when it says more than the alignment already in use, and
// between two such matches stretch the first forwards and the next backwards
// as long as they mostly agree; what they give goes to the diff block as
// differences (small edits inside a stretch cost a few non-zero bytes), and
// the rest of the new bytes between them to the extra block.
class Differ {
public:
    Differ(std::span<const std::uint8_t> old, std::span<const std::uint8_t> current, const SuffixMatcher& matcher);

    void write(BsdiffWriter& out);

private:
    // The first match from `scan` on (which it advances to the match) that
    // the alignment in use gives whole, or that beats it; `agreed` tells how
    // many of the match's bytes that alignment gives.
    Match nextMatch(std::int64_t& scan, std::int64_t& agreed, std::int64_t lastOffset) const;
    // Bytes after the last match that still go with it.
    std::int64_t forwardStretch(std::int64_t lastScan, std::int64_t lastPos, std::int64_t scan) const;
    // Bytes before the new match that already go with it.
    std::int64_t backwardStretch(std::int64_t scan, std::int64_t pos, std::int64_t lastScan) const;
    // Where two stretches that overlap in the new content are best split.
    void splitOverlap(std::int64_t lastScan, std::int64_t lastPos, std::int64_t scan, std::int64_t pos,
        std::int64_t& forward, std::int64_t& backward) const;
    bool same(std::int64_t oldPos, std::int64_t newPos) const;

    std::span<const std::uint8_t> old_, new_;
    const SuffixMatcher& matcher_;
};

} // namespace wlk::diff
