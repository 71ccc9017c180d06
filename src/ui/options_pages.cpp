// The seven Options pages: their controls and the keys they load and store.
#include "ui/options_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <string>
#include <vector>

#include "notices/notice_event.h"
#include "notices/webhook_address.h"
#include "settings/operator_lists.h"
#include "settings/setting_values.h"
#include "settings/settings_store.h"
#include "ui/dialog_layout.h"
#include "ui/league_page.h"

namespace qvr::ui {

namespace {

// The position of an entry is what gets stored, not its text: " 10 Secs" is kept as 2 and " 5 Min"
// as 11. Reordering or inserting entries would change the meaning of values already stored under
// NOCLIENTKICKAFTER and CHEATKICKDELAY.
const QStringList KICK_DELAY_ENTRIES = {
    QStringLiteral("Kick Instantly"), QStringLiteral(" 5 Secs"),  QStringLiteral(" 10 Secs"),
    QStringLiteral(" 15 Secs"),       QStringLiteral(" 20 Secs"), QStringLiteral(" 25 Secs"),
    QStringLiteral(" 30 Secs"),       QStringLiteral(" 45 Secs"), QStringLiteral(" 1 Min"),
    QStringLiteral(" 2 Min"),         QStringLiteral(" 3 Min"),   QStringLiteral(" 5 Min"),
};

// Used only by the two lists of the Skins page, which store nothing, so the order here has no
// stored meaning.
const QStringList SKIN_TIMING_ENTRIES = {QStringLiteral("30 Secs"), QStringLiteral("1 Min"),
                                         QStringLiteral("2 Mins"),  QStringLiteral("3 Mins"),
                                         QStringLiteral("4 Mins"),  QStringLiteral("5 Mins")};

// Places the controls of one page in its dialog units.
class Builder {
public:
    // The units come from the page's font, so the font must be final by now; the OptionsPage
    // constructor sets it before a derived constructor makes its Builder.
    explicit Builder(QWidget* page) : m_page(page), m_units(page->font()) {}

