// The player-list worker's fixed announcement: said 280 s after the scanner
// went online and every 280 s after that, never once it is offline. The
// engine runs on a clock that the test moves forward.
#include <QTest>

#include "common/clock.h"
#include "support/mohaa_sim.h"
#include "ui/player_list.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;
using qvr::testsupport::MohaaSim;

namespace {
constexpr const char* ANNOUNCED = "<<-- QVR Scanner V2.82 -->>";
}

class AnnouncementTest : public QObject {
    Q_OBJECT

private slots:
    void EveryPeriodWhileOnlineOnly() {
        MohaaSim sim;
        QCOMPARE(sim.Start({"--password", "pw"}), 0);
        ScaledClock clock(1.0);  // real pace; Advance jumps over the waits
        WindowFixture f;
        PointAtSimulator(f, sim.Port());
        f.clock = &clock;
        MainWindow& w = f.Open();
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);
        PlayerList* list = w.playerList();
        // The simulator's output, read without blocking the GUI thread,
        // which the workers' updates wait for.
        auto count = [&](const char* text) {
            sim.Drain();
            return sim.OutputLines(text).size();
        };
        auto said = [&] { return count(ANNOUNCED); };

        // Short of the period: list passes run (a joining player is listed)
        // but nothing is announced.
        clock.Advance(270000);
        QVERIFY(sim.Join("First", "10.1.2.3", 27001, "40") >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, 10000);
        QCOMPARE(said(), size_t{0});

        // Past it: one announcement; the next comes a whole period later.
        clock.Advance(11000);
        QTRY_COMPARE_WITH_TIMEOUT(said(), size_t{1}, 10000);
        QVERIFY(sim.Join("Second", "10.1.2.4", 27002, "40") >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 2, 10000);
        QCOMPARE(said(), size_t{1});
        clock.Advance(281000);
        QTRY_COMPARE_WITH_TIMEOUT(said(), size_t{2}, 10000);

        // Offline: however much time passes, the worker says nothing more.
        w.Command(CMD_STOP);
        QTRY_COMPARE_WITH_TIMEOUT(count("QVR Scanner 2.82 - Offline"), size_t{1}, 20000);
        clock.Advance(281000);
        QTest::qWait(2500);  // more than two list periods of the worker
        QCOMPARE(said(), size_t{2});
    }
};

QTEST_MAIN(AnnouncementTest)
#include "announcement_test.moc"
