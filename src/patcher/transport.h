#pragma once

#include "platform/httpclient.h"

#include <memory>
#include <string>

namespace wlk::patcher {

// What the downloads and probes of the patcher ask of the network: a HEAD
// for a file's length and a GET whose body is handed on as it arrives.
// Failures of the exchange throw platform::TransportError or TlsError, as
// platform::HttpClient's do.
class Transport {
public:
    virtual ~Transport() = default;
    virtual platform::HttpResponse head(const std::string& url) = 0;
    virtual platform::HttpResponse getStreamed(const std::string& url, const platform::ChunkHandler& onChunk,
        const platform::HttpHeaders& headers, const platform::ResponseStartHandler& onStart)
        = 0;
};

// Over HTTP and HTTPS, by the patcher's client.
class HttpTransport : public Transport {
public:
    explicit HttpTransport(std::shared_ptr<platform::HttpClient> client)
        : client_(std::move(client))
    {
    }
    platform::HttpResponse head(const std::string& url) override { return client_->head(url); }
    platform::HttpResponse getStreamed(const std::string& url, const platform::ChunkHandler& onChunk,
        const platform::HttpHeaders& headers, const platform::ResponseStartHandler& onStart) override
    {
        return client_->getStreamed(url, onChunk, headers, onStart);
    }

private:
    std::shared_ptr<platform::HttpClient> client_;
};

} // namespace wlk::patcher
