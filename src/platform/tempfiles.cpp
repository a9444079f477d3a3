/*
 * Holds the platform-neutral part of temporary files: choosing names, creating or reopening a
 * file, and handing over ownership of its descriptor. A TempFile goes from create() or reopen()
 * through write() to commit() or keep(); destroyed before either, it deletes its file.
 * replaceFileAtomically() runs that whole path for content already in memory.
 */
#include "platform/tempfiles.h"

#include "platform/system.h"
#include "platform/tempnames.h"

#include <cerrno>
#include <random>

namespace fs = std::filesystem;

namespace wlk::platform {

std::string detail::randomSuffix()
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // 37 characters; sizeof also counts the terminating null, hence the minus one below. Without
    // capitals, names stay distinct on file systems that ignore case.
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::string s;
    for (int i = 0; i < 12; ++i)
        s.push_back(kChars[rng() % (sizeof kChars - 1)]);
    return s;
}

fs::path patcherTempDir(const fs::path& installBase)
{
    return installBase / ".temp";
}

TempFile TempFile::create(const fs::path& dir, std::string_view prefix)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = dir / pathFromUtf8(std::string(prefix) + detail::randomSuffix());
        const int fd = detail::openExclusive(candidate);
        if (fd >= 0)
            return TempFile(std::move(candidate), fd);
        // Only a name already taken is worth another try; other errors would recur.
        if (errno != EEXIST)
            detail::throwError("Cannot create temporary file", candidate, errno);
    }
    throw fs::filesystem_error("No free temporary file name", dir, std::make_error_code(std::errc::file_exists));
}

TempFile TempFile::reopen(const fs::path& dir, const std::string& name, std::uint64_t length,
    const std::function<void(std::string_view)>& prefix)
{
    return TempFile(dir / name, detail::reopenKept(dir, name, length, prefix));
}

void TempFile::flush()
{
    if (detail::syncFd(fd_) != 0)
        detail::throwError("Cannot flush temporary file to disk", path_, errno);
}

void TempFile::keep() noexcept
{
    // Closing does not force the data to disk; call flush() first if it must survive a power cut.
    closeFd();
    committed_ = true; // nothing to remove
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(other.fd_)
    , committed_(other.committed_)
{
    other.fd_ = -1;
    other.committed_ = true; // nothing left for the moved-from object to remove
}

InstalledFile::InstalledFile(InstalledFile&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(other.fd_)
    , size_(other.size_)
{
    // The destructor ignores a negative descriptor, so it is closed only once.
    other.fd_ = -1;
}

void TempFile::commit(const fs::path& target, const fs::path& asideDir)
{
    // A bare file name has an empty parent, which cannot be opened as a folder.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    commitInto(OpenedFolder::open(dir, dir, false), target.filename(), asideDir);
}

void replaceFileAtomically(const fs::path& file, std::string_view data)
{
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // In the target's own folder, so the final rename stays on one file system.
    TempFile temp = TempFile::create(dir, "." + pathToUtf8(file.filename()) + ".new-");
    temp.write(data);
    temp.commit(file, dir);
}

} // namespace wlk::platform
