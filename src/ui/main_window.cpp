// The main window: layout, menus, commands, refresh workers, tray and exit.
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include "app/scanner_control.h"
#include "app/startup.h"
#include "common/sanitise.h"
#include "engine/operator_actions.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"
#include "stores/banned_player_store.h"
#include "stores/player_database.h"
#include "stores/store_clock.h"
#include "ui/about_box.h"
#include "ui/artwork.h"
#include "ui/dialog_layout.h"
#include "ui/listings.h"
#include "ui/elided_label.h"
#include "ui/log_view.h"
#include "ui/password_prompt.h"
#include "ui/player_list.h"
#include "ui/system_tray.h"
#include "ui/window_hints.h"

namespace qvr::ui {

namespace {

// The status while a stop runs.
const QString STOPPING = QStringLiteral("Stopping\u2026");

}  // namespace

// ---- helpers ------------------------------------------------------------------

std::string UptimeText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // SpanText gets a 32-bit count, so a longer time is held at 2147483647 seconds, about 68
    // years, instead of wrapping to a negative one.
    if (seconds > INT32_MAX) seconds = INT32_MAX;
    return SpanText(static_cast<int32_t>(seconds));
}

QString GameTypeName(int gameType) { return QString::fromStdString(GameTypeText(gameType)); }

CaptionLabel::CaptionLabel(const QString& text, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), m_text(text), m_alignment(alignment) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void CaptionLabel::SetBold(bool bold) {
    m_bold = bold;
    QFont f = font();
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(f);
    // A bold word wider than the label's place would be broken inside the
    // word; the label grows to the right instead, keeping its place.
    const QFontMetrics metrics(f);
    int widest = 0;
    // Splitting at any white space also separates the lines of captions such as "Player\nLoad", so
    // each word is measured alone.
    for (const QString& word : m_text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        widest = qMax(widest, metrics.horizontalAdvance(word));
    }
    // The label only grows; switching bold off again does not give the width back.
    if (widest > width()) resize(widest + 1, height());
    update();
}

void CaptionLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    int flags = static_cast<int>(m_alignment) | Qt::TextWordWrap | Qt::AlignTop;
    if (m_text.contains(QChar('\t'))) flags |= Qt::TextExpandTabs;
    p.drawText(rect(), flags, m_text);
}

// ---- construction -------------------------------------------------------------

