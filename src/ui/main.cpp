// qvrscanner: the desktop program. Start-up behind the splash window, then
// the main window, which owns the engine, until the operator closes it. One
// scanner runs per settings folder: a second copy says which process holds it
// and ends.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include <memory>

#include "app/startup.h"
#include "clientlink/client_listener.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "settings/settings_store.h"
#include "ui/main_window.h"
#include "ui/qt_alerts.h"
#include "ui/splash_window.h"

int main(int argc, char** argv) {
    (void)qvr::platform::OpenMissingStandardDescriptors();
    (void)qvr::platform::KeepMemoryPrivate();
    QApplication app(argc, argv);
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
    qvr::ClientLinkOptions linkOptions;
    linkOptions.port = qvr::ClientLinkPort(settings);
    qvr::ClientLink clientLink(linkOptions);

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
        (void)qvr::RunStartup(*engine, callbacks);
    }

    {
        qvr::ui::MainWindow window(std::move(engine), log, settings);
        window.Run();
    }
    return 0;
}
