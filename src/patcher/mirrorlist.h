#pragma once

#include "platform/httpclient.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wlk::patcher {

// The mirror list as a source gave it: the mirrors' URLs in order of
// preference, or, for JSON that is not an array of strings, why it cannot
// serve. Such a list is accepted when fetched and fails on its first use.
struct MirrorList {
    std::vector<std::string> mirrors;
    std::optional<std::string> defect;
};

MirrorList mirrorListOf(const nlohmann::json& list);

// GETs sent at once, each on a thread of its own, with their answers (or
// failures) given in the order of the URLs. A request still running when its
// answer is no longer wanted goes on, so a source that stalls holds up only
// whoever waits for its answer; but none outlives this object: destroying it
// stops them (the client's abortWhen must ask stopRequested()) and waits for
// their threads, which would otherwise still be inside the network library
// while the process ends.
class ConcurrentGets {
public:
    ConcurrentGets() = default;
    ~ConcurrentGets();
    ConcurrentGets(const ConcurrentGets&) = delete;
    ConcurrentGets& operator=(const ConcurrentGets&) = delete;

    // For the client's HttpOptions::abortWhen: true once this is destroyed.
    std::function<bool()> stopRequested() const;

    std::vector<std::future<platform::HttpResponse>> get(
        std::shared_ptr<platform::HttpClient> client, const std::vector<std::string>& urls);

private:
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> threads_;
};

} // namespace wlk::patcher
