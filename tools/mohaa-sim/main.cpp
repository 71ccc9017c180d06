// mohaa-sim: a stand-in for a Medal of Honor: Allied Assault dedicated server.
// It answers the remote console and getstatus the way real servers do, and
// keeps a player roster driven by a script file, lines on stdin and churn.
//
// DESIGN. One thread runs everything: a wait over the UDP socket and the
// lines from stdin, with timers for delayed replies, script waits, zombie
// expiry and churn. Stdin is read by a thread of its own, which hands whole
// lines over under a lock and raises a wake signal (a pipe cannot be waited
// on beside a socket on every system). Wire format: requests are FF FF FF FF <any byte> <line> [00]; replies
// are FF FF FF FF 01 "print\n" <text> (or without the 01 in the short form),
// and text longer than the server's 8176-byte output buffer goes out as
// several datagrams, each with its own header. Every console line received is
// printed on stdout as "rcon: <command>" (never the password), one flushed
// line per event.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "platform/socket.h"
#include "platform/wake_signal.h"
#include "stop_signals.h"

namespace {

using qvr::EqualsNoCase;
using qvr::ToLowerAscii;
using qvr::platform::Endpoint;
using qvr::platform::UdpSocket;

// The size of the roster array. Slot numbers run from 0 to 63, and each number that comes from
// outside is checked against this before it is used as an index.
constexpr int MAX_SLOTS = 64;
constexpr size_t OUTPUT_BUFFER = 8176;  // the server's console output buffer
// Serves both as the tokens a new address starts with and as the cap when a bucket refills.
constexpr int RATE_BURST = 10;
// The version text of the default edition (aa).
constexpr const char* AA_VERSION = "Medal of Honor Allied Assault 1.11 win-x86 Mar  5 2002";

const char* const HELP =
    "mohaa-sim: game-server simulator (remote console and getstatus)\n"
    "\n"
    "Options:\n"
    "  --port N            UDP port on 127.0.0.1 (0 = pick a free one; default 12203)\n"
    "  --bind ADDR         address to listen on (default 127.0.0.1)\n"
    "  --password PW       rcon password (none: every command gets \"No rconpassword set\")\n"
    "  --map NAME          map (default dm/mohdm1)\n"
    "  --gametype N        g_gametype (default 1; 0 = getstatus is not answered)\n"
    "  --fs-game NAME      fs_game (absent by default)\n"
    "  --edition E         aa | sh | bt | openmohaa: the version text (default aa)\n"
    "  --version-text T    the version text itself\n"
    "  --hostname NAME     sv_hostname (default \"MOHAA Simulator\")\n"
    "  --max-clients N     sv_maxclients, 1-64 (default 32)\n"
    "  --drop PERCENT      drop that share of incoming datagrams\n"
    "  --delay MS          delay every reply\n"
    "  --stall MS          the first request starts a stall of MS: nothing is answered\n"
    "                      until it ends, then every request of the stall at once\n"
    "                      (as after a map change)\n"
    "  --silent            answer nothing\n"
    "  --rate-limit        per-address limit: a burst of 10, then 1 a second\n"
    "  --short-form        replies without the 0x01 byte after the four 0xFF\n"
    "  --zombie-seconds N  how long a kicked player shows as ZMBI (default 3)\n"
    "  --seed N            random seed (default 1)\n"
    "  --churn SECONDS     players join, leave, rename and reconnect every few seconds\n"
    "  --script FILE       roster lines to run at start\n"
    "\n"
    "Roster lines (script file or stdin; # starts a comment):\n"
    "  join NAME ADDR PORT PING   NAME is everything before the last three words, so it\n"
    "                             may hold blanks; PING is a number, CNCT or ZMBI\n"
    "  leave NAME | leave #SLOT\n"
    "  rename OLD -> NEW | rename #SLOT NEW\n"
    "  ping NAME|#SLOT CNCT|ZMBI|n\n"
    "  score NAME|#SLOT n\n"
    "  drop PERCENT | delay MS | silent on|off | wait MS | quit\n"
    "  stall MS                   the next request starts a stall (see --stall)\n"
    "  echo TEXT                  prints TEXT (tests use it to know earlier lines ran)\n"
    "\n"
    "stdout: \"listening on ADDR:PORT\" first, then one line per event, e.g. \"rcon: status\".\n";

// The handler does nothing but set this flag, which is all a signal handler can do portably. Run()
// looks at it on each pass of its loop.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Declared apart from its body to carry the format attribute, with which the compiler checks the
// arguments against the format.
void Out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Out(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    // Standard output to a pipe is buffered in blocks, so without the flush a test waiting for a
    // line would not see it in time.
    std::fflush(stdout);
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Splits at blanks and tabs and knows no quotes: a quoted name with a blank in it counts as two
// words. Runs of blanks give no empty words.
std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// The first word of s (quoted or not) and the rest after it.
std::pair<std::string, std::string> SplitWord(const std::string& s) {
    size_t i = s.find_first_not_of(" \t");
    if (i == std::string::npos) return {"", ""};
    size_t end;
    std::string word;
    if (s[i] == '"') {
        end = s.find('"', i + 1);
        // A quote that is never closed takes the rest of the text as the word. For a closed one,
        // "my pw" status gives the word my pw and the rest status.
        word = s.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
        end = end == std::string::npos ? s.size() : end + 1;
    } else {
        end = s.find_first_of(" \t", i);
        if (end == std::string::npos) end = s.size();
        word = s.substr(i, end - i);
    }
    size_t rest = s.find_first_not_of(" \t", end);
    return {word, rest == std::string::npos ? "" : s.substr(rest)};
}

// One pair of quotes around the whole text is taken off and quotes inside it stay. If the text is
// not enclosed, every quote in it is dropped, so "hi with no closing quote becomes hi.
std::string StripQuotes(std::string s) {
    s = Trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    return s;
}

// The whole text must be a number: "12x" fails because strtol stops at the x. On failure *out
// keeps its old value.
bool ParseNumber(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol sets errno when the value is out of range but does not clear it on success, so an old
    // error would otherwise be taken for a new one.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end) return false;
    *out = v;
    return true;
}

// The state decides what status prints in the ping column. Zombies still hold their slot, but they
// are skipped in searches by name and in the getstatus reply.
enum class State { Active, Connecting, Zombie };

// A roster ping: CNCT, ZMBI or a number (held to 0-9999). False, and nothing
// written, for anything else.
bool ParsePing(const std::string& text, State* state, int* ping) {
    // Stays 0 for the two words, so CNCT and ZMBI also set the ping to 0. Numbers are held to the
    // range: -5 is stored as 0 and 12000 as 9999.
    long v = 0;
    if (text == "CNCT") *state = State::Connecting;
    else if (text == "ZMBI") *state = State::Zombie;
    else if (ParseNumber(text, &v)) *state = State::Active;
    else return false;
    *ping = static_cast<int>(std::clamp(v, 0L, 9999L));
    return true;
}

// One roster slot; its index in the array is the client number of the console. A free slot is a
// default Player, which is why joining and leaving both assign a fresh one.
struct Player {
    bool used = false;
    std::string name;
    uint32_t address = 0;  // network order
    uint16_t port = 0;
    uint16_t qport = 0;
    int ping = 0;
    int score = 0;
    State state = State::Active;
    // The status table counts its lastmsg column from here for players that are not active.
    uint64_t since = 0;        // when the state began
    // Kick() sets a time here. A zombie made by a join or ping line has 0, so the timers leave it
    // alone until another roster line changes it.
    uint64_t zombieUntil = 0;  // 0: stays
};

// The simulator works on its own copy and changes it while running: the lines drop, delay, stall
// and silent write to it, and so does setting the mapname variable.
struct Options {
    std::string bind = "127.0.0.1";
    int port = 12203;
    std::string password;
    std::string map = "dm/mohdm1";
    int gametype = 1;
    std::string fsGame;
    std::string version = AA_VERSION;
    std::string hostname = "MOHAA Simulator";
    int maxClients = 32;
    int drop = 0;
    int delay = 0;
    int stall = 0;  // armed: the next request starts a stall of this many ms
    bool silent = false;
    bool rateLimit = false;
    bool shortForm = false;
    int zombieSeconds = 3;
    unsigned seed = 1;
    int churn = 0;
    std::string script;
};

// The data is the finished datagram with its header, so a later change of options does not alter a
// reply already made.
struct PendingReply {
    uint64_t due;
    Endpoint to;
    std::string data;
};

// The token bucket of one address. A zero in last marks a bucket that has not been used yet.
struct Bucket {
    double tokens = RATE_BURST;
    uint64_t last = 0;
};

// The lines of stdin, read by a thread of its own (see DESIGN).
class StdinLines {
public:
    bool Start() {
        // The wake signal must be open before the thread starts, because the thread raises it
        // after its first read.
        if (!m_wake.Open()) return false;
        // Detached because a blocking read of stdin cannot be ended from here. The thread uses
        // this object for as long as it runs, so the object must outlive it.
        std::thread([this] { Read(); }).detach();
        return true;
    }
    int WaitFd() const { return m_wake.WaitFd(); }
    // Appends the whole lines read since the last call to *out.
    void Take(std::deque<std::string>* out) {
        std::lock_guard<std::mutex> hold(m_lock);
        // Drained under the same lock the reader holds while it adds lines and wakes. Otherwise a
        // wake could be cleared for a line not yet taken, and that line would lie there until the
        // next one came.
        m_wake.Drain();
        for (std::string& l : m_ready) out->push_back(std::move(l));
        m_ready.clear();
    }

private:
    void Read() {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            // A read may end in the middle of a line. The unfinished part stays in buffer, so
            // "join Bo" followed by "b ..." still comes out as one line.
            const long n = static_cast<long>(::read(0, chunk, sizeof chunk));
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;  // stdin ended: the roster now changes by script and churn only
            }
            buffer.append(chunk, static_cast<size_t>(n));
            // Taken after the read, not around it: holding the lock during a blocking read would
            // stop Take(), and with it the whole simulator.
            std::lock_guard<std::mutex> hold(m_lock);
            for (size_t lf; (lf = buffer.find('\n')) != std::string::npos;) {
                m_ready.push_back(buffer.substr(0, lf));
                buffer.erase(0, lf + 1);
            }
            m_wake.Wake();
        }
    }

