#include "platform/httpclient.h"

#include "platform/trustedroots.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <exception>
#include <mutex>

// Each pooled slot pairs an easy handle with a multi handle of its own: the
// multi handle keeps the slot's connections alive between requests, and
// driving it ourselves lets the per-read and per-write time-outs be checked
// at a granularity finer than libcurl's one-second progress ticks.
//
// Error rule: every failed exchange is a TransportError, except a failure
// reported by the TLS library itself (not a socket error, not a truncation)
// while the body was being read after the response headers were in, which
// is a TlsError.

namespace wlk::platform {

namespace {

using Clock = std::chrono::steady_clock;

void initCurlOnce()
{
    // If the initialisation throws, the flag stays unset and the next client tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw TransportError("libcurl could not be initialised");
    });
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter for bytes above 0x7F: tolower is undefined for a negative char.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// application/x-www-form-urlencoded: unreserved characters stay, space becomes '+'.
std::string formEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High four bits first: '/' is 0x2F and becomes %2F.
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Names are encoded as well as values, so an '&' or '=' inside either cannot split a field: the
// pairs (a, "1 2") and (b, "&") give a=1+2&b=%26. Even a pair of empty strings adds "=", so the
// separator test fails only for the first pair.
std::string formBody(const FormFields& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += formEncode(name) + '=' + formEncode(value);
    }
    return body;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist headerList(const HttpHeaders& headers, bool form)
{
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        // A failed append returns null and leaves the old list intact, so the list is freed here.
        // Assigning the result straight to `list` would lose the lines already added.
        if (!next) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = next;
    };
    bool hasContentType = false;
    for (const auto& [name, value] : headers) {
        hasContentType = hasContentType || equalsIgnoreCase(name, "Content-Type");
        // "Name;" is curl's way to send a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (form && !hasContentType)
        append("Content-Type: application/x-www-form-urlencoded");
    append("Expect:"); // no 100-continue round trip before a form body
    return Slist(list);
}

// Key exchanges in the order we offer them: X25519 and P-256 cost a small
// fraction of P-384 and P-521 (which OpenSSL 3.0 computes on generic big
// numbers, about a millisecond on each side of every handshake), and a
// system configuration may well put those first.
constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384:P-521";

std::string formatSeconds(std::chrono::milliseconds ms)
{
    char text[32];
    // One decimal place: 1500 ms gives "1.5".
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

} // namespace

// Returns a copy of the first match. When a header is repeated, the later values can be read only
// from `headers`.
std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoreCase(key, name))
            return value;
    return std::nullopt;
}

// State of one exchange, reached from libcurl's callbacks.
struct Transfer {
    Transfer(std::string m, std::string u)
        : method(std::move(m))
        , url(std::move(u))
    {
    }

    std::string method;
    std::string url;
    HttpResponse response;
    const ChunkHandler* onChunk = nullptr;
    const ResponseStartHandler* onStart = nullptr;
    bool started = false;
    std::size_t maxBody = 0;
    std::uint64_t received = 0;
    std::exception_ptr handlerError;
    bool headersDone = false;
    std::function<std::shared_ptr<TrustedRoots>()> trustedRoots; // the client's CA bundle, for a new TLS connection
    std::shared_ptr<TrustedRoots> roots; // what a handshake of this transfer verified with
    bool bundleUnreadable = false;
    std::array<char, CURL_ERROR_SIZE> errorText{};

    // Stall tracking: the clock runs from the moment a connection is ready.
    std::chrono::milliseconds connectTimeout{};
    std::chrono::milliseconds readTimeout{};
    std::chrono::milliseconds writeTimeout{};
    curl_off_t uploadTotal = 0;
    bool connected = false;
    bool timedOut = false;
    bool aborted = false;
    Clock::time_point lastActivity{};
    curl_off_t lastUp = 0;
    curl_off_t lastDown = 0;

    void touch() { lastActivity = Clock::now(); }
    // Uses the counter last sampled by stalled(). With a body of 100 bytes, 40 sent means the
    // write time-out applies; at 100 the read time-out takes over.
    bool uploading() const { return lastUp < uploadTotal; }
    std::chrono::milliseconds activeTimeout() const { return uploading() ? writeTimeout : readTimeout; }