MainWindow::MainWindow(std::unique_ptr<ScannerEngine> engine, EventLog& log, SettingsStore& settings,
                       QWidget* parent)
    : QDialog(parent),
      m_log(log),
      m_settings(settings),
      m_host(std::make_unique<ScannerHost>(std::move(engine), settings, log, *this)),
      m_engine(&m_host->engine()),
      m_control(&m_host->control()) {
    setObjectName(QStringLiteral("MainWindow"));
    setProperty("dialogId", 102);
    setWindowTitle(ProductCaption());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(DialogFont());

    m_menuBar = new QMenuBar(this);
    BuildMenus(m_menuBar);
    const int menuHeight = m_menuBar->sizeHint().height();
    const DialogUnits units(font());
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setGeometry(0, menuHeight, units.X(357), units.Y(302));
    m_menuBar->setGeometry(0, 0, client->width(), menuHeight);
    setFixedSize(client->width(), menuHeight + client->height());
    BuildControls(client);

    confirmExit = [this] {
        return QMessageBox::question(this, ProductCaption(),
                                     QStringLiteral("Are you sure you want to exit the scanner?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    showDetails = [this](const QString& text) {
        QMessageBox::information(this, ProductCaption(), text, QMessageBox::Ok);
    };
    askPassword = [this](std::string& password, bool& remember) {
        PasswordPrompt prompt(this);
        prompt.Preset(password, remember);
        m_prompt = &prompt;
        prompt.exec();
        m_prompt = nullptr;
        password = prompt.password();
        remember = prompt.remember();
    };
    Initialise();
}

MainWindow::~MainWindow() {
    // The window's run normally ends through RequestClose, which has stopped
    // everything; a window destroyed otherwise still stops first.
    if (!m_exitFinished.load()) {
        if (!m_control->exitStopDone()) RunStopWorker(true);
        WaitForWorkers();
    }
    // A stop's end not yet handled leaves no busy cursor behind.
    while (m_busy > 0) EndBusy();
    // An open About box goes first, while its close still finds this window.
    qDeleteAll(findChildren<AboutBox*>());
    m_logView->Detach();
    m_tray.reset();
    for (auto& tool : m_tools) tool.reset();
    m_engine->SetLogTarget(nullptr);
    // The notices (the offline notice gets its few seconds), the league, the
    // start and stop and the engine.
    m_host.reset();
}

int MainWindow::Run() {
    // Not QDialog::exec: its run ends whenever the dialog is hidden, and the
    // window hides itself into the notification area.
    show();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    // If the exit has already finished, the finished signal is in the past and nothing would end
    // this loop.
    if (!m_exitFinished.load()) loop.exec(QEventLoop::DialogExec);
    return result();
}

void MainWindow::WaitForWorkers() {
    // Workers that update the window must be able to finish, so events keep
    // being handled until the stop workers and both refresh workers have ended.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    auto check = [&] {
        // Everything must hold at once: no stop worker running, the control inactive and both
        // refresh workers past their last window update.
        if (m_stopsRunning.load() == 0 && !m_control->active() && m_panelWorkerEnded.load() &&
            m_listWorkerEnded.load()) {
            loop.quit();
        }
    };
    connect(&poll, &QTimer::timeout, &loop, check);
    poll.start();
    // The first check need not wait for the 20 ms timer. It is posted to the loop because quit()
    // has no effect before exec() has begun.
    QTimer::singleShot(0, &loop, check);
    loop.exec();
}

void MainWindow::BuildMenus(QMenuBar* bar) {
    // An entry added with connected false stays greyed out and runs nothing, but still carries its
    // command id.
    auto add = [this](QMenu* menu, const QString& text, int command, bool connected) {
        QAction* action = menu->addAction(text);
        action->setProperty("commandId", command);
        action->setEnabled(connected);
        if (connected) connect(action, &QAction::triggered, this, [this, command] { Command(command); });
        return action;
    };
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QMenu* update = file->addMenu(QStringLiteral("Update"));
    add(update, QStringLiteral("Scanner"), CMD_UPDATE_SCANNER, false);
    add(update, QStringLiteral("Skin Databae"), CMD_UPDATE_SKINS, false);
    add(update, QStringLiteral("PK3 Database"), CMD_UPDATE_PK3, false);
    add(update, QStringLiteral("Allowed Mods"), CMD_UPDATE_MODS, false);
    file->addSeparator();
    add(file, QStringLiteral("Exit"), CMD_EXIT, true);

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    add(view, QStringLiteral("&Options"), CMD_OPTIONS, true);

    QMenu* scanner = bar->addMenu(QStringLiteral("Scanner"));
    add(scanner, QStringLiteral("Start"), CMD_START, true);
    add(scanner, QStringLiteral("Stop"), CMD_STOP, true);

    QMenu* tools = bar->addMenu(QStringLiteral("Tools"));
    add(tools, QStringLiteral("Banned Player List"), CMD_BANNED_LIST, true);
    add(tools, QStringLiteral("Offender List"), CMD_OFFENDER_LIST, true);
    add(tools, QStringLiteral("Message Rotator"), CMD_MESSAGE_ROTATOR, true);
    add(tools, QStringLiteral("Say Window"), CMD_SAY_WINDOW, true);
    add(tools, QStringLiteral("Player Listing"), CMD_PLAYER_LISTING, true);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    add(help, QStringLiteral("Online Help"), CMD_ONLINE_HELP, false);
    add(help, QStringLiteral("&About"), CMD_ABOUT, true);
}

void MainWindow::BuildControls(QWidget* client) {
    const DialogUnits units(font());
    auto label = [&](const QString& text, int id, int x, int y, int w, int h,
                     Qt::Alignment align = Qt::AlignLeft) {
        auto* l = new QLabel(text, client);
        l->setAlignment(align | Qt::AlignTop);
        l->setWordWrap(true);
        PlaceControl(l, units, id, x, y, w, h);
        if (id != 0) m_fields[id] = l;
        return l;
    };
    // The fields whose text comes from the server or the settings: one line,
    // cut with an ellipsis when long, the whole text as tooltip.
    auto field = [&](const QString& text, int id, int x, int y, int w, int h) {
        auto* l = new ElidedLabel(text, client);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        PlaceControl(l, units, id, x, y, w, h);
        m_fields[id] = l;
        return l;
    };
    size_t captionIndex = 0;
    auto caption = [&](const QString& text, int id, int x, int y, int w, int h,
                       Qt::Alignment align = Qt::AlignLeft) {
        auto* c = new CaptionLabel(text, align, client);
        PlaceControl(c, units, id, x, y, w, h);
        m_captions[captionIndex++] = c;
        return c;
    };
    auto group = [&](const QString& title, int x, int y, int w, int h) {
        auto* g = new QGroupBox(title, client);
        PlaceControl(g, units, 0, x, y, w, h);
        g->lower();
        return g;
    };
    auto line = [&](QFrame::Shape shape, int x, int y, int w, int h) {
        auto* f = new QFrame(client);
        f->setFrameShape(shape);
        f->setFrameShadow(QFrame::Sunken);
        QRect r = units.Rect(x, y, w, h);
        if (shape == QFrame::HLine) r.setHeight(2);
        else r.setWidth(2);
        f->setGeometry(r);
        return f;
    };

    group(QString(), 3, 36, 352, 175);
    group(QStringLiteral("Mohaa Server Details"), 3, 2, 352, 36);
    label(QStringLiteral("Server Address:"), 0, 8, 14, 51, 8);
    field(QStringLiteral("0"), 1005, 69, 14, 281, 8)->SetTailMarker(QStringLiteral(" @ "));
    label(QStringLiteral("Scanner Address:"), 0, 8, 26, 57, 8);
    field(QString(), 1110, 69, 26, 277, 8);

    m_playerList = new PlayerList(client);
    PlaceControl(m_playerList, units, 1000, 5, 44, 251, 132);
    connect(m_playerList, &QWidget::customContextMenuRequested, this, &MainWindow::ShowContextMenu);
    connect(m_playerList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        Details(m_playerList->Target(m_playerList->indexOfTopLevelItem(item)));
    });

    group(QStringLiteral("Server Information"), 259, 44, 90, 129);
    caption(QStringLiteral("Status:"), 1119, 264, 58, 23, 8);
    field(QStringLiteral("Offline"), 1125, 291, 58, 54, 8);
    caption(QStringLiteral("Game:"), 1123, 264, 76, 25, 8);
    field(QStringLiteral("-"), 1118, 292, 76, 56, 8);
    caption(QStringLiteral("Mode:"), 1120, 264, 96, 25, 8);
    field(QStringLiteral("-"), 1117, 292, 96, 56, 8);
    caption(QStringLiteral("Game Type:"), 1121, 264, 114, 25, 19);
    field(QStringLiteral("-"), 1116, 292, 118, 54, 9);
    caption(QStringLiteral("Map:"), 1122, 264, 144, 24, 19);
    field(QStringLiteral("-"), 1115, 292, 144, 55, 19);

    line(QFrame::HLine, 3, 176, 351, 1);
    const Qt::Alignment centre = Qt::AlignHCenter;
    caption(QStringLiteral("Player\nLoad"), 1108, 4, 179, 37, 16, centre);
    label(QStringLiteral("0"), 1020, 5, 196, 36, 8, centre);
    caption(QStringLiteral("Players\nToday"), 1101, 49, 179, 44, 16, centre);
    label(QStringLiteral("0"), 1021, 48, 196, 45, 8, centre);
    caption(QStringLiteral("Players\nTotal"), 1109, 102, 179, 40, 16, centre);
    label(QStringLiteral("0"), 1025, 102, 196, 40, 8, centre);
    caption(QStringLiteral("Cheaters\nToday"), 1105, 147, 179, 45, 16, centre);
    label(QStringLiteral("0"), 1022, 147, 196, 45, 8, centre);
    caption(QStringLiteral("Cheaters\nTotal"), 1106, 199, 179, 45, 16, centre);
    label(QStringLiteral("0"), 1023, 199, 196, 45, 8, centre);
    caption(QStringLiteral("Scanner Uptime"), 1107, 259, 179, 90, 10, centre);
    label(QStringLiteral("Not Running"), 1024, 261, 188, 87, 18, centre);
    for (int x : {45, 98, 146, 196, 254}) line(QFrame::VLine, x, 180, 1, 25);

    m_logView = new LogView(client);
    PlaceControl(m_logView, units, 1019, 3, 213, 351, 58);

    auto* web = new QPushButton(QString::fromLatin1(PRODUCT_URL), client);
    web->setFlat(true);
    web->setAutoDefault(false);
    web->setCursor(Qt::PointingHandCursor);
    PlaceControl(web, units, 1010, 13, 278, 330, 10);
    connect(web, &QPushButton::clicked, this,
            // No browser to open the page in: the button does nothing, as a link would.
            [] { (void)QDesktopServices::openUrl(QUrl(QString::fromLatin1(PRODUCT_URL))); });
    m_notice = label(QStringLiteral("Keeps cheaters off your game server."), 0, 83, 292, 182, 8, centre);
    label(QString(), ID_LEAGUE_STATUS, 83, 292, 182, 8, centre)->hide();
    auto* leagueTimer = new QTimer(this);
    connect(leagueTimer, &QTimer::timeout, this, &MainWindow::ShowLeagueStatus);
    leagueTimer->start(1000);

    auto* enter = new QPushButton(client);
    enter->setDefault(true);
    PlaceControl(enter, units, 1012, 351, 288, 6, 6);
    enter->hide();
}

