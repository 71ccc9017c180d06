// The store listings: banned players sorted by name with Remove, Ban Forever
// and the refill after a kick-and-ban; offenders with Remove (name and
// address must both match), the two bans and the double click; the player
// listing, empty after start-up; renderings for a person to look at.
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>

#include "engine/scanner_engine.h"
#include "stores/banned_player_store.h"
#include "stores/offender_store.h"
#include "stores/player_database.h"
#include "ui/dialog_layout.h"
#include "ui/listings.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;

namespace {

QStringList Column(QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
    return texts;
}

QString CellOf(QTreeWidget* list, const QString& name, int column) {
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i)->text(column);
    }
    return QStringLiteral("<no row>");
}

OffenderRecord Offender(const char* name, uint32_t address, const char* files) {
    OffenderRecord r;
    r.name = name;
    r.address = address;
    r.offendingFiles = files;
    return r;
}

// A main window whose engine keeps its stores in a DB folder of its own.
struct Fixture {
    WindowFixture f;
    MainWindow* w = nullptr;
    Fixture() {
        QDir(f.dir.path()).mkdir(QStringLiteral("DB"));
        w = &f.Open();
    }
    ScannerEngine& engine() { return w->engine(); }
};

}  // namespace

class ListingsTest : public QObject {
    Q_OBJECT

private slots:
    void BannedListingSortsRemovesAndBansForever() {
        Fixture x;
        BannedPlayerStore& bans = x.engine().bannedPlayers();
        QVERIFY(bans.Ban("zed", Address(10, 0, 0, 1), 60).ok());
        QVERIFY(bans.Ban("amy", Address(10, 0, 0, 2), BAN_MINUTES_TODAY).ok());
        QVERIFY(bans.Ban("Bob", Address(192, 168, 1, 30), 10).ok());
        CBannedPlayerListing listing(&x.engine());
        QCOMPARE(listing.windowTitle(), QStringLiteral("Banned Player Listing"));
        QTreeWidget* list = listing.list();
        QCOMPARE(FindControl(&listing, 1070), list);
        QCOMPARE(list->headerItem()->text(2), QStringLiteral("Ban Time Remaining"));
        QCOMPARE(list->columnWidth(0), 230);
        QCOMPARE(Column(list, 0), (QStringList{"amy", "Bob", "zed"}));
        QCOMPARE(CellOf(list, "Bob", 1), QStringLiteral("192.168.1.30"));
        const QString amy = CellOf(list, "amy", 2);
        QVERIFY2(amy == QStringLiteral("1 Day 0 Secs") || amy.startsWith(QStringLiteral("23 Hours 59 Mins")),
                 qPrintable(amy));

        // Nothing selected: nothing happens.
        list->clearSelection();
        Click(&listing, 1075);
        QCOMPARE(list->topLevelItemCount(), 3);

        QVERIFY(listing.SelectName(QStringLiteral("Bob")));
        Click(&listing, 1075);
        QCOMPARE(Column(list, 0), (QStringList{"amy", "zed"}));
        QVERIFY(!bans.IsBanned("Bob", Address(192, 168, 1, 30)));

        QVERIFY(listing.SelectName(QStringLiteral("zed")));
        Click(&listing, 1013);
        QCOMPARE(CellOf(list, "zed", 2), QStringLiteral("Banned Forever"));
        QCOMPARE(bans.Count(), size_t(2));

        // The main window refills an open listing by name after a kick-and-ban.
        QVERIFY(bans.Ban("carl", Address(10, 0, 0, 9), BAN_MINUTES_FOREVER).ok());
        QVERIFY(QMetaObject::invokeMethod(&listing, "Fill", Qt::DirectConnection));
        QCOMPARE(Column(list, 0), (QStringList{"amy", "carl", "zed"}));
    }

