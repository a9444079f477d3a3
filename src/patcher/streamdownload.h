#pragma once

#include "patcher/fileparts.h"
#include "patcher/parallelbunzip2.h"

#include <spdlog/logger.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wlk::platform {
struct HttpResponse;
}

namespace wlk::patcher {

class Bunzip2Stream;

// What identifies the body on the mirror: a resumed request must find the same one.
struct BodyValidators {
    std::string etag;
    std::string lastModified;
    std::uint64_t length = 0; // the whole compressed body

    bool operator==(const BodyValidators& other) const = default;
};

// The download of one bzip2 body, decompressed as it arrives and handed on
// in order. When a request breaks off, the next one asks for the rest only
// (Range: bytes=N-) and feeds it to the same decompressor; an answer that is
// not that rest of the same body starts everything again from byte 0, after
// `restart` has been called so that the receiver can drop what it has.
class StreamDownload {
public:
    using Sink = std::function<void(std::string_view)>;
    using Restart = std::function<void()>;

    // `parallel` decodes on the run's decode pool; `from` takes up a body at one
    // of its block boundaries, with the validators it had then.
    // `limit` stops a body that runs past it; `announced` is the length the probe gave.
    StreamDownload(const FileParts& parts, std::string fileName, std::uint64_t limit, std::uint64_t announced,
        bool parallel, Sink sink, Restart restart, std::optional<Bzip2Boundary> from = std::nullopt,
        BodyValidators validators = {});
    ~StreamDownload();
    StreamDownload(const StreamDownload&) = delete;
    StreamDownload& operator=(const StreamDownload&) = delete;

    // One request for the rest of the body at `url`; reports the rate and
    // throws TransportError when the exchange fails. Ends the stream (and
    // throws DecompressionError when it is not whole) once the body is complete.
    void fetch(const std::string& url);

    // Compressed bytes received and decoded so far, with those taken up.
    std::uint64_t offset() const { return offset_ + takenUp_.size(); }
    // Bytes of the body kept by an earlier run, from offset() on: the next
    // fetch decodes them first and asks the mirror only for what follows.
    void takeUp(std::string bytes) { takenUp_ = std::move(bytes); }
    // Given each piece of the body received from the mirror, and the body's
    // byte it begins at, before it is decoded.
    std::function<void(std::string_view, std::uint64_t)> onReceived;
    // Gives `downloaded` its value at each chunk.
    std::function<void(std::uint64_t)> onProgress;
    // Called after each chunk has been decoded and handed on.
    std::function<void()> afterChunk;
    const BodyValidators& validators() const { return validators_; }
    // Whether what was handed on so far came from more than one answer, or
    // began at a boundary given at construction.
    bool resumed() const { return resumed_; }
    // The latest block boundary whose output has been handed on (parallel only).
    std::optional<Bzip2Boundary> boundary() const;

private:
    void start(const platform::HttpResponse& response);
    // The answer was not the rest of the body: the policy says whether the whole is asked for again.
    void refetchWhole(const std::string& url) const;
    void feedTakenUp();
    void reset();
    void feed(std::string_view chunk);

    FileParts parts_;
    std::string fileName_;
    std::shared_ptr<spdlog::logger> log_;
    std::uint64_t limit_;
    std::uint64_t announced_;
    bool parallel_;
    Sink sink_;
    Restart restart_;
    std::unique_ptr<Bunzip2Stream> serial_;
    std::unique_ptr<ParallelBunzip2> blocks_;
    std::uint64_t offset_ = 0;
    std::uint64_t requestBase_ = 0; // offset at which the current answer's body begins
    BodyValidators validators_;
    bool resumed_ = false;
    std::string takenUp_; // see takeUp
};

} // namespace wlk::patcher
