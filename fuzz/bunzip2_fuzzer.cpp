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

// Past this the input is a bomb: both readers stop there and only the
// outcome is compared.
constexpr std::size_t kMaxOutput = 8u << 20;

enum class Outcome { Whole, Broken, TooLarge };

Outcome oneShot(std::string_view in, std::string& out)
{
    static const std::unique_ptr<char[]> buffer(new char[kMaxOutput]);
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        std::abort();
    s.next_in = const_cast<char*>(in.data());
    s.avail_in = static_cast<unsigned>(in.size());
    s.next_out = buffer.get();
    s.avail_out = kMaxOutput;
    // One call runs until the stream ends, the input runs out or the output is full.
    const int rc = BZ2_bzDecompress(&s);
    BZ2_bzDecompressEnd(&s);
    if (rc == BZ_STREAM_END) {
        out.assign(buffer.get(), kMaxOutput - s.avail_out);
        return s.avail_in == 0 ? Outcome::Whole : Outcome::Broken; // bytes after the end
    }
    if (rc == BZ_OK && s.avail_out == 0)
        return Outcome::TooLarge;
    return Outcome::Broken; // corrupt, or cut short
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
    if (outcome != reference)
        std::abort();
    if (outcome == Outcome::Whole && actual != expected)
        std::abort();
    return 0;
}