    qvr::platform::WakeSignal m_wake;
    std::mutex m_lock;
    std::vector<std::string> m_ready;  // guarded by m_lock
};

class Simulator {
public:
    // One generator, started from the seed, serves the dropped datagrams, qports, challenges, the
    // order of getstatus pairs and churn, so one more draw anywhere shifts the values that follow.
    explicit Simulator(const Options& o) : m_opt(o), m_rng(o.seed) {}

    int Run();

private:
    uint64_t Now() const { return qvr::MonotonicMs(); }
    bool ControlLine(const std::string& line);  // false: quit
    void HandleDatagram(const char* d, size_t n, const Endpoint& from);
    void HandleConsole(const std::string& command, const Endpoint& from);
    void Reply(const Endpoint& to, const std::string& keyword, const std::string& text);
    std::string StatusText() const;
    std::string GetStatusText();
    std::string Kick(int slot);
    int FindPlayer(const std::string& who) const;  // "#n" or a name; -1 none
    int Join(const std::string& name, uint32_t address, uint16_t port, const std::string& ping);
    void Leave(int slot);
    void Rename(int slot, const std::string& to);
    void Churn();
    void Timers();
    bool RateAllows(uint32_t address);

    Options m_opt;
    std::mt19937 m_rng;
    UdpSocket m_socket;
    Player m_players[MAX_SLOTS];
    // Keyed by the lower-case name so that "set Foo 1" and "set foo 2" reach the same entry; the
    // spelling of the latest set is the one shown.
    std::map<std::string, std::pair<std::string, std::string>> m_cvars;  // lower key -> (key, value)
    std::vector<PendingReply> m_pending;
    std::map<uint32_t, Bucket> m_buckets;
    // Script lines are put in before the loop starts, so they run ahead of lines from stdin, which
    // are added at the back.
    std::deque<std::string> m_lines;  // roster lines waiting to run
    // Holds back roster lines only. Datagrams, delayed replies and churn go on during a wait.
    uint64_t m_waitUntil = 0;
    uint64_t m_stallUntil = 0;  // replies made before this go out together at it
    // Zero until the first timer pass with churn turned on, which only sets it.
    uint64_t m_nextChurn = 0;
    int m_churnCount = 0;
};

