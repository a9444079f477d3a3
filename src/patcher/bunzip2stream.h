#pragma once

#include <bzlib.h>

#include <functional>
#include <string_view>

namespace wlk::patcher {

// Decompresses one bzip2 stream fed in pieces, handing the output on in
// bounded pieces, so memory stays flat whatever the stream's size.
class Bunzip2Stream {
public:
    using Sink = std::function<void(std::string_view)>;

    Bunzip2Stream();
    ~Bunzip2Stream();
    Bunzip2Stream(const Bunzip2Stream&) = delete;
    Bunzip2Stream& operator=(const Bunzip2Stream&) = delete;

    // Decompresses `input`; throws DecompressionError on a corrupt stream or
    // on bytes after the stream's end.
    void feed(std::string_view input, const Sink& sink);
    // Throws DecompressionError unless the stream's end has been reached.
    void finish() const;
    bool ended() const { return ended_; }

private:
    bz_stream stream_{};
    bool ended_ = false;
};

} // namespace wlk::patcher
