/*
 * Reads the facts of this process from /proc, environ and a few system calls.
 */
#include "fakegame_facts.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace fakegame {

std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    DIR* list = opendir("/proc/self/fd");
    // No list to read gives an empty result, not an error.
    if (!list)
        return fds;
    while (const dirent* entry = readdir(list)) {
        // Leaves out the descriptor that reads the list.
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(list))
            fds.push_back(std::atoi(entry->d_name));
    }
    closedir(list);
    // The directory has no promised order; sorting as numbers puts 10 after 9.
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::vector<std::string> environment()
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
        entries.emplace_back(*e);
    return entries;
}

bool isNullDevice(int fd)
{
    struct stat device { };
    struct stat null { };
    // Compares device numbers, not paths, so an inherited descriptor is recognised however it was
    // opened.
    return fstat(fd, &device) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(device.st_mode)
        && device.st_rdev == null.st_rdev;
}

bool isTerminal(int fd)
{
    return isatty(fd) == 1;
}

bool ownSession()
{
    // A session takes the process id of its leader as its own id.
    return getsid(0) == getpid();
}

long processId()
{
    return static_cast<long>(getpid());
}

} // namespace fakegame
