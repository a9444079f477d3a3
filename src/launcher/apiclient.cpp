#include "launcher/apiclient.h"

#include "core/httpoptions.h"
#include "core/settings.h"
#include "platform/httpclient.h"

namespace wlk::launcher {

std::unique_ptr<platform::HttpClient> makeAPIClient()
{
    platform::HttpOptions options = httpOptions();
    options.baseUrl = settings().WebBaseURL;
    // A login answer is a few hundred bytes; a huge one is not read into memory.
    options.maxBodyBytes = 1024 * 1024;
    return std::make_unique<platform::HttpClient>(std::move(options));
}

} // namespace wlk::launcher
