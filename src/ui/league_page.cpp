// The League page: the connection string is never shown with its password.
// What the page shows is the masked form; a typed string whose password is
// still the mask keeps the stored password, and a string libpq cannot read
// is refused (the stored one stays).
#include "ui/league_page.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <string>
#include <vector>

#include "league/conninfo_text.h"
#include "league/league_settings.h"
#include "platform/data_protection.h"
#include "settings/settings_store.h"
#include "ui/dialog_layout.h"

namespace qvr::ui {

namespace {

// Lets the operator edit the league's connection string and this server's name without the stored
// password appearing on screen. Load() shows the stored string masked and remembers that text;
// Store() compares the field with it and writes nothing if they are equal. A changed string first
// gets its masked secrets back from the stored one. While the operator types, ShowCheck() reports
// below the field how the text is understood, trimming it as Store() does, so that both judge the
// same text.
constexpr int LEAGUE_DB_MAX_LENGTH = 1023;

class LeaguePage : public OptionsPage {
public:
    LeaguePage(SettingsStore& settings, QWidget* parent)
        : OptionsPage(PAGE_LEAGUE, QStringLiteral("League"), settings, parent) {
        const DialogUnits units(font());
        auto label = [&](const QString& text, int id, int x, int y, int w, int h) {
            auto* l = new QLabel(text, this);
            l->setWordWrap(true);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            PlaceControl(l, units, id, x, y, w, h);
            return l;
        };
        auto* group = new QGroupBox(QStringLiteral("League Database"), this);
        PlaceControl(group, units, 0, 7, 11, 201, 150);
        // The controls inside the frame are its siblings, not its children, so it goes to the back
        // and cannot cover them.
        group->lower();
        label(QStringLiteral("Connection (libpq connection string or URI; empty: no league)"), 0, 14, 24, 188, 16);
        m_database = new QLineEdit(this);
        m_database->setMaxLength(LEAGUE_DB_MAX_LENGTH);
        // Masked like the other secrets' fields: the line below shows what
        // is understood, its password as the mask.
        m_database->setEchoMode(QLineEdit::Password);
        PlaceControl(m_database, units, ID_LEAGUE_DATABASE, 14, 42, 188, 12);
        m_check = label(QString(), ID_LEAGUE_CHECK, 14, 58, 188, 34);
        label(QStringLiteral("This server's name in the league"), 0, 14, 98, 188, 8);
        m_server = new QLineEdit(this);
        m_server->setMaxLength(99);
        PlaceControl(m_server, units, ID_LEAGUE_SERVER, 14, 108, 188, 12);
        label(QStringLiteral("The scanner joins the league when Options close with OK; a password in the "
                             "connection is stored protected and shown as ********."),
              0, 14, 128, 188, 26);
        // Connected last, since ShowCheck() writes to m_check, which has to exist by then.
        QObject::connect(m_database, &QLineEdit::textChanged, this, [this] { ShowCheck(); });
    }

    void Load() override {
        std::string clear;
        const bool understood = league::ReadLeagueConnInfo(m_settings, &clear) == league::LEAGUE_OK;
        // Stays empty both when no string is stored and when the stored one could not be read;
        // m_storedUnderstood tells the two apart.
        m_shown = understood && !clear.empty() ? QString::fromStdString(league::MaskedConnInfo(clear)) : QString();
        platform::WipeText(&clear);
        m_storedUnderstood = understood;
        // Emits textChanged and so runs ShowCheck(), which compares with m_shown and
        // m_storedUnderstood; both must be set before this.
        m_database->setText(m_shown);
        m_database->setCursorPosition(0);  // where it goes first
        // Shown in grey while the field is empty, that is, while LEAGUESERVER has no value of its
        // own.
        m_server->setPlaceholderText(QString::fromStdString(m_settings.ReadSetting("SERVERLABEL")));
        m_server->setText(QString::fromStdString(m_settings.ReadSetting("LEAGUESERVER")));
        // Needed as well as the signal: setText() with the text already there emits nothing,
        // though the stored state may have changed.
        ShowCheck();
    }

