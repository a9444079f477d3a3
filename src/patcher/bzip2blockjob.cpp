#include "patcher/bzip2blockjob.h"

#include "patcher/bzip2blockdecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wlk::patcher {
namespace {

// The output buffer's first size; it doubles as a block needs, up to kHeldOutput.
constexpr std::size_t kFirstOutput = std::size_t(64) << 10;
// The decoder's state apart from the table of the block (about 40 KiB).
constexpr std::uint64_t kDecoderState = std::uint64_t(80) << 10;
// No block decodes to more (the run-length step lets 900000 bytes stand for
// about 46 MB); a larger output is refused.
constexpr std::uint64_t kMaxBlockOutput = std::uint64_t(64) << 20;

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
constexpr std::size_t kHeader = 16; // before each table given out: its size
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

Bzip2BlockJob::~Bzip2BlockJob()
{
    close();
}

std::uint64_t Bzip2BlockJob::tables(char level)
{
    return 4 * std::uint64_t(Bzip2BlockDecoder::tableWords(level)) + kDecoderState;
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
        held += tables(level_) + input_.capacity();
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
    close(); // also lets go of the input
    pieces_.clear();
    lent_ = 0;
}

// Reads the first block's symbols: they must end where the next block's
// magic was found. A block cut short at a magic that turned up by chance
// inside the data fails here, before any of it is handed on.
bool Bzip2BlockJob::begin()
{
    const std::size_t words = Bzip2BlockDecoder::tableWords(level_);
    auto* table = static_cast<std::uint32_t*>(Bzip2JobNews::allocate(news_.get(), int(words), 4));
    if (!table)
        return false;
    {
        std::lock_guard lock(news_->mutex);
        table_ = table;
        streamOpen_ = true;
    }
    decoder_ = std::make_unique<Bzip2BlockDecoder>(level_, table_);
    return decoder_->read(input_, shift_) == Bzip2BlockDecoder::Status::Fine
        && decoder_->endBit() - shift_ == firstBits_;
}

// Decodes into `piece` until it holds kHeldOutput bytes or the blocks have
// ended; each block's CRC is checked at its end.
Bzip2BlockJob::Decoded Bzip2BlockJob::decodePiece(std::string& piece)
{
    piece = news_->sparePiece();
    // A block that has filled a piece most likely fills the next one too.
    piece.resize(produced_ > 0 ? kHeldOutput : std::clamp(piece.capacity(), kFirstOutput, kHeldOutput));
    std::size_t used = 0;
    Decoded result = Decoded::More;
    while (result == Decoded::More) {
        if (used == piece.size()) {
            if (piece.size() >= kHeldOutput)
                break;
            piece.resize(std::min(piece.size() * 2, kHeldOutput));
        }
        used += decoder_->decode(piece.data() + used, piece.size() - used);
        if (decoder_->failed())
            result = Decoded::Failed;
        else if (decoder_->whole())
            result = blockEnded();
    }
    piece.resize(used);
    const std::uint64_t before = produced_;
    produced_ += used;
    if (result == Decoded::More && before + used >= kMaxBlockOutput)
        return Decoded::Failed;
    if (result == Decoded::More && blocks > 1)
        return Decoded::TooLarge;
    return result;
}

// A block's output is whole: the next one is read, unless it was the last.
Bzip2BlockJob::Decoded Bzip2BlockJob::blockEnded()
{
    combined_ = combineBzip2Crc(combined_, decoder_->storedCrc());
    const std::uint64_t end = decoder_->endBit();
    if (end == shift_ + bits_)
        return combined_ == crc_ ? Decoded::Last : Decoded::Failed;
    if (end > shift_ + bits_ || decoder_->read(input_, end) != Bzip2BlockDecoder::Status::Fine)
        return Decoded::Failed;
    return Decoded::More;
}

// With the lock held. What the job held for its decoder is given back first,
// so that the budget has room for its table among the spares.
void Bzip2BlockJob::close()
{
    const bool open = std::exchange(streamOpen_, false);
    std::string().swap(input_);
    if (!open)
        return;
    account();
    decoder_.reset();
    Bzip2JobNews::release(news_.get(), std::exchange(table_, nullptr));
}

Bzip2BlockEnd findBlockEnd(std::string_view bytes, unsigned shift, char level, bool complete)
{
    // Symbols only: no table.
    const auto decoder = std::make_unique<Bzip2BlockDecoder>(level, nullptr);
    const Bzip2BlockDecoder::Status status = decoder->read(bytes, shift);
    if (status == Bzip2BlockDecoder::Status::NeedMore)
        return {complete ? Bzip2BlockEnd::Corrupt : Bzip2BlockEnd::NeedMore};
    if (status == Bzip2BlockDecoder::Status::Corrupt)
        return {Bzip2BlockEnd::Corrupt};
    return {Bzip2BlockEnd::Found, decoder->endBit() - shift};
}

} // namespace wlk::patcher
