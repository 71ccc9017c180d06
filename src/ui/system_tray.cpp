// The notification-area icon.
#include "ui/system_tray.h"


namespace qvr::ui {

namespace {
// Shows and removes a notification-area icon and turns its menu entry and its double click into a
// command number passed to m_sendCommand. The menu lives as long as the object, the icon only from
// a successful AddIcon to DeleteIcon. While m_enabled is true, m_icon exists and is counted once
// here, in a count all instances share.
int g_visibleIcons = 0;  // GUI thread only
}

CSystemTray::CSystemTray(std::function<void(int)> sendCommand) : m_sendCommand(std::move(sendCommand)) {
    m_menu = std::make_unique<QMenu>();
    QAction* settings = m_menu->addAction(QStringLiteral("Scanner Settings"));
    // HandleIconEvent reads the number back from the default action, so a double click follows
    // whatever entry is the default.
    settings->setProperty("commandId", CMD_SCANNER_SETTINGS);
    QFont bold = settings->font();
    bold.setBold(true);
    settings->setFont(bold);
    m_menu->setDefaultAction(settings);
    QObject::connect(settings, &QAction::triggered, [this] {
        if (m_sendCommand) m_sendCommand(CMD_SCANNER_SETTINGS);
    });
}

CSystemTray::~CSystemTray() { DeleteIcon(); }

bool CSystemTray::AddIcon(const QString& tooltip, const QIcon& icon, int iconId) {
    // Taken even when the icon is already there; its picture and tooltip then stay as they were.
    m_iconId = iconId;
    if (m_enabled) return true;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return m_enabled = false;
    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    m_icon->setToolTip(tooltip.left(127));
    // The icon does not own the menu. m_menu is declared before m_icon and so outlives it.
    m_icon->setContextMenu(m_menu.get());
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) { HandleIconEvent(m_iconId, reason); });
    m_icon->show();
    m_enabled = m_icon->isVisible();
    if (m_enabled) {
        ++g_visibleIcons;
    } else {
        m_icon.reset();
    }
    return m_enabled;
}

void CSystemTray::DeleteIcon() {
    // Lets the destructor follow an earlier DeleteIcon without lowering the count twice.
    if (!m_enabled) return;
    m_icon->hide();
    m_icon.reset();
    m_enabled = false;
    --g_visibleIcons;
}

int CSystemTray::HandleIconEvent(int iconId, QSystemTrayIcon::ActivationReason reason) {
    if (iconId != m_iconId) return 0;
    if (reason == QSystemTrayIcon::DoubleClick) {
        const QAction* entry = m_menu->defaultAction();
        if (entry && m_sendCommand) m_sendCommand(entry->property("commandId").toInt());
    }
    // A right click shows the context menu through the platform; every other
    // event is taken and ignored.
    return 1;
}

int CSystemTray::VisibleIconCount() { return g_visibleIcons; }

}  // namespace qvr::ui
