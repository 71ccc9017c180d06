// qvrscanner: the desktop program. Start-up behind the splash window, then
// the main window, whose host (app/scanner_host.h) owns the engine, until
// the operator closes it. One
// scanner runs per settings folder: a second copy says which process holds it
// and ends.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "clientlink/client_listener.h"
#include "common/program_options.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "settings/settings_store.h"
#include "ui/main_window.h"
#include "ui/qt_alerts.h"
#include "ui/splash_window.h"

namespace {

constexpr std::string_view USAGE =
    "usage: qvrscanner [--help | --version] [Qt options]\n"
    "The desktop program of QVR Scanner: the window over the scanner of one game\n"
    "server, with the settings of $XDG_CONFIG_HOME/QVRScanner/QVRScanner.ini and\n"
    "its data in the working directory.\n"
    "  --help     this text\n"
    "  --version  the release and the commit it was built from\n"
    "Qt's own options (-platform NAME, -display DISPLAY, -style NAME, ...) are taken\n"
    "too. See qvrscanner(1).\n";

}  // namespace

int main(int argc, char** argv) {
    // Without /dev/null the program still runs; only a closed descriptor stays closed.
    (void)qvr::platform::OpenMissingStandardDescriptors();
    // Where the system refuses, the process is as dumpable as any other: no reason not to run.
    (void)qvr::platform::KeepMemoryPrivate();
    const qvr::ProgramUsage usage{"qvrscanner", USAGE};
    // The answers that need no display come before Qt opens one.
    for (int i = 1; i < argc; ++i) {
        if (const auto answered = qvr::AnswerStandardOption(argv[i], usage)) return *answered;
    }
    QApplication app(argc, argv);
    // Qt has taken its own options out of argv; what is left is not ours.
    if (argc > 1) {
        const std::string first = argv[1];
        return qvr::UsageError(usage, (first.front() == '-' ? "unknown option " : "unexpected argument ") + first);
    }
    QApplication::setApplicationName(QStringLiteral("QVRScanner"));
    QApplication::setQuitOnLastWindowClosed(false);

    qvr::SettingsStore settings;
    qvr::platform::InstanceLock instance;  // held until the program ends
    const int locked = instance.Acquire(qvr::platform::SettingsFolderOf(settings.IniPath()));
    if (locked != qvr::platform::INSTANCE_LOCK_OK) {
        const std::string text = qvr::platform::InstanceLockText(instance, locked);
        std::fprintf(stderr, "qvrscanner: %s\n", text.c_str());
        if (locked == qvr::platform::INSTANCE_LOCK_HELD) {
            QMessageBox::critical(nullptr, QStringLiteral("QVR Scanner"),
                                  QString::fromStdString(text + ".\nThis copy ends."));
            return 1;
        }
    }

    qvr::EventLog log;
    qvr::ui::QtAlerts alerts;
    qvr::platform::SystemDesktop desktop;
    qvr::ClientLink clientLink(qvr::ClientLinkSettings(settings));

    qvr::EngineServices services;
    services.log = &log;
    services.settings = &settings;
    services.alerts = &alerts;
    services.desktop = &desktop;
    services.clientLink = &clientLink;
    auto engine = std::make_unique<qvr::ScannerEngine>(services);

    {
        qvr::ui::SplashWindow splash;
        splash.show();
        qvr::StartupCallbacks callbacks;
        callbacks.status = [&splash](std::string_view text) {
            splash.SetStatusText(text);
            QApplication::processEvents();
        };
        callbacks.progress = [&splash](int value) {
            splash.SetProgress(value);
            QApplication::processEvents();
        };
        // No stage of start-up aborts it; each one that fails has said so through the alerts.
        (void)qvr::RunStartup(*engine, callbacks);
    }

    {
        qvr::ui::MainWindow window(std::move(engine), log, settings);
        window.Run();
    }
    return 0;
}
