#include "patcher/headprober.h"

#include "patcher/errors.h"
#include "patcher/mirrorset.h"
#include "patcher/transport.h"
#include "patcher/urls.h"

#include <algorithm>
#include <memory>

namespace wlk::patcher {

HeadProber::HeadProber(Transport& transport, const MirrorSet& mirrors, std::vector<Planned> plan, unsigned inFlight)
    : transport_(transport)
    , mirrors_(mirrors)
    , plan_(std::move(plan))
    , probes_(plan_.size())
    , inFlight_(std::max(1u, inFlight))
    , pool_(unsigned(std::min<std::size_t>(inFlight_, plan_.size())), "Probe-")
{
}

HeadProber::~HeadProber()
{
    stopping_ = true; // a batch sends no more of its probes
    pool_.cancelPending();
    pool_.join();
}

void HeadProber::begin(const std::string& name)
{
    std::size_t index = next_;
    while (index < plan_.size() && plan_[index].name != name)
        ++index;
    if (index == plan_.size()) {
        current_ = plan_.size(); // not in the plan: nothing prepared, the window stays
        return;
    }
    while (released_ < index)
        probes_[released_++].reset();
    current_ = index;
    next_ = index + 1;
    // Probes are prepared well ahead of the file being built, so that the
    // pool's threads rarely run out of them; request() bounds those in
    // flight. Waking a pool thread costs this thread about as much as
    // building a file: while the answers come before they are wanted, the
    // window is refilled `inFlight` probes at a time, and each probe of a
    // batch wakes the thread of the next one.
    const std::size_t window = std::min(plan_.size(), index + kLookAhead * inFlight_);
    if (sent_ < window && (!answered(index) || window - sent_ >= inFlight_)) {
        auto batch = std::make_shared<std::vector<Send>>();
        while (sent_ < window)
            if (auto probe = prepare(sent_++))
                batch->push_back(std::move(*probe));
        if (!batch->empty())
            launch(std::move(batch), 0);
    }
}

bool HeadProber::answered(std::size_t index) const
{
    return probes_[index] && probes_[index]->answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

platform::HttpResponse HeadProber::head(const std::string& url)
{
    if (current_ < probes_.size() && probes_[current_] && !probes_[current_]->used && probes_[current_]->url == url) {
        Probe& probe = *probes_[current_];
        probe.used = true;
        try {
            return probe.answer.get();
        } catch (const NotSent&) {
            // asked now, as if it had never been prepared
        }
    }
    return request(url);
}

platform::HttpResponse HeadProber::request(const std::string& url)
{
    {
        std::unique_lock lock(mutex_);
        placeFreed_.wait(lock, [this] { return busy_ < inFlight_; });
        ++busy_;
    }
    struct Leave {
        HeadProber& prober;
        ~Leave()
        {
            {
                std::lock_guard lock(prober.mutex_);
                --prober.busy_;
            }
            prober.placeFreed_.notify_one();
        }
    } leave{*this};
    return transport_.head(url);
}

// The first mirror of the list as it stands that no prepared probe failed on:
// where the file will most likely be asked.
std::optional<std::string> HeadProber::likelyMirror()
{
    std::vector<std::string> mirrors;
    try {
        mirrors = mirrors_.snapshot();
    } catch (const PatcherError&) {
        return std::nullopt; // a defective list fails the file itself, when it is built
    }
    std::lock_guard lock(mutex_);
    for (const auto& mirror : mirrors)
        if (!failing_.count(mirror))
            return mirror;
    return std::nullopt;
}

std::optional<HeadProber::Send> HeadProber::prepare(std::size_t index)
{
    const auto mirror = likelyMirror();
    if (!mirror)
        return std::nullopt;
    std::string url;
    try {
        url = resolveUrl(*mirror, plan_[index].download);
    } catch (const PatcherError&) {
        return std::nullopt; // the file fails on this when it is built
    }
    auto answer = std::make_shared<std::promise<platform::HttpResponse>>();
    probes_[index] = Probe{url, answer->get_future()};
    return Send{std::move(url), *mirror, std::move(answer)};
}

void HeadProber::launch(std::shared_ptr<std::vector<Send>> batch, std::size_t at)
{
    pool_.submit([this, batch, at] {
        if (stopping_)
            return;
        if (at + 1 < batch->size())
            launch(batch, at + 1);
        ask((*batch)[at]);
    });
}

void HeadProber::ask(Send& probe)
{
    {
        // Prepared before its mirror failed another probe: not sent, so that a
        // mirror that does not answer costs one round of time-outs, not one
        // for each batch prepared for it.
        std::lock_guard lock(mutex_);
        if (failing_.count(probe.mirror)) {
            probe.answer->set_exception(std::make_exception_ptr(NotSent{}));
            return;
        }
    }
    try {
        probe.answer->set_value(request(probe.url));
    } catch (const platform::TransportError&) {
        {
            std::lock_guard lock(mutex_);
            failing_.insert(probe.mirror);
        }
        probe.answer->set_exception(std::current_exception());
    } catch (...) {
        probe.answer->set_exception(std::current_exception());
    }
}

} // namespace wlk::patcher
