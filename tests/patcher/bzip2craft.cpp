/*
 * Makes its streams by moving whole blocks, bit by bit, out of one-block streams that libbz2
 * wrote. Content goes through compressAlone to onlyBlock, which finds where the block ends and
 * what its CRC is, and a BitWriter then puts the blocks one after another behind a single header.
 * Blocks need not start on a byte boundary, so the copying counts in bits. The combined CRC is
 * folded in the order the blocks are written, and putEnd closes the stream with it.
 */
#include "bzip2craft.h"

#include <bzlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace wlk::testing {
namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;

// Reads bits with the highest bit of a byte first: bit 9 is in byte 1, shifted down by 6. It holds
// a reference, so the string must outlive it, and callers keep bit + count within size().
class BitReader {
public:
    explicit BitReader(const std::string& bytes)
        : bytes_(bytes)
    {
    }
    std::uint64_t at(std::uint64_t bit, unsigned count) const
    {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit)
            value = (value << 1) | ((static_cast<unsigned char>(bytes_[bit / 8]) >> (7 - bit % 8)) & 1u);
        return value;
    }
    std::uint64_t size() const { return 8 * std::uint64_t(bytes_.size()); }

private:
    const std::string& bytes_;
};

class BitWriter {
public:
    void put(std::uint64_t value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;) {
            acc_ = (acc_ << 1) | ((value >> i) & 1u);
            if (++pending_ == 8) {
                out_.push_back(char(acc_));
                acc_ = 0;
                pending_ = 0;
            }
        }
    }
    // Copies the half-open range [first, last): 100 bits go as three pieces of 32 and a rest of 4.
    // A rest of 0 writes nothing.
    void copy(const BitReader& from, std::uint64_t first, std::uint64_t last)
    {
        for (; first + 32 <= last; first += 32)
            put(from.at(first, 32), 32);
        put(from.at(first, unsigned(last - first)), unsigned(last - first));
    }
    // Fills the last byte with zero bits, so 13 bits become 2 bytes. The buffer is moved out,
    // which ends the writer's use.
    std::string finish()
    {
        if (pending_ > 0)
            put(0, 8 - pending_);
        return std::move(out_);
    }

private:
    std::string out_;
    unsigned acc_ = 0;
    unsigned pending_ = 0;
};

std::string compressAlone(const std::string& data, char level)
{
    // One percent and 600 bytes over the input is the room libbz2 asks for so that incompressible
    // data still fits.
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned len = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(
            out.data(), &len, const_cast<char*>(data.data()), unsigned(data.size()), level - '0', 0, 0)
        != BZ_OK)
        throw std::runtime_error("compression failed");
    out.resize(len);
    return out;
}

// The block of a one-block stream: bits [32, end) of it, and its CRC.
struct Block {
    std::string stream;
    std::uint64_t end = 0;
    std::uint32_t crc = 0;
};

Block onlyBlock(std::string stream)
{
    Block block{std::move(stream)};
    const BitReader bits(block.stream);
    // The end magic and combined CRC take 80 bits, followed by 0 to 7 padding bits, so eight
    // positions cover every alignment.
    for (unsigned pad = 0; pad < 8; ++pad) {
        const std::uint64_t at = bits.size() - pad - 80;
        if (bits.at(at, 48) == kEndMagic) {
            block.end = at;
            block.crc = std::uint32_t(bits.at(32 + 48, 32));
            // Folding one CRC into zero gives that CRC, so a combined CRC equal to the first
            // block's is the sign of a single block.
            if (bits.at(32, 48) != kBlockMagic || bits.at(at + 48, 32) != block.crc)
                break;
            return block;
        }
    }
    throw std::runtime_error("not a one-block stream");
}

void putEnd(BitWriter& out, std::uint32_t combined)
{
    out.put(kEndMagic, 48);
    out.put(combined, 32);
}

std::uint32_t combine(std::uint32_t combined, std::uint32_t crc)
{
    return ((combined << 1) | (combined >> 31)) ^ crc;
}

