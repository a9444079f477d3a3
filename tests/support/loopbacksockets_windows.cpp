#include "support/loopbacksockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace wlk::test::sockets {

namespace {

SOCKET asSocket(int socket)
{
    return static_cast<SOCKET>(socket);
}

} // namespace

int localPort(int socket)
{
    sockaddr_storage addr{};
    int len = sizeof addr;
    if (getsockname(asSocket(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return -1;
}

int reserveLoopbackPort(bool listening)
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data); // counted; the process keeps it to the end
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || (listening && ::listen(s, 64) != 0))
        throw std::runtime_error("could not reserve a loopback port");
    return localPort(static_cast<int>(s));
}

// Winsock sizes the queue itself and ignores a second listen().
void raiseListenBacklog(int)
{
}

// Socket handles are small multiples of four; a handle that is not a socket
// fails getsockname().
void shutDownAllOnPort(int port)
{
    for (int handle = 4; handle < (1 << 16); handle += 4)
        if (localPort(handle) == port)
            shutDown(handle);
}

void shutDown(int socket)
{
    ::shutdown(asSocket(socket), SD_BOTH);
}

void sendRaw(int socket, const char* data, std::size_t size)
{
    (void)::send(asSocket(socket), data, static_cast<int>(size), 0);
}

} // namespace wlk::test::sockets
