#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace wlk::patcher {

// Incremental SHA-1 giving 40 lower-case hexadecimal digits.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(std::string_view data);
    std::string hexdigest();
    // The digest of what was fed so far; feeding may go on.
    std::string hexdigestSoFar() const;

    static std::string of(std::string_view data);

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// SHA-1 of a file, read unbuffered in blocks of 131072 bytes into one reused
// buffer. Throws std::filesystem::filesystem_error when it cannot be read.
std::string sha1File(const std::filesystem::path& path);

} // namespace wlk::patcher
