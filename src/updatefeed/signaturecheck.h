#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace wlk::updatefeed {

// The update key cannot be used: not a PEM public key, or not a DSA one.
class KeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks installers against the DSA public key that signs releases. A
// signature is the base64 text of the DER-encoded DSA signature of the
// SHA-256 digest of the file's bytes, as
//   openssl dgst -sha256 -sign dsa_priv.pem installer.exe | base64 -w0
// writes it.
class SignatureCheck {
public:
    // Throws KeyError when `publicKeyPem` holds no DSA public key.
    explicit SignatureCheck(const std::string& publicKeyPem);
    ~SignatureCheck();
    SignatureCheck(const SignatureCheck&) = delete;
    SignatureCheck& operator=(const SignatureCheck&) = delete;

    // Whether `signatureBase64` is the key's signature of the file's bytes.
    // False for text that is not base64 and for a file that cannot be read.
    bool verifies(const std::filesystem::path& file, const std::string& signatureBase64) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

} // namespace wlk::updatefeed