    // The box is a sibling of the controls it surrounds, not their parent, so all coordinates stay
    // relative to the page. lower() puts it beneath them, whatever the order of creation;
    // otherwise a box made later would lie over the controls and take their clicks.
    QGroupBox* Group(const QString& title, int x, int y, int w, int h) {
        auto* g = new QGroupBox(title, m_page);
        PlaceControl(g, m_units, 0, x, y, w, h);
        g->lower();
        return g;
    }
    // Long text wraps downwards within h, so a label that may need two lines must be given the
    // height for them, as the 18 units of the webhook status line.
    QLabel* Label(const QString& text, int x, int y, int w, int h, int id = 0) {
        auto* l = new QLabel(text, m_page);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        PlaceControl(l, m_units, id, x, y, w, h);
        return l;
    }
    QCheckBox* Check(int id, const QString& text, int x, int y, int w, int h = 10) {
        auto* c = new QCheckBox(text, m_page);
        PlaceControl(c, m_units, id, x, y, w, h);
        return c;
    }
    // Qt makes radio buttons with the same parent exclude each other. As the page is the parent of
    // them all, two separate choices on one page would need a QButtonGroup each, even inside
    // different group boxes.
    QRadioButton* Radio(int id, const QString& text, int x, int y, int w, int h = 10) {
        auto* r = new QRadioButton(text, m_page);
        PlaceControl(r, m_units, id, x, y, w, h);
        return r;
    }
    // QLineEdit applies maxLength to setText as well as to typing. A limit shorter than a stored
    // value would cut it on Load, and the next Store would write the cut text.
    QLineEdit* Edit(int id, int x, int y, int w, int maxLength) {
        auto* e = new QLineEdit(m_page);
        e->setMaxLength(maxLength);
        PlaceControl(e, m_units, id, x, y, w, 12);
        return e;
    }
    QComboBox* List(int id, const QStringList& entries, bool editable, int x, int y, int w) {
        auto* c = new QComboBox(m_page);
        c->setEditable(editable);
        // Keeps typed text from becoming a new entry when Enter is pressed. The stored value is an
        // entry index, so the list has to stay as it was filled.
        if (editable) c->setInsertPolicy(QComboBox::NoInsert);
        c->addItems(entries);
        PlaceControl(c, m_units, id, x, y, w, 12);
        return c;
    }
    QPushButton* Button(int id, const QString& text, int x, int y, int w, int h = 14) {
        auto* b = new QPushButton(text, m_page);
        // Push buttons in a QDialog are auto-default, so one that has the focus would take the
        // Enter key from the dialog's OK button.
        b->setAutoDefault(false);
        PlaceControl(b, m_units, id, x, y, w, h);
        return b;
    }

private:
    // Qt parent of every control made here. The page deletes them, so the Builder itself can end
    // with the constructor that uses it.
    QWidget* m_page;
    DialogUnits m_units;
};

// ---- Setup (147) --------------------------------------------------------------

class SetupPage : public OptionsPage {
public:
    // Creates the controls without values; Load fills them. The page is titled "Settings" while
    // its tree item reads "Setup", and it is the title that appears in the frame and in the "not
    // saved" message.
    SetupPage(SettingsStore& settings, QWidget* parent)
        : OptionsPage(PAGE_SETUP, QStringLiteral("Settings"), settings, parent) {
        Builder b(this);
        b.Group(QStringLiteral("Game Options"), 7, 11, 201, 56);
        b.Label(QStringLiteral("RCON Password"), 14, 24, 60, 8);
        m_password = b.Edit(1089, 14, 34, 120, static_cast<int>(PASSWORD_CAPACITY - 1));
        m_password->setEchoMode(QLineEdit::Password);
        m_remember = b.Check(1058, QStringLiteral("Remember"), 142, 35, 60);
        m_autoStart = b.Check(1090, QStringLiteral("Start Scanning When Application Starts"), 14, 51, 188);

        b.Group(QStringLiteral("Connection"), 7, 71, 201, 94);
        const int labelX = 14, fieldX = 86, fieldW = 115;
        b.Label(QStringLiteral("Server Host"), labelX, 86, 70, 8);
        m_host = b.Edit(ID_SERVER_HOST, fieldX, 84, fieldW, 19);
        b.Label(QStringLiteral("Server Port"), labelX, 102, 70, 8);
        m_port = b.Edit(ID_SERVER_PORT, fieldX, 100, 40, 5);
        // The validator stops letters, but it treats an empty field or "0" as unfinished input and
        // lets it stand. That is why PortOk checks the text again.
        m_port->setValidator(new QIntValidator(1, 65535, m_port));
        m_portNote = b.Label(QStringLiteral("A port is 1 to 65535."), 130, 102, 72, 8, ID_SERVER_PORT_NOTE);
        m_portNote->hide();
        // Follows every change, including the setText in Load: "0" shows the note at once, and
        // "80" hides it again. A stored port out of range is therefore marked as soon as the page
        // is filled.
        QObject::connect(m_port, &QLineEdit::textChanged, m_portNote, [this] { m_portNote->setHidden(PortOk()); });
        b.Label(QStringLiteral("Server Label"), labelX, 118, 70, 8);
        m_label = b.Edit(ID_SERVER_LABEL, fieldX, 116, fieldW, 99);
        b.Label(QStringLiteral("Scanner Address"), labelX, 134, 70, 8);
        m_scanner = b.Edit(ID_SCANNER_ADDRESS, fieldX, 132, fieldW, 19);
        b.Label(QStringLiteral("Client Download URL"), labelX, 150, 70, 8);
        m_url = b.Edit(ID_CLIENT_URL, fieldX, 148, fieldW, 255);
    }