    // True when no byte has moved for longer than the time-out of the current phase.
    bool stalled(CURL* easy)
    {
        if (!connected)
            return false; // libcurl's connect time-out covers this phase
        // Upload progress reaches none of the callbacks, so both byte counters are sampled here,
        // and a change in either restarts the clock.
        curl_off_t up = 0, down = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
        if (up != lastUp || down != lastDown) {
            lastUp = up;
            lastDown = down;
            touch();
        }
        // Chosen after the counters are updated, since the last upload byte may just have switched
        // the phase. A limit of zero or less turns the check off.
        auto limit = activeTimeout();
        return limit.count() > 0 && Clock::now() - lastActivity >= limit;
    }

    std::string timeoutMessage() const
    {
        // The counters have not changed since stalled() gave up, so this names the phase that ran
        // out of time.
        bool writing = uploading();
        return method + " " + url + ": no data " + (writing ? "sent" : "received") + " for "
            + formatSeconds(activeTimeout()) + " s (" + (writing ? "write" : "read") + " time-out)";
    }
};

namespace {

// A status line starts a new response: earlier ones were interim or redirects.
void beginResponse(Transfer& t, std::string_view line)
{
    t.response.headers.clear();
    t.response.reason.clear();
    t.response.status = 0;
    t.headersDone = false;
    // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". "HTTP/2 200" has no second
    // space: the code runs to the end of the line and the reason stays empty.
    auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos)
        return;
    auto rest = line.substr(firstSpace + 1);
    auto secondSpace = rest.find(' ');
    auto code = rest.substr(0, secondSpace);
    for (char c : code) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return;
        t.response.status = t.response.status * 10 + (c - '0');
    }
    if (secondSpace != std::string_view::npos)
        t.response.reason = std::string(trim(rest.substr(secondSpace + 1)));
}

// libcurl passes one whole header line per call, with its line ending and no terminating zero.
// Returning anything but the byte count would abort the transfer. Trailers after a chunked body
// arrive here too and are added to the headers.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    t.touch();
    if (line.rfind("HTTP/", 0) == 0) {
        beginResponse(t, trim(line));
    } else if (trim(line).empty()) {
        t.headersDone = true;
    } else if ((line.front() == ' ' || line.front() == '\t') && !t.response.headers.empty()) {
        t.response.headers.back().second += " " + std::string(trim(line)); // folded continuation line
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        t.response.headers.emplace_back(
            std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    std::string_view chunk(data, size * count);
    t.touch();
    t.received += chunk.size();
    if (!t.onChunk) {
        if (t.maxBody != 0 && t.response.body.size() + chunk.size() > t.maxBody) {
            // The chunk that would cross the limit is dropped whole: with a limit of 100 and 90
            // bytes held, a chunk of 20 leaves the body at 90. The flag lets perform tell this
            // stop from a real write error.
            t.response.bodyCut = true;
            return 0; // stops the transfer
        }
        t.response.body.append(chunk);
        return chunk.size();
    }
    try {
        // Body data comes after the headers of its response, so onStart sees the status and
        // headers complete. If it throws, no byte reaches onChunk.
        if (!t.started && t.onStart && *t.onStart) {
            t.started = true;
            (*t.onStart)(t.response);
        }
        (*t.onChunk)(chunk, t.received);
    } catch (...) {
        t.handlerError = std::current_exception();
        return 0; // anything but the chunk's size aborts the transfer
    }
    return chunk.size();
}

// libcurl calls this when a connection, new or reused, is ready and before the request is sent.
// From here on stalled() watches the transfer; a redirect brings another call, which restarts the
// clock.
int onConnectionReady(void* user, char*, char*, int, int)
{
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    t.touch();
    return CURL_PREREQFUNC_OK;
}

bool isTlsLayerFailure(CURLcode code, const Transfer& t)
{
    if (code != CURLE_RECV_ERROR || !t.headersDone)
        return false;
    // libcurl reports socket errors with the same code, so only the message tells them apart. "SSL
    // routines" is how OpenSSL marks its own errors, and "unexpected eof" is its text for a peer
    // that hung up without closing the TLS session. The outcome thus depends on the wording of the
    // TLS library.
    std::string_view text(t.errorText.data());
    return text.find("SSL routines") != std::string_view::npos && text.find("unexpected eof") == std::string_view::npos;
}

[[noreturn]] void throwFailure(CURLcode code, const Transfer& t)
{
    std::string detail = t.errorText[0] ? std::string(t.errorText.data()) : std::string(curl_easy_strerror(code));
    // libcurl itself times out while connecting, or afterwards on a transfer
    // below the low-speed limit (its text says so); ours come as t.timedOut.
    if (code == CURLE_OPERATION_TIMEDOUT && !t.connected)
        detail += " (connect time-out " + formatSeconds(t.connectTimeout) + " s)";
    std::string message = t.method + " " + t.url + ": " + detail;
    if (isTlsLayerFailure(code, t))
        throw TlsError(message);
    throw TransportError(message);
}

} // namespace

