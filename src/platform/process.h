#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Starting and watching the game client, and the environment it gets.
namespace wlk::platform {

// The game client's name relative to the installation: "./WLKEngine64" for the
// 64-bit client on Windows, "./WLKEngine" for every other platform tag.
std::string gameProgramName(const std::string& platformTag);

// A copy of an environment, changed for one child without touching this
// process's own (which other threads may read at the same time).
class Environment {
public:
    // This process's environment as it is now.
    static Environment current();

    void set(const std::string& name, const std::string& value);
    void remove(const std::string& name);
    std::optional<std::string> get(const std::string& name) const;

    // "NAME=VALUE" entries, in the order the system listed them, changed
    // ones at the end.
    const std::vector<std::string>& entries() const { return entries_; }

private:
    // Names are compared exactly, on Windows without regard to case.
    static bool sameName(std::string_view a, std::string_view b);
    std::vector<std::string>::const_iterator find(const std::string& name) const;

    std::vector<std::string> entries_;
};

// A started game client. Destroying the object never stops the process.
class GameProcess {
public:
    // Starts `program` (relative to the current directory) without arguments,
    // with `environment` and standard input from the null device. It inherits
    // no descriptor or handle of the launcher but its standard streams.
    // On Windows it gets no console window and shares the launcher's standard
    // streams. Elsewhere the file gets its owner-execute bit when it lacks it;
    // its output reaches the launcher's own streams, in a session of its own,
    // only when both standard output and standard error are terminals, and
    // goes to the null device otherwise. Throws std::system_error when the
    // program cannot be started.
    static GameProcess start(const std::string& program, const Environment& environment);

    GameProcess(GameProcess&& other) noexcept;
    GameProcess& operator=(GameProcess&&) = delete;
    ~GameProcess();

    // The exit status once the process has ended, nothing while it runs: the
    // status it exited with (on Windows the 32-bit code read as unsigned), or
    // the negated number of the signal that ended it. Throws std::system_error
    // when the system cannot tell.
    std::optional<std::int64_t> poll();

    long id() const { return id_; }

private:
    GameProcess(long id, void* handle)
        : id_(id)
        , handle_(handle)
    {
    }
    long id_ = 0;
    void* handle_ = nullptr; // the process handle on Windows
    std::optional<std::int64_t> status_;
};

// Gives `file` its owner-execute bit when it lacks it; every other bit stays.
void ensureOwnerExecutable(const std::filesystem::path& file);

// Keeps an open file from being inherited by any process started later.
// Throws std::system_error when the system refuses.
void preventInheritance(std::FILE* file);

} // namespace wlk::platform
