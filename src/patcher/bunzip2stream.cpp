/*
 * Inflates one bzip2 stream with libbz2 as its compressed bytes arrive. Each feed() passes on what
 * its input yields, and stream_ carries the decoder's state to the next call. Reaching the
 * end-of-stream marker sets ended_, which finish() checks after the last feed().
 */
#include "patcher/bunzip2stream.h"

#include "patcher/errors.h"

#include <array>
#include <string>

namespace wlk::patcher {
namespace {

constexpr std::size_t kOutChunk = 256 * 1024;

std::string bzErrorText(int code)
{
    switch (code) {
    case BZ_DATA_ERROR_MAGIC:
        return "Invalid bzip2 stream (bad magic)";
    case BZ_DATA_ERROR:
        return kCorruptBzip2;
    case BZ_MEM_ERROR:
        return "Out of memory while decompressing bzip2 data";
    default:
        return "bzip2 decompression failed (code " + std::to_string(code) + ")";
    }
}

} // namespace

Bunzip2Stream::Bunzip2Stream()
{
    if (const int rc = BZ2_bzDecompressInit(&stream_, 0, 0); rc != BZ_OK)
        throw DecompressionError(bzErrorText(rc));
}

Bunzip2Stream::~Bunzip2Stream()
{
    BZ2_bzDecompressEnd(&stream_);
}

void Bunzip2Stream::feed(std::string_view input, const Sink& sink)
{
    if (input.empty())
        return;
    if (ended_)
        throw DecompressionError("Data after the end of the bzip2 stream");
    // Shared by the thread's streams and overwritten on each pass, so the sink must use or copy
    // its view before returning.
    thread_local std::array<char, kOutChunk> out;
    stream_.next_in = const_cast<char*>(input.data());
    stream_.avail_in = static_cast<unsigned>(input.size());
    // Input that decodes to 600 KiB goes out as 256, 256 and 88 KiB, the later passes perhaps with
    // no input left.
    while (stream_.avail_in > 0 || !ended_) {
        stream_.next_out = out.data();
        stream_.avail_out = static_cast<unsigned>(out.size());
        const int rc = BZ2_bzDecompress(&stream_);
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            throw DecompressionError(bzErrorText(rc));
        const std::size_t produced = out.size() - stream_.avail_out;
        if (produced > 0)
            sink(std::string_view(out.data(), produced));
        if (rc == BZ_STREAM_END) {
            ended_ = true;
            // The sink already has the stream's whole output here.
            if (stream_.avail_in > 0)
                throw DecompressionError("Data after the end of the bzip2 stream");
            break;
        }
        // All input taken and the output buffer not filled: wait for more input.
        if (stream_.avail_in == 0 && produced < out.size())
            break;
    }
}

void Bunzip2Stream::finish() const
{
    // Also throws if nothing was ever fed.
    if (!ended_)
        throw DecompressionError("Invalid bzip2 stream (ends before its end-of-stream marker)");
}

} // namespace wlk::patcher
