/*
 * Converts between the saved-login file and a SavedLogins record: reading goes through
 * decompress_lzma and SavedLoginsDecoder, writing through SavedLoginsEncoder, compress_xz and an
 * atomic replace. Trouble with the file itself leaves as UsersFileError, while oversized or
 * undecompressable contents give an empty result, so a caller can tell the two apart.
 */
#include "savedlogins/usersfile.h"

#include "core/logging.h"
#include "platform/system.h"
#include "platform/tempfiles.h"
#include "savedlogins/lzmacodec.h"
#include "savedlogins/savedloginsdecoder.h"
#include "savedlogins/savedloginsencoder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace wlk::savedlogins {

namespace {

// A file of names is a few hundred bytes; these leave room for thousands of
// accounts and keep a hostile file from taking the launcher's memory.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxTextBytes = std::size_t(4) << 20;

} // namespace

std::optional<SavedLogins> readUsersFile(const fs::path& file)
{
    std::error_code ec;
    // An error from exists() does not count as "missing": such a file goes on to the open below,
    // whose failure is reported.
    if (!fs::exists(file, ec) && !ec)
        return std::nullopt;
    if (fs::is_directory(file, ec))
        throw UsersFileError("cannot read " + platform::pathToUtf8(file) + ": it is a directory");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UsersFileError("cannot open " + platform::pathToUtf8(file) + ": " + std::strerror(errno));
    // Asks for one byte more than the limit: a file of exactly 1048576 bytes passes, a longer one
    // yields 1048577 and is refused without being read whole.
    std::string bytes(kMaxFileBytes + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case, so only
    // badbit counts as a failure.
    if (in.bad())
        throw UsersFileError("cannot read " + platform::pathToUtf8(file));
    bytes.resize(std::size_t(in.gcount()));
    const auto log = logging::get("root");
    if (bytes.size() > kMaxFileBytes) {
        log->error("Saved logins not read: {} is larger than {} bytes", platform::pathToUtf8(file), kMaxFileBytes);
        return std::nullopt;
    }
    try {
        return SavedLoginsDecoder().decode(decompress_lzma(bytes, kMaxTextBytes));
    } catch (const LzmaLimitError&) {
        log->error(
            "Saved logins not read: {} unpacks to more than {} bytes", platform::pathToUtf8(file), kMaxTextBytes);
        return std::nullopt;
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