    void Load() override {
        m_password->setText(QString::fromStdString(m_settings.ReadRconPassword()));
        // Any number other than 0 ticks the box, while Store writes the state back through
        // WriteSwitch.
        m_remember->setChecked(ReadSetupNumber("REMEMBERRCON") != 0);
        m_autoStart->setChecked(ReadSetupNumber("AUTOSTART") != 0);
        m_host->setText(Read("SERVERHOST"));
        m_port->setText(QString::number(m_settings.ReadNumber("SERVERPORT")));
        m_label->setText(Read("SERVERLABEL"));
        m_scanner->setText(Read("SCANNERADDRESS"));
        m_url->setText(Read("CLIENTURL"));
    }

    // True only for a change in the five connection fields; the password and the two switches are
    // written each time and do not count. A write that fails still counts as a change here, and
    // the failure is kept for saved().
    bool Store() override {
        Keep(m_settings.WriteRconPassword(m_password->text().toStdString()));
        Keep(m_settings.WriteSwitch("REMEMBERRCON", m_remember->isChecked()));
        Keep(m_settings.WriteSwitch("AUTOSTART", m_autoStart->isChecked()));
        bool changed = false;
        // The |= matters: unlike ||, it always calls StoreText, so a first changed field does not
        // keep the later ones from being written. A host of only spaces trims to empty and keeps
        // the stored one, while an emptied label or URL is written as empty.
        changed |= StoreText("SERVERHOST", m_host->text().trimmed(), true);
        changed |= StoreText("SERVERLABEL", m_label->text(), false);
        changed |= StoreText("SCANNERADDRESS", m_scanner->text().trimmed(), true);
        changed |= StoreText("CLIENTURL", m_url->text().trimmed(), false);
        // A port that is no number from 1 to 65535 keeps the stored one.
        const int port = m_port->text().toInt();
        // toInt gives 0 for text that is no number, so without PortOk an empty field would be
        // written as port 0. Acceptable cannot be relied on for this, because the dialog's
        // destructor stores the page without asking it.
        if (PortOk() && port != m_settings.ReadNumber("SERVERPORT")) {
            Keep(m_settings.WriteNumber("SERVERPORT", port));
            changed = true;
        }
        return changed;
    }

    // More than a query: on refusal it shows the note and selects the port text, so that the next
    // key typed replaces it. The port is the only field that can hold the page.
    bool Acceptable() override {
        if (PortOk()) return true;
        m_portNote->show();
        m_port->setFocus();
        m_port->selectAll();
        return false;
    }

private:
    // Both tests are needed: an empty field fails the conversion, while "70000" fits the five
    // characters and converts, but is above 65535.
    bool PortOk() const {
        bool ok = false;
        const int port = m_port->text().toInt(&ok);
        return ok && port >= 1 && port <= 65535;
    }
    int ReadSetupNumber(const char* key) const {
        return m_settings.ReadNumber(key, DefaultSettingText(key), SETUP_NUMBER_CAPACITY);
    }
    QString Read(const char* key) const { return QString::fromStdString(m_settings.ReadSetting(key)); }
    // Writes text when it differs from the stored value; with keepWhenEmpty
    // (the host and the scanner address) empty text keeps the stored one.
    bool StoreText(const char* key, const QString& text, bool keepWhenEmpty) {
        const std::string value = text.toStdString();
        if (value.empty() && keepWhenEmpty) return false;
        // Equal text reports no change, so leaving an untouched page does not set off
        // connectionChanged.
        if (value == m_settings.ReadSetting(key)) return false;
        Keep(m_settings.WriteSetting(key, value));
        return true;
    }