    void OffenderListingRemovesOnlyAnExactMatchAndBans() {
        Fixture x;
        OffenderStore& offenders = x.engine().offenders();
        offenders.Add(Offender("cheater", Address(1, 2, 3, 4), "bad.pk3\nworse.pk3"));
        offenders.Add(Offender("angel", Address(5, 6, 7, 8), "odd.pk3"));
        COffenderListing listing(&x.engine());
        QStringList shown;
        listing.showFiles = [&](const QString& caption, const QString& text) { shown << caption << text; };
        QTreeWidget* list = listing.list();
        QCOMPARE(Column(list, 0), (QStringList{"angel", "cheater"}));
        QCOMPARE(CellOf(list, "cheater", 2), QStringLiteral("bad.pk3\nworse.pk3"));

        // The double click shows the files only for a selected row.
        list->clearSelection();
        listing.ShowFiles();
        QVERIFY(shown.isEmpty());
        QVERIFY(listing.SelectName(QStringLiteral("cheater")));
        listing.ShowFiles();
        QCOMPARE(shown, (QStringList{"cheater", "Offending Files:\n\nbad.pk3\nworse.pk3"}));

        // The player came back from another address since the list was filled:
        // the row's address no longer matches and nothing is removed.
        QVERIFY(offenders.Remove("cheater", Address(1, 2, 3, 4)));
        offenders.Add(Offender("cheater", Address(9, 9, 9, 9), "bad.pk3"));
        QCOMPARE(CellOf(list, "cheater", 1), QStringLiteral("1.2.3.4"));
        QVERIFY(listing.SelectName(QStringLiteral("cheater")));
        Click(&listing, 1075);
        QCOMPARE(offenders.Count(), size_t(2));
        QCOMPARE(CellOf(list, "cheater", 1), QStringLiteral("9.9.9.9"));
        QVERIFY(listing.SelectName(QStringLiteral("cheater")));
        Click(&listing, 1075);
        QCOMPARE(Column(list, 0), (QStringList{"angel"}));

        // Bans by name; the offender stays listed. Forever after today
        // replaces the end of the same record.
        BannedPlayerStore& bans = x.engine().bannedPlayers();
        QVERIFY(listing.SelectName(QStringLiteral("angel")));
        Click(&listing, 1014);
        QCOMPARE(bans.Count(), size_t(1));
        const uint32_t today = bans.Snapshot().front().end;
        QVERIFY(today >= bans.Now() + 86399 && today <= bans.Now() + 86400);
        QVERIFY(listing.SelectName(QStringLiteral("angel")));
        Click(&listing, 1013);
        QCOMPARE(bans.Count(), size_t(1));
        QCOMPARE(QString::fromStdString(RemainingText(bans.Snapshot().front().end, bans.Now())),
                 QStringLiteral("Banned Forever"));
        QCOMPARE(Column(list, 0), (QStringList{"angel"}));
    }

    void ListingCommandsOpenOnceAndThePlayerListingIsEmptyAfterStartUp() {
        Fixture x;
        MainWindow& w = *x.w;
        for (int command : {CMD_BANNED_LIST, CMD_OFFENDER_LIST}) {
            const auto which = command == CMD_BANNED_LIST ? MainWindow::TOOL_BANNED : MainWindow::TOOL_OFFENDERS;
            w.Command(command);
            QWidget* first = w.toolWindow(which);
            QVERIFY(first && first->isVisible());
            w.Command(command);
            QCOMPARE(w.toolWindow(which), first);
            QTest::keyClick(first, Qt::Key_Escape);
            QVERIFY(!w.toolOpen(which));
        }
        int rows = -1;
        QTimer::singleShot(0, &w, [&] {
            auto* listing = w.findChild<CPlayerListing*>();
            QVERIFY(listing && listing->isModal());
            rows = listing->list()->topLevelItemCount();
            Click(listing, 1);
        });
        w.Command(CMD_PLAYER_LISTING);
        QCOMPARE(rows, 0);

        // Entries, when there are any, show sorted with their visits.
        for (const char* name : {"mike", "Anna"}) {
            PlayerEntry e;
            e.name = name;
            e.visits = static_cast<uint32_t>(std::strlen(name));
            x.engine().playerDatabase().Add(e);
        }
        CPlayerListing listing(&x.engine());
        QCOMPARE(Column(listing.list(), 0), (QStringList{"Anna", "mike"}));
        QCOMPARE(Column(listing.list(), 1), (QStringList{"4", "4"}));
        QCOMPARE(listing.list()->columnWidth(0), 300);
    }

    void ListingsGoBesideTheWindowOnTheScreen() {
        // A 600 x 500 window's frame; listings of 540 x 330 on screens of
        // several widths.
        struct Case { QRect anchor; QRect area; QPoint place; };
        const QSize listing(540, 330);
        const Case cases[] = {
            {{100, 80, 600, 500}, {0, 0, 1920, 1040}, {704, 80}},   // room on the right
            {{1300, 80, 600, 500}, {0, 0, 1920, 1040}, {756, 80}},  // only on the left
            {{400, 80, 600, 500}, {0, 0, 1400, 860}, {860, 80}},    // neither: against the right edge
            {{400, 700, 600, 500}, {0, 0, 1920, 860}, {1004, 530}}, // kept on the screen downwards
            {{2020, 80, 600, 500}, {1920, 0, 1920, 1040}, {2624, 80}},  // a second screen
        };
        for (const Case& c : cases) {
            const QPoint place = BesidePlace(c.anchor, listing, c.area);
            QCOMPARE(place, c.place);
            QVERIFY(c.area.contains(QRect(place, listing)));
        }
    }

