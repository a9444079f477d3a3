#include "differ.h"

namespace wlk::diff {
namespace {

// A match takes over from the alignment in use only when it gives this many
// more equal bytes than that alignment does over the same stretch.
constexpr std::int64_t kBetterBy = 8;

} // namespace

Differ::Differ(std::span<const std::uint8_t> old, std::span<const std::uint8_t> current, const SuffixMatcher& matcher)
    : old_(old)
    , new_(current)
    , matcher_(matcher)
{
}

bool Differ::same(std::int64_t oldPos, std::int64_t newPos) const
{
    return oldPos >= 0 && oldPos < std::int64_t(old_.size()) && old_[std::size_t(oldPos)] == new_[std::size_t(newPos)];
}

// `agreed` ends as the number of bytes of the match that the alignment in use
// (old position = new position + lastOffset) gives as well.
Match Differ::nextMatch(std::int64_t& scan, std::int64_t& agreed, std::int64_t lastOffset) const
{
    const std::int64_t end = std::int64_t(new_.size());
    std::int64_t counted = scan; // `agreed` covers the new bytes from `scan` up to here
    Match match;
    agreed = 0;
    for (; scan < end; ++scan) {
        match = matcher_.longest(new_.subspan(std::size_t(scan)));
        for (; counted < scan + match.length; ++counted)
            agreed += same(counted + lastOffset, counted);
        if ((match.length == agreed && match.length != 0) || match.length > agreed + kBetterBy)
            break;
        agreed -= same(scan + lastOffset, scan);
    }
    return match;
}

std::int64_t Differ::forwardStretch(std::int64_t lastScan, std::int64_t lastPos, std::int64_t scan) const
{
    std::int64_t agree = 0, best = 0, bestLength = 0;
    for (std::int64_t i = 1; lastScan + i <= scan && lastPos + i <= std::int64_t(old_.size()); ++i) {
        agree += same(lastPos + i - 1, lastScan + i - 1);
        // Kept while more than half of the stretch agrees.
        if (2 * agree - i > 2 * best - bestLength) {
            best = agree;
            bestLength = i;
        }
    }
    return bestLength;
}

std::int64_t Differ::backwardStretch(std::int64_t scan, std::int64_t pos, std::int64_t lastScan) const
{
    std::int64_t agree = 0, best = 0, bestLength = 0;
    for (std::int64_t i = 1; scan - i >= lastScan && pos - i >= 0; ++i) {
        agree += same(pos - i, scan - i);
        if (2 * agree - i > 2 * best - bestLength) {
            best = agree;
            bestLength = i;
        }
    }
    return bestLength;
}

void Differ::splitOverlap(std::int64_t lastScan, std::int64_t lastPos, std::int64_t scan, std::int64_t pos,
    std::int64_t& forward, std::int64_t& backward) const
{
    // Each byte of the overlap goes to the stretch it agrees with; the split
    // point is where the forward stretch has gained the most.
    const std::int64_t overlap = (lastScan + forward) - (scan - backward);
    std::int64_t score = 0, bestScore = 0, keep = 0;
    for (std::int64_t i = 0; i < overlap; ++i) {
        score += same(lastPos + forward - overlap + i, lastScan + forward - overlap + i);
        score -= same(pos - backward + i, scan - backward + i);
        if (score > bestScore) {
            bestScore = score;
            keep = i + 1;
        }
    }
    forward += keep - overlap;
    backward -= keep;
}

void Differ::write(BsdiffWriter& out)
{
    const std::int64_t end = std::int64_t(new_.size());
    std::int64_t scan = 0, lastScan = 0, lastPos = 0, lastOffset = 0;
    Match match;
    while (scan < end) {
        scan += match.length;
        std::int64_t agreed = 0;
        match = nextMatch(scan, agreed, lastOffset);
        if (match.length == agreed && scan < end)
            continue; // the alignment in use goes on through this match
        std::int64_t forward = forwardStretch(lastScan, lastPos, scan);
        std::int64_t backward = scan < end ? backwardStretch(scan, match.oldPos, lastScan) : 0;
        if (lastScan + forward > scan - backward)
            splitOverlap(lastScan, lastPos, scan, match.oldPos, forward, backward);
        const std::int64_t extraStart = lastScan + forward, nextScan = scan - backward;
        const std::int64_t nextPos = match.oldPos - backward;
        out.add(new_.data() + lastScan, old_.data() + lastPos, forward, new_.data() + extraStart, nextScan - extraStart,
            nextPos - (lastPos + forward));
        lastScan = nextScan;
        lastPos = nextPos;
        lastOffset = match.oldPos - scan;
    }
}

} // namespace wlk::diff
