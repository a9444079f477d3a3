#pragma once

// The check both .users targets end with: what was read survives writing and
// reading again with the same names, order and selection, and every value
// written comes back as null.
#include "savedlogins/savedloginsdecoder.h"
#include "savedlogins/savedloginsencoder.h"

#include <cstdlib>
#include <string>

inline void checkRoundTrip(const wlk::savedlogins::SavedLogins& read, const std::string& written)
{
    const auto again = wlk::savedlogins::SavedLoginsDecoder().decode(written);
    if (!again || again->selected != read.selected || again->pairs.size() != read.pairs.size())
        std::abort();
    for (std::size_t i = 0; i < read.pairs.size(); ++i)
        if (again->pairs[i].first != read.pairs[i].first || again->pairs[i].second)
            std::abort();
}