// Gives null for an unknown id. Many callers use the result unchecked, so they may pass only ids
// that BuildControls has registered.
QLabel* MainWindow::Field(int id) const {
    const auto found = m_fields.find(id);
    return found == m_fields.end() ? nullptr : found->second;
}

void MainWindow::Initialise() {
    // Step 2: the About entry of the system menu has no place on platforms
    // whose window manager owns that menu; Help > About serves.
    m_windowIcon = WindowIcon();
    setWindowIcon(m_windowIcon);
    for (CaptionLabel* c : m_captions) c->SetBold(true);
    m_logView->SetColours(QColor(0, 0, 0), QColor(255, 255, 0));
    m_playerList->setEnabled(false);
    m_engine->SetLogTarget(&m_log);
    m_logView->Attach(m_log);
    LoadSettings();
    // Without a log file every line still goes to the log view.
    (void)OpenEventLog(m_log, m_settings);
    // The league logs from here on, and is there before an automatic start.
    m_leagueFollowsSettings = true;
    m_host->ApplyLeagueSettings();
    ShowLeagueStatus();
    std::array<QIcon, 4> playerIcons;
    for (int i = 0; i < 4; ++i) playerIcons[static_cast<size_t>(i)] = ArrowIcon(i);
    m_playerList->SetIcons(playerIcons);
    Field(1024)->setText(QStringLiteral("Offline"));
    m_log.LogToFile("Checking Autostart...");
    if (m_settings.ReadSwitch("AUTOSTART")) {
        m_log.LogToFile("Autostarting...");
        RunStartWorker();
    }
    m_log.LogToFile("Started...");
    Field(1025)->setText(QString::number(m_engine->playerDatabase().RecordCount()));
}

