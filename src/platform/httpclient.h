#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wlk::platform {

// A request failed on the network: one of the two below.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exchange itself failed: no connection, handshake or certificate failure,
// time-out, broken connection, or an answer that is not HTTP.
class TransportError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// The TLS layer failed after the handshake, while a body was being read: the
// TLS library rejected a record (bad MAC, unexpected message, alert) after the
// response headers were in. A reset or a truncated connection is a
// TransportError instead.
class TlsError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string reason; // reason phrase of the status line, e.g. "Not Found"
    HttpHeaders headers; // in the order received; names as sent by the server
    std::string body; // empty for HEAD and for streamed GETs
    bool bodyCut = false; // the body grew past HttpOptions::maxBodyBytes: reading stopped there

    // First header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpOptions {
    std::string baseUrl; // prepended to request paths that start with "/"
    std::string userAgent; // sent as "User-Agent" on every request
    std::string caBundle; // PEM file of the only trusted roots; required: without one every
                          // request fails. Verification is never turned off
    // Read and write time-outs (zero: none) count from the
    // last byte that moved, not from the start of the request.
    std::chrono::milliseconds connectTimeout{30'000}; // TCP connect and TLS handshake
    std::chrono::milliseconds readTimeout{60'000}; // no response byte received for this long
    std::chrono::milliseconds writeTimeout{15'000}; // no request byte sent for this long
    // A transfer that moves fewer than lowSpeedBytes bytes a second over
    // lowSpeedTime (zero bytes: no such limit) fails as a time-out: a
    // trickle counts as a stall.
    long lowSpeedBytes = 0;
    std::chrono::seconds lowSpeedTime{60};
    bool followRedirects = false;
    // A body longer than this (zero: no limit) is not read further: the
    // transfer stops and the response comes back with bodyCut set. Streamed
    // GETs are not limited.
    std::size_t maxBodyBytes = 0;
    // Asked several times a second while a request runs (in every phase,
    // connecting included); once it answers true the request stops and
    // throws TransportError ("... aborted"). For a caller that must be able to
    // give up at any moment, or that keeps its own deadline.
    std::function<bool()> abortWhen;
};

// Called for each body chunk as it arrives, with the number of body bytes
// received so far (this chunk included, counted as sent on the wire).
using ChunkHandler = std::function<void(std::string_view chunk, std::uint64_t received)>;
// Called once with the final response's status line and headers, before its
// first body chunk (not at all when the body is empty).
using ResponseStartHandler = std::function<void(const HttpResponse& response)>;

// HTTP/1.1 client on libcurl. Safe to use from several threads at once: each
// request borrows an easy handle from a small pool, so kept-alive connections
// are reused without being shared between concurrent requests. Proxy settings
// from the environment are ignored. Every status code is a response; failures
// of the exchange itself throw TransportError or TlsError, whose message names
// the method, the URL and libcurl's reason (never a request body). The client
// must outlive the requests running on it.
class HttpClient {
public:
    explicit HttpClient(HttpOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse get(const std::string& url, const HttpHeaders& headers = {});
    HttpResponse head(const std::string& url, const HttpHeaders& headers = {});
    HttpResponse postForm(const std::string& url, const FormFields& fields, const HttpHeaders& headers = {});
    // The body goes to onChunk instead of the response. An exception thrown
    // by onChunk aborts the transfer and propagates unchanged.
    // An exception thrown by onStart aborts the transfer the same way.
    HttpResponse getStreamed(const std::string& url, const ChunkHandler& onChunk, const HttpHeaders& headers = {},
        const ResponseStartHandler& onStart = {});

    // Drops every pooled connection; later requests throw TransportError.
    void close();
    bool isOpen() const;

    const HttpOptions& options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wlk::platform
