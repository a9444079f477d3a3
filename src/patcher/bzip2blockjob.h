#pragma once

#include "patcher/decodebudget.h"

#include <bzlib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

namespace wlk::patcher {

// Bits of a block's magic and CRC: the shortest distance between two magics.
inline constexpr std::uint64_t kBlockHeadBits = 80;

// One or more blocks of a bzip2 stream in a row, decoded by libbz2 on their
// own: they are wrapped as a stream of their own (header, blocks, end
// marker, their combined CRC, as bzip2recover does). The job runs once, on
// whichever thread claims it first; its first kHeldOutput bytes of output
// are then ready. A single block that decodes to more waits with its decoder
// open and gives the rest piece by piece (next). Several blocks must decode
// to at most kHeldOutput together, or the job fails as tooLarge.
struct Bzip2BlockJob {
    static constexpr std::size_t kHeldOutput = std::size_t(2) << 20;

    // `bytes` hold the blocks' bits from bit `shift` on, `bits` of them;
    // the first block is `firstBits` long. `share` is what the job may hold.
    Bzip2BlockJob(std::string_view bytes, unsigned shift, std::uint64_t bits, std::uint64_t firstBits,
        std::uint32_t combinedCrc, char level, std::size_t count, BudgetShare share);
    ~Bzip2BlockJob() { close(); }
    Bzip2BlockJob(const Bzip2BlockJob&) = delete;
    Bzip2BlockJob& operator=(const Bzip2BlockJob&) = delete;

    // What a job of `compressed` bytes at `level` may hold: libbz2's tables,
    // two copies of the input and the most output it holds at a time.
    static std::uint64_t charge(char level, std::uint64_t compressed);
    // libbz2's tables for one block at `level`.
    static std::uint64_t tables(char level);

    bool ready() const { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Runs the job unless another thread has, then waits for it.
    void complete();
    // Runs the job unless another thread has claimed it.
    void runUnlessClaimed();
    bool isClaimed() const { return claimed.load(); }
    // The job is no longer wanted: one not yet begun never runs, one running
    // is waited for. Its memory and its budget are given back, so that it
    // may outlive both (held by a pool task still waiting for a thread).
    void letGo();
    // Replaces output with the block's next bytes, at most kHeldOutput; false on an error.
    bool next();

    const std::size_t blocks; // how many blocks in a row
    bool ok = false; // no error so far
    bool tooLarge = false; // several blocks decoded to more than kHeldOutput
    bool whole = false; // output holds the rest of the block(s)
    std::string output;
    std::uint64_t handedOn = 0; // bytes handed on before output

private:
    void run() noexcept;
    std::string wrap() const;
    bool symbolsEndWhereExpected();
    bool decodeMore();
    void account();
    void close();

    std::string input_;
    unsigned shift_;
    std::uint64_t bits_;
    std::uint64_t firstBits_;
    std::uint32_t crc_;
    char level_;
    BudgetShare share_;
    std::atomic<bool> claimed{false};
    std::promise<void> finished;
    std::shared_future<void> done = finished.get_future().share();
    std::string wrapped_;
    bz_stream stream_{};
    bool streamOpen_ = false;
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
