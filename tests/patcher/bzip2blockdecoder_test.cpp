#include "patcher/bzip2blockdecoder.h"
#include "patcher/bzip2blockjob.h"
#include "testfiles.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace wlk::patcher;
using wlk::test::libbz2Decode;

namespace {

std::uint64_t bitsAt(const std::string& in, std::uint64_t bit, unsigned count)
{
    std::uint64_t value = 0;
    for (unsigned j = 0; j < count; ++j, ++bit)
        value = (value << 1) | ((static_cast<unsigned char>(in[bit / 8]) >> (7 - bit % 8)) & 1u);
    return value;
}

void putBits(std::string& in, std::uint64_t bit, std::uint64_t value, unsigned count)
{
    for (unsigned j = 0; j < count; ++j, ++bit) {
        const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        const bool one = (value >> (count - 1 - j)) & 1u;
        in[bit / 8] = char(one ? (static_cast<unsigned char>(in[bit / 8]) | mask) : (in[bit / 8] & ~mask));
    }
}

// A whole stream decoded block by block, in pieces of `piece` bytes; absent
// when a block is refused. `ends` receives where each block ends.
std::optional<std::string> decodeBlocks(
    const std::string& stream, std::size_t piece = 4099, std::vector<std::uint64_t>* ends = nullptr)
{
    std::vector<std::uint32_t> table(Bzip2BlockDecoder::tableWords(stream[3]));
    Bzip2BlockDecoder decoder(stream[3], table.data());
    std::string out;
    std::string buffer(piece, '\0');
    std::uint64_t bit = 32;
    while (bit + 48 <= 8 * stream.size() && bitsAt(stream, bit, 48) != kBzip2EndMagic) {
        if (decoder.read(stream, bit) != Bzip2BlockDecoder::Status::Fine)
            return std::nullopt;
        while (!decoder.whole() && !decoder.failed())
            out.append(buffer.data(), decoder.decode(buffer.data(), buffer.size()));
        if (decoder.failed())
            return std::nullopt;
        bit = decoder.endBit();
        if (ends)
            ends->push_back(bit);
    }
    return out;
}

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = char(rng() & 0xFF);
    return out;
}

std::string runs(unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out;
    for (int k = 0; k < 2000; ++k) {
        static const std::size_t lengths[] = {1, 2, 3, 4, 5, 254, 255, 258, 259, 260, 263, 1000};
        out.append(lengths[rng() % std::size(lengths)], char('a' + rng() % 3));
    }
    return out;
}

} // namespace

