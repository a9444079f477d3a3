/*
 * Runs a TLS server on a loopback port and answers from a table that tests fill while it runs. The
 * constructor binds the port and starts the listening thread. Requests then pass through dispatch,
 * which logs them, holds those marked as stalled and hands the rest to the handler that route
 * finds. The methods that set up answers and faults, stall apart, do so by storing a lambda
 * through handle. mutex_ guards the routes, stalls, log and stop flag, but handlers run without
 * it, so they can block in waitForStop until the destructor releases them.
 */
#include "support/httpsserver.h"

#include "support/loopbacksockets.h"
#include "support/testca.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace wlk::test {

namespace {

bool sameText(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as much of b as a is long. The casts
    // matter because std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// One thread per connection, so kept-alive connections and stalled handlers
// never starve other clients; all are joined when the server stops.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override
    {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(fn));
    }
    void shutdown() override
    {
        // The threads are taken out under the lock but joined without it, so an enqueue is not
        // held up while a long connection finishes.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads)
            t.join();
    }

private:
    std::mutex mutex_;
    // Keeps threads that have already finished as well, until shutdown joins them.
    std::vector<std::thread> threads_;
};

RecordedRequest record(const httplib::Request& req)
{
    // The values must follow the field order of RecordedRequest. The headers start empty and are
    // filled below, with repeated names kept as separate entries.
    RecordedRequest r{req.method, req.path, req.target, {}, req.body, req.remote_port};
    for (const auto& [name, value] : req.headers)
        r.headers.emplace_back(name, value);
    return r;
}

} // namespace

// A header sent with an empty value gives the same "" as an absent one.
std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (sameText(key, name))
            return value;
    return {};
}

HttpsServer::HttpsServer(Identity identity)
    : server_(identity == Identity::Trusted ? testCA().serverCert.c_str() : testCA().untrustedServerCert.c_str(),
        identity == Identity::Trusted ? testCA().serverKey.c_str() : testCA().untrustedServerKey.c_str())
{
    // Both checks that throw come before the thread starts: the destructor does not run for a
    // constructor that threw, and destroying a joinable std::thread ends the process.
    if (!server_.is_valid())
        throw std::runtime_error("HttpsServer: the test certificate could not be loaded");
    // The library takes ownership of the queue it gets here.
    server_.new_task_queue = [] { return new ThreadPerConnection; };
    // A connection closed for reaching its request limit would make the client reconnect and so
    // change what connectionCount reports.
    server_.set_keep_alive_max_count(100000);
    server_.set_tcp_nodelay(true); // headers and body go in separate writes
    auto any = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        dispatchWithBody(req, res, reader);
    };
    // The library sees one catch-all pattern per method, and the real choice of route is made in
    // dispatch. Its GET handlers receive HEAD requests too.
    server_.Get(".*", any).Post(".*", withBody).Put(".*", any).Patch(".*", any).Delete(".*", any).Options(".*", any);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("HttpsServer: could not bind a loopback port");
    // The library listens with a backlog of 5: more clients connecting at once
    // lose their SYN and wait a second to send it again.
    sockets::raiseListenBacklog(port_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the loop runs: a test that never connects
    // would otherwise end before it and wait for the loop forever.
    while (!server_.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a waiter between testing the flag and going to sleep cannot
        // miss the notification below. This has to come before the join, because the listening
        // thread ends only after the connection threads have, and a handler still waiting would
        // block that forever.
        stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    // Idle kept-alive connections would otherwise hold the server's threads
    // until their keep-alive time-out ends.
    sockets::shutDownAllOnPort(port_);
    thread_.join();
}

std::string HttpsServer::url() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

void HttpsServer::handle(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard lock(mutex_);
    // A second call for the same method and path replaces the handler. A request already being
    // answered goes on with the copy that route gave it.
    routes_[{method, path}] = std::move(handler);
}

HttpsServer::Handler HttpsServer::route(const std::string& method, const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const Handler* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [key, handler] : routes_) {
        const auto& [m, p] = key;
        if (m != method)
            continue;
        if (p == path)
            return handler;
        bool prefix = !p.empty() && p.back() == '*' && path.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0;
        if (prefix && p.size() > bestLength) {
            best = &handler;
            bestLength = p.size();
        }
    }
    return best ? *best : Handler{};
}

