// The pages of the Options dialog (dialogs 147, 149-156): each binds its
// controls to settings keys, loads them when it is shown and stores them when
// it is closed. Pages without keys show their controls cleared and store
// nothing.
#pragma once

#include <QWidget>

#include <memory>

class QComboBox;

#include "settings/settings_store.h"

namespace qvr::ui {

// The pages, by their dialog numbers.
enum OptionsPageId {
    PAGE_SETUP = 147,
    PAGE_LOGGING = 149,
    PAGE_AUTO_UPDATE = 150,
    PAGE_PLAYER_CONTROL = 151,
    PAGE_MODS = 152,
    PAGE_ABUSE = 153,
    PAGE_SKINS = 154,
    PAGE_NOTICES = 155,  // webhook notices, under "Setup"
    PAGE_LEAGUE = 156,  // the league database (league_page.h)
};

// Ids of the Setup page's connection fields.
constexpr int ID_SERVER_HOST = 1130;
constexpr int ID_SERVER_PORT = 1131;
constexpr int ID_SERVER_LABEL = 1132;
constexpr int ID_SCANNER_ADDRESS = 1133;
constexpr int ID_CLIENT_URL = 1134;
// The note beside the port that tells why a typed port is refused.
constexpr int ID_SERVER_PORT_NOTE = 1135;

// Ids of the Notices page: the webhook address (shown masked), the line that
// tells what is set or why a typed address is refused, and one check box per
// WEBHOOKEVENTS topic, in topic order.
constexpr int ID_WEBHOOK_ADDRESS = 1140;
constexpr int ID_WEBHOOK_STATUS = 1141;
constexpr int ID_WEBHOOK_TOPIC_FIRST = 1142;

class OptionsPage : public QWidget {
public:
    // Size of every page in dialog units.
    static constexpr int WIDTH_DLU = 215;
    static constexpr int HEIGHT_DLU = 172;

    OptionsPage(int pageId, const QString& title, SettingsStore& settings, QWidget* parent);

    int pageId() const { return m_pageId; }
    // Sets the bound controls from their keys.
    virtual void Load() {}
    // Writes the bound controls' state to their keys. True when a connection
    // setting changed (the Setup page's server and scanner, the League page's
    // league).
    virtual bool Store() { return false; }
    // Whether every write of the stores so far went through; the first
    // failure when one did not.
    const SettingsResult& saved() const { return m_saved; }
    const QString& title() const { return m_title; }
    // False while a control holds a value that would not be stored (the
    // page then shows why and puts the focus there): the dialog stays on the
    // page until it is put right.
    virtual bool Acceptable() { return true; }

protected:
    // Notes a write's result for saved().
    void Keep(const SettingsResult& written) { m_saved &= written; }
    SettingsStore& m_settings;

private:
    int m_pageId;
    QString m_title;
    SettingsResult m_saved;
};

// Makes the page of a tree item, not yet loaded.
std::unique_ptr<OptionsPage> MakeOptionsPage(int pageId, const QString& title, SettingsStore& settings,
                                             QWidget* parent);

// The index a drop-down list stores: its chosen entry, or -1 when none is
// chosen or when an editable list holds typed text that is none of its entries.
int StoredListIndex(const QComboBox& list);
// Chooses the entry of a stored index; out of range chooses none.
void ShowListIndex(QComboBox& list, int index);

}  // namespace qvr::ui
