#include "updatefeed/signaturecheck.h"

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <fstream>

namespace wlk::updatefeed {

struct SignatureCheck::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

} // namespace

SignatureCheck::SignatureCheck(const std::string& publicKeyPem)
    : key_(std::make_unique<Key>())
{
    BIO* bio = BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size()));
    if (bio)
        key_->pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key_->pkey)
        throw KeyError("the update key is no PEM public key");
    if (EVP_PKEY_base_id(key_->pkey) != EVP_PKEY_DSA)
        throw KeyError("the update key is no DSA key");
}

SignatureCheck::~SignatureCheck() = default;

bool SignatureCheck::verifies(const std::filesystem::path& file, const std::string& signatureBase64) const
{
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(signatureBase64), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    DigestContext digest;
    if (!digest.ctx || EVP_DigestVerifyInit(digest.ctx, nullptr, EVP_sha256(), nullptr, key_->pkey) != 1)
        return false;
    std::array<char, 64 * 1024> buffer;
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n > 0 && EVP_DigestVerifyUpdate(digest.ctx, buffer.data(), n) != 1)
            return false;
    }
    if (!in.eof())
        return false; // a read error, not the end
    const auto* signature = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
    return EVP_DigestVerifyFinal(digest.ctx, signature, static_cast<std::size_t>(decoded.decoded.size())) == 1;
}

} // namespace wlk::updatefeed
