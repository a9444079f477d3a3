#include "patcher/bzip2blockjob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wlk::patcher {
namespace {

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

std::uint64_t Bzip2JobNews::seen()
{
    std::lock_guard lock(mutex);
    return count;
}

void Bzip2JobNews::tell()
{
    ++count;
    changed.notify_all();
}

void Bzip2JobNews::waitPast(std::uint64_t seen)
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count != seen; });
}

namespace {
constexpr std::size_t kHeader = 16; // before each block libbz2 is given: its size
}

void Bzip2JobNews::keepSparesIn(DecodeBudget* budget)
{
    std::lock_guard lock(spareMutex_);
    if (!budget) {
        pieces_.clear();
        for (void* table : tables_)
            std::free(table);
        tables_.clear();
    }
    keeping_ = budget != nullptr;
    share_ = BudgetShare(budget, 0);
    account();
}

// With spareMutex_ held: what the spares hold, and `more` bytes if the
// budget has room for them (false when it has not).
bool Bzip2JobNews::account(std::uint64_t more)
{
    std::uint64_t held = tableSize_ * tables_.size();
    for (const std::string& piece : pieces_)
        held += piece.capacity();
    if (more == 0) {
        share_.resize(held);
        return true;
    }
    return keeping_ && share_.tryResize(held + more);
}

std::string Bzip2JobNews::sparePiece()
{
    std::lock_guard lock(spareMutex_);
    if (pieces_.empty())
        return {};
    std::string piece = std::move(pieces_.back());
    pieces_.pop_back();
    account();
    return piece;
}

void Bzip2JobNews::keepPiece(std::string&& piece)
{
    std::lock_guard lock(spareMutex_);
    if (pieces_.size() >= kSpares || piece.capacity() < kFirstOutput || !account(piece.capacity()))
        return;
    pieces_.push_back(std::move(piece));
}

void* Bzip2JobNews::allocate(void* opaque, int count, int size)
{
    auto* news = static_cast<Bzip2JobNews*>(opaque);
    const std::uint64_t bytes = std::uint64_t(count) * std::uint64_t(size);
    {
        std::lock_guard lock(news->spareMutex_);
        if (bytes == news->tableSize_ && !news->tables_.empty()) {
            void* table = news->tables_.back();
            news->tables_.pop_back();
            news->account();
            return static_cast<char*>(table) + kHeader;
        }
    }
    void* block = std::malloc(bytes + kHeader);
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    return static_cast<char*>(block) + kHeader;
}

void Bzip2JobNews::release(void* opaque, void* address)
{
    if (!address)
        return;
    auto* news = static_cast<Bzip2JobNews*>(opaque);
    void* block = static_cast<char*>(address) - kHeader;
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    {
        // Only the largest (the block's table) is kept.
        std::lock_guard lock(news->spareMutex_);
        if (news->keeping_ && bytes >= news->tableSize_ && bytes >= (std::uint64_t(1) << 20)) {
            if (bytes > news->tableSize_) {
                for (void* table : news->tables_)
                    std::free(table);
                news->tables_.clear();
                news->tableSize_ = bytes;
                news->account();
            }
            if (news->tables_.size() < kSpares && news->account(bytes)) {
                news->tables_.push_back(block);
                return;
            }
        }
    }
    std::free(block);
}

Bzip2BlockJob::Bzip2BlockJob(std::string_view bytes, unsigned shift, std::uint64_t bits, std::uint64_t firstBits,
    std::uint32_t combinedCrc, char level, std::size_t count, BudgetShare share, std::shared_ptr<Bzip2JobNews> news)
    : blocks(count)
    , input_(bytes)
    , shift_(shift)
    , bits_(bits)
    , firstBits_(firstBits)
    , crc_(combinedCrc)
    , level_(level)
    , news_(std::move(news))
    , share_(std::move(share))
    , charged_(share_.bytes())
{
}

std::uint64_t Bzip2BlockJob::tables(char level)
{
    return std::uint64_t(level - '0') * 100000 * 4 + kDecoderState;
}

std::uint64_t Bzip2BlockJob::charge(char level, std::uint64_t compressed, std::uint64_t output)
{
    return tables(level) + 2 * compressed + std::max<std::uint64_t>(output, kHeldOutput);
}

bool Bzip2BlockJob::ready()
{
    std::lock_guard lock(news_->mutex);
    return begun_;
}

bool Bzip2BlockJob::startedWell()
{
    std::lock_guard lock(news_->mutex);
    return startedWell_;
}

bool Bzip2BlockJob::tooLarge()
{
    std::lock_guard lock(news_->mutex);
    return tooLarge_;
}

bool Bzip2BlockJob::queueStep()
{
    std::lock_guard lock(news_->mutex);
    if (queued_ || !begun_ || claimed_ || whole_ || abandoned_ || !mayDecodeAnother(true))
        return false;
    queued_ = true;
    return true;
}

bool Bzip2BlockJob::waiting()
{
    std::lock_guard lock(news_->mutex);
    return !begun_ && !claimed_ && !abandoned_;
}

bool Bzip2BlockJob::claim()
{
    std::lock_guard lock(news_->mutex);
    if (claimed_ || whole_ || abandoned_ || (begun_ && !mayDecodeAnother(true)))
        return false;
    claimed_ = true;
    queued_ = false;
    return true;
}

// With the lock held: fewer pieces wait than a job may always hold, or its
// charge has room for one more, or (when `mayTake`) the budget has.
bool Bzip2BlockJob::mayDecodeAnother(bool mayTake)
{
    const std::uint64_t wanted = heldNow() + kHeldOutput;
    return pieces_.size() < kFreePieces || wanted <= charged_
        || (mayTake && share_.tryResize(std::max(wanted, charged_)));
}

