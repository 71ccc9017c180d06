// The desktop program started while another scanner holds its settings
// folder, on a real X desktop (Xvfb with icewm, started here): it says which
// process holds the folder, on standard error and in a message box, and ends
// once the box is closed, without opening its window.
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/instance_lock.h"
#include "support/child_process.h"
#include "support/wait_until.h"

using qvr::testsupport::ChildProcess;

namespace {

// Xvfb on a display number it picks itself, and icewm on it.
class XDesktop {
public:
    // The display name (":N"), or empty when the desktop did not start.
    std::string Start() {
        if (m_x.Start("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}) != 0)
            return {};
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

std::string g_display;

class SecondCopyTest : public QObject {
    Q_OBJECT
private slots:
    void secondCopySaysWhoHoldsTheSettingsAndEnds() {
        QTemporaryDir dir;
        const std::string cfg = dir.path().toStdString() + "/cfg";
        std::filesystem::create_directories(cfg + "/QVRScanner");
        qvr::platform::InstanceLock holder;  // this process stands for the first scanner
        QCOMPARE(holder.Acquire(cfg + "/QVRScanner"), qvr::platform::INSTANCE_LOCK_OK);

        ChildProcess second;
        QCOMPARE(second.Start("/bin/sh", qvr::testsupport::WithStderrJoined(QVR_BIN_DIR "/qvrscanner"),
                              {{"DISPLAY", g_display}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", cfg}},
                              dir.path().toStdString()),
                 0);
        std::string line;
        QVERIFY(second.WaitForLine("already running", 20000, &line));
        QVERIFY2(line.find("(process " + std::to_string(::getpid()) + ")") != std::string::npos, line.c_str());
        QVERIFY2(line.find(cfg + "/QVRScanner") != std::string::npos, line.c_str());
        // The box, given the keyboard and closed with Enter (again until the
        // program has ended: the first try may come before the box is mapped).
        QVERIFY(qvr::testsupport::WaitUntil(
            [&] {
                (void)QProcess::execute(
                    QStringLiteral("/usr/bin/timeout"),
                    {QStringLiteral("5"), QStringLiteral("/usr/bin/xdotool"), QStringLiteral("search"),
                     QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^QVR Scanner$"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                     QStringLiteral("key"), QStringLiteral("Return")});
                return qvr::testsupport::WaitUntil([&] { return !second.Running(); }, 1000);
            },
            30000));
        QCOMPARE(second.Terminate(), 1);
        QVERIFY(!std::filesystem::exists(dir.path().toStdString() + "/DB"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    XDesktop desktop;
    g_display = desktop.Start();
    if (g_display.empty()) {
        std::fprintf(stderr, "second_copy_test: Xvfb and icewm did not start (packages xvfb, icewm, xdotool)\n");
        return 1;
    }
    ::setenv("DISPLAY", g_display.c_str(), 1);  // for xdotool
    SecondCopyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "second_copy_test.moc"