// The form #n reaches any used slot, zombies included; a name does not find zombies.
int Simulator::FindPlayer(const std::string& who) const {
    std::string w = Trim(who);
    if (w.size() > 1 && w[0] == '#') {
        long n;
        // The range is tested before the array is read, so #64 and #-1 give -1 instead of reaching
        // outside the roster.
        if (!ParseNumber(w.substr(1), &n) || n < 0 || n >= MAX_SLOTS || !m_players[n].used) return -1;
        return static_cast<int>(n);
    }
    // An exact match over all slots goes before one that ignores case. With "bob" in slot 0 and
    // "Bob" in slot 1, asking for Bob finds slot 1.
    for (int i = 0; i < MAX_SLOTS; ++i)
        if (m_players[i].used && m_players[i].state != State::Zombie && m_players[i].name == w) return i;
    for (int i = 0; i < MAX_SLOTS; ++i)
        if (m_players[i].used && m_players[i].state != State::Zombie && EqualsNoCase(m_players[i].name, w)) return i;
    return -1;
}

// Takes the lowest free slot below the client limit. A zombie still occupies its slot, so a full
// server stays full until the zombie has expired.
int Simulator::Join(const std::string& name, uint32_t address, uint16_t port, const std::string& ping) {
    int limit = std::clamp(m_opt.maxClients, 1, MAX_SLOTS);
    for (int i = 0; i < limit; ++i) {
        if (m_players[i].used) continue;
        Player& p = m_players[i];
        p = Player{};
        p.used = true;
        p.name = name;
        p.address = address;
        p.port = port;
        p.qport = static_cast<uint16_t>(1 + m_rng() % 65535);
        p.since = Now();
        (void)ParsePing(ping, &p.state, &p.ping);  // anything else: an active player with ping 0
        Out("joined %d %s", i, name.c_str());
        return i;
    }
    Out("error: server full, %s not joined", name.c_str());
    return -1;
}

void Simulator::Leave(int slot) {
    // Printed before the slot is cleared, since the name is gone afterwards. For a kicked player
    // it is already empty.
    Out("left %d %s", slot, m_players[slot].name.c_str());
    m_players[slot] = Player{};
}

void Simulator::Rename(int slot, const std::string& to) {
    Out("renamed %d %s -> %s", slot, m_players[slot].name.c_str(), to.c_str());
    m_players[slot].name = to;
}

