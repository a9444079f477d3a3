#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace wlk::test {

// A DSA key pair made in the test, never written anywhere but a scratch folder.
class SigningKey {
public:
    SigningKey(); // a fresh 2048-bit key
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string publicPem() const;
    std::string privatePem() const;
    // Base64 of the DER DSA signature of the SHA-256 digest of `bytes`, as
    // `openssl dgst -sha256 -sign key.pem file | base64 -w0` gives it.
    std::string sign(std::string_view bytes) const;

private:
    struct Pkey;
    std::unique_ptr<Pkey> pkey_;
};

// The process's release key, and another one no release is signed with.
const SigningKey& releaseKey();
const SigningKey& otherKey();

} // namespace wlk::test
