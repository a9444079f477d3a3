#include "patcher/mirrorlist.h"

#include "platform/system.h"

#include <algorithm>
#include <thread>

namespace wlk::patcher {

MirrorList mirrorListOf(const nlohmann::json& list)
{
    if (list.is_array() && std::all_of(list.begin(), list.end(), [](const auto& m) { return m.is_string(); }))
        return {list.get<std::vector<std::string>>(), std::nullopt};
    return {{}, "The mirror list is not a JSON array of strings: " + list.dump()};
}

ConcurrentGets::~ConcurrentGets()
{
    stopping_->store(true);
    for (std::thread& thread : threads_)
        thread.join();
}

std::function<bool()> ConcurrentGets::stopRequested() const
{
    return [stopping = stopping_] { return stopping->load(); };
}

std::vector<std::future<platform::HttpResponse>> ConcurrentGets::get(
    std::shared_ptr<platform::HttpClient> client, const std::vector<std::string>& urls)
{
    std::vector<std::future<platform::HttpResponse>> answers;
    for (const std::string& url : urls) {
        std::promise<platform::HttpResponse> answer;
        answers.push_back(answer.get_future());
        // A future of a promise, unlike one of std::async, never waits for
        // its thread: an answer nobody wants is dropped when it comes.
        threads_.emplace_back([client, url, answer = std::move(answer)]() mutable {
            platform::setCurrentThreadName("Mirror-Source");
            try {
                answer.set_value(client->get(url));
            } catch (...) {
                answer.set_exception(std::current_exception());
            }
        });
    }
    return answers;
}

} // namespace wlk::patcher
