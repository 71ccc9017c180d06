// Status polling: keeps the player table in step with the game server's
// status reply, and reads the server's public information every tenth poll.
//
// DESIGN. PollStatus runs on one thread at a time (the start worker's first
// poll, then the enforcement worker). It holds playerTableLock for the parse
// of the reply, including the banned-player lookups (store lock inside), but
// never across a console exchange or a callback: the logged notices, the
// rename lines and the beeps of a poll are collected while the lock is held
// and given out, in the order the lines came, once it is released. Joins are
// counted as visits in the player database (memory only) and queued as
// events under the lock, and delivered before the notices are said.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/sanitise.h"
#include "engine/scanner_engine.h"
#include "engine/status_parser.h"
#include "stores/banned_player_store.h"
#include "stores/player_database.h"

namespace qvr {

namespace {

constexpr size_t STATUS_EXCHANGE_SIZE = 10000;

// Something a poll has to say or show once the table lock is released.
struct PollNotice {
    enum Kind { Say, Log, Beep } kind;
    std::string text;
};

int32_t LocalDay(std::time_t t) {
    std::tm tm = LocalTime(t);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

int ScannerEngine::PollStatus() {
    // The poll listeners hear of every poll's end once, on every way out,
    // once the table lock below is released; where the poll has notices to
    // say, before them (each say waits its turn on the console).
    struct PollEnd {
        ListenerList<PollEnded>& polls;
        bool told = false;
        void Tell() {
            if (!told) polls.Notify({});
            told = true;
        }
        ~PollEnd() { Tell(); }
    } pollEnd{m_polls};
    if (pollCount.load() % 10 == 0) QueryServerInfo();
    pollCount.fetch_add(1);

    char* buf = statusBuffer.data();
    CopyText(buf, statusBuffer.size(), "status");
    // The result only tells whether the server answered: after a failed
    // exchange the buffer holds no reply prefix, and the parse below ignores it.
    NoteStatusAnswer(m_rcon.SendCommand(statusSocket, buf, STATUS_EXCHANGE_SIZE) >= 0);
    std::string_view reply(buf, TextLength(buf, STATUS_EXCHANGE_SIZE));

    StatusReplyParser parser;
    StatusHeader header = parser.Begin(reply);
    if (header == StatusHeader::Ignored) return 0;
    SetMapName(parser.MapName());

    std::vector<PollNotice> notices;
    auto giveOut = [&] {
        for (const PollNotice& n : notices) {
            switch (n.kind) {
                // Once a stop is under way the notices are no longer said: every
                // session's end frees its record, so the last poll meets the
                // whole roster as new, and a say each would hold the stop for
                // 600 ms apiece (much longer against a server that is silent).
                case PollNotice::Say:
                    // A notice the server did not take is not said again; the log has it.
                    if (running.load()) (void)m_rcon.Say(n.text);
                    break;
                case PollNotice::Log: Log("%s", n.text.c_str()); break;
                case PollNotice::Beep: m_desktop->Beep(1000, 20); break;
            }
        }
    };

    const uint64_t now = m_clock->NowMs();
    const int32_t today = LocalDay(m_wallClock->Now());
    std::unique_lock<std::mutex> lock(playerTableLock);
    // Players Today and Cheaters Today count one local day.
    if (countersDay != today) {
        if (countersDay != 0) {
            playersToday = 0;
            cheatersToday = 0;
        }
        m_namesToday.clear();
        countersDay = today;
    }
    for (PlayerRecord& r : players) r.seen = false;
    playerCount = 0;
    if (header == StatusHeader::Truncated) return -1;

    const bool announce = firstPollDone.load();
    // The listed players are looked up in the ban list together, with one
    // hold of its lock; a player's lookup is answered before anything later
    // in the reply changes that player's record (a number listed twice).
    std::array<BannedPlayerStore::BanQuery, MAX_PLAYERS> banQueries;
    std::array<int32_t, MAX_PLAYERS> banSlots;
    bool banned[MAX_PLAYERS];
    size_t banCount = 0;
    uint64_t banQueued = 0;  // one bit per player number
    static_assert(MAX_PLAYERS <= 64);
    auto checkBans = [&] {
        if (banCount == 0) return;
        m_bannedPlayers->IsBannedEach(std::span(banQueries.data(), banCount), banned);
        for (size_t i = 0; i < banCount; ++i) {
            if (!banned[i]) continue;
            PlayerRecord& r = players[static_cast<size_t>(banSlots[i])];
            r.kickReason = KICK_BANNED;
            r.kickDue = DUE_AT_ONCE;
        }
        banCount = 0;
        banQueued = 0;
    };
    StatusPlayerLine line;
    for (;;) {
        StatusLine kind = parser.Next(&line);
        if (kind == StatusLine::End) break;
        if (kind == StatusLine::Stop) {
            // The rest of the reply is not read and no record is freed.
            checkBans();
            lock.unlock();
            m_events.Deliver();
            pollEnd.Tell();
            giveOut();
            return 0;
        }
        if (kind == StatusLine::Zombie) continue;
        if (line.clientNumber < 0 || line.clientNumber >= MAX_PLAYERS) continue;

        if (banQueued >> line.clientNumber & 1) checkBans();
        PlayerRecord& r = players[static_cast<size_t>(line.clientNumber)];
        // The reply was cut at its first zero byte, so the bytes copied are
        // the name's whole text: it is not measured again.
        FixedText<32> name;
        const size_t nameSize = name.Set(line.name);
        if (r.inUse) {
            if (r.address == line.address && r.port == line.port) {
                if (r.name.view() != std::string_view(name.data, nameSize))
                    notices.push_back(
                        {PollNotice::Log, "User  " + r.name.str() + " Changed name to " + name.str()});
            } else {
                r.inUse = false;  // the number now belongs to another connection
            }
        }
        if (!r.inUse) {
            if (announce)
                notices.push_back(
                    {PollNotice::Say, "**QVR Scanner II [Logged] '" + SanitiseForConsole(name.view()) + "' **"});
            if (m_namesToday.insert(name.str()).second)
                playersToday = static_cast<int32_t>(m_namesToday.size());
            r.Take(line.address, line.port, line.qport, now);
            notices.push_back({PollNotice::Beep, {}});
            JoinedConnection& joined = m_joined[static_cast<size_t>(line.clientNumber)];
            if (!joined.set || joined.address != line.address || joined.port != line.port) {
                joined = {line.address, line.port, true};
                playersTotal = static_cast<int32_t>(m_playerDatabase->CountVisit(name.view()));
                EngineEvent event;
                event.kind = EngineEventKind::PlayerJoined;
                event.slot = line.clientNumber;
                event.name = name.str();
                event.address = line.address;
                event.port = line.port;
                PostPlayerEvent(std::move(event));
            }
        }
        r.name = name;
        r.rate = line.rate;
        r.ping = line.ping;
        r.seen = true;
        banQueries[banCount] = {std::string_view(r.name.data, nameSize), r.address};
        banSlots[banCount++] = line.clientNumber;
        banQueued |= uint64_t{1} << line.clientNumber;
        playerCount.fetch_add(1);
    }
    checkBans();
    for (size_t i = 0; i < players.size(); ++i) {
        PlayerRecord& r = players[i];
        if (r.inUse && !r.seen) r.inUse = false;
        if (!r.seen) m_joined[i].set = false;  // gone: coming back is a new join
    }
    lock.unlock();
    m_events.Deliver();
    firstPollDone = true;
    pollEnd.Tell();
    giveOut();
    return 0;
}

void ScannerEngine::NoteStatusAnswer(bool answered) {
    const uint64_t now = m_clock->NowMs();
    const uint64_t last = m_lastAnswerMs.load();
    const uint64_t quiet = now > last ? now - last : 0;
    m_pollUnanswered = !answered;
    if (answered) {
        m_lastAnswerMs = now;
        if (m_serverSilent.exchange(false)) Notify(EngineEventKind::ServerAnswering, quiet);
    } else if (quiet > SERVER_SILENT_MS && !m_serverSilent.exchange(true)) {
        Notify(EngineEventKind::ServerSilent, quiet);
    }
}

uint64_t ScannerEngine::ServerSilentMs() const {
    if (!m_pollUnanswered.load()) return 0;
    const uint64_t now = m_clock->NowMs();
    const uint64_t last = m_lastAnswerMs.load();
    return now > last ? now - last : 1;
}

void ScannerEngine::QueryServerInfo() {
    char* buf = infoBuffer.data();
    CopyText(buf, infoBuffer.size(), "getstatus");
    int n = m_rcon.Exchange(infoSocket, buf, INFO_BUFFER_SIZE);
    if (n >= 1) {
        ServerInfoValues info = ParseServerInfo(std::string_view(buf, TextLength(buf, INFO_BUFFER_SIZE)));
        if (info.hasModLabel) SetModLabel(info.modLabel);
        if (info.hasGameType) gameType = info.gameType;
        if (info.edition >= 0) edition = info.edition;
    }
    if (ModLabel().empty()) SetModLabel("Standard");
}

}  // namespace qvr
