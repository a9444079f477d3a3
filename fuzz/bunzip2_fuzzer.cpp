// The streamed bzip2 reader of downloads, checked against a one-shot
// decompression of the same bytes by the library itself: however the input
// is cut into pieces, both must agree on whether it is exactly one whole
// stream, and on every byte it holds.
//
// Input: two bytes that choose the piece sizes, then the compressed bytes.
#include "patcher/bunzip2stream.h"
#include "patcher/errors.h"

#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

// Past this the input is a bomb: both readers stop at the first byte beyond
// it and only the outcome is compared.
constexpr std::size_t kMaxOutput = 8u << 20;

enum class Outcome { Whole, Broken, TooLarge };

Outcome oneShot(std::string_view in, std::string& out)
{
    // One byte more than the limit, so "past the limit" is told apart from a
    // stream that holds exactly the limit and then turns out corrupt.
    constexpr std::size_t kCapacity = kMaxOutput + 1;
    static const std::unique_ptr<char[]> buffer(new char[kCapacity]);
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        std::abort();
    s.next_in = const_cast<char*>(in.data());
    s.avail_in = static_cast<unsigned>(in.size());
    s.next_out = buffer.get();
    s.avail_out = kCapacity;
    // One call runs until the stream ends, the input runs out or the output is full.
    const int rc = BZ2_bzDecompress(&s);
    BZ2_bzDecompressEnd(&s);
    const std::size_t produced = kCapacity - s.avail_out;
    if (rc != BZ_OK && rc != BZ_STREAM_END)
        return Outcome::Broken; // corrupt
    if (produced > kMaxOutput)
        return Outcome::TooLarge;
    if (rc == BZ_STREAM_END) {
        out.assign(buffer.get(), produced);
        return s.avail_in == 0 ? Outcome::Whole : Outcome::Broken; // bytes after the end
    }
    return Outcome::Broken; // cut short
}

// Whether the stream, decompressed on in 1 MiB pieces, proves broken (corrupt,
// cut short, or followed by more bytes) before it has given `limit` bytes.
bool breaksWithin(std::string_view in, std::size_t limit)
{
    constexpr unsigned kPiece = 1u << 20;
    static const std::unique_ptr<char[]> piece(new char[kPiece]);
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        std::abort();
    s.next_in = const_cast<char*>(in.data());
    s.avail_in = static_cast<unsigned>(in.size());
    bool broken = false;
    for (std::size_t total = 0; total < limit;) {
        s.next_out = piece.get();
        s.avail_out = kPiece;
        const int rc = BZ2_bzDecompress(&s);
        total += kPiece - s.avail_out;
        if (rc != BZ_OK || s.avail_out != 0) { // an error, the end, or all input used
            broken = rc != BZ_STREAM_END || s.avail_in != 0;
            break;
        }
    }
    BZ2_bzDecompressEnd(&s);
    return broken;
}

struct TooLarge { };

Outcome streamed(std::string_view in, unsigned char k0, unsigned char k1, std::string& out)
{
    wlk::patcher::Bunzip2Stream stream;
    const auto sink = [&](std::string_view piece) {
        out.append(piece);
        if (out.size() > kMaxOutput)
            throw TooLarge{};
    };
    try {
        std::size_t at = 0;
        for (unsigned i = 0; at < in.size(); ++i) {
            // Mostly small pieces, now and then all that is left.
            const std::size_t size = (k0 & 1) && i % 7 == 6 ? in.size() - at : 1 + (k0 * (i + 1) + k1) % 257;
            const std::string_view piece = in.substr(at, size);
            stream.feed(piece, sink);
            at += piece.size();
        }
        stream.finish();
    } catch (const wlk::patcher::DecompressionError&) {
        return Outcome::Broken;
    } catch (const TooLarge&) {
        return Outcome::TooLarge;
    }
    return Outcome::Whole;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string expected;
    std::string actual;
    const Outcome reference = oneShot(in, expected);
    const Outcome outcome = streamed(in, data[0], data[1], actual);
    // Which of two refusals comes first depends on how the output is cut up:
    // libbz2 finds a fault inside a block only after handing out part of it.
    const bool agree = outcome == reference || (reference == Outcome::Broken && outcome == Outcome::TooLarge)
        || (reference == Outcome::TooLarge && outcome == Outcome::Broken && breaksWithin(in, 8 * kMaxOutput));
    if (!agree)
        std::abort();
    if (outcome == Outcome::Whole && actual != expected)
        std::abort();
    return 0;
}
