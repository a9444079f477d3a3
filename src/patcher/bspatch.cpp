#include "patcher/bspatch.h"

#include "patcher/errors.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace wlk::patcher {
namespace {

constexpr std::size_t kHeaderSize = 32;

// Sign-and-magnitude little-endian 64-bit integer of the BSDIFF40 format.
std::int64_t offtin(const unsigned char* p)
{
    std::uint64_t magnitude = 0;
    for (int i = 7; i >= 0; --i)
        magnitude = (magnitude << 8) | p[i];
    const bool negative = magnitude & (std::uint64_t(1) << 63);
    magnitude &= ~(std::uint64_t(1) << 63);
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

// Reads exactly the requested number of bytes from one bzip2-compressed
// block, and never more than `limit` bytes in all.
class BlockReader {
public:
    BlockReader(
        std::string_view block, const char* name, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max())
        : name_(name)
        , left_(limit)
    {
        if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK)
            throw PatchFormatError("Cannot set up bzip2 for the patch");
        stream_.next_in = const_cast<char*>(block.data());
        stream_.avail_in = static_cast<unsigned>(block.size());
    }
    ~BlockReader() { BZ2_bzDecompressEnd(&stream_); }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    void read(char* out, std::size_t n)
    {
        if (n > left_)
            throw PatchFormatError(std::string("Patch ") + name_ + " block is out of proportion to the new size");
        left_ -= n;
        while (n > 0) {
            if (ended_)
                throw PatchFormatError(std::string("Patch ") + name_ + " block ends early");
            const unsigned step = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
            stream_.next_out = out;
            stream_.avail_out = step;
            const int rc = BZ2_bzDecompress(&stream_);
            if (rc != BZ_OK && rc != BZ_STREAM_END)
                throw PatchFormatError(std::string("Patch ") + name_ + " block is not valid bzip2 data");
            const std::size_t got = step - stream_.avail_out;
            if (rc == BZ_STREAM_END)
                ended_ = true;
            else if (got == 0 && stream_.avail_in == 0)
                throw PatchFormatError(std::string("Patch ") + name_ + " block ends early");
            out += got;
            n -= got;
        }
    }

private:
    bz_stream stream_{};
    const char* name_;
    std::uint64_t left_;
    bool ended_ = false;
};

std::int64_t readHeaderField(std::string_view patch, std::size_t at, const char* what)
{
    const std::int64_t v = offtin(reinterpret_cast<const unsigned char*>(patch.data() + at));
    if (v < 0)
        throw PatchFormatError(std::string("Patch header has a negative ") + what);
    return v;
}

// The new content is made in pieces of this size.
constexpr std::size_t kPiece = 256 * 1024;

// One control entry (add, copy and seek lengths) is this long.
constexpr std::uint64_t kControlEntry = 24;

// bsdiff writes one entry per match, each but a leading seek making at least
// one byte of the new content: control data for more than one entry per byte
// and one more is refused once reading gets there, however well it compresses.
std::uint64_t controlLimit(std::uint64_t newSize)
{
    if (newSize >= std::numeric_limits<std::uint64_t>::max() / kControlEntry - 1)
        return std::numeric_limits<std::uint64_t>::max();
    return kControlEntry * (newSize + 1);
}
// A window over the old content: bsdiff reads it mostly forwards, so one
// larger read serves many small control entries.
class OldWindow {
public:
    OldWindow(std::uint64_t size, const OldContentReader& reader)
        : size_(size)
        , reader_(reader)
        , buffer_(std::size_t(std::min<std::uint64_t>(size, 4 * kPiece)), '\0')
    {
    }

    // `n` bytes at `pos`, which the caller has checked lie inside the old content; n <= kPiece.
    const char* at(std::uint64_t pos, std::size_t n)
    {
        if (pos < start_ || pos + n > start_ + length_) {
            start_ = std::min(pos, size_ - buffer_.size());
            length_ = buffer_.size();
            reader_(start_, buffer_.data(), length_);
        }
        return buffer_.data() + (pos - start_);
    }

private:
    std::uint64_t size_;
    const OldContentReader& reader_;
    std::string buffer_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
};

} // namespace

