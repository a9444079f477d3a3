#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Starting and watching the game client, and the environment it inherits.
namespace wlk::platform {

// The game client's name relative to the installation: "./WLKEngine64" for the
// 64-bit client on Windows, "./WLKEngine" for every other platform tag.
std::string gameProgramName(const std::string& platformTag);

// Sets or removes a variable of this process's environment, which every
// process started afterwards inherits.
void setEnvironmentVariable(const std::string& name, const std::string& value);
void removeEnvironmentVariable(const std::string& name);

// A started game client. Destroying the object never stops the process.
class GameProcess {
public:
    // Starts `program` (relative to the current directory) without arguments,
    // with this process's environment and standard input from the null device.
    // On Windows it gets no console window and shares the launcher's standard
    // streams. Elsewhere the file gets its owner-execute bit when it lacks it;
    // its output reaches the launcher's own streams, in a session of its own,
    // only when both standard output and standard error are terminals, and
    // goes to the null device otherwise. Throws std::system_error when the
    // program cannot be started.
    static GameProcess start(const std::string& program);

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

} // namespace wlk::platform
