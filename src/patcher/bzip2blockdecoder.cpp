#include "patcher/bzip2blockdecoder.h"

#include "patcher/bzip2blockjob.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace wlk::patcher {
namespace {

constexpr int kGroupSize = 50; // symbols coded with one table
constexpr int kLongestCode = 20;
constexpr std::int64_t kLongestRunWeight = std::int64_t(2) << 20;

constexpr std::int32_t kRandomTable[512] = {
#include "patcher/bzip2_random_table.inc"
};

// Tables of the CRC eight bytes at a time: crcTables[k][b] is what byte
// `b` followed by k zero bytes adds.
struct CrcTables {
    std::uint32_t t[8][256];
};
constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        tables.t[0][b] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint32_t before = tables.t[k - 1][b];
            tables.t[k][b] = (before << 8) ^ tables.t[0][before >> 24];
        }
    return tables;
}
constexpr CrcTables kCrc = makeCrcTables();

// Moves the byte at `position` of the list to its front; gives it.
std::uint8_t moveToFront(std::uint8_t* front, int position)
{
    const std::uint8_t byte = front[position];
    if (std::endian::native == std::endian::little && position < 8) {
        // The first eight bytes at once: those before `position` move up one.
        std::uint64_t word = 0;
        std::memcpy(&word, front, 8);
        const std::uint64_t moved = ~std::uint64_t(0) >> (56 - 8 * position);
        word = ((word << 8) & moved) | (word & ~moved) | byte;
        std::memcpy(front, &word, 8);
        return byte;
    }
    std::memmove(front + 1, front, std::size_t(position));
    front[0] = byte;
    return byte;
}

std::uint64_t loadBigEndian64(const unsigned char* p)
{
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, p, 8);
        return __builtin_bswap64(word);
    }
    for (int k = 0; k < 8; ++k)
        word = (word << 8) | p[k];
    return word;
}

std::uint32_t loadBigEndian32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

} // namespace

std::uint32_t bzip2Crc(std::uint32_t crc, const char* bytes, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (; size >= 8; size -= 8, p += 8) {
        const std::uint32_t a = crc ^ loadBigEndian32(p);
        crc = kCrc.t[7][a >> 24] ^ kCrc.t[6][(a >> 16) & 0xFF] ^ kCrc.t[5][(a >> 8) & 0xFF] ^ kCrc.t[4][a & 0xFF]
            ^ kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]];
    }
    for (; size > 0; --size, ++p)
        crc = (crc << 8) ^ kCrc.t[0][(crc >> 24) ^ *p];
    return crc;
}

// Reads bits most significant first from a 64-bit buffer; past the end of
// the bytes it reads zeros, and consumed() tells how far it went.
class Bzip2BlockDecoder::Bits {
public:
    Bits(std::string_view bytes, std::uint64_t bit)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data()))
        , size_(bytes.size())
        , next_(bit / 8)
    {
        refill();
        skip(unsigned(bit % 8));
    }
    // At least 56 bits are buffered after it.
    void refill()
    {
        if (count_ > 56)
            return;
        if (next_ + 8 <= size_) {
            buffer_ |= loadBigEndian64(data_ + next_) >> count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            const std::uint64_t byte = next_ < size_ ? data_[next_] : 0;
            buffer_ |= byte << (56 - count_);
            ++next_;
            count_ += 8;
        }
    }
    // The next `count` bits (1..32), with enough buffered.
    std::uint32_t peek(unsigned count) const { return std::uint32_t(buffer_ >> (64 - count)); }
    // The next kLookupBits bits, refilled first.
    std::uint32_t peekCode()
    {
        refill();
        return peek(kLookupBits);
    }
    void skip(unsigned count)
    {
        buffer_ <<= count;
        count_ -= count;
    }
    std::uint32_t get(unsigned count)
    {
        if (count_ < count)
            refill();
        const std::uint32_t value = peek(count);
        skip(count);
        return value;
    }
    std::uint64_t consumed() const { return 8 * next_ - count_; }
    bool pastEnd() const { return consumed() > 8 * std::uint64_t(size_); }
    // What a failure means here: the bytes may only have ended too soon.
    Status failure() const { return pastEnd() ? Status::NeedMore : Status::Corrupt; }

