#include "updatefeed/feedfetcher.h"

#include "platform/httpclient.h"
#include "platform/system.h"
#include "updatefeed/updatelog.h"

#include <QString>

#include <fstream>

namespace wlk::updatefeed {
namespace {

using Clock = std::chrono::steady_clock;

platform::HttpOptions httpOptions(const std::filesystem::path& caBundle, const std::atomic<bool>& stop,
    const FetchLimits& limits, std::chrono::seconds deadline)
{
    platform::HttpOptions options;
    options.userAgent = "WinSparkle";
    options.caBundle = platform::pathToUtf8(caBundle);
    options.connectTimeout = limits.connectTimeout;
    options.readTimeout = limits.readTimeout;
    options.lowSpeedBytes = limits.lowSpeedBytes;
    options.lowSpeedTime = limits.lowSpeedTime;
    options.followRedirects = true; // the client keeps a redirect on https
    const Clock::time_point end = Clock::now() + deadline;
    options.abortWhen = [&stop, end] { return stop.load() || Clock::now() >= end; };
    return options;
}

// The client's reason without its "GET <url>: " prefix, which shows the query.
std::string reason(const std::exception& e, const std::string& url)
{
    std::string text = e.what();
    const std::string prefix = "GET " + url + ": ";
    if (text.rfind(prefix, 0) == 0)
        text.erase(0, prefix.size());
    if (text == "aborted")
        text = "stopped (the launcher exits, or the transfer took too long)";
    // The URL itself is https, so only a redirect can have led to plain http.
    if (text.find("Protocol \"http\" not supported") != std::string::npos)
        text = "redirected to http://, which is refused";
    return text;
}

std::string statusText(const platform::HttpResponse& response)
{
    return std::to_string(response.status) + (response.reason.empty() ? "" : " " + response.reason);
}

} // namespace

FeedFetcher::FeedFetcher(std::filesystem::path caBundle, const std::atomic<bool>& stop, FetchLimits limits)
    : caBundle_(std::move(caBundle))
    , stop_(stop)
    , limits_(limits)
{
}

void FeedFetcher::requireHttps(const std::string& url, const std::string& what)
{
    if (!QString::fromStdString(url).startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        throw FetchError(what + " is not https: " + withoutQuery(url));
}

std::string FeedFetcher::fetchFeed(const std::string& url) const
{
    requireHttps(url, "the feed URL");
    const std::string shown = withoutQuery(url);
    platform::HttpOptions options = httpOptions(caBundle_, stop_, limits_, limits_.feedDeadline);
    options.maxBodyBytes = limits_.maxFeedBytes;
    platform::HttpResponse response;
    try {
        platform::HttpClient client(options);
        response = client.get(url);
    } catch (const std::exception& e) {
        throw FetchError("cannot fetch the feed " + shown + ": " + reason(e, url));
    }
    if (response.status != 200)
        throw FetchError("the feed " + shown + " answered " + statusText(response));
    if (response.bodyCut)
        throw FetchError("the feed " + shown + " is larger than " + std::to_string(limits_.maxFeedBytes) + " bytes");
    return std::move(response.body);
}

void FeedFetcher::download(const std::string& url, std::uint64_t length, const std::filesystem::path& file) const
{
    requireHttps(url, "the installer URL");
    const std::string shown = withoutQuery(url);
    const std::string tooLong = "the installer is longer than the feed's length " + std::to_string(length);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw FetchError("cannot write the installer to " + platform::pathToUtf8(file));
    std::uint64_t written = 0;
    platform::HttpResponse response;
    try {
        platform::HttpClient client(httpOptions(caBundle_, stop_, limits_, limits_.installerDeadline));
        const auto onStart = [&](const platform::HttpResponse& start) {
            if (start.status != 200)
                throw FetchError("the installer " + shown + " answered " + statusText(start));
            const auto declared = start.header("Content-Length");
            if (declared && QString::fromStdString(*declared).toULongLong() > length)
                throw FetchError(tooLong);
        };
        const auto onChunk = [&](std::string_view chunk, std::uint64_t) {
            if (written + chunk.size() > length)
                throw FetchError(tooLong);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            written += chunk.size();
        };
        response = client.getStreamed(url, onChunk, {}, onStart);
    } catch (const FetchError&) {
        throw;
    } catch (const std::exception& e) {
        throw FetchError("cannot download the installer " + shown + ": " + reason(e, url));
    }
    out.close();
    if (response.status != 200)
        throw FetchError("the installer " + shown + " answered " + statusText(response));
    if (!out)
        throw FetchError("cannot write the installer to " + platform::pathToUtf8(file));
    if (written != length)
        throw FetchError(
            "the installer has " + std::to_string(written) + " bytes, not the feed's length " + std::to_string(length));
}

} // namespace wlk::updatefeed
