// The tests' way to the parts of the engine that no host reaches: its console
// channel (pointed at a test server of the test's own) and its buffers. The
// tests reach the player table as the client link does, through a lease.
#pragma once

#include <vector>

#include "engine/rcon_channel.h"
#include "engine/scanner_engine.h"

namespace qvr {

struct EngineTestAccess {
    static RconChannel& Rcon(ScannerEngine& engine) { return engine.m_rcon; }
    static const std::vector<char>& StatusBuffer(const ScannerEngine& engine) { return engine.statusBuffer; }
};

}  // namespace qvr