void MainWindow::LoadSettings() {
    m_engine->LoadNoClientKick();
    // The connection settings reach the engine here; while a start or an
    // online run is under way the target stays as it was taken, and the next
    // start takes them (RunStartWorker).
    // A host name that does not resolve leaves address 0: the start then fails to reach it and says so.
    if (!m_control->active()) (void)ApplyConnectionSettings(*m_engine, m_settings);
    m_host->ApplyNoticeSettings();
    ShowConnection();
    if (m_leagueFollowsSettings) {
        m_host->ApplyLeagueSettings();
        ShowLeagueStatus();
    }
}

void MainWindow::ShowLeagueStatus() {
    QLabel* line = Field(ID_LEAGUE_STATUS);
    if (!line || !m_notice) return;
    const LeagueLink* league = m_host->league();
    if (league) line->setText(QString::fromStdString(league->Status().Text()));
    line->setVisible(league != nullptr);
    m_notice->setVisible(league == nullptr);
}

void MainWindow::ShowConnection() {
    QLabel* server = Field(1005);
    QLabel* scanner = Field(1110);
    if (!server || !scanner) return;
    server->setText(QStringLiteral("%1 @ %2:%3")
                        .arg(QString::fromStdString(m_engine->ServerLabel()),
                             QString::fromStdString(m_engine->ServerHost()))
                        .arg(m_engine->serverPort.load()));
    scanner->setText(QString::fromStdString(m_engine->ScannerAddress()));
}

// ---- commands -----------------------------------------------------------------