// One pooled connection holder: used by one thread at a time.
struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    Slot()
        : multi(curl_multi_init())
        , easy(curl_easy_init())
    {
        // Either handle can be missing, and the destructor does not run when a constructor throws,
        // so the one that was made is freed here.
        if (!multi || !easy) {
            cleanup();
            throw TransportError("libcurl could not create a transfer handle");
        }
    }
    ~Slot() { cleanup(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void cleanup()
    {
        // The easy handle goes before its multi handle, as libcurl requires; cleaning up the multi
        // handle then closes the connections it kept.
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        easy = nullptr;
        multi = nullptr;
    }
};

struct HttpClient::Impl {
    HttpOptions options;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl_lock_data.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    // The CA bundle, read once for every connection of this client (libcurl
    // would read it again for each slot, and OpenSSL 3 takes 13-18 ms to
    // decode the 150 roots the launcher ships); null until the first TLS
    // connection.
    std::mutex trustedMutex;
    std::shared_ptr<TrustedRoots> trusted;
    bool decodeAll = false; // a root once failed to decode: from then on the bundle is read as a whole

    // Guards `open` and `idle`. A borrowed slot belongs to its borrower alone and needs no lock.
    mutable std::mutex mutex;
    bool open = true;
    std::vector<std::unique_ptr<Slot>> idle;

    explicit Impl(HttpOptions opts)
        : options(std::move(opts))
    {
        createShare();
    }
    ~Impl()
    {
        // The slots go first, because libcurl refuses to free a share that an easy handle still
        // uses.
        idle.clear();
        if (share)
            curl_share_cleanup(share);
    }

    void createShare();
    std::shared_ptr<TrustedRoots> trustedRoots();
    static CURLcode prepareTls(CURL* easy, void* sslContext, void* transfer);
    std::unique_ptr<Slot> borrow(const std::string& method, const std::string& url);
    void giveBack(std::unique_ptr<Slot> slot);
    std::string resolve(const std::string& url) const;
    void configure(CURL* easy, Transfer& t, curl_slist* headers);
    CURLcode drive(Slot& slot, Transfer& t);
    HttpResponse perform(Transfer& t, const HttpHeaders& headers, const std::string* formBody, bool head);
};

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    // `user` points to the first of shareLocks, so the kind of data is the index. The access mode
    // is ignored, which means that readers exclude one another too.
    static_cast<std::mutex*>(user)[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user)
{
    static_cast<std::mutex*>(user)[data].unlock();
}

} // namespace

