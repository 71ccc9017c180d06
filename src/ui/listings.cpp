// The banned-player, offender and player listings.
#include "ui/listings.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "engine/operator_actions.h"
#include "engine/scanner_engine.h"
#include "platform/desktop.h"
#include "settings/operator_lists.h"
#include "stores/banned_player_store.h"
#include "stores/offender_store.h"
#include "stores/player_database.h"
#include "ui/artwork.h"
#include "ui/dialog_layout.h"
#include "ui/player_list.h"

namespace qvr::ui {

namespace {

// Shows bans, offenders and known players in three list dialogs and passes the operator's changes
// to the engine. A shared base builds the list, inserts rows in name order and reads back the
// selected one. Each row carries the stored name bytes and the address in item roles, because the
// buttons need the exact record and not its displayed text. After a change the list is filled
// again from the store, so it shows what the store holds and not what was asked for. Without an
// engine the lists stay empty and the buttons do nothing.
constexpr int ADDRESS_ROLE = Qt::UserRole;
constexpr int NAME_BYTES_ROLE = Qt::UserRole + 1;  // the name exactly as stored
constexpr size_t FILES_CAPTION_MAX = 31;
constexpr size_t FILES_TEXT_MAX = 519;

// A dialog's width in dialog units that holds a list of these column widths.
int ListWidthDlu(const DialogUnits& units, int pixels) { return (pixels * 4 + units.baseX - 1) / units.baseX; }

QPushButton* Button(QWidget* parent, const DialogUnits& units, int id, const QString& text, int x, int y) {
    auto* b = new QPushButton(text, parent);
    // In a QDialog a push button is auto-default and takes over Return when focused; switched off,
    // Return stays with OK.
    b->setAutoDefault(false);
    PlaceControl(b, units, id, x, y, 56, 14);
    return b;
}

}  // namespace

// ---- common -------------------------------------------------------------------

ListingBase::ListingBase(int dialogId, const QString& caption, ScannerEngine* engine, QWidget* parent)
    : QDialog(parent), m_engine(engine) {
    setProperty("dialogId", dialogId);
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Set before the derived constructors work out their dialog units from font().
    setFont(DialogFont());
}

// Column widths are in pixels, while the place of the list is in dialog units; ListWidthDlu()
// brings the two together. Must run before the first Fill().
void ListingBase::MakeList(const QList<QPair<QString, int>>& columns, int x, int y, int w, int h) {
    const DialogUnits units(font());
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setColumnCount(static_cast<int>(columns.size()));
    QStringList headers;
    for (const auto& c : columns) headers << c.first;
    m_list->setHeaderLabels(headers);
    m_list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Keeps the last column at the width given instead of stretching it to the edge.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionsMovable(false);
    for (int i = 0; i < columns.size(); ++i) m_list->setColumnWidth(i, columns[i].second);
    PlaceControl(m_list, units, 1070, x, y, w, h);
}

void ListingBase::AddRow(std::string_view name, const QStringList& columns, uint32_t address) {
    auto rowName = [this](int row) { return m_list->topLevelItem(row)->data(0, NAME_BYTES_ROLE).toByteArray(); };
    // The search runs from the end, so rows that arrive already sorted need one comparison each.
    // Equal names keep the order in which they came.
    int at = m_list->topLevelItemCount();
    // After the rows of equal or lower names: rows stay in ascending order.
    while (at > 0 && ListOrderLess(name, rowName(at - 1).toStdString())) --at;
    auto* item = new QTreeWidgetItem(QStringList{NameText(name)} + columns);
    item->setData(0, ADDRESS_ROLE, QVariant::fromValue(address));
    // QByteArray copies the bytes, so name needs to last only for this call.
    item->setData(0, NAME_BYTES_ROLE, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    m_list->insertTopLevelItem(at, item);
}

// Returns false and leaves both outputs untouched when no row is selected. Name and address
// together identify the record for the engine, as several rows may share a name.
bool ListingBase::Selected(std::string& name, uint32_t& address) const {
    const auto selected = m_list->selectedItems();
    if (selected.size() != 1) return false;
    const QByteArray bytes = selected.front()->data(0, NAME_BYTES_ROLE).toByteArray();
    name.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    address = selected.front()->data(0, ADDRESS_ROLE).value<uint32_t>();
    return true;
}

bool ListingBase::SelectName(const QString& name) {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        // Compares the displayed text, not the stored bytes; among equal names the topmost row is
        // taken.
        if (m_list->topLevelItem(i)->text(0) == name) {
            m_list->setCurrentItem(m_list->topLevelItem(i));
            return true;
        }
    }
    return false;
}

void ShowNotSaved(platform::Alerts& alerts, const std::string& name, const StoreResult& saved) {
    alerts.Show(ProductCaption().toStdString(),
                "The change of the ban of " + name + " is in force, but it is not saved: " + saved.text() + ".");
}

// ---- banned players (174) -----------------------------------------------------

CBannedPlayerListing::CBannedPlayerListing(ScannerEngine* engine, QWidget* parent)
    : ListingBase(174, QStringLiteral("Banned Player Listing"), engine, parent) {
    setObjectName(QStringLiteral("CBannedPlayerListing"));
    const DialogUnits units(font());
    // The columns take 490 pixels, with 24 to spare. At baseX 6 the 514 pixels become (2056 + 5) /
    // 6 = 343 units, which convert back to 515 pixels: rounding up keeps the list from being too
    // narrow.
    const int listW = ListWidthDlu(units, 230 + 100 + 160 + 24);
    // The list has a margin of 7 units on each side, hence the 14.
    setFixedSize(units.X(listW + 14), units.Y(180));
    MakeList({{QStringLiteral("Name"), 230}, {QStringLiteral("IP"), 100}, {QStringLiteral("Ban Time Remaining"), 160}},
             7, 7, listW, 146);
    QPushButton* remove = Button(this, units, 1075, QStringLiteral("Remove"), 7, 159);
    QPushButton* banForever = Button(this, units, 1013, QStringLiteral("Ban Forever"), 67, 159);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    // Starts 50 units, its own width, before the right edge of the list, so the two edges line up.
    PlaceControl(ok, units, 1, listW + 7 - 50, 159, 50, 14);
    connect(remove, &QPushButton::clicked, this, &CBannedPlayerListing::Remove);
    connect(banForever, &QPushButton::clicked, this, &CBannedPlayerListing::BanForever);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Filled here and not in the base constructor, where the list does not exist yet.
    if (m_engine) Fill();
}

void CBannedPlayerListing::Fill() {
    m_list->clear();
    if (!m_engine) return;
    BannedPlayerStore& store = m_engine->bannedPlayers();
    // Read once, so every row's remaining time is counted from the same moment.
    const uint32_t now = store.Now();
    // A copy taken under the store lock; the rows are built without it.
    for (const BanRecord& r : store.Snapshot()) {
        AddRow(r.name.view(), {DottedAddress(r.address), QString::fromStdString(RemainingText(r.end, now))}, r.address);
    }
}

void CBannedPlayerListing::Remove() {
    std::string name;
    uint32_t address = 0;
    // Name and address are copied out of the row, since Fill() deletes the rows.
    if (!m_engine || !Selected(name, address)) return;
    // Nothing to lift (the row went meanwhile) needs no word.
    const BanChangeResult lifted = m_engine->actions().RemoveBan(name, address, BanActor::Window());
    if (lifted.found && !lifted.saved.ok()) ShowNotSaved(m_engine->alerts(), name, lifted.saved);
    // Runs whatever the result, so a ban that went meanwhile disappears from the list as well.
    Fill();
}

void CBannedPlayerListing::BanForever() {
    std::string name;
    uint32_t address = 0;
    if (!m_engine || !Selected(name, address)) return;
    const BanChangeResult changed = m_engine->actions().BanForever(name, address, BanActor::Window());
    // As in Remove(), a ban no longer found is passed over silently, and a failed save is reported
    // before the list is rebuilt.
    if (changed.found && !changed.saved.ok()) ShowNotSaved(m_engine->alerts(), name, changed.saved);
    Fill();
}

// ---- offenders (175) ----------------------------------------------------------

COffenderListing::COffenderListing(ScannerEngine* engine, QWidget* parent)
    : ListingBase(175, QStringLiteral("Offender Listing"), engine, parent) {
    setObjectName(QStringLiteral("COffenderListing"));
    const DialogUnits units(font());
    const int listW = ListWidthDlu(units, 230 + 100 + 160 + 24);
    setFixedSize(units.X(listW + 14), units.Y(180));
    MakeList({{QStringLiteral("Name"), 230}, {QStringLiteral("IP"), 100}, {QStringLiteral("Offending Files"), 160}}, 7,
             7, listW, 146);
    QPushButton* remove = Button(this, units, 1075, QStringLiteral("Remove"), 7, 159);
    QPushButton* today = Button(this, units, 1014, QStringLiteral("Ban For Today"), 67, 159);
    QPushButton* banForever = Button(this, units, 1013, QStringLiteral("Ban Forever"), 127, 159);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    PlaceControl(ok, units, 1, listW + 7 - 50, 159, 50, 14);
    connect(remove, &QPushButton::clicked, this, &COffenderListing::Remove);
    connect(today, &QPushButton::clicked, this, &COffenderListing::BanForToday);
    connect(banForever, &QPushButton::clicked, this, &COffenderListing::BanForever);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The clicked item is not passed on; ShowFiles() reads the selection instead.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { ShowFiles(); });
    // A replaceable function: by default it opens a message box, and ShowFiles() shows nothing if
    // it is empty.
    showFiles = [this](const QString& caption, const QString& text) {
        QMessageBox::information(this, caption, text, QMessageBox::Ok);
    };
    if (m_engine) Fill();
}

