// The main window against the game-server simulator: AUTOSTART takes
// control, the list fills, kick and ban stores its ban and sends a kick with
// the name made safe, and closing runs the whole stop sequence.
#include <QTest>

#include "engine/scanner_engine.h"
#include "stores/banned_player_store.h"
#include "support/mohaa_sim.h"
#include "ui/player_list.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;
using qvr::testsupport::MohaaSim;

class OnlineTest : public QObject {
    Q_OBJECT

private slots:
    void StartListKickBanAndClose() {
        MohaaSim sim;
        QCOMPARE(sim.Start({"--password", "pw"}), 0);
        WindowFixture f({{"SERVERHOST", "127.0.0.1"},
                         {"SERVERPORT", std::to_string(sim.Port())},
                         {"SERVERLABEL", "Test Server"},
                         {"REMEMBERRCON", "1"},
                         {"AUTOSTART", "1"}});
        QCOMPARE(f.settings->WriteRconPassword("pw"), 0);
        bool prompted = false;
        MainWindow& w = f.Open();
        w.askPassword = [&](std::string&, bool&) { prompted = true; };
        w.show();
        QCOMPARE(FieldText(&w, 1005), QStringLiteral("Test Server @ 127.0.0.1:%1").arg(sim.Port()));

        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);
        QVERIFY(!prompted);
        QTRY_VERIFY(w.playerList()->isEnabled());

        QVERIFY(sim.Join("Evil\"Na;me", "10.1.2.3", 27001, "40") >= 0);
        PlayerList* list = w.playerList();
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, 10000);
        QCOMPARE(list->RowName(0), std::string("Evil\"Na;me"));
        QCOMPARE(list->RowIcon(0), 0);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("10.1.2.3"));
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1020), QStringLiteral("1"), 5000);

        list->topLevelItem(0)->setSelected(true);
        w.Command(CMD_KICK_BAN_TODAY);
        bool found = false;
        for (const BanRecord& r : w.engine().bannedPlayers().Snapshot()) {
            if (r.name == std::string_view("Evil\"Na;me")) {
                found = true;
                QCOMPARE(r.kind, BanKind::ByName);
                QCOMPARE(r.end - r.start, 1440u * 60u);
            }
        }
        QVERIFY(found);
        QVERIFY(sim.WaitForOutput("rcon: kick \"EvilName\""));

        f.Close();  // Yes to the question: the stop sequence runs to its end
        QVERIFY(sim.WaitForOutput("QVR Scanner 2.82 - Offline"));
    }
};

QTEST_MAIN(OnlineTest)
#include "online_test.moc"
