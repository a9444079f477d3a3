#pragma once

#include "platform/system.h"

#include <string>

namespace wlk::test {

// The platform tag of this machine for an installation without the 32-bit
// marker: "win64" on Windows (the tests run 64-bit), else the system's name.
inline std::string hostPlatformTag()
{
    return platform::osName() == "win32" ? "win64" : platform::osName();
}

} // namespace wlk::test
