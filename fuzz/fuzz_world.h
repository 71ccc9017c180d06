// What the fuzz targets share: alerts that show nothing, an engine that runs
// in a folder of its own under the temporary directory with a client link
// state whose waits are short, so a starved read ends quickly, and a peer
// that sends the input and then ends its stream.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "clientlink/client_session.h"
#include "engine/scanner_engine.h"
#include "platform/desktop.h"
#include "platform/socket.h"

namespace qvr::fuzz {

class QuietAlerts final : public platform::Alerts {
public:
    void Show(const std::string&, const std::string&) override {}
};

struct FuzzEngine {
    QuietAlerts alerts;
    platform::NullDesktop desktop;
    std::unique_ptr<ScannerEngine> engine;
    std::shared_ptr<LinkState> link = std::make_shared<LinkState>();

    explicit FuzzEngine(const char* folder) {
        std::string root = (std::filesystem::temp_directory_path() / folder).string();
        std::filesystem::create_directories(root);
        EngineServices s;
        s.alerts = &alerts;
        s.desktop = &desktop;
        s.dataRoot = root;
        engine = std::make_unique<ScannerEngine>(s);
        engine->running = true;
        link->readTimeoutMs = 100;
        link->sendTimeoutMs = 100;
    }
};

// Makes a connected socket pair, writes data into one end (*peer) and shuts
// that end for writing, so *reader reads data and then the end of the
// stream; *peer stays open. False when the pair could not be made or data
// did not go in whole.
inline bool FeedPeer(const uint8_t* data, size_t size, platform::TcpSocket* reader, platform::TcpSocket* peer) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    *reader = platform::TcpSocket(fds[0]);
    *peer = platform::TcpSocket(fds[1]);
    if (size && ::send(peer->Fd(), data, size, 0) != static_cast<long>(size)) return false;
    ::shutdown(peer->Fd(), SHUT_WR);
    return true;
}

}  // namespace qvr::fuzz
