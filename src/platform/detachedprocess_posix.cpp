/*
 * Prepares the file's mode, the argv array, the file actions and the attributes, then hands them
 * to a single posix_spawn call and turns its error code into an exception.
 */
#include "platform/detachedprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace wlk::platform {

void startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    const std::string file = program.string();
    struct stat info { };
    // Mode 0644 becomes 0744. A failed stat or chmod is not reported here.
    if (::stat(file.c_str(), &info) == 0 && !(info.st_mode & S_IXUSR))
        ::chmod(file.c_str(), info.st_mode | S_IXUSR);

    // The entries point into file and arguments, which outlive the call.
    std::vector<char*> argv{const_cast<char*>(file.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // Descriptors of ours are opened close-on-exec; nothing waits for the child.
    const int error = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error rather than setting errno, so the clean-up above cannot
    // overwrite it.
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start " + file);
}

} // namespace wlk::platform