void MainWindow::Command(int command) {
    if (m_exiting) return;  // the stop for exit runs; the window is going
    switch (command) {
        case CMD_EXIT:
            RequestClose();
            break;
        case CMD_START:
            RunStartWorker();
            break;
        case CMD_STOP:
            // A stop against a silent server takes its time: the status says
            // so until it has run ("Offline" then).
            Field(1125)->setText(STOPPING);
            RunStopWorker(false);
            break;
        case CMD_ABOUT:
            ShowAbout();
            break;
        case CMD_OPTIONS:
        case CMD_BANNED_LIST:
        case CMD_OFFENDER_LIST:
        case CMD_MESSAGE_ROTATOR:
        case CMD_SAY_WINDOW:
        case CMD_PLAYER_LISTING:
            RunToolCommand(command);
            break;
        case CMD_SCANNER_SETTINGS:
            LeaveTray();
            break;
        case CMD_DETAILS:
        case CMD_KICK_NOW:
        case CMD_KICK_BAN_TODAY:
        case CMD_KICK_BAN_FOREVER:
        case CMD_COMMIT_SUICIDE:
        case CMD_GET_SCREENSHOT:
            PlayerCommand(command, SelectedPlayer());
            break;
        default:
            if (command > CMD_KICK_NOW && command < CMD_KICK_BAN_FOREVER) PlayerCommand(command, SelectedPlayer());
            break;
    }
}

void MainWindow::OpenToolWindow(ToolWindow which, const std::function<std::unique_ptr<QWidget>()>& make) {
    if (m_toolOpen[which] && m_tools[which]) {
        m_tools[which]->raise();
        m_tools[which]->activateWindow();
        m_tools[which]->setFocus();
        return;
    }
    m_tools[which].reset();
    m_toolOpen[which] = true;
    m_tools[which] = make();
    QWidget* window = m_tools[which].get();
    if (!window) {
        m_toolOpen[which] = false;
        return;
    }
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Closing the tool window clears its mark; the object stays until the next opening.
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this, which] { m_toolOpen[which] = false; });
    window->setProperty("toolWindow", static_cast<int>(which));
    // The window's task-bar button stands for its tool windows too.
    KeepOffTaskBar(window);
    // The listings stay open beside the window, clear of the player list
    // and of the other tool windows.
    if (which == TOOL_BANNED || which == TOOL_OFFENDERS) {
        PlaceBeside(window);
        // The window manager may put the frame of a window not yet shown
        // a few pixels off; the place is asked for again once it is framed
        // (eventFilter).
        window->setProperty("wantedPlace", window->pos());
    }
    window->show();
}

void MainWindow::PlaceBeside(QWidget* tool) const {
    const QScreen* where = screen();
    if (!where) return;
    // The tool's frame is not known before it is shown; the window manager
    // gives it the decoration this window has.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins decoration(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                              frame.bottom() - inner.bottom());
    QList<QRect> taken;
    for (size_t i = 0; i < m_tools.size(); ++i) {
        const QWidget* other = m_tools[i].get();
        if (!other || other == tool || !m_toolOpen[i] || !other->isVisible()) continue;
        // One shown a moment ago may not have its frame yet: the frame
        // goes where the window was asked to go.
        const QRect r = other->frameGeometry();
        taken << (r == other->geometry() ? QRect(r.topLeft(), r.size().grownBy(decoration)) : r);
    }
    tool->move(ClearPlace(frame, tool->size().grownBy(decoration), where->availableGeometry(), taken));
}

void MainWindow::ShowAbout() {
    if (m_aboutOpen) return;
    m_aboutOpen = true;
    auto* box = new AboutBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    KeepOffTaskBar(box);
    box->setModal(false);
    connect(box, &QObject::destroyed, this, [this] { m_aboutOpen = false; });
    box->show();
}

// ---- player list --------------------------------------------------------------

void MainWindow::EnablePlayerList(bool enabled) {
    // Queued, so any thread may call it and none waits for the window.
    QMetaObject::invokeMethod(this, [this, enabled] { m_playerList->setEnabled(enabled); }, Qt::QueuedConnection);
}

void MainWindow::ShowContextMenu(const QPoint& pos) {
    // The player is the one selected now; the list goes on changing while
    // the menu is open.
    const PlayerTarget target = SelectedPlayer();
    QMenu menu(this);
    m_playerList->BuildContextMenu(menu);
    QAction* chosen = menu.exec(m_playerList->viewport()->mapToGlobal(pos));
    if (chosen) PlayerCommand(chosen->property("commandId").toInt(), target);
}

PlayerTarget MainWindow::SelectedPlayer() const { return m_playerList->Target(m_playerList->SelectedRow()); }

