#include "patcher/parallelbunzip2.h"

#include "patcher/bzip2blockjob.h"
#include "patcher/decodebudget.h"
#include "patcher/errors.h"
#include "patcher/threadpool.h"

#include <array>

namespace wlk::patcher {
namespace {

constexpr std::uint64_t kMagicMask = (std::uint64_t(1) << 48) - 1;
// Blocks shorter than this are decoded several in a row, up to this many
// compressed bits together, so that a stream of tiny blocks costs about what
// its bytes cost and not what its blocks do.
constexpr std::uint64_t kBatchBits = std::uint64_t(64) << 13;

const char* const kTrailing = "Data after the end of the bzip2 stream";
const char* const kTruncated = "Invalid bzip2 stream (ends before its end-of-stream marker)";

// For each byte value, the shifts (bits 0-7: block magic, 8-15: end marker)
// at which that byte is the second-to-last byte of a 64-bit window whose
// bits [shift, shift + 48) hold the magic.
std::array<std::uint16_t, 256> makeShiftTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned s = 0; s < 8; ++s) {
        table[(kBzip2BlockMagic >> (8 - s)) & 0xFF] |= std::uint16_t(1u << s);
        table[(kBzip2EndMagic >> (8 - s)) & 0xFF] |= std::uint16_t(1u << (8 + s));
    }
    return table;
}

} // namespace

ParallelBunzip2::ParallelBunzip2(ThreadPool* pool, std::optional<Bzip2Boundary> from, DecodeBudget* budget)
    : pool_(pool)
    , news_(std::make_shared<Bzip2JobNews>())
{
    if (!budget) {
        alone_ = std::make_unique<DecodeBudget>(kMostHeld);
        alone_->reserveFloors(kFloor);
        budget = alone_.get();
    }
    runBudget_ = budget;
    runBudget_->takeFloor(kFloor);
    floorTaken_ = kFloor;
    own_ = std::make_unique<DecodeBudget>(kMostHeld - kFloor, runBudget_);
    news_->keepSparesIn(own_.get());
    if (!from)
        return;
    headerRead_ = true;
    level_ = from->level;
    nextStart_ = doneBit_ = from->bit;
    crc_ = from->crc;
    decoded_ = from->decoded;
    bufferBit_ = firstBit_ = from->bit / 8 * 8;
    scannedTo_ = from->bit / 8;
}

ParallelBunzip2::~ParallelBunzip2()
{
    dropSpans(0, spans_.size());
    news_->keepSparesIn(nullptr);
    runBudget_->giveFloor(floorTaken_);
}

std::optional<Bzip2Boundary> ParallelBunzip2::boundary() const
{
    if (!headerRead_)
        return std::nullopt;
    return Bzip2Boundary{level_, doneBit_, crc_, decoded_};
}

void ParallelBunzip2::feed(std::string_view input, const Sink& sink)
{
    if (input.empty())
        return;
    if (ended_)
        throw DecompressionError(kTrailing);
    buffer_.append(input);
    if (!headerRead_ && !readHeader())
        return;
    pump(sink, Wait::Ready);
}

void ParallelBunzip2::finish(const Sink& sink)
{
    if (!headerRead_ && buffer_.size() > 0)
        throw DecompressionError("Invalid bzip2 stream (bad magic)");
    if (!ended_)
        pump(sink, Wait::All);
    if (!ended_)
        throw DecompressionError(kTruncated);
}

void ParallelBunzip2::handOnWholeBlocks(const Sink& sink)
{
    if (headerRead_ && !ended_)
        pump(sink, Wait::Found);
}

// Looks for magics in what came, then hands on what it can; again when the
// end of a block was found where no magic had been taken for one.
void ParallelBunzip2::pump(const Sink& sink, Wait wait)
{
    do {
        rescan_ = false;
        scan(sink);
        if (ended_)
            return;
        if (wait == Wait::Ready && bufferEndBit() - nextStart_ > maxSpanBits() + kBlockHeadBits)
            throw DecompressionError(kCorruptBzip2); // no magic where one must be by now
        drain(sink, wait);
    } while (rescan_ && !ended_);
}

bool ParallelBunzip2::readHeader()
{
    static const char kHeader[] = "BZh";
    for (std::size_t i = 0; i < std::min<std::size_t>(buffer_.size(), 3); ++i)
        if (buffer_[i] != kHeader[i])
            throw DecompressionError("Invalid bzip2 stream (bad magic)");
    if (buffer_.size() < 4)
        return false;
    if (buffer_[3] < '1' || buffer_[3] > '9')
        throw DecompressionError("Invalid bzip2 stream (bad magic)");
    level_ = buffer_[3];
    headerRead_ = true;
    return true;
}