bool HttpsServer::stalls(const httplib::Request& req) const
{
    // Stalled paths match exactly, without the '*' prefixes of routes. Stalling GET also stalls
    // HEAD for that path.
    std::lock_guard lock(mutex_);
    return stalls_.count({req.method, req.path}) > 0 || (req.method == "HEAD" && stalls_.count({"GET", req.path}) > 0);
}

// POST bodies are read here rather than by the library, so that a stalled
// route can leave an upload unread.
void HttpsServer::dispatchWithBody(
    const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    // Returning before the reader is used is what leaves the upload unread; dispatch then logs the
    // request with an empty body and blocks.
    if (stalls(req))
        return dispatch(req, res);
    httplib::Request full = req;
    reader([&full](const char* data, std::size_t length) {
        full.body.append(data, length);
        return true;
    });
    // The body went through the reader, so the form fields have to be parsed here for handlers to
    // find them in params. Testing only the start of the value also accepts one followed by ";
    // charset=UTF-8".
    if (full.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        httplib::detail::parse_query_text(full.body, full.params);
    dispatch(full, res);
}

void HttpsServer::dispatch(const httplib::Request& req, httplib::Response& res)
{
    {
        // Logged before anything can block, so a test can see a stalled request in requests()
        // while it hangs. The lock ends with this block because stalls and route take the same
        // mutex, which is not recursive.
        std::lock_guard lock(mutex_);
        log_.push_back(record(req));
    }
    if (stalls(req)) {
        waitForStop();
        res.status = 503;
        return;
    }
    // A HEAD route of its own, even a prefix one, goes before the GET route for the path.
    Handler handler = route(req.method, req.path);
    if (!handler && req.method == "HEAD")
        handler = route("GET", req.path);
    if (!handler) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
    }
    handler(req, res);
}

namespace {

// Answers with `body`; with `ranges`, a GET for a byte range gets 206 and
// that range (the library cuts it and writes Content-Range when the status is
// left to it), or 416 when it lies past the end.
void answer(const httplib::Request& req, httplib::Response& res, int status, const std::string& body,
    const std::string& contentType, bool ranges)
{
    if (!(ranges && status == 200 && !req.ranges.empty()))
        res.status = status;
    res.set_content(body, contentType.c_str());
}

} // namespace

void HttpsServer::serve(const std::string& path, int status, std::string body, Headers headers, std::string contentType)
{
    // The lambda holds copies of the body and headers, since it runs long after this call has
    // returned.
    handle("GET", path, [=](const httplib::Request& req, httplib::Response& res) {
        for (const auto& [name, value] : headers)
            res.set_header(name.c_str(), value);
        answer(req, res, status, body, contentType, true);
    });
}

void HttpsServer::serveIgnoringRange(const std::string& path, std::string body, Headers headers)
{
    handle("GET", path, [=](const httplib::Request&, httplib::Response& res) {
        for (const auto& [name, value] : headers)
            res.set_header(name.c_str(), value);
        // Without a declared length: the library then leaves a Range header unanswered.
        res.status = 200;
        res.set_chunked_content_provider(
            "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                // The offset counts the bytes sent so far. A body of 100000 bytes goes out as
                // 65536 and then 34464, and the third call, at offset 100000, ends the response.
                if (offset < body.size())
                    sink.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 64 * 1024));
                else
                    sink.done();
                return true;
            });
    });
}

