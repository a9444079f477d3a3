// The block decoder, block by block along a whole stream, checked against
// libbz2: both must accept the same streams and give the same bytes, or both
// refuse. Two kinds of input, told by the first byte:
//   below 0x80   the rest is a stream (mutated streams reach the decoder's
//                tables, selectors and runs);
//   0x80 and up  the rest is content, compressed by libbz2 at a level from
//                the first byte, which must decode to it; with 0x40 set the
//                content is read as (byte, count) pairs, for long runs.
#include "bzip2reference.h"
#include "patcher/bzip2blockdecoder.h"
#include "patcher/bzip2blockjob.h"

#include <vector>

namespace {

using wlk::patcher::Bzip2BlockDecoder;

std::uint64_t bitsAt(std::string_view in, std::uint64_t bit, unsigned count)
{
    std::uint64_t value = 0;
    for (unsigned j = 0; j < count; ++j, ++bit)
        value = (value << 1) | ((static_cast<unsigned char>(in[bit / 8]) >> (7 - bit % 8)) & 1u);
    return value;
}

// The stream decoded one block after another: its header, its blocks, its
// end marker and combined CRC, and nothing after it.
Outcome blockByBlock(std::string_view in, std::string& out)
{
    if (in.size() < 4 || in.substr(0, 3) != "BZh" || in[3] < '1' || in[3] > '9')
        return Outcome::Broken;
    static std::vector<std::uint32_t> table(Bzip2BlockDecoder::tableWords('9'));
    static std::vector<char> piece(std::size_t(1) << 16);
    Bzip2BlockDecoder decoder(in[3], table.data());
    std::uint64_t bit = 32;
    std::uint32_t combined = 0;
    for (;;) {
        if (bit + 48 > 8 * in.size())
            return Outcome::Broken;
        if (bitsAt(in, bit, 48) == wlk::patcher::kBzip2EndMagic) {
            if (bit + 80 > 8 * in.size() || bitsAt(in, bit + 48, 32) != combined)
                return Outcome::Broken;
            return (bit + 80 + 7) / 8 == in.size() ? Outcome::Whole : Outcome::Broken;
        }
        if (decoder.read(in, bit) != Bzip2BlockDecoder::Status::Fine)
            return Outcome::Broken;
        while (!decoder.whole()) {
            // Pieces of sizes that cut runs anywhere.
            const std::size_t size = 1 + (out.size() * 7919 + bit) % piece.size();
            out.append(piece.data(), decoder.decode(piece.data(), size));
            if (out.size() > kMaxOutput)
                return Outcome::TooLarge;
            if (decoder.failed())
                return Outcome::Broken;
        }
        combined = wlk::patcher::combineBzip2Crc(combined, decoder.storedCrc());
        bit = decoder.endBit();
    }
}

void compareWithLibbz2(std::string_view in)
{
    std::string expected;
    std::string actual;
    const Outcome reference = oneShot(in, expected);
    const Outcome outcome = blockByBlock(in, actual);
    if (!agreesWithReference(outcome, reference, in))
        std::abort();
    if (outcome == Outcome::Whole && actual != expected)
        std::abort();
}

void roundTrip(std::uint8_t kind, std::string_view rest)
{
    std::string content;
    if (kind & 0x40) {
        for (std::size_t i = 0; i + 1 < rest.size() && content.size() < (4u << 20); i += 2)
            content.append(std::size_t(static_cast<unsigned char>(rest[i + 1])) * 40 + 1, rest[i]);
    } else {
        content = rest;
    }
    const int level = 1 + kind % 9;
    unsigned size = unsigned(content.size() + content.size() / 100 + 600);
    std::string compressed(size, '\0');
    if (BZ2_bzBuffToBuffCompress(compressed.data(), &size, content.data(), unsigned(content.size()), level, 0, 30)
        != BZ_OK)
        std::abort();
    compressed.resize(size);
    std::string actual;
    if (blockByBlock(compressed, actual) != Outcome::Whole || actual != content)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 0x80)
        roundTrip(data[0], rest);
    else
        compareWithLibbz2(rest);
    return 0;
}
