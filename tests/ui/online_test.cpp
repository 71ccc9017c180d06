// The main window against the game-server simulator: AUTOSTART takes
// control, the list fills, kick and ban stores its ban and kicks that player
// by client number, closing runs the whole stop sequence, and a player
// command chosen after its player left hits nobody.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>

#include "engine/scanner_engine.h"
#include "stores/banned_player_store.h"
#include "support/mohaa_sim.h"
#include "ui/dialog_layout.h"
#include "ui/options_dialog.h"
#include "ui/options_pages.h"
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

    void StartTakesTheConnectionChangedWhileOnline() {
        MohaaSim first, second;
        QCOMPARE(first.Start({"--password", "pw"}), 0);
        QCOMPARE(second.Start({"--password", "pw"}), 0);
        WindowFixture f({{"SERVERLABEL", "First"}, {"SERVERHOST", "127.0.0.1"}});
        PointAtSimulator(f, first.Port());
        MainWindow& w = f.Open();
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);

        // Options while online: another server and label; the run goes on
        // against the first server, and the window says so.
        w.Command(CMD_OPTIONS);
        auto* options = qobject_cast<OptionsDialog*>(w.toolWindow(MainWindow::TOOL_OPTIONS));
        QVERIFY(options);
        auto edit = [&](int id) { return qobject_cast<QLineEdit*>(FindControl(options->page(), id)); };
        edit(ID_SERVER_PORT)->setText(QString::number(second.Port()));
        edit(ID_SERVER_LABEL)->setText(QStringLiteral("Second"));
        edit(ID_SCANNER_ADDRESS)->setText(QStringLiteral("10.20.30.40"));
        options->accept();
        QCOMPARE(FieldText(&w, 1005), QStringLiteral("First @ 127.0.0.1:%1").arg(first.Port()));

        // Stop and Start: the start takes the settings as they are now.
        w.Command(CMD_STOP);
        QTRY_VERIFY_WITH_TIMEOUT(SimSaid(first, "QVR Scanner 2.82 - Offline"), 20000);
        w.Command(CMD_START);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);
        QVERIFY(SimSaid(second, "rcon: status"));
        QCOMPARE(FieldText(&w, 1005), QStringLiteral("Second @ 127.0.0.1:%1").arg(second.Port()));
        QCOMPARE(FieldText(&w, 1110), QStringLiteral("10.20.30.40"));
    }

    void StopAndExitAgainstASilentServerShowTheyAreBusy() {
        MohaaSim sim;
        QCOMPARE(sim.Start({"--password", "pw"}), 0);
        WindowFixture f;
        PointAtSimulator(f, sim.Port());
        MainWindow& w = f.Open();
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);
        auto busy = [] { return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor; };
        const QString stopping = QStringLiteral("Stopping\u2026");

        QCOMPARE(sim.Send("silent on"), 0);
        w.Command(CMD_STOP);
        QCOMPARE(FieldText(&w, 1125), stopping);
        QVERIFY(busy());
        QTest::qWait(300);
        QCOMPARE(FieldText(&w, 1125), stopping);
        QCOMPARE(sim.Send("silent off"), 0);  // the stop may end now
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Offline"), 60000);
        QVERIFY(!busy());

        // Online again, then Exit while the server is silent: the window
        // stays in sight, saying so, until the stop has run.
        w.Command(CMD_START);
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);
        QCOMPARE(sim.Send("silent on"), 0);
        bool seen = false;
        QTimer::singleShot(300, &w, [&] {
            seen = w.isVisible() && FieldText(&w, 1125) == stopping && busy();
            QVERIFY(sim.Send("silent off") == 0);
        });
        w.RequestClose();
        QVERIFY(seen);
        QVERIFY(w.exitStopFinished());
        QVERIFY(!w.isVisible());
        QVERIFY(!busy());
    }

    void DetailsWaitsWithoutHoldingTheWindowAndTellsOfNoAnswer() {
        MohaaSim sim;
        QCOMPARE(sim.Start({"--password", "pw"}), 0);
        WindowFixture f;
        PointAtSimulator(f, sim.Port());
        MainWindow& w = f.Open();
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(FieldText(&w, 1125), QStringLiteral("Online"), 20000);
        QVERIFY(sim.Join("alpha", "10.1.2.3", 27001, "40") >= 0);
        PlayerList* list = w.playerList();
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, 10000);
        list->setCurrentItem(list->topLevelItem(0));
        QStringList shown;
        w.showDetails = [&](const QString& text) { shown << text; };
        auto busy = [] { return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor; };

        // Asked of a silent server: the window goes on at once, busy, and
        // says so when no answer came.
        QCOMPARE(sim.Send("silent on"), 0);
        QElapsedTimer asked;
        asked.start();
        w.Command(CMD_DETAILS);
        QVERIFY(asked.elapsed() < 1000);
        QVERIFY(busy());
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 90000);
        QCOMPARE(shown.front(), QStringLiteral("The game server did not answer."));
        QVERIFY(!busy());

        // Answered: the reply is shown.
        QCOMPARE(sim.Send("silent off"), 0);
        w.Command(CMD_DETAILS);
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 20000);
        QVERIFY2(shown.back().contains(QStringLiteral("alpha")), qPrintable(shown.back()));
        QVERIFY(!busy());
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
