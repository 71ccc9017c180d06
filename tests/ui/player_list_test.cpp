// The player list's refresh pass, its context menu and its row colours,
// driven with copies of the player table.
#include <QMenu>
#include <QTest>

#include <map>

#include "ui/artwork.h"
#include "ui/player_list.h"
#include "ui_test_helpers.h"

using namespace qvr;
using namespace qvr::ui;
using namespace qvr::ui::test;

namespace {

void Seat(TableSnapshot& t, int slot, const char* name, int scan = 0, int ping = 50) {
    const uint32_t address = Address(10, 0, 0, static_cast<uint8_t>(slot));
    t[static_cast<size_t>(slot)] = {true, KICK_NONE, scan, FixedText<32>(name), address, ping};
}

// Reads column 0 from top to bottom, so comparing the result checks the order of the rows as well
// as their names.
QStringList Names(const PlayerList& list) {
    QStringList names;
    for (int i = 0; i < list.topLevelItemCount(); ++i) names << list.topLevelItem(i)->text(0);
    return names;
}

// Actions of a menu and its sub-menus, by command id.
void Collect(QMenu* menu, std::map<int, QAction*>& out) {
    // An action that opens a sub-menu is followed but not recorded itself, and actions without a
    // command id are left out.
    for (QAction* a : menu->actions()) {
        if (a->menu()) Collect(a->menu(), out);
        else if (a->property("commandId").isValid()) out[a->property("commandId").toInt()] = a;
    }
}

}  // namespace

// Each test keeps its own table copy and `listed` flags and hands both to every ApplyPass. The
// flags carry state from one pass to the next, so they must stay with the same list for the whole
// test. Changes made to the table show in the rows only after another pass.
class PlayerListTest : public QObject {
    Q_OBJECT

private slots:
    void PassInsertsUpdatesAndRemoves() {
        PlayerList list;
        std::array<bool, MAX_PLAYERS> listed{};
        TableSnapshot t{};
        Seat(t, 0, "alpha");
        Seat(t, 3, "delta");
        list.ApplyPass(t, listed);
        QCOMPARE(Names(list), (QStringList{"alpha", "delta"}));
        QCOMPARE(list.RowIcon(0), ICON_UNSCANNED);  // new rows start yellow
        QCOMPARE(list.topLevelItem(1)->text(1), QStringLiteral("10.0.0.3"));
        QCOMPARE(list.topLevelItem(1)->text(2), QStringLiteral("50"));

        // A joiner lands at its client number's place; scan results show a pass later.
        Seat(t, 1, "bravo");
        // Slots 0 and 3 already have rows, so this pass updates their icons, while bravo's row is
        // only inserted now and stays yellow.
        t[0].scanResult = SCAN_CLEAN;
        t[3].scanResult = SCAN_BAD;
        t[3].ping = 999;
        list.ApplyPass(t, listed);
        QCOMPARE(Names(list), (QStringList{"alpha", "bravo", "delta"}));
        QCOMPARE(list.RowIcon(0), ICON_CLEAN);
        QCOMPARE(list.RowIcon(1), ICON_UNSCANNED);
        // Client number 3 is now in row 2, because bravo was inserted above it: row numbers are
        // not client numbers.
        QCOMPARE(list.RowIcon(2), ICON_BAD);
        QCOMPARE(list.topLevelItem(2)->text(2), QStringLiteral("999"));
        // A flag is not yet set after the pass that inserts the row: bravo is shown, but listed[1]
        // is still false.
        QVERIFY(listed[0] && listed[3] && !listed[1]);

        // Several leave at once: all their rows go in the same pass.
        t[0].seen = false;
        // The leavers sit on both sides of bravo, in rows 0 and 2, so removing the first must not
        // make the pass miss the second or hit the wrong row.
        t[3].seen = false;
        list.ApplyPass(t, listed);
        QCOMPARE(Names(list), (QStringList{"bravo"}));
    }

    void BannedRowStaysButNewBannedPlayerIsNotAdded() {
        PlayerList list;
        std::array<bool, MAX_PLAYERS> listed{};
        TableSnapshot t{};
        Seat(t, 0, "stays");
        list.ApplyPass(t, listed);
        // The ban reaches slot 0 after its row exists and slot 1 before it has one. Both are still
        // marked as seen, so only the earlier listing makes the difference.
        t[0].kickReason = KICK_BANNED;
        Seat(t, 1, "banned-joiner");
        t[1].kickReason = KICK_BANNED;
        list.ApplyPass(t, listed);
        QCOMPARE(Names(list), (QStringList{"stays"}));
    }

