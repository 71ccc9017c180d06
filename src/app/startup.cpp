// Start-up stages and the host's first steps.
#include "app/startup.h"

#include <system_error>
#include <thread>

#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "platform/socket.h"
#include "settings/settings_store.h"
#include "stores/banned_player_store.h"
#include "stores/game_data_database.h"

namespace qvr {

namespace {
// Brings the program up and turns stored settings into values the host can use. RunStartup reports
// its stages through optional callbacks, which Status and Progress skip when unset, and loads the
// engine's data on the calling thread. The other functions read the settings store: they open the
// log, choose the client port and the control socket's path, and hand the server's address to the
// engine.
void Status(const StartupCallbacks& cb, std::string_view text) {
    if (cb.status) cb.status(text);
}
void Progress(const StartupCallbacks& cb, int value) {
    if (cb.progress) cb.progress(value);
}
}  // namespace

int RunStartup(ScannerEngine& engine, const StartupCallbacks& cb) {
    Progress(cb, 0);

    Status(cb, "Setting up...");
    engine.StartWorkers();
    Progress(cb, 35);

    Status(cb, "Loading database...");
    // The ban list is read beside the game data (neither needs the other);
    // the alerts come in the same order as loading one after the other.
    int bans = RECORD_FILE_READ_FAILED;
    std::thread banReader;
    try {
        banReader = std::thread([&engine, &bans] { bans = engine.bannedPlayers().Load(); });
    } catch (const std::system_error&) {
    }
    // A file that cannot be loaded has been said through the alerts and leaves its data empty.
    (void)engine.gameData().LoadGameData(engine.DataPath("Database"), engine.alerts());
    if (banReader.joinable()) banReader.join();
    else bans = engine.bannedPlayers().Load();
    if (bans != RECORD_FILE_OK) {
        // A ban file that could not be read was set aside (or kept): the
        // operator must hear of it, not find an empty list weeks later.
        const std::string problem = engine.bannedPlayers().LoadProblem();
        if (!problem.empty()) engine.alerts().Show("", problem);
    }
    engine.LoadHistory();
    Progress(cb, 75);

    Status(cb, "Loading plugins...");
    engine.clock().SleepMs(100);
    Progress(cb, 90);

    Status(cb, "Loading game data...");
    engine.clock().SleepMs(1000);
    Progress(cb, 100);

    Status(cb, "Ready..");
    engine.clock().SleepMs(1000);
    return 0;
}

int OpenEventLog(EventLog& log, SettingsStore& settings, const std::string& workingDirectory) {
    int result = -1;
    if (settings.ReadNumber("ENABLELOG") != 0) {
        std::string dir = settings.ReadSetting("LOGPATH");
        if (!workingDirectory.empty() && !dir.empty() && dir.front() != '/') dir = workingDirectory + "/" + dir;
        // A failed folder creation is logged but the open is still tried, and its result alone
        // decides the return value; with logging off that stays -1.
        if (EventLog::CreateLogDirectory(dir) != 0) log.LogText("Warning - Failed to create log file");
        result = log.OpenLogFile(dir);
    }
    log.LogText("Scanner Initialising...");
    log.LogText("Scanner Loaded");
    return result;
}

uint16_t ClientLinkPort(SettingsStore& settings) {
    int port = settings.ReadNumber("CLIENTPORT");
    // The range is tested before the narrowing cast, since 65536 would otherwise wrap to port 0.
    return (port >= 1 && port <= 65535) ? static_cast<uint16_t>(port) : 25120;
}

ClientLinkOptions ClientLinkSettings(SettingsStore& settings) {
    ClientLinkOptions options;
    options.port = ClientLinkPort(settings);
    // Only a 0 turns it off; a value that is not a number leaves it on.
    options.checkPeerAddress = settings.ReadSetting("CLIENTADDRESSCHECK") != "0";
    return options;
}

std::string OperatorSocketPath(SettingsStore& settings, const char* runtimeDirectory) {
    const std::string path = settings.ReadSetting("CONTROLSOCKET");
    if (path.empty() || path.front() == '/' || !runtimeDirectory || !*runtimeDirectory) return path;
    std::string folder(runtimeDirectory);
    folder = folder.substr(0, folder.find(':'));
    return folder + "/" + path;
}

int ApplyConnectionSettings(ScannerEngine& engine, SettingsStore& settings) {
    std::string host = settings.ReadSetting("SERVERHOST");
    int port = settings.ReadNumber("SERVERPORT");
    uint32_t address = 0;
    bool resolved = platform::ResolveHost(host, &address);
    // The call is made even when the lookup failed, so the engine still gets the host name, port
    // and labels.
    engine.SetConnection(resolved ? address : 0, port, host, settings.ReadSetting("SERVERLABEL"),
                         settings.ReadSetting("SCANNERADDRESS"));
    return resolved ? 0 : -1;
}

}  // namespace qvr
