#pragma once

#include "patcher/threadpool.h"
#include "platform/httpclient.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wlk::patcher {

class MirrorSet;
class Transport;

// Sends the managed files' HEAD probes ahead of time, at most `inFlight` at
// once (the file being built, when it asks the network itself, among them),
// so that building the files costs about one round trip per `inFlight` files
// instead of one per file.
//
// The files are still built one after the other in manifest order, and each
// acts on its answers as it always did: a prepared answer is handed out only
// when the file being built asks for the very URL it was prepared for, and
// only once; any other request goes to the network at that moment. So a file
// whose prepared mirror was removed by an earlier file's failure is asked
// again on its next mirror, and logs, removals and failures stay those of
// the one-after-the-other order. Only on failure paths may the mirrors see a
// few HEAD requests that this order would not have sent.
class HeadProber {
public:
    // A file to be built: its manifest name and its download name.
    struct Planned {
        std::string name;
        std::string download;
    };

    // `plan` names the files to be built, in the order they will be built.
    HeadProber(Transport& transport, const MirrorSet& mirrors, std::vector<Planned> plan, unsigned inFlight);
    // Drops the probes not yet sent and waits for those still running.
    ~HeadProber();
    HeadProber(const HeadProber&) = delete;
    HeadProber& operator=(const HeadProber&) = delete;

    // The file of that manifest name is being built now. A file the plan
    // does not have in that place is simply asked on the network.
    void begin(const std::string& name);
    // HEAD of `url` for the file being built.
    platform::HttpResponse head(const std::string& url);

private:
    struct Probe {
        std::string url;
        std::future<platform::HttpResponse> answer;
        bool used = false;
    };

    // A probe prepared for sending: its request and where its answer goes.
    struct Send {
        std::string url;
        std::string mirror;
        std::shared_ptr<std::promise<platform::HttpResponse>> answer;
    };

    // Whether the probe of the plan's file `index` was sent and has its answer.
    bool answered(std::size_t index) const;
    // The probe of the plan's file `index`, noted as sent; nothing when no mirror can be asked.
    std::optional<Send> prepare(std::size_t index);
    // Sends the probes of `batch` from `at` on: each wakes the thread of the next.
    void launch(std::shared_ptr<std::vector<Send>> batch, std::size_t at);
    void ask(Send& probe);
    // HEAD of `url` once fewer than `inFlight` requests are out, the file being built's own among them.
    platform::HttpResponse request(const std::string& url);
    // What a probe not sent holds in place of its answer.
    struct NotSent { };
    std::optional<std::string> likelyMirror();

    Transport& transport_;
    const MirrorSet& mirrors_;
    std::vector<Planned> plan_;
    std::vector<std::optional<Probe>> probes_;
    // Probes are prepared for the files up to this many times `inFlight` ahead of the one being built.
    static constexpr std::size_t kLookAhead = 4;
    unsigned inFlight_;
    std::size_t current_ = 0; // the plan's file being built; past the end when none
    std::size_t next_ = 0; // where the next file is looked for in the plan
    std::size_t released_ = 0; // probes before this one are dropped
    std::size_t sent_ = 0;
    std::mutex mutex_;
    std::condition_variable placeFreed_;
    unsigned busy_ = 0; // requests out
    std::set<std::string> failing_; // mirrors a prepared probe could not reach
    std::atomic<bool> stopping_{false};
    ThreadPool pool_;
};

} // namespace wlk::patcher
