// qvrscannerd on Windows: the scanner without a window. As on Linux it runs
// the start-up sequence in the working directory, takes control of the
// configured game server at once, prints every event-log entry on standard
// output, takes operator commands on standard input and on the control pipe
// (app/operator_pipe.h, for qvrctl), and runs the whole stop (the offline
// line, the lists saved) on Ctrl+C, Ctrl+Break, the console's closing, the
// user's logging off, the system's shutdown, or "quit". Alerts also go to the
// Windows event log (source "QVR Scanner"). As a Windows service
// (app/windows_service.h: --install-service NAME, --remove-service NAME) it
// runs in the instance's own folder with its settings and pipe, reports
// running once start-up is done and runs the whole stop on the manager's
// stop or shutdown.
//
// DESIGN. Threads: main (start-up, then waits for the end and runs the
// stop), the console control handler (the system's own thread: it asks for
// the end and, for a closing console, logging off or shutdown, where the
// process is ended once the handler returns, waits until the stop is done),
// the start worker, the stdin reader (started once online; a blocking read
// that the stop cancels), the pipe's threads and the engine's own workers.
// The end is requested through one mutex and condition variable.
#include <windows.h>
// windows.h names the system's own event log call so; the scanner's is meant.
#undef OpenEventLog

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/command_interpreter.h"
#include "app/control_host.h"
#include "app/daemon_options.h"
#include "app/operator_pipe.h"
#include "app/scanner_control.h"
#include "app/scanner_host.h"
#include "app/windows_service.h"
#include "app/startup.h"
#include "clientlink/client_listener.h"
#include "common/visible_text.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "platform/data_protection.h"
#include "platform/desktop.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/wide_text.h"
#include "settings/settings_location.h"
#include "settings/settings_store.h"

namespace qvr {
namespace {

constexpr int EXIT_NO_PASSWORD = 2;
constexpr int EXIT_ALREADY_RUNNING = 1;
// How long a closing console, logging off or shutdown waits for the stop.
constexpr DWORD STOP_WAIT_MS = 20000;

std::mutex g_outLock;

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

// Alerts on standard error and in the Windows event log.
class EventLogAlerts final : public platform::Alerts {
public:
    EventLogAlerts() : m_source(::RegisterEventSourceW(nullptr, L"QVR Scanner")) {}
    ~EventLogAlerts() override {
        if (m_source) ::DeregisterEventSource(m_source);
    }
    void Show(const std::string& caption, const std::string& text) override {
        m_stderr.Show(caption, text);
        if (!m_source) return;
        const std::wstring line = platform::WideText(EscapeControlBytes(caption.empty() ? text : caption + ": " + text));
        LPCWSTR strings[1] = {line.c_str()};
        (void)::ReportEventW(m_source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    }

private:
    platform::StderrAlerts m_stderr;
    HANDLE m_source;
};

// The end of the run, requested by a console event, "quit" or a start that
// cannot go on; Done is set once the stop has run.
struct EndRequest {
    std::mutex lock;
    std::condition_variable cv;
    bool requested = false;
    int exitCode = 0;
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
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

std::atomic<EndRequest*> g_end{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD type) {
    EndRequest* end = g_end.load();
    if (!end) return FALSE;
    end->Request(0);
    // The process ends once the handler returns from these: the stop runs first.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(end->done, STOP_WAIT_MS);
    return TRUE;
}

// A handle of the calling thread that another thread may cancel its
// blocking read with.
HANDLE OwnThreadHandle() {
    HANDLE h = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &h, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    return h;
}

bool StdinIsConsole() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Reads one line of standard input (bytes from a pipe or file, UTF-8 from
// the console); false at its end, on error or when cancelled.
bool ReadStdinLine(std::string& pending, std::string* line) {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        const size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            *line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        char buf[4096];
        DWORD n = 0;
        if (!::ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) return false;
        pending.append(buf, n);
    }
}

class HeadlessHost final : public ControlHost {
public:
    int PromptPassword(std::string& password, bool& /*remember*/) override {
        if (!StdinIsConsole()) return -1;
        {
            std::lock_guard<std::mutex> guard(m_promptLock);
            m_promptThread = OwnThreadHandle();
        }
        {
            std::lock_guard<std::mutex> guard(g_outLock);
            std::fputs("RCON Password:", stderr);
            std::fflush(stderr);
        }
        std::string line;
        const bool got = platform::ReadLineWithoutEcho(&line);
        {
            std::lock_guard<std::mutex> guard(m_promptLock);
            ::CloseHandle(m_promptThread);
            m_promptThread = nullptr;
        }
        PrintErr("");
        // Not got: closed as by Escape, the preset password stays.
        if (got) password = line;
        platform::WipeText(&line);
        return 0;
    }
    void CancelPrompt() override {
        std::lock_guard<std::mutex> guard(m_promptLock);
        if (m_promptThread) ::CancelSynchronousIo(m_promptThread);
    }
    void SetStatusText(std::string_view text) override { PrintErr("qvrscannerd: " + std::string(text)); }
    void EnablePlayerList(bool) override {}
    void StartRefreshWorkers() override {}

private:
    std::mutex m_promptLock;
    HANDLE m_promptThread = nullptr;  // guarded by m_promptLock
};

// The operator's commands on standard input, once the scanner is online.
class StdinCommands {
public:
    explicit StdinCommands(CommandInterpreter& interpreter) : m_interpreter(interpreter) {}
    ~StdinCommands() {
        m_stopping = true;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_reader) ::CancelSynchronousIo(m_reader);
        }
        if (m_thread.joinable()) {
            // A console read the system does not cancel: the reader is left
            // to the end of the process, which follows at once.
            if (m_started.load() && !m_finished.load()) {
                for (int i = 0; i < 50 && !m_finished.load(); ++i) ::Sleep(10);
            }
            if (m_finished.load())
                m_thread.join();
            else
                m_thread.detach();
        }
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_reader) ::CloseHandle(m_reader);
        m_reader = nullptr;
    }
    void Start() {
        m_started = true;
        m_thread = std::thread([this] {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_reader = OwnThreadHandle();
            }
            const CommandContext context;
            const std::function<void(std::string_view)> print = [](std::string_view l) { PrintOut(std::string(l)); };
            std::string pending, line;
            while (!m_stopping.load() && ReadStdinLine(pending, &line)) (void)m_interpreter.Run(line, context, print);
            m_finished = true;
        });
    }

private:
    CommandInterpreter& m_interpreter;
    std::mutex m_lock;
    HANDLE m_reader = nullptr;  // guarded by m_lock
    std::atomic<bool> m_started{false}, m_finished{false}, m_stopping{false};
    std::thread m_thread;
};

