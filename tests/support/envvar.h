#pragma once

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
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~EnvVar() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace wlk::test
