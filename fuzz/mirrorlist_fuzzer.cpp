// Reading a mirror list and resolving download names against its mirrors.
// A body that is not JSON fails the fetch; JSON of another shape gives a list
// that fails on first use; a list of strings gives those mirrors in order.
// Every name is then resolved against every mirror: a name that is a relative
// reference (no scheme, not "//host") gives a URL on the mirror's scheme, host
// and port.
//
// Input: one download name up to the first line feed, then the body.
#include "patcher/errors.h"
#include "patcher/mirrorlist.h"
#include "patcher/urls.h"
#include "urlcheck.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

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
    } catch (const nlohmann::json::exception&) {
        // The fetch fails with it: a syntax error, or a number too large for a double.
        return 0;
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
            // A name with a scheme of its own ("file:...") may resolve to a URL
            // that the HTTP layer never fetches: it takes only http and https.
            if (urlcheck::isRelativeReference(name) && urlcheck::origin(resolved) != urlcheck::origin(mirror))
                std::abort();
        }
    }
    return 0;
}
