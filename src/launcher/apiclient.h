#pragma once

#include <memory>

namespace wlk::platform {
class HttpClient;
}

namespace wlk::launcher {

// The client for the account server: base URL WebBaseURL, the launcher's user
// agent, time-outs and trusted roots, redirects returned rather than followed,
// connections kept open between requests.
std::unique_ptr<platform::HttpClient> makeAPIClient();

} // namespace wlk::launcher