void COffenderListing::Fill() {
    m_list->clear();
    if (!m_engine) return;
    for (const OffenderRecord& r : m_engine->offenders().Snapshot()) {
        // The files text goes into column 2, from where ShowFiles() reads it back.
        AddRow(r.name.view(), {DottedAddress(r.address), NameText(r.offendingFiles.view())}, r.address);
    }
}

void COffenderListing::Remove() {
    std::string name;
    uint32_t address = 0;
    if (!m_engine || !Selected(name, address)) return;
    // False when the row was already gone; a write that fails is logged by the store, and the next change writes the list again.
    (void)m_engine->offenders().Remove(name, address);
    Fill();
}

void COffenderListing::BanForToday() {
    std::string name;
    uint32_t address = 0;
    if (!m_engine || !Selected(name, address)) return;
    const StoreResult saved = m_engine->actions().Ban(name, address, BAN_MINUTES_TODAY, BanActor::Window(), KickOn::Worker);
    // Ban() returns just the result of the save, with no word on whether a record was found, so
    // any failed save is reported.
    if (!saved.ok()) ShowNotSaved(m_engine->alerts(), name, saved);
    // Nothing in this handler removes the offender's row; it stays or goes with what the store
    // holds now.
    Fill();
}

void COffenderListing::BanForever() {
    std::string name;
    uint32_t address = 0;
    if (!m_engine || !Selected(name, address)) return;
    const StoreResult saved = m_engine->actions().Ban(name, address, BAN_MINUTES_FOREVER, BanActor::Window(), KickOn::Worker);
    if (!saved.ok()) ShowNotSaved(m_engine->alerts(), name, saved);
    Fill();
}