    void FullLengthNameKeepsItsRowAndSelection() {
        PlayerList list;
        std::array<bool, MAX_PLAYERS> listed{};
        TableSnapshot t{};
        // 32 characters fill the name field to its limit. If the row held a shortened name, it
        // would no longer match the table and could be replaced on each pass.
        const std::string longName(32, 'x');
        Seat(t, 2, longName.c_str());
        Seat(t, 5, "other");
        list.ApplyPass(t, listed);
        list.topLevelItem(0)->setSelected(true);
        QTreeWidgetItem* before = list.topLevelItem(0);
        list.ApplyPass(t, listed);
        list.ApplyPass(t, listed);
        // Comparing pointers proves that the row is the same item, not a new one with equal text,
        // which would have lost the selection.
        QCOMPARE(list.topLevelItem(0), before);
        QCOMPARE(list.SelectedRow(), 0);
        QCOMPARE(list.RowName(0), longName);
    }

    void RemovedRowTakesItsSelectionAlong() {
        // Whichever selected row goes, no other row is selected afterwards.
        for (int gone = 0; gone < 3; ++gone) {
            PlayerList list;
            std::array<bool, MAX_PLAYERS> listed{};
            TableSnapshot t{};
            Seat(t, 0, "alpha");
            Seat(t, 1, "bravo");
            Seat(t, 2, "charlie");
            list.ApplyPass(t, listed);
            // This makes the row current as well as selected. Qt moves the current item to a
            // neighbour when its row is deleted, and that neighbour must not end up selected.
            list.setCurrentItem(list.topLevelItem(gone));
            QCOMPARE(list.SelectedRow(), gone);
            t[static_cast<size_t>(gone)].seen = false;
            list.ApplyPass(t, listed);
            QCOMPARE(list.topLevelItemCount(), 2);
            QCOMPARE(list.SelectedRow(), -1);
            QVERIFY(list.selectedItems().isEmpty());
        }
        // A row that stays keeps its selection while others go.
        PlayerList list;
        std::array<bool, MAX_PLAYERS> listed{};
        TableSnapshot t{};
        Seat(t, 0, "alpha");
        Seat(t, 1, "bravo");
        list.ApplyPass(t, listed);
        list.setCurrentItem(list.topLevelItem(1));
        t[0].seen = false;
        list.ApplyPass(t, listed);
        // Bravo moves from row 1 to row 0 when alpha goes, and the selection has to move with it.
        QCOMPARE(list.SelectedRow(), 0);
        QCOMPARE(list.RowName(0), std::string("bravo"));
    }

    void TargetIsFoundOnlyWhileTheSamePlayerIsListed() {
        PlayerList list;
        std::array<bool, MAX_PLAYERS> listed{};
        TableSnapshot t{};
        Seat(t, 4, "alpha");
        Seat(t, 7, "bravo");
        list.ApplyPass(t, listed);
        // The target is kept by value across the passes below, so it describes the player as
        // listed now, whatever happens to the row later.
        const PlayerTarget alpha = list.Target(0);
        QCOMPARE(alpha.clientNumber, 4);
        QCOMPARE(alpha.name, std::string("alpha"));
        QCOMPARE(alpha.address, Address(10, 0, 0, 4));
        // With two rows, -1 and 2 are the nearest indexes outside the list; both give an invalid
        // target instead of failing.
        QVERIFY(!list.Target(-1).valid());
        QVERIFY(!list.Target(2).valid());
        QCOMPARE(list.FindRow(list.Target(1)), 1);
        QCOMPARE(list.FindRow(PlayerTarget{}), -1);

        // A joiner in front moves the row: the player is found at its new place.
        Seat(t, 1, "early");
        list.ApplyPass(t, listed);
        QCOMPARE(list.FindRow(alpha), 1);
        // Another address on the same number and name is another connection.
        t[4].address = Address(10, 0, 0, 99);
        list.ApplyPass(t, listed);
        QCOMPARE(list.FindRow(alpha), -1);
        t[4].address = alpha.address;
        list.ApplyPass(t, listed);
        QCOMPARE(list.FindRow(alpha), 1);
        // Gone: its row is removed and the next player is not taken for it.
        t[4].seen = false;
        list.ApplyPass(t, listed);
        QCOMPARE(list.FindRow(alpha), -1);
        // Bravo now stands in row 1, where alpha was, so a lookup that trusted the old row number
        // would have returned the wrong player.
        QCOMPARE(list.RowName(1), std::string("bravo"));
    }

