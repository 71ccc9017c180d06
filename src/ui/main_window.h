// MainWindow (dialog 102): the operator's console. Server panel, counters and
// uptime, the player list, the log view, the menus, the tool windows, the
// notification-area icon and the exit sequence. It owns the host
// (app/scanner_host.h): the engine, its start and stop, the league, the
// notices and the command table that qvrscannerd builds the same way.
//
// DESIGN. Widgets are touched on the GUI thread only. The panel worker and
// the player-list worker run on engine-owned threads while `active` is set;
// each hands its widget updates to the GUI thread and waits for them
// (blocking queued calls); they read the engine through its snapshots (player
// rows, counters, server information) and hold no engine lock. Every player
// action goes through the engine's operator actions; those that need the
// player table (kick now, kill, screenshot, the kick of a ban) are marked on
// short engine-owned workers, so the GUI thread never waits for it. The start and stop sequences run on workers of
// their own; the start worker asks the GUI thread for the password prompt
// and waits for its answer. The window's run (Run) lasts until the exit
// sequence ends it, never because the window is hidden: minimising hides it
// into the notification area and the scanner goes on. On exit the window
// hides, runs the stop for exit on a worker and keeps handling events until
// it and both refresh workers have ended; only then is the engine destroyed.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPoint>
#include <QPointer>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/control_host.h"
#include "app/league_link.h"
#include "app/scanner_control.h"
#include "app/scanner_host.h"
#include "platform/socket.h"
#include "ui/player_list.h"

class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;

namespace qvr {
class EventLog;
class ScannerEngine;
class SettingsStore;
}  // namespace qvr

namespace qvr::ui {

class CSystemTray;
class LogView;

// Commands of the menus.
constexpr int CMD_EXIT = 32773;
constexpr int CMD_OPTIONS = 32774;
constexpr int CMD_UPDATE_SKINS = 32775;
constexpr int CMD_UPDATE_PK3 = 32776;
constexpr int CMD_UPDATE_MODS = 32777;
constexpr int CMD_UPDATE_SCANNER = 32778;
constexpr int CMD_ONLINE_HELP = 32780;
constexpr int CMD_BANNED_LIST = 32786;
constexpr int CMD_OFFENDER_LIST = 32787;
constexpr int CMD_SAY_WINDOW = 32789;
constexpr int CMD_START = 32790;
constexpr int CMD_STOP = 32791;
constexpr int CMD_PLAYER_LISTING = 32792;
constexpr int CMD_ABOUT = 32922;
constexpr int CMD_MESSAGE_ROTATOR = 158;

// The league's state line ("League: connected"), in the place of the notice
// at the bottom while a league is set.
constexpr int ID_LEAGUE_STATUS = 1126;

// The caption label of the window: text drawn by the window on a transparent
// background in the window-text colour, bold or normal, wrapped at words.
class CaptionLabel : public QWidget {
public:
    CaptionLabel(const QString& text, Qt::Alignment alignment, QWidget* parent);
    void SetBold(bool bold);
    bool bold() const { return m_bold; }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Qt::Alignment m_alignment;
    bool m_bold = false;
};

// The uptime text of e elapsed seconds ("1 Min 5 Secs").
std::string UptimeText(int64_t seconds);
// The Game Type field's text for a g_gametype value.
QString GameTypeName(int gameType);

class MainWindow : public QDialog, public ControlHost {
public:
    enum ToolWindow { TOOL_OPTIONS, TOOL_SAY, TOOL_BANNED, TOOL_OFFENDERS, TOOL_COUNT };

