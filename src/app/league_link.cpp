// LeagueLink: the ban list and the engine's events wired to the league layer.
#include "app/league_link.h"

#include <algorithm>
#include <filesystem>

#include "app/command_interpreter.h"
#include "app/local_history.h"
#include "clientlink/screenshots.h"
#include "common/sanitise.h"
#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "league/conninfo_text.h"
#include "league/league_history.h"
#include "league/league_outbox.h"
#include "league/league_settings.h"
#include "league/pg_connection.h"
#include "platform/data_protection.h"
#include "platform/socket.h"
#include "settings/settings_store.h"
#include "stores/scrambled_record_file.h"
#include "stores/store_clock.h"

namespace qvr {

namespace {

using league::BanAction;
using league::BanChange;

// Whether a league change's action is one this scanner knows (a value it
// does not know is never taken for a ban).
bool KnownAction(BanAction action) {
    return action == BanAction::Ban || action == BanAction::Unban || action == BanAction::SetEnd;
}

// An address ban on 0.0.0.0 would ban every player whose address is not
// known: the league neither gets nor gives one.
bool BansNoAddress(const BanRecord& r) { return r.kind == BanKind::ByAddress && r.address == 0; }

// An event without a time (zero or negative) counts as happening now on the ban list's clock; a
// positive Unix time is converted to store seconds.
uint32_t StoreTimeOf(std::time_t when, const BannedPlayerStore& store) {
    return when > 0 ? StoreClock::FromUnixTime(when) : store.Now();
}

// Who a ban is: its name, or for an address ban its address.
// A ban's name for the log, its control bytes shown as '?'.
std::string BanWho(const BanRecord& r) {
    const std::string name = EscapeForLog(r.name.view());
    // An address ban reads as the address with the name in brackets, since the address is what it
    // matches on; a name ban reads as the name alone.
    return r.kind == BanKind::ByAddress ? platform::AddressText(r.address) + " (" + name + ")" : name;
}

// The bans in force on the local list, as the league's first changes from here.
std::vector<BanChange> BansInForce(const BannedPlayerStore& store) {
    // Read once, so that the whole list is measured against one moment.
    const uint32_t now = store.Now();
    std::vector<BanChange> out;
    for (const BanRecord& r : store.Snapshot()) {
        // A ban whose end equals now is over: at now 1000 an end of 1000 is dropped and 1001 is
        // kept. Records of a kind other than name or address stay local.
        if (r.end <= now || (r.kind != BanKind::ByName && r.kind != BanKind::ByAddress) || BansNoAddress(r)) continue;
        // Just the record is filled in; the other fields keep the defaults of BanChange.
        BanChange c;
        c.record = r;
        out.push_back(c);
    }
    return out;
}

// One change the ban list reported, as the league takes it, signed with who
// made it on this server.
BanChange LeagueChangeOf(const BanChangeEvent& event, const std::string& server) {
    BanChange c;
    c.actor = league::LeagueActorText(event.actor, server);
    c.action = event.action;
    c.record = event.record();
    // Why: what the maker said; a ban made in the window says where it came from.
    c.reason = event.actor.reason;
    // A reason the maker gave wins. An unban gets no stock text, because "banned from the window"
    // would be untrue of it.
    if (c.reason.empty() && event.actor.kind == BanActorKind::Window && c.action != BanAction::Unban)
        c.reason = "banned from the window";
    return c;
}

}  // namespace

// ---- LeagueLink -------------------------------------------------------------------

std::unique_ptr<LeagueLink> LeagueLink::Open(ScannerEngine& engine, SettingsStore& settings, EventLog& log,
                                             league::LeagueCommandRunner* runner) {
    // The steps run in a fixed order: the settings, then the league's files in the DB folder, then
    // the link itself. Null means that the scanner runs without a league, either because the
    // settings name no usable one or because the league layer did not start.
    league::LeagueConfig config;
    const std::string folder = engine.DataPath("DB");
    league::LeagueDbSecrets secrets;
    const int rc = league::LeagueConfigFromSettings(settings, folder, &config, &secrets);
    // The setting's own text stays out of the log line, as it may hold a password; the line tells
    // how that password is stored instead.
    if (rc == league::LEAGUE_DB_NOT_UNDERSTOOD)
        log.LogText(std::string("League: LEAGUEDB is not a connection string or URI that libpq understands; the "
                                "league is off") +
                    (secrets.leftInClear            ? "; a password in it could not be stored protected and is in clear in "
                     : secrets.unreadableNoneFound ? "; a password in it, if any, is in clear in "
                                                   : "; its password is stored protected in ") +
                    settings.IniPath());
    else if (secrets.leftInClear)
        log.LogText("League: the settings file " + settings.IniPath() +
                    " cannot be written; the password in LEAGUEDB stays in clear there");
    // The messages above must come before this return, or a LEAGUEDB that is not understood would
    // turn the league off without a word in the log.
    if (rc != league::LEAGUE_OK) return nullptr;
    config.screenshotLimit = SCREENSHOT_LIMIT;  // the client link's own: no larger picture ever arrives

    // Passing ec makes the filesystem calls below report an error through it instead of throwing
    // out of the start.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A ban file that is gone (deleted, or set aside as unreadable) took the
    // league's changes with it: they are pulled again from the first.
    const std::string progress = JoinStorePath(folder, league::PROGRESS_FILE);
    // The removal stands last so that it is tried only when the list is empty in memory and its
    // file is missing; moved forward, it would throw away the progress of a healthy list. It
    // yields false when there was no progress file, so the log line appears only if one was really
    // removed.
    if (engine.bannedPlayers().Count() == 0 && !std::filesystem::exists(engine.bannedPlayers().FilePath(), ec) &&
        std::filesystem::remove(progress, ec))
        log.LogText("League: the ban list's file is gone; the league's changes are pulled again from the first");
    // Seeding is for a scanner that has followed no league yet. Later changes are queued by
    // OnBanChange as they are made, so seeding at each start would send the same bans again.
    if (!league::HasFollowedALeague(folder)) {
        const std::vector<BanChange> bans = BansInForce(engine.bannedPlayers());
        // An empty list is seeded too; just the log line depends on there being bans.
        if (league::SeedOutbox(folder, bans) == league::OUTBOX_OK) {
            if (!bans.empty())
                log.LogText("League: the first league of this scanner; its " + std::to_string(bans.size()) +
                            " bans in force go to the league");
        } else {
            // A failed seed does not stop the start: the link is still opened, and this line tells
            // the operator that the older bans were not queued.
            log.LogText("League: the bans of this scanner could not be queued for its first league");
        }
    }
    log.LogText("League: this server is \"" + config.serverName + "\" in the league at " +
                league::MaskedConnInfo(config.connInfo));
    // The clock the ban list counts on is the one compared with the league's.
    BannedPlayerStore& bans = engine.bannedPlayers();
    // Now() counts seconds from STORE_CLOCK_EPOCH, so adding the epoch gives Unix time. The store
    // is captured by reference, so the engine must outlive the link. This has to be set before
    // config is moved into the link below.
    config.wallNow = [&bans] { return STORE_CLOCK_EPOCH + static_cast<std::time_t>(bans.Now()); };
    std::unique_ptr<LeagueLink> link(new LeagueLink(engine, log, std::move(config)));
    // The runner is set before Start, so that it is in place when the league layer begins its
    // work.
    link->m_sync.SetCommandRunner(runner);
    // On failure the link is destroyed on return, and its destructor takes both listeners off the
    // engine again.
    if (link->m_sync.Start() != league::LEAGUE_OK) return nullptr;  // the layer said why
    return link;
}

// m_sync is given m_config and calls back into this object. The listeners are added in the body,
// after the members are built, because an event may come in as soon as a listener is registered.
LeagueLink::LeagueLink(ScannerEngine& engine, EventLog& log, league::LeagueConfig config)
    : m_engine(engine),
      m_log(log),
      m_config(std::move(config)),
      m_sync(m_config, *this, [&log](std::string_view line) { log.LogText(line); }) {
    m_banListener = engine.bannedPlayers().AddListener([this](const BanChangeEvent& e) { OnBanChange(e); });
    m_engineListener = engine.AddEventListener([this](const EngineEvent& e) {
        const uint32_t at = StoreTimeOf(e.when, m_engine.bannedPlayers());
        if (e.kind == EngineEventKind::PlayerJoined) {
            // History is kept as far as the outbox has room: a visit it cannot take is dropped
            // (ban changes, which must not be lost, are held in memory instead).
            (void)m_sync.RecordVisit(e.name, e.address, at);
        } else if (e.kind == EngineEventKind::ScreenshotReceived) {
            // The screenshot carries the event's Unix time as it stands, whereas visits and
            // offences carry the store time computed above.
            league::LeagueScreenshot shot{e.name, e.address, static_cast<int64_t>(e.when), e.image};
            const int rc = m_sync.StoreScreenshot(std::move(shot));
            if (rc == league::LEAGUE_SCREENSHOT_REFUSED)
                m_log.LogText("League: the screenshot of " + EscapeForLog(e.name) + " is too large for the league; kept only in screenshots/");
        } else if (e.kind == EngineEventKind::CheatFound) {
            std::string files;
            // The file names are joined with a line feed between them and none at the end;
            // FileNames splits this form again when a history is shown.
            for (const std::string& n : e.names) files += (files.empty() ? "" : "\n") + n;
            // As a visit; the local offender list has the offence either way.
            (void)m_sync.RecordOffence(e.name, e.address, files, at);
        }
    });
}

LeagueLink::~LeagueLink() {
    // The listeners go first, so that no new ban change or engine event is handed to m_sync once
    // it is being stopped.
    m_engine.bannedPlayers().RemoveListener(m_banListener);
    m_engine.RemoveEventListener(m_engineListener);
    m_sync.Stop();
}

// Tells whether this link still fits the settings, which are read afresh. A difference in the
// connection, the server name or the longest retry wait answers false, and so do settings that no
// longer give a usable league. Differences in other fields of the configuration are not looked at.
bool LeagueLink::Follows(SettingsStore& settings) const {
    league::LeagueConfig wanted;
    if (league::LeagueConfigFromSettings(settings, m_config.dbFolder, &wanted) != league::LEAGUE_OK) return false;
    return wanted.connInfo == m_config.connInfo && wanted.serverName == m_config.serverName &&
           wanted.retryMaxMs == m_config.retryMaxMs;
}

void LeagueLink::OnBanChange(const BanChangeEvent& event) {
    // Without this return a change pulled from the league would be submitted to it again as if it
    // had been made here.
    if (event.actor.Remote()) return;  // applied from the league: ApplyLeagueChanges logs it
    const BanChange change = LeagueChangeOf(event, m_config.serverName);
    // Leaves before anything is queued or logged; the ban list itself keeps its change.
    if (BansNoAddress(change.record)) return;
    const int rc = m_sync.SubmitBanChange(change);
    const std::string who = BanWho(event.record());
    // This code still means that the change is held, in memory, and OutboxNotSaved reports it to
    // the operator whose command asks. With another failure the change is lost to the league,
    // though the local ban list has it.
    if (rc == league::LEAGUE_NOT_SAVED)
        m_log.LogText("League: the change of the ban of " + who +
                      " cannot be saved in the league outbox (no room?); it is kept in memory and tried again");
    else if (rc != league::LEAGUE_OK)
        m_log.LogText("League: the change of the ban of " + who + " could not be queued; the league will not hear of it");
}

// The list is read at each call, so bans that have ended since the last one are left out.
std::vector<BanChange> LeagueLink::BansToShare() const { return BansInForce(m_engine.bannedPlayers()); }

int LeagueLink::ApplyLeagueChanges(std::span<const BanChange> changes) { return Apply(changes, true); }

// Leaves the ban file unwritten. The log lines of these changes are held back until a later call
// that writes, see LogApplied.
int LeagueLink::ApplyLeagueChangesInMemory(std::span<const BanChange> changes) { return Apply(changes, false); }

// Turns the league's changes into edits, hands them to the ban list in one call and returns the
// result of the write. A skipped change does not count as a failure: of five changes with one
// unknown action, four are applied and the result can still be success.
int LeagueLink::Apply(std::span<const BanChange> changes, bool write) {
    std::vector<BanEdit> edits;
    edits.reserve(changes.size());
    for (const BanChange& c : changes) {
        BanEdit e;
        // A server of the league may send a kind or an action that is not known here. It is
        // skipped and logged rather than failing the batch, so that it cannot hold up the changes
        // after it.
        if ((c.record.kind != BanKind::ByName && c.record.kind != BanKind::ByAddress) || BansNoAddress(c.record) ||
            !KnownAction(c.action)) {
            m_log.LogText("League: a change of " + BanWho(c.record) + " from " + EscapeForLog(c.server) +
                          " is not one this scanner can apply; skipped");
            continue;
        }
        // The edit takes the action, the record and the server; the change's actor and reason are
        // not passed on to the local list.
        e.action = c.action;
        e.record = c.record;
        e.server = c.server;  // empty for a change of this server's own, applied again after the league's
        edits.push_back(std::move(e));
    }
    // The edits are applied under a league actor, which is how OnBanChange tells the resulting
    // events from changes made on this server.
    const BannedPlayerStore::Applied applied =
        m_engine.bannedPlayers().Apply(edits, BanActor::League(m_config.serverName), write);
    LogApplied(applied.changes, write);
    return applied.written;
}

// Gathers changes over several calls and logs them once a call has written set. m_unlogged keeps
// the first LEAGUE_LOG_CHANGES of them, while m_unloggedCount counts them all, so a flood of
// changes cannot flood the log. Were the limit 20, 50 changes would give 20 lines and then "and 30
// more changes".
void LeagueLink::LogApplied(const std::vector<BanChangeEvent>& applied, bool written) {
    for (size_t i = 0; i < applied.size() && m_unlogged.size() < LEAGUE_LOG_CHANGES; ++i)
        m_unlogged.push_back(applied[i]);
    m_unloggedCount += applied.size();
    if (!written) return;
    const uint32_t now = m_engine.bannedPlayers().Now();
    const size_t shown = m_unlogged.size();
    for (size_t i = 0; i < shown; ++i) {
        const BanChangeEvent& e = m_unlogged[i];
        const std::string from = EscapeForLog(e.actor.server);  // another server's own name
        // An unban is named from the record as it was before, the ban that was lifted; a new or
        // changed ban is named from the record after it, with the time it still has to run.
        if (e.action == BanAction::Unban)
            m_log.LogText("League: " + BanWho(e.before) + " unbanned on " + from);
        else if (e.added)
            m_log.LogText("League: " + BanWho(e.after) + " banned on " + from + ", " + RemainingText(e.after.end, now));
        else
            m_log.LogText("League: the ban of " + BanWho(e.after) + " changed on " + from + ", " +
                          RemainingText(e.after.end, now));
    }
    // The count is at least as large as the number shown, as each kept change was also counted, so
    // the unsigned subtraction cannot wrap.
    if (m_unloggedCount > shown)
        m_log.LogText("League: and " + std::to_string(m_unloggedCount - shown) + " more changes from the league applied");
    // Both are reset together: a count left standing would be reported as extra changes with the
    // next batch.
    m_unlogged.clear();
    m_unloggedCount = 0;
}

// Asks the database directly and not through m_sync. The calling thread waits for the answer,
// under LEAGUE_HISTORY_TIMEOUT_MS. The result is a PG_ code, not a LEAGUE_ one.
int LeagueLink::History(std::string_view name, league::LeagueHistory* out, std::string* error) const {
    return league::QueryLeagueHistory(m_config.connInfo, name, out, LEAGUE_HISTORY_TIMEOUT_MS, error);
}

// ---- commands -----------------------------------------------------------------------

namespace {

// A StoreClock time as the log stamps it: "18-12-2026 14:05:09" (local).
std::string TimeText(uint32_t storeSeconds) {
    // Stamping an empty text leaves a blank after the time, which the loop below takes off.
    std::string t = StampedLine("", STORE_CLOCK_EPOCH + static_cast<std::time_t>(storeSeconds));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Widened to 64 bits before the epoch is added, so that the sum cannot wrap at 32 bits.
int64_t UnixTime(uint32_t storeSeconds) { return static_cast<int64_t>(storeSeconds) + STORE_CLOCK_EPOCH; }

std::string Seen(uint32_t first, uint32_t last) {
    return "first seen " + TimeText(first) + ", last seen " + TimeText(last);
}

// Splits at line feeds and drops empty pieces, so "a", an empty line and "b" give two names and an
// empty text gives none. After a trailing line feed, at equals the size; substr allows that and
// yields an empty piece, and the loop then breaks.
std::vector<std::string> FileNames(const std::string& files) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= files.size()) {
        const size_t lf = files.find('\n', at);
        const std::string one = files.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
        if (!one.empty()) out.push_back(one);
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return out;
}

// Why the league is off although LEAGUEDB is set; empty when it is not set.
std::string LeagueOffText(SettingsStore* settings) {
    // No settings store is treated like an empty setting: there is nothing to warn about.
    const std::string stored = settings ? settings->ReadSetting("LEAGUEDB") : std::string();
    if (stored.empty()) return {};
    std::vector<league::ConnInfoSetting> parsed;
    // A text that parses leaves a failed start as the reason; one that does not parse is itself
    // the reason.
    const bool understood = league::ParseConnInfo(stored, &parsed);
    for (league::ConnInfoSetting& s : parsed) platform::WipeText(&s.value);
    return understood ? "the league is off: it could not start (the log says why)"
                      : "the league is off: LEAGUEDB is not a connection string or URI that libpq understands";
}

// `history NAME` without a league: this server's own stores. A LEAGUEDB that
// asked for a league the scanner does not follow is said first, and the
// command fails, so that a script sees the league is missing.
int LocalHistoryCommand(CommandCall& call, ScannerEngine* engine, SettingsStore* settings) {
    const std::string off = LeagueOffText(settings);
    if (!off.empty()) call.Line(off);
    // Without an engine there are no stores to read. If the reason the league is off has been
    // given above, it stands as the answer, and the line about an empty LEAGUEDB is left out
    // because it would contradict it.
    if (!engine) {
        if (off.empty())
            call.Line("no league database is set (LEAGUEDB is empty): the history of players across servers needs one");
        return COMMAND_FAILED;
    }
    const LocalHistory history = ReadLocalHistory(engine->bannedPlayers(), engine->offenders(),
                                                  engine->playerDatabase(), call.args());
    HistoryAnswer answer = FormatLocalHistory(history, engine->bannedPlayers().Now());
    for (const std::string& line : answer.lines) call.Line(line);
    // A command's own JSON answer replaces the kept text lines, so the warning needs a field of
    // its own to reach a JSON reader.
    if (!off.empty()) answer.json["leagueOff"] = off;
    call.Json(std::move(answer.json));
    // The local history is given in full either way; just the result code tells a script that the
    // league it expected is missing.
    return off.empty() ? COMMAND_DONE : COMMAND_FAILED;
}

// Builds the text and the JSON answer side by side from one query. The helper line decides whether
// an entry still fits, and an entry of the sections below whose line is refused is left out of the
// JSON as well.
int HistoryCommand(CommandCall& call, LeagueLink* link, SettingsStore* settings, ScannerEngine* engine) {
    const std::string& name = call.args();
    if (!link) return LocalHistoryCommand(call, engine, settings);
    league::LeagueHistory h;
    std::string error;
    // No JSON value is set on this path, so JSON mode falls back to the generic answer, which
    // holds this line.
    if (link->History(name, &h, &error) != league::PG_OK) {
        call.Line("the league database did not answer: " + error);
        return COMMAND_FAILED;
    }
    const uint32_t now = StoreClock::FromUnixTime(std::time(nullptr));
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = name;
    // The answer holds at most LEAGUE_HISTORY_ANSWER_BYTES of lines (and its
    // JSON the entries of those lines); its end says how many more there were.
    size_t used = 0, cutLines = 0;
    auto line = [&](const std::string& text) {
        // The 1 stands for the line end: with a limit of 100 and 95 used, a line of 4 bytes fits
        // and one of 5 does not. After the first refusal cutLines is above zero, so later lines
        // are refused even if they are short; the answer is an unbroken beginning without gaps.
        if (cutLines == 0 && used + text.size() + 1 <= LEAGUE_HISTORY_ANSWER_BYTES) {
            used += text.size() + 1;
            call.Line(text);
            return true;
        }
        ++cutLines;
        return false;
    };
    // The sections follow in both cases, each saying "none" if it is empty, so the answer keeps
    // its shape for a name the league does not know.
    if (h.addresses.empty() && h.names.empty() && h.visits.empty() && h.offences.empty() && h.bans.empty())
        line("the league knows nothing of " + name);
    else
        line(name + " across the league:");

    // The addresses share one text line, which is therefore given or cut as a whole.
    std::string addresses;
    json["addresses"] = nlohmann::ordered_json::array();
    for (uint32_t a : h.addresses) {
        addresses += (addresses.empty() ? "" : ", ") + platform::AddressText(a);
        json["addresses"].push_back(platform::AddressText(a));
    }
    if (h.leftOut.addresses > 0) addresses += ", and " + std::to_string(h.leftOut.addresses) + " more not shown";
    line("Addresses: " + (addresses.empty() ? std::string("none") : addresses));

    // An empty list reads "Visits: none"; otherwise "Visits:" is followed by its indented entries.
    auto section = [&line](const char* title, bool empty) { line(std::string(title) + (empty ? ": none" : ":")); };
    // The count is of entries the query itself left out. Lines cut by the byte limit of this
    // answer are counted apart, in cutLines.
    auto more = [&line](uint64_t count, const char* what) {
        if (count > 0) line("  ... and " + std::to_string(count) + " more " + what + " not shown");
    };
    section("Names seen from these addresses", h.names.empty());
    json["names"] = nlohmann::ordered_json::array();
    for (const auto& n : h.names) {
        // The loop goes on after a refusal instead of breaking off, because each further call adds
        // to cutLines and the closing line reports that total.
        if (!line("  " + n.name + ", " + platform::AddressText(n.address) + ", on " + n.server + ", " +
                  Seen(n.firstSeen, n.lastSeen)))
            continue;
        // The JSON gives times as Unix seconds, while the text line shows them as local time
        // stamps.
        json["names"].push_back({{"name", n.name},
                                 {"address", platform::AddressText(n.address)},
                                 {"server", n.server},
                                 {"firstSeen", UnixTime(n.firstSeen)},
                                 {"lastSeen", UnixTime(n.lastSeen)}});
    }
    more(h.leftOut.names, "names");
    section("Visits", h.visits.empty());
    json["visits"] = nlohmann::ordered_json::array();
    for (const auto& v : h.visits) {
        if (!line("  " + v.server + ": " + std::to_string(v.visits) + (v.visits == 1 ? " visit, " : " visits, ") +
                  Seen(v.firstSeen, v.lastSeen)))
            continue;
        json["visits"].push_back({{"server", v.server},
                                  {"visits", v.visits},
                                  {"firstSeen", UnixTime(v.firstSeen)},
                                  {"lastSeen", UnixTime(v.lastSeen)}});
    }
    // Each visits entry sums up one server, so what is missing here is counted in servers, not in
    // visits.
    more(h.leftOut.visits, "servers");
    section("Offences", h.offences.empty());
    json["offences"] = nlohmann::ordered_json::array();
    for (const auto& o : h.offences) {
        const std::vector<std::string> files = FileNames(o.files);
        std::string list;
        for (const std::string& f : files) list += (list.empty() ? "" : ", ") + f;
        // filesCut means that the list of names is itself incomplete: two names then read "a, b,
        // ...", and no names at all read "...".
        if (o.filesCut) list += list.empty() ? "..." : ", ...";
        if (!line("  " + o.server + ", " + platform::AddressText(o.address) + ": " + std::to_string(o.count) +
                  (o.count == 1 ? " offence, " : " offences, ") + Seen(o.firstSeen, o.lastSeen) + ": " + list))
            continue;
        nlohmann::ordered_json entry = {{"server", o.server},
                                        {"address", platform::AddressText(o.address)},
                                        {"files", files},
                                        {"count", o.count},
                                        {"firstSeen", UnixTime(o.firstSeen)},
                                        {"lastSeen", UnixTime(o.lastSeen)}};
        // The field is there just when names are missing; a reader takes its absence for a
        // complete list.
        if (o.filesCut) entry["filesCut"] = true;
        json["offences"].push_back(std::move(entry));
    }
    more(h.leftOut.offences, "offences");
    section("Bans", h.bans.empty());
    json["bans"] = nlohmann::ordered_json::array();
    for (const auto& b : h.bans) {
        const BanRecord& r = b.record;
        // A record of another kind than by name is shown as an address ban, in the text and in the
        // JSON alike.
        const bool byName = r.kind == BanKind::ByName;
        if (!line("  " + r.name.str() + ", " + (byName ? "by name, " : "by address, ") +
                  platform::AddressText(r.address) + ", made on " + b.server + ", " + RemainingText(r.end, now) +
                  ", by " + b.actor + (b.reason.empty() ? std::string() : ": " + b.reason)))
            continue;
        json["bans"].push_back({{"name", r.name.str()},
                                {"kind", byName ? "name" : "address"},
                                {"address", platform::AddressText(r.address)},
                                {"server", b.server},
                                {"actor", b.actor},
                                {"reason", b.reason},
                                {"start", UnixTime(r.start)},
                                {"end", UnixTime(r.end)},
                                {"remaining", RemainingText(r.end, now)}});
    }
    more(h.leftOut.bans, "bans");
    // This goes to the call directly, because line would refuse it once something has been cut.
    // The answer can thus run past the limit by this one line.
    if (cutLines > 0)
        call.Line("(the answer is cut at " + std::to_string(LEAGUE_HISTORY_ANSWER_BYTES) + " bytes: " +
                  std::to_string(cutLines) + " more lines not shown)");
    const league::LeagueHistory::LeftOut& left = h.leftOut;
    // The sum is above zero as soon as one count is, so an answer without leftOut is complete.
    if (left.addresses + left.names + left.visits + left.offences + left.bans + cutLines > 0)
        json["leftOut"] = {{"addresses", left.addresses}, {"names", left.names},     {"visits", left.visits},
                           {"offences", left.offences},   {"bans", left.bans},       {"lines", cutLines}};
    call.Json(std::move(json));
    return COMMAND_DONE;
}

}  // namespace

namespace {

// What the outbox does not hold of the changes made; empty when it holds all.
std::string OutboxNotSaved(LeagueLink& link) {
    // The number covers the changes waiting in memory for the whole link, so a command may be told
    // of earlier ones besides its own. The text becomes the "why" after "but not saved".
    const size_t unsaved = link.sync().Unsaved();
    if (unsaved == 0) return {};
    return "the league outbox cannot be written; " + std::to_string(unsaved) +
           (unsaved == 1 ? " change is" : " changes are") + " kept in memory and tried again";
}

// The League lines and field of `status`.
void AddLeagueStatus(const LeagueLink& link, StatusReport& report) {
    // One status is taken for the text and the JSON, so that the two cannot disagree.
    const league::LeagueStatus s = link.Status();
    report.lines.push_back("League server: " + link.server() +
                           (s.lastPublishAt > 0 ? ", live state last published " +
                                                      StampedLine("", static_cast<std::time_t>(s.lastPublishAt))
                                                : std::string(", live state not published yet")));
    while (!report.lines.back().empty() && report.lines.back().back() == ' ') report.lines.back().pop_back();
    // An empty clock text leaves out both its line here and the clockAheadSeconds field below.
    const std::string clock = s.ClockText();
    if (!clock.empty()) report.lines.push_back(clock);
    report.lines.push_back(s.TextWithReason());
    nlohmann::ordered_json league = {{"connected", s.connected}, {"queued", s.queued}, {"server", link.server()}};
    // Null and not 0 when nothing has been published yet, so that a reader does not take it for a
    // time.
    league["lastPublish"] =
        s.lastPublishAt > 0 ? nlohmann::ordered_json(s.lastPublishAt) : nlohmann::ordered_json(nullptr);
    // While the link is connected, an error remembered from earlier is not reported.
    if (!s.connected && !s.lastError.empty()) league["error"] = s.lastError;
    if (!clock.empty()) league["clockAheadSeconds"] = s.clockAheadSeconds;
    report.fields["league"] = std::move(league);
}

}  // namespace

// The history command is added even without a link, since it then answers from this server's own
// stores; the saved check and the status section need one. The functions keep the bare pointers,
// so what they point to must live as long as the interpreter may run commands.
void AddLeagueCommands(CommandInterpreter& commands, LeagueLink* link, SettingsStore* settings, ScannerEngine* engine) {
    commands.AddCommand({"history", "history NAME", true,
                         [link, settings, engine](CommandCall& c) { return HistoryCommand(c, link, settings, engine); }});
    if (!link) return;
    commands.AddSavedCheck([link] { return OutboxNotSaved(*link); });
    commands.AddStatusSection([link](StatusReport& report) { AddLeagueStatus(*link, report); });
}

// Here the link is not kept but asked for through use at each call, and it may be null. The
// command, the saved check and the status section are therefore registered unconditionally, and
// each deals with a missing link when it runs.
void AddFollowedLeagueCommands(CommandInterpreter& commands, LeagueUse use, SettingsStore* settings,
                               ScannerEngine* engine) {
    commands.AddCommand({"history", "history NAME", true, [use, settings, engine](CommandCall& c) {
                             // Stays a failure if use does not call the function. The function
                             // captures by reference, so use must run it before returning.
                             int result = COMMAND_FAILED;
                             use([&](LeagueLink* link) { result = HistoryCommand(c, link, settings, engine); });
                             return result;
                         }});
    // Without a link why stays empty, which means that the league has nothing unsaved to report
    // and does not make a ban or unban fail.
    commands.AddSavedCheck([use] {
        std::string why;
        use([&](LeagueLink* link) {
            if (link) why = OutboxNotSaved(*link);
        });
        return why;
    });
    // Without a link this section adds neither lines nor a league field to the status.
    commands.AddStatusSection([use](StatusReport& report) {
        use([&](LeagueLink* link) {
            if (link) AddLeagueStatus(*link, report);
        });
    });
}

}  // namespace qvr
