/*
 * Computes SHA-1 through OpenSSL's digest interface and gives it as hexadecimal text. Data goes in
 * through any number of updates and one final call ends the object's use, while an intermediate
 * digest is taken from a copy. The one-shot helpers for strings and files run on the same class,
 * and a failing OpenSSL call becomes a std::runtime_error.
 */
#include "patcher/sha1.h"

#include "platform/system.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace wlk::patcher {

struct Sha1::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha1::Sha1()
    : ctx_(std::make_unique<Ctx>())
{
    // A throw here still frees the context: ctx_ is already built, and EVP_MD_CTX_free accepts
    // null.
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("Cannot set up SHA-1");
}

Sha1::~Sha1() = default;

void Sha1::update(std::string_view data)
{
    if (!data.empty() && EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1)
        throw std::runtime_error("SHA-1 update failed");
}

std::string Sha1::hexdigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising closes the context, so neither an update nor a second digest may follow on this
    // object.
    if (EVP_DigestFinal_ex(ctx_->md, digest, &length) != 1)
        throw std::runtime_error("SHA-1 final failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // The high half comes first: byte 0xa3 gives "a3", and SHA-1's 20 bytes give 40 digits.
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xf]);
    }
    return hex;
}

std::string Sha1::hexdigestSoFar() const
{
    Sha1 copy;
    if (EVP_MD_CTX_copy_ex(copy.ctx_->md, ctx_->md) != 1)
        throw std::runtime_error("SHA-1 copy failed");
    return copy.hexdigest();
}

std::string Sha1::of(std::string_view data)
{
    Sha1 sha;
    sha.update(data);
    return sha.hexdigest();
}

std::string sha1File(const std::filesystem::path& path)
{
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Closed on every way out, a failing digest update included.
    const std::unique_ptr<std::FILE, Closer> owner(platform::openForReading(path));
    std::FILE* const file = owner.get();
    if (!file)
        throw std::filesystem::filesystem_error(
            "Cannot open file for hashing", path, std::error_code(errno, std::generic_category()));
    // Must precede the first read; the blocks then go into the buffer below without a second one
    // inside stdio.
    std::setvbuf(file, nullptr, _IONBF, 0);
    Sha1 sha;
    std::vector<char> buffer(131072);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n == 0)
            break;
        sha.update(std::string_view(buffer.data(), n));
    }
    // fread returns 0 at the end and on an error alike; without this test a partly read file would
    // yield a digest.
    if (std::ferror(file))
        throw std::filesystem::filesystem_error(
            "Cannot read file for hashing", path, std::make_error_code(std::errc::io_error));
    return sha.hexdigest();
}

} // namespace wlk::patcher