private:
    const unsigned char* data_;
    std::uint64_t size_;
    std::uint64_t next_; // the byte after those buffered
    std::uint64_t buffer_ = 0;
    std::uint64_t count_ = 0; // bits buffered (of a type the entries written cannot alias)
};

Bzip2BlockDecoder::Bzip2BlockDecoder(char level, std::uint32_t* table)
    : level_(level)
    , table_(table)
{
}

Bzip2BlockDecoder::Status Bzip2BlockDecoder::read(std::string_view bytes, std::uint64_t bit)
{
    state_ = Output::None;
    size_ = 0;
    Bits bits(bytes, bit);
    Status status = readHeader(bits);
    if (status == Status::Fine)
        status = readTables(bits);
    if (status == Status::Fine)
        status = readSymbols(bits);
    if (status == Status::Fine)
        buildVector();
    else
        state_ = Output::Failed;
    return status;
}

// The magic, the CRC, the randomised bit, origPtr, the bytes in use, the
// number of tables and the selectors.
Bzip2BlockDecoder::Status Bzip2BlockDecoder::readHeader(Bits& bits)
{
    // One read after the other: the operands of | may be read in either order.
    const std::uint64_t magicHigh = bits.get(24);
    const std::uint64_t magic = (magicHigh << 24) | bits.get(24);
    if (magic != kBzip2BlockMagic)
        return bits.failure();
    const std::uint32_t crcHigh = bits.get(16);
    storedCrc_ = (crcHigh << 16) | bits.get(16);
    randomised_ = bits.get(1) != 0;
    origPtr_ = bits.get(24);
    if (origPtr_ > 10 + entries(level_))
        return bits.failure();
    const std::uint32_t used16 = bits.get(16);
    inUse_ = 0;
    for (int i = 0; i < 16; ++i) {
        if (!(used16 & (0x8000u >> i)))
            continue;
        const std::uint32_t used = bits.get(16);
        for (int j = 0; j < 16; ++j)
            if (used & (0x8000u >> j))
                symbolToByte_[inUse_++] = std::uint8_t(i * 16 + j);
    }
    if (inUse_ == 0)
        return bits.failure();
    groups_ = int(bits.get(3));
    if (groups_ < 2 || groups_ > kGroups)
        return bits.failure();
    const int count = int(bits.get(15));
    if (count < 1)
        return bits.failure();
    std::uint8_t order[kGroups];
    for (int v = 0; v < groups_; ++v)
        order[v] = std::uint8_t(v);
    // Selectors past the most a block can use are read and dropped.
    for (int i = 0; i < count; ++i) {
        int j = 0;
        while (bits.get(1))
            if (++j >= groups_)
                return bits.failure();
        if (i >= kMaxSelectors)
            continue;
        const std::uint8_t chosen = order[j];
        for (; j > 0; --j)
            order[j] = order[j - 1];
        order[0] = chosen;
        selector_[i] = chosen;
    }
    selectors_ = std::min(count, kMaxSelectors);
    return bits.pastEnd() ? Status::NeedMore : Status::Fine;
}

// The code lengths of each table, as deltas.
Bzip2BlockDecoder::Status Bzip2BlockDecoder::readTables(Bits& bits)
{
    const int alphabet = inUse_ + 2;
    for (int t = 0; t < groups_; ++t) {
        std::array<std::uint8_t, kAlphabet> lengths;
        int length = int(bits.get(5));
        for (int i = 0; i < alphabet; ++i) {
            for (;;) {
                if (length < 1 || length > kLongestCode)
                    return bits.failure();
                if (!bits.get(1))
                    break;
                length += bits.get(1) ? -1 : 1;
            }
            lengths[i] = std::uint8_t(length);
        }
        buildTable(tables_[t], lengths.data());
    }
    return bits.pastEnd() ? Status::NeedMore : Status::Fine;
}

