#include "patcher/bzip2blockjob.h"

#include <algorithm>

namespace wlk::patcher {
namespace {

constexpr std::uint64_t kEndMagic = 0x177245385090;
// The output buffer's first size; it doubles as a block needs, up to kHeldOutput.
constexpr std::size_t kFirstOutput = std::size_t(64) << 10;
// libbz2's state apart from the table of the block (about 64 KiB).
constexpr std::uint64_t kDecoderState = std::uint64_t(80) << 10;
// No block decodes to more (the run-length step lets 900000 bytes stand for
// about 46 MB); a larger output is refused.
constexpr std::uint64_t kMaxBlockOutput = std::uint64_t(64) << 20;

// Appends bits to a byte string, most significant bit first.
class BitWriter {
public:
    explicit BitWriter(std::string& out)
        : out_(out)
    {
    }
    void put(std::uint64_t value, unsigned count)
    {
        acc_ = (acc_ << count) | (value & ((std::uint64_t(1) << count) - 1));
        pending_ += count;
        while (pending_ >= 8) {
            out_.push_back(char((acc_ >> (pending_ - 8)) & 0xFF));
            pending_ -= 8;
        }
    }
    void flush()
    {
        if (pending_ > 0)
            put(0, 8 - pending_);
    }

private:
    std::string& out_;
    std::uint64_t acc_ = 0;
    unsigned pending_ = 0;
};

// Appends `bits` bits of `input` from bit `shift` on: whole bytes to the
// string, the last bits to `tail`, which writes to the same string.
void putShifted(std::string& out, BitWriter& tail, std::string_view input, unsigned shift, std::uint64_t bits)
{
    out.reserve(out.size() + input.size() + 16);
    auto byteAt = [&](std::uint64_t k) {
        const unsigned hi = static_cast<unsigned char>(input[k]);
        const unsigned lo = k + 1 < input.size() ? static_cast<unsigned char>(input[k + 1]) : 0u;
        return char(((hi << shift) | (lo >> (8 - shift))) & 0xFF);
    };
    const std::uint64_t bytes = bits / 8;
    for (std::uint64_t k = 0; k < bytes; ++k)
        out.push_back(byteAt(k));
    if (const unsigned rest = unsigned(bits % 8))
        tail.put(static_cast<unsigned char>(byteAt(bytes)) >> (8 - rest), rest);
}

} // namespace

Bzip2BlockJob::Bzip2BlockJob(std::string_view bytes, unsigned shift, std::uint64_t bits, std::uint64_t firstBits,
    std::uint32_t combinedCrc, char level, std::size_t count, BudgetShare share)
    : blocks(count)
    , input_(bytes)
    , shift_(shift)
    , bits_(bits)
    , firstBits_(firstBits)
    , crc_(combinedCrc)
    , level_(level)
    , share_(std::move(share))
{
}

std::uint64_t Bzip2BlockJob::tables(char level)
{
    return std::uint64_t(level - '0') * 100000 * 4 + kDecoderState;
}

std::uint64_t Bzip2BlockJob::charge(char level, std::uint64_t compressed)
{
    return tables(level) + 2 * compressed + kHeldOutput;
}

void Bzip2BlockJob::complete()
{
    if (!claimed.exchange(true))
        run();
    done.wait();
}

void Bzip2BlockJob::letGo()
{
    if (!claimed.exchange(true))
        finished.set_value();
    else
        done.wait();
    // A pool task may hold the job long after this (one queued behind tasks
    // that run for minutes, for a job that another thread ran): nothing is
    // left for it to hold.
    close();
    std::string().swap(input_);
    std::string().swap(output);
    share_ = BudgetShare(); // gives it back, and forgets the budget
}

void Bzip2BlockJob::runUnlessClaimed()
{
    if (!claimed.exchange(true))
        run();
}

// Decodes the first kHeldOutput bytes; a longer block waits with its
// decoder open until it is its turn to be handed on.
void Bzip2BlockJob::run() noexcept
{
    try {
        wrapped_ = wrap();
        std::string().swap(input_);
        streamOpen_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        if (streamOpen_) {
            stream_.next_in = wrapped_.data();
            stream_.avail_in = static_cast<unsigned>(wrapped_.size());
        }
        ok = streamOpen_ && symbolsEndWhereExpected() && decodeMore();
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        close();
        std::string().swap(output);
    }
    account();
    finished.set_value();
}

bool Bzip2BlockJob::next()
{
    handedOn += output.size();
    output.clear();
    ok = decodeMore();
    account();
    return ok;
}

// The blocks alone, as a stream whose combined CRC is theirs.
std::string Bzip2BlockJob::wrap() const
{
    std::string out = std::string("BZh") + level_;
    BitWriter tail(out);
    putShifted(out, tail, input_, shift_, bits_);
    tail.put(kEndMagic, 48);
    tail.put(crc_, 32);
    tail.flush();
    return out;
}

// Reads the first block's symbols without decoding them: libbz2 stops there,
// and has taken the input up to the byte that holds the block's last bit.
// A block cut short at a magic that turned up by chance inside the data
// fails here, before any of it is handed on.
bool Bzip2BlockJob::symbolsEndWhereExpected()
{
    char none = 0;
    stream_.next_out = &none;
    stream_.avail_out = 0;
    const int rc = BZ2_bzDecompress(&stream_);
    return rc == BZ_OK && stream_.avail_in > 0 && stream_.total_in_lo32 == (32 + firstBits_ + 7) / 8;
}

// Decodes into output until it holds kHeldOutput bytes or the blocks have
// ended; libbz2 checks each block's CRC at its end.
bool Bzip2BlockJob::decodeMore()
{
    output.resize(std::min(std::max(output.capacity(), kFirstOutput), kHeldOutput));
    std::size_t used = 0;
    int rc = BZ_OK;
    for (;;) {
        if (used == output.size()) {
            if (output.size() >= kHeldOutput)
                break;
            output.resize(std::min(output.size() * 2, kHeldOutput));
        }
        stream_.next_out = output.data() + used;
        stream_.avail_out = static_cast<unsigned>(output.size() - used);
        rc = BZ2_bzDecompress(&stream_);
        used = output.size() - stream_.avail_out;
        if (rc != BZ_OK || (stream_.avail_in == 0 && stream_.avail_out > 0))
            break;
    }
    output.resize(used);
    if (rc == BZ_OK && used == kHeldOutput && handedOn + used < kMaxBlockOutput) {
        if (blocks == 1)
            return true; // more to come
        tooLarge = true;
    }
    close();
    whole = true;
    return rc == BZ_STREAM_END;
}

// Holds from the budget what the job holds now.
void Bzip2BlockJob::account()
{
    std::uint64_t held = output.capacity();
    if (streamOpen_)
        held += tables(level_) + wrapped_.capacity();
    share_.resize(held);
}

void Bzip2BlockJob::close()
{
    if (streamOpen_)
        BZ2_bzDecompressEnd(&stream_);
    streamOpen_ = false;
    std::string().swap(wrapped_);
}

Bzip2BlockEnd findBlockEnd(std::string_view bytes, unsigned shift, char level, bool complete)
{
    std::string wrapped = std::string("BZh") + level;
    BitWriter tail(wrapped);
    putShifted(wrapped, tail, bytes, shift, 8 * std::uint64_t(bytes.size()) - shift);
    tail.flush();
    const std::uint64_t realBytes = wrapped.size();
    wrapped.append(16, '\0'); // so that libbz2 stops at the block's end with input left
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        return {Bzip2BlockEnd::Corrupt};
    stream.next_in = wrapped.data();
    stream.avail_in = static_cast<unsigned>(wrapped.size());
    char none = 0;
    stream.next_out = &none;
    stream.avail_out = 0;
    const int rc = BZ2_bzDecompress(&stream);
    const std::uint64_t taken = stream.total_in_lo32;
    const bool left = stream.avail_in > 0;
    BZ2_bzDecompressEnd(&stream);
    const auto cut = complete ? Bzip2BlockEnd::Corrupt : Bzip2BlockEnd::NeedMore;
    if (taken >= realBytes)
        return {cut}; // the block may go on past the bytes given
    if (rc == BZ_OK && left)
        return {Bzip2BlockEnd::Found, 8 * taken - 32};
    return {rc == BZ_OK ? cut : Bzip2BlockEnd::Corrupt};
}

} // namespace wlk::patcher
