// ParallelBunzip2, continued: where a block really ends when a magic that
// turned up by chance inside its data cut it short.
#include "patcher/bzip2blockjob.h"
#include "patcher/errors.h"
#include "patcher/parallelbunzip2.h"

namespace wlk::patcher {

// The front block failed, alone or with the blocks after it: a magic
// inside its data cut it short, or it is corrupt. Its symbols are read from its start on (once the bytes of a
// block of the largest size have come, or twice as many as last time) to
// find where it ends; the magic there ends it.
bool ParallelBunzip2::findFrontEnd(Wait wait)
{
    const std::uint64_t start = spans_.front().start;
    const std::uint64_t most = start + maxSpanBits() + kBlockHeadBits;
    const bool complete = wait == Wait::All || bufferEndBit() >= most;
    if (!complete && wait == Wait::Ready && !worthLookingAgain(spans_.front()))
        return false;
    const Bzip2BlockEnd found = blockEnd(spans_.front(), complete);
    if (found.kind == Bzip2BlockEnd::NeedMore)
        return false;
    if (found.kind == Bzip2BlockEnd::Corrupt)
        throw DecompressionError(kCorruptBzip2);
    if (!joinUpTo(0, found.bit)) {
        // A magic passed over for being too close to a false one: the spans
        // after the block are looked for again.
        Span front = spans_.front();
        dropSpans(0, spans_.size());
        spans_.clear();
        front.job.reset();
        front.end = found.bit;
        front.endsStream = bitsAt(found.bit, 16) == (kBzip2EndMagic >> 32);
        front.alone = front.probed = true;
        spans_.push_back(std::move(front));
        nextStart_ = found.bit;
        scannedTo_ = found.bit / 8;
        window_ = 0;
        rescan_ = true;
        firstUnlaunched_ = 0;
    }
    return true;
}

// While the front block decodes, the blocks after it that a false magic
// cut short are found too, each from the end of the one before, so that
// they decode on the pool rather than one after another on this thread.
void ParallelBunzip2::findLaterEnds(Wait wait)
{
    for (std::size_t i = 1; i < spans_.size(); ++i) {
        const Span& before = spans_[i - 1];
        const Span& span = spans_[i];
        const bool endKnown = before.probed || (before.job && before.job->ready() && before.job->startedWell());
        Bzip2BlockJob* job = span.job.get();
        if (!endKnown || !job || span.probed || !job->ready() || job->startedWell() || job->tooLarge())
            return;
        if (!worthLookingAgain(span))
            return;
        const Bzip2BlockEnd found = blockEnd(spans_[i], wait == Wait::All);
        if (found.kind != Bzip2BlockEnd::Found || !joinUpTo(i, found.bit))
            return; // left for when it is the front
    }
}

// Whether enough bytes have come since the span's symbols were last read:
// the first time, once a block of the largest size may be here, or twice as
// many bytes as last time, so that reading them again costs at most as much
// as reading them once.
bool ParallelBunzip2::worthLookingAgain(const Span& span) const
{
    const std::uint64_t have = bufferEndBit() - span.start;
    return span.readTo == 0 || have >= maxSpanBits() + kBlockHeadBits || have >= 2 * (span.readTo - span.start);
}

// Where the block that begins at `span` ends, reading its symbols from the
// bytes there are: the bit of the magic that follows it.
Bzip2BlockEnd ParallelBunzip2::blockEnd(Span& span, bool complete)
{
    const std::uint64_t start = span.start;
    const std::uint64_t most = start + maxSpanBits() + kBlockHeadBits;
    const std::uint64_t limit = std::min(bufferEndBit(), most);
    complete = complete || limit == most;
    span.readTo = limit;
    const std::uint64_t from = start / 8 - bufferBit_ / 8;
    Bzip2BlockEnd found = findBlockEnd(
        std::string_view(buffer_).substr(from, limit / 8 - start / 8), unsigned(start % 8), level_, complete);
    if (found.kind != Bzip2BlockEnd::Found)
        return found;
    // Two magics never begin fewer than 45 bits apart: one at most is here.
    const std::uint64_t last = start + found.bit;
    for (std::uint64_t end = last; end + 8 > last; --end) {
        if (end + 48 > bufferEndBit())
            break;
        const std::uint64_t magic = (std::uint64_t(bitsAt(end, 16)) << 32) | bitsAt(end + 16, 32);
        if (magic == kBzip2BlockMagic || magic == kBzip2EndMagic)
            return {Bzip2BlockEnd::Found, end};
    }
    if (last + 48 > bufferEndBit() && !complete)
        return {Bzip2BlockEnd::NeedMore};
    return {Bzip2BlockEnd::Corrupt};
}

// The block that begins at span `first` ends at `end`: the spans it covers
// become one, decoded on its own. False when no span ends there.
bool ParallelBunzip2::joinUpTo(std::size_t first, std::uint64_t end)
{
    std::size_t covered = first;
    while (covered < spans_.size() && spans_[covered].end < end)
        ++covered;
    if (covered == spans_.size() || spans_[covered].end != end)
        return false;
    Span block = spans_[first];
    block.job.reset();
    block.end = end;
    block.endsStream = spans_[covered].endsStream;
    block.alone = block.probed = true;
    std::size_t next = covered + 1;
    while (next < spans_.size() && spans_[next].job && spans_[next].job == spans_[covered].job)
        ++next; // a batch that began inside the block goes too
    dropSpans(first, next);
    for (std::size_t i = covered + 1; i < next; ++i) {
        spans_[i].job.reset();
        spans_[i].alone = true; // decoded on their own, as a failed batch of them may fail again
    }
    spans_.erase(spans_.begin() + std::ptrdiff_t(first + 1), spans_.begin() + std::ptrdiff_t(covered + 1));
    spans_[first] = std::move(block);
    firstUnlaunched_ = std::min(firstUnlaunched_, first);
    return true;
}

} // namespace wlk::patcher
