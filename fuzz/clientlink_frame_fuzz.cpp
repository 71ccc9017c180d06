// Fuzz target: the client-link frame reader on arbitrary bytes from a peer.
// The input is written to one end of a socket pair that is then shut down;
// frames are read from the other end until the reader gives up.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "clientlink/client_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;  // stays within the socket buffer
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    qvr::platform::TcpSocket reader(fds[0]), writer(fds[1]);
    if (size && ::send(writer.Fd(), data, size, 0) != static_cast<long>(size)) return 0;
    ::shutdown(writer.Fd(), SHUT_WR);
    qvr::LinkTimeouts t;
    t.readMs = 100;
    qvr::ClientFrame frame;
    while (qvr::ReceiveFrame(reader, frame, t) == 0) {
        if (frame.length > qvr::FRAME_PAYLOAD_MAX) __builtin_trap();
    }
    return 0;
}
