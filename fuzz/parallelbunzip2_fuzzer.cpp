// The parallel bzip2 decoder of large downloads, checked against a one-shot
// decompression of the same bytes by libbz2 itself: however the input is
// cut into pieces, with or without a pool, with budget to spare or none,
// and when a second decoder takes the stream up at the boundary the first
// reported when its input broke off, both must agree on whether it is
// exactly one whole stream, and on every byte it holds.
//
// Input: three bytes that choose the pieces, the pool, the budget and the
// place where the input breaks off (none when the third is 0), then the
// compressed bytes.
#include "bzip2reference.h"
#include "patcher/decodebudget.h"
#include "patcher/errors.h"
#include "patcher/parallelbunzip2.h"
#include "patcher/threadpool.h"

namespace {

using wlk::patcher::ParallelBunzip2;

struct TooLarge { };

struct Decode {
    unsigned char k0 = 0;
    unsigned char k1 = 0;
    std::string out;

    wlk::patcher::ThreadPool* pool() const
    {
        static wlk::patcher::ThreadPool pool(2, "Fuzz-");
        return k0 & 2 ? nullptr : &pool;
    }
    // Every block but the floor is refused: blocks are decoded in order.
    wlk::patcher::DecodeBudget* budget() const
    {
        static wlk::patcher::DecodeBudget* const spent = [] {
            auto* b = new wlk::patcher::DecodeBudget(ParallelBunzip2::kFloor);
            b->reserveFloors(ParallelBunzip2::kFloor);
            return b;
        }();
        return k0 & 4 ? spent : nullptr;
    }
    void feed(ParallelBunzip2& decoder, std::string_view in)
    {
        const auto sink = [&](std::string_view piece) {
            out.append(piece);
            if (out.size() > kMaxOutput)
                throw TooLarge{};
        };
        std::size_t at = 0;
        for (unsigned i = 0; at < in.size(); ++i) {
            // Mostly small pieces, now and then all that is left.
            const std::size_t size = (k0 & 1) && i % 7 == 6 ? in.size() - at : 1 + (k0 * (i + 1) + k1) % 4099;
            const std::string_view piece = in.substr(at, size);
            decoder.feed(piece, sink);
            at += piece.size();
        }
    }
    // The first `cut` bytes, then the rest from the boundary reached.
    void run(std::string_view in, std::size_t cut)
    {
        const auto sink = [&](std::string_view piece) { out.append(piece); };
        std::optional<wlk::patcher::Bzip2Boundary> from;
        if (cut > 0) {
            ParallelBunzip2 first(pool(), std::nullopt, budget());
            feed(first, in.substr(0, cut));
            first.handOnWholeBlocks(sink);
            from = first.boundary();
            if (from && (from->decoded != out.size() || from->bit / 8 > cut))
                std::abort(); // what a resume record would say does not match what was handed on
        }
        ParallelBunzip2 rest(pool(), from, budget());
        if (!from)
            out.clear();
        feed(rest, in.substr(from ? from->bit / 8 : 0));
        rest.finish(sink);
    }
};

Outcome parallel(std::string_view in, const std::uint8_t* control, std::string& out)
{
    Decode decode{control[0], control[1], {}};
    try {
        decode.run(in, in.size() * control[2] / 256);
    } catch (const wlk::patcher::DecompressionError&) {
        return Outcome::Broken;
    } catch (const TooLarge&) {
        return Outcome::TooLarge;
    }
    out = std::move(decode.out);
    return out.size() > kMaxOutput ? Outcome::TooLarge : Outcome::Whole;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::string expected;
    std::string actual;
    const Outcome reference = oneShot(in, expected);
    const Outcome outcome = parallel(in, data, actual);
    if (!agreesWithReference(outcome, reference, in))
        std::abort();
    if (outcome == Outcome::Whole && actual != expected)
        std::abort();
    return 0;
}
