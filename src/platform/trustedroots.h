#pragma once

#include <memory>
#include <string>

// OpenSSL's X509_STORE; its headers are left to the sources that call it
// (on Windows they must come after the system's own, which name X509_NAME too).
struct x509_store_st;

namespace wlk::platform {

// The roots of a PEM bundle as a store for OpenSSL to verify servers with:
// the certificates that X509_STORE_load_file would trust. OpenSSL 3 takes
// about 80 us to decode one certificate (its public key goes through the
// provider decoders), and a handshake needs one or two of the ~150 roots a
// bundle holds: so each is decoded only when a chain asks for its subject.
//
// What is read at once are the PEM blocks and each certificate's subject. A
// bundle that holds anything but plain certificates, or one whose subject
// cannot be found, is loaded by X509_STORE_load_file itself. A certificate
// that then fails to decode when asked for makes the bundle damaged().
class TrustedRoots {
public:
    enum class Decoding { WhenAsked, AllAtOnce };

    // Null when the bundle cannot be read.
    static std::shared_ptr<TrustedRoots> load(const std::string& bundle, Decoding decoding = Decoding::WhenAsked);
    ~TrustedRoots();
    TrustedRoots(const TrustedRoots&) = delete;
    TrustedRoots& operator=(const TrustedRoots&) = delete;

    x509_store_st* store() const { return store_; }
    // A certificate asked for did not decode: the bundle is one X509_STORE_load_file refuses.
    bool damaged() const;

    struct Index; // what the store's lookup reads the certificates from

private:
    TrustedRoots(x509_store_st* store, const Index* index);
    static std::shared_ptr<TrustedRoots> loadWhole(const std::string& bundle);

    x509_store_st* store_;
    const Index* index_; // owned by the store's lookup; null when all were decoded at once
};

} // namespace wlk::platform