    // The controls are children of the page and are deleted with it. The constructor sets every
    // pointer, so Load and Store use them without null checks.
    QLineEdit* m_password;
    QCheckBox* m_remember;
    QCheckBox* m_autoStart;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLabel* m_portNote;
    QLineEdit* m_label;
    QLineEdit* m_scanner;
    QLineEdit* m_url;
};

// ---- Logging (149) ------------------------------------------------------------

class LoggingPage : public OptionsPage {
public:
    LoggingPage(SettingsStore& settings, QWidget* parent)
        : OptionsPage(PAGE_LOGGING, QStringLiteral("Logging"), settings, parent) {
        Builder b(this);
        b.Group(QStringLiteral("Log Options"), 7, 11, 201, 100);
        m_enable = b.Check(1044, QStringLiteral("Enable Logging"), 14, 24, 188);
        m_warnings = b.Check(1045, QStringLiteral("Log Player Warnings"), 14, 37, 188);
        m_entry = b.Check(1046, QStringLiteral("Log Player Entry (Any time a player enter the game)"), 14, 50, 188);
        m_leave = b.Check(1053, QStringLiteral("Log Player Leave"), 14, 63, 188);
        b.Label(QStringLiteral("Log Path"), 14, 81, 40, 8);
        m_path = b.Edit(1065, 14, 91, 188, 199);

        // Created hidden: read and written like the others, never shown.
        QList<QWidget*> hidden;
        // These controls must exist although they are hidden: Load and Store use the two boxes and
        // the two lists below, and so carry their stored values through. The radio buttons and the
        // Browse button have no key.
        m_offenderIps = b.Check(1063, QStringLiteral("Log Offender IP"), 14, 116, 90);
        m_tunnel = b.Check(1064, QStringLiteral("Trance Tunnel"), 110, 116, 90);
        hidden << m_offenderIps << m_tunnel;
        hidden << b.Label(QStringLiteral("Log Date Format"), 14, 130, 60, 8);
        // The stored number is the position in this list, so YYYY/MM/DD is kept as 2. The time
        // list below works the same way.
        m_dateForm = b.List(1048, {QStringLiteral("DD/MM/YYYY"), QStringLiteral("MM/DD/YYYY"),
                                   QStringLiteral("YYYY/MM/DD"), QStringLiteral("YYYY/DD/MM")},
                            false, 14, 140, 70);
        hidden << b.Label(QStringLiteral("Log Time Format"), 110, 130, 60, 8);
        m_timeForm = b.List(1050, {QStringLiteral("13:50:02"), QStringLiteral("1:50:02 pm"),
                                   QStringLiteral("13:50"), QStringLiteral("1:50 pm")},
                            false, 110, 140, 70);
        hidden << m_dateForm << m_timeForm;
        hidden << b.Label(QStringLiteral("Log file as"), 14, 156, 40, 8);
        hidden << b.Radio(1055, QStringLiteral("Text"), 60, 155, 40);
        hidden << b.Radio(1056, QStringLiteral("HTML"), 100, 155, 40);
        hidden << b.Button(1043, QStringLiteral("Browse"), 160, 153, 42);
        // An explicit hide() outlasts the show() of the page, which reveals only children that
        // were not hidden on purpose.
        for (QWidget* w : hidden) w->hide();
    }

    void Load() override {
        m_enable->setChecked(m_settings.ReadSwitch("ENABLELOG"));
        m_warnings->setChecked(m_settings.ReadSwitch("LOGWARNINGS"));
        m_entry->setChecked(m_settings.ReadSwitch("LOGENTRY"));
        m_leave->setChecked(m_settings.ReadSwitch("LOGLEAVE"));
        // Falls back to "Logs". The capacity passed is 200, and the field takes up to 199
        // characters.
        m_path->setText(QString::fromStdString(m_settings.ReadSetting("LOGPATH", "Logs", 200)));
        m_offenderIps->setChecked(m_settings.ReadSwitch("LOGIPS"));
        m_tunnel->setChecked(m_settings.ReadSwitch("CHECKTUNNEL"));
        ShowListIndex(*m_dateForm, m_settings.ReadNumber("DATEFORMAT"));
        ShowListIndex(*m_timeForm, m_settings.ReadNumber("TIMEFORMAT"));
    }

