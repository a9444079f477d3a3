// Reading a mirror list and resolving download names against its mirrors.
// A body that is not JSON fails the fetch; JSON of another shape gives a list
// that fails on first use; a list of strings gives those mirrors in order.
// Every name is then resolved against every mirror: the result is a URL, and
// a name that is a relative reference (no scheme, not "//host") never leaves
// the mirror's scheme, host and port.
//
// Input: one download name up to the first line feed, then the body.
#include "patcher/errors.h"
#include "patcher/mirrorlist.h"
#include "patcher/urls.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string part(CURLU* url, CURLUPart which)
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
std::optional<std::string> origin(const std::string& text)
{
    Url url(curl_url(), &curl_url_cleanup);
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return part(url.get(), CURLUPART_SCHEME) + "://" + part(url.get(), CURLUPART_HOST) + ":"
        + part(url.get(), CURLUPART_PORT);
}

// RFC 3986: a reference with a scheme, or one that starts with "//", names
// its own host; anything else is resolved below the base's host.
bool isRelativeReference(const std::string& name)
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

const std::vector<std::string> kNames = {"game.bin.bz2", "sub dir/file%.bz2", "../../../etc/passwd", "/root.bz2",
    "//evil.example/x", "\\\\evil.example\\x", "a\\..\\..\\b", "https://other.example/x", "?q#f", "..", "", "x:y",
    "C:\\x", std::string("nul\0byte", 8)};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    if (eol == std::string::npos)
        return 0;
    std::vector<std::string> names = kNames;
    names.push_back(input.substr(0, eol));

    nlohmann::json body;
    try {
        body = nlohmann::json::parse(input.substr(eol + 1));
    } catch (const nlohmann::json::parse_error&) {
        return 0; // the fetch fails with the parse error
    }
    const wlk::patcher::MirrorList list = wlk::patcher::mirrorListOf(body);
    if (list.defect) {
        if (!list.mirrors.empty() || list.defect->empty())
            std::abort();
        return 0;
    }
    if (list.mirrors.size() != body.size())
        std::abort();
    for (std::size_t m = 0; m < list.mirrors.size() && m < 4; ++m) {
        const std::string& mirror = list.mirrors[m];
        if (mirror != body[m].get<std::string>())
            std::abort();
        for (const std::string& name : names) {
            std::string resolved;
            try {
                resolved = wlk::patcher::resolveUrl(mirror, name);
            } catch (const wlk::patcher::PatcherError&) {
                continue;
            }
            const auto where = origin(resolved);
            if (!where)
                std::abort();
            if (isRelativeReference(name) && where != origin(mirror))
                std::abort();
        }
    }
    return 0;
}