// DNS answers and TLS sessions are shared between slots; connections never are.
void HttpClient::Impl::createShare()
{
    share = curl_share_init();
    if (!share)
        return; // sharing is an optimisation only
    // Slots on several threads use the share at the same time, so the lock functions must be in
    // place before configure attaches it to a handle.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_USERDATA, shareLocks.data());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

std::shared_ptr<TrustedRoots> HttpClient::Impl::trustedRoots()
{
    std::lock_guard lock(trustedMutex);
    if (trusted && trusted->damaged()) {
        // A root that did not decode when asked for: from then on the bundle
        // is read as a whole, every root decoded, and refused as it would
        // have been at once.
        decodeAll = true;
        trusted.reset();
    }
    if (!trusted) // tried again by the next connection when unreadable
        trusted = TrustedRoots::load(
            options.caBundle, decodeAll ? TrustedRoots::Decoding::AllAtOnce : TrustedRoots::Decoding::WhenAsked);
    return trusted;
}

// Each new TLS connection: the bundle read once, and session tickets.
// libcurl's OpenSSL contexts refuse tickets, so a server that keeps no
// session cache of its own (as nginx by default) could resume no session and
// every new connection would pay a full handshake.
CURLcode HttpClient::Impl::prepareTls(CURL*, void* sslContext, void* transfer)
{
    auto* context = static_cast<SSL_CTX*>(sslContext);
    auto& t = *static_cast<Transfer*>(transfer);
    t.roots = t.trustedRoots();
    if (!t.roots) {
        t.bundleUnreadable = true;
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set1_cert_store(context, t.roots->store());
    SSL_CTX_clear_options(context, SSL_OP_NO_TICKET);
    return CURLE_OK;
}

std::unique_ptr<Slot> HttpClient::Impl::borrow(const std::string& method, const std::string& url)
{
    {
        std::lock_guard lock(mutex);
        if (!open)
            throw TransportError(method + " " + url + ": the HTTP client has been closed");
        if (!idle.empty()) {
            // The slot returned last is taken first, as its connections have had the least time to
            // be closed by the server.
            auto slot = std::move(idle.back());
            idle.pop_back();
            return slot;
        }
    }
    // Created outside the lock, so other threads need not wait for it. Nothing limits the number
    // of slots: the pool grows to the largest number of requests that ran at once.
    return std::make_unique<Slot>();
}

void HttpClient::Impl::giveBack(std::unique_ptr<Slot> slot)
{
    std::lock_guard lock(mutex);
    // After close() the slot is not kept, and its connections end with it.
    if (open)
        idle.push_back(std::move(slot));
}

// Only a leading '/' brings in the base URL, by plain concatenation: a base ending in "/api" and
// "/files" give "/api/files", while a base ending in "/" would give a double slash. Other URLs
// pass through unchanged, the empty one included.
std::string HttpClient::Impl::resolve(const std::string& url) const
{
    return !url.empty() && url.front() == '/' ? options.baseUrl + url : url;
}

void HttpClient::Impl::configure(CURL* easy, Transfer& t, curl_slist* headers)
{
    curl_easy_reset(easy); // keeps the slot's live connections
    curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leads from TLS to plain text.
    const bool secure = t.url.size() > 6 && equalsIgnoreCase(std::string_view(t.url).substr(0, 6), "https:");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr); // trust the bundle alone
    curl_easy_setopt(easy, CURLOPT_SSL_EC_CURVES, kKeyExchangeGroups);
    // The bundle goes in as the context is prepared; a TLS library without
    // such a hook reads the file itself.
    t.trustedRoots = [this] { return trustedRoots(); };
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &t);
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, prepareTls) == CURLE_OK)
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    else
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.caBundle.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    if (options.lowSpeedBytes > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedTime.count()));
    }
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText.data());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onConnectionReady);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    if (share)
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
}

