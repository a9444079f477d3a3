#pragma once

#include "platform/system.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace wlk::test {

// Sets an environment variable (nullptr: removes it) for the object's
// lifetime; puts back the value it had, or its absence, when it goes.
class EnvVar {
public:
    EnvVar(const char* name, const char* value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        platform::setEnvironmentVariable(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ~EnvVar() { platform::setEnvironmentVariable(name_.c_str(), old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace wlk::test
