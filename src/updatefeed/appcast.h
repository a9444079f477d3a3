#pragma once

#include "updatefeed/releaseversion.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wlk::updatefeed {

// The feed is not a well-formed appcast; the message says why and where.
class AppcastError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One release offered by the feed for one system.
struct Release {
    ReleaseVersion version;
    std::string url; // the enclosure's url, as written
    std::uint64_t length = 0; // the enclosure's length: the installer's size in bytes
    std::string signature; // sparkle:dsaSignature, base64; empty when the feed gives none
};

// A Sparkle-style RSS appcast:
//
//   <rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
//     <item>
//       <sparkle:version>1.5.11</sparkle:version>
//       <enclosure url="https://..." length="123" sparkle:os="windows" sparkle:dsaSignature="..."/>
//     </item>
//   </channel></rss>
//
// The Sparkle names are matched by their namespace, whatever the prefix. An
// item's version is its sparkle:version element, else its enclosure's
// sparkle:version attribute. Items without a usable version, url or length,
// and enclosures for another sparkle:os, are left out; an enclosure without
// sparkle:os serves every system.
class Appcast {
public:
    static constexpr std::string_view kSparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

    // Throws AppcastError for text that is not well-formed XML, for a
    // document type declaration (never needed, and the door to entity
    // tricks) and for a root other than <rss>.
    static Appcast parse(std::string_view xml, const std::string& os);

    const std::vector<Release>& releases() const { return releases_; }
    // The highest version of all, nothing for an empty feed.
    std::optional<Release> newest() const;

private:
    std::vector<Release> releases_;
};

} // namespace wlk::updatefeed
