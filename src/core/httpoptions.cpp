/*
 * Reads the settings at call time, so they must be established before a client is built; each call
 * returns its own copy to adjust.
 */
#include "core/httpoptions.h"

#include "core/settings.h"

#include <chrono>

namespace wlk {

platform::HttpOptions httpOptions()
{
    platform::HttpOptions options;
    options.userAgent = settings().UserAgent;
    options.caBundle = settings().CaBundle;
    options.connectTimeout = std::chrono::seconds(30);
    options.readTimeout = std::chrono::seconds(60);
    options.writeTimeout = std::chrono::seconds(15);
    options.followRedirects = false;
    return options;
}

} // namespace wlk