// Where a run takes its settings and pipe from, and what it tells a service
// manager.
struct RunPlace {
    std::string settingsPath = SettingsStore::DefaultPath();
    std::string pipeInstance;  // empty: the pipe of a scanner run by hand
    const ServiceHooks* service = nullptr;
};

int Run(const RunPlace& place) {
    EndRequest end;
    g_end = &end;
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    if (place.service) place.service->onStop([&end] { end.Request(0); });

    int exitCode = 0;
    platform::InstanceLock instance;
    const int locked = instance.Acquire(platform::SettingsFolderOf(place.settingsPath));
    if (locked == platform::INSTANCE_LOCK_HELD) {
        PrintErr("qvrscannerd: " + platform::InstanceLockText(instance, locked) + "; this one ends");
        exitCode = EXIT_ALREADY_RUNNING;
    } else if (locked == platform::INSTANCE_LOCK_FAILED) {
        PrintErr("qvrscannerd: " + platform::InstanceLockText(instance, locked) +
                 "; a second copy with these settings would not be stopped");
    }
    if (exitCode == 0) {
        SettingsStore settings(place.settingsPath);
        EventLog log;
        int listener = log.Subscribe(
            [](const std::string& entry, std::time_t when) { PrintOut(StampedLine(entry, when)); });
        EventLogAlerts alerts;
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

            (void)OpenEventLog(log, settings);
            if (ApplyConnectionSettings(engine, settings) != 0)
                log.LogText("The server host " + settings.ReadSetting("SERVERHOST") + " could not be resolved");
            engine.LoadNoClientKick();
            StartupCallbacks callbacks;
            callbacks.status = [](std::string_view text) { PrintErr("qvrscannerd: " + std::string(text)); };
            (void)RunStartup(engine, callbacks);
            // The league, when LEAGUEDB is set: on top of the loaded ban list.
            host.ApplyLeagueSettings();
            // Webhook notices, when WEBHOOKURL is set.
            host.ApplyNoticeSettings();

            // CONTROLSOCKET set empty: no control pipe.
            OperatorPipeOptions pipeOptions;
            if (!settings.ReadSetting("CONTROLSOCKET").empty()) pipeOptions.name = OperatorPipeName(place.pipeInstance);
            OperatorPipe operatorPipe(commands, [&log](const std::string& line) { log.LogText(line); }, pipeOptions);
            if (!pipeOptions.name.empty()) {
                if (operatorPipe.Open() == OPERATOR_OK) {
                    operatorPipe.Start();
                } else {
                    const std::string why = "The control pipe " + pipeOptions.name +
                                            " could not be opened: " + operatorPipe.ErrorText();
                    log.LogText(why);
                    alerts.Show("", why);
                }
            }

            if (place.service) place.service->ready();

            StdinCommands stdinCommands(commands);
            std::thread starter([&] {
                int r = control.StartScanner();
                if (r == START_NO_PASSWORD) {
                    PrintErr(
                        "qvrscannerd: an RCON password is needed and there is no terminal to ask for it; set it "
                        "with qvrscannerd --set RCONPASSWORD and REMEMBERRCON=1 in " +
                        settings.IniPath());
                    end.Request(EXIT_NO_PASSWORD);
                } else if (r == START_ONLINE) {
                    stdinCommands.Start();
                }
            });

            exitCode = end.Wait();
            // No command is taken once the stop has begun.
            operatorPipe.Stop();
            (void)control.StopScanner(true);
            starter.join();
            // The command reader and the pipe end here, then the host: the
            // notices, the league and the engine last.
        }
        log.Unsubscribe(listener);
    }
    if (place.service) place.service->onStop(nullptr);
    ::SetEvent(end.done);
    g_end = nullptr;
    return exitCode;
}

