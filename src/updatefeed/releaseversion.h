#pragma once

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace wlk::updatefeed {

// A release's version: numbers separated by dots, compared number by number
// from the left, a missing number counting as 0 (1.5.10 < 1.5.11 < 1.6 = 1.6.0).
class ReleaseVersion {
public:
    // Nothing unless `text` is one or more runs of decimal digits joined by
    // single dots ("1.5.11"); surrounding white space is allowed.
    static std::optional<ReleaseVersion> parse(const std::string& text);

    const std::string& text() const { return text_; } // as parsed, white space trimmed

    std::strong_ordering operator<=>(const ReleaseVersion& other) const;
    bool operator==(const ReleaseVersion& other) const { return (*this <=> other) == 0; }

private:
    std::string text_;
    std::vector<unsigned long long> numbers_;
};

} // namespace wlk::updatefeed
