#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wlk::patcher {

// One block of a bzip2 stream, decoded on its own, as libbz2 decodes it
// (it accepts and refuses the same blocks, and gives the same bytes).
// read() takes the block's header, its tables and its symbols up to the
// end-of-block symbol, and builds the block's vector for the inverse
// Burrows-Wheeler transform in `table`; decode() then gives its output in
// pieces of any size, and checks the block's CRC at its end.
// The input is taken as hostile: every count and index is bounded before
// use, and nothing is allocated from what the block says of itself.
class Bzip2BlockDecoder {
public:
    // The most entries a block at `level` ('1'..'9') holds.
    static constexpr std::size_t entries(char level) { return std::size_t(level - '0') * 100000; }
    // The words of the table a block at `level` needs: its vector, then room
    // for its bytes as the inverse transform gives them.
    static std::size_t tableWords(char level) { return entries(level) + scratchBytes(level) / 4; }

    // `table` holds tableWords(level) words, or is null to read symbols only
    // (then there is nothing to decode).
    Bzip2BlockDecoder(char level, std::uint32_t* table);

    enum class Status {
        Fine,
        NeedMore, // the bytes end before the block does
        Corrupt,
    };
    // Reads the block whose magic begins at bit `bit` of `bytes`.
    Status read(std::string_view bytes, std::uint64_t bit);
    // After read(): the bit of `bytes` that follows the block's last symbol.
    std::uint64_t endBit() const { return endBit_; }
    std::uint32_t storedCrc() const { return storedCrc_; }

    // Writes up to `size` bytes of the block's output to `out`; gives how
    // many. Fewer than `size` only at the block's end (or when it fails).
    std::size_t decode(char* out, std::size_t size);
    // All output given, and the block's CRC matched.
    bool whole() const { return state_ == Output::Whole; }
    // The output proved corrupt (a run cut short, a CRC that does not match).
    bool failed() const { return state_ == Output::Failed; }

private:
    static constexpr int kGroups = 6;
    static constexpr int kAlphabet = 258;
    static constexpr int kMaxSelectors = 18002;
    static constexpr int kLookupBits = 10;
    static constexpr int kCodeLimit = 23;
    // The inverse transform follows kChains chains of the vector at once,
    // each writing its bytes in chunks of kChunk.
    static constexpr int kChains = 16;
    static constexpr std::size_t kChunk = 4096;
    static constexpr std::size_t scratchBytes(char level) { return (entries(level) / kChunk + kChains + 2) * kChunk; }

    struct Table {
        std::array<std::uint16_t, 1u << kLookupBits> lookup; // symbol | length << 9, or 0
        std::array<std::int32_t, kCodeLimit> limit;
        std::array<std::int32_t, kCodeLimit> base;
        std::array<std::uint16_t, kAlphabet> perm;
        int minLength = 0;
        int codes = 0;
    };
    class Bits;

    Status readHeader(Bits& bits);
    Status readTables(Bits& bits);
    Status readSymbols(Bits& bits);
    void buildTable(Table& table, const std::uint8_t* lengths);
    bool decodeLongCode(Bits& bits, const Table& table, int& symbol) const;
    void buildVector();
    void walk();
    bool walkChains(std::uint8_t* scratch, std::uint32_t first);
    template <bool Randomised> std::size_t decodeRuns(char* out, std::size_t size);
    void finishOutput();

    char level_;
    std::uint32_t* table_;
    const std::uint8_t* bytes_ = nullptr; // the block's bytes before the run-length step
    std::uint64_t endBit_ = 0;
    std::uint32_t storedCrc_ = 0;
    bool randomised_ = false;
    std::uint32_t origPtr_ = 0;
    int inUse_ = 0;
    std::array<std::uint8_t, 256> symbolToByte_{};
    int groups_ = 0;
    int selectors_ = 0;
    std::array<std::uint8_t, kMaxSelectors> selector_{};
    std::array<Table, kGroups> tables_{};
    std::array<std::uint32_t, 256> counts_{};
    std::uint32_t size_ = 0; // entries of the vector

    // The output's progress.
    enum class Output { None, Decoding, Whole, Failed } state_ = Output::None;
    std::uint32_t position_ = 0; // in bytes_
    std::uint32_t left_ = 0; // entries of the vector still to read
    std::uint32_t runLeft_ = 0; // copies of runByte_ still to write
    std::uint8_t runByte_ = 0;
    std::uint8_t last_ = 0;
    int same_ = 0; // how many times in a row last_ came
    std::uint32_t crc_ = 0;
    int randomLeft_ = 0; // of the randomised blocks of old streams
    int randomAt_ = 0;
};

// The CRC of bzip2 (big-endian CRC-32) of `bytes`, going on from `crc`.
std::uint32_t bzip2Crc(std::uint32_t crc, const char* bytes, std::size_t size);

} // namespace wlk::patcher