    // A change of the ban list that its file does not get is in force, and
    // the window tells the operator that it is not saved, and why.
    void ChangesThatCannotBeSavedAreTold() {
        Fixture x;
        QVERIFY(x.engine().bannedPlayers().Ban("kept", Address(10, 0, 0, 1), 60).ok());
        x.engine().offenders().Add(Offender("wallhack", Address(77, 2, 3, 4), "zzz_wall.pk3"));
        QVERIFY(QDir(x.f.dir.filePath(QStringLiteral("DB"))).removeRecursively());
        QFile in(x.f.dir.filePath(QStringLiteral("DB")));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write("in the way\n");
        in.close();
        const std::string why = "is in force, but it is not saved: the folder cannot be created.";

        COffenderListing offenders(&x.engine());
        QVERIFY(offenders.SelectName(QStringLiteral("wallhack")));
        offenders.BanForToday();
        QVERIFY(x.engine().bannedPlayers().IsBanned("wallhack", 0));
        CBannedPlayerListing banned(&x.engine());
        QVERIFY(banned.SelectName(QStringLiteral("kept")));
        banned.BanForever();
        QVERIFY(banned.SelectName(QStringLiteral("kept")));
        banned.Remove();
        QVERIFY(!x.engine().bannedPlayers().IsBanned("kept", 0));
        const std::vector<std::string> expected{"The change of the ban of wallhack " + why,
                                                "The change of the ban of kept " + why,
                                                "The change of the ban of kept " + why};
        QCOMPARE(x.f.alerts.Shown(), expected);
    }

    void ListingsGoClearOfTheToolWindowsOpen() {
        // The same window and listing size, with listings already open.
        struct Case { QRect anchor; QRect area; QList<QRect> taken; QPoint place; };
        const QSize listing(540, 330);
        const QRect right(704, 80, 540, 330);
        const Case cases[] = {
            {{100, 80, 600, 500}, {0, 0, 1920, 1040}, {}, {704, 80}},
            {{100, 80, 600, 500}, {0, 0, 1920, 1040}, {right}, {704, 414}},          // below the first
            {{100, 80, 600, 500}, {0, 0, 1920, 760}, {right}, {704, 414}},           // just room below
            {{1300, 80, 600, 500}, {0, 0, 1920, 1040}, {{756, 80, 540, 330}}, {756, 414}},  // on the left
            {{700, 80, 600, 500}, {0, 0, 1920, 700}, {{1304, 80, 540, 330}}, {156, 80}},    // no room below: left
        };
        for (const Case& c : cases) {
            const QPoint place = ClearPlace(c.anchor, listing, c.area, c.taken);
            QCOMPARE(place, c.place);
            const QRect frame(place, listing);
            QVERIFY(c.area.contains(frame));
            QVERIFY(!frame.intersects(c.anchor));
            for (const QRect& t : c.taken) QVERIFY(!frame.intersects(t));
        }
    }

    void RenderingsForAPerson() {
        Fixture x;
        QVERIFY(x.engine().bannedPlayers().Ban("Sniper_Wolf", Address(82, 10, 4, 200), BAN_MINUTES_TODAY).ok());
        QVERIFY(x.engine().bannedPlayers().Ban("aimbotter", Address(24, 1, 1, 7), BAN_MINUTES_FOREVER).ok());
        x.engine().offenders().Add(Offender("wallhack", Address(77, 2, 3, 4), "zzz_wall.pk3"));
        CBannedPlayerListing banned(&x.engine());
        COffenderListing offenders(&x.engine());
        CPlayerListing players(&x.engine());
        const std::pair<QWidget*, const char*> shots[] = {
            {&banned, "banned_listing.png"}, {&offenders, "offender_listing.png"}, {&players, "player_listing.png"}};
        for (const auto& [dialog, file] : shots) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QVERIFY(dialog->grab().save(QString::fromLatin1(file)));
        }
    }
};

QTEST_MAIN(ListingsTest)
#include "listings_test.moc"
