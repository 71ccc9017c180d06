// The player list: rows, drawing, the refresh pass and the context menu.
#include "ui/player_list.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStringDecoder>

#include <vector>

#include "platform/socket.h"
#include "ui/artwork.h"

namespace qvr::ui {

// Keeps the rows of a tree widget in step with copies of the player table and paints them.
// ApplyPass pairs rows with records by name, removes the rows left over, then walks the records in
// table order to refresh or insert rows. A row's raw name bytes, address, client number and icon
// index sit in data roles of column 0; the row accessors, Target and FindRow read those and not
// the displayed text. BuildContextMenu tags its actions with command ids and leaves carrying them
// out to its caller.
int IconForScanResult(int32_t scanResult) {
    if (scanResult == SCAN_CLEAN) return 3;
    if (scanResult == SCAN_BAD) return 2;
    return 0;
}

QString DottedAddress(uint32_t address) { return QString::fromStdString(platform::AddressText(address)); }

QString NameText(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // The conversion runs when the decoder's result becomes a QString, so the error can only be
    // asked for after that. One malformed sequence turns the whole name to Latin-1, where each
    // byte is one character: the bytes E9 41 42 are bad UTF-8 and show as "éAB".
    if (decoder.hasError()) return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return text;
}

// Mixes the window colour with pure blue, a quarter of it when strong and an eighth otherwise,
// rounding to nearest; the frame is the window colour at half brightness. A white window gives the
// strong fill (191, 191, 255) with frame (128, 128, 128), or the weak fill (223, 223, 255) without
// a frame.
RowHighlight HighlightColours(const QColor& window, bool strong) {
    const int r = window.red(), g = window.green(), b = window.blue();
    if (strong) {
        return {QColor((3 * r + 2) / 4, (3 * g + 2) / 4, qMin(255, (3 * b + 257) / 4)),
                QColor((r + 1) / 2, (g + 1) / 2, (b + 1) / 2)};
    }
    return {QColor((7 * r + 4) / 8, (7 * g + 4) / 8, qMin(255, (7 * b + 259) / 8)), QColor()};
}

// ---- row drawing ------------------------------------------------------------

void PlayerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const QPalette& pal = option.palette;
    const QColor window = pal.color(QPalette::Base);
    const bool selected = option.state & QStyle::State_Selected;
    const int column = index.column();
    const int lastColumn = index.model()->columnCount(index.parent()) - 1;
    painter->save();

    QRect cell = option.rect;
    QRect label = cell;
    QRect iconPlace;
    // The icon strip keeps the window colour, so the highlight starts right of the icon. With the
    // cell at x 0 and a 16-pixel icon, the icon covers 2 to 17, the strip 0 to 19, and the label
    // starts at 20.
    if (column == 0) {
        const QSize iconSize = view ? view->iconSize() : QSize(16, 16);
        iconPlace = QRect(cell.left() + 2, cell.top() + (cell.height() - iconSize.height()) / 2,
                          iconSize.width(), iconSize.height());
        label.setLeft(iconPlace.right() + 3);
        painter->fillRect(QRect(cell.left(), cell.top(), label.left() - cell.left(), cell.height()), window);
    }

    if (selected) {
        // The list always shows its selection, so the strong shade is used
        // with or without the focus.
        const RowHighlight shade = HighlightColours(window, true);
        painter->fillRect(label, shade.fill);
        if (shade.frame.isValid()) {
            painter->setPen(shade.frame);
            // Each cell draws its own part of the frame: top and bottom everywhere, the left edge
            // only in column 0 and the right edge only in the last column, so the cells join into
            // one rectangle around the row.
            painter->drawLine(label.topLeft(), label.topRight());
            painter->drawLine(label.bottomLeft(), label.bottomRight());
            if (column == 0) painter->drawLine(label.topLeft(), label.bottomLeft());
            if (column == lastColumn) painter->drawLine(label.topRight(), label.bottomRight());
        }
    } else {
        painter->fillRect(label, window);
    }

    if (column == 0) {
        const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        if (!icon.isNull()) icon.paint(painter, iconPlace);
    }

