/*
 * Turns a run of add() calls into one BSDIFF40 file. Each call compresses its control values, byte
 * differences and literal bytes into three scratch files; finish() then ends the three streams,
 * builds the header and joins the blocks behind it. The header comes first in the patch but needs
 * compressed lengths that are known only once the streams have ended, hence the scratch files.
 * Calls must follow the order of the new content, because no positions are stored. Destroying the
 * writer removes the scratch files, after a failure too.
 */
#include "bsdiffwriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace wlk::diff {
namespace {

constexpr std::size_t kBuffer = 1 << 16;

std::array<std::uint8_t, 8> offsetBytes(std::int64_t value)
{
    // Negated as unsigned, since negating the smallest int64 as signed would overflow. For -300
    // the magnitude is 300, giving 2C 01 00 00 00 00 00 and, with the sign bit set, 80.
    std::uint64_t magnitude = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
    std::array<std::uint8_t, 8> bytes{};
    for (auto& b : bytes) {
        b = std::uint8_t(magnitude & 0xff);
        magnitude >>= 8;
    }
    if (value < 0)
        bytes[7] |= 0x80;
    return bytes;
}

// Call it straight after the failing C call: errno is read here, and another call in between could
// change it.
[[noreturn]] void failed(const std::string& what, const std::filesystem::path& path)
{
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

} // namespace

BsdiffWriter::Block::Block(std::filesystem::path path)
    : path_(std::move(path))
{
    file_ = std::fopen(path_.c_str(), "w+b");
    if (!file_)
        failed("cannot create", path_);
    if (BZ2_bzCompressInit(&stream_, 9, 0, 0) != BZ_OK) {
        // A constructor that throws gets no destructor call, so the file is closed and removed by
        // hand.
        std::fclose(file_);
        std::filesystem::remove(path_);
        throw std::runtime_error("cannot set up bzip2");
    }
}

BsdiffWriter::Block::~Block()
{
    BZ2_bzCompressEnd(&stream_);
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void BsdiffWriter::Block::run(int action)
{
    std::array<char, kBuffer> out;
    for (;;) {
        stream_.next_out = out.data();
        stream_.avail_out = unsigned(out.size());
        const int rc = BZ2_bzCompress(&stream_, action);
        if (rc < 0)
            throw std::runtime_error("bzip2 compression failed");
        const std::size_t n = out.size() - stream_.avail_out;
        if (n && std::fwrite(out.data(), 1, n, file_) != n)
            failed("cannot write", path_);
        written_ += std::int64_t(n);
        // BZ_RUN is done when the input is used up, though bzip2 may still hold data back.
        // BZ_FINISH has to repeat until the stream end, as the remainder can exceed one buffer.
        if (action == BZ_RUN ? stream_.avail_in == 0 : rc == BZ_STREAM_END)
            return;
    }
}

void BsdiffWriter::Block::write(const void* data, std::size_t n)
{
    auto* at = static_cast<const char*>(data);
    while (n > 0) {
        // avail_in is an unsigned int, so large input goes in steps of 1 GiB: 2.5 GiB as 1, 1 and
        // 0.5. With n = 0 nothing is run, which matters because bzip2 reports an error for BZ_RUN
        // without input.
        const std::size_t step = std::min<std::size_t>(n, 1u << 30);
        stream_.next_in = const_cast<char*>(at);
        stream_.avail_in = unsigned(step);
        run(BZ_RUN);
        at += step;
        n -= step;
    }
}

std::int64_t BsdiffWriter::Block::close()
{
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    run(BZ_FINISH);
    return written_;
}

void BsdiffWriter::Block::appendTo(std::FILE* out)
{
    // The same handle was used for writing, and C requires a flush or seek before reading from it.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        failed("cannot read back", path_);
    std::vector<char> buffer(kBuffer);
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file_))
        if (std::fwrite(buffer.data(), 1, n, out) != n)
            throw std::runtime_error("cannot write the patch");
    // fread gives 0 at the end and on an error alike; only ferror tells them apart.
    if (std::ferror(file_))
        failed("cannot read back", path_);
}

BsdiffWriter::BsdiffWriter(std::filesystem::path patch, std::int64_t newSize)
    : patch_(std::move(patch))
    , newSize_(newSize)
    , control_(patch_.string() + ".control")
    , diff_(patch_.string() + ".diff")
    , extra_(patch_.string() + ".extra")
{
}

BsdiffWriter::~BsdiffWriter() = default;

void BsdiffWriter::add(const std::uint8_t* newBytes, const std::uint8_t* oldBytes, std::int64_t length,
    const std::uint8_t* extraBytes, std::int64_t extraLength, std::int64_t seek)
{
    for (std::int64_t value : {length, extraLength, seek}) {
        const auto bytes = offsetBytes(value);
        control_.write(bytes.data(), bytes.size());
    }
    std::array<std::uint8_t, kBuffer> difference;
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t step = std::min<std::int64_t>(length - done, difference.size());
        // The subtraction wraps modulo 256: new 3 and old 5 give 254, and 5 + 254 wraps back to 3.
        for (std::int64_t i = 0; i < step; ++i)
            difference[std::size_t(i)] = std::uint8_t(newBytes[done + i] - oldBytes[done + i]);
        diff_.write(difference.data(), std::size_t(step));
        done += step;
    }
    extra_.write(extraBytes, std::size_t(extraLength));
}

void BsdiffWriter::finish()
{
    std::array<std::uint8_t, 32> header{'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
    const std::int64_t fields[] = {control_.close(), diff_.close(), newSize_};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto bytes = offsetBytes(fields[i]);
        std::copy(bytes.begin(), bytes.end(), header.begin() + 8 + 8 * i);
    }
    // The header has no field for this length, but the stream must still be ended before it is
    // copied.
    extra_.close();
    std::FILE* out = std::fopen(patch_.c_str(), "wb");
    if (!out)
        failed("cannot create", patch_);
    try {
        if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
            failed("cannot write", patch_);
        control_.appendTo(out);
        diff_.appendTo(out);
        extra_.appendTo(out);
        // Buffered bytes may fail to reach the disk only at the close, so its result counts.
        // Clearing `out` first keeps the handler below from closing the file twice.
        if (std::fclose(std::exchange(out, nullptr)) != 0)
            failed("cannot write", patch_);
    } catch (...) {
        if (out)
            std::fclose(out);
        throw;
    }
}

} // namespace wlk::diff