std::uint64_t ParallelBunzip2::maxSpanBits() const
{
    // At most 20 bits for each of the block's symbols, and room for its tables.
    return std::uint64_t(level_ - '0') * 100000 * 20 + 2'000'000;
}

void ParallelBunzip2::scan(const Sink& sink)
{
    static const std::array<std::uint16_t, 256> table = makeShiftTable();
    // The buffer may be trimmed at its front while this runs (by drain).
    std::uint64_t endByte = bufferBit_ / 8 + buffer_.size();
    for (std::uint64_t i = scannedTo_; i < endByte && !ended_ && !rescan_; ++i) {
        const std::uint64_t before = window_;
        const unsigned previous = unsigned(window_ & 0xFF);
        window_ = (window_ << 8) | static_cast<unsigned char>(buffer_[i - bufferBit_ / 8]);
        const std::uint16_t shifts = table[previous];
        if (shifts == 0)
            continue;
        for (unsigned s = 8; s-- > 0;) { // earliest start first
            const std::uint64_t bits = (window_ >> s) & kMagicMask;
            const bool block = ((shifts >> s) & 1) && bits == kBzip2BlockMagic;
            const bool end = ((shifts >> (8 + s)) & 1) && bits == kBzip2EndMagic;
            if (!block && !end)
                continue;
            const std::uint64_t startBit = (i + 1) * 8 - s - 48;
            if ((i + 1) * 8 < s + 48 + firstBit_ || startBit < firstBit_)
                continue; // the window still held bits from before the input
            if (end && spans_.empty() && startBit == nextStart_ && doneBit_ == nextStart_) {
                // A stream without any (further) block.
                Span empty{startBit, startBit, true, 0, true, false, 0, nullptr};
                if (bufferEndBit() < startBit + kBlockHeadBits) {
                    window_ = before; // looked at again once the stream's CRC has come
                    endByte = i;
                    break;
                }
                endStream(empty);
                break;
            }
            if (startBit < nextStart_ + kBlockHeadBits)
                continue;
            addSpan(startBit, end);
            if (nextStart_ - spans_[firstUnlaunched_].start >= kBatchBits || end) {
                launchWaiting(false);
                if (starved_)
                    drain(sink, Wait::Ready);
            }
            if (ended_ || rescan_)
                break;
        }
    }
    if (!ended_ && !rescan_)
        scannedTo_ = endByte;
}

void ParallelBunzip2::addSpan(std::uint64_t end, bool endsStream)
{
    Span span{nextStart_, end, endsStream, bitsAt(nextStart_ + 48, 32), endsStream, false, 0, nullptr};
    if (end - span.start > maxSpanBits())
        throw DecompressionError(kCorruptBzip2);
    nextStart_ = end;
    spans_.push_back(std::move(span));
}

// Launches the spans still waiting, in order, while the budget allows; the
// front one always (the floor). Short ones go in batches, the last of
// which waits for more spans unless `complete`.
void ParallelBunzip2::launchWaiting(bool complete)
{
    starved_ = false;
    while (firstUnlaunched_ < spans_.size()) {
        const std::size_t first = firstUnlaunched_;
        if (spans_[first].job) {
            ++firstUnlaunched_;
            continue;
        }
        const std::size_t count = batchFrom(first, complete);
        if (count == 0)
            return;
        const bool floor = first == 0;
        if (!floor && !pool_)
            return; // the feeding thread decodes one block at a time
        const std::uint64_t bytes = (spans_[first + count - 1].end + 7) / 8 - spans_[first].start / 8;
        // A block expected to decode to more is charged for it, so that its
        // output waits for its turn rather than fewer blocks decode at once.
        const std::uint64_t output = count == 1 ? std::min(expectedOutput_, own_->total() / 4) : 0;
        const std::uint64_t charge = floor ? 0 : Bzip2BlockJob::charge(level_, bytes, output);
        if (!floor && !own_->tryTake(charge)) {
            starved_ = true;
            return;
        }
        launch(first, count, charge);
        firstUnlaunched_ = first + count;
    }
}

// How many spans from `first` on go in one job; 0 while the batch may grow.
std::size_t ParallelBunzip2::batchFrom(std::size_t first, bool complete) const
{
    std::size_t last = first;
    for (; last < spans_.size() && !spans_[last].job; ++last) {
        const Span& span = spans_[last];
        if (span.alone || span.end - spans_[first].start > kBatchBits)
            return last > first ? last - first : 1;
    }
    return last < spans_.size() || complete ? last - first : 0;
}

