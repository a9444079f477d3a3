#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace wlk::test {

// One <item> of a test appcast.
struct FeedItem {
    std::string version;
    std::string url;
    std::uint64_t length = 0;
    std::string signature; // empty: no sparkle:dsaSignature attribute
    std::string os = "windows"; // empty: no sparkle:os attribute
    bool versionInAttribute = false; // the enclosure's sparkle:version instead of the element
};

// A Sparkle-style appcast with these items, the Sparkle names under `prefix`.
std::string appcast(const std::vector<FeedItem>& items, const std::string& prefix = "sparkle");

// The whole content of a file ("" when it cannot be read), and a text's lines.
std::string readFile(const std::filesystem::path& file);
std::vector<std::string> lines(const std::string& text);

} // namespace wlk::test
