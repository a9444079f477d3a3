#include "platform/trustedroots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace wlk::platform {

// One bundle's certificates, read but not decoded: their DER and subject.
struct TrustedRoots::Index {
    struct Root {
        std::vector<unsigned char> der;
        X509_NAME* subject = nullptr;
        X509* decoded = nullptr; // once asked for; the store holds it too
    };

    std::mutex mutex; // handshakes on several connections ask at once
    std::vector<Root> roots; // in the bundle's order
    std::atomic<bool> damaged{false};

    Index() = default;
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;
    ~Index()
    {
        for (auto& root : roots) {
            X509_NAME_free(root.subject);
            X509_free(root.decoded);
        }
    }

    // The certificates of that subject, decoded and added to `store` the
    // first time, so that the store then holds every one of them as a fully
    // loaded store would; the first of them, or null.
    X509* certificateOf(const X509_NAME* name, X509_STORE* store);
};

namespace {

struct Element {
    unsigned char tag = 0;
    const unsigned char* content = nullptr;
    std::size_t length = 0;
};

// The DER element at `at`, which then moves past it: a one-byte tag and a
// definite length within `end`; nothing for anything else.
std::optional<Element> element(const unsigned char*& at, const unsigned char* end)
{
    if (end - at < 2 || (at[0] & 0x1f) == 0x1f)
        return std::nullopt;
    Element e;
    e.tag = *at++;
    e.length = *at++;
    if (e.length & 0x80) {
        const std::size_t bytes = e.length & 0x7f;
        if (bytes == 0 || bytes > 4 || std::size_t(end - at) < bytes)
            return std::nullopt;
        e.length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            e.length = (e.length << 8) | *at++;
    }
    if (std::size_t(end - at) < e.length)
        return std::nullopt;
    e.content = at;
    at += e.length;
    return e;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kVersion = 0xa0; // [0] EXPLICIT

// The subject of a DER certificate, decoded; null when it is not where
// RFC 5280 puts it.
X509_NAME* subjectOf(const std::vector<unsigned char>& der)
{
    const unsigned char* at = der.data();
    const auto certificate = element(at, der.data() + der.size());
    if (!certificate || certificate->tag != kSequence)
        return nullptr;
    at = certificate->content;
    const auto tbs = element(at, certificate->content + certificate->length);
    if (!tbs || tbs->tag != kSequence)
        return nullptr;
    at = tbs->content;
    const unsigned char* const end = tbs->content + tbs->length;
    const unsigned char* start = at;
    auto field = element(at, end);
    if (field && field->tag == kVersion) {
        start = at;
        field = element(at, end);
    }
    // serial number, signature algorithm, issuer, validity
    for (const unsigned char tag : {kInteger, kSequence, kSequence, kSequence}) {
        if (!field || field->tag != tag)
            return nullptr;
        start = at;
        field = element(at, end);
    }
    if (!field || field->tag != kSequence)
        return nullptr;
    return d2i_X509_NAME(nullptr, &start, long(at - start)); // the whole element, with its tag and length
}

int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret);

void freeIndex(X509_LOOKUP* lookup)
{
    delete static_cast<TrustedRoots::Index*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* lookupMethod()
{
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("certificates of a bundle, decoded when asked for");
        if (m) {
            X509_LOOKUP_meth_set_get_by_subject(m, bySubject);
            X509_LOOKUP_meth_set_free(m, freeIndex);
        }
        return m;
    }();
    return method;
}

int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret)
{
    auto* index = static_cast<TrustedRoots::Index*>(X509_LOOKUP_get_method_data(lookup));
    if (type != X509_LU_X509 || !index)
        return 0;
    X509* found = index->certificateOf(name, X509_LOOKUP_get_store(lookup));
    // The caller takes a reference of its own: what is handed over is
    // borrowed, as from the store's own objects (the index keeps its own).
    if (!found || !X509_OBJECT_set1_X509(ret, found))
        return 0;
    X509_free(found);
    return 1;
}

// The PEM blocks of a bundle as PEM_X509_INFO_read_bio reads them; nothing
// when it would fail, or when a block is other than a plain certificate.
struct Blocks {
    std::vector<std::vector<unsigned char>> certificates;
    bool plain = true;
};

std::optional<Blocks> readBlocks(const std::string& bundle)
{
    BIO* in = BIO_new_file(bundle.c_str(), "r");
    if (!in)
        return std::nullopt;
    Blocks blocks;
    ERR_set_mark();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (!PEM_read_bio(in, &name, &header, &data, &length)) {
            const bool end = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            ERR_pop_to_mark();
            BIO_free(in);
            if (!end)
                return std::nullopt;
            break;
        }
        if (std::strcmp(name, PEM_STRING_X509) != 0 || header[0] != '\0')
            blocks.plain = false;
        else
            blocks.certificates.emplace_back(data, data + length);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    if (blocks.certificates.empty())
        blocks.plain = false; // X509_STORE_load_file names the want of any
    return blocks;
}

} // namespace

X509* TrustedRoots::Index::certificateOf(const X509_NAME* name, X509_STORE* store)
{
    std::lock_guard lock(mutex);
    X509* first = nullptr;
    for (auto& root : roots) {
        if (X509_NAME_cmp(root.subject, name) != 0)
            continue;
        if (!root.decoded) {
            // Decoded into an object of its own, as X509_STORE_load_file does.
            X509* x = X509_new();
            const unsigned char* p = root.der.data();
            if (!x || !d2i_X509(&x, &p, long(root.der.size())) || !X509_STORE_add_cert(store, x)) {
                X509_free(x);
                damaged = true;
                return nullptr;
            }
            root.decoded = x;
        }
        if (!first)
            first = root.decoded;
    }
    return first;
}

std::shared_ptr<TrustedRoots> TrustedRoots::load(const std::string& bundle, Decoding decoding)
{
    if (decoding == Decoding::AllAtOnce)
        return loadWhole(bundle);
    std::optional<Blocks> blocks = readBlocks(bundle);
    if (!blocks)
        return nullptr;
    if (!blocks->plain)
        return loadWhole(bundle);
    auto index = std::make_unique<Index>();
    for (auto& der : blocks->certificates) {
        X509_NAME* subject = subjectOf(der);
        if (!subject)
            return loadWhole(bundle); // the index frees the subjects taken so far
        index->roots.push_back({std::move(der), subject});
    }

    X509_STORE* store = X509_STORE_new();
    X509_LOOKUP* lookup = store && lookupMethod() ? X509_STORE_add_lookup(store, lookupMethod()) : nullptr;
    if (!lookup || !X509_LOOKUP_set_method_data(lookup, index.get())) {
        X509_STORE_free(store);
        return nullptr;
    }
    const Index* kept = index.release(); // the lookup frees it with the store
    return std::shared_ptr<TrustedRoots>(new TrustedRoots(store, kept));
}

// Every root decoded at once, by X509_STORE_load_file itself.
std::shared_ptr<TrustedRoots> TrustedRoots::loadWhole(const std::string& bundle)
{
    X509_STORE* store = X509_STORE_new();
    if (!store || X509_STORE_load_file(store, bundle.c_str()) != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    return std::shared_ptr<TrustedRoots>(new TrustedRoots(store, nullptr));
}

TrustedRoots::TrustedRoots(X509_STORE* store, const Index* index)
    : store_(store)
    , index_(index)
{
}

TrustedRoots::~TrustedRoots()
{
    X509_STORE_free(store_);
}

bool TrustedRoots::damaged() const
{
    return index_ && index_->damaged;
}

} // namespace wlk::platform
