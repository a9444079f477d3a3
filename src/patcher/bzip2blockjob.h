#pragma once

#include "patcher/decodebudget.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <string_view>

namespace wlk::patcher {

class Bzip2BlockDecoder;

// The 48-bit magics that begin a bzip2 block and the end of its stream.
inline constexpr std::uint64_t kBzip2BlockMagic = 0x314159265359;
inline constexpr std::uint64_t kBzip2EndMagic = 0x177245385090;

// A stream's combined CRC with the next block's CRC taken in.
inline std::uint32_t combineBzip2Crc(std::uint32_t combined, std::uint32_t crc)
{
    return ((combined << 1) | (combined >> 31)) ^ crc;
}

// Bits of a block's magic and CRC: the shortest distance between two magics.
inline constexpr std::uint64_t kBlockHeadBits = 80;

// What the jobs of one decoder share: the lock over their state, a signal
// to the feeding thread that one of them has news (a piece of output, its
// end, an error), and the buffers the jobs let go of, which the next ones
// take up again (the blocks' tables and pieces of output: a buffer of more
// than a MiB freed leaves the process, and taking it again costs page faults).
struct Bzip2JobNews {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0; // news so far, guarded by mutex

    std::uint64_t seen();
    void tell(); // with mutex held
    // Waits until there is news after `seen`.
    void waitPast(std::uint64_t seen);

    // The spare buffers are held from `budget` (none when null); with a
    // null budget, they are all let go of.
    void keepSparesIn(DecodeBudget* budget);
    std::string sparePiece();
    void keepPiece(std::string&& piece);
    // A block's table, and its release: the largest ones are kept.
    static void* allocate(void* news, int count, int size);
    static void release(void* news, void* block);

private:
    static constexpr std::size_t kSpares = 2; // of each kind
    bool account(std::uint64_t more = 0);
    std::mutex spareMutex_; // taken after mutex, never before
    std::vector<std::string> pieces_;
    std::vector<void*> tables_; // each with its size before it
    std::uint64_t tableSize_ = 0; // the size of those
    bool keeping_ = false;
    BudgetShare share_;
};

// One or more blocks of a bzip2 stream in a row, decoded on their own, one
// after another, by a Bzip2BlockDecoder; their CRCs must combine to the one
// the job is given. The job is decoded in
// steps, each on whichever thread claims it; its output comes in pieces of
// at most kHeldOutput bytes, queued until the feeding thread takes them. A
// single block that decodes to more goes on decoding while its budget lets
// it hold another piece (what it was charged at its launch stays its own
// until it is whole), or while fewer than kFreePieces wait, and stops (is
// parked) otherwise until a piece is taken or the feeding thread finds room
// in the budget for it (claim, queueStep): the earliest job first.
// Several blocks must decode to at most kHeldOutput together, or the job
// fails as tooLarge.
struct Bzip2BlockJob {
    static constexpr std::size_t kHeldOutput = std::size_t(2) << 20;
    // Pieces a job may hold beyond its charge.
    static constexpr std::size_t kFreePieces = 1;

    // `bytes` hold the blocks' bits from bit `shift` on, `bits` of them;
    // the first block is `firstBits` long. `share` is what the job may hold.
    Bzip2BlockJob(std::string_view bytes, unsigned shift, std::uint64_t bits, std::uint64_t firstBits,
        std::uint32_t combinedCrc, char level, std::size_t count, BudgetShare share,
        std::shared_ptr<Bzip2JobNews> news);
    ~Bzip2BlockJob();
    Bzip2BlockJob(const Bzip2BlockJob&) = delete;
    Bzip2BlockJob& operator=(const Bzip2BlockJob&) = delete;

    // What a job of `compressed` bytes at `level` may hold: a block's tables,
    // two copies of the input and `output` bytes of output, at least a piece.
    static std::uint64_t charge(char level, std::uint64_t compressed, std::uint64_t output = 0);
    // The tables for one block at `level`.
    static std::uint64_t tables(char level);

    // Its first piece has been decoded (or its first step failed).
    bool ready();
    // The first piece decoded without an error: the blocks begin and end
    // where the job was told.
    bool startedWell();
    bool tooLarge();
    // Whether a step would do something now (the job has begun, is not
    // running, has more to decode and may hold another piece) and none is
    // queued yet: the caller queues one.
    bool queueStep();
    // No thread has begun it, nor claimed it.
    bool waiting();
    // Claims the next step for this thread; false when another thread has,
    // or when there is nothing to do.
    bool claim();
    // Decodes pieces (at most `most`) while the job may hold them; only
    // after claim().
    void step(std::size_t most = std::numeric_limits<std::size_t>::max()) noexcept;
    void stepUnlessClaimed()
    {
        if (claim())
            step();
    }
    enum class Taken {
        Piece, // `piece` holds the next piece of output
        None, // none is decoded yet
        End, // the output has all been taken
        Failed, // an error after the pieces taken
    };
    Taken take(std::string& piece);
    // The job is no longer wanted: it runs no further step, one running is
    // waited for. Its memory and its budget are given back, so that it may
    // outlive both (held by a pool task still waiting for a thread).
    void letGo();

    const std::size_t blocks; // how many blocks in a row
    std::uint64_t handedOn = 0; // bytes taken so far (by the taking thread only)

private:
    enum class Decoded { More, Last, Failed, TooLarge };
    bool begin();
    Decoded decodePiece(std::string& piece);
    Decoded blockEnded();
    bool mayDecodeAnother(bool mayTake);
    std::uint64_t heldNow() const;
    void account();
    void close();

    std::string input_;
    unsigned shift_;
    std::uint64_t bits_;
    std::uint64_t firstBits_;
    std::uint32_t crc_;
    char level_;
    std::shared_ptr<Bzip2JobNews> news_;
    // Guarded by news_->mutex:
    BudgetShare share_;
    const std::uint64_t charged_; // held by the job until it is whole
    std::deque<std::string> pieces_;
    std::uint64_t lent_ = 0; // the capacity of the piece taken last, until the next is taken
    bool claimed_ = false; // a step runs
    bool queued_ = false; // a step waits for a thread
    bool begun_ = false;
    bool startedWell_ = false;
    bool tooLarge_ = false;
    bool whole_ = false; // nothing more to decode
    bool failed_ = false;
    bool abandoned_ = false;
    bool streamOpen_ = false; // the decoder and its table are held
    // Used by the claiming thread only:
    std::uint64_t produced_ = 0; // bytes decoded so far
    std::uint32_t combined_ = 0; // the combined CRC of the blocks decoded so far
    std::uint32_t* table_ = nullptr;
    std::unique_ptr<Bzip2BlockDecoder> decoder_;
};

// Where the block that begins at bit `shift` of `bytes` ends, found by
// decoding its symbols: `Found` with the bit (counted from `shift`) at
// which the next magic must begin, give or take 7 bits before it; `NeedMore`
// when the bytes end first; `Corrupt` when they cannot be a block, or when
// `complete` says no more bytes will come.
struct Bzip2BlockEnd {
    enum Kind { Found, NeedMore, Corrupt } kind = Corrupt;
    std::uint64_t bit = 0;
};
Bzip2BlockEnd findBlockEnd(std::string_view bytes, unsigned shift, char level, bool complete);

} // namespace wlk::patcher
