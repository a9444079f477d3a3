// The streamed bzip2 reader of downloads, checked against a one-shot
// decompression of the same bytes by the library itself: however the input
// is cut into pieces, both must agree on whether it is exactly one whole
// stream, and on every byte it holds.
//
// Input: two bytes that choose the piece sizes, then the compressed bytes.
#include "bzip2reference.h"
#include "patcher/bunzip2stream.h"
#include "patcher/errors.h"

namespace {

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
    if (!agreesWithReference(outcome, reference, in))
        std::abort();
    if (outcome == Outcome::Whole && actual != expected)
        std::abort();
    return 0;
}
