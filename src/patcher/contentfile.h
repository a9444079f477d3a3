#pragma once

#include "patcher/sha1.h"
#include "platform/tempfiles.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wlk::patcher {

// New content for an installed file: hashed and written to a temporary file
// as it comes, while the disk keeps a reserve of free space. It replaces the
// installed file only through commit, once its digest is the expected one;
// until then it is a temporary file, removed when the object goes away.
class ContentFile {
public:
    ContentFile(std::filesystem::path dir, std::uint64_t diskReserve);
    // Takes up the data file `name` in `dir` that an earlier run kept: its
    // first `length` bytes stay and are hashed again (and shown to `seen`),
    // the rest is cut off.
    ContentFile(std::filesystem::path dir, std::uint64_t diskReserve, const std::string& name, std::uint64_t length,
        const std::function<void(std::string_view)>& seen = {});
    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;

    void write(std::string_view data);
    // Drops what was written: the content starts again from its first byte.
    void restart();
    std::uint64_t size() const { return size_; }
    // The SHA-1 of everything written; ends the content.
    std::string digest() { return sha_->hexdigest(); }
    // The SHA-1 of what was written so far; writing may go on.
    std::string digestSoFar() const { return sha_->hexdigestSoFar(); }
    // Forces what was written to disk.
    void flush() { temp_->flush(); }
    // Leaves the temporary file in place when the object goes away.
    void keep() noexcept { temp_->keep(); }
    // The temporary file's name in its folder.
    std::string name() const { return temp_->path().filename().string(); }
    void commit(const std::filesystem::path& target, const std::filesystem::path& asideDir);
    // Renames the content to `name` in the open `folder` (TempFile::commitInto).
    void commitInto(
        const platform::OpenedFolder& folder, const std::filesystem::path& name, const std::filesystem::path& asideDir)
    {
        temp_->commitInto(folder, name, asideDir);
    }

private:
    void checkSpace();

    std::filesystem::path dir_;
    std::uint64_t reserve_;
    std::unique_ptr<platform::TempFile> temp_;
    std::unique_ptr<Sha1> sha_;
    std::uint64_t size_ = 0;
    std::uint64_t unchecked_ = 0;
};

} // namespace wlk::patcher
