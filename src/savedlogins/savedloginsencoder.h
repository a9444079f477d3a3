#pragma once

#include "savedlogins/savedlogins.h"

#include <string>

namespace wlk::savedlogins {

// The JSON text of the file: [version, selected, {"name": null, ...}] with
// ", " and ": " between items, names in store order, every character outside
// ASCII as a \u escape. Values are never written: each name gets null.
class SavedLoginsEncoder {
public:
    std::string encode(const SavedLogins& logins) const;
};

} // namespace wlk::savedlogins