    // Writes every key without comparing, unlike the Setup page. None of them is a connection
    // setting, so the result is always false.
    bool Store() override {
        Keep(m_settings.WriteSwitch("ENABLELOG", m_enable->isChecked()));
        Keep(m_settings.WriteSwitch("LOGWARNINGS", m_warnings->isChecked()));
        Keep(m_settings.WriteSwitch("LOGENTRY", m_entry->isChecked()));
        Keep(m_settings.WriteSwitch("LOGLEAVE", m_leave->isChecked()));
        // The typed path passes through LogPathForStorage first and is not written as it stands in
        // the field.
        Keep(m_settings.WriteSetting("LOGPATH", LogPathForStorage(m_path->text().toStdString())));
        Keep(m_settings.WriteSwitch("LOGIPS", m_offenderIps->isChecked()));
        Keep(m_settings.WriteSwitch("CHECKTUNNEL", m_tunnel->isChecked()));
        Keep(m_settings.WriteNumber("DATEFORMAT", StoredListIndex(*m_dateForm)));
        Keep(m_settings.WriteNumber("TIMEFORMAT", StoredListIndex(*m_timeForm)));
        return false;
    }

private:
    QCheckBox* m_enable;
    QCheckBox* m_warnings;
    QCheckBox* m_entry;
    QCheckBox* m_leave;
    QLineEdit* m_path;
    QCheckBox* m_offenderIps;
    QCheckBox* m_tunnel;
    QComboBox* m_dateForm;
    QComboBox* m_timeForm;
};

// ---- Player Control (151) -----------------------------------------------------

class PlayerControlPage : public OptionsPage {
public:
    // Each list on this page stores the index of its entry and not the number in its text. Code
    // that reads these keys has to map the index back.
    PlayerControlPage(SettingsStore& settings, QWidget* parent)
        : OptionsPage(PAGE_PLAYER_CONTROL, QStringLiteral("Player Control"), settings, parent) {
        Builder b(this);
        b.Group(QStringLiteral("Ping Control"), 7, 11, 201, 46);
        m_pingKick = b.Check(1097, QStringLiteral("Kick players on high ping"), 14, 23, 188);
        b.Label(QStringLiteral("Max Ping"), 14, 40, 32, 8);
        // Entry i stands for 150 + 50 * i, so 300 is stored as 3 and the last entry, 700+, as 11.
        m_maxPing = b.List(1071,
                           {QStringLiteral("150"), QStringLiteral("200"), QStringLiteral("250"), QStringLiteral("300"),
                            QStringLiteral("350"), QStringLiteral("400"), QStringLiteral("450"), QStringLiteral("500"),
                            QStringLiteral("550"), QStringLiteral("600"), QStringLiteral("650"), QStringLiteral("700+")},
                           false, 46, 38, 40);
        b.Label(QStringLiteral("Max high ping period"), 94, 40, 72, 8);
        // The stored index is one less than the minutes shown: "3 min" is kept as 2.
        m_period = b.List(1096,
                          {QStringLiteral("1 min"), QStringLiteral("2 min"), QStringLiteral("3 min"),
                           QStringLiteral("4 min "), QStringLiteral("5 min")},
                          false, 166, 38, 38);
        m_noClientKick = b.Check(1114, QStringLiteral("Kick players that are not running the client"), 7, 64, 201);
        b.Label(QStringLiteral("Kick players if client not detected after"), 14, 80, 132, 8);
        // This list and the cheat delay below are editable, so they can hold text that is no
        // entry; StoredListIndex then gives -1, and that is what Store writes.
        m_noClientDelay = b.List(1074, KICK_DELAY_ENTRIES, true, 146, 78, 62);
        b.Label(QStringLiteral("Delay player kick after cheat found for"), 14, 96, 132, 8);
        m_cheatDelay = b.List(1073, KICK_DELAY_ENTRIES, true, 146, 94, 62);
        m_entryBroadcast =
            b.Check(1111, QStringLiteral("Broadcast when a new player is logged by the scanner"), 7, 116, 201);
        m_leaveBroadcast =
            b.Check(1112, QStringLiteral("Broadcast when a new player leaves the server"), 7, 130, 201);
    }

