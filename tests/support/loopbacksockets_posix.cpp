/*
 * Socket helpers for POSIX that work on raw descriptors. The calls that take a port find their
 * sockets by walking the process's open descriptors and comparing local ports, so they reach
 * sockets that a library keeps to itself.
 */
#include "support/loopbacksockets.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace wlk::test::sockets {

namespace {

// If the directory cannot be opened, the error code leaves the range empty and no action runs.
// Standard streams are skipped, and descriptors that are not sockets drop out because localPort
// gives -1 for them.
void forEachSocketOnPort(int port, const std::function<void(int)>& action)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2 && localPort(fd) == port)
            action(fd);
    }
}

} // namespace

int localPort(int socket)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return -1;
}

int reserveLoopbackPort(bool listening)
{
    // The port in the zeroed address stays 0, so bind lets the kernel choose a free one; localPort
    // reads it back below. The descriptor is deliberately left open, which keeps the port taken.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || (listening && ::listen(fd, 64) != 0))
        throw std::runtime_error("could not reserve a loopback port");
    return localPort(fd);
}

// Listening again on a listening socket only enlarges its queue.
void raiseListenBacklog(int port)
{
    forEachSocketOnPort(port, [](int fd) { ::listen(fd, 128); });
}

// Accepted connections share the listening socket's local port, so they are shut down with it. A
// client's end in the same process has a local port of its own and is not matched. Descriptors
// stay open for their owners to close.
void shutDownAllOnPort(int port)
{
    forEachSocketOnPort(port, shutDown);
}

void shutDown(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

// MSG_NOSIGNAL turns a write to a closed connection into an ignored error instead of a SIGPIPE
// that would end the process.
void sendRaw(int socket, const char* data, std::size_t size)
{
    (void)::send(socket, data, size, MSG_NOSIGNAL);
}

} // namespace wlk::test::sockets