void bspatch(std::string_view patch, std::uint64_t oldSize, const OldContentReader& readOld, const NewContentSink& sink,
    std::uint64_t maxNewSize)
{
    if (patch.size() < kHeaderSize || std::memcmp(patch.data(), "BSDIFF40", 8) != 0)
        throw PatchFormatError("Not a BSDIFF40 patch");
    const std::int64_t ctrlLen = readHeaderField(patch, 8, "control length");
    const std::int64_t diffLen = readHeaderField(patch, 16, "diff length");
    const std::int64_t newSize = readHeaderField(patch, 24, "new size");
    const std::uint64_t body = patch.size() - kHeaderSize;
    if (std::uint64_t(ctrlLen) > body || std::uint64_t(diffLen) > body - std::uint64_t(ctrlLen))
        throw PatchFormatError("Patch header lengths exceed the patch");
    if (std::uint64_t(newSize) > maxNewSize)
        throw PatchFormatError("Patch announces a new size above the allowed bound");
    if (oldSize > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw PatchFormatError("Old content too large to patch");

    const std::size_t ctrlEnd = kHeaderSize + std::size_t(ctrlLen);
    const std::size_t diffEnd = ctrlEnd + std::size_t(diffLen);
    BlockReader ctrl(patch.substr(kHeaderSize, std::size_t(ctrlLen)), "control", controlLimit(std::uint64_t(newSize)));
    BlockReader diff(patch.substr(ctrlEnd, std::size_t(diffLen)), "diff");
    BlockReader extra(patch.substr(diffEnd), "extra");

    OldWindow old(oldSize, readOld);
    const auto oldEnd = static_cast<std::int64_t>(oldSize);
    std::string piece(kPiece, '\0');
    std::int64_t oldPos = 0;
    std::int64_t newPos = 0;
    bool lastMadeNothing = false;
    while (newPos < newSize) {
        unsigned char raw[kControlEntry];
        ctrl.read(reinterpret_cast<char*>(raw), sizeof raw);
        const std::int64_t addLen = offtin(raw);
        const std::int64_t copyLen = offtin(raw + 8);
        const std::int64_t seek = offtin(raw + 16);
        if (addLen < 0 || copyLen < 0)
            throw PatchFormatError("Patch has a negative control length");
        // bsdiff starts with a bare seek when the new content begins with old
        // content from elsewhere; a second one in a row only burns time.
        const bool madeNothing = addLen == 0 && copyLen == 0;
        if (madeNothing && lastMadeNothing)
            throw PatchFormatError("Patch has control entries that make no progress");
        lastMadeNothing = madeNothing;
        if (addLen > newSize - newPos)
            throw PatchFormatError("Patch writes past the new size");
        if (addLen > 0 && (oldPos < 0 || oldPos > oldEnd || addLen > oldEnd - oldPos))
            throw PatchFormatError("Patch reads outside the old data");

        // Diff bytes are added to the old bytes at the same place.
        for (std::int64_t done = 0; done < addLen;) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(addLen - done, std::int64_t(kPiece)));
            diff.read(piece.data(), n);
            const auto* src = reinterpret_cast<const unsigned char*>(old.at(std::uint64_t(oldPos + done), n));
            for (std::size_t i = 0; i < n; ++i)
                piece[i] = static_cast<char>(static_cast<unsigned char>(piece[i]) + src[i]);
            sink(std::string_view(piece.data(), n));
            done += std::int64_t(n);
        }
        newPos += addLen;
        oldPos += addLen;

        if (copyLen > newSize - newPos)
            throw PatchFormatError("Patch writes past the new size");
        for (std::int64_t done = 0; done < copyLen;) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(copyLen - done, std::int64_t(kPiece)));
            extra.read(piece.data(), n);
            sink(std::string_view(piece.data(), n));
            done += std::int64_t(n);
        }
        newPos += copyLen;

        // Any position outside the old data is only an error once something is read there.
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
        if ((seek > 0 && oldPos > kMax - seek) || (seek < 0 && oldPos < kMin - seek))
            throw PatchFormatError("Patch seeks outside the old data");
        oldPos += seek;
    }
}

std::string bspatch(std::string_view oldData, std::string_view patch, std::uint64_t maxNewSize)
{
    std::string out;
    bspatch(
        patch, oldData.size(),
        [&](std::uint64_t offset, char* to, std::size_t n) { std::memcpy(to, oldData.data() + offset, n); },
        [&](std::string_view piece) { out.append(piece); }, maxNewSize);
    return out;
}

} // namespace wlk::patcher
