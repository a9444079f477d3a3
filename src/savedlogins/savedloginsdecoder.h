#pragma once

#include "savedlogins/savedlogins.h"

#include <optional>
#include <string>
#include <string_view>

namespace wlk::savedlogins {

// Reads the file's JSON text (UTF-8): the current form [version, selected,
// {"name": null or ROT13 cookie, ...}], a version below 3 (names only; prints
// the upgrade line), or the older bare array of names. Anything else, valid
// JSON or not, gives nothing: such a file contributes no names.
class SavedLoginsDecoder {
public:
    std::optional<SavedLogins> decode(std::string_view text) const;
};

// The rotation of the 26 Latin letters by 13 places; its own inverse.
std::string rot13(std::string text);

} // namespace wlk::savedlogins
