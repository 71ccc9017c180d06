// The desktop program's window on a real X desktop: a virtual X server
// (Xvfb) with a window manager that has a notification area (icewm), both
// started here. Minimising through the window manager moves the window into
// the notification area while the scanner keeps polling; the icon's menu and
// a double click bring it back; the listings open beside the window.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <string>

#include "support/child_process.h"
#include "support/mohaa_sim.h"
#include "ui/main_window.h"
#include "ui/system_tray.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;
using qvr::testsupport::ChildProcess;
using qvr::testsupport::MohaaSim;

namespace {

// Xvfb on a display number it picks itself, and icewm on it.
class XDesktop {
public:
    // The display name (":N"), or empty when the desktop did not start.
    std::string Start() {
        if (m_x.Start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}) != 0) {
            return {};
        }
        std::string number;
        if (!m_x.ReadLine(&number, 15000) || number.empty()) return {};
        const std::string display = ":" + number;
        const std::string home = m_home.path().toStdString();
        if (m_wm.Start("/usr/bin/icewm", {}, {{"DISPLAY", display}, {"HOME", home}}) != 0) return {};
        return display;
    }

private:
    QTemporaryDir m_home;  // icewm's settings go here, not into the user's
    ChildProcess m_x;      // stopped after the window manager (reverse order)
    ChildProcess m_wm;
};

// Runs xdotool with args on the test's display; true when it succeeded.
bool XDoTool(const QStringList& args) { return QProcess::execute(QStringLiteral("/usr/bin/xdotool"), args) == 0; }

bool ClickAt(const QPoint& global, int button, int count = 1) {
    return XDoTool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
                    QStringLiteral("--delay"), QStringLiteral("80"), QString::number(button)});
}

// One step of a script run from the window's run: it waits until ready
// answers true (asked every 50 ms, for at most 20 s), then acts.
struct Step {
    const char* name;
    std::function<bool()> ready;
    std::function<void()> act;
};

// Runs the window (MainWindow::Run) and the steps one after another from
// its event loop; every check returns to that loop, as a program's events
// do. A step that does not become ready ends the run. Returns the names of
// the steps done.
QStringList RunSteps(MainWindow& w, const QList<Step>& steps) {
    QStringList done;
    QTimer tick;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&tick, &QTimer::timeout, &w, [&] {
        if (done.size() >= steps.size()) return;
        const Step& step = steps[done.size()];
        if (step.ready()) {
            step.act();
            done << QString::fromLatin1(step.name);
            waited.restart();
        } else if (waited.elapsed() > 20000) {
            qWarning("step \"%s\" was never ready", step.name);
            tick.stop();
            w.RequestClose();
        }
    });
    tick.start(50);
    w.Run();
    return done;
}

