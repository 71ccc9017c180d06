// MohaaSim: the game-server simulator (build/bin/mohaa-sim) run by a test on
// 127.0.0.1 with a free port, with its roster driven from the test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace qvr::testsupport {

class MohaaSim {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 5000;

    // Starts the simulator with `--port 0` and options (e.g. {"--password",
    // "pw"}) and reads its "listening on" line. 0, or -1 (it did not start or
    // did not say where it listens).
    int Start(const std::vector<std::string>& options = {});
    uint16_t Port() const { return m_port; }
    // 127.0.0.1 in network byte order.
    static uint32_t Address();

    // Sends a roster line (see mohaa-sim --help) and waits until the
    // simulator has run it. 0 or -1.
    int Send(std::string_view line);
    // join NAME ADDR PORT PING; returns the client number or -1.
    int Join(std::string_view name, std::string_view address, int port, std::string_view ping);
    // Waits for an output line containing text (e.g. "rcon: status"); lines
    // read earlier are not looked at again. The line goes to *line.
    bool WaitForOutput(std::string_view text, int timeoutMs = DEFAULT_TIMEOUT_MS, std::string* line = nullptr);
    // Output lines containing text among all read so far.
    std::vector<std::string> OutputLines(std::string_view text) const { return m_process.LinesContaining(text); }
    // Reads what the simulator has printed until a moment of quiet.
    void Drain(int quietMs = 50) { m_process.Drain(quietMs); }
    void Stop() { m_process.Terminate(); }
    ChildProcess& process() { return m_process; }

private:
    ChildProcess m_process;
    uint16_t m_port = 0;
    int m_sync = 0;
};

}  // namespace qvr::testsupport
