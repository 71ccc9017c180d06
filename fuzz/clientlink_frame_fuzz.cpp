// Fuzz target: the client-link frame reader on arbitrary bytes from a peer.
// The input is written to one end of a socket pair that is then shut down;
// frames are read from the other end until the reader gives up.
#include <cstddef>
#include <cstdint>

#include "clientlink/client_frame.h"
#include "fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;  // stays within the socket buffer
    qvr::platform::TcpSocket reader, writer;
    if (!qvr::fuzz::FeedPeer(data, size, &reader, &writer)) return 0;
    qvr::LinkTimeouts t;
    t.readMs = 100;
    qvr::ClientFrame frame;
    while (qvr::ReceiveFrame(reader, frame, t) == 0) {
        if (frame.length > qvr::FRAME_PAYLOAD_MAX) __builtin_trap();
    }
    return 0;
}
