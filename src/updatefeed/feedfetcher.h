#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace wlk::updatefeed {

// A fetch failed or its answer is unacceptable; the message is ready for the
// log (URLs without their query).
class FetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FetchLimits {
    std::chrono::milliseconds connectTimeout{15'000};
    std::chrono::milliseconds readTimeout{30'000}; // no byte received for this long
    long lowSpeedBytes = 1024; // a transfer slower than this many bytes a second...
    std::chrono::seconds lowSpeedTime{60}; // ...for this long fails
    std::chrono::seconds feedDeadline{120}; // the feed's whole transfer
    std::chrono::seconds installerDeadline{30 * 60}; // the installer's whole transfer
    std::size_t maxFeedBytes = 1024 * 1024;
};

// Fetches the feed and the installer over HTTPS only: an URL of any other
// scheme is refused before anything is sent, and a redirect may only lead
// to another https URL. Servers are trusted only when the PEM bundle
// `caBundle` vouches for them. Every transfer stops within a fraction of a
// second once `stop` is set.
class FeedFetcher {
public:
    FeedFetcher(std::filesystem::path caBundle, const std::atomic<bool>& stop, FetchLimits limits = {});

    // The feed's text. Throws FetchError for a failed transfer, a status
    // other than 200 and a feed larger than maxFeedBytes.
    std::string fetchFeed(const std::string& url) const;

    // Writes the installer to `file` (created new): exactly `length` bytes
    // are expected, and no more than that many are read. Throws FetchError
    // for a failed transfer, a status other than 200, or any other length.
    void download(const std::string& url, std::uint64_t length, const std::filesystem::path& file) const;

    // Throws FetchError ("<what> is not https: <url>") unless `url` is https.
    static void requireHttps(const std::string& url, const std::string& what);

private:
    std::filesystem::path caBundle_;
    const std::atomic<bool>& stop_;
    FetchLimits limits_;
};

} // namespace wlk::updatefeed
