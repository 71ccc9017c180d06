// The operator's command table and its commands (see command_interpreter.h).
#include "app/command_interpreter.h"

#include "app/scanner_control.h"
#include "common/sanitise.h"
#include "engine/operator_actions.h"
#include "engine/scanner_engine.h"
#include "stores/banned_player_store.h"
#include "stores/store_clock.h"

namespace qvr {

namespace {

// Minutes of a ban, as typed after the name: one to nine digits.
bool AllDigits(std::string_view s) {
    // Nine digits at most keep std::stoul in Ban from throwing and its result within uint32_t: the
    // largest text accepted is 999999999, below 4294967295. Empty text is refused, so a trailing
    // space after a name is not read as a number of minutes.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Who gave the command, as the action and ban-list listeners are told.
BanActor ActorOf(const CommandContext& context) {
    switch (context.source) {
        case CommandSource::Socket: return BanActor::SocketUser(context.actor);
        case CommandSource::League: return BanActor{BanActorKind::Unknown, context.actor, {}};
        case CommandSource::Stdin: break;
    }
    return BanActor::Stdin();
}

// Every result other than the two named ones reads as "not scanned", so a new result code would
// land there unnoticed.
const char* ScanText(int32_t scanResult) {
    return scanResult == SCAN_CLEAN ? "clean" : scanResult == SCAN_BAD ? "not clean" : "not scanned";
}

// Names and texts are bytes from the game server; JSON wants UTF-8, so a byte
// that is not is shown as U+FFFD instead of failing the whole answer.
std::string JsonText(const nlohmann::ordered_json& value) {
    // An indent of -1 writes the value without line breaks, and a newline inside a string comes
    // out escaped, so the answer reaches the sink as one line.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Text mode passes the line on at once. JSON mode holds it until Run, which uses the held lines
// only when the command gave no JSON value, so a command can call both Line and Json without
// asking which mode it is in.
void CommandCall::Line(std::string_view text) {
    if (m_context.json)
        m_kept.emplace_back(text);
    else
        m_sink(text);
}

// The flag is separate because an empty list is a real answer: with no bans, Run must send [] and
// not fall back to a result object. A second call replaces the first value.
void CommandCall::Json(nlohmann::ordered_json value) {
    m_json = std::move(value);
    m_hasJson = true;
}

// Both references must outlive the interpreter. The handlers capture this, so a copied or moved
// table would go on calling the original object.
CommandInterpreter::CommandInterpreter(ScannerEngine& engine, const ScannerControl& control)
    : m_engine(engine), m_control(control) {
    auto player = [this](const char* command) {
        return [this, command](CommandCall& c) { return Kick(c, command); };
    };
    // The order here is the order of the usage line. "quit" has to stay last, because AddCommand
    // inserts in front of the last entry.
    m_commands = {
        {"say", "say TEXT", true, [this](CommandCall& c) { return Say(c); }},
        {"kick", "kick NAME", true, player("kick")},
        {"ban", "ban NAME [MINUTES]", true, [this](CommandCall& c) { return Ban(c); }},
        {"unban", "unban NAME", true, [this](CommandCall& c) { return Unban(c); }},
        {"bans", "bans", false, [this](CommandCall& c) { return Bans(c); }},
        {"players", "players", false, [this](CommandCall& c) { return Players(c); }},
        {"kill", "kill NAME", true, player("kill")},
        {"screenshot", "screenshot NAME", true, player("screenshot")},
        {"status", "status", false, [this](CommandCall& c) { return StatusCommand(c); }},
        {"quit", "quit", false, [this](CommandCall& c) { return Quit(c); }},
    };
}

// An entry with a known word takes over the old one's place, so a word has one form only, with or
// without arguments. This must not be called from a running command: Run holds a pointer into
// m_commands, and the handler being executed lives there.
void CommandInterpreter::AddCommand(CommandSpec entry) {
    for (CommandSpec& c : m_commands) {
        if (c.word == entry.word) {
            c = std::move(entry);
            return;
        }
    }
    m_commands.insert(m_commands.end() - 1, std::move(entry));
}

void CommandInterpreter::AddStatusSection(std::function<void(StatusReport&)> section) {
    m_statusSections.push_back(std::move(section));
}

void CommandInterpreter::AddActionListener(std::function<void(const OperatorAction&)> listener) {
    m_actionListeners.push_back(std::move(listener));
}

// Until this is called, m_quit is empty and the quit command does nothing. The flag is consulted
// for commands from the control socket alone.
void CommandInterpreter::SetQuit(std::function<void()> quit, bool allowedOnSocket) {
    m_quit = std::move(quit);
    m_quitOnSocket = allowedOnSocket;
}

std::string CommandInterpreter::UsageLine() const {
    std::string line = "usage:";
    // 6 is the length of "usage:", so the first entry follows a space and later ones a bar:
    // "usage: say TEXT | kick NAME | ...".
    for (const CommandSpec& c : m_commands) line += (line.size() > 6 ? " | " : " ") + c.usage;
    return line;
}

int CommandInterpreter::Run(std::string_view line, const CommandContext& context,
                            const std::function<void(std::string_view)>& sink) {
    // Only the first space splits, so names may contain spaces: "ban Big Bob 30" gives the word
    // "ban" and the rest "Big Bob 30". A second space after the word would become part of the
    // name.
    const size_t sp = line.find(' ');
    const std::string_view word = line.substr(0, sp);
    const std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (word.empty() && rest.empty()) return COMMAND_DONE;

    const CommandSpec* entry = nullptr;
    // Arguments must be present exactly when the entry takes them: "kick" alone and "players x"
    // both end in the usage line.
    for (const CommandSpec& c : m_commands)
        if (c.word == word && c.takesArgs == !rest.empty()) entry = &c;

    CommandCall call(std::string(rest), context, sink);
    const int result = entry ? entry->run(call) : (call.Line(UsageLine()), COMMAND_USAGE);
    // A value given through Json is sent as it is, without a result field. Otherwise the outcome
    // is wrapped, so a kick that finds nobody answers with "result" set to "failed" and the reason
    // in "lines".
    if (context.json) {
        nlohmann::ordered_json answer = call.m_json;
        if (!call.m_hasJson) {
            answer = nlohmann::ordered_json::object();
            answer["result"] = result == COMMAND_DONE ? "done" : result == COMMAND_USAGE ? "usage" : "failed";
            answer["lines"] = call.m_kept;
        }
        sink(JsonText(answer));
    }
    return result;
}

// The lookup's error text is dropped here because Ban also accepts a name that is not on the
// server; Kick asks the engine itself so it can show the reason.
CommandInterpreter::Found CommandInterpreter::FindPlayer(const std::string& name) const {
    Found f;
    f.present = m_engine.actions().FindPlayer(name, &f.address).ok();
    return f;
}

void CommandInterpreter::AddSavedCheck(std::function<std::string()> check) { m_savedChecks.push_back(std::move(check)); }

// An empty return means everything was saved, and Ban and Unban use it both as the end of their
// message and as their success test. Every check runs even after a failure, with the reasons
// joined by "; ". Call it after the store has changed, so that the checks see the outcome.
std::string CommandInterpreter::NotSaved(const StoreResult& storeWrite) const {
    std::string why = storeWrite.ok() ? "" : "the ban file cannot be written";
    for (const auto& check : m_savedChecks) {
        const std::string one = check();
        if (!one.empty()) why += (why.empty() ? "" : "; ") + one;
    }
    return why.empty() ? why : ", but not saved: " + why;
}

// Listeners run in the order they were added, on the caller's thread, so a slow one delays the
// command's return.
void CommandInterpreter::Notify(const OperatorAction& action) const {
    for (const auto& listener : m_actionListeners) listener(action);
}

int CommandInterpreter::Say(CommandCall& call) {
    // An operator on the socket or a user through the league may say things,
    // not run console commands: a quote or semicolon would end the say and
    // start another command.
    const std::string text =
        call.context().source != CommandSource::Stdin ? SanitiseForConsole(call.args()) : call.args();
    const ActionResult said = m_engine.actions().Say(text);
    if (!said.ok()) {
        call.Line(said.text());
        return COMMAND_FAILED;
    }
    call.Line("said");
    // Listeners get the text as it was sent, which for a socket or league command is the sanitised
    // form.
    Notify({"say", text, 0, 0, ActorOf(call.context())});
    return COMMAND_DONE;
}

// One body serves kick, kill and screenshot, told apart by the command word. A further word needs
// its own branch below, or it would report a request without making one.
int CommandInterpreter::Kick(CommandCall& call, const std::string& command) {
    const std::string& name = call.args();
    uint32_t address = 0;
    const ActionResult found = m_engine.actions().FindPlayer(name, &address);
    if (!found.ok()) {
        call.Line(found.text());
        return COMMAND_FAILED;
    }
    OperatorActions& actions = m_engine.actions();
    if (command == "kick") actions.Kick(address, name);
    if (command == "kill") actions.Kill(address, name);
    if (command == "screenshot") actions.Screenshot(address, name);
    // The text says "requested" because the outcome of the action is not looked at; success here
    // means that the player was found.
    call.Line(command + " requested for " + name);
    Notify({command, name, address, 0, ActorOf(call.context())});
    return COMMAND_DONE;
}

int CommandInterpreter::Ban(CommandCall& call) {
    const std::string& rest = call.args();
    std::string name = rest;
    uint32_t minutes = BAN_MINUTES_TODAY;
    // The whole argument is tried as a name first, so a present player called "Bob 30" is banned
    // under that name for the default time. Only if nobody matches is "Bob 30" split into "Bob"
    // and 30 minutes.
    Found f = FindPlayer(name);
    if (!f.present) {
        const size_t sp = rest.rfind(' ');
        // The last space is the one that counts, so "Big Bob 30" keeps "Big Bob" whole. A tail of
        // ten digits fails AllDigits and stays part of the name.
        if (sp != std::string::npos && AllDigits(std::string_view(rest).substr(sp + 1))) {
            name = rest.substr(0, sp);
            minutes = static_cast<uint32_t>(std::stoul(rest.substr(sp + 1)));
            // The address has to be looked up again for the shortened name, since the first lookup
            // failed. If this one fails too, the ban still goes ahead by name.
            f = FindPlayer(name);
        }
    }
    const BanActor actor = ActorOf(call.context());
    const std::string notSaved = NotSaved(m_engine.actions().Ban(name, f.address, minutes, actor));
    call.Line("banned " + name + " (" + platform::AddressText(f.address) + ") for " + std::to_string(minutes) +
              " minutes" + notSaved);
    // Listeners are told even when saving failed; that failure shows only in the reply and the
    // return code.
    Notify({"ban", name, f.address, minutes, actor});
    return notSaved.empty() ? COMMAND_DONE : COMMAND_FAILED;
}

int CommandInterpreter::Unban(CommandCall& call) {
    const std::string& name = call.args();
    // NAME's own by-name ban; an address ban of the same address is another
    // player's (or the operator's own) and stays.
    const BanActor actor = ActorOf(call.context());
    // When no such ban exists, the command ends before the saved checks and the listeners, as
    // nothing has changed.
    const BanChangeResult lifted = m_engine.actions().Unban(name, actor);
    if (!lifted.found) {
        call.Line(name + " is not banned");
        return COMMAND_FAILED;
    }
    const std::string notSaved = NotSaved(lifted.saved);
    call.Line("unbanned " + name + notSaved);
    Notify({"unban", name, 0, 0, actor});
    return notSaved.empty() ? COMMAND_DONE : COMMAND_FAILED;
}

int CommandInterpreter::Bans(CommandCall& call) {
    // A copy, answered without the store lock: the reader may be slow, and
    // the status poll asks the store under the table lock.
    const uint32_t now = m_engine.bannedPlayers().Now();
    const std::vector<BanRecord> bans = m_engine.bannedPlayers().Snapshot();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const BanRecord& b : bans) {
        const std::string address = platform::AddressText(b.address);
        const std::string remaining = RemainingText(b.end, now);
        call.Line(b.name.str() + ", " + address + ", " + remaining);
        // The comparison keeps the subtraction from going below zero: an end of 100 at a time of
        // 130 gives 0 seconds. One reading of the clock serves the whole list.
        list.push_back({{"name", b.name.str()},
                        {"kind", b.kind == BanKind::ByName ? "name" : b.kind == BanKind::ByAddress ? "address" : "other"},
                        {"address", address},
                        {"remaining", remaining},
                        {"remainingSeconds", b.end > now ? b.end - now : 0}});
    }
    call.Json(std::move(list));
    return COMMAND_DONE;
}

int CommandInterpreter::Players(CommandCall& call) {
    struct Row {
        size_t slot;
        std::string name;
        uint32_t address;
        int32_t ping;
        int32_t scanResult;
        bool clientLinked;
    };
    std::vector<Row> rows;
    const PlayerTable table = m_engine.PlayerRows();
    for (size_t i = 0; i < table.size(); ++i) {
        const PlayerRecord& r = table[i];
        // The slot is the index in the table, not the position in the list, so with slots 0 and 3
        // seen the output shows 0 and 3.
        if (r.seen) rows.push_back({i, r.name.str(), r.address, r.ping, r.scanResult, r.clientLinked});
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Row& r : rows) {
        const std::string address = platform::AddressText(r.address);
        call.Line(std::to_string(r.slot) + ", " + r.name + ", " + address + ", " + std::to_string(r.ping) + ", " +
                  ScanText(r.scanResult));
        list.push_back({{"slot", r.slot},
                        {"name", r.name},
                        {"address", address},
                        {"ping", r.ping},
                        {"scan", ScanText(r.scanResult)},
                        {"client", r.clientLinked}});
    }
    // This line is for text readers only; in JSON mode the empty list set below is the answer.
    if (rows.empty()) call.Line("no players");
    call.Json(std::move(list));
    return COMMAND_DONE;
}

StatusReport CommandInterpreter::Status() const {
    StatusReport report;
    // Each entry is written twice, as a "Label: text" line and as a field under its key, so the
    // two forms of the status stay in step.
    auto add = [&report](const char* label, const char* key, const std::string& text, nlohmann::ordered_json value) {
        report.lines.push_back(std::string(label) + ": " + text);
        report.fields[key] = std::move(value);
    };
    auto count = [&add](const char* label, const char* key, int32_t value) {
        add(label, key, std::to_string(value), value);
    };
    const ServerInfo info = m_engine.Info();
    add("Server", "server", info.label + " @ " + info.host + ":" + std::to_string(info.port),
        {{"label", info.label}, {"host", info.host}, {"port", info.port}});
    add("Map", "map", info.map, info.map);
    add("Game type", "gameType", GameTypeText(info.gameType), GameTypeText(info.gameType));
    add("Mod", "mod", info.mod, info.mod);
    add("Game", "game", EditionText(info.edition), EditionText(info.edition));
    add("State", "state", ScannerStateText(m_control, m_engine),
        m_control.online() ? "online" : m_control.active() ? "contacting" : "offline");
    // The State line says these in words; JSON readers get them as fields,
    // there only while the port is held by another program or the game
    // server is silent.
    if (const uint16_t blocked = m_engine.clientLinkBlockedPort.load(); blocked != 0 && m_control.online())
        report.fields["clientLink"] = {{"listening", false}, {"port", blocked}};
    // Whole seconds are reported, so a silence of 400 ms appears with silentSeconds 0.
    if (const uint64_t silentMs = m_engine.ServerSilentMs(); silentMs > 0 && m_control.online())
        report.fields["gameServer"] = {{"answering", false}, {"silentSeconds", silentMs / 1000}};
    if (m_control.online()) {
        // The start time must come from the same clock as NowMs for the difference to mean
        // anything. The text is capped at INT32_MAX before the cast, while the JSON field keeps
        // the full count.
        const uint64_t seconds = (m_engine.clock().NowMs() - m_control.onlineSinceMs()) / 1000;
        add("Uptime", "uptimeSeconds", SpanText(seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds)),
            seconds);
    } else {
        // The null keeps the key present while offline, so JSON readers can tell "not running"
        // from an uptime of 0.
        add("Uptime", "uptimeSeconds", "Not Running", nullptr);
    }
    const EngineCounters c = m_engine.Counters();
    count("Players", "players", c.players);
    count("Clean", "clean", c.clean);
    count("Bad", "bad", c.bad);
    count("Unscanned", "unscanned", c.unscanned);
    count("Players today", "playersToday", c.playersToday);
    count("Players total", "playersTotal", c.playersTotal);
    count("Cheaters today", "cheatersToday", c.cheatersToday);
    count("Cheaters total", "cheatersTotal", c.cheatersTotal);
    // Added sections run last, so they see the built-in lines and fields and can append to or
    // replace them.
    for (const auto& section : m_statusSections) section(report);
    return report;
}

int CommandInterpreter::StatusCommand(CommandCall& call) {
    StatusReport report = Status();
    for (const std::string& line : report.lines) call.Line(line);
    call.Json(std::move(report.fields));
    return COMMAND_DONE;
}

int CommandInterpreter::Quit(CommandCall& call) {
    if (call.context().source == CommandSource::Socket) {
        if (!m_quitOnSocket) {
            call.Line("quit is not taken on the control socket (CONTROLQUIT=0); stop the service with systemctl");
            return COMMAND_FAILED;
        }
        // In text mode this reaches the client before the stop begins. In JSON mode it is held
        // until Run sends the answer, so m_quit has to return for the client to get a reply.
        call.Line("stopping");
    }
    // Calling an empty std::function would throw, hence the test.
    if (m_quit) m_quit();
    return COMMAND_DONE;
}

}  // namespace qvr