    const QFontMetrics metrics(option.font);
    const int blank = metrics.horizontalAdvance(QChar(' '));
    QRect textBox = label.adjusted(blank, 0, -2 * blank, 0);
    // A very narrow column makes the text box negative: 10 pixels with a 4-pixel blank leave 10 -
    // 4 - 8 = -2, which is raised to 0 before eliding.
    const QString text = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                            qMax(0, textBox.width()));
    painter->setFont(option.font);
    // Selected text keeps the normal text colour, because the highlight is only a tint of the
    // window colour.
    painter->setPen(pal.color(QPalette::Text));
    painter->drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

// ---- the list ---------------------------------------------------------------

PlayerList::PlayerList(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("IP"), QStringLiteral("Ping")});
    header()->resizeSection(0, 210);
    header()->resizeSection(1, 100);
    header()->resizeSection(2, 40);
    header()->setStretchLastSection(false);
    // The delegate closes the selection frame by column index, so the columns must stay in their
    // original order on screen.
    header()->setSectionsMovable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIconSize(QSize(16, 16));
    setContextMenuPolicy(Qt::CustomContextMenu);
    // A view does not take ownership of its delegate; the parent given here deletes it with the
    // list.
    setItemDelegate(new PlayerRowDelegate(this));
}

// Skips rows that already show this icon. The test for a null icon matters for new rows: their
// unset role reads as 0, which would otherwise pass for icon 0 already being shown. An index
// outside 0 to 3 is stored but leaves the picture as it was.
void PlayerList::SetRowIcon(QTreeWidgetItem* item, int icon) {
    if (item->data(0, ICON_ROLE).toInt() == icon && !item->icon(0).isNull()) return;
    item->setData(0, ICON_ROLE, icon);
    if (icon >= 0 && icon < 4) item->setIcon(0, m_icons[static_cast<size_t>(icon)]);
}

void PlayerList::ApplyPass(const TableSnapshot& records, std::array<bool, MAX_PLAYERS>& listed) {
    listed.fill(false);
    const int rowCount = topLevelItemCount();
    std::vector<bool> matched(static_cast<size_t>(rowCount), false);

    // Match each row to the first unlisted seen record of the same name.
    for (int row = 0; row < rowCount; ++row) {
        const std::string name = RowName(row);
        for (size_t i = 0; i < records.size(); ++i) {
            // The listed test keeps two rows from claiming one record when players share a name.
            // With "Bob" in records 3 and 5, the first Bob row takes 3 and the second takes 5;
            // once record 3 is no longer seen, the first row takes 5 and the second is removed.
            if (records[i].seen && !listed[i] && records[i].name.view() == name) {
                listed[i] = true;
                matched[static_cast<size_t>(row)] = true;
                break;
            }
        }
    }
    // Rows of players who left go in this same pass. With one selection at a
    // time the view hands the removed current row's selection on to its
    // neighbour, and an action would then hit a player nobody picked.
    bool selectionGone = false;
    // Goes backwards so that a removal does not shift the rows still to be checked, whose numbers
    // index matched.
    for (int row = rowCount - 1; row >= 0; --row) {
        if (matched[static_cast<size_t>(row)]) continue;
        QTreeWidgetItem* item = topLevelItem(row);
        // Must be read before the row is taken out, since taking it changes the selection and the
        // current row.
        selectionGone = selectionGone || item->isSelected() || item == currentItem();
        delete takeTopLevelItem(row);
    }
    // Clears the current row as well as the selection, and only after the last removal, so no
    // later one can pass it on again.
    if (selectionGone) selectionModel()->clear();
    // Update in client-number order, inserting new players at their place.
    int i = 0;
    // Here client counts records and i counts rows; they drift apart at skipped records. With
    // records 0 and 2 in use and 1 unseen, client 2 belongs at row 1.
    for (size_t client = 0; client < records.size(); ++client) {
        const RecordSnapshot& record = records[client];
        if (!record.seen || record.kickReason == KICK_BANNED) continue;
        QTreeWidgetItem* item = i < topLevelItemCount() ? topLevelItem(i) : nullptr;
        if (item && RowName(i) == record.name.view()) {
            SetRowIcon(item, IconForScanResult(record.scanResult));
            item->setData(0, ADDRESS_ROLE, record.address);
        } else {
            item = new QTreeWidgetItem;
            const QByteArray bytes(record.name.c_str(), static_cast<qsizetype>(record.name.view().size()));
            item->setData(0, NAME_BYTES_ROLE, bytes);
            item->setText(0, NameText(record.name.view()));
            item->setData(0, ADDRESS_ROLE, record.address);
            insertTopLevelItem(i, item);
            // A new row starts with icon 0 whatever its scan result; a later pass that finds the
            // row in place sets the real one.
            SetRowIcon(item, 0);
        }
        item->setData(0, CLIENT_ROLE, static_cast<int>(client));
        const QString dotted = DottedAddress(record.address);
        if (item->text(1) != dotted) item->setText(1, dotted);
        const QString ping = QString::number(record.ping);
        if (item->text(2) != ping) item->setText(2, ping);
        ++i;
    }
}

