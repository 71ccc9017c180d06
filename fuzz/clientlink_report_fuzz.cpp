// Fuzz target: the report dispatch (file check with its snapshot, settings
// check) and the verdict step on arbitrary report bytes. Input: u16 length of
// the first (already deciphered) report frame, that many bytes, then the
// raw byte stream the client sends after it (continuation frames).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "clientlink/report_checks.h"
#include "fuzz_world.h"
#include "stores/game_data_writer.h"

namespace {

struct World : qvr::fuzz::FuzzEngine {
    World() : FuzzEngine("qvr-report-fuzz") {
        qvr::GameDataEntry e;
        e.name = "pak0.pk3";
        e.digest.fill(0x11);
        e.value = 42;
        std::vector<unsigned char> image;
        if (qvr::MakeGameDataImage({e}, image) != 0 ||
            engine->gameData().LoadGameDataMemory(image.data(), image.size(), alerts) != 0)
            std::abort();
    }
};

World& TheWorld() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = TheWorld();
    if (size < 2 || size > 65536) return 0;
    size_t first = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % (qvr::FRAME_PAYLOAD_MAX + 1);
    if (first > size - 2) first = size - 2;
    const uint8_t* payload = data + 2;
    const uint8_t* rest = payload + first;
    const size_t restSize = size - 2 - first;

    qvr::platform::TcpSocket server, client;
    if (!qvr::fuzz::FeedPeer(rest, restSize, &server, &client)) return 0;
    qvr::ClientSession session(*w.engine, std::move(server), w.link);
    {
        qvr::PlayerTableLease table = w.engine->LeaseTable();
        qvr::PlayerRecord& r = table[0];
        r.Take(0x0100007F, 1, 0, 1);
        r.name = "Fuzz";
        r.seen = true;
    }
    session.slot = 0;
    session.sessionName = "Fuzz";
    session.matchedAddress = 0x0100007F;
    session.matchedPort = 1;
    // Two reports in a row, so state carried between them is exercised.
    qvr::HandleReport(session, payload, first);
    qvr::UpdateVerdict(session);
    qvr::HandleReport(session, payload, first);
    qvr::UpdateVerdict(session);
    return 0;
}
