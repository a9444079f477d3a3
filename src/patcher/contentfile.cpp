/*
 * Writes new content to a temporary file and feeds the same bytes to a SHA-1, so the digest needs
 * no second read. Both constructors and restart leave file, hash and size in step, and write moves
 * them on together. Free space is checked at each start and again as written bytes add up.
 */
#include "patcher/contentfile.h"

#include "patcher/errors.h"
#include "platform/system.h"

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace wlk::patcher {
namespace {

// The free space is looked at before the first byte and then after every few MiB written.
constexpr std::uint64_t kCheckEvery = std::uint64_t(4) << 20;

} // namespace

ContentFile::ContentFile(fs::path dir, std::uint64_t diskReserve)
    : dir_(std::move(dir))
    , reserve_(diskReserve)
{
    restart();
}

ContentFile::ContentFile(fs::path dir, std::uint64_t diskReserve, const std::string& name, std::uint64_t length,
    const std::function<void(std::string_view)>& seen)
    : dir_(std::move(dir))
    , reserve_(diskReserve)
    , sha_(std::make_unique<Sha1>())
{
    // Hashed as read through the descriptor that goes on writing.
    temp_ = std::make_unique<platform::TempFile>(
        platform::TempFile::reopen(dir_, name, length, [this, &seen](std::string_view data) {
            if (seen)
                seen(data);
            // Leaves hash and size as if write had been given the kept bytes; sha_ must therefore
            // exist before reopen runs.
            sha_->update(data);
            size_ += data.size();
        }));
    checkSpace();
}

void ContentFile::restart()
{
    temp_.reset();
    temp_ = std::make_unique<platform::TempFile>(platform::TempFile::create(dir_, "wlk-"));
    sha_ = std::make_unique<Sha1>();
    size_ = 0;
    checkSpace();
}

void ContentFile::write(std::string_view data)
{
    unchecked_ += data.size();
    if (unchecked_ >= kCheckEvery)
        checkSpace();
    sha_->update(data);
    temp_->write(data);
    size_ += data.size();
}

void ContentFile::checkSpace()
{
    unchecked_ = 0;
    std::error_code ec;
    const auto space = fs::space(dir_, ec);
    // The extra 4 MiB allows for what is written before the next look: with a reserve of 100 MiB,
    // less than 104 MiB available throws. A failed query stops nothing.
    if (!ec && space.available < reserve_ + kCheckEvery)
        throw DiskSpaceError(fmt::format("Stopped writing in {}: less than {} MiB of disk space would be left",
            platform::pathToUtf8(dir_), (reserve_ + kCheckEvery) >> 20));
}

void ContentFile::commit(const fs::path& target, const fs::path& asideDir)
{
    temp_->commit(target, asideDir);
}

} // namespace wlk::patcher
