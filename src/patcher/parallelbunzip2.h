#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wlk::patcher {

class DecodeBudget;
class ThreadPool;
struct Bzip2BlockEnd;
struct Bzip2BlockJob;
struct Bzip2JobNews;

// A place where a bzip2 stream can be taken up again: the start of a block.
struct Bzip2Boundary {
    char level = '9'; // the block-size digit of the stream's header
    std::uint64_t bit = 0; // where the block's magic begins in the compressed stream, in bits
    std::uint32_t crc = 0; // the combined CRC of the blocks before it
    std::uint64_t decoded = 0; // the bytes those blocks decode to
};

// Decompresses one bzip2 stream fed in pieces on several threads. The
// stream's blocks are found by their 48-bit magic, which may begin at any
// bit; each block, or a run of short ones together, is decoded on its own
// on the pool (Bzip2BlockJob, Bzip2BlockDecoder), as many at once as
// the budget allows: the window of blocks in flight is bounded in bytes.
// The output is handed on in order on the feeding thread, which looks for
// magics, launches jobs and hands on what they decoded, and decodes only
// when it must wait for the pool (with no pool, or a budget spent): then
// one piece at a time of the earliest job no thread is at, so that it hands
// on soon after the front is done; each block's CRC and the stream's
// combined CRC are checked.
// Output comes in pieces of at most kHeldOutput bytes: a block that decodes
// to more (long runs of a byte) goes on decoding on the pool while its
// pieces wait, as far as the budget allows, and its pieces are handed on as
// they come once it is the front.
// A magic that turns up by chance inside a block's data cuts the block
// short, which its job finds before it gives any output: the block's symbols
// are then read from its start on to find where it really ends
// (parallelbunzip2ends.cpp).
class ParallelBunzip2 {
public:
    using Sink = std::function<void(std::string_view)>;
    static constexpr std::size_t kHeldOutput = std::size_t(2) << 20;
    // What one decoder may hold at most, and what it may always hold, its
    // floor: one block of the largest size with its tables and output.
    static constexpr std::uint64_t kMostHeld = std::uint64_t(64) << 20;
    static constexpr std::uint64_t kFloor = std::uint64_t(8) << 20;

    // Decodes on `pool`, or on the feeding thread alone when it is null,
    // holding what `budget` allows (a budget of kMostHeld of its own when
    // null). With `from`, the input begins at byte from.bit / 8 of the
    // stream, and the blocks before that boundary count as decoded already.
    explicit ParallelBunzip2(
        ThreadPool* pool, std::optional<Bzip2Boundary> from = std::nullopt, DecodeBudget* budget = nullptr);
    ~ParallelBunzip2();
    ParallelBunzip2(const ParallelBunzip2&) = delete;
    ParallelBunzip2& operator=(const ParallelBunzip2&) = delete;

    // Takes `input` and hands on the output of every block decoded by now;
    // throws DecompressionError on a corrupt stream or bytes after its end.
    void feed(std::string_view input, const Sink& sink);
    // Hands on the rest; throws DecompressionError unless the stream has ended.
    void finish(const Sink& sink);
    // Decodes and hands on every whole block taken in so far, so that the
    // boundary is as far on as it can be (when the input breaks off).
    void handOnWholeBlocks(const Sink& sink);
    bool ended() const { return ended_; }
    // Where blocks are decoded from now on (the feeding thread alone when null).
    void setPool(ThreadPool* pool) { pool_ = pool; }
    // The latest block boundary whose output has all been handed on; absent
    // until the stream's header has been read.
    std::optional<Bzip2Boundary> boundary() const;

private:
    struct Span {
        std::uint64_t start = 0; // bit of the block's magic
        std::uint64_t end = 0; // bit of the magic that follows it
        bool endsStream = false; // that magic is the end-of-stream marker
        std::uint32_t crc = 0; // the block's CRC as stored
        bool alone = false; // decoded on its own, not with its neighbours
        bool probed = false; // its end was found by reading its symbols
        std::uint64_t readTo = 0; // the bit up to which its symbols were last read
        std::shared_ptr<Bzip2BlockJob> job; // shared by the spans decoded together
    };
    enum class Wait {
        Ready, // hands on the blocks decoded by now, waits only when the budget is spent
        Found, // waits for every block found so far
        All, // the input is complete: every block, and an error for what is left over
    };
    enum class Settled {
        Progress, // the front job moved on
        Later, // nothing to do before more input comes
        Wait, // the front job's next piece is being decoded
    };

    bool readHeader();
    void pump(const Sink& sink, Wait wait);
    void scan(const Sink& sink);
    void addSpan(std::uint64_t end, bool endsStream);
    void launchWaiting(bool complete);
    std::size_t batchFrom(std::size_t first, bool complete) const;
    // `charge` is what was taken for the job; nothing for the floor.
    void launch(std::size_t first, std::size_t count, std::uint64_t charge);
    // Hands on decoded blocks in order.
    void drain(const Sink& sink, Wait wait);
    Settled settle(const Sink& sink, Wait wait);
    Settled handOnFront(const Sink& sink, bool mayLeave);
    void keepDecoding(const std::shared_ptr<Bzip2BlockJob>& job);
    void resumeParked();
    bool helpOne();
    void splitFront();
    bool findFrontEnd(Wait wait);
    void findLaterEnds(Wait wait);
    bool worthLookingAgain(const Span& span) const;
    Bzip2BlockEnd blockEnd(Span& span, bool complete);
    bool joinUpTo(std::size_t first, std::uint64_t end);
    void dropSpans(std::size_t from, std::size_t to);
    void endStream(const Span& span);
    std::uint32_t bitsAt(std::uint64_t bit, unsigned count) const;
    std::uint64_t bufferEndBit() const { return bufferBit_ + 8 * std::uint64_t(buffer_.size()); }
    std::uint64_t maxSpanBits() const;
    void trimBuffer();

    ThreadPool* pool_;
    std::shared_ptr<Bzip2JobNews> news_;
    std::unique_ptr<DecodeBudget> own_; // this decoder's share of the budget
    std::unique_ptr<DecodeBudget> alone_; // the budget when none is given
    std::uint64_t floorTaken_ = 0;
    DecodeBudget* runBudget_ = nullptr;
    std::string buffer_; // the compressed bytes still needed
    std::uint64_t bufferBit_ = 0; // stream bit of buffer_[0]
    std::uint64_t scannedTo_ = 0; // stream byte up to which magics were looked for
    std::uint64_t firstBit_ = 0; // first stream bit this object was fed
    std::uint64_t window_ = 0;
    std::deque<Span> spans_;
    std::size_t firstUnlaunched_ = 0; // the first span without a job
    bool starved_ = false; // a span waits for budget
    bool rescan_ = false; // magics after the front block are to be looked for again
    bool headerRead_ = false;
    char level_ = '9';
    std::uint64_t nextStart_ = 32; // where the block after the last span begins
    std::uint32_t crc_ = 0;
    std::uint64_t decoded_ = 0;
    std::uint64_t expectedOutput_ = 0; // what the next block may decode to, as the last one did
    std::uint64_t doneBit_ = 32; // the boundary after the last block handed on
    bool ended_ = false;
    std::uint64_t endByte_ = 0; // the stream's length once it has ended
};

} // namespace wlk::patcher
