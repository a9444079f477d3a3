#pragma once

#include "platform/openedfolder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Temporary files and the replacement of installed files by the patcher.
// Every new content is written to a temporary file beside the installation,
// flushed to disk and then renamed over the installed file, so that a kill,
// a crash, a full disk or a power cut leaves each file old or new, never
// half-written. Windows cannot replace a file that is in use (a running
// executable), so there such a file is moved aside first.
namespace wlk::platform {

// The directory for the patcher's temporary files: ".temp" inside the
// installation, on the installation's own file system, so that the final
// rename never has to fall back to copying.
std::filesystem::path patcherTempDir(const std::filesystem::path& installBase);

// Creates `dir` (one level); a newly created one is marked hidden on Windows.
// An existing directory is emptied of whatever a killed run left behind,
// without ever following a link inside it. Anything else found at `dir` (a
// link, whatever it points to, or a file) is removed itself first, never what
// it points to, and true is given so that the caller can say so. Throws
// filesystem_error when the directory can be neither created nor found.
// Plain files directly inside whose names `keep` accepts are left in place.
bool createTempDir(const std::filesystem::path& dir, const std::function<bool(const std::string&)>& keep = {});

// Removes `dir` with everything in it; whatever cannot be removed stays. A
// link, at `dir` or anywhere below, is removed as a link, never followed.
void removeTreeQuietly(const std::filesystem::path& dir) noexcept;

// A new file created exclusively (never an existing one) in `dir`, named
// `prefix` (UTF-8) and a random rest, opened for unbuffered binary writing. Until
// commit() it is only a temporary file: it is removed when the object goes
// away, so a failed download leaves nothing.
class TempFile {
public:
    static TempFile create(const std::filesystem::path& dir, std::string_view prefix);
    // Takes up the temporary file `name` in `dir` that an earlier run kept:
    // its first `length` bytes are given to `prefix` and stay, the rest is
    // cut off, and writing goes on after them. Throws filesystem_error, and
    // changes nothing, when it is missing, shorter, reached through a link,
    // or not a plain file of the running user with one link (keptfiles.h).
    static TempFile reopen(const std::filesystem::path& dir, const std::string& name, std::uint64_t length,
        const std::function<void(std::string_view)>& prefix);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    void write(std::string_view data);
    // Forces what was written to disk.
    void flush();
    // Closes the file and leaves it in place, for a later run to take up.
    void keep() noexcept;
    // Flushes the content to disk, gives the file the permissions of `target`
    // (when that is a regular file, without set-user-ID and set-group-ID;
    // else the defaults for new files) and renames it over
    // `target` in one step. On Windows a target in use is first renamed to a
    // fresh name in `asideDir`.
    void commit(const std::filesystem::path& target, const std::filesystem::path& asideDir);
    // The same for the file `name` in `folder`: the rename goes into the open
    // folder, never through a name that may have changed since it was
    // checked. A link at `name` is replaced itself, never followed.
    void commitInto(
        const OpenedFolder& folder, const std::filesystem::path& name, const std::filesystem::path& asideDir);
    const std::filesystem::path& path() const { return path_; }

private:
    TempFile(std::filesystem::path path, int fd)
        : path_(std::move(path))
        , fd_(fd)
    {
    }
    void closeFd() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

// An installed file opened to be patched. POSIX opens it for reading only:
// a read-only file or a running program is replaced by a rename like any
// other. Windows asks for write access too, which fails for a file in use in
// a way that forbids writing; such a file is renamed to a fresh name in
// `asideDir` and read from there. Reads at any offset, so the file need not
// be held in memory.
class InstalledFile {
public:
    static InstalledFile open(const std::filesystem::path& file, const std::filesystem::path& asideDir);
    InstalledFile(InstalledFile&& other) noexcept;
    InstalledFile& operator=(InstalledFile&&) = delete;
    ~InstalledFile();

    std::uint64_t size() const { return size_; }
    // Reads exactly `n` bytes at `offset`; throws filesystem_error when it cannot.
    void readAt(std::uint64_t offset, char* out, std::size_t n) const;

private:
    InstalledFile(std::filesystem::path path, int fd, std::uint64_t size)
        : path_(std::move(path))
        , fd_(fd)
        , size_(size)
    {
    }
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Replaces `file` with one holding `data`: a temporary file beside it is
// written, forced to disk and renamed over it, so that a failure or a kill at
// any moment leaves either the old or the new file whole. On failure the
// temporary file is removed and filesystem_error thrown.
void replaceFileAtomically(const std::filesystem::path& file, std::string_view data);

} // namespace wlk::platform
