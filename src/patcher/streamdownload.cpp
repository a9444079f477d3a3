#include "patcher/streamdownload.h"

#include "core/logging.h"
#include "patcher/bunzip2stream.h"
#include "patcher/errors.h"
#include "patcher/clock.h"
#include "patcher/decodepool.h"
#include "patcher/patcheroptions.h"
#include "patcher/progress.h"
#include "patcher/transport.h"
#include "platform/httpclient.h"

#include <fmt/format.h>

#include <charconv>

namespace wlk::patcher {
namespace {

// An answer to a request for the rest of a body that cannot serve: the
// request is made again for the whole body.
struct RefusedAnswer { };

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL", else nothing.
std::optional<ContentRange> parseContentRange(const std::optional<std::string>& header)
{
    // "bytes 500-999/1000" gives first 500 and total 1000. A total of "*" fails, since a number is
    // required.
    if (!header || header->rfind("bytes ", 0) != 0)
        return std::nullopt;
    const char* p = header->data() + 6;
    const char* end = header->data() + header->size();
    ContentRange range;
    std::uint64_t last = 0;
    auto r = std::from_chars(p, end, range.first);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != '-')
        return std::nullopt;
    r = std::from_chars(r.ptr + 1, end, last);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != '/')
        return std::nullopt;
    r = std::from_chars(r.ptr + 1, end, range.total);
    // The last position is inclusive and counted from 0, so it must stay below the total.
    if (r.ec != std::errc() || r.ptr != end || last < range.first || last >= range.total)
        return std::nullopt;
    return range;
}

// Gives 0, meaning unknown, when the header is absent, does not start with a number or overflows.
std::uint64_t contentLength(const platform::HttpResponse& response)
{
    const auto header = response.header("Content-Length");
    std::uint64_t value = 0;
    if (!header || std::from_chars(header->data(), header->data() + header->size(), value).ec != std::errc())
        return 0;
    return value;
}

// A missing header becomes an empty string, so two answers that both lack it agree on it.
BodyValidators validatorsOf(const platform::HttpResponse& response, std::uint64_t length)
{
    return {response.header("ETag").value_or(""), response.header("Last-Modified").value_or(""), length};
}

} // namespace

StreamDownload::StreamDownload(const FileParts& parts, std::string fileName, std::uint64_t limit,
    std::uint64_t announced, bool parallel, Sink sink, Restart restart, std::optional<Bzip2Boundary> from,
    BodyValidators validators)
    : parts_(parts)
    , fileName_(std::move(fileName))
    , log_(logging::get("ManagedFile." + fileName_))
    , limit_(limit)
    , announced_(announced)
    , parallel_(parallel)
    , sink_(std::move(sink))
    , restart_(std::move(restart))
    , validators_(std::move(validators))
{
    if (from && parallel_) {
        blocks_ = std::make_unique<ParallelBunzip2>(parts_.decode.pool(), from, &parts_.decode.budget());
        offset_ = from->bit / 8;
        resumed_ = true;
    } else {
        reset();
    }
}

StreamDownload::~StreamDownload() = default;

std::optional<Bzip2Boundary> StreamDownload::boundary() const
{
    return blocks_ ? blocks_->boundary() : std::nullopt;
}

void StreamDownload::reset()
{
    serial_.reset();
    blocks_.reset();
    takenUp_.clear();
    if (parallel_)
        blocks_ = std::make_unique<ParallelBunzip2>(parts_.decode.pool(), std::nullopt, &parts_.decode.budget());
    else
        serial_ = std::make_unique<Bunzip2Stream>();
    offset_ = 0;
    resumed_ = false;
}

void StreamDownload::feed(std::string_view chunk)
{
    if (blocks_)
        blocks_->feed(chunk, sink_);
    else
        serial_->feed(chunk, sink_);
}

// The bytes given to takeUp, decoded first, in pieces as from the mirror:
// the decoder holds no more, and records go on being written.
void StreamDownload::feedTakenUp()
{
    if (takenUp_.empty())
        return;
    if (blocks_)
        blocks_->setPool(parts_.decode.pool());
    const std::string kept = std::move(takenUp_);
    takenUp_.clear();
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    for (std::size_t at = 0; at < kept.size(); at += kPiece) {
        const auto piece = std::string_view(kept).substr(at, kPiece);
        feed(piece);
        offset_ += piece.size();
        if (onProgress)
            onProgress(offset_);
        if (afterChunk)
            afterChunk();
    }
}