// Runs one roster line from the script or stdin. A bad line prints an error and still returns
// true, so the lines after it run; only quit returns false.
bool Simulator::ControlLine(const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    auto [word, rest] = SplitWord(line);
    word = ToLowerAscii(word);
    std::vector<std::string> w = Words(rest);
    if (word == "quit") return false;
    if (word == "echo") {
        Out("%s", rest.c_str());
        return true;
    }
    if (word == "join") {
        uint32_t address = 0;
        long port = 0;
        size_t n = w.size();
        // Four words are the least: one for the name and three after it. The address and port are
        // checked here, while a ping that cannot be read is let through to Join().
        if (n < 4 || !qvr::platform::ParseAddress(w[n - 3], &address) || !ParseNumber(w[n - 2], &port) || port < 0 ||
            port > 65535) {
            Out("error: join NAME ADDR PORT PING: %s", line.c_str());
            return true;
        }
        // The name is the text before the last three words, blanks kept.
        std::string name = rest;
        for (int k = 0; k < 3; ++k) name = Trim(name.substr(0, name.find_last_of(" \t")));
        Join(name, address, static_cast<uint16_t>(port), w[n - 1]);
    } else if (word == "leave") {
        // The whole rest is the name, so a player with blanks in his name needs no quotes.
        int slot = FindPlayer(rest);
        if (slot < 0) Out("error: no player %s", rest.c_str());
        else Leave(slot);
    } else if (word == "rename") {
        std::string from, to;
        // The arrow is looked for first because both names may hold blanks. Without one, only the
        // #SLOT form tells where the old name ends, as in "#3 New Name".
        size_t arrow = rest.find(" -> ");
        if (arrow != std::string::npos) {
            from = rest.substr(0, arrow);
            to = Trim(rest.substr(arrow + 4));
        } else if (!rest.empty() && rest[0] == '#') {
            auto [slotWord, newName] = SplitWord(rest);
            from = slotWord;
            to = Trim(newName);
        }
        int slot = from.empty() ? -1 : FindPlayer(from);
        if (slot < 0 || to.empty()) {
            Out("error: rename OLD -> NEW | rename #SLOT NEW: %s", line.c_str());
        } else {
            Rename(slot, to);
        }
    } else if (word == "ping" || word == "score") {
        // The value is the last word and everything before it the player, so "score Bob Smith 12"
        // sets 12 for Bob Smith.
        size_t cut = rest.find_last_of(" \t");
        int slot = cut == std::string::npos ? -1 : FindPlayer(rest.substr(0, cut));
        std::string value = cut == std::string::npos ? "" : Trim(rest.substr(cut));
        long v = 0;
        if (slot < 0) {
            Out("error: no player in: %s", line.c_str());
        } else if (word == "score" && ParseNumber(value, &v)) {
            m_players[slot].score = static_cast<int>(v);
        } else if (word == "ping" && ParsePing(value, &m_players[slot].state, &m_players[slot].ping)) {
            Player& p = m_players[slot];
            // The state counts from now on, so lastmsg restarts. Clearing zombieUntil below
            // cancels the expiry of an earlier kick, which would otherwise still remove the slot.
            p.since = Now();
            p.zombieUntil = 0;
        } else {
            Out("error: bad value in: %s", line.c_str());
        }
    } else if (word == "drop" || word == "delay" || word == "wait" || word == "stall") {
        long v = 0;
        // Exactly one number of 0 or more is accepted, so "delay" alone or "delay 5 6" changes
        // nothing.
        if (w.size() != 1 || !ParseNumber(w[0], &v) || v < 0) {
            Out("error: %s needs a number", word.c_str());
        } else if (word == "drop") {
            m_opt.drop = static_cast<int>(std::min(v, 100L));
        } else if (word == "delay") {
            m_opt.delay = static_cast<int>(v);
        } else if (word == "stall") {
            // Only arms the stall; it starts when the next request arrives.
            m_opt.stall = static_cast<int>(v);
        } else {
            // Counts from the moment this line runs, not from when it was read. Run() leaves the
            // following lines queued until then.
            m_waitUntil = Now() + static_cast<uint64_t>(v);
        }
    } else if (word == "silent") {
        // Any word other than "on" turns answering back on.
        m_opt.silent = rest == "on";
    } else {
        Out("error: unknown line: %s", line.c_str());
    }
    return true;
}

// A refused request costs no token, and the fraction earned so far is kept. After ten requests at
// once the bucket is empty; 500 ms later it holds 0.5 and refuses, and after another 500 ms it
// holds 1 and lets one through.
bool Simulator::RateAllows(uint32_t address) {
    if (!m_opt.rateLimit) return true;
    uint64_t now = Now();
    Bucket& b = m_buckets[address];
    // A new bucket starts its clock here, so the time before the first request does not count as
    // refill.
    if (b.last == 0) b.last = now;
    b.tokens = std::min<double>(RATE_BURST, b.tokens + static_cast<double>(now - b.last) / 1000.0);
    b.last = now;
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
}

