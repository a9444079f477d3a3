#pragma once

#include "core/messagetypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace wlk::patcher {

class Clock;

// The progress bar's value: the bytes received against the bytes to fetch,
// rounded half to even and never clamped; by files done when there is nothing
// to fetch by size.
int progressPercentage(std::uint64_t received, std::uint64_t totalSize, std::size_t done, std::size_t files);

// Where a download tells how fast it goes.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // The current rate of the download of `fileName`, in bytes a second.
    virtual void reportSpeed(const std::string& fileName, double speed) = 0;
    // That download has ended.
    virtual void removeSpeed(const std::string& fileName) = 0;
    // A file's count of bytes received moved by `bytes` (back, when it starts over).
    virtual void addReceived(std::int64_t bytes) = 0;
};

// The progress line of a run on the window's queue: files done, the bar's
// value and the summed rate of the downloads, posted at most every half
// second while rates come in, and at once when a file is done.
class Progress : public ProgressSink {
public:
    Progress(LauncherToGuiQueue& output, const Clock& clock);

    // The files of the run: the bytes they have to fetch, and how many they are.
    void setFiles(std::uint64_t totalSize, std::size_t files);
    // A run begins: no file done, no rate.
    void restart();
    // A file is done: the messages still waiting go, and the line is posted.
    void fileDone();
    // Posts the line; `flush` first drops the messages still waiting.
    void post(bool flush = false);
    void reportSpeed(const std::string& fileName, double speed) override;
    void removeSpeed(const std::string& fileName) override;
    void addReceived(std::int64_t bytes) override;

private:
    LauncherToGuiQueue& output_;
    const Clock& clock_;
    // What the files have received, summed as it comes: summing the files at
    // each line would cost every file's line a look at every file.
    std::atomic<std::uint64_t> received_{0};
    std::uint64_t totalSize_ = 0;
    std::size_t files_ = 0;
    std::mutex mutex_;
    std::size_t filesDone_ = 0;
    std::map<std::string, double> speeds_;
    double lastSpeedUpdate_ = 0;
};

} // namespace wlk::patcher