void HttpsServer::dropOnceAfter(const std::string& path, std::string body, std::size_t cut, Headers headers)
{
    // Shared because route hands out copies of the handler, and a flag stored in the lambda itself
    // would be separate in each copy.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    handle("GET", path, [=](const httplib::Request& req, httplib::Response& res) {
        for (const auto& [name, value] : headers)
            res.set_header(name.c_str(), value);
        // exchange returns the old value, so just one GET takes the dropping path even if several
        // arrive together. A HEAD is tested first and leaves the flag alone.
        if (req.method != "GET" || dropped->exchange(true)) {
            answer(req, res, 200, body, "application/octet-stream", true);
            return;
        }
        // The full length is declared although only `cut` bytes follow, and `cut` must not exceed
        // it. With 1000 bytes and a cut of 400, the client misses 600, which a later GET with
        // "bytes=400-" receives.
        res.set_content_provider(
            body.size(), "application/octet-stream", [=](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write(body.data(), cut);
                return false; // closes the connection
            });
    });
}

void HttpsServer::redirect(const std::string& path, const std::string& location, int status)
{
    handle("GET", path, [=](const httplib::Request&, httplib::Response& res) { res.set_redirect(location, status); });
}

void HttpsServer::waitForStop()
{
    std::unique_lock lock(mutex_);
    // Returns at once if the server is already stopping, as the flag is tested before the first
    // wait.
    stopped_.wait(lock, [this] { return stopping_; });
}

void HttpsServer::stall(const std::string& path, const std::string& method)
{
    std::lock_guard lock(mutex_);
    stalls_.insert({method, path});
}

void HttpsServer::stallBody(const std::string& path, std::string prefix, std::size_t declaredLength)
{
    // Capturing `this` works because the destructor joins the threads that run handlers before the
    // members go away.
    handle("GET", path, [=, this](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            declaredLength, "application/octet-stream", [=, this](std::size_t, std::size_t, httplib::DataSink& sink) {
                if (!prefix.empty())
                    sink.write(prefix.data(), prefix.size());
                waitForStop();
                return false;
            });
    });
}

void HttpsServer::trickle(
    const std::string& path, std::string body, std::size_t piece, std::chrono::milliseconds interval)
{
    handle("GET", path, [=, this](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
            [=, this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                {
                    std::unique_lock lock(mutex_);
                    // wait_for returns the flag: false after a full interval, which lets the next
                    // piece go, and true as soon as the server stops. The first piece is delayed
                    // too. The lock is released before the write, which may block.
                    if (stopped_.wait_for(lock, interval, [this] { return stopping_; }))
                        return false;
                }
                // `length` is what remains, so 10 bytes in pieces of 4 go out as 4, 4 and 2.
                return sink.write(body.data() + offset, std::min(piece, length));
            });
    });
}

void HttpsServer::dropAfter(const std::string& path, std::string body, std::size_t declaredLength)
{
    handle("GET", path, [=](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            declaredLength, "application/octet-stream", [=](std::size_t, std::size_t, httplib::DataSink& sink) {
                // With an empty body, the client gets the headers and then the end of the
                // connection.
                if (!body.empty())
                    sink.write(body.data(), body.size());
                return false; // closes the connection
            });
    });
}

void HttpsServer::hangUp(const std::string& path, const std::string& method)
{
    // Shuts the socket down beneath TLS, so the response the library tries to write after the
    // handler returns cannot reach the client.
    handle(
        method, path, [](const httplib::Request& req, httplib::Response&) { sockets::shutDown(SSL_get_fd(req.ssl)); });
}

namespace {

// Sends `prefix`, then an application-data record header with a body that fails decryption.
void sendCorruptTls(int fd, const std::string& prefix, httplib::DataSink& sink)
{
    if (!prefix.empty())
        sink.write(prefix.data(), prefix.size());
    // The literal is in two parts because a hex escape takes in every hex digit after it: joined,
    // the digits of the body would become part of the last header byte.
    static const char garbage[] = "\x17\x03\x03\x00\x20"
                                  "0123456789abcdef0123456789abcdef";
    // Goes around the TLS layer, unlike the prefix above, which is properly encrypted. The size
    // leaves out the literal's terminating zero.
    sockets::sendRaw(fd, garbage, sizeof garbage - 1);
}

} // namespace