// The window manager's state of a window (xprop's line for _NET_WM_STATE).
QString WindowState(const QWidget* window) {
    QProcess xprop;
    xprop.start(QStringLiteral("/usr/bin/xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), QStringLiteral("_NET_WM_STATE")});
    if (!xprop.waitForFinished(10000)) return {};
    return QString::fromLatin1(xprop.readAllStandardOutput());
}

QString Frame(const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

size_t StatusPolls(MohaaSim& sim) {
    sim.Drain();
    return sim.OutputLines("rcon: status").size();
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The window manager puts up its notification area a moment after it starts.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000);
    }

    void MinimisedToTheTrayItKeepsPollingAndComesBack() {
        MohaaSim sim;
        QCOMPARE(sim.Start({"--password", "pw"}), 0);
        WindowFixture f;
        PointAtSimulator(f, sim.Port());
        MainWindow& w = f.Open();

        size_t polls = 0;
        QElapsedTimer hidden;
        QElapsedTimer shown;
        QMenu* menu = nullptr;
        auto inTray = [&] {
            return w.tray() && w.tray()->enabled() && !w.isVisible() && !w.tray()->IconGeometry().isEmpty();
        };
        auto restored = [&] { return w.isVisible() && !w.isMinimized() && !w.tray(); };
        auto minimise = [&] { QVERIFY(XDoTool({QStringLiteral("windowminimize"), QString::number(w.winId())})); };
        auto outOfSight = [&] {
            QCOMPARE(CSystemTray::VisibleIconCount(), 1);
            polls = StatusPolls(sim);
            hidden.start();
        };
        auto stillPolling = [&] {
            QVERIFY(StatusPolls(sim) > polls);
            QCOMPARE(FieldText(&w, 1125), QStringLiteral("Online"));
        };
        auto back = [&] {
            QVERIFY(!w.trayMode());
            QCOMPARE(CSystemTray::VisibleIconCount(), 0);
        };
        const QList<Step> steps = {
            {"online", [&] { return FieldText(&w, 1125) == QStringLiteral("Online") && w.isVisible(); }, minimise},
            {"in the tray", inTray, outOfSight},
            {"polling", [&] { return hidden.elapsed() > 2500; },
             [&] {
                 stillPolling();
                 QVERIFY(ClickAt(w.tray()->IconGeometry().center(), 3));
             }},
            {"icon menu",
             [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; },
             [&] {
                 QCOMPARE(menu, w.tray()->menu());
                 QAction* entry = menu->defaultAction();
                 QCOMPARE(entry->text(), QStringLiteral("Scanner Settings"));
                 QVERIFY(ClickAt(menu->mapToGlobal(menu->actionGeometry(entry).center()), 1));
             }},
            {"restored by the menu", restored,
             [&] {
                 back();
                 shown.start();
             }},
            // The window manager takes a shown window in a moment after Qt
            // shows it; a minimise sent before then is lost on a busy machine.
            {"taken back by the window manager",
             [&] { return w.windowHandle() && w.windowHandle()->isExposed() && shown.elapsed() > 500; }, minimise},
            {"in the tray again", inTray, outOfSight},
            {"polling again", [&] { return hidden.elapsed() > 2500; },
             [&] {
                 stillPolling();
                 QVERIFY(ClickAt(w.tray()->IconGeometry().center(), 1, 2));
             }},
            {"restored by a double click", restored,
             [&] {
                 back();
                 w.RequestClose();  // Yes: the run ends here and only here
             }},
        };
        const QStringList done = RunSteps(w, steps);
        QCOMPARE(done.size(), steps.size());
        QVERIFY(w.exitStopFinished());
        QCOMPARE(CSystemTray::VisibleIconCount(), 0);
        QVERIFY(sim.WaitForOutput("QVR Scanner 2.82 - Offline"));
    }

    void ToolWindowsGoIntoTheTrayAndComeBackWithTheWindow() {
        WindowFixture f;
        MainWindow& w = f.Open();
        const MainWindow::ToolWindow tools[] = {MainWindow::TOOL_OPTIONS, MainWindow::TOOL_BANNED,
                                                MainWindow::TOOL_OFFENDERS};
        QList<QWidget*> opened;
        QPoint place;
        QElapsedTimer settled;
        auto framed = [](QWidget* x) {
            return x && x->isVisible() && QTest::qWaitForWindowExposed(x, 0) && x->frameGeometry() != x->geometry();
        };
        auto about = [&] { return w.findChild<QDialog*>(QStringLiteral("AboutBox")); };
        auto allShown = [&] {
            if (!framed(&w) || !about() || !about()->isVisible()) return false;
            for (QWidget* t : opened)
                if (!framed(t)) return false;
            return true;
        };
        auto listingsClear = [&] {
            const QRect banned = w.toolWindow(MainWindow::TOOL_BANNED)->frameGeometry();
            const QRect offenders = w.toolWindow(MainWindow::TOOL_OFFENDERS)->frameGeometry();
            QVERIFY2(!banned.intersects(offenders), qPrintable(Frame(banned) + " / " + Frame(offenders)));
            for (const QRect& r : {banned, offenders})
                QVERIFY2(!r.intersects(w.frameGeometry()), qPrintable(Frame(r) + " / " + Frame(w.frameGeometry())));
        };
        const QList<Step> steps = {
            {"shown", [&] { return framed(&w); },
             [&] {
                 // The operator has moved the window from where it opened.
                 QVERIFY(XDoTool({QStringLiteral("windowmove"), QString::number(w.winId()), QStringLiteral("60"),
                                  QStringLiteral("90")}));
             }},
            {"moved", [&] { return w.geometry().topLeft() == QPoint(60, 90) && w.frameGeometry() != w.geometry(); },
             [&] {
                 for (MainWindow::ToolWindow t : tools) {
                     w.Command(t == MainWindow::TOOL_OPTIONS ? CMD_OPTIONS
                               : t == MainWindow::TOOL_BANNED ? CMD_BANNED_LIST
                                                              : CMD_OFFENDER_LIST);
                     opened << w.toolWindow(t);
                 }
                 w.Command(CMD_ABOUT);
                 settled.start();
             }},
            {"tools shown", [&] { return allShown() && settled.elapsed() > 500; },
             [&] {
                 listingsClear();
                 for (QWidget* t : opened + QList<QWidget*>{about()})
                     QVERIFY2(WindowState(t).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")),
                              qPrintable(t->windowTitle() + ": " + WindowState(t)));
                 QVERIFY(!WindowState(&w).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
                 QVERIFY(QApplication::primaryScreen()->grabWindow(0).save(QStringLiteral("desktop_tools_open.png")));
                 place = w.pos();
                 QVERIFY(XDoTool({QStringLiteral("windowminimize"), QString::number(w.winId())}));
             }},
            {"in the tray",
             [&] { return w.tray() && w.tray()->enabled() && !w.isVisible() && !w.tray()->IconGeometry().isEmpty(); },
             [&] {
                 for (QWidget* t : opened) QVERIFY2(!t->isVisible(), qPrintable(t->windowTitle()));
                 QVERIFY(!about()->isVisible());
                 for (MainWindow::ToolWindow t : tools) QVERIFY(w.toolOpen(t));
                 QVERIFY(w.aboutOpen());
                 QVERIFY(ClickAt(w.tray()->IconGeometry().center(), 1, 2));
                 settled.start();
             }},
            {"back", [&] { return !w.tray() && allShown() && settled.elapsed() > 500; },
             [&] {
                 QCOMPARE(w.pos(), place);
                 for (MainWindow::ToolWindow t : tools) QVERIFY(w.toolOpen(t));
                 listingsClear();
                 // Still open: the command brings the same window forward.
                 w.Command(CMD_OPTIONS);
                 QCOMPARE(w.toolWindow(MainWindow::TOOL_OPTIONS), opened.front());
                 QVERIFY(QApplication::primaryScreen()->grabWindow(0).save(QStringLiteral("desktop_tools_back.png")));
                 w.RequestClose();
             }},
        };
        const QStringList done = RunSteps(w, steps);
        QCOMPARE(done.size(), steps.size());
    }

    void ListingsOpenBesideTheWindow() {
        WindowFixture f;
        MainWindow& w = f.Open();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.frameGeometry() != w.geometry());  // framed by the window manager
        const QRect area = w.screen()->availableGeometry();
        for (int command : {CMD_BANNED_LIST, CMD_OFFENDER_LIST}) {
            w.Command(command);
            QWidget* listing =
                w.toolWindow(command == CMD_BANNED_LIST ? MainWindow::TOOL_BANNED : MainWindow::TOOL_OFFENDERS);
            QVERIFY(listing);
            QVERIFY(QTest::qWaitForWindowExposed(listing));
            QTRY_VERIFY(listing->frameGeometry() != listing->geometry());
            QTest::qWait(200);  // the window manager's last move
            const QRect frame = listing->frameGeometry();
            QVERIFY2(!frame.intersects(w.frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
            QVERIFY(area.contains(frame));
            listing->close();
        }
    }

};

int main(int argc, char** argv) {
    XDesktop desktop;
    const std::string display = desktop.Start();
    if (display.empty()) {
        std::fprintf(stderr, "desktop_test: Xvfb and icewm did not start (packages xvfb, icewm, xdotool)\n");
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The notification area of the X desktop, not a session bus's.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
