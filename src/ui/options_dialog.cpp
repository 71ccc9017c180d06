// The Options dialog: page tree, page area and OK.
#include "ui/options_dialog.h"

#include <QFrame>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "ui/artwork.h"
#include "ui/dialog_layout.h"
#include "ui/options_pages.h"

namespace qvr::ui {

namespace {

constexpr int PAGE_ROLE = Qt::UserRole;

// The dialog in dialog units: tree, page area beside it, OK below.
constexpr int TREE_X = 7, TREE_Y = 7, TREE_W = 90;
constexpr int AREA_X = TREE_X + TREE_W + 6, AREA_Y = 7;
// With the values here this is 103 + 215 + 7 = 325 units wide, and the height below is 185 + 14 +
// 7 = 206. A changed page size moves the OK button and resizes the dialog with it.
constexpr int DIALOG_W = AREA_X + OptionsPage::WIDTH_DLU + 7;
constexpr int BUTTON_Y = AREA_Y + OptionsPage::HEIGHT_DLU + 6;
constexpr int DIALOG_H = BUTTON_Y + 14 + 7;

}  // namespace

OptionsDialog::OptionsDialog(SettingsStore& settings, QWidget* parent) : QDialog(parent), m_settings(settings) {
    setObjectName(QStringLiteral("OptionsDialog"));
    setProperty("dialogId", 146);
    // Without a parent: the last page may be stored while the dialog goes.
    notSaved = [](const QString& text) { QMessageBox::warning(nullptr, ProductCaption(), text); };
    setWindowTitle(QStringLiteral("Options"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(false);
    // Set before DialogUnits is built, since the units are taken from font().
    setFont(DialogFont());
    const DialogUnits units(font());
    setFixedSize(units.X(DIALOG_W), units.Y(DIALOG_H));

    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setDragEnabled(false);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    PlaceControl(m_tree, units, 1039, TREE_X, TREE_Y, TREE_W, OptionsPage::HEIGHT_DLU);

    m_area = new QFrame(this);
    m_area->setFrameShape(QFrame::NoFrame);
    PlaceControl(m_area, units, 1041, AREA_X, AREA_Y, OptionsPage::WIDTH_DLU, OptionsPage::HEIGHT_DLU);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    PlaceControl(ok, units, 1069, DIALOG_W - 7 - 50, BUTTON_Y, 50, 14);
    connect(ok, &QPushButton::clicked, this, &OptionsDialog::accept);

    auto item = [](QTreeWidgetItem* under, const QString& text, int page) {
        auto* i = new QTreeWidgetItem(under, QStringList{text});
        i->setData(0, PAGE_ROLE, page);
        return i;
    };
    auto* setup = new QTreeWidgetItem(m_tree, QStringList{QStringLiteral("Setup")});
    setup->setData(0, PAGE_ROLE, PAGE_SETUP);
    item(setup, QStringLiteral("Logging"), PAGE_LOGGING);
    item(setup, QStringLiteral("Auto Update"), PAGE_AUTO_UPDATE);
    item(setup, QStringLiteral("Notices"), PAGE_NOTICES);
    auto* control = new QTreeWidgetItem(m_tree, QStringList{QStringLiteral("Player Control")});
    control->setData(0, PAGE_ROLE, PAGE_PLAYER_CONTROL);
    item(control, QStringLiteral("Skins"), PAGE_SKINS);
    item(control, QStringLiteral("Mods"), PAGE_MODS);
    item(control, QStringLiteral("Abuse"), PAGE_ABUSE);
    auto* league = new QTreeWidgetItem(m_tree, QStringList{QStringLiteral("League")});
    league->setData(0, PAGE_ROLE, PAGE_LEAGUE);
    setup->setExpanded(true);
    control->setExpanded(true);

    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
        // A page holding a value it would not store is not left.
        if (m_page && previous && !m_page->Acceptable()) {
            // Without the blocker, putting the selection back would run this handler again while
            // the page is still not acceptable.
            const QSignalBlocker hold(m_tree);
            m_tree->setCurrentItem(previous);
            return;
        }
        ShowPage(current);
    });
    // Must follow the connect, because this first selection is what shows the Setup page. There is
    // no page or previous item yet, so the check above is skipped.
    m_tree->setCurrentItem(setup);
}

// Runs while m_page and notSaved still exist. Passing false keeps connectionChanged from being
// called during destruction. After OK no page is left and this does nothing.
OptionsDialog::~OptionsDialog() { ClosePage(false); }

// Goes through the selection handler, so a page that is not Acceptable keeps its place here too;
// true tells only that the item exists.
bool OptionsDialog::SelectPage(const QString& itemText) {
    const auto found = m_tree->findItems(itemText, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) return false;
    m_tree->setCurrentItem(found.front());
    return true;
}

// Everything needed from the page is taken before it is deleted. connectionChanged runs last, so
// it finds the page's writes done and page() null.
void OptionsDialog::ClosePage(bool notify) {
    if (!m_page) return;
    const bool connection = m_page->Store();
    if (!m_page->saved().ok() && notSaved) {
        notSaved(QStringLiteral("%1 not saved: %2.")
                     .arg(m_page->title(), QString::fromStdString(m_page->saved().text())));
    }
    m_page->hide();
    m_page.reset();
    if (notify && connection && connectionChanged) connectionChanged();
}

// The old page is stored before the new one is made, so that Load reads current keys. A null item
// leaves the area empty.
void OptionsDialog::ShowPage(QTreeWidgetItem* item) {
    ClosePage(true);
    update();
    if (!item) return;
    // m_page owns the page although m_area is its Qt parent; deleting the page also removes it
    // from the parent's children, so it is not deleted twice.
    m_page = MakeOptionsPage(item->data(0, PAGE_ROLE).toInt(), item->text(0), m_settings, m_area);
    m_page->move(0, 0);
    m_page->Load();
    m_page->show();
}

// The page is stored before closed runs, so a callback that reads the settings again gets the new
// values.
void OptionsDialog::accept() {
    if (m_page && !m_page->Acceptable()) return;
    ClosePage(true);
    if (closed) closed();
    QDialog::accept();
}

void OptionsDialog::reject() {
    if (m_page && !m_page->Acceptable()) return;
    // The shown page stores its keys only when the dialog is destroyed.
    if (closed) closed();
    QDialog::reject();
}

}  // namespace qvr::ui
