#include "platform/httpclient.h"
#include "platform/system.h"
#include "platform/trustedroots.h"

#include "support/httpsserver.h"
#include "support/scratchdir.h"
#include "support/testca.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using wlk::platform::HttpClient;
using wlk::platform::HttpOptions;
using wlk::platform::TransportError;
using wlk::platform::TrustedRoots;
using wlk::test::HttpsServer;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(wlk::platform::pathFromUtf8(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate certificateIn(const std::string& pemFile)
{
    const std::string pem = readFile(pemFile);
    BIO* in = BIO_new_mem_buf(pem.data(), int(pem.size()));
    Certificate x(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
    BIO_free(in);
    return x;
}

std::vector<unsigned char> derOf(const std::string& pemFile)
{
    const Certificate x = certificateIn(pemFile);
    unsigned char* der = nullptr;
    const int length = i2d_X509(x.get(), &der);
    std::vector<unsigned char> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

std::string pemOf(const std::vector<unsigned char>& der, const char* name = "CERTIFICATE")
{
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio(out, name, "", der.data(), long(der.size()));
    char* text = nullptr;
    const long length = BIO_get_mem_data(out, &text);
    std::string pem(text, std::size_t(length));
    BIO_free(out);
    return pem;
}

// The test root with its first time of validity no longer a time: its
// framing is intact, its subject where it was, and it does not decode.
std::string undecodableTestRoot()
{
    auto der = derOf(wlk::test::testCA().caFile);
    const unsigned char utcTime[] = {0x17, 0x0d};
    const auto at = std::search(der.begin(), der.end(), std::begin(utcTime), std::end(utcTime));
    EXPECT_NE(at, der.end());
    *at = 0x04; // an OCTET STRING of the same length
    return pemOf(der);
}

// The outcome of verifying `leaf` against `store`: the verifier's error code.
int verify(X509_STORE* store, X509* leaf)
{
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, nullptr);
    X509_verify_cert(context);
    const int error = X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    return error;
}

std::string systemRoots()
{
    return std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt")
        ? readFile("/etc/ssl/certs/ca-certificates.crt")
        : std::string();
}

} // namespace

// Whichever bundle and certificate, the roots decoded when asked for give
// the verdict of the whole bundle decoded at once.
TEST(TrustedRootsTest, VerifiesAsTheWholeBundleDecodedAtOnce)
{
    const auto& ca = wlk::test::testCA();
    const std::string trusted = readFile(ca.caFile);
    const std::string untrusted = readFile(ca.untrustedCaFile);
    const struct {
        const char* what;
        std::string bundle;
    } bundles[] = {
        {"the test root", trusted},
        {"the system's roots with the test root among them", systemRoots() + trusted + systemRoots()},
        {"the test root twice", trusted + trusted},
        {"another root", untrusted},
        {"the system's roots alone", systemRoots() + untrusted},
    };
    const wlk::test::ScratchDir dir("trustedroots");
    for (const auto& [what, bundle] : bundles) {
        SCOPED_TRACE(what);
        const auto file = dir.path() / "bundle.pem";
        writeFile(file, bundle);
        const std::string name = wlk::platform::pathToUtf8(file);
        const auto lazy = TrustedRoots::load(name);
        const auto eager = TrustedRoots::load(name, TrustedRoots::Decoding::AllAtOnce);
        ASSERT_TRUE(lazy && eager);
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(lazy->store())), 0) << "decoded before it was asked";
        for (const auto& leaf : {ca.serverCert, ca.untrustedServerCert, ca.caFile, ca.untrustedCaFile}) {
            SCOPED_TRACE(leaf);
            const Certificate x = certificateIn(leaf);
            EXPECT_EQ(verify(lazy->store(), x.get()), verify(eager->store(), x.get()));
        }
        EXPECT_FALSE(lazy->damaged());
    }
}

// A bundle is unreadable as a whole, as before, when it cannot be read to
// its end, holds no certificate, or holds one whose framing is broken; a
// bundle of other blocks than plain certificates is decoded at once.
TEST(TrustedRootsTest, RefusesTheBundlesTheWholeReadingRefuses)
{
    const auto& ca = wlk::test::testCA();
    const std::string trusted = readFile(ca.caFile);
    auto truncated = derOf(ca.untrustedCaFile);
    truncated.resize(truncated.size() / 2);
    const std::string broken = trusted.substr(0, trusted.size() / 2) + "!!!!\n" + trusted.substr(trusted.size() / 2);
    const struct {
        const char* what;
        std::string bundle;
        bool readable;
    } cases[] = {
        {"no certificate", "just text\n", false},
        {"an empty file", "", false},
        {"a block cut in two", trusted + broken, false},
        {"a certificate cut short", trusted + pemOf(truncated), false},
        {"a trusted certificate block", trusted + pemOf(derOf(ca.untrustedCaFile), "TRUSTED CERTIFICATE"), true},
        {"an unknown block", trusted + pemOf({1, 2, 3}, "SOMETHING ELSE"), true},
        {"text around the certificates", "roots:\n" + trusted + "end\n", true},
    };
    const wlk::test::ScratchDir dir("trustedroots");
    EXPECT_FALSE(TrustedRoots::load(wlk::platform::pathToUtf8(dir.path() / "missing.pem")));
    for (const auto& [what, bundle, readable] : cases) {
        SCOPED_TRACE(what);
        const auto file = dir.path() / "bundle.pem";
        writeFile(file, bundle);
        const std::string name = wlk::platform::pathToUtf8(file);
        const auto lazy = TrustedRoots::load(name);
        EXPECT_EQ(bool(lazy), readable);
        EXPECT_EQ(bool(TrustedRoots::load(name, TrustedRoots::Decoding::AllAtOnce)), readable);
        if (lazy) {
            const Certificate leaf = certificateIn(ca.serverCert);
            EXPECT_EQ(verify(lazy->store(), leaf.get()), X509_V_OK);
        }
    }
}

// A root whose framing holds but whose content does not decode is found when
// a handshake asks for it: that connection fails naming the bundle, and so
// does every later one, as when the whole bundle was refused at once.
TEST(TrustedRootsTest, ARootThatDoesNotDecodeWhenAskedForMakesTheBundleUnreadable)
{
    HttpsServer server;
    server.serve("/file", 200, "hello", {}, "text/plain");
    const wlk::test::ScratchDir dir("trustedroots");
    const auto file = dir.path() / "bundle.pem";
    writeFile(file, readFile(wlk::test::testCA().untrustedCaFile) + undecodableTestRoot());
    HttpOptions options;
    options.caBundle = wlk::platform::pathToUtf8(file);
    ASSERT_TRUE(TrustedRoots::load(options.caBundle)) << "refused before the root was asked for";
    HttpClient client(options);

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            client.get(server.url() + "/file");
            FAIL() << "trusted a bundle with a root that does not decode";
        } catch (const TransportError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot read the CA bundle " + options.caBundle));
        }
    }
    // Nor does a server whose root in the bundle is intact get through afterwards.
    HttpsServer other(HttpsServer::Identity::Untrusted);
    other.serve("/file", 200, "hello", {}, "text/plain");
    try {
        client.get(other.url() + "/file");
        FAIL() << "trusted a bundle once found damaged";
    } catch (const TransportError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot read the CA bundle " + options.caBundle));
    }
    EXPECT_FALSE(TrustedRoots::load(options.caBundle, TrustedRoots::Decoding::AllAtOnce));
}
