// libbz2's own decompressor as the reference of the bzip2 fuzz targets:
// given the whole input at once, what it makes of it.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Past this the input is a bomb: both readers stop at the first byte beyond
// it and only the outcome is compared.
constexpr std::size_t kMaxOutput = 8u << 20;

enum class Outcome { Whole, Broken, TooLarge };

// libbz2's own decompressor, given the whole input at once.
struct Reference {
    bz_stream s{};

    explicit Reference(std::string_view in)
    {
        if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
            std::abort();
        s.next_in = const_cast<char*>(in.data());
        s.avail_in = static_cast<unsigned>(in.size());
    }
    ~Reference() { BZ2_bzDecompressEnd(&s); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // Decompresses into `out` until the stream ends, the input runs out or
    // `out` is full; gives libbz2's answer and the bytes made.
    std::pair<int, std::size_t> into(char* out, std::size_t size)
    {
        s.next_out = out;
        s.avail_out = static_cast<unsigned>(size);
        const int rc = BZ2_bzDecompress(&s);
        return {rc, size - s.avail_out};
    }
    bool inputLeft() const { return s.avail_in != 0; }
};

Outcome oneShot(std::string_view in, std::string& out)
{
    // One byte more than the limit, so "past the limit" is told apart from a
    // stream that holds exactly the limit and then turns out corrupt.
    constexpr std::size_t kCapacity = kMaxOutput + 1;
    static const std::unique_ptr<char[]> buffer(new char[kCapacity]);
    Reference reference(in);
    const auto [rc, produced] = reference.into(buffer.get(), kCapacity);
    if (rc != BZ_OK && rc != BZ_STREAM_END)
        return Outcome::Broken; // corrupt
    if (produced > kMaxOutput)
        return Outcome::TooLarge;
    if (rc == BZ_STREAM_END) {
        out.assign(buffer.get(), produced);
        return reference.inputLeft() ? Outcome::Broken : Outcome::Whole; // bytes after the end
    }
    return Outcome::Broken; // cut short
}

// Whether the stream, decompressed on in 1 MiB pieces, proves broken (corrupt,
// cut short, or followed by more bytes) before it has given `limit` bytes.
bool breaksWithin(std::string_view in, std::size_t limit)
{
    constexpr std::size_t kPiece = 1u << 20;
    static const std::unique_ptr<char[]> piece(new char[kPiece]);
    Reference reference(in);
    for (std::size_t total = 0; total < limit;) {
        const auto [rc, produced] = reference.into(piece.get(), kPiece);
        total += produced;
        if (rc != BZ_OK || produced < kPiece) // an error, the end, or all input used
            return rc != BZ_STREAM_END || reference.inputLeft();
    }
    return false;
}

// Whether a reader's outcome for `in` is libbz2's. Which of two refusals comes
// first depends on where each reader stops and how the output is cut up:
// libbz2 finds a fault inside a block only after handing out part of it.
bool agreesWithReference(Outcome outcome, Outcome reference, std::string_view in)
{
    return outcome == reference || (reference == Outcome::Broken && outcome == Outcome::TooLarge)
        || (reference == Outcome::TooLarge && outcome == Outcome::Broken && breaksWithin(in, 8 * kMaxOutput));
}

} // namespace