// Streams of every shape libbz2 writes decode to what it was given, block
// by block, however the output is cut into pieces.
TEST(Bzip2BlockDecoder, DecodesWhatLibbz2Writes)
{
    std::string everyByte;
    for (int k = 0; k < 3000; ++k)
        everyByte.push_back(char(k * 7 % 256));
    struct Case {
        const char* name;
        std::string content;
        int level;
        std::size_t piece;
    };
    for (const Case& c : {
             Case{"a block of one byte", "w", 9, 1},
             Case{"the largest blocks at -9", randomBytes(2'000'000, 1), 9, 1 << 20},
             Case{"the largest blocks at -1", randomBytes(250'000, 2), 1, 65536},
             Case{"runs of 4, of 4+255 and longer", runs(3), 9, 777},
             Case{"a block of zeros that decodes to 45 MB", std::string(46'000'000, '\0'), 9, 2 << 20},
             Case{"every byte value", everyByte, 5, 3},
         }) {
        SCOPED_TRACE(c.name);
        const std::string stream = wlk::test::bzip(c.content, c.level);
        std::vector<std::uint64_t> ends;
        const std::optional<std::string> decoded = decodeBlocks(stream, c.piece, &ends);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(*decoded == c.content);
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(bitsAt(stream, ends.back(), 48), kBzip2EndMagic);
    }
}

// Old streams have randomised blocks: the bytes before the inverse
// transform were changed by a fixed table, which decoding undoes.
TEST(Bzip2BlockDecoder, UndoesTheRandomisingOfOldStreams)
{
    // Content without runs, so that the first run-length step leaves it as it is.
    const std::string content = randomBytes(20'000, 4);
    static const int kTable[] = {619, 720, 127, 481, 931, 816, 813, 233, 566, 247, 985, 724, 205, 454, 863, 491, 741,
        242, 949, 214, 733, 859, 335, 708, 621, 574, 73, 654, 730, 472, 419, 436, 278, 496, 867, 210, 399, 680, 480, 51,
        878, 465, 811, 169, 869, 675, 611, 697};
    std::string changed = content;
    int left = 0;
    int at = 0;
    for (char& c : changed) {
        if (left == 0)
            left = kTable[at++]; // 20,000 bytes need fewer than the first 48 entries
        --left;
        c = char(c ^ (left == 1 ? 1 : 0));
    }
    std::string stream = wlk::test::bzip(changed, 9);
    ASSERT_LT(content.size(), 899'981u);
    const std::uint32_t crc = ~bzip2Crc(0xFFFFFFFFu, content.data(), content.size());
    putBits(stream, 32 + 48, crc, 32); // the block's CRC
    putBits(stream, 32 + 80, 1, 1); // randomised
    std::vector<std::uint64_t> ends;
    ASSERT_TRUE(decodeBlocks(stream, 4099, &ends));
    ASSERT_EQ(ends.size(), 1u);
    putBits(stream, ends[0] + 48, crc, 32); // the stream's combined CRC, of its one block
    const std::optional<std::string> reference = libbz2Decode(stream, content.size());
    ASSERT_TRUE(reference);
    EXPECT_TRUE(*reference == content);
    const std::optional<std::string> decoded = decodeBlocks(stream);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded == content);
}

namespace {

// `stream` with bit `bit` flipped, decoded by the decoder and by libbz2: both
// refuse it, or both give the same bytes. Whether it decoded.
bool decodesAsLibbz2WithBitFlipped(const std::string& stream, std::size_t bit)
{
    std::string flipped = stream;
    flipped[bit / 8] = char(flipped[bit / 8] ^ (0x80 >> (bit % 8)));
    const std::optional<std::string> reference = libbz2Decode(flipped, 1 << 20);
    const std::optional<std::string> decoded = decodeBlocks(flipped);
    EXPECT_EQ(decoded.has_value(), reference.has_value()) << "bit " << bit;
    if (decoded && reference) {
        EXPECT_TRUE(*decoded == *reference) << "bit " << bit;
    }
    return decoded.has_value();
}

} // namespace

// Every bit of the header, the symbol map, the selectors and the code
// tables flipped in turn: the decoder refuses what libbz2 refuses, and
// gives what libbz2 gives otherwise.
TEST(Bzip2BlockDecoder, RefusesWhatLibbz2RefusesInTheTables)
{
    const std::string content = runs(5).substr(0, 30'000) + randomBytes(3'000, 6);
    const std::string stream = wlk::test::bzip(content, 9);
    int refused = 0;
    for (std::size_t bit = 32; bit < std::min<std::size_t>(8 * stream.size(), 32 + 8 * 400); ++bit)
        refused += !decodesAsLibbz2WithBitFlipped(stream, bit);
    EXPECT_GT(refused, 2000);
}

// Bits flipped all over a block large enough that its inverse transform
// follows several chains at once: a vector that is no longer one cycle
// decodes as libbz2 decodes it (and fails its CRC), never out of bounds.
TEST(Bzip2BlockDecoder, RefusesWhatLibbz2RefusesInALargeBlock)
{
    const std::string content = runs(11).substr(0, 100'000) + randomBytes(200'000, 12);
    const std::string stream = wlk::test::bzip(content, 9);
    ASSERT_TRUE(decodeBlocks(stream) == content);
    for (std::size_t bit = 32 + 8 * 60; bit < 8 * stream.size() - 100; bit += 8 * stream.size() / 100 + 3)
        decodesAsLibbz2WithBitFlipped(stream, bit);
}

// A block cut short anywhere is one that needs more bytes, never a corrupt
// one: the parallel decoder waits for them. Symbols alone (no table) are
// read as far as with one.
TEST(Bzip2BlockDecoder, ABlockCutShortNeedsMore)
{
    const std::string stream = wlk::test::bzip(runs(7).substr(0, 5'000) + randomBytes(2'000, 8), 9);
    std::vector<std::uint32_t> table(Bzip2BlockDecoder::tableWords('9'));
    Bzip2BlockDecoder whole('9', table.data());
    ASSERT_EQ(whole.read(stream, 32), Bzip2BlockDecoder::Status::Fine);
    const std::uint64_t end = whole.endBit();
    for (std::size_t size = 0; size < (end + 7) / 8; ++size) {
        Bzip2BlockDecoder decoder('9', size % 2 ? table.data() : nullptr);
        ASSERT_EQ(decoder.read(std::string_view(stream).substr(0, size), 32), Bzip2BlockDecoder::Status::NeedMore)
            << size;
    }
    Bzip2BlockDecoder symbols('9', nullptr);
    ASSERT_EQ(symbols.read(std::string_view(stream).substr(0, (end + 7) / 8), 32), Bzip2BlockDecoder::Status::Fine);
    EXPECT_EQ(symbols.endBit(), end);
    // A block larger than its stream's level allows is refused.
    const std::string big = wlk::test::bzip(randomBytes(300'000, 9), 9);
    std::string bigAtOne = big;
    bigAtOne[3] = '1';
    Bzip2BlockDecoder one('1', table.data());
    EXPECT_EQ(one.read(bigAtOne, 32), Bzip2BlockDecoder::Status::Corrupt);
}

// The CRC of bzip2 is the big-endian CRC-32, eight bytes at a time or one.
TEST(Bzip2BlockDecoder, CrcIsBzip2s)
{
    const std::string data = "123456789";
    EXPECT_EQ(~bzip2Crc(0xFFFFFFFFu, data.data(), data.size()), 0xFC891918u);
    const std::string longer = randomBytes(1000, 10);
    std::uint32_t byByte = 0xFFFFFFFFu;
    for (char c : longer)
        byByte = bzip2Crc(byByte, &c, 1);
    EXPECT_EQ(bzip2Crc(0xFFFFFFFFu, longer.data(), longer.size()), byByte);
}
