#pragma once

#include "platform/httpclient.h"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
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

// Sends a GET for each URL at once, each on a thread of its own, and gives
// their answers (or failures) in the order of the URLs. A request that is
// still running when its answer is no longer wanted goes on to its end on
// its own thread and keeps `client` alive until then, so a source that
// stalls holds up only whoever waits for its answer.
std::vector<std::future<platform::HttpResponse>> getAtOnce(
    std::shared_ptr<platform::HttpClient> client, const std::vector<std::string>& urls);

} // namespace wlk::patcher