    bool Store() override {
        bool changed = false;
        const std::string server = m_server->text().trimmed().toStdString();
        if (server != m_settings.ReadSetting("LEAGUESERVER")) {
            Keep(m_settings.WriteSetting("LEAGUESERVER", server));
            changed = true;
        }
        const QString typed = m_database->text().trimmed();
        // Covers a stored string that could not be read, too: its field is shown empty, and if
        // left so the stored value stays as it is.
        if (typed == m_shown) return changed;
        std::string clear;
        // An emptied field passes as an empty string; a text that libpq cannot parse ends here,
        // before anything is written for the database.
        if (!Unmasked(typed.toStdString(), &clear)) return changed;
        const int written = league::WriteLeagueConnInfo(m_settings, clear);
        if (written == league::LEAGUE_DB_NOT_WRITTEN) Keep(SettingsResultOf(SETTINGS_WRITE_FAILED));
        // The database counts as changed only after a successful write, whereas the server name
        // above counts as soon as it differs.
        changed |= written == league::LEAGUE_OK;
        platform::WipeText(&clear);
        return changed;
    }

private:
    // The typed text with every secret still shown as the mask given the
    // stored value of that secret. False when libpq cannot read it.
    bool Unmasked(const std::string& typed, std::string* clear) {
        if (typed.empty()) {
            clear->clear();
            return true;
        }
        std::vector<league::ConnInfoSetting> settings, stored;
        // Parsed before the stored string is read, so a refused text never brings the stored
        // secrets into memory here.
        if (!league::ParseConnInfo(typed, &settings)) return false;
        std::string storedText;
        if (league::ReadLeagueConnInfo(m_settings, &storedText) == league::LEAGUE_OK)
            // A stored text libpq cannot parse leaves nothing to keep: stored stays empty.
            (void)league::ParseConnInfo(storedText, &stored);
        platform::WipeText(&storedText);
        for (league::ConnInfoSetting& s : settings) {
            // Settings that are not secret, and secrets typed anew, keep what was typed.
            if (!s.secret || s.value != league::CONNINFO_MASK) continue;
            // Matched by keyword, not by position. Stored "host=a password=x" and typed
            // "password=******** host=b" give host b with password x.
            for (const league::ConnInfoSetting& old : stored)
                if (old.keyword == s.keyword) s.value = old.value;
        }
        *clear = league::ConnInfoText(settings);
        for (league::ConnInfoSetting& s : stored) platform::WipeText(&s.value);
        return true;
    }

    void ShowCheck() {
        const QString typed = m_database->text().trimmed();
        // Must come before the empty test: m_shown is empty when the stored string could not be
        // read, and the operator would otherwise be told that there is no league.
        if (typed == m_shown && !m_storedUnderstood) {
            m_check->setText(QStringLiteral("The stored LEAGUEDB is not a connection string libpq understands; "
                                            "the league is off until it is typed again."));
        } else if (typed.isEmpty()) {
            m_check->setText(QStringLiteral("No league: this scanner keeps its own ban list."));
        } else if (typed == m_shown) {
            // m_shown is already masked, so it can be displayed as it is.
            m_check->setText(QStringLiteral("League database: ") + typed);
        } else if (std::vector<league::ConnInfoSetting> parsed; league::ParseConnInfo(typed.toStdString(), &parsed)) {
            // The typed password is masked before the settings are put together again for display.
            for (league::ConnInfoSetting& s : parsed)
                if (s.secret) s.value = league::CONNINFO_MASK;
            m_check->setText(QStringLiteral("Understood as: ") + QString::fromStdString(league::ConnInfoText(parsed)));
        } else {
            m_check->setText(
                QStringLiteral("Not a connection string or URI that libpq understands; it will not be stored."));
        }
    }

    QLineEdit* m_database;
    QLabel* m_check;
    QLineEdit* m_server;
    QString m_shown;  // what Load showed: unchanged, it stores nothing
    // False when Load() could not read the stored string; m_shown is then empty.
    bool m_storedUnderstood = true;
};

}  // namespace

// The page class is local to this source, so callers hold it as an OptionsPage.
std::unique_ptr<OptionsPage> MakeLeaguePage(SettingsStore& settings, QWidget* parent) {
    return std::make_unique<LeaguePage>(settings, parent);
}

}  // namespace qvr::ui
