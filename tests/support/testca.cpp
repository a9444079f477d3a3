/*
 * Makes the certificates for the HTTPS tests at run time. The first call of testCA() builds two
 * independent chains, each a self-signed root and a server certificate signed by it, and writes
 * them as PEM files into a folder of this process. Later calls return the same paths, and the
 * folder is removed when the process exits normally. Any step that fails throws through check().
 */
#include "support/testca.h"

#include "platform/system.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

namespace wlk::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key makeKey()
{
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

// The context tells OpenSSL where to look up derived values: "hash" is computed from the key of
// `cert`, "keyid" is copied from `issuer`. Both must therefore be filled in far enough before the
// call.
void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, value);
    // Adds a copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

void setSubject(X509* cert, const char* commonName)
{
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Wendlewick Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
}

// A CA when `issuer` is null (self-signed), else a server leaf for loopback.
Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey)
{
    // Shared by all certificates, so no two from one process have the same serial: the two chains
    // take 1 to 4.
    static long serial = 1;
    Cert cert(X509_new(), X509_free);
    check(cert != nullptr, "certificate allocation");
    X509* c = cert.get();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    // Valid from an hour ago, which tolerates small clock differences, until 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
    X509_set_pubkey(c, key);
    setSubject(c, commonName);
    bool isCa = issuer == nullptr;
    // A root is its own signer, so its subject must be set before the issuer name is copied from
    // it.
    X509* signer = isCa ? c : issuer;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    addExtension(c, signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    // Needs the public key set above. A leaf's authority key identifier is later taken from this
    // extension of its root.
    addExtension(c, signer, NID_subject_key_identifier, "hash");
    if (isCa) {
        addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
        addExtension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(c, signer, NID_ext_key_usage, "serverAuth");
        // Clients compare the host they connect to with these names, so both "localhost" and the
        // loopback addresses pass.
        addExtension(c, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    }
    // Comes last because the signature covers all fields and extensions set before it.
    check(X509_sign(c, isCa ? key : issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

// Writes the certificate if there is one, else the private key, unencrypted.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, path.c_str());
    bool ok = cert ? PEM_write_X509(file, cert) == 1
                   : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first so that the file is closed even after a failed write; it also reports
    // errors from flushing buffered data.
    ok = std::fclose(file) == 0 && ok;
    check(ok, path.c_str());
}

// Writes <prefix>ca.pem, <prefix>server.pem and <prefix>server.key.
void makeChain(const std::string& dir, const std::string& prefix, const char* caName)
{
    // The root's key is never written out; it is gone once the server certificate is signed.
    Key caKey = makeKey();
    Cert ca = makeCert(caKey.get(), caName, nullptr, nullptr);
    Key serverKey = makeKey();
    Cert server = makeCert(serverKey.get(), "localhost", ca.get(), caKey.get());
    writePem(dir + "/" + prefix + "ca.pem", ca.get(), nullptr);
    writePem(dir + "/" + prefix + "server.pem", server.get(), nullptr);
    writePem(dir + "/" + prefix + "server.key", nullptr, serverKey.get());
}

struct Holder {
    TestCA ca;
    // Remembered because a forked child inherits this object and could run its destructor while
    // the parent still uses the files.
    long owner = platform::processId();

    Holder()
    {
        // A folder of this process's own, never one left by an earlier run.
        std::string dir;
        for (int attempt = 0; dir.empty(); ++attempt) {
            check(attempt < 100, "temporary directory");
            const std::filesystem::path candidate = std::filesystem::temp_directory_path()
                / ("wlk-testca-" + std::to_string(owner) + "-" + std::to_string(attempt));
            // False means the name exists, perhaps from an earlier process with the same id, so
            // the next number is tried; after 100 attempts the check above throws.
            if (std::filesystem::create_directory(candidate))
                dir = platform::pathToUtf8(candidate);
        }
        makeChain(dir, "", "Wendlewick Test Root");
        makeChain(dir, "untrusted-", "Untrusted Test Root");
        ca = TestCA{dir, dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/untrusted-ca.pem",
            dir + "/untrusted-server.pem", dir + "/untrusted-server.key"};
    }

    ~Holder()
    {
        std::error_code ignored;
        if (platform::processId() == owner)
            std::filesystem::remove_all(ca.directory, ignored); // not from forked children
    }
};

} // namespace

const TestCA& testCA()
{
    // Built on first use, with concurrent first callers waiting for it. If the constructor throws,
    // the next call tries again.
    static Holder holder;
    return holder.ca;
}

} // namespace wlk::test