void ParallelBunzip2::launch(std::size_t first, std::size_t count, std::uint64_t charge)
{
    const Span& head = spans_[first];
    const Span& tail = spans_[first + count - 1];
    std::uint32_t crc = 0;
    for (std::size_t i = first; i < first + count; ++i)
        crc = combineBzip2Crc(crc, spans_[i].crc);
    const std::uint64_t from = head.start / 8;
    const std::uint64_t to = (tail.end + 7) / 8;
    auto job = std::make_shared<Bzip2BlockJob>(std::string_view(buffer_).substr(from - bufferBit_ / 8, to - from),
        unsigned(head.start % 8), tail.end - head.start, head.end - head.start, crc, level_, count,
        BudgetShare(charge > 0 ? own_.get() : nullptr, charge), news_);
    for (std::size_t i = first; i < first + count; ++i)
        spans_[i].job = job;
    if (pool_)
        pool_->submitFirst([job] { job->stepUnlessClaimed(); });
}

std::uint32_t ParallelBunzip2::bitsAt(std::uint64_t bit, unsigned count) const
{
    std::uint32_t value = 0;
    for (unsigned j = 0; j < count; ++j) {
        const std::uint64_t b = bit + j - bufferBit_;
        value = (value << 1) | ((static_cast<unsigned char>(buffer_[b / 8]) >> (7 - b % 8)) & 1u);
    }
    return value;
}

// Hands on decoded blocks in order, waiting for news of the jobs when it
// must wait and cannot do anything else.
void ParallelBunzip2::drain(const Sink& sink, Wait wait)
{
    while (!spans_.empty() && !ended_ && !rescan_) {
        const std::uint64_t seen = news_->seen();
        resumeParked();
        launchWaiting(true);
        const Settled settled = settle(sink, wait);
        if (settled == Settled::Later)
            return;
        if (settled == Settled::Wait)
            news_->waitPast(seen);
    }
}

// Acts on the front job when it can.
ParallelBunzip2::Settled ParallelBunzip2::settle(const Sink& sink, Wait wait)
{
    // Whether this thread may go back for more input rather than wait.
    const bool mayLeave = wait == Wait::Ready && !starved_ && pool_;
    const std::shared_ptr<Bzip2BlockJob> job = spans_.front().job;
    if (!job->ready()) {
        findLaterEnds(wait);
        if (mayLeave)
            return Settled::Later;
        return helpOne() ? Settled::Progress : Settled::Wait;
    }
    const Span& front = spans_.front();
    if (front.endsStream && bufferEndBit() < front.end + kBlockHeadBits) {
        if (wait == Wait::All)
            throw DecompressionError(kTruncated);
        return Settled::Later; // the stream's CRC has not come yet
    }
    findLaterEnds(wait); // (the spans may move)
    if (job->startedWell())
        return handOnFront(sink, mayLeave);
    if (job->tooLarge()) {
        splitFront(); // more output than blocks decoded together may hold
        return Settled::Progress;
    }
    if (spans_.front().probed)
        throw DecompressionError(kCorruptBzip2);
    return findFrontEnd(wait) ? Settled::Progress : Settled::Later;
}

// Hands on the front job's pieces decoded by now, and its blocks once it
// has given them all. An error found once some of it has been handed on is
// corruption: a block cut short fails before any output.
ParallelBunzip2::Settled ParallelBunzip2::handOnFront(const Sink& sink, bool mayLeave)
{
    const std::shared_ptr<Bzip2BlockJob> job = spans_.front().job;
    for (std::string piece;;) {
        const Bzip2BlockJob::Taken taken = job->take(piece);
        if (taken == Bzip2BlockJob::Taken::End)
            break;
        if (taken == Bzip2BlockJob::Taken::Failed)
            throw DecompressionError(kCorruptBzip2);
        keepDecoding(job);
        if (taken == Bzip2BlockJob::Taken::Piece) {
            sink(piece);
            continue;
        }
        if (mayLeave)
            return Settled::Later;
        if (!helpOne())
            return Settled::Wait;
    }
    job->letGo();
    for (std::size_t i = 0; i < job->blocks; ++i)
        crc_ = combineBzip2Crc(crc_, spans_[i].crc);
    decoded_ += job->handedOn;
    expectedOutput_ = job->handedOn / job->blocks;
    const Span& last = spans_[job->blocks - 1];
    doneBit_ = last.end;
    if (last.endsStream) {
        endStream(last);
        return Settled::Later;
    }
    spans_.erase(spans_.begin(), spans_.begin() + std::ptrdiff_t(job->blocks));
    firstUnlaunched_ = firstUnlaunched_ > job->blocks ? firstUnlaunched_ - job->blocks : 0;
    trimBuffer();
    return Settled::Progress;
}