// The canonical code of the lengths, decoded as libbz2 decodes it (which
// also settles what codes that are not prefix-free decode to), and a
// lookup table of its first kLookupBits bits for the codes that short.
void Bzip2BlockDecoder::buildTable(Table& table, const std::uint8_t* lengths)
{
    const int alphabet = inUse_ + 2;
    int minLength = 32;
    int maxLength = 0;
    for (int i = 0; i < alphabet; ++i) {
        minLength = std::min<int>(minLength, lengths[i]);
        maxLength = std::max<int>(maxLength, lengths[i]);
    }
    int codes = 0;
    for (int length = minLength; length <= maxLength; ++length)
        for (int j = 0; j < alphabet; ++j)
            if (lengths[j] == length)
                table.perm[codes++] = std::uint16_t(j);
    auto& base = table.base;
    auto& limit = table.limit;
    base.fill(0);
    limit.fill(0);
    for (int i = 0; i < alphabet; ++i)
        ++base[lengths[i] + 1];
    for (int i = 1; i < kCodeLimit; ++i)
        base[i] += base[i - 1];
    std::int32_t code = 0;
    for (int length = minLength; length <= maxLength; ++length) {
        code += base[length + 1] - base[length];
        limit[length] = code - 1;
        code <<= 1;
    }
    for (int length = minLength + 1; length <= maxLength; ++length)
        base[length] = ((limit[length - 1] + 1) << 1) - base[length];
    table.minLength = minLength;
    table.codes = codes;

    for (std::uint32_t v = 0; v < table.lookup.size(); ++v) {
        std::uint16_t entry = 0;
        int length = minLength;
        if (length <= kLookupBits) {
            std::int32_t prefix = std::int32_t(v >> (kLookupBits - length));
            while (prefix > limit[length] && ++length <= kLookupBits)
                prefix = std::int32_t(v >> (kLookupBits - length));
            const std::int32_t index = prefix - base[length];
            if (length <= kLookupBits && index >= 0 && index < codes)
                entry = std::uint16_t(table.perm[index] | (length << 9));
        }
        table.lookup[v] = entry;
    }
}

// A code longer than the lookup table's, or none: bit by bit, as libbz2 does.
bool Bzip2BlockDecoder::decodeLongCode(Bits& bits, const Table& table, int& symbol) const
{
    int length = table.minLength;
    std::int32_t code = std::int32_t(bits.peek(unsigned(length)));
    while (code > table.limit[length]) {
        if (++length > kLongestCode) {
            bits.skip(kLongestCode + 1);
            return false;
        }
        code = std::int32_t(bits.peek(unsigned(length)));
    }
    bits.skip(unsigned(length));
    const std::int32_t index = code - table.base[length];
    if (index < 0 || index >= table.codes)
        return false;
    symbol = table.perm[index];
    return true;
}

// The symbols up to the end of the block: runs of the front byte (RUNA,
// RUNB) and move-to-front positions, into the low byte of each entry.
Bzip2BlockDecoder::Status Bzip2BlockDecoder::readSymbols(Bits& bits)
{
    const std::uint32_t most = std::uint32_t(entries(level_));
    const int endOfBlock = inUse_ + 1;
    std::uint8_t front[256];
    std::memcpy(front, symbolToByte_.data(), 256);
    counts_.fill(0);
    std::uint32_t n = 0;
    std::int64_t run = 0;
    std::int64_t weight = 1;
    int group = -1;
    int groupLeft = 0;
    const Table* table = nullptr;
    for (;;) {
        if (groupLeft == 0) {
            if (bits.pastEnd())
                return Status::NeedMore;
            if (++group >= selectors_)
                return bits.failure();
            groupLeft = kGroupSize;
            table = &tables_[selector_[group]];
        }
        --groupLeft;
        int symbol = 0;
        const std::uint16_t entry = table->lookup[bits.peekCode()];
        if (entry != 0) {
            bits.skip(entry >> 9);
            symbol = entry & 0x1FF;
        } else if (!decodeLongCode(bits, *table, symbol)) {
            return bits.failure();
        }
        if (symbol <= 1) {
            if (weight >= kLongestRunWeight)
                return bits.failure();
            run += weight << symbol;
            weight <<= 1;
            continue;
        }
        if (run > 0) {
            if (run > std::int64_t(most - n))
                return bits.failure();
            const std::uint8_t byte = front[0];
            counts_[byte] += std::uint32_t(run);
            if (table_)
                std::fill(table_ + n, table_ + n + run, byte);
            n += std::uint32_t(run);
            run = 0;
            weight = 1;
        }
        if (symbol == endOfBlock)
            break;
        if (n >= most)
            return bits.failure();
        const std::uint8_t byte = moveToFront(front, symbol - 1);
        ++counts_[byte];
        if (table_)
            table_[n] = byte;
        ++n;
    }
    endBit_ = bits.consumed();
    if (bits.pastEnd())
        return Status::NeedMore;
    if (origPtr_ >= n)
        return Status::Corrupt;
    size_ = n;
    return Status::Fine;
}

