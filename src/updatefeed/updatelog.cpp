#include "updatefeed/updatelog.h"

#include "platform/system.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace wlk::updatefeed {
namespace {

constexpr std::uintmax_t kMaxLogBytes = 256 * 1024;

// Minutes from UTC to the local time `local` of the moment `time`.
long utcOffsetMinutes(const std::tm& local, std::time_t time)
{
    using namespace std::chrono;
    const sys_days day{year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} / unsigned(local.tm_mday)};
    const sys_seconds asIfUtc = day + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
    return static_cast<long>(duration_cast<minutes>(asIfUtc - sys_seconds{seconds{time}}).count());
}

// "2024-03-05T14:07:09+0100,7": local time, UTC offset, milliseconds without leading zeros.
std::string timestamp(std::chrono::system_clock::time_point now)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = platform::localTime(t);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = utcOffsetMinutes(local, t);
    char rest[32];
    std::snprintf(rest, sizeof rest, "%c%02ld%02ld,%lld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
        std::labs(offset) % 60, static_cast<long long>(millis));
    return std::string(stamp) + rest;
}

// One line, whatever the message holds.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

UpdateLog::UpdateLog(std::filesystem::path file)
    : file_(std::move(file))
{
}

void UpdateLog::info(const std::string& message)
{
    write("INFO", message);
}

void UpdateLog::error(const std::string& message)
{
    write("ERROR", message);
}

void UpdateLog::write(const char* level, const std::string& message)
{
    const std::string line
        = timestamp(std::chrono::system_clock::now()) + " UpdateFeed " + level + " " + oneLine(message) + "\n";
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (std::filesystem::file_size(file_, ec) > kMaxLogBytes && !ec) {
        std::filesystem::path old = file_;
        old += ".old";
        std::filesystem::rename(file_, old, ec);
    }
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    out << line;
}

std::string withoutQuery(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

} // namespace wlk::updatefeed
