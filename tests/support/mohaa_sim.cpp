// Starting and driving mohaa-sim from a test.
#include "support/mohaa_sim.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace qvr::testsupport {

// Runs the simulator as a child process and drives it through lines on its stdin and stdout. Start
// comes first and learns the chosen port from the output. Send follows its command with a numbered
// echo to know when it has run, while Join waits for a reply of its own.
uint32_t MohaaSim::Address() { return htonl(INADDR_LOOPBACK); }

int MohaaSim::Start(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    if (m_process.Start(std::string(QVR_BIN_DIR) + "/mohaa-sim", args) != 0) return -1;
    std::string line;
    if (!m_process.WaitForLine("listening on ", DEFAULT_TIMEOUT_MS, &line)) return -1;
    // The port follows the last colon, so a line ending in ":40123" gives 40123. No colon, or no
    // number after it, gives 0 and is refused below.
    size_t colon = line.rfind(':');
    int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return -1;
    m_port = static_cast<uint16_t>(port);
    return 0;
}

int MohaaSim::Send(std::string_view line) {
    // The number grows with each call, so an echo left from an earlier Send is not taken for this
    // one.
    std::string mark = "sync-" + std::to_string(++m_sync);
    if (m_process.WriteLine(line) != 0 || m_process.WriteLine("echo " + mark) != 0) return -1;
    return WaitForOutput(mark) ? 0 : -1;
}

int MohaaSim::Join(std::string_view name, std::string_view address, int port, std::string_view ping) {
    std::string line = "join " + std::string(name) + " " + std::string(address) + " " + std::to_string(port) + " " +
                       std::string(ping);
    if (m_process.WriteLine(line) != 0) return -1;
    std::string out;
    while (m_process.ReadLine(&out, DEFAULT_TIMEOUT_MS)) {
        // The prefix is seven characters long, so the client number starts at offset 7. Other
        // output is passed over, and each line read starts a new time-out.
        if (out.compare(0, 7, "joined ") == 0) return std::atoi(out.c_str() + 7);
        if (out.compare(0, 6, "error:") == 0) return -1;
    }
    return -1;
}

bool MohaaSim::WaitForOutput(std::string_view text, int timeoutMs, std::string* line) {
    return m_process.WaitForLine(text, timeoutMs, line);
}

}  // namespace qvr::testsupport