// Links each entry to the one that follows it in the output (the inverse
// transform's vector), above its byte.
void Bzip2BlockDecoder::buildVector()
{
    if (!table_)
        return;
    std::uint32_t next[256];
    std::uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        next[b] = sum;
        sum += counts_[b];
    }
    for (std::uint32_t i = 0; i < size_; ++i)
        table_[next[table_[i] & 0xFF]++] |= i << 8;
}

namespace {
// Set on the entries where a chain begins, so that the one before it stops there.
constexpr std::uint32_t kChainStart = 0x80000000u;
constexpr std::uint32_t kPositionMask = 0x7FFFFFu;
} // namespace

// The bytes before the run-length step, in order, into bytes_. The chain of
// the vector from its first entry is one long chain of loads, each waiting
// for the one before; it is cut at kChains places, and the pieces are
// followed at once, each until it reaches where another begins. A vector
// whose pieces do not make one cycle of all its entries (a corrupt block)
// is followed as one chain, as libbz2 does.
void Bzip2BlockDecoder::walk()
{
    auto* const scratch = reinterpret_cast<std::uint8_t*>(table_ + entries(level_));
    const std::uint32_t first = table_[origPtr_] >> 8;
    if (walkChains(scratch, first))
        return;
    std::uint32_t position = first;
    for (std::uint32_t k = 0; k < size_; ++k) {
        const std::uint32_t entry = table_[position];
        scratch[k] = std::uint8_t(entry);
        position = (entry >> 8) & kPositionMask;
    }
    bytes_ = scratch;
}

bool Bzip2BlockDecoder::walkChains(std::uint8_t* const scratch, const std::uint32_t first)
{
    const std::uint32_t n = size_;
    if (n < kChains * kChunk)
        return false;
    constexpr std::uint16_t kNone = 0xFFFF;
    constexpr std::size_t kMostChunks = scratchBytes('9') / kChunk;
    const std::size_t chunks = scratchBytes(level_) / kChunk;
    struct Chain {
        std::uint32_t start, position, stop;
        std::uint8_t* out;
        std::uint8_t* end;
        std::uint16_t firstChunk, lastChunk;
        std::uint32_t full; // bytes in its chunks before the last
    };
    Chain chains[kChains];
    std::uint16_t nextChunk[kMostChunks];
    std::size_t used = 0;
    int count = 0;
    const auto takeChunk = [&](Chain& chain) {
        nextChunk[used] = kNone;
        chain.out = scratch + used * kChunk;
        chain.end = chain.out + kChunk;
        ++used;
    };
    for (int k = 0; k < kChains; ++k) {
        const std::uint32_t start = k == 0 ? first : std::uint32_t(std::uint64_t(n) * k / kChains);
        if (k > 0 && start == first)
            continue;
        Chain& chain = chains[count++];
        chain.start = chain.position = chain.stop = start;
        chain.firstChunk = chain.lastChunk = std::uint16_t(used);
        chain.full = 0;
        takeChunk(chain);
    }
    for (int k = 0; k < count; ++k)
        table_[chains[k].start] |= kChainStart;
    // Each chain takes its own first entry, then goes on up to the next start.
    bool first_step = true;
    int active[kChains];
    for (int k = 0; k < count; ++k)
        active[k] = k;
    int live = count;
    while (live > 0) {
        for (int a = 0; a < live;) {
            Chain& chain = chains[active[a]];
            std::uint32_t entry = table_[chain.position];
            if (entry & kChainStart) {
                if (!first_step) {
                    chain.stop = chain.position;
                    active[a] = active[--live];
                    continue;
                }
                entry &= ~kChainStart;
            }
            *chain.out++ = std::uint8_t(entry);
            chain.position = (entry >> 8) & kPositionMask;
            if (chain.out == chain.end) {
                if (used == chunks)
                    return false; // more bytes than the block has
                nextChunk[chain.lastChunk] = std::uint16_t(used);
                chain.lastChunk = std::uint16_t(used);
                chain.full += std::uint32_t(kChunk);
                takeChunk(chain);
            }
            ++a;
        }
        first_step = false;
    }
    // The pieces must make one cycle from the first chain back to its start.
    int order[kChains];
    std::uint64_t total = 0;
    int at = 0;
    for (int visited = 0;; ++visited) {
        if (visited == count)
            return false;
        order[visited] = at;
        const Chain& chain = chains[at];
        total += chain.full + std::uint32_t(chain.out - (scratch + std::size_t(chain.lastChunk) * kChunk));
        if (chain.stop == first) {
            if (visited + 1 != count || total != n)
                return false;
            break;
        }
        at = -1;
        for (int k = 0; k < count; ++k)
            if (chains[k].start == chain.stop)
                at = k;
        if (at < 0)
            return false;
    }
    // The vector is no longer needed: the bytes take its place.
    auto* const bytes = reinterpret_cast<std::uint8_t*>(table_);
    std::uint8_t* to = bytes;
    for (int k = 0; k < count; ++k) {
        const Chain& chain = chains[order[k]];
        for (std::uint16_t c = chain.firstChunk; c != chain.lastChunk; c = nextChunk[c]) {
            std::memcpy(to, scratch + std::size_t(c) * kChunk, kChunk);
            to += kChunk;
        }
        const std::uint8_t* last = scratch + std::size_t(chain.lastChunk) * kChunk;
        std::memcpy(to, last, std::size_t(chain.out - last));
        to += chain.out - last;
    }
    bytes_ = bytes;
    return true;
}

