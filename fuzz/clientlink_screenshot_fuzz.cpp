// Fuzz target: the screenshot transfer on arbitrary frames from a client.
// The input is the raw byte stream the client sends after ScreenshotRequest.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "clientlink/client_session.h"
#include "clientlink/screenshots.h"
#include "engine/scanner_engine.h"
#include "fuzz_world.h"
#include "platform/desktop.h"

namespace {

struct World : qvr::fuzz::FuzzEngine {
    World() : FuzzEngine("qvr-screenshot-fuzz") {}
};

World& TheWorld() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    if (size > 65536) return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    qvr::platform::TcpSocket client(fds[1]);
    qvr::ClientSession session(*w.engine, qvr::platform::TcpSocket(fds[0]), w.link);
    session.sessionName = "Fuzz";
    if (size && ::send(client.Fd(), data, size, 0) != static_cast<long>(size)) return 0;
    ::shutdown(client.Fd(), SHUT_WR);
    // The transfer only: saving every input would fill the disk.
    qvr::ScreenshotTransfer t = qvr::ReceiveScreenshotData(session);
    if (t.received && t.image.size() >= qvr::SCREENSHOT_LIMIT) __builtin_trap();
    return 0;
}