// Writes the block with `magics` block magics spelled by selectors added
// after its own: each selector is a run of ones ended by a zero, and the
// magic has no run of more than two ones.
void putWithFalseMagics(BitWriter& out, const Block& block, unsigned magics)
{
    const BitReader bits(block.stream);
    // Skips the stream header, block magic, CRC, randomised bit and origin pointer. Each bit set
    // in the next 16 announces another 16-bit symbol map.
    std::uint64_t at = 32 + 48 + 32 + 1 + 24;
    const std::uint64_t ranges = bits.at(at, 16);
    at += 16;
    for (unsigned i = 0; i < 16; ++i)
        if (ranges & (0x8000u >> i))
            at += 16;
    const unsigned groups = unsigned(bits.at(at, 3));
    const std::uint64_t countAt = at + 3;
    const unsigned selectors = unsigned(bits.at(countAt, 15));
    std::uint64_t end = countAt + 15;
    for (unsigned i = 0; i < selectors; ++i)
        while (bits.at(end++, 1) == 1) { }
    if (groups < 3) { // too short a block: the magic's runs of two ones need three tables
        out.copy(bits, 32, block.end);
        return;
    }
    // Magics closer than a block's magic and CRC would not all be taken for blocks.
    constexpr unsigned kGap = 40;
    BitWriter extra;
    unsigned added = 0;
    for (unsigned m = 0; m < magics; ++m) {
        extra.put(kBlockMagic, 48);
        extra.put(0, kGap + m % 8); // ends the magic's last selector, varies the alignment
        // The block magic has 20 ones and 28 zeros, so the first false magic with its gap of 40
        // adds 68 selectors.
        added += unsigned(48 - __builtin_popcountll(kBlockMagic)) + kGap + m % 8; // one selector per zero
    }
    if (selectors + added > 32767)
        throw std::runtime_error("too many selectors");
    out.copy(bits, 32, countAt);
    out.put(selectors + added, 15);
    out.copy(bits, countAt + 15, end);
    const std::string spelled = extra.finish();
    const BitReader spelledBits(spelled);
    // finish() may have added padding. Copying it would shift the code tables that follow, so the
    // exact length is counted again.
    std::uint64_t spelledLength = 0;
    for (unsigned m = 0; m < magics; ++m)
        spelledLength += 48 + kGap + m % 8;
    out.copy(spelledBits, 0, spelledLength);
    out.copy(bits, end, block.end);
}

} // namespace

std::string tinyBlockStream(std::size_t blocks, unsigned seed, std::string* content, char level)
{
    std::vector<Block> one;
    for (int value = 0; value < 256; ++value)
        one.push_back(onlyBlock(compressAlone(std::string(1, char(value)), level)));
    std::mt19937 rng(seed);
    BitWriter out;
    out.put(
        (std::uint64_t('B') << 24) | (std::uint64_t('Z') << 16) | (std::uint64_t('h') << 8) | std::uint64_t(level), 32);
    std::uint32_t combined = 0;
    if (content)
        content->clear();
    for (std::size_t i = 0; i < blocks; ++i) {
        const unsigned value = rng() % 256;
        const Block& block = one[value];
        out.copy(BitReader(block.stream), 32, block.end);
        combined = combine(combined, block.crc);
        if (content)
            content->push_back(char(value));
    }
    putEnd(out, combined);
    return out.finish();
}

std::string falseMagicStream(const std::string& content, unsigned magics, std::size_t blockSize, char level)
{
    BitWriter out;
    out.put(
        (std::uint64_t('B') << 24) | (std::uint64_t('Z') << 16) | (std::uint64_t('h') << 8) | std::uint64_t(level), 32);
    std::uint32_t combined = 0;
    // blockSize must be above zero and small enough for one block at this level, or onlyBlock
    // throws. Empty content gives a header and an end without blocks.
    for (std::size_t at = 0; at < content.size(); at += blockSize) {
        const Block block = onlyBlock(compressAlone(content.substr(at, blockSize), level));
        putWithFalseMagics(out, block, magics);
        combined = combine(combined, block.crc);
    }
    putEnd(out, combined);
    return out.finish();
}

} // namespace wlk::testing
