// PlayerList (control 1000): the players on the game server, one row each,
// with an arrow icon for what the client checks found; the rows are drawn by
// PlayerRowDelegate. ApplyPass is one pass of the refresh worker: it matches
// the rows to the player table, drops the rows of players who left and
// updates or inserts the rest. A player action names its player by a
// PlayerTarget taken when the operator picks the row, and finds the row again
// with FindRow when it is carried out: the rows may have changed meanwhile.
#pragma once

#include <QColor>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <array>
#include <cstdint>
#include <string>

#include "engine/player_record.h"

class QMenu;

namespace qvr::ui {

// Context-menu and command ids of the player list.
constexpr int CMD_DETAILS = 32798;
constexpr int CMD_KICK_NOW = 32800;
constexpr int CMD_KICK_BAN_TODAY = 32850;
constexpr int CMD_KICK_BAN_FOREVER = 32900;
constexpr int CMD_COMMIT_SUICIDE = 32920;
constexpr int CMD_GET_SCREENSHOT = 32921;

// What a pass needs of one player record, copied under the engine's table lock.
struct RecordSnapshot {
    bool seen = false;
    int32_t kickReason = 0;
    int32_t scanResult = 0;
    FixedText<32> name;
    uint32_t address = 0;
    int32_t ping = 0;
};
using TableSnapshot = std::array<RecordSnapshot, MAX_PLAYERS>;

// The player a row shows: client number, name bytes and address.
struct PlayerTarget {
    int clientNumber = -1;  // -1: no player
    std::string name;
    uint32_t address = 0;
    bool valid() const { return clientNumber >= 0; }
};

// Icon index shown for a scan result: clean 3, bad 2, anything else 0.
int IconForScanResult(int32_t scanResult);

// "%d.%d.%d.%d" of an address in its byte order on the wire.
QString DottedAddress(uint32_t addressNetworkOrder);

// The highlight of a selected row, from the list's window colour: strong when
// the list has the focus or always shows its selection.
struct RowHighlight {
    QColor fill;
    QColor frame;  // invalid when no frame is drawn
};
RowHighlight HighlightColours(const QColor& window, bool strong);

class PlayerRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class PlayerList : public QTreeWidget {
public:
    // Item data roles of a row (column 0).
    static constexpr int ADDRESS_ROLE = Qt::UserRole;
    static constexpr int ICON_ROLE = Qt::UserRole + 1;
    static constexpr int NAME_BYTES_ROLE = Qt::UserRole + 2;
    static constexpr int CLIENT_ROLE = Qt::UserRole + 3;

    explicit PlayerList(QWidget* parent = nullptr);

    // The four arrow icons by index.
    void SetIcons(const std::array<QIcon, 4>& icons) { m_icons = icons; }

    // One refresh pass over a copy of the player table; sets listed[i] for the
    // records it matched to a row. A selected row that goes takes the
    // selection with it: no other row becomes selected. GUI thread.
    void ApplyPass(const TableSnapshot& records, std::array<bool, MAX_PLAYERS>& listed);

    // Row access for the actions and tests.
    std::string RowName(int row) const;  // the name's bytes as the server gave them
    uint32_t RowAddress(int row) const;
    int RowIcon(int row) const;
    // The selected row, or -1.
    int SelectedRow() const;
    // The player of a row; an invalid target for a row that does not exist.
    PlayerTarget Target(int row) const;
    // The row that still shows exactly this player (same client number, name
    // and address), or -1 when the player has gone from the list.
    int FindRow(const PlayerTarget& target) const;

    // Fills menu with the entries for the current selection; each action
    // carries its command id in the property "commandId".
    void BuildContextMenu(QMenu& menu) const;

private:
    void SetRowIcon(QTreeWidgetItem* item, int icon);
    std::array<QIcon, 4> m_icons;
};

// Display text of bytes from the game server (names, file lists; also used by
// the listings): UTF-8 when valid, else Latin-1.
QString NameText(std::string_view bytes);

}  // namespace qvr::ui
