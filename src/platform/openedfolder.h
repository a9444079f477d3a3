#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace wlk::platform {

// A level on the way to a file is a link that may not be followed (see
// untrustedLink): one owned by another user, or one that changed while it
// was followed.
class UntrustedLinkError : public std::runtime_error {
public:
    explicit UntrustedLinkError(std::filesystem::path link)
        : std::runtime_error("untrusted link " + link.string())
        , link_(std::move(link))
    {
    }
    const std::filesystem::path& link() const { return link_; }

private:
    std::filesystem::path link_;
};

// A folder of the installation, opened by walking to it from the
// installation directory one level at a time: each level is opened relative
// to the one before without following a link (POSIX: openat with O_NOFOLLOW
// and O_DIRECTORY; Windows: a handle opened relative to the one before,
// reparse points not followed). What is then made or renamed in it is done
// relative to the open folder, so that the folder checked is the folder
// written, whatever is swapped in along the path meanwhile.
//
// A link on the way is followed only where untrustedLink allows it (the
// player's own, or the administrator's), and only when, once followed, it
// is still that same link.
class OpenedFolder {
public:
    // Opens `folder`, `base` itself or a path below it (`base` itself is
    // opened as it is named). With `create`, missing levels are made on the
    // way. Throws UntrustedLinkError naming the link, or filesystem_error
    // when a level is missing (without `create`) or is not a folder.
    static OpenedFolder open(const std::filesystem::path& base, const std::filesystem::path& folder, bool create);
    OpenedFolder(OpenedFolder&& other) noexcept;
    OpenedFolder& operator=(OpenedFolder&&) = delete;
    ~OpenedFolder();

    const std::filesystem::path& path() const { return path_; }
    // The descriptor (POSIX) or handle (Windows) of the open folder.
    std::intptr_t native() const { return native_; }

private:
    OpenedFolder(std::filesystem::path path, std::intptr_t native)
        : path_(std::move(path))
        , native_(native)
    {
    }

    std::filesystem::path path_;
    std::intptr_t native_ = -1;
};

} // namespace wlk::platform