void MainWindow::PlayerCommand(int command, const PlayerTarget& target) {
    // The player may have left while the menu was open; the command is then dropped instead of
    // reaching whoever now has that row.
    if (m_playerList->FindRow(target) < 0) return;
    if (command == CMD_DETAILS) {
        Details(target);
        return;
    }
    if (command >= CMD_KICK_BAN_TODAY && command <= CMD_KICK_BAN_FOREVER) {
        // Ids from CMD_KICK_BAN_TODAY up to just below CMD_KICK_BAN_FOREVER ban for today; only
        // the last one bans for good.
        KickAndBan(target, command < CMD_KICK_BAN_FOREVER ? BAN_MINUTES_TODAY : BAN_MINUTES_FOREVER);
        return;
    }
    RunPlayerWorker(command, target);
}

void MainWindow::Details(const PlayerTarget& target) {
    if (!target.valid() || m_detailsPending) return;
    const std::string name = target.name;
    // The exchange runs on a worker: a silent server holds it for many
    // seconds, the window meanwhile shows a busy cursor and goes on. The
    // engine (and with it this worker) ends before the window does.
    m_detailsPending = true;
    BeginBusy();
    ScannerEngine& engine = *m_engine;
    engine.StartWorker([this, &engine, name] {
        std::string details;
        const bool answered = engine.actions().Details(name, &details).ok();
        const QString reply = QString::fromLatin1(details.c_str());
        QMetaObject::invokeMethod(this, [this, answered, reply] {
            m_detailsPending = false;
            EndBusy();
            if (m_exiting || !showDetails) return;
            showDetails(answered ? reply : QStringLiteral("The game server did not answer."));
        }, Qt::QueuedConnection);
    });
}

void MainWindow::KickAndBan(const PlayerTarget& target, uint32_t minutes) {
    const std::string name = target.name.substr(0, 99);
    // The kick is marked on an engine worker: this thread never waits for
    // the player table.
    const StoreResult saved =
        m_engine->actions().Ban(name, target.address, minutes, BanActor::Window(), KickOn::Worker);
    if (!saved.ok()) ShowNotSaved(m_engine->alerts(), name, saved);
    if (m_toolOpen[TOOL_BANNED] && m_tools[TOOL_BANNED]) {
        QMetaObject::invokeMethod(m_tools[TOOL_BANNED].get(), "Fill", Qt::DirectConnection);
    }
}

void MainWindow::RunPlayerWorker(int command, const PlayerTarget& target) {
    OperatorActions& actions = m_engine->actions();
    const std::string copy = target.name.substr(0, 32);
    if (command == CMD_COMMIT_SUICIDE) {
        actions.Kill(target.address, copy, KickOn::Worker);
    } else if (command == CMD_GET_SCREENSHOT) {
        actions.Screenshot(target.address, copy, KickOn::Worker);
    } else {
        actions.Kick(target.address, copy, KickOn::Worker);
    }
}

// ---- refresh workers ----------------------------------------------------------

