// LeagueLive: this scanner's live state in the league - its server's row and
// its players' rows, a sample of its player count every 5 minutes - the
// commands the league addresses to it, and the screenshots its clients send.
//
// DESIGN. The host hands over plain values from any thread: the whole state
// (server row and the players by slot) as often as it likes (each poll),
// each screenshot as it arrives. LeagueLive keeps only the newest state; the
// league worker (LeagueSync's one thread and one connection) writes it:
//   - what changed since the last write, in one transaction, at most one a
//     second, and only when something other than a ping changed; pings go
//     with the keep-alive;
//   - the keep-alive: seen_at, the pings and, every 5 minutes, the sample
//     (old samples and this server's old screenshots deleted with it) ride
//     on the worker's one idle statement a minute (see LeagueSync), so a
//     connected scanner with nothing changing still sends one a minute;
//   - after each connect the whole state (the row, and the players' rows
//     made again), since nothing is queued for live state during an outage;
//   - at the stop the row says "Offline" and the players' rows are gone.
// A scanner killed with kill -9 leaves its row as it was; its seen_at ages.
//
// Commands: qvr_send_command notifies qvr_commands with the server's name;
// the worker (and each connect) takes the waiting commands with one UPDATE
// that marks them taken (FOR UPDATE SKIP LOCKED and a second look at
// taken_at), so two processes of one server never both take one. A command
// older than COMMAND_EXPIRY_SECONDS by the database's clock is answered
// "expired", one this layer does not hand over is answered with the usage
// line, the others go to LeagueCommandRunner on the worker thread (no lock
// of this layer held); the answer (ok and text) is written back with a
// notification of qvr_command_done. An answer that could not be written is
// kept (a few) and written after the reconnect.
//
// Screenshots: below the client link's own size limit, queued (a few; the
// oldest is dropped when full) and stored with this server's name, this
// server's older ones than LEAGUESCREENSHOTDAYS deleted in the same
// statement.
//
// Texts travel as valid UTF-8, each cut to a cap; player names as bytea,
// their bytes exactly.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "league/pg_connection.h"

namespace qvr::league {

struct LeagueConfig;

inline constexpr int LEAGUE_SCREENSHOTS_OFF = -15;     // LEAGUESCREENSHOTS=0
inline constexpr int LEAGUE_SCREENSHOT_REFUSED = -16;  // empty, or at or above the size limit

inline constexpr int COMMAND_EXPIRY_SECONDS = 60;
inline constexpr size_t MAX_LIVE_PLAYERS = 256;         // rows written per server at most
inline constexpr size_t MAX_LIVE_TEXT_BYTES = 255;      // label, address, map, game type, state, version
inline constexpr size_t MAX_LIVE_NAME_BYTES = 255;
inline constexpr size_t MAX_COMMAND_ARGUMENT_BYTES = 4096;
inline constexpr size_t MAX_COMMAND_ANSWER_BYTES = 64 * 1024;
inline constexpr size_t MAX_QUEUED_SCREENSHOTS = 8;
inline constexpr size_t MAX_HELD_ANSWERS = 64;

// A player's scan state as the league shows it.
enum class LiveScanState : uint8_t { Clean, Bad, NotScanned, NoClient };
// "clean", "bad", "not scanned", "no client".
const char* ScanStateText(LiveScanState state);

struct LiveServer {
    std::string label;     // SERVERLABEL
    std::string address;   // the game server's address, "host:port"
    std::string map;
    std::string gameType;
    std::string state = "Offline";  // "Online", "Offline" or "Contacting Game Server"
    int players = 0;
    std::string version;   // the scanner's version
    int64_t startedAt = 0; // Unix seconds; 0: when the league layer started
    bool operator==(const LiveServer&) const = default;
};

struct LivePlayer {
    int slot = 0;          // the client number
    std::string name;      // the bytes the game server lists
    uint32_t address = 0;  // network byte order
    int ping = 0;
    LiveScanState scan = LiveScanState::NotScanned;
    int64_t joinedAt = 0;  // Unix seconds
    bool operator==(const LivePlayer&) const = default;
};

struct LiveState {
    LiveServer server;
    std::vector<LivePlayer> players;  // one per slot
};

// A command the league addressed to this server, taken.
struct LeagueCommand {
    int64_t id = 0;
    std::string command;      // "say", "kick", "kill" or "screenshot"
    std::string arguments;    // the rest of the line (a name, a text)
    std::string requestedBy;  // the account that asked, as the panel names it
    // "alice on the web": who the command acts for.
    std::string Actor() const;
    // "kick Foo": the command line.
    std::string Line() const;
};

struct LeagueCommandAnswer {
    bool ok = false;
    std::string answer;  // the lines of the answer, one a line
};

// Runs a taken command through the host's command interpreter (the one
// standard input and the control socket use). Called on the league worker.
class LeagueCommandRunner {
public:
    virtual ~LeagueCommandRunner() = default;
    virtual LeagueCommandAnswer RunLeagueCommand(const LeagueCommand& command) = 0;
};

// The commands the league hands to the runner (ban and unban go through
// the feed), and the line that answers any other.
bool IsLeagueCommand(std::string_view command);
std::string LeagueCommandUsage();

struct LeagueScreenshot {
    std::string name;      // the player's name, bytes as listed
    uint32_t address = 0;  // network byte order
    int64_t takenAt = 0;   // Unix seconds
    std::vector<uint8_t> jpeg;
};

class LeagueLive {
public:
    using LogSink = std::function<void(const std::string& line)>;
    LeagueLive(const LeagueConfig& config, std::string server, LogSink log);

