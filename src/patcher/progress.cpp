#include "patcher/progress.h"

#include "core/localizer.h"
#include "patcher/clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wlk::patcher {
namespace {

constexpr double kProgressInterval = 0.5;

} // namespace

int progressPercentage(std::uint64_t received, std::uint64_t totalSize, std::size_t done, std::size_t files)
{
    // Nothing to download by size (every probe said 0 bytes): count files instead.
    const double fraction = totalSize > 0 ? double(received) / double(totalSize)
        : files == 0                      ? 1.0
                                          : double(done) / double(files);
    // The default rounding mode rounds halves to the even neighbour. A server
    // that sends far more than it announced must not overflow the cast.
    const double percent = std::nearbyint(fraction * 100);
    return static_cast<int>(std::min(percent, double(std::numeric_limits<int>::max())));
}

Progress::Progress(LauncherToGuiQueue& output, const Clock& clock)
    : output_(output)
    , clock_(clock)
{
}

void Progress::setFiles(std::uint64_t totalSize, std::size_t files)
{
    totalSize_ = totalSize;
    files_ = files;
}

void Progress::restart()
{
    std::lock_guard lock(mutex_);
    filesDone_ = 0;
    speeds_.clear();
    lastSpeedUpdate_ = 0;
}

void Progress::fileDone()
{
    {
        std::lock_guard lock(mutex_);
        ++filesDone_;
    }
    post(true);
}

void Progress::post(bool flush)
{
    if (flush)
        while (output_.get_nowait()) { }
    double speed = 0;
    std::size_t done = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, rate] : speeds_)
            speed += rate;
        done = filesDone_;
    }
    speed /= 1048576.0;
    const std::uint64_t received = received_.load(std::memory_order_relaxed);
    output_.put(Message::of(messagetypes::LAUNCHER_PROGRESS, progressPercentage(received, totalSize_, done, files_),
        localizer::format(localizer::GUI_PatchProgress, done, files_, speed)));
}

void Progress::reportSpeed(const std::string& fileName, double speed)
{
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        speeds_[fileName] = speed;
        const double reading = clock_.now();
        if (reading - lastSpeedUpdate_ >= kProgressInterval) {
            lastSpeedUpdate_ = reading;
            due = true;
        }
    }
    if (due)
        post();
}

void Progress::addReceived(std::int64_t bytes)
{
    // Unsigned arithmetic wraps: adding the two's complement takes a step back.
    received_.fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
}

void Progress::removeSpeed(const std::string& fileName)
{
    {
        std::lock_guard lock(mutex_);
        speeds_.erase(fileName);
    }
    post();
}

} // namespace wlk::patcher
