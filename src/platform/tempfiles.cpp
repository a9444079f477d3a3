#include "platform/tempfiles.h"

#include <cerrno>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace wlk::platform {
namespace {

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

fs::path tempBase(const std::optional<fs::path>& dir)
{
    return dir ? *dir : fs::temp_directory_path();
}

std::string randomSuffix()
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::string s;
    for (int i = 0; i < 12; ++i)
        s.push_back(kChars[rng() % (sizeof kChars - 1)]);
    return s;
}

int openFd(const fs::path& path, int flags, int mode = 0666)
{
#ifdef _WIN32
    int fd = -1;
    _wsopen_s(&fd, path.c_str(), flags | _O_BINARY, _SH_DENYNO, mode & (_S_IREAD | _S_IWRITE));
    return fd;
#else
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
#endif
}

// The close call's result: 0, or -1 with errno set.
int closeFd(int fd)
{
#ifdef _WIN32
    return _close(fd);
#else
    return ::close(fd);
#endif
}

void writeAll(int fd, std::string_view data, const fs::path& path)
{
    while (!data.empty()) {
        const unsigned step = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
#ifdef _WIN32
        const int n = _write(fd, data.data(), step);
#else
        const ssize_t n = ::write(fd, data.data(), step);
#endif
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("Cannot write file", path);
        }
        data.remove_prefix(std::size_t(n));
    }
}

#ifdef _WIN32
// Renames `file` to a fresh name in the aside directory and gives that name.
fs::path moveAside(const fs::path& file, const std::optional<fs::path>& asideDir)
{
    const fs::path base = tempBase(asideDir);
    for (;;) {
        fs::path aside = base / ("wlk-old-" + randomSuffix());
        if (MoveFileExW(file.c_str(), aside.c_str(), 0))
            return aside;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            throw fs::filesystem_error(
                "Cannot move file aside", file, std::error_code(int(GetLastError()), std::system_category()));
    }
}
#endif

} // namespace

std::optional<fs::path> patcherTempDir(const std::string& installBase)
{
#ifdef _WIN32
    std::error_code ec;
    const fs::path systemTemp = fs::temp_directory_path(ec);
    if (fs::path(installBase).root_name().native() != systemTemp.root_name().native())
        return fs::path(".temp");
    return std::nullopt;
#else
    (void)installBase;
    return std::nullopt;
#endif
}

void createTempDir(const fs::path& dir)
{
    if (!fs::create_directory(dir))
        return;
#ifdef _WIN32
    SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_HIDDEN);
#endif
}

void removeTreeQuietly(const fs::path& dir) noexcept
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            removeTreeQuietly(it->path());
        else
            fs::remove(it->path(), ignored);
    }
    fs::remove(dir, ec);
}

TempFile TempFile::create(const std::optional<fs::path>& dir, std::string_view prefix)
{
    const fs::path base = tempBase(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / (std::string(prefix) + randomSuffix());
#ifdef _WIN32
        const int fd = openFd(candidate, _O_WRONLY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
#else
        const int fd = openFd(candidate, O_WRONLY | O_CREAT | O_EXCL, 0600);
#endif
        if (fd >= 0)
            return TempFile(std::move(candidate), fd);
        if (errno != EEXIST)
            throwErrno("Cannot create temporary file", candidate);
    }
    throw fs::filesystem_error("No free temporary file name", base, std::make_error_code(std::errc::file_exists));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_))
    , fd_(other.fd_)
{
    other.fd_ = -1;
}

TempFile::~TempFile()
{
    if (fd_ >= 0)
        closeFd(fd_);
}

void TempFile::write(std::string_view data)
{
    writeAll(fd_, data, path_);
}

void TempFile::sync()
{
#ifdef _WIN32
    if (_commit(fd_) != 0)
#else
    if (::fsync(fd_) != 0)
#endif
        throwErrno("Cannot flush temporary file to disk", path_);
}

void TempFile::close()
{
    if (fd_ < 0)
        return;
    const int rc = closeFd(fd_);
    fd_ = -1;
    if (rc != 0)
        throwErrno("Cannot close temporary file", path_);
}

void removeOrMoveAside(const fs::path& target, const std::optional<fs::path>& asideDir)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec)))
        return;
#ifdef _WIN32
    if (!fs::remove(target, ec) && ec)
        moveAside(target, asideDir);
#else
    (void)asideDir;
    fs::remove(target);
#endif
}

void moveFile(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::remove(from);
}

void adoptFileMode(const fs::path& fresh, const fs::path& previous)
{
#ifdef _WIN32
    (void)fresh;
    (void)previous;
#else
    struct stat st { };
    mode_t mode;
    if (::stat(previous.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it: do that once, not from racing threads.
        static const mode_t mask = [] {
            const mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }();
        mode = 0666 & ~mask;
    }
    if (::chmod(fresh.c_str(), mode) != 0)
        throwErrno("Cannot set file mode", fresh);
#endif
}

std::string readForRewrite(const fs::path& file, const std::optional<fs::path>& asideDir)
{
    fs::path source = file;
#ifdef _WIN32
    int fd = openFd(source, _O_RDWR);
    if (fd < 0) {
        source = moveAside(file, asideDir);
        fd = openFd(source, _O_RDONLY);
    }
#else
    (void)asideDir;
    int fd = openFd(source, O_RDWR);
#endif
    if (fd < 0)
        throwErrno("Cannot open file for patching", source);
    std::string data;
    char buffer[131072];
    for (;;) {
#ifdef _WIN32
        const int n = _read(fd, buffer, sizeof buffer);
#else
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            closeFd(fd);
            throwErrno("Cannot read file for patching", source);
        }
        if (n == 0)
            break;
        data.append(buffer, std::size_t(n));
    }
    closeFd(fd);
    return data;
}

void writeWholeFile(const fs::path& file, std::string_view data)
{
#ifdef _WIN32
    const int fd = openFd(file, _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
#else
    const int fd = openFd(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
#endif
    if (fd < 0)
        throwErrno("Cannot open file for writing", file);
    try {
        writeAll(fd, data, file);
    } catch (...) {
        closeFd(fd);
        throw;
    }
    if (closeFd(fd) != 0)
        throwErrno("Cannot close file", file);
}

void replaceFileAtomically(const fs::path& file, std::string_view data)
{
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    TempFile temp = TempFile::create(dir, "." + file.filename().string() + ".new-");
    try {
        temp.write(data);
        temp.sync();
        temp.close();
        adoptFileMode(temp.path(), file);
        fs::rename(temp.path(), file);
    } catch (...) {
        try {
            temp.close();
        } catch (const fs::filesystem_error&) {
        }
        std::error_code ignored;
        fs::remove(temp.path(), ignored);
        throw;
    }
#ifndef _WIN32
    // The rename itself reaches the disk with the directory.
    const int dirFd = openFd(dir, O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        closeFd(dirFd);
    }
#endif
}

} // namespace wlk::platform
