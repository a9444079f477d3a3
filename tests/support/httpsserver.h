#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wlk::test {

// One request as the server saw it.
struct RecordedRequest {
    std::string method; // "GET", "HEAD", "POST", ...
    std::string path; // without the query, e.g. "/api/login"
    std::string target; // as sent, e.g. "/api/login?format=json"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int remotePort = 0; // tells the client's connections apart

    // Value of the first header of that name (case-insensitive), "" when absent.
    std::string header(const std::string& name) const;
};

// An HTTPS server on 127.0.0.1 with an ephemeral port, running on its own
// threads until destroyed. Its certificate comes from testCA() (testca.h).
//
//   wlk::test::HttpsServer server;
//   server.serve("/content/patchmanifest.txt", 200, R"({"files": {}})");
//   server.handle("POST", "/api/login", [](const httplib::Request& req, httplib::Response& res) {
//       res.set_content(R"({"success": "true"})", "application/json");
//   });
//   options.caBundle = wlk::test::testCA().caFile;
//   client.get(server.url() + "/content/patchmanifest.txt");
//   EXPECT_EQ(server.requests().at(0).header("User-Agent"), "...");
//
// Routes match the path exactly, or by prefix when the route ends in '*'
// ("/patches/*"). A GET route also answers HEAD (headers only). An unrouted
// request gets 404 "Not Found". Routes may be added while the server runs.
// Fault modes (stall, stallBody, dropAfter, hangUp, corruptTls) simulate broken
// servers; blocked handlers are released when the server is destroyed.
class HttpsServer {
public:
    enum class Identity {
        Trusted, // certificate signed by testCA().caFile
        Untrusted, // certificate signed by a root no client trusts
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit HttpsServer(Identity identity = Identity::Trusted);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url() const; // "https://127.0.0.1:PORT", no trailing slash
    int port() const { return port_; }

    // A handler for one method ("GET", "POST", "HEAD", ...) and path.
    void handle(const std::string& method, const std::string& path, Handler handler);
    // GET (and HEAD) of `path` answers with this status, body and headers;
    // with status 200, a GET for one byte range ("Range: bytes=N-") gets 206
    // and that range, or 416 when it lies past the end.
    void serve(const std::string& path, int status, std::string body, Headers headers = {},
        std::string contentType = "application/octet-stream");
    // Like serve with status 200, but a Range header is ignored: the whole body
    // comes, chunked, without a declared length.
    void serveIgnoringRange(const std::string& path, std::string body, Headers headers = {});
    // The first GET (not HEAD) sends the headers (declaring the whole body) and the first
    // `cut` bytes of `body`, then drops the connection; later GETs are served
    // as by serve, ranges included.
    void dropOnceAfter(const std::string& path, std::string body, std::size_t cut, Headers headers = {});
    // GET of `path` answers with a redirect to `location`.
    void redirect(const std::string& path, const std::string& location, int status = 302);

    // Reads the request line and headers, then neither reads the body nor answers.
    void stall(const std::string& path, const std::string& method = "GET");
    // Sends the headers (declaring `declaredLength` body bytes) and `prefix`, then nothing more.
    void stallBody(const std::string& path, std::string prefix, std::size_t declaredLength);
    // Sends the headers (declaring the length of `body`), then `piece` bytes of `body` every `interval`.
    void trickle(const std::string& path, std::string body, std::size_t piece, std::chrono::milliseconds interval);
    // Sends the headers (declaring `declaredLength` body bytes) and `body`, then drops the connection.
    void dropAfter(const std::string& path, std::string body, std::size_t declaredLength);
    // Reads the request, then closes the connection without answering.
    void hangUp(const std::string& path, const std::string& method = "GET");
    // Sends the headers and `prefix` properly, then bytes that are no TLS record, then closes.
    void corruptTls(const std::string& path, std::string prefix, std::size_t declaredLength);
    // Like corruptTls for the first `times` GETs; later GETs are answered with 200 and `body`.
    void corruptTlsThenServe(const std::string& path, std::size_t times, std::string prefix, std::string body);
    // A body without a declared length that never ends: each GET calls `start`
    // for its own source and sends what that gives, piece after piece, until
    // the client goes away or the server stops.
    using PieceSource = std::function<std::string()>;
    void endlessBody(const std::string& path, std::function<PieceSource()> start);

    // TLS 1.2 at most and no session cache on this side, as nginx serves by
    // default: a client resumes a session only with the ticket it was given.
    void resumeByTicketsOnly();

    std::vector<RecordedRequest> requests() const;
    // Requests seen for one path (query ignored).
    std::size_t requestCount(const std::string& path) const;
    // Distinct client connections among the recorded requests.
    std::size_t connectionCount() const;
    void clearRequests();

    // An https URL of a loopback port where nothing listens: connections are refused.
    static std::string refusingUrl();
    // An https URL of a loopback port that takes connections but never answers,
    // not even the TLS handshake (for connect time-outs).
    static std::string silentUrl();

private:
    void dispatch(const httplib::Request& req, httplib::Response& res);
    void dispatchWithBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    bool stalls(const httplib::Request& req) const;
    Handler route(const std::string& method, const std::string& path) const;
    void waitForStop();
    bool stopping() const;

    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::set<std::pair<std::string, std::string>> stalls_;
    std::vector<RecordedRequest> log_;
};

} // namespace wlk::test