// --install-service NAME, --remove-service NAME and --service NAME (the
// manager's own start); nothing for any other command line.
std::optional<int> AnswerServiceOptions(int argc, char** argv) {
    if (argc != 3) return std::nullopt;
    const std::string option = argv[1], name = argv[2];
    if (option != "--install-service" && option != "--remove-service" && option != "--service") return std::nullopt;
    if (!IsInstanceName(name)) {
        PrintErr("qvrscannerd: not an instance name: " + name);
        return 2;
    }
    std::string why;
    if (option == "--install-service") {
        wchar_t exe[MAX_PATH * 4];
        const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 4);
        std::string path(static_cast<size_t>(n) * 3, '\0');
        path.resize(static_cast<size_t>(
            ::WideCharToMultiByte(CP_UTF8, 0, exe, static_cast<int>(n), path.data(), static_cast<int>(path.size()),
                                  nullptr, nullptr)));
        if (!InstallService(name, path, &why)) {
            PrintErr("qvrscannerd: " + why);
            return 1;
        }
        PrintErr("qvrscannerd: " + ServiceDisplayNameOf(name) + " is installed; its folder is " +
                 ServiceFolderOf(name) + ". Set its settings with qvrscannerd --set KEY=VALUE --instance " + name +
                 ", then start it with: sc start " + ServiceNameOf(name));
        return 0;
    }
    if (option == "--remove-service") {
        if (!RemoveService(name, &why)) {
            PrintErr("qvrscannerd: " + why);
            return 1;
        }
        PrintErr("qvrscannerd: " + ServiceDisplayNameOf(name) + " is removed; its folder " + ServiceFolderOf(name) +
                 " and its data stay");
        return 0;
    }
    // Started by the service manager: in the instance's own folder.
    int code = 0;
    const bool served = RunAsService(name, [&](const ServiceHooks& hooks) {
        std::string where = ServiceFolderOf(name);
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, where.data(), static_cast<int>(where.size()), nullptr, 0);
        std::wstring wide(static_cast<size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, where.data(), static_cast<int>(where.size()), wide.data(), n);
        ::SetCurrentDirectoryW(wide.c_str());
        RunPlace place;
        place.settingsPath = InstanceSettingsPath(name);
        place.pipeInstance = name;
        place.service = &hooks;
        code = Run(place);
        return code;
    });
    if (!served) {
        PrintErr("qvrscannerd: --service is for the service manager; use --install-service " + name);
        return 2;
    }
    return code;
}

}  // namespace
}  // namespace qvr

int main(int argc, char** argv) {
    (void)qvr::platform::OpenMissingStandardDescriptors();
    (void)qvr::platform::KeepMemoryPrivate();
    if (const auto service = qvr::AnswerServiceOptions(argc, argv)) return *service;
    if (const auto answered = qvr::AnswerDaemonOptions(argc, argv)) return *answered;
    return qvr::Run(qvr::RunPlace{});
}
