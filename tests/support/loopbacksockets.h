#pragma once

#include <cstddef>

// The few socket calls the test server makes beside its HTTP library, for
// POSIX sockets and for Winsock. A socket is passed as OpenSSL hands it out.
namespace wlk::test::sockets {

// The local port of a socket, or -1.
int localPort(int socket);

// Binds a loopback socket that stays open for the life of the process, so
// that no other test can take its port; it listens (without ever accepting)
// or not at all. Returns the port.
int reserveLoopbackPort(bool listening);

// Enlarges the listen queue of the process's listening socket on `port`.
void raiseListenBacklog(int port);

// Shuts down both directions of every socket of the process on `port`.
void shutDownAllOnPort(int port);

// Shuts down both directions of one socket.
void shutDown(int socket);

// Writes bytes straight to the socket, under any TLS layered on it.
void sendRaw(int socket, const char* data, std::size_t size);

} // namespace wlk::test::sockets
