#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace wlk::savedlogins {

class LzmaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The unpacked bytes would pass the limit given to decompress_lzma.
class LzmaLimitError : public LzmaError {
public:
    using LzmaError::LzmaError;
};

// Unpacks one or more concatenated xz or legacy .lzma streams. Bytes after
// the first stream that are not a stream are ignored; a stream cut short, or
// input that does not begin with a stream, throws LzmaError. Unpacking stops
// with LzmaLimitError as soon as the output would pass `limit` bytes.
std::string decompress_lzma(std::string_view data, std::size_t limit = std::string::npos);

// One xz stream, preset 0 with the extreme flag, CRC-64 check.
std::string compress_xz(std::string_view data);

} // namespace wlk::savedlogins
