#include "updatefeed/releaseversion.h"

#include <algorithm>
#include <charconv>

namespace wlk::updatefeed {

std::optional<ReleaseVersion> ReleaseVersion::parse(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    ReleaseVersion version;
    version.text_ = text.substr(first, last - first + 1);
    const char* p = version.text_.data();
    const char* end = p + version.text_.size();
    while (true) {
        unsigned long long number = 0;
        auto [next, error] = std::from_chars(p, end, number);
        if (error != std::errc() || next == p || (next != end && *next != '.'))
            return std::nullopt; // not a digit, a number too large, or an empty run
        version.numbers_.push_back(number);
        if (next == end)
            return version;
        p = next + 1;
    }
}

std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& other) const
{
    const std::size_t n = std::max(numbers_.size(), other.numbers_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned long long a = i < numbers_.size() ? numbers_[i] : 0;
        const unsigned long long b = i < other.numbers_.size() ? other.numbers_[i] : 0;
        if (a != b)
            return a <=> b;
    }
    return std::strong_ordering::equal;
}

} // namespace wlk::updatefeed