void COffenderListing::ShowFiles() {
    const auto selected = m_list->selectedItems();
    if (selected.size() != 1) return;
    // left() cuts a longer name to 31 characters and returns a shorter one whole.
    const QString name = selected.front()->text(0).left(static_cast<int>(FILES_CAPTION_MAX));
    const QString files = selected.front()->text(2).left(static_cast<int>(FILES_TEXT_MAX));
    if (!name.isEmpty() && showFiles) showFiles(name, QStringLiteral("Offending Files:\n\n") + files);
    // The default message box blocks until it is closed, and the store may have changed meanwhile,
    // so the rows are read again.
    Fill();
}

// ---- players (171) ------------------------------------------------------------

CPlayerListing::CPlayerListing(ScannerEngine* engine, QWidget* parent)
    : ListingBase(171, QStringLiteral("Player Listing"), engine, parent) {
    setObjectName(QStringLiteral("CPlayerListing"));
    // Blocks input to other windows while open; the other two listings do not ask for this.
    setModal(true);
    const DialogUnits units(font());
    const int listW = ListWidthDlu(units, 300 + 40 + 24);
    setFixedSize(units.X(listW + 14), units.Y(180));
    MakeList({{QStringLiteral("Name"), 300}, {QStringLiteral("Visits"), 40}}, 7, 7, listW, 146);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    PlaceControl(ok, units, 1, listW + 7 - 50, 159, 50, 14);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    if (m_engine) Fill();
}

void CPlayerListing::Fill() {
    m_list->clear();
    if (!m_engine) return;
    for (const PlayerEntry& e : m_engine->playerDatabase().Entries()) {
        // This list shows no address and has no button that reads one back, so 0 fills the place.
        AddRow(e.name.view(), {QString::number(e.visits)}, 0);
    }
}

}  // namespace qvr::ui
