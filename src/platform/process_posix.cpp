/*
 * Starts the game through posix_spawn and learns of its end through waitpid. start() makes the
 * file executable, gathers the child's stream, descriptor and signal settings in a SpawnSetup, and
 * passes them on with pointers into the caller's environment entries. The process number that
 * comes back is what poll() asks about, and poll() keeps the final status because the system hands
 * it out only once.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wlk::platform {
namespace {

[[noreturn]] void throwSystemError(int code, const std::string& what)
{
    throw std::system_error(code, std::generic_category(), what);
}

// posix_spawn's helper objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The posix_spawn helpers return their error code instead of setting errno, so the code is
    // passed on from rc.
    void check(int rc, const std::string& program)
    {
        if (rc != 0)
            throwSystemError(rc, "cannot prepare the start of " + program);
    }

    void configure(bool wantOutput, const std::string& program)
    {
        check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), program);
        if (!wantOutput) {
            check(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0), program);
            // File actions run in the order they were added: standard output already points to the
            // null device when it is copied onto standard error.
            check(posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO), program);
        }
        // Whatever a library opened without close-on-exec (sockets, the log)
        // stays with the launcher: the game gets its three streams only.
#if defined(__APPLE__)
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            check(posix_spawn_file_actions_addinherit_np(&actions, fd), program);
#else
        check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1), program);
#endif
        // The game starts with no blocked signals and SIGPIPE at its default,
        // whatever the launcher's threads did with theirs.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
        // This flag closes every descriptor the file actions do not mention, which is why the
        // three streams are listed as inherited above.
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        // In a session of its own the game has no controlling terminal, so Ctrl+C typed there does
        // not interrupt it along with the launcher.
        if (wantOutput)
            flags |= POSIX_SPAWN_SETSID;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, so clearing the mask alone would not
        // restore SIGPIPE.
        sigaddset(&defaults, SIGPIPE);
        check(posix_spawnattr_setsigmask(&attributes, &none), program);
        check(posix_spawnattr_setsigdefault(&attributes, &defaults), program);
        check(posix_spawnattr_setflags(&attributes, flags), program);
    }
};

} // namespace

Environment Environment::current()
{
    Environment environment;
    for (char** entry = environ; *entry; ++entry)
        environment.entries_.emplace_back(*entry);
    return environment;
}

bool Environment::sameName(std::string_view a, std::string_view b)
{
    return a == b;
}

void preventInheritance(std::FILE* file)
{
    const int fd = ::fileno(file);
    // The present flags are read first so that adding close-on-exec keeps the others.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
        throwSystemError(errno, "cannot keep a file from child processes");
}

GameProcess GameProcess::start(const std::string& program, const Environment& environment)
{
    ensureOwnerExecutable(program);
    // Output is shown only to a player who started us from a terminal.
    const bool wantOutput = ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
    SpawnSetup setup;
    setup.configure(wantOutput, program);
    std::string argv0 = program;
    char* argv[] = {argv0.data(), nullptr};
    // These pointers borrow the strings held by `environment`, which must stay unchanged until the
    // spawn returns. The closing null pointer marks the end of the array.
    std::vector<char*> envp;
    for (const std::string& entry : environment.entries())
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
    if (rc != 0)
        throwSystemError(rc, "cannot start " + program);
    return GameProcess(static_cast<long>(pid), nullptr);
}

GameProcess::GameProcess(GameProcess&& other) noexcept
    : id_(other.id_)
    , handle_(other.handle_)
    , status_(other.status_)
{
    other.id_ = 0;
}

GameProcess::~GameProcess() = default;

std::optional<std::int64_t> GameProcess::poll()
{
    // Once waitpid has reported the end, the process number is released and a second call would
    // fail, so later polls answer from here.
    if (status_)
        return status_;
    int raw = 0;
    pid_t rc = 0;
    // With WNOHANG the call returns 0 at once while the game runs; a signal that interrupts it is
    // no failure, so it is repeated.
    do {
        rc = ::waitpid(static_cast<pid_t>(id_), &raw, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        throwSystemError(errno, "cannot watch the game client (process " + std::to_string(id_) + ")");
    if (rc == 0)
        return std::nullopt;
    // An exit with status 3 gives 3; an end by SIGKILL, signal 9, gives -9.
    if (WIFEXITED(raw))
        status_ = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        status_ = -static_cast<std::int64_t>(WTERMSIG(raw));
    else
        return std::nullopt; // stopped or continued: still alive
    return status_;
}

} // namespace wlk::platform