// Splits the text into datagrams that each repeat the header, and sends them now or queues them
// for Timers(). The size limit counts the text without the header.
void Simulator::Reply(const Endpoint& to, const std::string& keyword, const std::string& text) {
    std::string header = m_opt.shortForm ? std::string("\xFF\xFF\xFF\xFF", 4) : std::string("\xFF\xFF\xFF\xFF\x01", 5);
    header += keyword + "\n";
    // Output is flushed between lines once the buffer would overflow; a line
    // longer than the buffer is cut.
    std::vector<std::string> chunks;
    std::string chunk;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        // The newline belongs to its piece, so joining the datagrams' texts gives the original
        // back without a gap.
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        std::string piece = text.substr(pos, end - pos);
        pos = end;
        while (!piece.empty()) {
            // Strictly less, so a datagram carries at most 8175 bytes of text. A single line of
            // 10000 bytes becomes 8175 and 1825.
            if (chunk.size() + piece.size() < OUTPUT_BUFFER) {
                chunk += piece;
                piece.clear();
            } else if (!chunk.empty()) {
                // The piece is not used up here: the loop tries it again with an empty chunk,
                // where it either fits or is cut.
                chunks.push_back(std::move(chunk));
                chunk.clear();
            } else {
                chunks.push_back(piece.substr(0, OUTPUT_BUFFER - 1));
                piece.erase(0, OUTPUT_BUFFER - 1);
            }
        }
    }
    // An empty text still gives one datagram holding only the header, so an empty console command
    // is answered too.
    if (!chunk.empty() || chunks.empty()) chunks.push_back(chunk);
    const uint64_t now = Now();
    // The later of the two times wins. At 1000 with a delay of 50 and a stall until 3000 the reply
    // is due at 3000; once the stall is over, only the delay counts.
    const uint64_t due = std::max(now + static_cast<uint64_t>(m_opt.delay), m_stallUntil);
    for (const std::string& c : chunks) {
        std::string d = header + c;
        if (due > now) m_pending.push_back({due, to, d});
        else m_socket.SendTo(d.data(), d.size(), to);
    }
}

// Lists every used slot, zombies as well. The line of dashes and the widths in the row format go
// together and must change together.
std::string Simulator::StatusText() const {
    std::string s = "map: " + m_opt.map + "\n";
    s += "num score ping name            lastmsg address               qport rate  \n";
    s += "--- ----- ---- --------------- ------- --------------------- ----- ----- \n";
    uint64_t now = Now();
    for (int i = 0; i < MAX_SLOTS; ++i) {
        const Player& p = m_players[i];
        if (!p.used) continue;
        char ping[16];
        if (p.state == State::Connecting) std::snprintf(ping, sizeof ping, "CNCT");
        else if (p.state == State::Zombie) std::snprintf(ping, sizeof ping, "ZMBI");
        else std::snprintf(ping, sizeof ping, "%4u", static_cast<unsigned>(p.ping));
        // Milliseconds since the state began, held to seven digits so that the number fits its
        // column.
        unsigned lastmsg = p.state == State::Active ? 0 : static_cast<unsigned>(std::min<uint64_t>(now - p.since, 9999999));
        std::string address = qvr::platform::AddressText(p.address) + ":" + std::to_string(p.port);
        char row[512];
        // The width 15 pads short names but does not cut long ones, so a longer name pushes the
        // columns after it to the right. A kicked player shows blanks there.
        std::snprintf(row, sizeof row, "%3u %5i %s %-15s %7u %-21s %5u %5u\n", static_cast<unsigned>(i), p.score, ping,
                      p.name.c_str(), lastmsg, address.c_str(), static_cast<unsigned>(p.qport),
                      p.state == State::Active ? 25000u : 99999u);
        s += row;
    }
    // An empty line closes the table.
    s += "\n";
    return s;
}

// Cannot be const because the shuffle draws from m_rng.
std::string Simulator::GetStatusText() {
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"cheats", "0"},
        {"g_gametype", std::to_string(m_opt.gametype)},
        {"sv_maxclients", std::to_string(m_opt.maxClients)},
        {"sv_hostname", m_opt.hostname},
        {"com_gamename", "MOHAA"},
        {"protocol", "8"},
        {"version", m_opt.version},
        {"shortversion", "1.11"},
        {"mapname", m_opt.map},
        {"sv_mapChecksum", "0"},
    };
    if (!m_opt.fsGame.empty()) pairs.emplace_back("fs_game", m_opt.fsGame);
    for (const auto& [lower, kv] : m_cvars) {
        // The key is captured under a new name because C++17 does not let a lambda capture a
        // structured binding directly.
        auto same = [&key = lower](const auto& p) { return EqualsNoCase(p.first, key); };
        auto it = std::find_if(pairs.begin(), pairs.end(), same);
        // A variable set from the console replaces the built-in pair of the same name instead of
        // adding a second one, so "set sv_hostname X" shows up here.
        if (it != pairs.end()) it->second = kv.second;
        else pairs.push_back(kv);
    }
    // The pairs come in a different order from one reply to the next, so a reader has to look them
    // up by key.
    std::shuffle(pairs.begin(), pairs.end(), m_rng);
    std::string s;
    for (const auto& [k, v] : pairs) s += "\\" + k + "\\" + v;
    s += "\n";
    for (const Player& p : m_players) {
        // Zombies are left out here, though the status table shows them. A connecting player is
        // listed with ping 999.
        if (!p.used || p.state == State::Zombie) continue;
        s += std::to_string(p.state == State::Connecting ? 999 : p.ping) + " \"" + p.name + "\"\n";
    }
    return s;
}

std::string Simulator::Kick(int slot) {
    Player& p = m_players[slot];
    // A copy, because the name in the slot is cleared below while the reply text still needs it.
    std::string n = p.name;
    std::string text = "broadcast: print \"\x02" + n + " was kicked\\n\"\nbroadcast: print \"" + n +
                       " was kicked\\n\"\nGoing to CS_ZOMBIE for " + n + "\n";
    Out("kicked %d %s", slot, n.c_str());
    p.state = State::Zombie;
    p.name.clear();
    p.since = Now();
    // The slot stays used until Timers() removes it. With zero zombie seconds that happens on the
    // next timer pass.
    p.zombieUntil = Now() + static_cast<uint64_t>(std::max(0, m_opt.zombieSeconds)) * 1000;
    return text;
}

