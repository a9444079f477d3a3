/*
 * Joins a mirror URL and a file name with libcurl's URL parser: the mirror is set on the handle
 * first, so that setting the name next resolves it against the mirror.
 */
#include "patcher/urls.h"

#include "patcher/errors.h"

#include <curl/curl.h>

#include <memory>

namespace wlk::patcher {

std::string resolveUrl(const std::string& mirror, const std::string& name)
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
    // A mirror path /a/ and the name "b c" give /a/b%20c. The text is libcurl's allocation, so it
    // is copied and then released with curl_free.
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

} // namespace wlk::patcher
