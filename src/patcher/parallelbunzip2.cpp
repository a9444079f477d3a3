#include "patcher/parallelbunzip2.h"

#include "patcher/errors.h"
#include "patcher/threadpool.h"

#include <bzlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>

namespace wlk::patcher {
namespace {

constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;
constexpr std::uint64_t kMagicMask = (std::uint64_t(1) << 48) - 1;
// Bits of a block's magic and CRC: the shortest distance between two magics.
constexpr std::uint64_t kBlockHeadBits = 80;
// A block joined with this many following ones and still not decoded is corrupt.
constexpr unsigned kMaxJoins = 32;
// No block decodes to more (the run-length step lets 900000 bytes stand for
// about 46 MB); a larger output is refused.
constexpr std::uint64_t kMaxBlockOutput = std::uint64_t(64) << 20;

const char* const kCorrupt = "Invalid bzip2 stream (corrupt data)";
const char* const kTrailing = "Data after the end of the bzip2 stream";
const char* const kTruncated = "Invalid bzip2 stream (ends before its end-of-stream marker)";

// For each byte value, the shifts (bits 0-7: block magic, 8-15: end marker)
// at which that byte is the second-to-last byte of a 64-bit window whose
// bits [shift, shift + 48) hold the magic.
std::array<std::uint16_t, 256> makeShiftTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned s = 0; s < 8; ++s) {
        table[(kBlockMagic >> (8 - s)) & 0xFF] |= std::uint16_t(1u << s);
        table[(kEndMagic >> (8 - s)) & 0xFF] |= std::uint16_t(1u << (8 + s));
    }
    return table;
}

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

} // namespace

struct ParallelBunzip2::Job {
    std::string input; // the bytes that hold the block's bits
    unsigned shift = 0; // bits of input[0] before the block
    std::uint64_t bits = 0;
    std::uint32_t crc = 0; // the block's CRC as stored
    char level = '9';
    std::atomic<bool> claimed{false};
    std::promise<void> finished;
    std::shared_future<void> done = finished.get_future().share();
    bool ok = false; // no error so far
    bool whole = false; // output holds the rest of the block (or all of it)
    std::string output; // at most kHeldOutput bytes of the block
    std::uint64_t handedOn = 0; // bytes of the block handed on before output
    std::string wrapped;
    bz_stream stream{};
    bool streamOpen = false;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { close(); }