std::size_t Bzip2BlockDecoder::decode(char* out, std::size_t size)
{
    if (state_ == Output::None && (!table_ || size_ == 0))
        state_ = Output::Failed;
    if (state_ == Output::None) {
        state_ = Output::Decoding;
        walk();
        position_ = 0;
        left_ = size_;
        runLeft_ = 0;
        same_ = 0;
        crc_ = 0xFFFFFFFFu;
        randomLeft_ = 0;
        randomAt_ = 0;
    }
    if (state_ != Output::Decoding)
        return 0;
    const std::size_t made = randomised_ ? decodeRuns<true>(out, size) : decodeRuns<false>(out, size);
    crc_ = bzip2Crc(crc_, out, made);
    if (left_ == 0 && runLeft_ == 0)
        finishOutput();
    return made;
}

// Follows the vector and undoes the first run-length step: after four
// equal bytes, the next one says how many more of them follow.
template <bool Randomised> std::size_t Bzip2BlockDecoder::decodeRuns(char* out, std::size_t size)
{
    char* o = out;
    char* const end = out + size;
    std::uint32_t position = position_;
    std::uint32_t left = left_;
    int same = same_;
    std::uint8_t last = last_;
    const std::uint8_t* const bytes = bytes_;
    while (o < end) {
        if (runLeft_ > 0) {
            const std::size_t n = std::min<std::size_t>(runLeft_, std::size_t(end - o));
            std::memset(o, runByte_, n);
            o += n;
            runLeft_ -= std::uint32_t(n);
            continue;
        }
        if (left == 0)
            break;
        std::uint8_t byte = bytes[position++];
        --left;
        if constexpr (Randomised) {
            if (randomLeft_ == 0) {
                randomLeft_ = kRandomTable[randomAt_];
                randomAt_ = (randomAt_ + 1) % 512;
            }
            --randomLeft_;
            byte ^= randomLeft_ == 1 ? 1 : 0;
        }
        if (same == 4) {
            runLeft_ = byte;
            runByte_ = last;
            same = 0;
            continue;
        }
        if (byte == last && same > 0) {
            ++same;
        } else {
            same = 1;
            last = byte;
        }
        *o++ = char(byte);
    }
    position_ = position;
    left_ = left;
    same_ = same;
    last_ = last;
    return std::size_t(o - out);
}

// A block whose last four bytes are equal lacks their count.
void Bzip2BlockDecoder::finishOutput()
{
    const bool fine = same_ != 4 && ~crc_ == storedCrc_;
    state_ = fine ? Output::Whole : Output::Failed;
}

} // namespace wlk::patcher
