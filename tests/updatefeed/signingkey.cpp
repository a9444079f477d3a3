/*
 * Makes DSA key pairs with OpenSSL, writes them as PEM and signs bytes with them. The constructor
 * generates domain parameters first and then a key from them; the other methods only read that
 * key. OpenSSL failures that are checked end in a std::runtime_error from one helper.
 */
#include "signingkey.h"

#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <vector>

namespace wlk::test {

struct SigningKey::Pkey {
    EVP_PKEY* key = nullptr;
    // EVP_PKEY_free accepts null, so this also holds when key generation failed and the
    // constructor throws.
    ~Pkey() { EVP_PKEY_free(key); }
};

namespace {

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("making the test key: ") + what);
}

std::string pem(EVP_PKEY* key, bool privateHalf)
{
    BIO* bio = BIO_new(BIO_s_mem());
    require(bio, "BIO_new");
    const int ok = privateHalf ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                               : PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
    // freed.
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    // Checked only after the BIO is freed, so a failed write does not leak it.
    require(ok == 1, "PEM_write");
    return text;
}

} // namespace

SigningKey::SigningKey()
    : pkey_(std::make_unique<Pkey>())
{
    EVP_PKEY* params = nullptr;
    EVP_PKEY_CTX* paramContext = EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr);
    require(paramContext && EVP_PKEY_paramgen_init(paramContext) == 1
            && EVP_PKEY_CTX_set_dsa_paramgen_bits(paramContext, 2048) == 1
            && EVP_PKEY_paramgen(paramContext, &params) == 1,
        "DSA parameters");
    EVP_PKEY_CTX_free(paramContext);
    EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new(params, nullptr);
    const bool made
        = keyContext && EVP_PKEY_keygen_init(keyContext) == 1 && EVP_PKEY_keygen(keyContext, &pkey_->key) == 1;
    EVP_PKEY_CTX_free(keyContext);
    EVP_PKEY_free(params);
    require(made, "DSA key");
}

// Defined here because unique_ptr needs the complete Pkey to delete it.
SigningKey::~SigningKey() = default;

std::string SigningKey::publicPem() const
{
    return pem(pkey_->key, false);
}

std::string SigningKey::privatePem() const
{
    return pem(pkey_->key, true);
}

std::string SigningKey::sign(std::string_view bytes) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // With a null buffer the call only reports the largest possible size; the second call stores
    // the actual one, as DER signatures vary in length.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey_->key) == 1
        && EVP_DigestSign(ctx, nullptr, &size, data, bytes.size()) == 1;
    std::vector<unsigned char> signature(size);
    ok = ok && EVP_DigestSign(ctx, signature.data(), &size, data, bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    require(ok, "signature");
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 70 bytes need 4 * 24 + 1 = 97, and the resize to the returned 96 drops the NUL.
    std::string base64(4 * ((size + 2) / 3) + 1, '\0');
    const int n
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), signature.data(), static_cast<int>(size));
    base64.resize(static_cast<std::size_t>(n));
    return base64;
}

const SigningKey& releaseKey()
{
    // Made on the first call and then shared, since generating DSA parameters is slow.
    static const SigningKey key;
    return key;
}

const SigningKey& otherKey()
{
    static const SigningKey key;
    return key;
}

} // namespace wlk::test
