// The main window on a desktop without a notification area (the offscreen
// platform has none): minimised, it stays in the task bar.
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include "ui/system_tray.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;

class NoTrayTest : public QObject {
    Q_OBJECT

private slots:
    void MinimiseWithoutTrayStaysInTheTaskBar() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
        WindowFixture f;
        MainWindow& w = f.Open();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (int round = 0; round < 2; ++round) {
            w.setWindowState(Qt::WindowMinimized);
            QTRY_VERIFY(w.tray());
            QVERIFY(w.trayMode());
            QVERIFY(!w.tray()->enabled());
            QCOMPARE(CSystemTray::VisibleIconCount(), 0);
            // No icon to bring it back: the window is minimised, not hidden.
            QTest::qWait(50);
            QVERIFY(w.isVisible());
            QVERIFY(w.isMinimized());
            // "Scanner Settings" from the tray menu restores the window.
            QAction* entry = w.tray()->menu()->defaultAction();
            QCOMPARE(entry->text(), QStringLiteral("Scanner Settings"));
            QVERIFY(entry->font().bold());
            if (round == 0) {
                entry->trigger();
            } else {
                QCOMPARE(w.tray()->HandleIconEvent(TRAY_ICON_ID, QSystemTrayIcon::DoubleClick), 1);
            }
            QTRY_VERIFY(!w.isMinimized());
            QVERIFY(w.isVisible());
            QVERIFY(!w.trayMode());
            QVERIFY(!w.tray());
        }
    }
};

QTEST_MAIN(NoTrayTest)
#include "no_tray_test.moc"
