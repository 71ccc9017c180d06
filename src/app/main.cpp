// qvrscannerd: the scanner without a window. It runs the start-up sequence in
// the working directory, takes control of the configured game server at once,
// prints every event-log entry on stdout, takes operator commands on stdin and
// stops cleanly on SIGINT, SIGTERM or "quit".
//
// DESIGN. Threads: main (start-up, then waits for the end and runs the stop),
// the signal thread (sigwait on SIGINT/SIGTERM, which every thread blocks, so
// no work happens in a signal handler), the start worker (StartScanner, which
// may prompt on the terminal), the command reader (started once online; polls
// stdin and a wake pipe), the announcement worker (every 280 s while active),
// and the engine's own workers. The end is requested through one mutex and
// condition variable. The password is read from the settings or the terminal
// only; it never appears in arguments, output or the log. With WEBHOOKURL set,
// the notices worker (notices/engine_notices.h) is one more thread.
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/control_host.h"
#include "app/scanner_control.h"
#include "app/startup.h"
#include "clientlink/client_listener.h"
#include "common/sanitise.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "notices/engine_notices.h"
#include "platform/desktop.h"
#include "platform/socket.h"
#include "settings/settings_store.h"
#include "stores/banned_player_store.h"

namespace qvr {
namespace {

constexpr int EXIT_NO_PASSWORD = 2;
constexpr uint64_t ANNOUNCE_INTERVAL_MS = 280000;
constexpr const char* USAGE =
    "usage: say TEXT | kick NAME | ban NAME [MINUTES] | unban NAME | bans | players | kill NAME | "
    "screenshot NAME | quit";

std::mutex g_outLock;

void PrintOut(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_outLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintErr(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_outLock);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// A pipe whose write end wakes a poll().
struct WakePipe {
    int fds[2] = {-1, -1};
    WakePipe() {
        if (::pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~WakePipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void Wake() {
        char c = 1;
        if (fds[1] >= 0) (void)!::write(fds[1], &c, 1);
    }
};

// Reads one line from stdin, waiting also on wake; false on end of input,
// error or wake.
bool ReadLine(WakePipe& wake, std::string& pending, std::string* line) {
    for (;;) {
        size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            *line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake.fds[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (p[1].revents) return false;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) return false;
            pending.append(buf, static_cast<size_t>(n));
        }
    }
}

// The end of the run, requested by a signal, "quit" or a start that cannot go on.
struct EndRequest {
    std::mutex lock;
    std::condition_variable cv;
    bool requested = false;
    int exitCode = 0;
    void Request(int code) {
        std::lock_guard<std::mutex> guard(lock);
        if (!requested) exitCode = code;
        requested = true;
        cv.notify_all();
    }
    int Wait() {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [this] { return requested; });
        return exitCode;
    }
};

class HeadlessHost final : public ControlHost {
public:
    explicit HeadlessHost(ScannerEngine& engine) : m_engine(engine) {}
    ~HeadlessHost() override { JoinAnnouncer(); }
    // Waits for the announcement worker, which ends once the control is no
    // longer active.
    void JoinAnnouncer() {
        if (m_announcer.joinable()) m_announcer.join();
    }

    void SetControl(ScannerControl* control) { m_control = control; }

    int PromptPassword(std::string& password, bool& /*remember*/) override {
        if (!::isatty(STDIN_FILENO)) return -1;
        termios saved{};
        bool restore = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (restore) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        {
            std::lock_guard<std::mutex> guard(g_outLock);
            std::fputs("RCON Password:", stderr);
            std::fflush(stderr);
        }
        std::string pending, line;
        bool got = ReadLine(m_promptWake, pending, &line);
        if (restore) (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        PrintErr("");
        if (!got) return 0;  // closed as by Escape: the preset password stays
        password = line;
        return 0;
    }
    void CancelPrompt() override { m_promptWake.Wake(); }
    void SetStatusText(std::string_view text) override { PrintErr("qvrscannerd: " + std::string(text)); }
    void EnablePlayerList(bool) override {}
    void StartRefreshWorkers() override {
        JoinAnnouncer();
        m_announcer = std::thread([this] { Announce(); });
    }

private:
    // The fixed announcement, every 280 s while the scanner is active.
    void Announce() {
        Clock& clock = m_engine.clock();
        uint64_t due = clock.NowMs() + ANNOUNCE_INTERVAL_MS;
        while (m_control && m_control->active()) {
            if (clock.NowMs() > due) {
                due = clock.NowMs() + ANNOUNCE_INTERVAL_MS;
                (void)m_engine.rcon().Say("<<-- QVR Scanner V2.82 -->>");
            }
            clock.SleepMs(1000);
        }
    }

    ScannerEngine& m_engine;
    ScannerControl* m_control = nullptr;
    WakePipe m_promptWake;
    std::thread m_announcer;
};

// The operator's commands on stdin.
class CommandReader {
public:
    CommandReader(ScannerEngine& engine, EndRequest& end) : m_engine(engine), m_end(end) {
        (void)m_actionSocket.Open();
    }
    ~CommandReader() {
        m_wake.Wake();
        if (m_thread.joinable()) m_thread.join();
    }
    void Start() {
        m_thread = std::thread([this] {
            std::string pending, line;
            while (ReadLine(m_wake, pending, &line)) Run(line);
        });
    }

private:
    struct Found {
        bool present = false;
        uint32_t address = 0;
    };
    Found FindPlayer(const std::string& name) {
        std::lock_guard<std::mutex> guard(m_engine.playerTableLock);
        for (const PlayerRecord& r : m_engine.players)
            if (r.seen && r.name.view() == name) return {true, r.address};
        return {};
    }
    static bool AllDigits(std::string_view s) {
        if (s.empty() || s.size() > 9) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    }

    void Run(const std::string& line) {
        size_t sp = line.find(' ');
        std::string word = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        if (word.empty() && rest.empty()) return;

        if (word == "quit" && rest.empty()) {
            m_end.Request(0);
        } else if (word == "say" && !rest.empty()) {
            PrintOut(m_engine.rcon().Say(rest) >= 0 ? "said" : "say got no reply");
        } else if (word == "bans" && rest.empty()) {
            // A copy, printed without the store lock: stdout may be slow or
            // blocked, and the status poll asks the store under the table lock.
            uint32_t now = m_engine.bannedPlayers().Now();
            for (const BanRecord& b : m_engine.bannedPlayers().Snapshot())
                PrintOut(b.name.str() + ", " + platform::AddressText(b.address) + ", " + RemainingText(b.end, now));
        } else if (word == "players" && rest.empty()) {
            std::vector<std::string> rows;
            {
                std::lock_guard<std::mutex> guard(m_engine.playerTableLock);
                for (size_t i = 0; i < m_engine.players.size(); ++i) {
                    const PlayerRecord& r = m_engine.players[i];
                    if (!r.seen) continue;
                    const char* state = r.scanResult == SCAN_CLEAN ? "clean"
                                        : r.scanResult == SCAN_BAD ? "not clean"
                                                                   : "not scanned";
                    rows.push_back(std::to_string(i) + ", " + r.name.str() + ", " + platform::AddressText(r.address) +
                                   ", " + std::to_string(r.ping) + ", " + state);
                }
            }
            for (const auto& row : rows) PrintOut(row);
            if (rows.empty()) PrintOut("no players");
        } else if (word == "ban" && !rest.empty()) {
            Ban(rest);
        } else if ((word == "kick" || word == "unban" || word == "kill" || word == "screenshot") && !rest.empty()) {
            OnPlayer(word, rest);
        } else {
            PrintOut(USAGE);
        }
    }

    void Ban(const std::string& rest) {
        std::string name = rest;
        uint32_t minutes = BAN_MINUTES_TODAY;
        Found f = FindPlayer(name);
        if (!f.present) {
            size_t sp = rest.rfind(' ');
            if (sp != std::string::npos && AllDigits(std::string_view(rest).substr(sp + 1))) {
                name = rest.substr(0, sp);
                minutes = static_cast<uint32_t>(std::stoul(rest.substr(sp + 1)));
                f = FindPlayer(name);
            }
        }
        m_engine.bannedPlayers().Ban(name, f.address, minutes, BanKind::ByName, BanActor::Stdin());
        // Confirmed once stored: the kick below may wait seconds for its turn
        // on a busy console.
        PrintOut("banned " + name + " (" + platform::AddressText(f.address) + ") for " + std::to_string(minutes) +
                 " minutes");
        char buf[200];
        std::snprintf(buf, sizeof buf, "kick \"%s\"", SanitiseForConsole(name).c_str());
        if (f.present) (void)m_engine.rcon().SendCommand(m_actionSocket, buf, sizeof buf);
    }

    void OnPlayer(const std::string& word, const std::string& name) {
        if (word == "unban") {
            uint32_t address = 0;
            bool found = false;
            m_engine.bannedPlayers().ForEach([&](const BanRecord& b) {
                if (!found && b.kind == BanKind::ByName && b.name.view() == std::string_view(name).substr(0, 31)) {
                    found = true;
                    address = b.address;
                }
            });
            PrintOut(found && m_engine.bannedPlayers().Remove(name, address, BanActor::Stdin()) ? "unbanned " + name
                                                                            : name + " is not banned");
            return;
        }
        Found f = FindPlayer(name);
        if (!f.present) {
            PrintOut("no player named " + name + " on the server");
            return;
        }
        if (word == "kick") (void)m_engine.ScheduleKick(f.address, name, DUE_AT_ONCE);
        if (word == "kill") (void)m_engine.RequestKill(f.address, name);
        if (word == "screenshot") (void)m_engine.RequestScreenshot(f.address, name);
        PrintOut(word + " requested for " + name);
    }

    ScannerEngine& m_engine;
    EndRequest& m_end;
    platform::UdpSocket m_actionSocket;
    WakePipe m_wake;
    std::thread m_thread;
};

int Run() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // ends the signal thread
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    EndRequest end;
    std::thread signalThread([&] {
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) continue;
            if (sig == SIGUSR1) return;
            end.Request(0);
        }
    });

