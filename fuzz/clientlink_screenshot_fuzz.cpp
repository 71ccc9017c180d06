// Fuzz target: the screenshot transfer on arbitrary frames from a client.
// The input is the raw byte stream the client sends after ScreenshotRequest.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "clientlink/screenshots.h"
#include "fuzz_world.h"

namespace {

qvr::fuzz::FuzzEngine& TheWorld() {
    static qvr::fuzz::FuzzEngine w("qvr-screenshot-fuzz");
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvr::fuzz::FuzzEngine& w = TheWorld();
    if (size > 65536) return 0;
    qvr::platform::TcpSocket server, client;
    if (!qvr::fuzz::FeedPeer(data, size, &server, &client)) return 0;
    qvr::ClientSession session(*w.engine, std::move(server), w.link);
    session.sessionName = "Fuzz";
    // The transfer only: saving every input would fill the disk.
    qvr::ScreenshotTransfer t = qvr::ReceiveScreenshotData(session);
    if (t.received && t.image.size() >= qvr::SCREENSHOT_LIMIT) __builtin_trap();
    return 0;
}
