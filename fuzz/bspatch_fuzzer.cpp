// The BSDIFF40 applier on any old content and any patch. Beyond memory safety
// (both sanitizers), a reference written here from the format's rules
// decides each input, reading the three blocks by one-shot decompression:
// whatever the reference refuses (negative control values, a read outside
// the old content, a write past the new size, a header that does not fit,
// two entries in a row that make nothing, more than 24 x (new size + 1)
// bytes of control data)
// the applier must refuse with a PatcherError, and whatever the applier
// makes must be exactly what the reference makes. The applier reads the old
// content through a reader that checks every range on its own.
//
// Input: the old content's length (2 bytes, little endian), the old content,
// then the patch.
#include "patcher/bspatch.h"
#include "patcher/errors.h"

#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Small enough that every input runs fast; the header's limit is the caller's.
constexpr std::uint64_t kMaxNewSize = 1 << 20;
// Control data beyond this is not read by the reference (a patch may have
// many small entries); such inputs are only checked for the rest.
constexpr std::size_t kMaxControl = 4 << 20;

std::int64_t offtin(const unsigned char* p)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8); // little endian on every machine we build for
    const std::uint64_t magnitude = v & ~(std::uint64_t(1) << 63);
    return (v >> 63) ? -std::int64_t(magnitude) : std::int64_t(magnitude);
}

// What the one-shot decompression of a block gives before it ends or fails.
// `whole` says that the block ended (or its data ran out) there, so that no
// reader can take more from it. After a data error a reader asking for fewer
// bytes at a time may still get more than this (the library finds some
// errors only when its output buffer is large), so the reference is unsure.
struct Block {
    std::string bytes;
    bool whole = false;
};

Block blockPrefix(std::string_view block, std::size_t cap)
{
    static std::string buffer;
    buffer.resize(cap);
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        std::abort();
    s.next_in = const_cast<char*>(block.data());
    s.avail_in = static_cast<unsigned>(block.size());
    s.next_out = buffer.data();
    s.avail_out = static_cast<unsigned>(cap);
    const int rc = BZ2_bzDecompress(&s);
    BZ2_bzDecompressEnd(&s);
    const bool whole = rc == BZ_STREAM_END || (rc == BZ_OK && s.avail_in == 0 && s.avail_out > 0);
    return {buffer.substr(0, cap - s.avail_out), whole};
}

enum class Verdict { Refuse, Make, Unsure };

struct Reference {
    Verdict verdict = Verdict::Unsure;
    std::string made;
};

Reference reference(std::string_view old, std::string_view patch)
{
    const auto refuse = [] { return Reference{Verdict::Refuse, {}}; };
    if (patch.size() < 32 || patch.substr(0, 8) != "BSDIFF40")
        return refuse();
    const auto* header = reinterpret_cast<const unsigned char*>(patch.data());
    const std::int64_t ctrlLen = offtin(header + 8), diffLen = offtin(header + 16), newSize = offtin(header + 24);
    const std::uint64_t body = patch.size() - 32;
    if (ctrlLen < 0 || diffLen < 0 || newSize < 0 || std::uint64_t(ctrlLen) > body
        || std::uint64_t(diffLen) > body - std::uint64_t(ctrlLen) || std::uint64_t(newSize) > kMaxNewSize)
        return refuse();

    const Block ctrlBlock = blockPrefix(patch.substr(32, std::size_t(ctrlLen)), kMaxControl);
    const Block diffBlock = blockPrefix(patch.substr(32 + std::size_t(ctrlLen), std::size_t(diffLen)), kMaxNewSize);
    const Block extraBlock = blockPrefix(patch.substr(32 + std::size_t(ctrlLen + diffLen)), kMaxNewSize);
    const std::string& ctrl = ctrlBlock.bytes;
    const std::string& diff = diffBlock.bytes;
    const std::string& extra = extraBlock.bytes;
    // More bytes than a block gave: refused when the block has no more.
    const auto shortOf = [](const Block& b) { return b.whole ? Reference{Verdict::Refuse, {}} : Reference{}; };
    Reference r;
    // Positions kept wide, so that no sum here can overflow; the format's
    // own positions are 64-bit, and one that leaves that range is refused.
    __int128 oldPos = 0;
    std::size_t c = 0, d = 0, e = 0;
    const __int128 oldSize = old.size();
    bool idle = false; // the entry before made nothing
    while (r.made.size() < std::uint64_t(newSize)) {
        if (__int128(c) + 24 > __int128(24) * (newSize + 1))
            return refuse();
        if (c + 24 > ctrl.size())
            return shortOf(ctrlBlock);
        const auto* t = reinterpret_cast<const unsigned char*>(ctrl.data() + c);
        const std::int64_t add = offtin(t), copy = offtin(t + 8), seek = offtin(t + 16);
        c += 24;
        if (add < 0 || copy < 0 || std::uint64_t(add) > newSize - r.made.size())
            return refuse();
        if (add == 0 && copy == 0 && idle)
            return refuse();
        idle = add == 0 && copy == 0;
        if (add > 0 && (oldPos < 0 || oldPos + add > oldSize))
            return refuse();
        if (std::size_t(add) > diff.size() - d)
            return shortOf(diffBlock);
        for (std::int64_t i = 0; i < add; ++i)
            r.made.push_back(static_cast<char>(diff[d + i] + old[std::size_t(oldPos) + i]));
        d += std::size_t(add);
        oldPos += add;
        if (std::uint64_t(copy) > newSize - r.made.size())
            return refuse();
        if (std::size_t(copy) > extra.size() - e)
            return shortOf(extraBlock);
        r.made.append(extra, e, std::size_t(copy));
        e += std::size_t(copy);
        oldPos += seek;
        if (oldPos > INT64_MAX || oldPos < INT64_MIN)
            return refuse();
    }
    r.verdict = Verdict::Make;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t oldLen = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    const std::string_view old(reinterpret_cast<const char*>(data) + 2, oldLen);
    const std::string_view patch(reinterpret_cast<const char*>(data) + 2 + oldLen, size - 2 - oldLen);

    std::string made;
    bool refused = false;
    try {
        wlk::patcher::bspatch(
            patch, old.size(),
            [&](std::uint64_t offset, char* out, std::size_t n) {
                if (offset > old.size() || n > old.size() - offset)
                    std::abort(); // a read outside the old content
                std::memcpy(out, old.data() + offset, n);
            },
            [&](std::string_view piece) {
                made.append(piece);
                if (made.size() > kMaxNewSize)
                    std::abort(); // more than the allowed bound
            },
            kMaxNewSize);
    } catch (const wlk::patcher::PatcherError&) {
        refused = true;
    }

    const Reference expected = reference(old, patch);
    if (expected.verdict == Verdict::Refuse && !refused)
        std::abort();
    if (!refused) {
        if (made.size() != std::uint64_t(offtin(reinterpret_cast<const unsigned char*>(patch.data()) + 24)))
            std::abort();
        if (expected.verdict == Verdict::Make && made != expected.made)
            std::abort();
    }
    return 0;
}