namespace {

// A fifth of the active time-out, kept between 5 and 250 ms, so that a stall is noticed soon after
// its limit: 1000 ms gives 200, 10 ms gives 5 and 30 s gives 250.
std::chrono::milliseconds pollInterval(const Transfer& t)
{
    auto limit = t.activeTimeout();
    if (limit.count() <= 0)
        return std::chrono::milliseconds(250);
    return std::clamp(limit / 5, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
}

} // namespace

// Runs the transfer to its end, or until it stalls (then t.timedOut is set).
CURLcode HttpClient::Impl::drive(Slot& slot, Transfer& t)
{
    if (curl_multi_add_handle(slot.multi, slot.easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (int running = 1;;) {
        if (curl_multi_perform(slot.multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (!running) {
            int queued = 0;
            CURLMsg* msg = curl_multi_info_read(slot.multi, &queued);
            result = msg && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_FAILED_INIT;
            break;
        }
        if (t.stalled(slot.easy)) {
            t.timedOut = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        if (options.abortWhen && options.abortWhen()) {
            t.aborted = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(slot.multi, nullptr, 0, static_cast<int>(pollInterval(t).count()), nullptr);
    }
    curl_multi_remove_handle(slot.multi, slot.easy); // an unfinished transfer closes its connection
    return result;
}

HttpResponse HttpClient::Impl::perform(Transfer& t, const HttpHeaders& headers, const std::string* body, bool head)
{
    // Without a bundle libcurl would trust whatever the system trusts.
    if (options.caBundle.empty())
        throw TransportError(t.method + " " + t.url + ": no CA bundle to verify servers with");
    t.connectTimeout = options.connectTimeout;
    t.readTimeout = options.readTimeout;
    t.writeTimeout = options.writeTimeout;
    t.maxBody = options.maxBodyBytes;
    auto slot = borrow(t.method, t.url);
    Slist list = headerList(headers, body != nullptr);
    configure(slot->easy, t, list.get());
    if (head)
        curl_easy_setopt(slot->easy, CURLOPT_NOBODY, 1L);
    if (body) {
        t.uploadTotal = static_cast<curl_off_t>(body->size());
        curl_easy_setopt(slot->easy, CURLOPT_POSTFIELDSIZE_LARGE, t.uploadTotal);
        curl_easy_setopt(slot->easy, CURLOPT_COPYPOSTFIELDS, body->c_str());
    }
    CURLcode code = drive(*slot, t);
    if (code == CURLE_OK && t.response.status == 0)
        curl_easy_getinfo(slot->easy, CURLINFO_RESPONSE_CODE, &t.response.status);
    giveBack(std::move(slot));
    if (t.handlerError)
        std::rethrow_exception(t.handlerError);
    if (t.timedOut)
        throw TransportError(t.timeoutMessage());
    if (t.aborted)
        throw TransportError(t.method + " " + t.url + ": aborted");
    if (t.bundleUnreadable || (t.roots && t.roots->damaged()))
        throw TransportError(t.method + " " + t.url + ": cannot read the CA bundle " + options.caBundle);
    if (code == CURLE_WRITE_ERROR && t.response.bodyCut)
        return std::move(t.response);
    if (code != CURLE_OK)
        throwFailure(code, t);
    return std::move(t.response);
}

HttpClient::HttpClient(HttpOptions options)
{
    // Must come before Impl, whose constructor already calls libcurl.
    initCurlOnce();
    impl_ = std::make_unique<Impl>(std::move(options));
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::get(const std::string& url, const HttpHeaders& headers)
{
    Transfer t{"GET", impl_->resolve(url)};
    return impl_->perform(t, headers, nullptr, false);
}

HttpResponse HttpClient::head(const std::string& url, const HttpHeaders& headers)
{
    Transfer t{"HEAD", impl_->resolve(url)};
    return impl_->perform(t, headers, nullptr, true);
}

HttpResponse HttpClient::postForm(const std::string& url, const FormFields& fields, const HttpHeaders& headers)
{
    Transfer t{"POST", impl_->resolve(url)};
    std::string body = formBody(fields);
    return impl_->perform(t, headers, &body, false);
}

HttpResponse HttpClient::getStreamed(const std::string& url, const ChunkHandler& onChunk, const HttpHeaders& headers,
    const ResponseStartHandler& onStart)
{
    Transfer t{"GET", impl_->resolve(url)};
    // With onChunk set, the returned response has an empty body. The handlers run on the calling
    // thread, inside this call, and what they throw comes out of it.
    t.onChunk = &onChunk;
    t.onStart = &onStart;
    return impl_->perform(t, headers, nullptr, false);
}

void HttpClient::close()
{
    // Declared outside the locked block, so that closing the connections does not hold the mutex.
    // Requests under way run to their end, while new ones fail in borrow.
    std::vector<std::unique_ptr<Slot>> dropped;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->open = false;
        dropped.swap(impl_->idle);
    }
}

bool HttpClient::isOpen() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

const HttpOptions& HttpClient::options() const
{
    // No lock is needed because the options do not change after construction. The reference is
    // valid as long as the client.
    return impl_->options;
}

} // namespace wlk::platform
