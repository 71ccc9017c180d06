// qvrscannerd: the scanner without a window. It runs the start-up sequence in
// the working directory, takes control of the configured game server at once,
// prints every event-log entry on stdout, takes operator commands on stdin and
// on its operator socket, tells a service manager how it is (sd_notify), and
// stops cleanly on SIGINT, SIGTERM or "quit".
//
// DESIGN. Threads: main (start-up, then waits for the end and runs the stop),
// the signal thread (sigwait on SIGINT/SIGTERM/SIGHUP, which every thread
// blocks, so no work happens in a signal handler; SIGHUP only reopens the log
// file, SIGPIPE is ignored), the start worker (StartScanner, which
// may prompt on the terminal), the stdin reader (started once online; polls
// stdin and a wake pipe), the operator socket's threads (from the end of
// start-up), the announcement worker (every 280 s while active), and the
// engine's own workers, whose turns also drive the watchdog. The engine, its
// start and stop, the league, the notices and the command table are the
// host's (app/scanner_host.h), built as the desktop program builds them; this
// program adds its operator socket and standard input, and both ways in run
// their commands through the host's one CommandInterpreter. The end is requested through
// one mutex and condition variable; the operator socket is closed before the
// stop begins. The password is read from the settings or the terminal only;
// it never appears in arguments, output or the log. With LEAGUEDB set, the
// league worker (app/league_link.h) is one more thread; it is made once the
// ban list is loaded and ends before the engine. With WEBHOOKURL set, the
// notices worker (notices/engine_notices.h) is one more thread. One scanner
// runs per settings folder (platform/instance_lock.h): a second copy says who
// holds the folder and ends before it touches the server or the data.
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_interpreter.h"
#include "app/control_host.h"
#include "app/operator_socket.h"
#include "app/daemon_options.h"
#include "app/scanner_control.h"
#include "app/scanner_host.h"
#include "app/service_notifier.h"
#include "app/startup.h"
#include "clientlink/client_listener.h"
#include "common/visible_text.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "platform/data_protection.h"
#include "platform/descriptor.h"
#include "platform/desktop.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "settings/settings_store.h"

namespace qvr {
namespace {

constexpr int EXIT_NO_PASSWORD = 2;
constexpr int EXIT_ALREADY_RUNNING = 1;

std::mutex g_outLock;

// Every log entry and answer line goes out as one line: its control bytes
// (an entry's own line break, and in an answer the names and file names from
// outside) are shown as \xNN, as in the control socket's answers, so nothing
// can split a line of the journal or rewrite a terminal.
void PrintOut(const std::string& text) {
    const std::string line = EscapeControlBytes(text);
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

// A pipe whose write end wakes a poll(), opened at once.
class WakePipe : public platform::WakePipe {
public:
    // Without a pipe (no descriptor left) a read is ended only by its input,
    // as poll() passes over a negative descriptor: nothing to tell anyone.
    WakePipe() { (void)Open(); }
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
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake.ReadFd(), POLLIN, 0}};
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

// The event log whose file SIGHUP reopens, once there is one.
struct LogReopener {
    std::mutex lock;
    EventLog* log = nullptr;  // guarded by lock
    void Set(EventLog* l) {
        std::lock_guard<std::mutex> guard(lock);
        log = l;
    }
    void Reopen() {
        std::lock_guard<std::mutex> guard(lock);
        // A day's file that cannot be written again leaves the lines on standard output only.
        if (log) (void)log->ReopenLogFile();
    }
};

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

// What the start sequence needs of a program without a window: the prompt on
// the terminal, the status on standard error.
class HeadlessHost final : public ControlHost {
public:
    int PromptPassword(std::string& password, bool& /*remember*/) override {
        if (!::isatty(STDIN_FILENO)) return -1;
        termios saved{};
        bool restore = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (restore) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // A terminal that keeps its echo shows the password as it is typed, and nothing else goes wrong.
            (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        {
            std::lock_guard<std::mutex> guard(g_outLock);
            std::fputs("RCON Password:", stderr);
            std::fflush(stderr);
        }
        std::string pending, line;
        bool got = ReadLine(m_promptWake, pending, &line);
        // Nothing more can be done for a terminal that refuses its own settings back.
        if (restore) (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        PrintErr("");
        // Not got: closed as by Escape, the preset password stays.
        if (got) password = line;
        platform::WipeText(&line);
        platform::WipeText(&pending);
        return 0;
    }
    void CancelPrompt() override { m_promptWake.Wake(); }
    void SetStatusText(std::string_view text) override { PrintErr("qvrscannerd: " + std::string(text)); }
    void EnablePlayerList(bool) override {}
    // The announcement is the engine's own worker; nothing to refresh here.
    void StartRefreshWorkers() override {}

private:
    WakePipe m_promptWake;
};

// The operator's commands on stdin, read once the scanner is online and run
// through the one command table.
class StdinCommands {
public:
    explicit StdinCommands(CommandInterpreter& interpreter) : m_interpreter(interpreter) {}
    ~StdinCommands() {
        m_wake.Wake();
        if (m_thread.joinable()) m_thread.join();
    }
    void Start() {
        m_thread = std::thread([this] {
            const CommandContext context;  // standard input, answered in text
            const std::function<void(std::string_view)> print = [](std::string_view l) { PrintOut(std::string(l)); };
            std::string pending, line;
            // The answer, failures included, has been printed: nothing is left to do with the code.
            while (ReadLine(m_wake, pending, &line)) (void)m_interpreter.Run(line, context, print);
        });
    }

private:
    CommandInterpreter& m_interpreter;
    WakePipe m_wake;
    std::thread m_thread;
};

int Run() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);   // reopens the log file, as daemons do after log rotation
    sigaddset(&signals, SIGUSR1);  // ends the signal thread
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    EndRequest end;
    LogReopener reopener;
    std::thread signalThread([&] {
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) continue;
            if (sig == SIGUSR1) return;
            if (sig == SIGHUP) {
                reopener.Reopen();
                continue;
            }
            end.Request(0);
        }
    });