    // Takes the engine (it is destroyed with the window's host); log and
    // settings must outlive the window. Runs the initialisation steps,
    // AUTOSTART included.
    MainWindow(std::unique_ptr<ScannerEngine> engine, EventLog& log, SettingsStore& settings,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    ScannerEngine& engine() { return *m_engine; }
    PlayerList* playerList() const { return m_playerList; }
    LogView* logView() const { return m_logView; }
    CSystemTray* tray() const { return m_tray.get(); }
    bool trayMode() const { return m_trayMode; }
    bool aboutOpen() const { return m_aboutOpen; }
    QWidget* toolWindow(ToolWindow which) const { return m_tools[which].get(); }

    // Shows the window and handles events until the exit sequence (Yes to
    // the exit question) ends its run; hiding the window, as minimising to
    // the notification area does, leaves the run going. Returns the result
    // the exit sequence set.
    int Run();

    // A menu command (the menus, the tray menu and the player list's menu).
    void Command(int command);

    // Opens a tool window at most once: when it is open, activates it;
    // otherwise replaces the previous object with make()'s and shows it. The
    // window clears its mark by being closed (it must delete itself on close
    // or be hidden; either clears the mark).
    void OpenToolWindow(ToolWindow which, const std::function<std::unique_ptr<QWidget>()>& make);
    bool toolOpen(ToolWindow which) const { return m_toolOpen[which]; }

    // Shows the answer to Details (or that none came); tests replace it.
    std::function<void(const QString& text)> showDetails;
    // The exit question; tests replace it. Returns true for Yes.
    std::function<bool()> confirmExit;
    // The password prompt; tests replace it. Called on the GUI thread with
    // the preset values; leaves the prompt's values in them.
    std::function<void(std::string& password, bool& remember)> askPassword;

    // Loads the settings (initialisation and after the Options dialog).
    void LoadSettings();
    // The league the settings name (null: none), started or changed by LoadSettings.
    LeagueLink* league() const { return m_host->league(); }
    // Writes the connection parameters into 1005 and 1110.
    void ShowConnection();
    // Asks and, on Yes, stops for exit and ends the window's run.
    void RequestClose();
    // True once the stop for exit and both refresh workers have ended.
    bool exitStopFinished() const { return m_exitFinished; }

    ScannerControl& control() { return *m_control; }
    // The command table, the same as qvrscannerd's.
    CommandInterpreter& commands() { return m_host->commands(); }

    // ---- ControlHost ------------------------------------------------------
    int PromptPassword(std::string& password, bool& remember) override;
    void CancelPrompt() override;
    void SetStatusText(std::string_view text) override;
    void EnablePlayerList(bool enabled) override;
    void StartRefreshWorkers() override;
    bool PanelWorkerEnded() override { return m_panelWorkerEnded.load(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus(QMenuBar* bar);
    void BuildControls(QWidget* client);
    void Initialise();
    void ShowContextMenu(const QPoint& pos);
    // The player of the selected row; invalid when no row is selected.
    PlayerTarget SelectedPlayer() const;
    // Carries out a player command on target, the player picked when the
    // command was asked for; nothing happens when that player has gone.
    void PlayerCommand(int command, const PlayerTarget& target);
    void Details(const PlayerTarget& target);
    void KickAndBan(const PlayerTarget& target, uint32_t minutes);
    void RunPlayerWorker(int command, const PlayerTarget& target);
    void ShowAbout();
    // Moves a tool window that is about to be shown beside this window.
    void PlaceBeside(QWidget* tool) const;
    // The tool-window commands (tool_commands.cpp).
    void RunToolCommand(int command);
    void EnterTray();
    void LeaveTray();
    void PanelWorker();
    void ListWorker();
    void RunStartWorker();
    void RunStopWorker(bool forExit);
    // Runs fn on the GUI thread and waits for it (worker threads only).
    void OnGui(const std::function<void()>& fn);
    void WaitForWorkers();
    // The busy cursor while a stop runs (nested; the GUI thread only).
    void BeginBusy();
    void EndBusy();
    QLabel* Field(int id) const;
    // The league line at the bottom, or the notice when no league is set.
    void ShowLeagueStatus();

    EventLog& m_log;
    SettingsStore& m_settings;
    // The engine, the start and stop, the league, the notices and the
    // command table; destroyed once the stop for exit has run.
    std::unique_ptr<ScannerHost> m_host;
    ScannerEngine* m_engine = nullptr;    // the host's
    ScannerControl* m_control = nullptr;  // the host's start and stop sequences and their marks
    bool m_leagueFollowsSettings = false;  // set once the log file is open: LoadSettings then applies them
    QLabel* m_notice = nullptr;  // the one-line notice at the bottom
    std::atomic<bool> m_panelWorkerEnded{true};
    std::atomic<bool> m_listWorkerEnded{true};
    std::atomic<bool> m_exitFinished{false};
    std::atomic<int> m_stopsRunning{0};  // stop workers not yet finished
    bool m_exiting = false;               // Yes to the exit question: the stop for exit runs
    int m_busy = 0;                       // busy cursors set and not yet restored
    bool m_detailsPending = false;        // a Details exchange runs on its worker

    std::array<bool, TOOL_COUNT> m_toolOpen{};
    std::array<std::unique_ptr<QWidget>, TOOL_COUNT> m_tools;
    bool m_aboutOpen = false;
    // The tool windows hidden with this window when it went into the tray,
    // each with its place; shown again when it comes back.
    struct ParkedWindow {
        QPointer<QWidget> window;
        QPoint place;
    };
    QList<ParkedWindow> m_parked;
    bool m_parking = false;               // hiding them: their marks stay
    std::optional<QPoint> m_restorePlace;  // this window's place when it went into the tray

    QIcon m_windowIcon;
    bool m_trayMode = false;
    std::unique_ptr<CSystemTray> m_tray;

    QMenuBar* m_menuBar = nullptr;
    LogView* m_logView = nullptr;
    PlayerList* m_playerList = nullptr;
    std::array<CaptionLabel*, 11> m_captions{};
    std::map<int, QLabel*> m_fields;  // the labels with a control id, by id
    QPointer<QDialog> m_prompt;  // the open password prompt, if any
};

}  // namespace qvr::ui
