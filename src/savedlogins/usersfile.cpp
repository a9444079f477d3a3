#include "savedlogins/usersfile.h"

#include "platform/system.h"
#include "platform/tempfiles.h"
#include "savedlogins/lzmacodec.h"
#include "savedlogins/savedloginsdecoder.h"
#include "savedlogins/savedloginsencoder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace wlk::savedlogins {

std::optional<SavedLogins> readUsersFile(const fs::path& file)
{
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec)
        return std::nullopt;
    if (fs::is_directory(file, ec))
        throw UsersFileError("cannot read " + platform::pathToUtf8(file) + ": it is a directory");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UsersFileError("cannot open " + platform::pathToUtf8(file) + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw UsersFileError("cannot read " + platform::pathToUtf8(file));
    try {
        return SavedLoginsDecoder().decode(decompress_lzma(bytes));
    } catch (const LzmaError&) {
        return std::nullopt;
    }
}

void writeUsersFile(const fs::path& file, const SavedLogins& logins)
{
    try {
        platform::replaceFileAtomically(file, compress_xz(SavedLoginsEncoder().encode(logins)));
    } catch (const std::exception& e) {
        throw UsersFileError(std::string("cannot write ") + platform::pathToUtf8(file) + ": " + e.what());
    }
}

} // namespace wlk::savedlogins