    // An index outside a list leaves that list with no choice, and it is then stored as -1 when
    // the page is closed.
    void Load() override {
        m_pingKick->setChecked(m_settings.ReadSwitch("ENABLEPINGKICK"));
        ShowListIndex(*m_maxPing, m_settings.ReadNumber("KICKSET"));
        ShowListIndex(*m_period, m_settings.ReadNumber("KICKPERIOD"));
        m_noClientKick->setChecked(m_settings.ReadSwitch("NOCLIENTKICK"));
        ShowListIndex(*m_noClientDelay, m_settings.ReadNumber("NOCLIENTKICKAFTER"));
        ShowListIndex(*m_cheatDelay, m_settings.ReadNumber("CHEATKICKDELAY"));
        m_entryBroadcast->setChecked(m_settings.ReadSwitch("BROADCASTENTRY"));
        m_leaveBroadcast->setChecked(m_settings.ReadSwitch("BROADCASTLEAVE"));
    }

    bool Store() override {
        Keep(m_settings.WriteSwitch("ENABLEPINGKICK", m_pingKick->isChecked()));
        Keep(m_settings.WriteNumber("KICKSET", StoredListIndex(*m_maxPing)));
        Keep(m_settings.WriteNumber("KICKPERIOD", StoredListIndex(*m_period)));
        Keep(m_settings.WriteSwitch("NOCLIENTKICK", m_noClientKick->isChecked()));
        Keep(m_settings.WriteNumber("NOCLIENTKICKAFTER", StoredListIndex(*m_noClientDelay)));
        Keep(m_settings.WriteNumber("CHEATKICKDELAY", StoredListIndex(*m_cheatDelay)));
        Keep(m_settings.WriteSwitch("BROADCASTENTRY", m_entryBroadcast->isChecked()));
        Keep(m_settings.WriteSwitch("BROADCASTLEAVE", m_leaveBroadcast->isChecked()));
        return false;
    }

private:
    QCheckBox* m_pingKick;
    QComboBox* m_maxPing;
    QComboBox* m_period;
    QCheckBox* m_noClientKick;
    QComboBox* m_noClientDelay;
    QComboBox* m_cheatDelay;
    QCheckBox* m_entryBroadcast;
    QCheckBox* m_leaveBroadcast;
};

// ---- Notices (155) ------------------------------------------------------------

// The webhook address and the notices sent. The address carries the webhook's
// secret token: the field shows it masked, and the line below it shows only
// the masked form; an address the notices would refuse is never stored.
class NoticesPage : public OptionsPage {
public:
    NoticesPage(SettingsStore& settings, QWidget* parent)
        : OptionsPage(PAGE_NOTICES, QStringLiteral("Notices"), settings, parent) {
        Builder b(this);
        b.Group(QStringLiteral("Discord Webhook"), 7, 11, 201, 62);
        b.Label(QStringLiteral("Webhook Address (empty: no notices)"), 14, 24, 188, 8);
        m_address = b.Edit(ID_WEBHOOK_ADDRESS, 14, 34, 188, static_cast<int>(WEBHOOK_ADDRESS_MAX));
        m_address->setEchoMode(QLineEdit::Password);
        m_status = b.Label(QString(), 14, 50, 188, 18, ID_WEBHOOK_STATUS);
        // Checks the address at each change, so the line below the field tells whether it would be
        // stored before the page is left.
        connect(m_address, &QLineEdit::textChanged, this, [this] { ShowStatus(); });

        b.Group(QStringLiteral("Send Notices For"), 7, 78, 201, 80);
        // Captions are matched to topics by position, so their order must be that of the
        // NoticeTopic values. A topic added without a caption here would get a null pointer and a
        // box without text.
        const char* captions[NOTICE_TOPIC_COUNT] = {
            "Cheaters (invalid files, forbidden settings)", "Bans (made, changed, lifted)", "Kicks",
            "Scanner online and offline", "Server not answering for over a minute"};
        // Ids and rows both follow the topic number: the fifth box, i = 4, has id 1146 and lies at
        // 91 + 13 * 4 = 143. It ends at 153, inside the group, whose lower edge is at 78 + 80 =
        // 158. One more row would need a taller group.
        for (int i = 0; i < NOTICE_TOPIC_COUNT; ++i)
            m_topics[i] = b.Check(ID_WEBHOOK_TOPIC_FIRST + i, QString::fromLatin1(captions[i]), 14, 91 + 13 * i, 188);
    }