    int exitCode = 0;
    // Held until the end of the run.
    platform::InstanceLock instance;
    const int locked = instance.Acquire(platform::SettingsFolderOf(SettingsStore::DefaultPath()));
    if (locked == platform::INSTANCE_LOCK_HELD) {
        PrintErr("qvrscannerd: " + platform::InstanceLockText(instance, locked) + "; this one ends");
        exitCode = EXIT_ALREADY_RUNNING;
    } else if (locked == platform::INSTANCE_LOCK_FAILED) {
        PrintErr("qvrscannerd: " + platform::InstanceLockText(instance, locked) +
                 "; a second copy with these settings would not be stopped");
    }
    if (exitCode == 0) {
        SettingsStore settings;
        EventLog log;
        reopener.Set(&log);
        int listener = log.Subscribe(
            [](const std::string& entry, std::time_t when) { PrintOut(StampedLine(entry, when)); });
        platform::StderrAlerts alerts;
        platform::SystemDesktop desktop;
        ClientLink clientLink(ClientLinkSettings(settings));

        EngineServices services;
        services.log = &log;
        services.settings = &settings;
        services.alerts = &alerts;
        services.desktop = &desktop;
        services.clientLink = &clientLink;
        {
            HeadlessHost headless;
            ScannerHost host(std::make_unique<ScannerEngine>(services), settings, log, headless);
            ScannerEngine& engine = host.engine();
            ScannerControl& control = host.control();
            CommandInterpreter& commands = host.commands();
            commands.SetQuit([&end] { end.Request(0); }, settings.ReadSwitch("CONTROLQUIT"));
            // While the league cannot be reached, the service's status also says why.
            ServiceNotifier notifier(engine, [&] {
                std::string text = ScannerStateText(control, engine);
                if (const auto s = host.LeagueState(); s && !s->connected && !s->lastError.empty())
                    text += "; " + s->TextWithReason();
                return text;
            });
            if (notifier.enabled()) engine.SetWorkProgress(&notifier);

            // Without a log file every line still goes to standard output.
            (void)OpenEventLog(log, settings);
            if (ApplyConnectionSettings(engine, settings) != 0)
                log.LogText("The server host " + settings.ReadSetting("SERVERHOST") + " could not be resolved");
            engine.LoadNoClientKick();
            StartupCallbacks callbacks;
            callbacks.status = [](std::string_view text) { PrintErr("qvrscannerd: " + std::string(text)); };
            // No stage of start-up aborts it; each one that fails has said so through the alerts.
            (void)RunStartup(engine, callbacks);
            // The league, when LEAGUEDB is set: on top of the loaded ban list.
            host.ApplyLeagueSettings();
            // Webhook notices, when WEBHOOKURL is set; after the stop below they
            // give the offline notice its few seconds, before the engine goes.
            host.ApplyNoticeSettings();

            // CONTROLSOCKET set empty: no operator socket.
            OperatorSocketOptions socketOptions;
            socketOptions.path = OperatorSocketPath(settings, std::getenv("RUNTIME_DIRECTORY"));
            OperatorSocket operatorSocket(commands, [&log](const std::string& line) { log.LogText(line); },
                                        socketOptions);
            if (!socketOptions.path.empty()) {
                if (operatorSocket.Open() == OPERATOR_OK) {
                    operatorSocket.Start();
                } else {
                    // The operator must know: qvrctl cannot reach this scanner,
                    // and whoever holds the path would be given its commands.
                    const std::string why = "The control socket " + socketOptions.path +
                                            " could not be opened: " + operatorSocket.ErrorText();
                    log.LogText(why);
                    alerts.Show("", why);
                }
            }
            notifier.Ready();

            StdinCommands stdinCommands(commands);
            std::thread starter([&] {
                int r = control.StartScanner();
                if (r == START_NO_PASSWORD) {
                    PrintErr(
                        "qvrscannerd: an RCON password is needed and there is no terminal to ask for it; set "
                        "REMEMBERRCON=1 and RCONPASSWORD in " +
                        settings.IniPath());
                    end.Request(EXIT_NO_PASSWORD);
                } else if (r == START_ONLINE) {
                    stdinCommands.Start();
                }
            });

            exitCode = end.Wait();
            notifier.Stopping();
            // No command is taken once the stop has begun.
            operatorSocket.Stop();
            // 1 only says there was nothing to stop.
            (void)control.StopScanner(true);
            starter.join();
            engine.SetWorkProgress(nullptr);
            // The command reader and the operator socket end here, then the
            // host: the notices, the league and the engine last.
        }
        log.Unsubscribe(listener);
        reopener.Set(nullptr);
    }
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    return exitCode;
}

}  // namespace
}  // namespace qvr

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed stdin would otherwise be
    // taken by the first socket, and the command reader would eat its replies.
    // Without /dev/null the program still runs; only a closed descriptor stays closed.
    (void)qvr::platform::OpenMissingStandardDescriptors();
    // Where the system refuses, the process is as dumpable as any other: no reason not to run.
    (void)qvr::platform::KeepMemoryPrivate();
    if (const auto answered = qvr::AnswerDaemonOptions(argc, argv)) return *answered;
    return qvr::Run();
}
