#include "bzip2craft.h"
#include "patcher/decodebudget.h"
#include "patcher/errors.h"
#include "patcher/parallelbunzip2.h"
#include "patcher/threadpool.h"
#include "testfiles.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

using namespace wlk::patcher;
using wlk::test::libbz2Decode;

namespace {

// The decoder's output, which it must hand on in pieces of at most
// kHeldOutput bytes (the most a block holds at a time).
std::optional<std::string> parallelDecode(
    const std::string& compressed, std::size_t piece, ThreadPool* pool, DecodeBudget* budget = nullptr)
{
    ParallelBunzip2 decoder(pool, std::nullopt, budget);
    std::string out;
    const auto sink = [&](std::string_view d) {
        EXPECT_LE(d.size(), ParallelBunzip2::kHeldOutput);
        out.append(d);
    };
    try {
        for (std::size_t at = 0; at < compressed.size(); at += piece)
            decoder.feed(std::string_view(compressed).substr(at, piece), sink);
        decoder.finish(sink);
    } catch (const DecompressionError&) {
        return std::nullopt;
    }
    return out;
}

// Bytes whose presence makes the block's table of used bytes spell `magic`:
// the 16 bits of used ranges, then the bit maps of the first two ranges.
std::string bytesSpelling(std::uint64_t magic)
{
    const unsigned ranges = unsigned(magic >> 32) & 0xFFFF;
    const unsigned maps[2] = {unsigned(magic >> 16) & 0xFFFF, unsigned(magic) & 0xFFFF};
    std::string bytes;
    int nth = 0;
    for (int range = 0; range < 16; ++range) {
        if (!(ranges & (0x8000u >> range)))
            continue;
        if (nth < 2) {
            for (int j = 0; j < 16; ++j)
                if (maps[nth] & (0x8000u >> j))
                    bytes.push_back(char(range * 16 + j));
        } else {
            bytes.push_back(char(range * 16));
        }
        ++nth;
    }
    return bytes;
}

std::string drawnFrom(const std::string& alphabet, std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = alphabet[rng() % alphabet.size()];
    return s;
}

std::string text(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s += rng() % 3 ? "wendlewick quest level " + std::to_string(rng() % 1000) : std::string(1, char(rng()));
    s.resize(n);
    return s;
}

// At least n bytes of runs drawn from `alphabet` that expand the most: bzip2
// writes a run of 255 as 4 bytes and a count, 251 (0xFB).
std::string drawnRuns(const std::string& alphabet, std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n)
        s.append(255 * (4 + rng() % 16), alphabet[rng() % alphabet.size()]);
    return s;
}

struct Stream {
    const char* what;
    std::string compressed;
    std::size_t size; // of the content
};

