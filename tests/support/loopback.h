// Loopback connections for the tests: a connected pair of stream sockets
// standing for one connection, and a connection made from a chosen local
// address (all of 127.0.0.0/8 is this machine).
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace qvr::testsupport {

// Two connected stream sockets; aborts the test program when none can be made.
void MakeSocketPair(platform::TcpSocket& a, platform::TcpSocket& b);
// A TCP connection to `to` from fromNetworkOrder (port chosen by the system);
// a closed socket when it cannot be made.
platform::TcpSocket ConnectFrom(uint32_t fromNetworkOrder, const platform::Endpoint& to);
// Asks for a send buffer of about `bytes` (the system may round it).
void SetSendBuffer(platform::Socket& s, int bytes);

}  // namespace qvr::testsupport