    // ---- any thread --------------------------------------------------------
    // Takes the newest state; true when it differs from the one before in
    // more than pings (the worker should be woken).
    bool Publish(LiveState state);
    // LEAGUE_OK (0; queued), LEAGUE_SCREENSHOTS_OFF or LEAGUE_SCREENSHOT_REFUSED.
    int QueueScreenshot(LeagueScreenshot shot);
    int64_t LastPublishAt() const { return m_lastPublishAt.load(); }
    uint64_t Published() const { return m_published.load(); }
    uint64_t CommandsTaken() const { return m_taken.load(); }
    uint64_t ScreenshotsStored() const { return m_stored.load(); }
    void SetRunner(LeagueCommandRunner* runner) { m_runner = runner; }  // any time; null: none

    // ---- the worker --------------------------------------------------------
    // A new connection: the whole state goes next, waiting commands are taken.
    void Connected();
    // The notifications of one wait; true when one asks for this server's commands.
    bool WantsCommands(const std::vector<PgConnection::Notification>& notifications) const;
    void CommandsDue() { m_commandsDue = true; }
    // Milliseconds (monotonic) from which the next write is due, or
    // UINT64_MAX when nothing waits.
    uint64_t DueAtMs() const;
    // Does what is due at `nowMs`: held answers, the state, the commands,
    // the screenshots. PG_OK or the first failure (the connection may be
    // closed; what was not done stays due).
    int Work(PgConnection& db, uint64_t nowMs, int timeoutMs, int stopFd);
    // The parameters $3.. of the keep-alive that rides on the idle pull (see
    // KEEP_ALIVE_CTES), for a pull at `nowMs`.
    void KeepAliveParams(PgParams& params, uint64_t nowMs);
    // The keep-alive went through: its pings are now the written ones.
    void KeptAlive();
    // At the stop: "Offline" and no players (when the state was written here).
    int WriteOffline(PgConnection& db, int timeoutMs);

    // The statement parts the keep-alive adds before the idle pull's SELECT:
    // $3 server, $4 slots and $5 pings (comma lists), $6 players for the
    // sample, $7 1 when the sample is due, $8 screenshot days.
    static const char KEEP_ALIVE_CTES[];

private:
    int WriteState(PgConnection& db, const LiveState& state, bool whole, int t, int stopFd);
    int TakeCommands(PgConnection& db, int t, int stopFd);
    int WriteAnswers(PgConnection& db, int t, int stopFd);
    int StoreScreenshots(PgConnection& db, int t, int stopFd);
    void Log(const std::string& line) const {
        if (m_log) m_log(line);
    }

    const std::string m_server;
    const LogSink m_log;
    const bool m_screenshotsOn;
    const size_t m_screenshotLimit;
    const int64_t m_screenshotDays;
    const uint64_t m_spacingMs;
    const uint64_t m_sampleMs;
    const int64_t m_startedAt;
    std::atomic<LeagueCommandRunner*> m_runner{nullptr};

    mutable std::mutex m_lock;  // guards the six below
    LiveState m_wanted;
    bool m_have = false;        // the host has published a state
    uint64_t m_version = 0;     // counts changes of m_wanted beyond pings
    std::deque<std::pair<uint64_t, LeagueScreenshot>> m_shots;  // with a number each
    uint64_t m_shotSeq = 0;
    std::atomic<size_t> m_shotCount{0};

    // Worker-only.
    LiveState m_written;
    bool m_writtenValid = false;  // m_written is what the database holds (this connection)
    bool m_everWritten = false;   // a state was written here (the stop then says Offline)
    uint64_t m_writtenVersion = 0;
    uint64_t m_lastWriteMs = 0;
    uint64_t m_nextSampleMs = 0;
    bool m_sampleInFlight = false;
    bool m_commandsDue = true;
    std::vector<std::pair<int64_t, LeagueCommandAnswer>> m_answers;  // not written yet
    std::vector<LivePlayer> m_pingsSent;

    std::atomic<int64_t> m_lastPublishAt{0};
    std::atomic<uint64_t> m_published{0};
    std::atomic<uint64_t> m_taken{0};
    std::atomic<uint64_t> m_stored{0};
};

}  // namespace qvr::league
