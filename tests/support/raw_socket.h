// Raw loopback sockets for tests that speak to the service below HTTP: a
// client that sends part of a request, stalls, leaves, or reads nothing.
#ifndef KORVO_TESTS_SUPPORT_RAW_SOCKET_H_
#define KORVO_TESTS_SUPPORT_RAW_SOCKET_H_

#include <string>

namespace testsupport {

// A socket connected to 127.0.0.1:port, or -1 when the connect fails.
int ConnectLoopback(int port);

// A client socket that has sent bytes and reads nothing, with a small
// receive window so that the server's side fills soon. A failed connect or
// a short send fails the current test.
int SendOnly(int port, const std::string& bytes);

}  // namespace testsupport

#endif  // KORVO_TESTS_SUPPORT_RAW_SOCKET_H_
