// What the fuzz targets share: alerts that show nothing, and an engine that
// runs in a folder of its own under the temporary directory with a client
// link state whose waits are short, so a starved read ends quickly.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "clientlink/client_session.h"
#include "engine/scanner_engine.h"
#include "platform/desktop.h"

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

}  // namespace qvr::fuzz
