#include "savedlogins/lzmacodec.h"

#include <lzma.h>

#include <cstdint>

namespace wlk::savedlogins {
namespace {

// A stream's header names the dictionary the decoder allocates up front, up
// to 4 GiB for a legacy stream. Real files need about 1 MiB (preset 9 needs
// 65 MiB); a header asking for more is refused instead of being served.
constexpr std::uint64_t DECODER_MEMORY_LIMIT = 128u << 20;

const char* describe(lzma_ret ret)
{
    switch (ret) {
    case LZMA_UNSUPPORTED_CHECK:
        return "Unsupported integrity check";
    case LZMA_MEM_ERROR:
        return "Memory allocation failed";
    case LZMA_MEMLIMIT_ERROR:
        return "Memory usage limit exceeded";
    case LZMA_FORMAT_ERROR:
        return "Input format not supported by decoder";
    case LZMA_OPTIONS_ERROR:
        return "Invalid or unsupported options";
    case LZMA_DATA_ERROR:
        return "Corrupt input data";
    case LZMA_BUF_ERROR:
        return "Insufficient buffer space";
    default:
        return "Internal error";
    }
}

// Frees the coder however the decoding ends.
struct Stream {
    lzma_stream s = LZMA_STREAM_INIT;
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { lzma_end(&s); }
};

struct Decoded {
    std::string bytes;
    bool ended = false; // the end-of-stream marker was reached
    std::string_view rest; // input after the stream's end
};

// Decodes the stream at the start of `input` as far as the input goes, to
// at most `limit` bytes.
Decoded decodeOneStream(std::string_view input, std::size_t limit)
{
    Stream stream;
    lzma_stream& s = stream.s;
    lzma_ret ret = lzma_auto_decoder(&s, DECODER_MEMORY_LIMIT, LZMA_TELL_ANY_CHECK | LZMA_TELL_NO_CHECK);
    if (ret != LZMA_OK)
        throw LzmaError(describe(ret));
    s.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    s.avail_in = input.size();
    Decoded out;
    std::uint8_t buffer[65536];
    for (;;) {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        ret = lzma_code(&s, LZMA_RUN);
        const std::size_t made = sizeof buffer - s.avail_out;
        if (made > limit - out.bytes.size())
            throw LzmaLimitError("Unpacked data passes the size limit");
        out.bytes.append(reinterpret_cast<const char*>(buffer), made);
        if (ret == LZMA_STREAM_END) {
            out.ended = true;
            out.rest = input.substr(input.size() - s.avail_in);
            return out;
        }
        // Running out of input is not an error here; the caller sees `ended` false.
        if (ret == LZMA_BUF_ERROR && s.avail_in == 0 && s.avail_out > 0)
            ret = LZMA_OK;
        if (ret != LZMA_OK && ret != LZMA_GET_CHECK && ret != LZMA_NO_CHECK)
            throw LzmaError(describe(ret));
        if (s.avail_in == 0 && s.avail_out > 0)
            return out;
    }
}

} // namespace

std::string decompress_lzma(std::string_view data, std::size_t limit)
{
    std::string output;
    bool first = true;
    for (;;) {
        Decoded stream;
        try {
            stream = decodeOneStream(data, limit - output.size());
        } catch (const LzmaLimitError&) {
            throw;
        } catch (const LzmaError&) {
            if (first)
                throw;
            break; // trailing bytes that are no stream
        }
        first = false;
        output += stream.bytes;
        if (!stream.ended)
            throw LzmaError("Compressed data ended before the end-of-stream marker was reached");
        if (stream.rest.empty())
            break;
        data = stream.rest;
    }
    return output;
}

std::string compress_xz(std::string_view data)
{
    Stream stream;
    lzma_stream& s = stream.s;
    lzma_ret ret = lzma_easy_encoder(&s, 0 | LZMA_PRESET_EXTREME, LZMA_CHECK_CRC64);
    if (ret != LZMA_OK)
        throw LzmaError(describe(ret));
    s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    s.avail_in = data.size();
    std::string out;
    std::uint8_t buffer[65536];
    do {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        ret = lzma_code(&s, LZMA_FINISH);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END)
            throw LzmaError(describe(ret));
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - s.avail_out);
    } while (ret != LZMA_STREAM_END);
    return out;
}

} // namespace wlk::savedlogins
