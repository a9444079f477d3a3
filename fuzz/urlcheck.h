// What the fuzz targets check of a resolved download URL, written apart from
// the resolver: a name without a scheme or a host of its own stays on the
// mirror's scheme, host and port.
#pragma once

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>

namespace urlcheck {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

inline std::string part(CURLU* url, CURLUPart which)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return "";
    std::string out(text);
    curl_free(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Scheme, host and port, or nothing when `text` is not an absolute URL.
inline std::optional<std::string> origin(const std::string& text)
{
    Url url(curl_url(), &curl_url_cleanup);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return part(url.get(), CURLUPART_SCHEME) + "://" + part(url.get(), CURLUPART_HOST) + ":"
        + part(url.get(), CURLUPART_PORT);
}

// RFC 3986: a reference with a scheme, or one that starts with "//", names
// its own host; anything else is resolved below the base's host.
inline bool isRelativeReference(const std::string& name)
{
    if (name.starts_with("//"))
        return false;
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(name[0])))
        return true;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = name[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return true; // a colon later in a path segment
    }
    return false;
}

} // namespace urlcheck
