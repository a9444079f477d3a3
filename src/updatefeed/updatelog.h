#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace wlk::updatefeed {

// The update check's own log: one line per event, appended to a fixed file,
// in the launcher's record format with the logger name "UpdateFeed":
//   2027-01-03T12:34:56+0100,7 UpdateFeed ERROR Update 1.5.11 refused: ...
// A file grown past 256 KiB is moved to "<name>.old" (replacing an older
// one) before the next line. Writing never fails loudly: a line that cannot
// be written is lost.
class UpdateLog {
public:
    explicit UpdateLog(std::filesystem::path file);

    void info(const std::string& message);
    void error(const std::string& message);

    const std::filesystem::path& file() const { return file_; }

private:
    void write(const char* level, const std::string& message);

    std::filesystem::path file_;
    std::mutex mutex_;
};

// `url` without its query and fragment: what a log line may show of it.
std::string withoutQuery(const std::string& url);

} // namespace wlk::updatefeed
