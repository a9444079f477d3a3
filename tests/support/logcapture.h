#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wlk::test {

// Collects every log record written while it lives, as formatted lines.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whole records, each without its trailing line break; a record with
    // failure details spans several lines.
    std::vector<std::string> records() const;
    // Records as "<logger> <LEVEL> <message>", without the time stamp.
    std::vector<std::string> messages() const;
    // Number of records whose "<logger> <LEVEL> <message>" form contains `text`.
    int count(const std::string& text) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

} // namespace wlk::test