// Runs after the password was accepted and ends in exactly one Reply() for every command, an empty
// one included.
void Simulator::HandleConsole(const std::string& command, const Endpoint& from) {
    auto [word, args] = SplitWord(command);
    std::string verb = ToLowerAscii(word);
    std::string text;
    if (verb == "status") {
        text = StatusText();
    } else if (verb == "say") {
        std::string msg = StripQuotes(args);
        text = "console: " + msg + "\nbroadcast: print \"\x02" "console: " + msg + "\\n\"\n";
    } else if (verb == "clientkick") {
        long n = -1;
        std::string a = Trim(args);
        // Takes a bare slot number, so "#3" is refused as a bad slot. The range check has to come
        // first because the next branch reads the array at that number.
        if (!ParseNumber(a, &n) || n < 0 || n >= MAX_SLOTS) text = "Bad client slot: " + a + "\n";
        else if (!m_players[n].used || m_players[n].state == State::Zombie) text = "Client " + a + " is not active\n";
        else text = Kick(static_cast<int>(n));
    } else if (verb == "kick") {
        std::string name = StripQuotes(args);
        int slot = FindPlayer(name);
        // FindPlayer() would take "#3" as a slot, but this command works by name only, so a name
        // starting with # is turned away.
        text = slot < 0 || name.empty() || name[0] == '#' ? "Player " + name + " is not on the server\n" : Kick(slot);
    } else if (verb == "dumpuser") {
        std::string name = StripQuotes(args);
        // The same rule as for kick: no slot form, and no search with an empty name.
        int slot = name.empty() || name[0] == '#' ? -1 : FindPlayer(name);
        if (slot < 0) {
            text = "Player " + name + " is not on the server\n";
        } else {
            const Player& p = m_players[slot];
            const std::pair<std::string, std::string> info[] = {
                {"name", p.name},
                {"ip", qvr::platform::AddressText(p.address) + ":" + std::to_string(p.port)},
                {"rate", "25000"},
                {"snaps", "20"},
                {"dm_playermodel", "american_army"},
            };
            text = "userinfo\n--------\n";
            char row[600];
            for (const auto& [k, v] : info) {
                std::snprintf(row, sizeof row, "%-21s: %s\n", k.c_str(), v.c_str());
                text += row;
            }
        }
    } else if (verb == "set" || verb == "sets" || verb == "seta") {
        auto [key, value] = SplitWord(args);
        // The value is tested before its quotes are removed. A missing value gives the usage text,
        // while a pair of empty quotes passes and stores an empty value.
        if (key.empty() || Trim(value).empty()) {
            text = "usage: " + verb + " <variable> <value>\n";
        } else {
            std::string v = StripQuotes(value);
            m_cvars[ToLowerAscii(key)] = {key, v};
            // The status table and getinfo take the map from the options, so it is copied there to
            // keep all the replies in step.
            if (EqualsNoCase(key, "mapname")) m_opt.map = v;
        }
    } else if (verb == "cvarlist") {
        for (const auto& [lower, kv] : m_cvars) text += "S     " + kv.first + " \"" + kv.second + "\"\n";
        text += std::to_string(m_cvars.size()) + " total cvars\n";
    } else if (m_cvars.count(verb)) {
        // Reached only after the command names above, so a variable called say can be set but not
        // read this way. The entry is known to exist, so the lookup adds none.
        const auto& kv = m_cvars[verb];
        text = "\"" + kv.first + "\" is:\"" + kv.second + "^7\"\n";
    } else if (!verb.empty()) {
        text = "Unknown command \"" + word + "\"\n";
    }
    Reply(from, "print", text);
}

