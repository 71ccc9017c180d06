// The splash window behind the start-up stages, with no database files.
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include "app/startup.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"
#include "ui/dialog_layout.h"
#include "ui/splash_window.h"

using namespace qvr;
using namespace qvr::ui;

// Runs the real start-up stages on an engine whose data folder is empty, with callbacks that drive
// a real splash window, and checks the positions that the bar passed through.
class SplashTest : public QObject {
    Q_OBJECT

private slots:
    void ProgressPositionsWithoutDatabases() {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("QVRScanner.ini")).toStdString());
        EventLog log;
        ScaledClock clock(1000.0);  // the closing pauses pass quickly
        platform::StderrAlerts alerts;
        // The services are plain pointers to the locals above, which are declared before the
        // engine and so are destroyed after it.
        EngineServices services;
        services.log = &log;
        services.settings = &settings;
        services.clock = &clock;
        services.alerts = &alerts;
        services.dataRoot = dir.path().toStdString();
        ScannerEngine engine(services);

        SplashWindow splash;
        splash.show();
        auto* bar = qobject_cast<QProgressBar*>(FindControl(&splash, 1021));
        QVERIFY(bar);
        QCOMPARE(bar, splash.progressBar());
        // Something else changing the range is undone by the next call.
        bar->setRange(0, 7);
        std::vector<int> shown;
        StartupCallbacks callbacks;
        callbacks.status = [&](std::string_view text) { splash.SetStatusText(text); };
        // The bar is read back after each call, so the list holds what the widget shows rather
        // than what was asked for. A failed comparison leaves only this lambda, and the missing
        // entry then fails the check of the whole list.
        callbacks.progress = [&](int value) {
            splash.SetProgress(value);
            QCOMPARE(bar->minimum(), 0);
            QCOMPARE(bar->maximum(), 100);
            shown.push_back(bar->value());
        };
        QCOMPARE(RunStartup(engine, callbacks), 0);
        QCOMPARE(shown, (std::vector<int>{0, 35, 75, 90, 100}));
        // No status text anywhere in the window.
        for (QLabel* label : splash.findChildren<QLabel*>()) QVERIFY(label->text().isEmpty());
        QVERIFY(!bar->isTextVisible());
        // The bar spans the full width of 334 units and ends at 139 + 9 = 148, the bottom edge of
        // the window.
        QCOMPARE(bar->geometry(), DialogUnits(splash.font()).Rect(0, 139, 334, 9));
        QCOMPARE(splash.size(), DialogUnits(splash.font()).Rect(0, 0, 334, 148).size());
    }
};

QTEST_MAIN(SplashTest)
#include "splash_test.moc"