    int exitCode = 0;
    {
        SettingsStore settings;
        EventLog log;
        int listener = log.Subscribe(
            [](const std::string& entry, std::time_t when) { PrintOut(StampedLine(entry, when)); });
        platform::StderrAlerts alerts;
        platform::SystemDesktop desktop;
        ClientLinkOptions linkOptions;
        linkOptions.port = ClientLinkPort(settings);
        ClientLink clientLink(linkOptions);

        EngineServices services;
        services.log = &log;
        services.settings = &settings;
        services.alerts = &alerts;
        services.desktop = &desktop;
        services.clientLink = &clientLink;
        {
            ScannerEngine engine(services);
            (void)OpenEventLog(log, settings);
            if (ApplyConnectionSettings(engine, settings) != 0)
                log.LogText("The server host " + settings.ReadSetting("SERVERHOST") + " could not be resolved");
            engine.LoadNoClientKick();
            StartupCallbacks callbacks;
            callbacks.status = [](std::string_view text) { PrintErr("qvrscannerd: " + std::string(text)); };
            (void)RunStartup(engine, callbacks);
            // Webhook notices, when WEBHOOKURL is set; after the stop below it
            // gives the offline notice its few seconds, before the engine goes.
            EngineNotices notices(engine, log);
            notices.ApplySettings(settings);

            HeadlessHost host(engine);
            ScannerControl control(engine, settings, host);
            host.SetControl(&control);
            CommandReader commands(engine, end);

            std::thread starter([&] {
                int r = control.StartScanner();
                if (r == START_NO_PASSWORD) {
                    PrintErr(
                        "qvrscannerd: an RCON password is needed and there is no terminal to ask for it; set "
                        "REMEMBERRCON=1 and RCONPASSWORD in " +
                        settings.IniPath());
                    end.Request(EXIT_NO_PASSWORD);
                } else if (r == START_ONLINE) {
                    commands.Start();
                }
            });

            exitCode = end.Wait();
            (void)control.StopScanner(true);
            starter.join();
            host.JoinAnnouncer();
            // The command reader ends here, before the engine goes.
        }
        log.Unsubscribe(listener);
    }
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    return exitCode;
}

}  // namespace
}  // namespace qvr

int main(int argc, char**) {
    if (argc > 1) {
        std::fprintf(stderr,
                     "qvrscannerd takes no arguments: it reads its settings from the settings file and its data "
                     "from the working directory.\n");
        return 64;
    }
    return qvr::Run();
}
