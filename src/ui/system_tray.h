// CSystemTray: the one notification-area icon shown while the main window is
// minimised to the tray. Its menu has the single entry "Scanner Settings"
// (command 32771, the default entry, shown in bold); a double click on the
// icon sends that same command.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace qvr::ui {

constexpr int TRAY_ICON_ID = 133;
constexpr int CMD_SCANNER_SETTINGS = 32771;

class CSystemTray {
public:
    // sendCommand delivers a menu command to the main window (GUI thread).
    explicit CSystemTray(std::function<void(int command)> sendCommand);
    ~CSystemTray();
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    // Adds the icon when the platform has a notification area. Returns
    // whether it was added; enabled() is that result.
    bool AddIcon(const QString& tooltip, const QIcon& icon, int iconId);
    // Removes the icon when it was added.
    void DeleteIcon();
    // A mouse event on the icon: 1 when handled, 0 when the id is not ours.
    int HandleIconEvent(int iconId, QSystemTrayIcon::ActivationReason reason);

    bool enabled() const { return m_enabled; }
    QMenu* menu() const { return m_menu.get(); }
    // Where the icon shows on the screen; empty while there is no icon.
    QRect IconGeometry() const { return m_icon ? m_icon->geometry() : QRect(); }
    // Live icons of the process (tests look at this).
    static int VisibleIconCount();

private:
    bool m_enabled = false;
    int m_iconId = 0;
    std::function<void(int)> m_sendCommand;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

}  // namespace qvr::ui
