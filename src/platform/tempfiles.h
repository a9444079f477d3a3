#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Temporary files and the file replacements of the patcher. Windows cannot
// remove or overwrite a file that is in use (a running executable), so there
// the old file is moved aside instead; elsewhere those failures stand.
namespace wlk::platform {

// The directory for the patcher's temporary files: on Windows ".temp"
// (relative to the current directory) when the installation and the system's
// temporary directory are on different drives, so that moves stay renames;
// otherwise nothing, meaning the system's temporary directory.
std::optional<std::filesystem::path> patcherTempDir(const std::string& installBase);

// Creates `dir` (one level). An existing directory is left as it is; a newly
// created one is marked hidden on Windows. Throws filesystem_error otherwise.
void createTempDir(const std::filesystem::path& dir);

// Removes `dir` with everything in it; whatever cannot be removed stays.
void removeTreeQuietly(const std::filesystem::path& dir) noexcept;

// A new file created exclusively (never an existing one) in `dir`, or in the
// system's temporary directory, named `prefix` and a random rest, opened for
// unbuffered binary writing. The file stays when the object is destroyed.
class TempFile {
public:
    static TempFile create(const std::optional<std::filesystem::path>& dir, std::string_view prefix);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    void write(std::string_view data);
    // Forces what was written onto the disk.
    void sync();
    void close();
    const std::filesystem::path& path() const { return path_; }

private:
    TempFile(std::filesystem::path path, int fd)
        : path_(std::move(path))
        , fd_(fd)
    {
    }
    std::filesystem::path path_;
    int fd_ = -1;
};

// Removes whatever is at `target`. On Windows a file in use is renamed to a
// fresh name in `asideDir` (or the system's temporary directory) instead.
void removeOrMoveAside(const std::filesystem::path& target, const std::optional<std::filesystem::path>& asideDir);

// Moves `from` to `to`: a rename, or a copy and a removal where renaming fails.
void moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives a fresh file the permissions an installed file should have: those of
// `previous` when it exists, else the process's defaults for new files.
void adoptFileMode(const std::filesystem::path& fresh, const std::filesystem::path& previous);

// Reads `file` whole after opening it for reading and writing without
// truncation, which fails for a file in use in a way that forbids writing. On
// Windows such a file is renamed to a fresh name in `asideDir` (or the
// system's temporary directory) and read from there.
std::string readForRewrite(const std::filesystem::path& file, const std::optional<std::filesystem::path>& asideDir);

// Writes `data` to `file`, created or truncated, unbuffered.
void writeWholeFile(const std::filesystem::path& file, std::string_view data);

// Replaces `file` with one holding `data`: a temporary file beside it is
// written, forced to disk and renamed over it, so that a failure or a kill at
// any moment leaves either the old or the new file whole. On failure the
// temporary file is removed and filesystem_error thrown.
void replaceFileAtomically(const std::filesystem::path& file, std::string_view data);

} // namespace wlk::platform
