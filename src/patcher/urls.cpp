#include "patcher/urls.h"

#include "patcher/errors.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace wlk::patcher {
namespace {

std::string resolveWithCurl(const std::string& mirror, const std::string& name)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url)
        throw PatcherError("Cannot allocate a URL handle");
    if (curl_url_set(url.get(), CURLUPART_URL, mirror.c_str(), 0) != CURLUE_OK)
        throw PatcherError("Invalid mirror URL: " + mirror);
    // Spaces and other characters not allowed in URLs are percent-encoded.
    if (curl_url_set(url.get(), CURLUPART_URL, name.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        throw PatcherError("Cannot resolve " + name + " against " + mirror);
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        throw PatcherError("Cannot resolve " + name + " against " + mirror);
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

bool unreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// A relative path that reference resolution appends to its base as it
// stands: segments of unreserved characters only (nothing to encode, no
// scheme, query or fragment), none empty, none "." or "..".
bool plainPath(std::string_view name)
{
    constexpr std::size_t kLongest = 4096;
    if (name.empty() || name.size() > kLongest)
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        for (const char c : segment)
            if (!unreserved(c))
                return false;
        start = end + 1;
    }
    return true;
}

// Mirrors whose URL is already the form curl gives back and ends in a
// folder: a plain path resolves against them to the two joined.
class PlainBases {
public:
    bool contains(const std::string& mirror)
    {
        {
            std::lock_guard lock(mutex_);
            if (known_.count(mirror))
                return true;
        }
        if (mirror.empty() || mirror.back() != '/' || resolveWithCurl(mirror, "x") != mirror + "x")
            return false;
        std::lock_guard lock(mutex_);
        if (known_.size() < kMostKept)
            known_.insert(mirror);
        return true;
    }

private:
    static constexpr std::size_t kMostKept = 64; // a run knows a handful of mirrors
    std::mutex mutex_;
    std::set<std::string> known_;
};

} // namespace

std::string resolveUrl(const std::string& mirror, const std::string& name)
{
    static PlainBases plainBases;
    if (plainPath(name) && plainBases.contains(mirror))
        return mirror + name;
    return resolveWithCurl(mirror, name);
}

} // namespace wlk::patcher
