#pragma once

#include "savedlogins/savedlogins.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace wlk::savedlogins {

// A failure to read or write the file itself (not bad contents).
class UsersFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the saved-login file: nothing when it does not exist or its contents
// are not a readable record. Throws UsersFileError when it exists but cannot
// be read (a denied access, a directory in its place).
std::optional<SavedLogins> readUsersFile(const std::filesystem::path& file);

// Replaces the file, atomically, with the record (names only). Throws
// UsersFileError when that fails; the previous file then stays whole.
void writeUsersFile(const std::filesystem::path& file, const SavedLogins& logins);

} // namespace wlk::savedlogins