    void Load() override {
        m_address->setText(QString::fromStdString(m_settings.ReadWebhookAddress()));
        NoticeTopics topics;
        // An unreadable list shows every topic unticked, and saving writes a good one.
        (void)ParseNoticeTopics(m_settings.ReadSetting("WEBHOOKEVENTS"), &topics);
        for (int i = 0; i < NOTICE_TOPIC_COUNT; ++i) m_topics[i]->setChecked(topics.Has(static_cast<NoticeTopic>(i)));
        // Needed besides the textChanged connection: with no stored address the field goes from
        // empty to empty, no signal is sent, and the status line would stay blank.
        ShowStatus();
    }

    // A refused address leaves the stored one in place and does not hold the page, since
    // Acceptable is not overridden here; the status line is what tells the operator. The topics
    // are written in either case.
    bool Store() override {
        const std::string typed = Typed();
        const int check = CheckWebhookAddress(typed);
        // An empty field is a valid choice and is written, which is how the operator turns the
        // notices off. An unchanged address is not written again.
        if ((check == WEBHOOK_ADDRESS_OK || check == WEBHOOK_ADDRESS_EMPTY) && typed != m_settings.ReadWebhookAddress())
            Keep(m_settings.WriteWebhookAddress(typed));
        NoticeTopics topics;
        // Builds the set from nothing, so a topic that is not ticked drops out. With() returns the
        // extended set, and its result must be assigned.
        for (int i = 0; i < NOTICE_TOPIC_COUNT; ++i)
            if (m_topics[i]->isChecked()) topics = topics.With(static_cast<NoticeTopic>(i));
        Keep(m_settings.WriteSetting("WEBHOOKEVENTS", NoticeTopicsText(topics)));
        return false;
    }

private:
    // Shared by ShowStatus and Store, so the text judged on screen is the same trimmed text that
    // gets stored.
    std::string Typed() const { return m_address->text().trimmed().toStdString(); }

    // The label is readable text, so the typed address must not reach it unmasked. The accepted
    // case passes through MaskWebhookAddress, and the refused case uses only the result code,
    // never the text itself.
    void ShowStatus() {
        const std::string typed = Typed();
        const int check = CheckWebhookAddress(typed);
        QString text;
        if (check == WEBHOOK_ADDRESS_OK) {
            text = QStringLiteral("Notices go to ") + QString::fromStdString(MaskWebhookAddress(typed));
        } else if (check == WEBHOOK_ADDRESS_EMPTY) {
            text = QStringLiteral("No address: no notices are sent.");
        } else {
            text = QStringLiteral("Not stored: ") + QString::fromLatin1(WebhookAddressProblem(check)) +
                   QStringLiteral(".");
        }
        m_status->setText(text);
    }