    bool ready() const { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // Runs the job on this thread unless a pool thread has taken it, then waits for it.
    void complete()
    {
        if (!claimed.exchange(true))
            run();
        done.wait();
    }

    // Decodes the block's first kHeldOutput bytes; a longer block waits
    // with its decoder open until it is its turn to be handed on.
    void run() noexcept
    {
        try {
            wrapped = wrap();
            std::string().swap(input);
            streamOpen = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
            if (streamOpen) {
                stream.next_in = wrapped.data();
                stream.avail_in = static_cast<unsigned>(wrapped.size());
            }
            ok = streamOpen && decodeMore();
        } catch (...) {
            ok = false;
        }
        if (!ok)
            std::string().swap(output);
        finished.set_value();
    }

    // Replaces output with the block's next bytes, at most kHeldOutput; false on an error.
    bool next()
    {
        handedOn += output.size();
        output.clear();
        ok = decodeMore();
        return ok;
    }

    // The block alone, as a one-block stream whose combined CRC is the block's own.
    std::string wrap() const
    {
        std::string out = std::string("BZh") + level;
        out.reserve(input.size() + 16);
        auto byteAt = [this](std::uint64_t k) {
            const unsigned hi = static_cast<unsigned char>(input[k]);
            const unsigned lo = k + 1 < input.size() ? static_cast<unsigned char>(input[k + 1]) : 0u;
            return char(((hi << shift) | (lo >> (8 - shift))) & 0xFF);
        };
        const std::uint64_t bytes = bits / 8;
        for (std::uint64_t k = 0; k < bytes; ++k)
            out.push_back(byteAt(k));
        BitWriter tail(out);
        if (const unsigned rest = unsigned(bits % 8))
            tail.put(static_cast<unsigned char>(byteAt(bytes)) >> (8 - rest), rest);
        tail.put(kEndMagic, 48);
        tail.put(crc, 32);
        tail.flush();
        return out;
    }

    // Decodes into output until it holds kHeldOutput bytes or the block has
    // ended; libbz2 checks the block's CRC at its end.
    bool decodeMore()
    {
        // The buffer keeps the size it grew to for the block's next bytes.
        output.resize(std::min(std::max(output.capacity(), std::size_t(1) << 20), kHeldOutput));
        std::size_t used = 0;
        int rc = BZ_OK;
        for (;;) {
            if (used == output.size()) {
                if (output.size() >= kHeldOutput)
                    break;
                output.resize(output.size() * 2);
            }
            stream.next_out = output.data() + used;
            stream.avail_out = static_cast<unsigned>(output.size() - used);
            rc = BZ2_bzDecompress(&stream);
            used = output.size() - stream.avail_out;
            if (rc != BZ_OK || (stream.avail_in == 0 && stream.avail_out > 0))
                break;
        }
        output.resize(used);
        if (rc == BZ_OK && used == kHeldOutput && handedOn + used < kMaxBlockOutput)
            return true; // more to come
        close();
        whole = true;
        return rc == BZ_STREAM_END;
    }

    void close()
    {
        if (streamOpen)
            BZ2_bzDecompressEnd(&stream);
        streamOpen = false;
        std::string().swap(wrapped);
    }
};

ParallelBunzip2::ParallelBunzip2(ThreadPool* pool, std::optional<Bzip2Boundary> from)
    : pool_(pool)
{
    if (!from)
        return;
    headerRead_ = true;
    level_ = from->level;
    nextStart_ = doneBit_ = from->bit;
    crc_ = from->crc;
    decoded_ = from->decoded;
    bufferBit_ = firstBit_ = from->bit / 8 * 8;
    scannedTo_ = from->bit / 8;
}

ParallelBunzip2::~ParallelBunzip2() = default;

std::optional<Bzip2Boundary> ParallelBunzip2::boundary() const
{
    if (!headerRead_)
        return std::nullopt;
    return Bzip2Boundary{level_, doneBit_, crc_, decoded_};
}

void ParallelBunzip2::feed(std::string_view input, const Sink& sink)
{
    if (input.empty())
        return;
    if (ended_)
        throw DecompressionError(kTrailing);
    buffer_.append(input);
    if (!headerRead_ && !readHeader())
        return;
    scan(sink);
    if (ended_)
        return;
    if (bufferEndBit() - nextStart_ > maxSpanBits() + kBlockHeadBits)
        throw DecompressionError(kCorrupt);
    drain(sink, Wait::Ready);
}

void ParallelBunzip2::finish(const Sink& sink)
{
    if (!headerRead_ && buffer_.size() > 0)
        throw DecompressionError("Invalid bzip2 stream (bad magic)");
    if (!ended_)
        drain(sink, Wait::All);
    if (!ended_)
        throw DecompressionError(kTruncated);
}

bool ParallelBunzip2::readHeader()
{
    static const char kHeader[] = "BZh";
    for (std::size_t i = 0; i < std::min<std::size_t>(buffer_.size(), 3); ++i)
        if (buffer_[i] != kHeader[i])
            throw DecompressionError("Invalid bzip2 stream (bad magic)");
    if (buffer_.size() < 4)
        return false;
    if (buffer_[3] < '1' || buffer_[3] > '9')
        throw DecompressionError("Invalid bzip2 stream (bad magic)");
    level_ = buffer_[3];
    headerRead_ = true;
    return true;
}

std::uint64_t ParallelBunzip2::maxSpanBits() const
{
    // At most 20 bits for each of the block's symbols, and room for its tables.
    return std::uint64_t(level_ - '0') * 100000 * 20 + 2'000'000;
}

void ParallelBunzip2::scan(const Sink& sink)
{
    static const std::array<std::uint16_t, 256> table = makeShiftTable();
    // The buffer may be trimmed at its front while this runs (by drain).
    const std::uint64_t endByte = bufferBit_ / 8 + buffer_.size();
    for (std::uint64_t i = scannedTo_; i < endByte && !ended_; ++i) {
        const unsigned previous = unsigned(window_ & 0xFF);
        window_ = (window_ << 8) | static_cast<unsigned char>(buffer_[i - bufferBit_ / 8]);
        const std::uint16_t shifts = table[previous];
        if (shifts == 0)
            continue;
        for (unsigned s = 8; s-- > 0;) { // earliest start first
            const std::uint64_t bits = (window_ >> s) & kMagicMask;
            const bool block = ((shifts >> s) & 1) && bits == kBlockMagic;
            const bool end = ((shifts >> (8 + s)) & 1) && bits == kEndMagic;
            if (!block && !end)
                continue;
            const std::uint64_t startBit = (i + 1) * 8 - s - 48;
            if ((i + 1) * 8 < s + 48 + firstBit_ || startBit < firstBit_)
                continue; // the window still held bits from before the input
            if (end && spans_.empty() && startBit == nextStart_ && doneBit_ == nextStart_) {
                // A stream without any (further) block.
                Span empty{startBit, startBit, true, 0, nullptr};
                if (bufferEndBit() >= startBit + kBlockHeadBits) {
                    endStream(empty);
                    break;
                }
            }
            if (startBit < nextStart_ + kBlockHeadBits)
                continue;
            addSpan(startBit, end);
            if (spans_.size() >= kBlocksInFlight)
                drain(sink, Wait::Ready);
            if (ended_)
                break;
        }
    }
    if (!ended_)
        scannedTo_ = endByte;
}

void ParallelBunzip2::addSpan(std::uint64_t end, bool endsStream)
{
    Span span{nextStart_, end, endsStream, pendingJoins_, nullptr};
    pendingJoins_ = 0;
    if (end - span.start > maxSpanBits())
        throw DecompressionError(kCorrupt);
    nextStart_ = end;
    launch(span);
    spans_.push_back(std::move(span));
}

void ParallelBunzip2::launch(Span& span)
{
    auto job = std::make_shared<Job>();
    const std::uint64_t first = span.start / 8;
    const std::uint64_t last = (span.end + 7) / 8;
    job->input.assign(buffer_, first - bufferBit_ / 8, last - first);
    job->shift = unsigned(span.start % 8);
    job->bits = span.end - span.start;
    job->crc = bitsAt(span.start + 48, 32);
    job->level = level_;
    span.job = job;
    if (pool_)
        pool_->submitFirst([job] {
            if (!job->claimed.exchange(true))
                job->run();
        });
}

std::uint32_t ParallelBunzip2::bitsAt(std::uint64_t bit, unsigned count) const
{
    std::uint32_t value = 0;
    for (unsigned j = 0; j < count; ++j) {
        const std::uint64_t b = bit + j - bufferBit_;
        value = (value << 1) | ((static_cast<unsigned char>(buffer_[b / 8]) >> (7 - b % 8)) & 1u);
    }
    return value;
}

void ParallelBunzip2::handOnWholeBlocks(const Sink& sink)
{
    if (headerRead_ && !ended_)
        drain(sink, Wait::Found);
}

void ParallelBunzip2::drain(const Sink& sink, Wait wait)
{
    while (!spans_.empty() && !ended_)
        if (!settle(sink, wait))
            return;
}

// Acts on the first span when it can; false when it must wait for more input.
bool ParallelBunzip2::settle(const Sink& sink, Wait wait)
{
    const bool all = wait == Wait::All;
    Span& front = spans_.front();
    const bool mustWait = wait != Wait::Ready || spans_.size() >= kBlocksInFlight;
    if (!mustWait && !front.job->ready())
        return false;
    if (front.endsStream && bufferEndBit() < front.end + kBlockHeadBits) {
        if (all)
            throw DecompressionError(kTruncated);
        return false; // the stream's CRC has not come yet
    }
    decodeLaterBlocksWhileWaiting();
    front.job->complete();
    if (front.job->ok) {
        handOn(*front.job, sink);
        crc_ = ((crc_ << 1) | (crc_ >> 31)) ^ front.job->crc;
        decoded_ += front.job->handedOn;
        doneBit_ = front.end;
        if (front.endsStream) {
            endStream(front);
            return false;
        }
        spans_.pop_front();
        trimBuffer();
        return true;
    }
    // A magic inside the block's data, or a corrupt block: join it with the next.
    const unsigned joins = front.joins + 1;
    if (joins > kMaxJoins)
        throw DecompressionError(kCorrupt);
    if (spans_.size() < 2) {
        if (all)
            throw DecompressionError(kCorrupt);
        nextStart_ = front.start;
        pendingJoins_ = joins;
        spans_.pop_front();
        return false;
    }
    Span merged{front.start, spans_[1].end, spans_[1].endsStream, joins, nullptr};
    if (merged.end - merged.start > maxSpanBits())
        throw DecompressionError(kCorrupt);
    spans_.pop_front();
    spans_.pop_front();
    launch(merged);
    spans_.push_front(std::move(merged));
    return true;
}

// Hands on a block that has decoded without an error so far, the rest of a
// long one in pieces as it decodes. An error found once some of it has been
// handed on can no longer be taken for a magic inside the data.
void ParallelBunzip2::handOn(Job& job, const Sink& sink)
{
    sink(job.output);
    while (!job.whole)
        if (job.next())
            sink(job.output);
    job.handedOn += job.output.size();
    if (!job.ok)
        throw DecompressionError(kCorrupt);
}

// While a pool thread decodes the first block, this thread decodes the later
// ones nobody has started instead of waiting idle for it.
void ParallelBunzip2::decodeLaterBlocksWhileWaiting()
{
    const Job& front = *spans_.front().job;
    if (!front.claimed)
        return; // this thread decodes it next
    for (std::size_t i = 1; i < spans_.size() && !front.ready(); ++i)
        if (!spans_[i].job->claimed.exchange(true))
            spans_[i].job->run();
}

void ParallelBunzip2::endStream(const Span& span)
{
    if (bitsAt(span.end + 48, 32) != crc_)
        throw DecompressionError(kCorrupt);
    ended_ = true;
    endByte_ = (span.end + kBlockHeadBits + 7) / 8;
    spans_.clear();
    if (bufferEndBit() / 8 > endByte_)
        throw DecompressionError(kTrailing);
}

void ParallelBunzip2::trimBuffer()
{
    const std::uint64_t keepBit = spans_.empty() ? nextStart_ : spans_.front().start;
    const std::uint64_t drop = keepBit / 8 - bufferBit_ / 8;
    if (drop < (std::uint64_t(1) << 20) && drop * 2 < buffer_.size())
        return;
    buffer_.erase(0, drop);
    bufferBit_ += drop * 8;
}

} // namespace wlk::patcher