// The order of the checks matters: silent and dropped datagrams leave no trace on stdout, start no
// stall and use up no rate token.
void Simulator::HandleDatagram(const char* d, size_t n, const Endpoint& from) {
    if (m_opt.silent) return;
    // The draw is 0 to 99, so 100 percent drops everything; at 0 no number is drawn at all.
    if (m_opt.drop > 0 && static_cast<int>(m_rng() % 100) < m_opt.drop) return;
    // Five bytes are the least: the four 0xFF and the byte that is skipped after them.
    if (n < 5 || std::memcmp(d, "\xFF\xFF\xFF\xFF", 4) != 0) return;
    if (m_opt.stall > 0) {
        Out("stall %d ms", m_opt.stall);
        m_stallUntil = Now() + static_cast<uint64_t>(m_opt.stall);
        // Disarmed at once, so that later requests join this stall instead of lengthening it.
        m_opt.stall = 0;
    }
    // The byte after the four 0xFF is skipped whatever it is.
    std::string line(d + 5, n - 5);
    while (!line.empty() && (line.back() == '\0' || line.back() == '\n')) line.pop_back();
    // The request ends at the first zero byte, and whatever follows it is ignored.
    if (line.find('\0') != std::string::npos) line.resize(line.find('\0'));
    auto [word, rest] = SplitWord(line);
    std::string verb = ToLowerAscii(word);
    // Unknown words get no answer, and since this comes before the rate check they cost the sender
    // no token.
    if (verb != "rcon" && verb != "getstatus" && verb != "getinfo" && verb != "getchallenge") return;
    if (!RateAllows(from.address)) return;
    if (verb == "getstatus") {
        // Printed even when game type 0 leaves the query without an answer, so a test can tell
        // that it arrived.
        Out("query: getstatus");
        if (m_opt.gametype >= 1) Reply(from, "statusResponse", GetStatusText());
    } else if (verb == "getinfo") {
        Out("query: getinfo");
        std::string info = "\\hostname\\" + m_opt.hostname + "\\mapname\\" + m_opt.map + "\\gametype\\" +
                           std::to_string(m_opt.gametype) + "\\sv_maxclients\\" + std::to_string(m_opt.maxClients);
        if (!m_opt.fsGame.empty()) info += "\\game\\" + m_opt.fsGame;
        Reply(from, "infoResponse", info + "\n");
    } else if (verb == "getchallenge") {
        Reply(from, "challengeResponse", std::to_string(m_rng() % 1000000));
    } else {
        // The password is the first word and may be quoted; only what follows it is printed. "rcon
        // pw status" gives pw and status.
        auto [password, command] = SplitWord(rest);
        // Checked before the comparison, so a server without a password accepts no command, not
        // even one sent with an empty password.
        if (m_opt.password.empty()) {
            Out("rcon (no password set): %s", command.c_str());
            Reply(from, "print", "No rconpassword set on the server.\n");
        } else if (password != m_opt.password) {
            Out("rcon (bad password): %s", command.c_str());
            Reply(from, "print", "Bad rconpassword.\n");
        } else {
            Out("rcon: %s", command.c_str());
            HandleConsole(command, from);
        }
    }
}

// Makes one random change to the roster: a join, a leave, a rename or a reconnect.
void Simulator::Churn() {
    std::vector<int> used;
    for (int i = 0; i < MAX_SLOTS; ++i)
        if (m_players[i].used && m_players[i].state != State::Zombie) used.push_back(i);
    // With nobody to act on, only a join is possible. This also keeps the pick of a slot below
    // from dividing by zero.
    int action = used.empty() ? 0 : static_cast<int>(m_rng() % 4);
    uint32_t loopback = qvr::platform::ToNetworkOrder(0x7F000001u);  // 127.0.0.1
    // Gives ports from 20000 to 59999.
    auto port = [&] { return static_cast<uint16_t>(20000 + m_rng() % 40000); };
    if (action == 0) {
        Join("Churner" + std::to_string(++m_churnCount), loopback, port(), std::to_string(20 + m_rng() % 200));
        return;
    }
    int slot = used[m_rng() % used.size()];
    if (action == 1) {
        Leave(slot);
    } else if (action == 2) {
        Rename(slot, "Renamed" + std::to_string(++m_churnCount));
    } else {
        // Name and address are copied first because Leave() clears the slot. The player returns
        // with a new port as CNCT, in the lowest free slot, which need not be his old one.
        std::string name = m_players[slot].name;
        uint32_t address = m_players[slot].address;
        Leave(slot);
        Join(name, address, port(), "CNCT");
    }
}