void MainWindow::OnGui(const std::function<void()>& fn) {
    // The caller waits until fn has run, so fn may capture the caller's locals by reference. On
    // the GUI thread itself this call would wait for ever, which is why PromptPassword checks the
    // thread first.
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void MainWindow::StartRefreshWorkers() {
    // Cleared here, before the threads start, so WaitForWorkers cannot take a worker that has not
    // begun for one that has ended.
    m_listWorkerEnded.store(false);
    m_panelWorkerEnded.store(false);
    m_engine->StartWorker([this] { ListWorker(); });
    m_engine->StartWorker([this] { PanelWorker(); });
}

void MainWindow::PanelWorker() {
    Clock& clock = m_engine->clock();
    const uint64_t start = clock.NowMs();
    while (m_control->active()) {
        const int64_t elapsed = static_cast<int64_t>((clock.NowMs() - start) / 1000);
        const QString uptime = QString::fromStdString(UptimeText(elapsed));
        const EngineCounters c = m_engine->Counters();
        const int counts[5] = {c.players, c.playersToday, c.playersTotal, c.cheatersToday, c.cheatersTotal};
        const ServerInfo info = m_engine->Info();
        const QString map = QString::fromStdString(info.map);
        const QString mod = QString::fromStdString(info.mod);
        const QString gameType = GameTypeName(info.gameType);
        const QString edition = QString::fromStdString(EditionText(info.edition));
        OnGui([&] {
            Field(1024)->setText(uptime);
            const int ids[5] = {1020, 1021, 1025, 1022, 1023};
            for (int i = 0; i < 5; ++i) Field(ids[i])->setText(QString::number(counts[i]));
            Field(1115)->setText(map);
            Field(1117)->setText(mod);
            Field(1116)->setText(gameType);
            // A value outside the three editions leaves the field as it was.
            if (!edition.isEmpty()) Field(1118)->setText(edition);
        });
        clock.SleepMs(1000);
    }
    OnGui([this] { Field(1024)->setText(QStringLiteral("Offline")); });
    m_panelWorkerEnded.store(true);
}

void MainWindow::ListWorker() {
    m_listWorkerEnded.store(false);
    Clock& clock = m_engine->clock();
    while (m_control->active()) {
        // A copy of the table; the pass runs on the GUI thread without any
        // engine lock.
        const PlayerTable rows = m_engine->PlayerRows();
        TableSnapshot snapshot;
        for (size_t i = 0; i < snapshot.size(); ++i) {
            const PlayerRecord& r = rows[i];
            snapshot[i] = {r.seen, r.kickReason, r.scanResult, r.name, r.address, r.ping};
        }
        std::array<bool, MAX_PLAYERS> listed{};
        OnGui([&] { m_playerList->ApplyPass(snapshot, listed); });
        clock.SleepMs(1000);
    }
    m_listWorkerEnded.store(true);
}

// ---- start, stop, password ----------------------------------------------------

void MainWindow::RunStartWorker() {
    m_engine->StartWorker([this] {
        // A start takes the connection as the settings have it now (changed
        // in Options while online, it waited for this); the host name is
        // looked up here, off the window's thread.
        if (!m_control->active()) {
            // A host name that does not resolve leaves address 0: the start below fails to reach it and says so.
            (void)ApplyConnectionSettings(*m_engine, m_settings);
            QMetaObject::invokeMethod(this, [this] { ShowConnection(); }, Qt::QueuedConnection);
        }
        // Each outcome of a start is shown by the status field and the log.
        (void)m_control->StartScanner();
    });
}

void MainWindow::RunStopWorker(bool forExit) {
    m_stopsRunning.fetch_add(1);
    if (!forExit) BeginBusy();
    m_engine->StartWorker([this, forExit] {
        // 1 only says there was nothing to stop.
        (void)m_control->StopScanner(forExit);
        if (!forExit) {
            QMetaObject::invokeMethod(this, [this] {
                if (!m_control->active() && Field(1125)->text() == STOPPING) Field(1125)->setText(QStringLiteral("Offline"));
                EndBusy();
            }, Qt::QueuedConnection);
        }
        m_stopsRunning.fetch_sub(1);
    });
}

void MainWindow::BeginBusy() {
    ++m_busy;
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void MainWindow::EndBusy() {
    if (m_busy == 0) return;
    --m_busy;
    QApplication::restoreOverrideCursor();
}

int MainWindow::PromptPassword(std::string& password, bool& remember) {
    auto ask = [&] {
        // A stop that came first has ended the start: no prompt then.
        if (askPassword && m_control->active()) askPassword(password, remember);
    };
    // The prompt has to run on the GUI thread. A worker is held until the prompt closes; a call
    // from the GUI thread runs it directly.
    if (QThread::currentThread() == thread()) {
        ask();
    } else {
        OnGui(ask);
    }
    // The result is 0 in every case; the answer travels in the two arguments, which stay unchanged
    // if no prompt was shown.
    return 0;
}

void MainWindow::CancelPrompt() {
    // Queued, so m_prompt is touched only on the GUI thread. The open prompt's own event loop
    // handles the call.
    QMetaObject::invokeMethod(this, [this] {
        if (m_prompt) m_prompt->reject();
    }, Qt::QueuedConnection);
}

void MainWindow::SetStatusText(std::string_view text) {
    // Copied into a QString, because the viewed text may be gone by the time the queued call runs.
    const QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QMetaObject::invokeMethod(this, [this, shown] { Field(1125)->setText(shown); }, Qt::QueuedConnection);
}

// ---- tray ---------------------------------------------------------------------

void MainWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const bool wasTray = m_trayMode;
    // Only entering or leaving the minimised state changes the mode; other changes, such as
    // maximising, leave it as it was.
    if (windowState() & Qt::WindowMinimized) m_trayMode = true;
    else if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) m_trayMode = false;
    if (m_trayMode == wasTray) return;
    if (m_trayMode) {
        // Hiding from inside the state change confuses some window managers;
        // the tray is entered once the change has been handled.
        QTimer::singleShot(0, this, [this] { if (m_trayMode) EnterTray(); });
    } else {
        m_tray.reset();
    }
}

