// The main window against the game-server simulator: AUTOSTART takes
// control, the list fills, kick and ban stores its ban and kicks that player
// by client number, closing runs the whole stop sequence, and a player
// command chosen after its player left hits nobody.
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>

#include "engine/scanner_engine.h"
#include "stores/banned_player_store.h"
#include "support/mohaa_sim.h"
#include "ui/player_list.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;
using qvr::testsupport::MohaaSim;

namespace {

// Chooses an entry of the open context menu as the keyboard does, through
// the sub-menus named by path. False when an entry is not there.
bool Choose(const QStringList& path) {
    for (int level = 0; level < path.size(); ++level) {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        QAction* entry = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == path[level]) entry = a;
        }
        if (!entry) return false;
        menu->setActiveAction(entry);
        const bool last = level + 1 == path.size();
        QTest::keyClick(menu, last ? Qt::Key_Return : Qt::Key_Right);
        if (!last && !QTest::qWaitFor([&] { return QApplication::activePopupWidget() == entry->menu(); })) {
            return false;
        }
    }
    return true;
}

// Runs steps once the context menu is open, then closes whatever is still
// open, so that a failed step cannot leave the menu's run waiting.
void WhileMenuIsOpen(QObject* context, std::function<void()> steps) {
    QTimer::singleShot(0, context, [steps] {
        if (QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; })) steps();
        while (QWidget* open = QApplication::activePopupWidget()) open->close();
    });
}

// Whether the simulator has printed text, read while the window's event loop
// goes on (the list worker waits for it while it holds the player table, and
// the kick needs the table).
bool SimSaid(MohaaSim& sim, const char* text) {
    sim.Drain(5);
    return !sim.OutputLines(text).empty();
}

const QStringList BAN_FOREVER{"Kick And Ban", "Kick Forever", "Kick And Ban Now (No Reason)"};

}  // namespace

class OnlineTest : public QObject {
    Q_OBJECT

private slots:
    void StartListKickBanAndClose() {
        MohaaSim sim;
        QCOMPARE(sim.Start({"--password", "pw"}), 0);
        WindowFixture f;
        PointAtSimulator(f, sim.Port());
        QVERIFY(f.settings->WriteSetting("SERVERLABEL", "Test Server").ok());
        bool prompted = false;
        MainWindow& w = f.Open();
        w.askPassword = [&](std::string&, bool&) { prompted = true; };
        w.show();
        QCOMPARE(FieldText(&w, 1005), QStringLiteral("Test Server @ 127.0.0.1:%1").arg(sim.Port()));

        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);
        QVERIFY(!prompted);
        QTRY_VERIFY(w.playerList()->isEnabled());

        QVERIFY(sim.Join("Evil\"Na;me", "10.1.2.3", 27001, "40") >= 0);
        // The name the first one's reads as once made safe for the console.
        QVERIFY(sim.Join("EvilName", "10.1.2.4", 27002, "40") >= 0);
        PlayerList* list = w.playerList();
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 2, 10000);
        QCOMPARE(list->RowName(0), std::string("Evil\"Na;me"));
        QCOMPARE(list->RowIcon(0), 0);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("10.1.2.3"));
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1020), QStringLiteral("2"), 5000);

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
        // Kicked by client number; the other player stays.
        QTRY_VERIFY_WITH_TIMEOUT(SimSaid(sim, "kicked 0 Evil\"Na;me"), 10000);
        sim.Drain(200);
        QVERIFY(sim.OutputLines("kicked 1 ").empty());
        QVERIFY(sim.OutputLines("rcon: kick ").empty());

        f.Close();  // Yes to the question: the stop sequence runs to its end
        QVERIFY(sim.WaitForOutput("QVR Scanner 2.82 - Offline"));
    }

    void MenuChosenAfterItsPlayerLeftHitsNobody() {
        MohaaSim sim;
        QCOMPARE(sim.Start({"--password", "pw"}), 0);
        WindowFixture f;
        PointAtSimulator(f, sim.Port());
        MainWindow& w = f.Open();
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);
        QVERIFY(sim.Join("alpha", "10.1.2.3", 27001, "40") >= 0);
        QVERIFY(sim.Join("bravo", "10.1.2.4", 27002, "40") >= 0);
        PlayerList* list = w.playerList();
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 2, 10000);

        // The menu is opened on alpha; alpha leaves and the list drops his row
        // while it is open; then "Kick And Ban Now" forever is chosen.
        list->setCurrentItem(list->topLevelItem(0));
        QCOMPARE(list->RowName(0), std::string("alpha"));
        bool chosen = false;
        auto leaveThenChoose = [&] {
            QCOMPARE(sim.Send("leave alpha"), 0);
            QVERIFY(QTest::qWaitFor([&] { return list->topLevelItemCount() == 1; }, 15000));
            chosen = Choose(BAN_FOREVER);
        };
        WhileMenuIsOpen(&w, leaveThenChoose);
        emit list->customContextMenuRequested(QPoint(5, 5));
        QVERIFY(chosen);
        QCOMPARE(w.engine().bannedPlayers().Count(), size_t(0));
        QCOMPARE(list->SelectedRow(), -1);
        QCOMPARE(list->RowName(0), std::string("bravo"));

        // The same entry on a player who stays bans and kicks that player.
        list->setCurrentItem(list->topLevelItem(0));
        chosen = false;
        WhileMenuIsOpen(&w, [&] { chosen = Choose(BAN_FOREVER); });
        emit list->customContextMenuRequested(QPoint(5, 5));
        QVERIFY(chosen);
        QTRY_VERIFY_WITH_TIMEOUT(SimSaid(sim, "kicked 1 bravo"), 10000);
        const auto bans = w.engine().bannedPlayers().Snapshot();
        QCOMPARE(bans.size(), size_t(1));
        QCOMPARE(std::string(bans.front().name.view()), std::string("bravo"));
        // Nothing was kicked for alpha, who had left.
        sim.Drain(200);
        QCOMPARE(sim.OutputLines("kicked ").size(), size_t(1));
    }
};

QTEST_MAIN(OnlineTest)
#include "online_test.moc"