void HttpsServer::corruptTls(const std::string& path, std::string prefix, std::size_t declaredLength)
{
    handle("GET", path, [=](const httplib::Request& req, httplib::Response& res) {
        int fd = SSL_get_fd(req.ssl);
        res.set_content_provider(
            declaredLength, "application/octet-stream", [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The offset is capped because substr throws past the end. With a prefix of 100
                // bytes, a range from 40 sends the last 60, and one from 150 sends just the
                // corrupt record.
                sendCorruptTls(fd, prefix.substr(std::min(offset, prefix.size())), sink); // a range: its part of it
                return false;
            });
    });
}

void HttpsServer::corruptTlsThenServe(const std::string& path, std::size_t times, std::string prefix, std::string body)
{
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    handle("GET", path, [=](const httplib::Request& req, httplib::Response& res) {
        // fetch_add returns the count before this request: with `times` 2, the GETs that see 0 and
        // 1 are corrupted and the one that sees 2 is served. HEAD requests are not counted.
        if (req.method != "GET" || served->fetch_add(1) >= times) {
            res.set_content(body, "application/octet-stream");
            return;
        }
        int fd = SSL_get_fd(req.ssl);
        res.set_content_provider(
            body.size(), "application/octet-stream", [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                sendCorruptTls(fd, prefix.substr(std::min(offset, prefix.size())), sink);
                return false;
            });
    });
}

void HttpsServer::endlessBody(const std::string& path, std::function<PieceSource()> start)
{
    handle("GET", path, [=, this](const httplib::Request&, httplib::Response& res) {
        // start() runs once per request, as the lambda is made, so simultaneous downloads do not
        // share a source.
        res.set_chunked_content_provider(
            "application/octet-stream", [this, next = start()](std::size_t, httplib::DataSink& sink) {
                const std::string piece = next();
                // The stop flag is tested for each piece, since nothing else on this side would
                // end the loop and let the destructor's join return.
                return !stopping() && sink.write(piece.data(), piece.size());
            });
    });
}

bool HttpsServer::stopping() const
{
    // Takes the mutex itself, so it must not be called with the mutex held.
    std::lock_guard lock(mutex_);
    return stopping_;
}

std::vector<RecordedRequest> HttpsServer::requests() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, which stays unchanged while further requests arrive.
    return log_;
}

std::size_t HttpsServer::requestCount(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return std::count_if(log_.begin(), log_.end(), [&](const RecordedRequest& r) { return r.path == path; });
}

void HttpsServer::resumeByTicketsOnly()
{
    // A connection takes these settings from the context when it is made, so call this before the
    // client connects. Tickets still work without the cache because they carry the session state
    // themselves.
    SSL_CTX* context = server_.ssl_context();
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
}

std::size_t HttpsServer::connectionCount() const
{
    std::lock_guard lock(mutex_);
    // Counts distinct client ports: requests from 50001, 50001 and 50002 make two connections. One
    // that never sent a complete request is not in the log and so not counted.
    std::set<int> ports;
    for (const auto& r : log_)
        ports.insert(r.remotePort);
    return ports.size();
}

void HttpsServer::clearRequests()
{
    std::lock_guard lock(mutex_);
    // Also restarts connectionCount; a connection still open counts again with its next request.
    log_.clear();
}

std::string HttpsServer::silentUrl()
{
    // Reserved on the first call and shared by all later ones in the process.
    static const int port = sockets::reserveLoopbackPort(true); // TCP handshakes complete; nobody speaks TLS
    return "https://127.0.0.1:" + std::to_string(port);
}

// A socket bound but never listening refuses connections.
std::string HttpsServer::refusingUrl()
{
    static const int port = sockets::reserveLoopbackPort(false);
    return "https://127.0.0.1:" + std::to_string(port);
}

} // namespace wlk::test
