#pragma once

#include <bzlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace wlk::diff {

// Writes a BSDIFF40 patch: a 32-byte header ("BSDIFF40", then the control
// block's and the diff block's compressed lengths and the new size, each a
// little-endian sign-and-magnitude 64-bit integer), then the control, diff
// and extra blocks, each one bzip2 stream. Each control entry says: add the
// next `diff` bytes of the diff block to as many old bytes, copy the next
// `extra` bytes of the extra block, then move in the old content by `seek`.
//
// The three blocks are compressed as they come into scratch files beside the
// patch, so memory holds only the compressors, whatever the sizes.
class BsdiffWriter {
public:
    BsdiffWriter(std::filesystem::path patch, std::int64_t newSize);
    ~BsdiffWriter();
    BsdiffWriter(const BsdiffWriter&) = delete;
    BsdiffWriter& operator=(const BsdiffWriter&) = delete;

    // One control entry: `length` new bytes made from as many old ones plus a
    // difference, `extraLength` new bytes as they are, then `seek` in the old.
    void add(const std::uint8_t* newBytes, const std::uint8_t* oldBytes, std::int64_t length,
        const std::uint8_t* extraBytes, std::int64_t extraLength, std::int64_t seek);

    // Writes the patch file; nothing may be added after.
    void finish();

private:
    // One bzip2 stream into a scratch file.
    class Block {
    public:
        explicit Block(std::filesystem::path path);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        void write(const void* data, std::size_t n);
        // Ends the stream; gives its compressed length.
        std::int64_t close();
        void appendTo(std::FILE* out);

    private:
        void run(int action);

        std::filesystem::path path_;
        std::FILE* file_ = nullptr;
        bz_stream stream_{};
        std::int64_t written_ = 0;
    };

    std::filesystem::path patch_;
    std::int64_t newSize_;
    Block control_, diff_, extra_;
};

} // namespace wlk::diff