void StreamDownload::fetch(const std::string& url)
{
    feedTakenUp();
    for (;;) {
        if (blocks_)
            blocks_->setPool(parts_.decode.pool()); // the pool of this run
        platform::HttpHeaders headers;
        if (offset_ > 0)
            headers.emplace_back("Range", fmt::format("bytes={}-", offset_));
        requestBase_ = offset_;
        const double started = parts_.clock.now();
        bool answered = false;
        platform::HttpResponse response;
        try {
            response = parts_.transport.getStreamed(
                url,
                [&](std::string_view chunk, std::uint64_t received) {
                    const std::uint64_t total = requestBase_ + received;
                    if (onProgress)
                        onProgress(total);
                    if (total > limit_)
                        throw DownloadLimitError(fmt::format("Stopped the download of {}: it ran past {} bytes (the "
                                                             "file's download was announced as {})",
                            url, limit_, announced_));
                    if (onReceived)
                        onReceived(chunk, total - chunk.size());
                    feed(chunk);
                    offset_ = total;
                    const double elapsed = parts_.clock.now() - started;
                    parts_.progress.reportSpeed(fileName_, elapsed > 0 ? double(received) / elapsed : 0.0);
                    if (afterChunk)
                        afterChunk();
                },
                headers,
                [&](const platform::HttpResponse& r) {
                    answered = true;
                    start(r);
                });
        } catch (const RefusedAnswer&) {
            refetchWhole(url);
            continue;
        } catch (const platform::NetworkError&) {
            if (blocks_)
                blocks_->handOnWholeBlocks(sink_); // what came is kept as far as it can be
            throw;
        }
        if (!answered && requestBase_ > 0) {
            try {
                start(response); // an answer without a body
            } catch (const RefusedAnswer&) {
                refetchWhole(url);
                continue;
            }
        }
        parts_.progress.removeSpeed(fileName_);
        if (blocks_)
            blocks_->finish(sink_);
        else
            serial_->finish();
        return;
    }
}

void StreamDownload::refetchWhole(const std::string& url) const
{
    if (!parts_.options.retry.refetchWholeBody)
        throw platform::TransportError("The answer to the request for the rest of " + url + " was not that rest");
}

void StreamDownload::start(const platform::HttpResponse& response)
{
    // A request from byte 0 has nothing to match, so its answer sets the validators that later
    // ones are held to.
    if (requestBase_ == 0) {
        validators_ = validatorsOf(response, contentLength(response));
        return;
    }
    const auto range = parseContentRange(response.header("Content-Range"));
    // Content-Length of a partial answer covers the rest only: for 1000 bytes taken from byte 400
    // it is 600, while the range's total is 1000.
    const BodyValidators now = validatorsOf(response, range ? range->total : 0);
    std::string why;
    // The order matters: the length is compared only once a range is known to exist. If the first
    // answer gave no length, the stored 0 matches no valid total and the download starts over.
    if (response.status != 206)
        why = fmt::format("the answer was {} instead of 206", response.status);
    else if (!range || range->first != requestBase_)
        why = fmt::format("the answer's range was \"{}\"", response.header("Content-Range").value_or(""));
    else if (now.etag != validators_.etag || now.lastModified != validators_.lastModified)
        why = "the body changed (ETag or Last-Modified)";
    else if (now.length != validators_.length)
        why = fmt::format("the body's length changed from {} to {}", validators_.length, now.length);
    if (why.empty()) {
        resumed_ = true;
        return;
    }
    log_->info(
        "Asked for the rest of {} from byte {}, but {}: downloading it from byte 0", fileName_, requestBase_, why);
    // The receiver must drop its bytes before the new decoder hands on any, or the content would
    // begin twice.
    restart_();
    reset();
    if (response.status == 200) {
        // The whole body comes after all: it is taken from its start.
        requestBase_ = 0;
        validators_ = validatorsOf(response, contentLength(response));
        return;
    }
    // Any other answer, such as a 206 for a changed body, does not hold the whole body, so it is
    // abandoned and fetch asks again without a range.
    throw RefusedAnswer();
}

} // namespace wlk::patcher
