// The league the browser tests drive: PostgreSQL, qvrweb with its accounts,
// players with hostile names, and a qvrscannerd in the league with its own
// mohaa-sim, where "Wanted" plays. Started by the node tests; prints one JSON
// line saying where everything is, then answers commands on standard input
// until it ends (then everything stops):
//
//   kicked NAME   "yes" once the scanner has kicked NAME from its server
//                 (within 15 s), else "no"
//   banned NAME   "yes" when the scanner's ban list holds a ban of NAME
//   sql STATEMENT runs it in the league database; its output on one line
//   rejoined NAME once the scanner has taken the lift of NAME's ban from the
//                 league, NAME joins again: "stays" when the scanner logs him
//                 and does not kick him within 5 s, else "kicked" (or "no
//                 lift" when the lift did not come within 15 s)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "platform/socket.h"
#include "support/mohaa_sim.h"
#include "support/wait_until.h"
#include "web/web_rig.h"

using namespace qvr;
using namespace qvr::webtest;
using Json = nlohmann::json;

namespace {

const std::string BIN = QVR_BIN_DIR;
constexpr char PASSWORD[] = "browser-pass-1";
constexpr char RCON[] = "browser-rcon";

uint16_t FreeTcpPort() {
    platform::TcpListener probe;
    uint32_t loopback = 0;
    if (!platform::ParseAddress("127.0.0.1", &loopback) || probe.Listen(loopback, 0) != 0) return 0;
    return probe.LocalPort();
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "web_browser_rig: %s\n", why.c_str());
    return 1;
}

std::string Hex(const std::string& bytes) {
    static constexpr char D[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += D[static_cast<unsigned char>(c) >> 4];
        out += D[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

}  // namespace

int main() {
    WebRig rig;
    if (rig.Start() != 0) return Fail(rig.Error());
    for (const auto& [name, role, servers] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"admin", "admin", ""}, {"mod", "moderator", ""}, {"eastmod", "moderator", "East 1"},
             {"viewer", "viewer", ""}, {"locked", "viewer", ""}}) {
        if (rig.AddAccount(name, role, PASSWORD, servers) != 0) return Fail(rig.Error());
    }
    // Names a game server may list (31 bytes at most): markup, a script's
    // end, right-to-left marks, bytes that are no UTF-8. A script of theirs
    // that ran would set window.p.
    const std::vector<std::string> hostile = {
        "<img src=x onerror=top.p=1>",
        "</script><script>top.p=1//",
        "\xE2\x80\xAE" "dlrow\xE2\x80\xAC olleh",
        "bad\xFF\xFE<b>bold</b>",
    };
    for (size_t i = 0; i < hostile.size(); ++i) {
        const std::string address = "10.9.0." + std::to_string(i + 1);
        rig.Visit(hostile[i], address, "East 1");
        rig.Offence(hostile[i], address, "East 1", "<svg onload=top.p=1>\nmodels/x.tik");
        rig.Sql("SELECT qvr_push_ban_change(gen_random_uuid(), '<i>West</i> 2', 1::int2, 1::int2, " +
                ByteaLiteral(hostile[i]) +
                ", 0, extract(epoch FROM now())::int8, extract(epoch FROM now())::int8 + 3600)");
        rig.Sql("INSERT INTO qvrweb_notes (player, author, body) VALUES (" + ByteaLiteral(hostile[i]) +
                ", 'mod', '<script>top.p=1</script> note')");
    }
    rig.Visit("OldName", "10.0.0.31", "East 1");
    rig.Visit("Wanted", "10.0.0.31", "East 1");
    rig.Offence("Wanted", "10.0.0.31", "East 1", "models/player/allied_pilot.tik");

    // A scanner of the league, "East 1", with Wanted on its server.
    testsupport::MohaaSim sim;
    if (sim.Start({"--password", RCON}) != 0) return Fail("mohaa-sim did not start");
    testsupport::TempDir scannerDir("qvr-web-scanner");
    std::filesystem::create_directories(scannerDir.File("cfg/QVRScanner"));
    {
        std::ofstream ini(scannerDir.File("cfg/QVRScanner/QVRScanner.ini"));
        ini << "[QVRScanner]\nSERVERPORT=" << sim.Port() << "\nSERVERLABEL=East 1\nREMEMBERRCON=1\nRCONPASSWORD=" << RCON
            << "\nCLIENTPORT=" << FreeTcpPort() << "\nLEAGUEDB=" << rig.ConnInfo() << "\nLEAGUERETRYMAX=1\n";
    }
    testsupport::ChildProcess scanner;
    if (scanner.Start("/bin/sh", testsupport::WithStderrJoined(BIN + "/qvrscannerd"),
                      {{"XDG_CONFIG_HOME", scannerDir.File("cfg")}}, scannerDir.path()) != 0)
        return Fail("qvrscannerd did not start");
    auto logged = [&scanner](const char* text) {
        return testsupport::WaitUntil(
            [&] {
                scanner.Drain(5);
                return !scanner.LinesContaining(text).empty();
            },
            30000);
    };
    if (!logged("Game Server now under scanner control.")) return Fail("the scanner is not online");
    if (!logged("League database connected")) return Fail("the scanner did not reach the league");
    if (sim.Join("Wanted", "10.0.0.31", 27001, "40") < 0) return Fail("Wanted did not join");
    if (!sim.WaitForOutput("[Logged] 'Wanted'", 20000)) return Fail("the scanner did not log Wanted");

    if (rig.StartWeb() != 0) return Fail(rig.Error());
    Json keys = Json::array();
    for (const std::string& h : hostile) keys.push_back(Hex(h));
    std::cout << Json{{"url", rig.Url()}, {"password", PASSWORD}, {"hostile", keys}, {"wanted", Hex("Wanted")}}.dump()
              << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("kicked ", 0) == 0) {
            const std::string name = line.substr(7);
            const bool kicked = testsupport::WaitUntil(
                [&] {
                    scanner.Drain(5);
                    return !scanner.LinesContaining(name + " has been kicked as he/she is banned").empty();
                },
                15000);
            std::cout << (kicked && sim.WaitForOutput("rcon: clientkick", 5000) ? "yes" : "no") << std::endl;
        } else if (line.rfind("rejoined ", 0) == 0) {
            const std::string name = line.substr(9);
            const std::string kick = name + " has been kicked as he/she is banned";
            const bool lifted = testsupport::WaitUntil(
                [&] {
                    scanner.Drain(5);
                    return !scanner.LinesContaining("League: " + name + " unbanned on").empty();
                },
                15000);
            if (!lifted) {
                std::cout << "no lift" << std::endl;
                continue;
            }
            const size_t kicks = scanner.LinesContaining(kick).size();
            if (sim.Join(name, "10.0.0.31", 27002, "40") < 0 ||
                !sim.WaitForOutput("[Logged] '" + name + "'", 20000)) {
                std::cout << "not logged" << std::endl;
                continue;
            }
            const bool kickedAgain = testsupport::WaitUntil(
                [&] {
                    scanner.Drain(5);
                    return scanner.LinesContaining(kick).size() > kicks;
                },
                5000);
            std::cout << (kickedAgain ? "kicked" : "stays") << std::endl;
        } else if (line.rfind("sql ", 0) == 0) {
            std::string out = rig.Sql(line.substr(4));
            for (char& c : out)
                if (c == '\n') c = ' ';
            std::cout << out << std::endl;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    rig.StopWeb();
    scanner.Terminate();
    return 0;
}
