#pragma once

#include "platform/httpclient.h"

namespace wlk {

// What every HTTP client of the launcher starts from, taken from the
// settings: the User-Agent, the shipped CA bundle (a client without one
// refuses every request), 30 s to connect, 60 s per read, 15 s per write, and
// redirects not followed. Each client changes only what is its own.
platform::HttpOptions httpOptions();

} // namespace wlk
