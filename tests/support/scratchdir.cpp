/*
 * Creates a uniquely named temporary directory in the constructor and removes its whole tree in
 * the destructor.
 */
#include "scratchdir.h"

#include <random>
#include <stdexcept>
#include <system_error>

namespace wlk::test {

ScratchDir::ScratchDir(const std::string& what)
{
    namespace fs = std::filesystem;
    std::random_device random;
    // create_directory is false when the name is taken: another one is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("wlk-" + what + "-" + std::to_string(random()));
        // Only a directory made by this very call is accepted, so the destructor never deletes one
        // that existed before. Errors other than a taken name throw at once.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no free name for a scratch directory wlk-" + what + "-*");
}

ScratchDir::~ScratchDir()
{
    // With the error code, a failed removal is reported there instead of thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace wlk::test
