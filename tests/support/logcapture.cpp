/*
 * Keeps formatted log lines in memory for tests. A sink registered with the logging module for the
 * life of the capture object formats each record and appends it to a vector. The readers work on
 * copies taken under the sink's lock, so other threads may go on logging while a test looks at the
 * result.
 */
#include "logcapture.h"

#include "core/logging.h"

namespace wlk::test {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() const
    {
        // The base class declares its mutex non-mutable, so a const reader has to cast before
        // locking.
        std::lock_guard lock(const_cast<std::mutex&>(mutex_));
        return lines_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // The base sink already holds mutex_ when it calls this; locking it again here would
        // deadlock.
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines_.push_back(std::move(line));
    }
    void flush_() override { }

private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture()
    : sink_(std::make_shared<Sink>())
{
    logging::addSink(sink_);
}

LogCapture::~LogCapture()
{
    logging::removeSink(sink_);
}

std::vector<std::string> LogCapture::records() const
{
    return sink_->lines();
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> out;
    for (const auto& line : sink_->lines()) {
        // Cuts through the first space: "12:00:01 core INFO ready" becomes "core INFO ready". A
        // line without a space is kept whole.
        const auto space = line.find(' ');
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
}

int LogCapture::count(const std::string& text) const
{
    int n = 0;
    // A record counts once, however often the text occurs in it.
    for (const auto& m : messages())
        n += m.find(text) != std::string::npos;
    return n;
}

void LogCapture::clear()
{
    sink_->clear();
}

} // namespace wlk::test
