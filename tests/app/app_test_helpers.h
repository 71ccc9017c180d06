// An engine with its control and command table, without a game server: for
// the command interpreter and operator socket tests.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/command_interpreter.h"
#include "app/control_host.h"
#include "app/scanner_control.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace qvr::apptest {

class QuietHost final : public ControlHost {
public:
    int PromptPassword(std::string&, bool&) override { return -1; }
    void SetStatusText(std::string_view) override {}
    void EnablePlayerList(bool) override {}
    void StartRefreshWorkers() override {}
};

// Wall time held where it was when the rig was made, so that remaining ban
// times read the same however slowly a loaded machine runs the test; Set
// puts it elsewhere (a scanner whose clock is wrong).
class FrozenWallClock final : public WallClock {
public:
    FrozenWallClock() : m_now(std::time(nullptr)) {}
    std::time_t Now() override { return m_now.load(); }
    void Set(std::time_t now) { m_now = now; }

private:
    std::atomic<std::time_t> m_now;
};

struct Answer {
    int result = -1;
    std::vector<std::string> lines;
};

class CommandRig {
public:
    CommandRig();
    ~CommandRig();

    // Puts a player in the table as a status poll would.
    void AddPlayer(int slot, const std::string& name, const char* address, int ping = 40);
    // Runs a line through the interpreter and collects its answer.
    Answer Run(const std::string& line, CommandSource source = CommandSource::Stdin, bool json = false,
               const std::string& actor = "");

    testsupport::TempDir dir{"qvr-commands"};
    FrozenWallClock wall;
    SettingsStore settings;
    EventLog log;
    QuietHost host;
    std::unique_ptr<ScannerEngine> engine;
    std::unique_ptr<ScannerControl> control;
    std::unique_ptr<CommandInterpreter> commands;
};

uint32_t Ip(const char* dotted);

}  // namespace qvr::apptest