// Called on each pass of the loop. Nothing here waits; what is not yet due is left for a later
// pass.
void Simulator::Timers() {
    uint64_t now = Now();
    // Erasing moves the next reply to this index, so i advances only when nothing was removed.
    // Going from the front keeps the datagrams of one reply in order.
    for (size_t i = 0; i < m_pending.size();) {
        if (m_pending[i].due <= now) {
            m_socket.SendTo(m_pending[i].data.data(), m_pending[i].data.size(), m_pending[i].to);
            m_pending.erase(m_pending.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    // Zombies with a time of 0 are skipped, so only kicked players expire.
    for (int i = 0; i < MAX_SLOTS; ++i)
        if (m_players[i].used && m_players[i].zombieUntil && m_players[i].zombieUntil <= now) Leave(i);
    if (m_opt.churn > 0 && now >= m_nextChurn) {
        // The first pass only sets the time, so the first change comes a full interval after the
        // start.
        if (m_nextChurn) Churn();
        m_nextChurn = now + static_cast<uint64_t>(m_opt.churn) * 1000;
    }
}

int Simulator::Run() {
    uint32_t address = 0;
    if (!qvr::platform::ParseAddress(m_opt.bind, &address) || m_opt.port < 0 || m_opt.port > 65535 ||
        m_socket.Bind(address, static_cast<uint16_t>(m_opt.port)) != 0) {
        std::fprintf(stderr, "mohaa-sim: cannot listen on %s:%d\n", m_opt.bind.c_str(), m_opt.port);
        return 1;
    }
    // A blocking socket still works: each read waits for its datagram.
    (void)m_socket.SetNonBlocking(true);
    // Prints the port really bound, which is how a test that asked for port 0 learns it. No roster
    // line has run yet, so this is the first line out.
    Out("listening on %s:%u", m_opt.bind.c_str(), static_cast<unsigned>(m_socket.LocalPort()));
    if (!m_opt.script.empty()) {
        std::ifstream in(m_opt.script);
        if (!in) {
            std::fprintf(stderr, "mohaa-sim: cannot read %s\n", m_opt.script.c_str());
            return 1;
        }
        // The script is only queued here. Its lines run in the loop, where a wait in it does not
        // hold up the socket.
        for (std::string l; std::getline(in, l);) m_lines.push_back(l);
    }
    // Never freed: its thread may still wait in a read when the program ends.
    static StdinLines* input = new StdinLines;
    if (!input->Start()) {
        std::fprintf(stderr, "mohaa-sim: cannot wait for stdin\n");
        return 1;
    }
    // Larger than the biggest UDP payload, 65507 bytes over IPv4, so no datagram is cut.
    std::vector<char> buf(70000);
    while (!g_stop) {
        // The time is read again before each line, so a wait line stops the loop directly after
        // itself.
        while (!m_lines.empty() && Now() >= m_waitUntil) {
            std::string l = m_lines.front();
            m_lines.pop_front();
            if (!ControlLine(l)) return 0;
        }
        Timers();
        // The longest a pass sleeps, in milliseconds. It bounds how late a wait, a zombie's
        // expiry, churn or the stop flag is noticed; queued replies need the finer step of 1.
        int timeout = 50;
        if (!m_pending.empty()) timeout = 1;
        qvr::platform::WaitEntry entries[2] = {{m_socket.Fd(), qvr::platform::WAIT_READ, 0},
                                               {input->WaitFd(), qvr::platform::WAIT_READ, 0}};
        if (qvr::platform::WaitDescriptors(entries, 2, timeout) < 0) break;
        if (entries[0].found & (qvr::platform::WAIT_READ | qvr::platform::WAIT_ERROR)) {
            // At most 64 datagrams a pass, so that a flood cannot keep timers and roster lines
            // from running. The rest are read on the next pass.
            for (int k = 0; k < 64; ++k) {
                Endpoint from;
                long n = m_socket.ReceiveFrom(buf.data(), buf.size(), &from);
                if (n < 0) break;
                HandleDatagram(buf.data(), static_cast<size_t>(n), from);
            }
        }
        // The lines taken here run at the top of the next pass, after the datagrams already
        // handled in this one.
        if (entries[1].found) input->Take(&m_lines);
    }
    return 0;
}

// Options are applied from left to right, so a later one overrides an earlier one; --edition and
// --version-text write the same field.
bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            // Moves on to the next argument only when there is one, so an option at the end
            // without its value is reported as bad.
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        auto number = [&](int* out) {
            std::string v;
            long n;
            // No option takes a negative number, and the upper bound makes the conversion to int
            // below fit.
            if (!value(&v) || !ParseNumber(v, &n) || n < 0 || n > 1000000000) return false;
            *out = static_cast<int>(n);
            return true;
        };
        bool ok = true;
        if (a == "--help" || a == "-h") {
            std::fputs(HELP, stdout);
            std::exit(0);
        } else if (a == "--port") ok = number(&o->port);
        else if (a == "--bind") ok = value(&o->bind);
        else if (a == "--password") ok = value(&o->password);
        else if (a == "--map") ok = value(&o->map);
        else if (a == "--gametype") ok = number(&o->gametype);
        else if (a == "--fs-game") ok = value(&o->fsGame);
        else if (a == "--version-text") ok = value(&o->version);
        else if (a == "--hostname") ok = value(&o->hostname);
        else if (a == "--max-clients") ok = number(&o->maxClients) && o->maxClients >= 1 && o->maxClients <= MAX_SLOTS;
        else if (a == "--drop") ok = number(&o->drop) && o->drop <= 100;
        else if (a == "--delay") ok = number(&o->delay);
        else if (a == "--stall") ok = number(&o->stall);
        else if (a == "--silent") o->silent = true;
        else if (a == "--rate-limit") o->rateLimit = true;
        else if (a == "--short-form") o->shortForm = true;
        else if (a == "--zombie-seconds") ok = number(&o->zombieSeconds);
        else if (a == "--churn") ok = number(&o->churn);
        else if (a == "--script") ok = value(&o->script);
        else if (a == "--seed") {
            int s = 0;
            ok = number(&s);
            o->seed = static_cast<unsigned>(s);
        } else if (a == "--edition") {
            // Stays empty when the value is missing, matches no edition and so ends in the same
            // error as an unknown one.
            std::string e;
            ok = value(&e);
            if (e == "aa") o->version = AA_VERSION;
            else if (e == "sh") o->version = "Medal of Honor Spearhead 2.15 win-x86 Jun 30 2003";
            else if (e == "bt") o->version = "Medal of Honor: Breakthrough 2.40 win-x86 Nov  4 2003";
            else if (e == "openmohaa")
                o->version = "Medal of Honor Allied Assault 1.12+0.83.0 (OpenMoHAA 0.83.0-unstable+0.) linux-x86_64 "
                             "Dec 18 2026 UTC";
            else ok = false;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "mohaa-sim: bad option or value: %s (see --help)\n", a.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Exit status 2 means bad options; Run() returns 1 when it cannot set itself up and 0 after a
    // stop.
    if (!ParseOptions(argc, argv, &options)) return 2;
    // Installed before Run(), so a signal during the setup already sets the flag and the loop ends
    // before its first pass.
    CatchStopSignals(OnSignal);
    Simulator sim(options);
    return sim.Run();
}
