// A stand-in for the update-feed library: exports the functions the launcher
// calls, records every call with its arguments, and lets a test fire the
// registered callbacks the way the real library does, from a thread of its own.
#include <QString>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex mutex;
std::vector<std::string> calls;
std::string joined;
int (*canShutdown)() = nullptr;
void (*shutdownRequest)() = nullptr;

void record(std::string call)
{
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
}

std::string utf8(const char16_t* text)
{
    return QString::fromUtf16(text).toStdString();
}

std::string pointer(const void* p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

} // namespace

STANDIN_EXPORT void win_sparkle_set_appcast_url(const char* url)
{
    record(std::string("win_sparkle_set_appcast_url(") + url + ")");
}

STANDIN_EXPORT void win_sparkle_set_app_details(const char16_t* company, const char16_t* app, const char16_t* version)
{
    record("win_sparkle_set_app_details(" + utf8(company) + ", " + utf8(app) + ", " + utf8(version) + ")");
}

STANDIN_EXPORT void win_sparkle_set_dsa_pub_pem(const char* pem)
{
    record(std::string("win_sparkle_set_dsa_pub_pem(") + pem + ")");
}

STANDIN_EXPORT void win_sparkle_set_can_shutdown_callback(int (*callback)())
{
    canShutdown = callback;
    record("win_sparkle_set_can_shutdown_callback(" + pointer(reinterpret_cast<const void*>(callback)) + ")");
}

STANDIN_EXPORT void win_sparkle_set_shutdown_request_callback(void (*callback)())
{
    shutdownRequest = callback;
    record("win_sparkle_set_shutdown_request_callback(" + pointer(reinterpret_cast<const void*>(callback)) + ")");
}

STANDIN_EXPORT void win_sparkle_init()
{
    record("win_sparkle_init()");
}

STANDIN_EXPORT void win_sparkle_check_update_without_ui()
{
    record("win_sparkle_check_update_without_ui()");
}

STANDIN_EXPORT void win_sparkle_cleanup()
{
    record("win_sparkle_cleanup()");
}

// For the tests: the calls so far, one per line, and a fresh start.
STANDIN_EXPORT const char* standin_calls()
{
    std::lock_guard lock(mutex);
    joined.clear();
    for (const std::string& call : calls)
        joined += call + "\n";
    return joined.c_str();
}

STANDIN_EXPORT void standin_reset()
{
    std::lock_guard lock(mutex);
    calls.clear();
    canShutdown = nullptr;
    shutdownRequest = nullptr;
}

// Asks whether the launcher may shut down and then requests the shutdown,
// both from a thread of the library's own; gives the answer of the first.
STANDIN_EXPORT int standin_shut_down_from_own_thread()
{
    int answer = -1;
    std::thread worker([&answer] {
        if (canShutdown)
            answer = canShutdown();
        if (shutdownRequest && answer == 1)
            shutdownRequest();
    });
    worker.join();
    return answer;
}
