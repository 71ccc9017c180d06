// qvrscanner: the desktop program. Start-up behind the splash window, then
// the main window, which owns the engine, until the operator closes it.
#include <QApplication>

#include <memory>

#include "app/startup.h"
#include "clientlink/client_listener.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "platform/process.h"
#include "settings/settings_store.h"
#include "ui/main_window.h"
#include "ui/qt_alerts.h"
#include "ui/splash_window.h"

int main(int argc, char** argv) {
    (void)qvr::platform::OpenMissingStandardDescriptors();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QVRScanner"));
    QApplication::setQuitOnLastWindowClosed(false);

    qvr::EventLog log;
    qvr::SettingsStore settings;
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
        (void)qvr::RunStartup(*engine, callbacks);
    }

    {
        qvr::ui::MainWindow window(std::move(engine), log, settings);
        window.Run();
    }
    return 0;
}