// A job that stopped for want of room decodes on when it may.
void ParallelBunzip2::keepDecoding(const std::shared_ptr<Bzip2BlockJob>& job)
{
    if (pool_ && job->queueStep())
        pool_->submitFirst([job] { job->stepUnlessClaimed(); });
}

// This thread must wait for the pool: it decodes one piece of the front
// job when no thread is at it, or of the earliest job waiting for a thread
// when more wait than half the pool has threads (the pool also runs the
// downloads: with two threads, one of them feeds). A job taken sooner would
// keep this thread from handing on while the pool's threads run out of work
// (measured: on 7 cores, a third slower). False when it decoded nothing.
bool ParallelBunzip2::helpOne()
{
    const std::shared_ptr<Bzip2BlockJob>& front = spans_.front().job;
    if (front->claim()) {
        front->step(1);
        return true;
    }
    if (!pool_)
        return false;
    constexpr std::size_t kLookedAt = 64; // jobs
    std::shared_ptr<Bzip2BlockJob> earliest;
    std::size_t waiting = 0;
    for (std::size_t i = 0, jobs = 0; jobs < kLookedAt && i < firstUnlaunched_ && i < spans_.size(); ++jobs) {
        const std::shared_ptr<Bzip2BlockJob>& job = spans_[i].job;
        if (!job)
            break;
        if (job->waiting()) {
            if (!earliest)
                earliest = job;
            ++waiting;
        }
        i += job->blocks;
    }
    if (waiting <= pool_->threads() / 2 || !earliest->claim())
        return false;
    earliest->step(1);
    return true;
}

// The front job and the one after it, when they stopped for want of room,
// go on while the budget has room: what they decode is handed on next.
// Later ones wait for their turn, so that what is left of the budget goes to
// blocks being launched rather than to output that waits the longest.
void ParallelBunzip2::resumeParked()
{
    for (std::size_t i = 0, jobs = 0; jobs < 2 && i < firstUnlaunched_ && i < spans_.size(); ++jobs) {
        const std::shared_ptr<Bzip2BlockJob>& job = spans_[i].job;
        if (!job)
            return;
        if (job->blocks == 1)
            keepDecoding(job);
        i += job->blocks;
    }
}

// The front blocks are decoded again one by one.
void ParallelBunzip2::splitFront()
{
    const std::shared_ptr<Bzip2BlockJob> job = spans_.front().job;
    job->letGo();
    // Blocks of long runs, most likely: each may decode to the most a block can.
    expectedOutput_ = std::max(expectedOutput_, std::uint64_t(level_ - '0') * 100000 / 5 * 255);
    for (std::size_t i = 0; i < job->blocks; ++i) {
        spans_[i].job.reset();
        spans_[i].alone = true;
    }
    firstUnlaunched_ = 0;
}
// Lets go of the jobs of spans [from, to), each once.
void ParallelBunzip2::dropSpans(std::size_t from, std::size_t to)
{
    Bzip2BlockJob* last = nullptr;
    for (std::size_t i = from; i < to; ++i) {
        Bzip2BlockJob* job = spans_[i].job.get();
        if (job && job != last)
            job->letGo();
        last = job;
    }
}

void ParallelBunzip2::endStream(const Span& span)
{
    if (bitsAt(span.end + 48, 32) != crc_)
        throw DecompressionError(kCorruptBzip2);
    ended_ = true;
    endByte_ = (span.end + kBlockHeadBits + 7) / 8;
    dropSpans(0, spans_.size());
    spans_.clear();
    if (bufferEndBit() / 8 > endByte_)
        throw DecompressionError(kTrailing);
}

void ParallelBunzip2::trimBuffer()
{
    const std::uint64_t keepBit = spans_.empty() ? nextStart_ : spans_.front().start;
    const std::uint64_t drop = keepBit / 8 - bufferBit_ / 8;
    if (drop < (std::uint64_t(1) << 20) && drop * 2 < buffer_.size())
        return;
    buffer_.erase(0, drop);
    bufferBit_ += drop * 8;
}

} // namespace wlk::patcher