    QLineEdit* m_address;
    QLabel* m_status;
    // Indexed by the NoticeTopic value, which is how Load and Store find the box of a topic.
    QCheckBox* m_topics[NOTICE_TOPIC_COUNT];
};

// ---- Skins (154), Mods (152), Auto Update (150), Abuse (153) --------------------

// Bound to no key: shown cleared each time, storing nothing.
class SkinsPage : public OptionsPage {
public:
    // No control is kept in a member, since Load and Store are the base class's empty ones. The
    // dialog makes a new page at each selection, so ticks set here are gone once it is left.
    SkinsPage(SettingsStore& settings, QWidget* parent)
        : OptionsPage(PAGE_SKINS, QStringLiteral("Skins"), settings, parent) {
        Builder b(this);
        b.Group(QStringLiteral("Settings"), 7, 11, 201, 66);
        b.Check(1057, QStringLiteral("Kick players on non-supported skins"), 14, 24, 188);
        b.Check(1051, QStringLiteral("Warn players about skins"), 14, 37, 188);
        b.Check(1052, QStringLiteral("Post message stating when a player \nhas been kicked for using custom skins"), 14,
                50, 188, 20);
        b.Group(QStringLiteral("Timing"), 7, 82, 201, 46);
        b.Label(QStringLiteral("Kick player after"), 14, 96, 70, 8);
        // A list that is not editable chooses its first entry when it is filled; -1 takes that
        // choice back, so no time is shown that was never set.
        ShowListIndex(*b.List(1071, SKIN_TIMING_ENTRIES, false, 90, 94, 60), -1);
        b.Label(QStringLiteral("Warn player every"), 14, 112, 70, 8);
        ShowListIndex(*b.List(1100, SKIN_TIMING_ENTRIES, false, 90, 110, 60), -1);
    }
};

// Like the Skins page, it has no keys: the box starts unticked, and its state goes with the page.
class ModsPage : public OptionsPage {
public:
    ModsPage(SettingsStore& settings, QWidget* parent)
        : OptionsPage(PAGE_MODS, QStringLiteral("Mods"), settings, parent) {
        Builder b(this);
        // Qt reads a single ampersand in a caption as a shortcut mark; the doubled one is shown as
        // one.
        b.Check(1098, QStringLiteral("Check players for invalid picmip && visablity settings"), 14, 24, 188);
    }
};

}  // namespace

// Sets the font before measuring, because the size here and the Builder of each derived page both
// depend on it. Without a parent the page takes DialogFont(). The frame is made here, so derived
// pages add only their own controls.
OptionsPage::OptionsPage(int pageId, const QString& title, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_pageId(pageId), m_title(title) {
    setProperty("dialogId", pageId);
    setFont(parent ? parent->font() : DialogFont());
    const DialogUnits units(font());
    resize(units.X(WIDTH_DLU), units.Y(HEIGHT_DLU));
    auto* frame = new QGroupBox(title, this);
    PlaceControl(frame, units, 0, 0, 0, WIDTH_DLU, HEIGHT_DLU);
    frame->lower();
}

// Auto Update and Abuse have no class of their own and take the default: a plain page with just a
// frame, titled with the tree item's text. The other pages bring their own titles and ignore this
// one. An unknown number also gives the plain page rather than null.
std::unique_ptr<OptionsPage> MakeOptionsPage(int pageId, const QString& title, SettingsStore& settings,
                                             QWidget* parent) {
    switch (pageId) {
        case PAGE_SETUP: return std::make_unique<SetupPage>(settings, parent);
        case PAGE_LOGGING: return std::make_unique<LoggingPage>(settings, parent);
        case PAGE_PLAYER_CONTROL: return std::make_unique<PlayerControlPage>(settings, parent);
        case PAGE_SKINS: return std::make_unique<SkinsPage>(settings, parent);
        case PAGE_MODS: return std::make_unique<ModsPage>(settings, parent);
        case PAGE_NOTICES: return std::make_unique<NoticesPage>(settings, parent);
        case PAGE_LEAGUE: return MakeLeaguePage(settings, parent);
        default: return std::make_unique<OptionsPage>(pageId, title, settings, parent);
    }
}

// For an editable list the text decides, not currentIndex, because typing does not move the index.
// With " 10 Secs" chosen and then typed over with other text, currentIndex could still be 2
// although that entry is no longer shown.
int StoredListIndex(const QComboBox& list) {
    if (!list.isEditable()) return list.currentIndex();
    std::vector<std::string> entries;
    for (int i = 0; i < list.count(); ++i) entries.push_back(list.itemText(i).toStdString());
    return EntryIndexForText(entries, list.currentText().toStdString());
}

// Any index that is no entry becomes -1: in a list of 12, both 12 and -5 choose none. Such a value
// does not survive the page, as the next Store writes -1 in its place.
void ShowListIndex(QComboBox& list, int index) {
    list.setCurrentIndex(index >= 0 && index < list.count() ? index : -1);
    // An editable list has text apart from its index, and StoredListIndex goes by that text. An
    // entry name left standing here would be stored as that entry.
    if (list.currentIndex() < 0 && list.isEditable()) list.setEditText(QString());
}

}  // namespace qvr::ui
