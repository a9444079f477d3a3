#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace wlk::test {

// Matches the whole text against an ECMAScript regular expression. GoogleTest's
// own MatchesRegex speaks POSIX expressions on Linux but only a small subset
// (no classes, no counts) on Windows; this one is the same everywhere.
MATCHER_P(MatchesStdRegex, pattern, "matches " + std::string(pattern))
{
    return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

} // namespace wlk::test