    void ContextMenuEntriesFollowTheSelection() {
        // `extraEntries` says whether the suicide and screenshot commands appear at all, `enabled`
        // whether they can be used; the latter is checked only when they appear.
        struct Case { bool select; int scan; bool extraEntries; bool enabled; };
        const Case cases[] = {
            {false, 0, false, false},
            {true, SCAN_NONE, true, false},   // yellow
            {true, SCAN_BAD, true, false},    // red
            {true, SCAN_CLEAN, true, true},   // blue
        };
        for (const Case& c : cases) {
            PlayerList list;
            std::array<bool, MAX_PLAYERS> listed{};
            TableSnapshot t{};
            Seat(t, 0, "p", c.scan);
            list.ApplyPass(t, listed);
            list.ApplyPass(t, listed);  // icons follow one pass later
            if (c.select) list.topLevelItem(0)->setSelected(true);
            QMenu menu;
            list.BuildContextMenu(menu);
            std::map<int, QAction*> actions;
            Collect(&menu, actions);
            for (int id : {CMD_DETAILS, CMD_KICK_NOW, CMD_KICK_BAN_TODAY, CMD_KICK_BAN_FOREVER}) {
                // A failed QVERIFY leaves the test here, before operator[] could insert a null
                // action for a missing id and have it dereferenced.
                QVERIFY(actions.count(id));
                QVERIFY(actions[id]->isEnabled());
            }
            QCOMPARE(actions.count(CMD_COMMIT_SUICIDE) == 1, c.extraEntries);
            QCOMPARE(actions.count(CMD_GET_SCREENSHOT) == 1, c.extraEntries);
            if (c.extraEntries) {
                QCOMPARE(actions[CMD_COMMIT_SUICIDE]->isEnabled(), c.enabled);
                QCOMPARE(actions[CMD_GET_SCREENSHOT]->isEnabled(), c.enabled);
            }
            const QStringList top = [&] {
                QStringList l;
                for (QAction* a : menu.actions()) l << a->text();
                return l;
            }();
            // Only the first three top-level entries are compared, so the entries that depend on
            // the selection do not matter here.
            QCOMPARE(top.mid(0, 3), (QStringList{"Details", "Kick", "Kick And Ban"}));
        }
    }

    void HighlightShadesOfTheWindowColour() {
        const RowHighlight strong = HighlightColours(QColor(255, 255, 255), true);
        // The expected fill fits three quarters window colour and one quarter pure blue: 255 * 3/4
        // gives 191 for red and green, while blue stays 255. The frame is half the window colour,
        // 127.5 rounded to 128.
        QCOMPARE(strong.fill, QColor(191, 191, 255));
        QCOMPARE(strong.frame, QColor(128, 128, 128));
        const RowHighlight soft = HighlightColours(QColor(200, 100, 0), false);
        // The soft shade fits seven eighths window colour and one eighth blue: 200 gives 175, 100
        // gives 87.5 rounded to 88, and blue is 255/8, rounded to 32. It has no frame, hence the
        // invalid colour.
        QCOMPARE(soft.fill, QColor(175, 88, 32));
        QVERIFY(!soft.frame.isValid());
    }

    void AddressesAreDottedInWireOrder() {
        QCOMPARE(DottedAddress(Address(10, 0, 0, 7)), QStringLiteral("10.0.0.7"));
        QCOMPARE(IconForScanResult(SCAN_CLEAN), 3);
        QCOMPARE(IconForScanResult(SCAN_BAD), 2);
        // A result of 5 falls back to icon 0, not to the clean or bad icon.
        QCOMPARE(IconForScanResult(5), 0);
    }
};

QTEST_MAIN(PlayerListTest)
#include "player_list_test.moc"