std::vector<Stream> streams()
{
    std::vector<Stream> all;
    auto add = [&](const char* what, const std::string& data, int level) {
        all.push_back({what, wlk::test::bzip(data, level), data.size()});
    };
    add("one block", text(50000, 1), 9);
    add("many blocks", text(1'500'000, 2), 1);
    // The table of used bytes at the head of each block holds the magic.
    add("block magic inside every block", drawnFrom(bytesSpelling(0x314159265359), 700'000, 3), 1);
    add("end-of-stream magic inside every block", drawnFrom(bytesSpelling(0x177245385090), 700'000, 4), 1);
    // 900 kB of runs stand for 46 MB: one block expands the most a block can.
    add("runs that expand most", std::string(50u << 20, '\0') + text(300000, 5) + std::string(3u << 20, 'x'), 9);
    add("empty", "", 9);
    // Blocks of 5 MB each from 100 kB of runs, more of them than are decoded at once.
    const std::string runs = drawnRuns(std::string("\0\xff AZ", 5), 60u << 20, 8);
    const std::string expanding = wlk::test::bzip(runs, 1);
    all.push_back({"many blocks that expand most", expanding, runs.size()});
    // The count 0xFB adds to the table's last range, which is not part of the magic.
    add("block magic inside blocks that expand most", drawnRuns(bytesSpelling(0x314159265359), 30u << 20, 9), 1);
    std::string badCrc = expanding;
    badCrc[12] ^= 0x01; // the first block's stored CRC: found once most of it has been handed on
    all.push_back({"a block that expands most, corrupt at its end", badCrc, runs.size()});

    const std::string many = wlk::test::bzip(text(1'500'000, 6), 1);
    std::string corrupt = many;
    corrupt[corrupt.size() / 2] ^= 0x10;
    all.push_back({"a corrupt block", corrupt, 1'500'000});
    all.push_back({"cut inside a block", many.substr(0, many.size() / 2), 1'500'000});
    all.push_back({"cut inside the end marker", many.substr(0, many.size() - 6), 1'500'000});
    all.push_back({"cut before the CRC's last byte", many.substr(0, many.size() - 1), 1'500'000});
    all.push_back({"bytes after the end", many + "trailing", 1'500'000});
    all.push_back({"two streams one after the other", many + wlk::test::bzip("second", 9), 1'500'006});
    all.push_back({"not bzip2", "<html><body>404 Not Found</body></html>", 100});

    // Blocks of one byte each: decoded many at a time.
    std::string tiny;
    all.push_back({"one-byte blocks", wlk::testing::tinyBlockStream(30000, 10, &tiny), tiny.size()});
    std::string tinyCorrupt = wlk::testing::tinyBlockStream(30000, 11);
    tinyCorrupt[tinyCorrupt.size() * 2 / 3] ^= 0x04;
    all.push_back({"one-byte blocks, one corrupt", tinyCorrupt, 30000});
    all.push_back({"one-byte blocks, cut", tinyCorrupt.substr(0, tinyCorrupt.size() / 2), 30000});
    // False block magics in the selectors of every block: each block is
    // cut short into 34 or more pieces, of which only the first is its start.
    const std::string words = text(1'200'000, 12);
    for (const unsigned magics : {1u, 33u, 60u})
        all.push_back({magics == 1 ? "a false magic in every block"
                : magics == 33     ? "33 false magics in every block"
                                   : "60 false magics in every block",
            wlk::testing::falseMagicStream(words, magics, 100'000), words.size()});
    const std::string falseOne = wlk::testing::falseMagicStream(words, 33, 300'000, '4');
    std::string falseCorrupt = falseOne;
    falseCorrupt[falseCorrupt.size() / 2] ^= 0x20;
    all.push_back({"33 false magics in every block, one corrupt", falseCorrupt, words.size()});
    all.push_back({"33 false magics in every block, cut", falseOne.substr(0, falseOne.size() * 3 / 4), words.size()});
    return all;
}

} // namespace

TEST(ParallelBunzip2, DecodesWhatLibbz2DecodesAndRefusesWhatItRefuses)
{
    ThreadPool pool(2, "Decode-");
    for (const auto& s : streams()) {
        SCOPED_TRACE(s.what);
        auto expected = libbz2Decode(s.compressed, s.size);
        if (s.what == std::string("two streams one after the other") || s.what == std::string("bytes after the end"))
            expected.reset(); // libbz2 stops at the end of the first stream; a download is one stream and no more
        // Short streams also in pieces of 3 bytes: the end marker and the CRC come apart.
        const std::size_t smallest = s.compressed.size() < 100'000 ? 3 : 4093;
        for (std::size_t piece : {std::size_t(65536), std::size_t(4093), smallest}) {
            const auto got = parallelDecode(s.compressed, piece, &pool);
            ASSERT_EQ(got.has_value(), expected.has_value()) << "pieces of " << piece;
            if (expected) {
                EXPECT_TRUE(*got == *expected) << "pieces of " << piece; // no dump of megabytes
            }
        }
        const auto alone = parallelDecode(s.compressed, 1 << 20, nullptr);
        EXPECT_EQ(alone.has_value(), expected.has_value()) << "without a pool";
    }
}

// A stream of tiny blocks costs about what its bytes cost: the blocks are
// not each a task of the pool (with its wake-ups, buffers and libbz2 state).
TEST(ParallelBunzip2, TinyBlocksAreNotATaskEach)
{
    std::string content;
    const std::string compressed = wlk::testing::tinyBlockStream(100'000, 13, &content);
    ThreadPool pool(4, "Decode-");
    const auto got = parallelDecode(compressed, 16384, &pool);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == content);
    EXPECT_LT(pool.submitted(), 1000u) << "tasks for 100,000 blocks";
}

// Downloads at once draw on one budget: whatever their number, what their
// decoders hold stays within it, beyond the one block each may always hold;
// a decoder that finds it spent still decodes, in order, on its own thread.
TEST(ParallelBunzip2, DecodersAtOnceShareOneBudget)
{
    const std::string runs = drawnRuns(std::string("\0\xff AZ", 5), 24u << 20, 14);
    const std::string expanding = wlk::test::bzip(runs, 9); // blocks that hold their decoders open
    const std::string words = text(12'000'000, 15);
    const std::string plain = wlk::test::bzip(words, 9);
    // Blocks of 5 MB of zeros each: several pieces each, decoded ahead of their turn.
    const std::string zeros(40u << 20, '\0');
    const std::string zeroBlocks = wlk::test::bzip(zeros, 1);
    const std::string* contents[] = {&words, &runs, &zeros};
    const std::string* streams[] = {&plain, &expanding, &zeroBlocks};
    struct Case {
        const char* what;
        std::uint64_t budget;
        unsigned decoders;
    };
    for (const Case& c : {Case{"room for a few blocks each", 96u << 20, 6}, Case{"spent by the floors", 16u << 20, 6},
             Case{"more decoders than threads", 64u << 20, 12}, Case{"one decoder", ParallelBunzip2::kMostHeld, 3}}) {
        SCOPED_TRACE(c.what);
        DecodeBudget budget(c.budget);
        budget.reserveFloors(c.decoders * ParallelBunzip2::kFloor); // as a run does for its threads
        ThreadPool pool(4, "Decode-");
        std::vector<std::optional<std::string>> got(c.decoders);
        const bool oneAtATime = c.decoders == 3;
        std::vector<std::thread> feeders;
        for (unsigned d = 0; d < c.decoders; ++d) {
            feeders.emplace_back([&, d] { got[d] = parallelDecode(*streams[d % 3], 65536, &pool, &budget); });
            if (oneAtATime)
                feeders.back().join();
        }
        for (auto& feeder : feeders)
            if (feeder.joinable())
                feeder.join();
        for (unsigned d = 0; d < c.decoders; ++d) {
            ASSERT_TRUE(got[d]) << d;
            EXPECT_TRUE(*got[d] == *contents[d % 3]) << d;
        }
        EXPECT_LE(budget.peak(), std::max<std::uint64_t>(c.budget, c.decoders * ParallelBunzip2::kFloor));
        EXPECT_EQ(budget.held(), 0u);
    }
}

// A decoder dropped while its jobs decode (a download that failed or was
// stopped) waits for none of them to end and gives back all it held.
TEST(ParallelBunzip2, ADecoderDroppedHalfWayGivesBackAllItHeld)
{
    const std::string zeroBlocks = wlk::test::bzip(std::string(40u << 20, '\0'), 1);
    const std::string plain = wlk::test::bzip(text(6'000'000, 16), 9);
    ThreadPool pool(3, "Decode-");
    for (const std::string* stream : {&zeroBlocks, &plain}) {
        for (const bool handOn : {false, true}) {
            SCOPED_TRACE(stream == &plain ? "text" : "zeros");
            SCOPED_TRACE(handOn ? "whole blocks handed on" : "dropped at once");
            DecodeBudget budget(ParallelBunzip2::kMostHeld);
            budget.reserveFloors(ParallelBunzip2::kFloor);
            std::uint64_t handedOn = 0;
            {
                ParallelBunzip2 decoder(&pool, std::nullopt, &budget);
                const auto sink = [&](std::string_view d) { handedOn += d.size(); };
                decoder.feed(std::string_view(*stream).substr(0, stream->size() / 2), sink);
                if (handOn) {
                    decoder.handOnWholeBlocks(sink);
                    EXPECT_GT(handedOn, 0u);
                }
                EXPECT_GT(budget.held(), 0u);
            }
            EXPECT_EQ(budget.held(), 0u);
        }
    }
}

// A decoder made from a boundary that an earlier one reached goes on with
// the stream from there, given the input from that boundary's byte on.
TEST(ParallelBunzip2, GoesOnFromABlockBoundary)
{
    const std::string data = text(4'000'000, 7); // about 40 blocks
    const std::string compressed = wlk::test::bzip(data, 1);
    ThreadPool pool(2, "Decode-");
    for (const std::size_t cut : {compressed.size() / 3, compressed.size() / 2, compressed.size() - 100}) {
        SCOPED_TRACE(cut);
        std::string first;
        std::optional<Bzip2Boundary> boundary;
        {
            ParallelBunzip2 decoder(&pool);
            const auto sink = [&](std::string_view d) { first.append(d); };
            decoder.feed(std::string_view(compressed).substr(0, cut), sink);
            decoder.handOnWholeBlocks(sink); // the input breaks off here
            boundary = decoder.boundary();
        }
        ASSERT_TRUE(boundary);
        ASSERT_GT(boundary->bit, 32u);
        ASSERT_EQ(boundary->decoded, first.size());
        EXPECT_EQ(boundary->level, '1');

        std::string rest;
        ParallelBunzip2 resumed(&pool, boundary);
        const auto sink = [&](std::string_view d) { rest.append(d); };
        resumed.feed(std::string_view(compressed).substr(boundary->bit / 8), sink);
        resumed.finish(sink);
        EXPECT_TRUE(first + rest == data);
    }

    // A boundary whose CRC is not the stream's fails at the end marker.
    ParallelBunzip2 probe(&pool);
    probe.feed(std::string_view(compressed).substr(0, compressed.size() / 2), [](std::string_view) {});
    probe.handOnWholeBlocks([](std::string_view) {});
    auto wrong = *probe.boundary();
    wrong.crc ^= 1;
    ParallelBunzip2 resumed(&pool, wrong);
    const auto sink = [](std::string_view) {};
    EXPECT_THROW(
        {
            resumed.feed(std::string_view(compressed).substr(wrong.bit / 8), sink);
            resumed.finish(sink);
        },
        DecompressionError);
}

// Block decodes go before the files still waiting for a thread, in the order
// they were handed in, so the oldest block, which the output waits for, comes first.
TEST(ThreadPool, TasksSubmittedFirstRunBeforeTheOthersInTheirOrder)
{
    ThreadPool pool(1, "Order-");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::string order;
    auto note = [&](char c) {
        return [&, c] {
            std::lock_guard lock(mutex);
            order += c;
        };
    };
    pool.submit([released] { released.wait(); }); // holds the one thread
    pool.submit(note('a'));
    pool.submit(note('b'));
    pool.submitFirst(note('X'));
    pool.submitFirst(note('Y'));
    release.set_value();
    pool.join();
    EXPECT_EQ(order, "XYab");
}