// With the lock held: what the job holds now.
std::uint64_t Bzip2BlockJob::heldNow() const
{
    std::uint64_t held = lent_;
    for (const std::string& piece : pieces_)
        held += piece.capacity();
    if (streamOpen_)
        held += tables(level_) + wrapped_.capacity();
    return held;
}

void Bzip2BlockJob::account()
{
    share_.resize(whole_ ? heldNow() : std::max(heldNow(), charged_));
}

// Decodes the first piece (on the first step), then more while the job may
// hold them, at most `most`.
void Bzip2BlockJob::step(std::size_t most) noexcept
{
    bool first = false;
    {
        std::lock_guard lock(news_->mutex);
        first = !begun_;
    }
    bool opened = true;
    if (first) {
        try {
            opened = begin();
        } catch (...) {
            opened = false;
        }
    }
    for (std::size_t decoded = 1;; ++decoded) {
        std::string piece;
        Decoded result = Decoded::Failed;
        if (opened) {
            try {
                result = decodePiece(piece);
            } catch (...) {
                result = Decoded::Failed;
            }
        }
        const bool fine = result == Decoded::More || result == Decoded::Last;
        std::lock_guard lock(news_->mutex);
        if (fine && !piece.empty())
            pieces_.push_back(std::move(piece));
        if (first) {
            begun_ = true;
            startedWell_ = fine;
            tooLarge_ = result == Decoded::TooLarge;
            first = false;
        } else if (!fine) {
            failed_ = true;
        }
        if (result != Decoded::More) {
            whole_ = true;
            close();
        }
        // Room from the budget is given by the feeding thread, the earliest job first.
        const bool stop = whole_ || abandoned_ || decoded >= most || !mayDecodeAnother(false);
        if (stop)
            claimed_ = false;
        account();
        news_->tell();
        if (stop)
            return;
    }
}

Bzip2BlockJob::Taken Bzip2BlockJob::take(std::string& piece)
{
    std::lock_guard lock(news_->mutex);
    if (pieces_.empty()) {
        if (!whole_)
            return Taken::None;
        return failed_ ? Taken::Failed : Taken::End;
    }
    std::string before = std::move(piece); // the piece taken before, handed on by now
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    lent_ = piece.capacity();
    handedOn += piece.size();
    account();
    news_->keepPiece(std::move(before));
    return Taken::Piece;
}

void Bzip2BlockJob::letGo()
{
    std::unique_lock lock(news_->mutex);
    abandoned_ = true;
    news_->changed.wait(lock, [&] { return !claimed_; });
    // A pool task may hold the job long after this (one queued behind tasks
    // that run for minutes, for a job that another thread ran): nothing is
    // left for it to hold.
    share_ = BudgetShare(); // gives it back, and forgets the budget
    close();
    std::string().swap(input_);
    pieces_.clear();
    lent_ = 0;
}

// Wraps the blocks and reads the first one's symbols.
bool Bzip2BlockJob::begin()
{
    std::string wrapped = wrap();
    stream_.bzalloc = &Bzip2JobNews::allocate;
    stream_.bzfree = &Bzip2JobNews::release;
    stream_.opaque = news_.get();
    const bool open = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    {
        std::lock_guard lock(news_->mutex);
        wrapped_.swap(wrapped);
        std::string().swap(input_);
        streamOpen_ = open;
    }
    if (!streamOpen_)
        return false;
    stream_.next_in = wrapped_.data();
    stream_.avail_in = static_cast<unsigned>(wrapped_.size());
    return symbolsEndWhereExpected();
}

// The blocks alone, as a stream whose combined CRC is theirs.
std::string Bzip2BlockJob::wrap() const
{
    std::string out = std::string("BZh") + level_;
    BitWriter tail(out);
    putShifted(out, tail, input_, shift_, bits_);
    tail.put(kBzip2EndMagic, 48);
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

// Decodes into `piece` until it holds kHeldOutput bytes or the blocks have
// ended; libbz2 checks each block's CRC at its end.
Bzip2BlockJob::Decoded Bzip2BlockJob::decodePiece(std::string& piece)
{
    piece = news_->sparePiece();
    // A block that has filled a piece most likely fills the next one too.
    piece.resize(produced_ > 0 ? kHeldOutput : std::clamp(piece.capacity(), kFirstOutput, kHeldOutput));
    std::size_t used = 0;
    int rc = BZ_OK;
    for (;;) {
        if (used == piece.size()) {
            if (piece.size() >= kHeldOutput)
                break;
            piece.resize(std::min(piece.size() * 2, kHeldOutput));
        }
        stream_.next_out = piece.data() + used;
        stream_.avail_out = static_cast<unsigned>(piece.size() - used);
        rc = BZ2_bzDecompress(&stream_);
        used = piece.size() - stream_.avail_out;
        if (rc != BZ_OK || (stream_.avail_in == 0 && stream_.avail_out > 0))
            break;
    }
    piece.resize(used);
    const std::uint64_t before = produced_;
    produced_ += used;
    if (rc == BZ_OK && used == kHeldOutput && before + used < kMaxBlockOutput)
        return blocks == 1 ? Decoded::More : Decoded::TooLarge;
    return rc == BZ_STREAM_END ? Decoded::Last : Decoded::Failed;
}

// With the lock held. What the job held for libbz2 is given back first, so
// that the budget has room for its tables among the spares.
void Bzip2BlockJob::close()
{
    const bool open = std::exchange(streamOpen_, false);
    std::string().swap(wrapped_);
    if (!open)
        return;
    account();
    BZ2_bzDecompressEnd(&stream_);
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
