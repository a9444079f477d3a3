#include "core/logging.h"

#include "platform/process.h"
#include "platform/system.h"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

namespace wlk::logging {
namespace {

// Minutes from UTC to the local time `local` of the moment `time`.
long utcOffsetMinutes(const std::tm& local, std::time_t time)
{
    using namespace std::chrono;
    // tm_year counts from 1900 and tm_mon from 0, hence the shifts. Reading the local clock as if
    // it were UTC makes the difference the offset: 14:07:09 local at 13:07:09 UTC gives 60.
    const sys_days day{year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} / unsigned(local.tm_mday)};
    const sys_seconds asIfUtc = day + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
    return static_cast<long>(duration_cast<minutes>(asIfUtc - sys_seconds{seconds{time}}).count());
}

// "2024-03-05T14:07:09+0100,7 root INFO message": local time with the UTC
// offset, then the milliseconds without leading zeros.
class RecordFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override
    {
        const auto time = std::chrono::system_clock::to_time_t(msg.time);
        const auto millis
            = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count() % 1000;
        const std::tm local = platform::localTime(time);
        char stamp[40];
        const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
        dest.append(stamp, stamp + n);
        // The offset is worked out here: Windows' C runtime writes a zone name for %z.
        const long offset = utcOffsetMinutes(local, time);
        // The sign is written apart from the digits, which come from the absolute value: an offset
        // of -210 gives "-0330", while dividing -210 itself would put a minus sign into both
        // parts.
        fmt::format_to(std::back_inserter(dest), "{}{:02}{:02},{} ", offset < 0 ? '-' : '+', std::abs(offset) / 60,
            std::abs(offset) % 60, millis);
        dest.append(msg.logger_name.begin(), msg.logger_name.end());
        dest.push_back(' ');
        const std::string_view level = levelName(msg.level);
        dest.append(level.begin(), level.end());
        dest.push_back(' ');
        dest.append(msg.payload.begin(), msg.payload.end());
        dest.push_back('\n');
    }

    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<RecordFormatter>(); }

private:
    static std::string_view levelName(spdlog::level::level_enum level)
    {
        switch (level) {
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::debug:
            return "DEBUG";
        default:
            return "TRACE";
        }
    }
};

// The log file, opened by its path as the system names files (spdlog's own file sink takes a
// narrow name, which Windows reads in the ANSI code page). Records are appended.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LogFileSink(const std::filesystem::path& path)
        : file_(platform::openForAppending(path))
    {
        if (!file_)
            throw spdlog::spdlog_ex("Failed opening file " + platform::pathToUtf8(path) + " for writing", errno);
        // The game and the browser we start must not hold our log open.
        platform::preventInheritance(file_.get());
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t record;
        formatter_->format(msg, record);
        if (std::fwrite(record.data(), 1, record.size(), file_.get()) != record.size())
            throw spdlog::spdlog_ex("Failed writing to the log file", errno);
    }

    void flush_() override { std::fflush(file_.get()); }

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::sink> fileSink;
    std::filesystem::path logFile;
    bool crashWritten = false; // crash.txt holds a crash of this run
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

std::shared_ptr<spdlog::logger> get(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.loggers[name];
    if (!slot) {
        slot = std::make_shared<spdlog::logger>(name, r.sink);
        slot->set_level(spdlog::level::info);
        // A record that passes the threshold is flushed at once, so the last lines before a crash
        // of the process reach the file.
        slot->flush_on(spdlog::level::info);
    }
    return slot;
}

void addSink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    // Set before the sink is attached, so that no record reaches it in spdlog's default format.
    sink->set_formatter(std::make_unique<RecordFormatter>());
    registry().sink->add_sink(std::move(sink));
}

void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    registry().sink->remove_sink(sink);
}

void openLogFile(const std::filesystem::path& path)
{
    auto file = std::make_shared<LogFileSink>(path);
    Registry& r = registry();
    if (r.fileSink)
        removeSink(r.fileSink);
    r.fileSink = file;
    r.logFile = path;
    r.crashWritten = false;
    addSink(file);
}

void flush()
{
    registry().sink->flush();
}

std::string describe(std::exception_ptr error)
{
    if (!error)
        return "no failure details";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on the reference gives the type of the object thrown, not std::exception.
        return platform::demangledTypeName(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return "unknown failure (not a std::exception)";
    }
}

void exception(spdlog::logger& log, const std::string& message, std::exception_ptr error)
{
    // The message is an argument, not the format text, so braces in it are written as they stand.
    log.error("{}\n{}", message, describe(error));
}

void crash(spdlog::logger& log, const std::string& message, std::exception_ptr error)
{
    exception(log, message, error);
    Registry& r = registry();
    std::filesystem::path report;
    bool first = false;
    {
        std::lock_guard lock(r.mutex);
        if (r.logFile.empty())
            return;
        report = r.logFile.parent_path() / kCrashFileName;
        first = !r.crashWritten;
        r.crashWritten = true;
    }
    try {
        // The run's first crash replaces a report an earlier run left; later ones are added to it.
        std::error_code ignored;
        if (first)
            std::filesystem::remove(report, ignored);
        auto file = std::make_shared<LogFileSink>(report);
        file->set_formatter(std::make_unique<RecordFormatter>());
        spdlog::logger reportLog(log.name(), file);
        if (first)
            reportLog.info("The whole run is logged in {}", platform::pathToUtf8(r.logFile.filename()));
        reportLog.error("{}\n{}", message, describe(error));
        reportLog.flush();
    } catch (const std::exception& e) {
        log.error("Cannot write {}: {}", platform::pathToUtf8(report), e.what());
    }
}

} // namespace wlk::logging