void MainWindow::EnterTray() {
    m_tray = std::make_unique<CSystemTray>([this](int command) {
        QMetaObject::invokeMethod(this, [this, command] { Command(command); }, Qt::QueuedConnection);
    });
    // Without a notification area the window stays minimised in the task
    // bar: hidden, nothing could bring it back.
    if (!m_tray->AddIcon(ProductCaption(), m_windowIcon, TRAY_ICON_ID)) return;
    // The open tool windows and the About box go with the window and come
    // back with it; they stay open meanwhile.
    m_parking = true;
    m_parked.clear();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const bool tool = child->property("toolWindow").isValid() || qobject_cast<AboutBox*>(child);
        if (!tool || !child->isWindow() || !child->isVisible()) continue;
        m_parked << ParkedWindow{child, child->pos()};
        child->hide();
    }
    m_parking = false;
    m_restorePlace = pos();
    hide();
}

void MainWindow::LeaveTray() {
    const bool wasHidden = !isVisible();
    m_trayMode = false;
    m_tray.reset();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    // Back where it was when it went into the tray.
    if (wasHidden && m_restorePlace) move(*m_restorePlace);
    showNormal();
    if (wasHidden && m_restorePlace) move(*m_restorePlace);
    m_restorePlace.reset();
    raise();
    activateWindow();
    for (const ParkedWindow& parked : m_parked) {
        if (!parked.window) continue;
        parked.window->setWindowState(parked.window->windowState() & ~Qt::WindowMinimized);
        // Shown without asking for the focus, which goes to this window: a
        // window manager would flag each refused ask in its task bar.
        const bool quiet = parked.window->testAttribute(Qt::WA_ShowWithoutActivating);
        parked.window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        parked.window->show();
        parked.window->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
        // Mapped again, the window would come back shifted by its frame.
        parked.window->move(parked.place);
        parked.window->raise();
    }
    m_parked.clear();
}

// ---- closing ------------------------------------------------------------------

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();  // the hidden default button takes Enter and does nothing
        return;
    }
    QDialog::keyPressEvent(event);  // Escape arrives at reject()
}

// QDialog::reject would close the window at once on Escape; this way Escape asks and stops the
// scanner like any other exit.
void MainWindow::reject() { RequestClose(); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move && watched->isWidgetType()) {
        auto* tool = static_cast<QWidget*>(watched);
        const QVariant wanted = tool->property("wantedPlace");
        if (wanted.isValid() && tool->isVisible() && tool->frameGeometry() != tool->geometry()) {
            tool->setProperty("wantedPlace", QVariant());
            if (tool->pos() != wanted.toPoint()) tool->move(wanted.toPoint());
        }
    }
    // A tool window is closed when it is hidden by the program (its close
    // box, OK, Escape): not when the window manager minimises it with this
    // window (a spontaneous hide), nor when it goes into the tray with it. A
    // close that the window refuses hides nothing.
    if (event->type() == QEvent::Hide && !event->spontaneous() && !m_parking) {
        const QVariant which = watched->property("toolWindow");
        if (which.isValid() && m_tools[static_cast<size_t>(which.toInt())].get() == watched) {
            m_toolOpen[static_cast<size_t>(which.toInt())] = false;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The event alone never closes the window; RequestClose ends it through done() after the stop.
    event->ignore();
    if (!m_exitFinished) RequestClose();
}

void MainWindow::RequestClose() {
    if (m_exitFinished || m_exiting) return;
    if (!confirmExit || !confirmExit()) return;
    // Against a silent server the stop takes many seconds: the window stays
    // in sight meanwhile, taking no commands, busy and saying so; it goes
    // once the stop has run.
    m_exiting = true;
    Field(1125)->setText(STOPPING);
    m_menuBar->setEnabled(false);
    if (QWidget* client = findChild<QWidget*>(QStringLiteral("client"))) client->setEnabled(false);
    BeginBusy();
    if (!m_control->exitStopDone()) RunStopWorker(true);
    WaitForWorkers();
    EndBusy();
    hide();
    m_tray.reset();
    m_exitFinished.store(true);
    done(QDialog::Accepted);
}

}  // namespace qvr::ui