std::string PlayerList::RowName(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return {};
    const QByteArray bytes = item->data(0, NAME_BYTES_ROLE).toByteArray();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

uint32_t PlayerList::RowAddress(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, ADDRESS_ROLE).toUInt() : 0;
}

// A missing row gives -1, because 0 is an icon that real rows use.
int PlayerList::RowIcon(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, ICON_ROLE).toInt() : -1;
}

int PlayerList::SelectedRow() const {
    const auto items = selectedItems();
    if (items.size() != 1) return -1;
    return indexOfTopLevelItem(items.front());
}

// Copies the values out of the row, so the target stays usable after a later pass deletes the
// item.
PlayerTarget PlayerList::Target(int row) const {
    const QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    if (!item) return {};
    return {item->data(0, CLIENT_ROLE).toInt(), RowName(row), RowAddress(row)};
}

// The client number alone is not enough, because another player can take over the slot. If the
// target is Bob in slot 4 and Ann sits there now, the name differs and the result is -1, so an
// action meant for Bob does not reach her.
int PlayerList::FindRow(const PlayerTarget& target) const {
    if (!target.valid()) return -1;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = topLevelItem(row);
        if (item->data(0, CLIENT_ROLE).toInt() == target.clientNumber && RowAddress(row) == target.address &&
            RowName(row) == target.name) {
            return row;
        }
    }
    return -1;
}

// Appends to the menu without clearing it, so the caller should pass an empty one. The Details and
// kick entries are added even when no row is selected.
void PlayerList::BuildContextMenu(QMenu& menu) const {
    auto add = [](QMenu* m, const QString& text, int command) {
        QAction* action = m->addAction(text);
        action->setProperty("commandId", command);
        return action;
    };
    add(&menu, QStringLiteral("Details"), CMD_DETAILS);
    QMenu* kick = menu.addMenu(QStringLiteral("Kick"));
    add(kick, QStringLiteral("Kick Now (No Reason)"), CMD_KICK_NOW);
    QMenu* kickBan = menu.addMenu(QStringLiteral("Kick And Ban"));
    QMenu* today = kickBan->addMenu(QStringLiteral("Kick For Today"));
    add(today, QStringLiteral("Kick And Ban Now (No Reason)"), CMD_KICK_BAN_TODAY);
    QMenu* foreverMenu = kickBan->addMenu(QStringLiteral("Kick Forever"));
    add(foreverMenu, QStringLiteral("Kick And Ban Now (No Reason)"), CMD_KICK_BAN_FOREVER);

    const int row = SelectedRow();
    if (row >= 0) {
        // Depends on the icon the row shows, so a newly inserted row counts with its starting icon
        // until a pass updates it.
        const bool clean = RowIcon(row) == ICON_CLEAN;
        add(&menu, QStringLiteral("Commit Suicide"), CMD_COMMIT_SUICIDE)->setEnabled(clean);
        add(&menu, QStringLiteral("Get Screenshot"), CMD_GET_SCREENSHOT)->setEnabled(clean);
    }
}

}  // namespace qvr::ui
