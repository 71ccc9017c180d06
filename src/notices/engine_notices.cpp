// The engine's and the ban list's events as notices.
#include "notices/engine_notices.h"

#include "engine/scanner_engine.h"
#include "eventlog/event_log.h"
#include "settings/settings_store.h"
#include "stores/store_clock.h"

namespace qvr {
namespace {

const char* KickReason(KickCause cause) {
    switch (cause) {
        case KickCause::Banned: return "Banned";
        case KickCause::InvalidFiles: return "Invalid files";
        case KickCause::ForbiddenSettings: return "Forbidden settings";
        case KickCause::NoClient: return "No client";
        case KickCause::Operator: return "Operator's kick";
    }
    // A cause outside the listed ones still gets a non-empty text, because DiscordMessageBody
    // leaves out a field whose value is empty.
    return "Kicked";
}

// The prefix tells a control socket user apart from other kinds of actor, whose text is passed on
// as it is.
std::string ActorText(const BanActor& actor) {
    if (actor.kind == BanActorKind::SocketUser) return "control socket: " + actor.Text();
    return actor.Text();
}

// Whole seconds, rounded down and capped at INT32_MAX: 61999 ms gives 61. The comparison is made
// on the 64-bit quotient, before the cast could cut it.
int32_t SilentSeconds(uint64_t ms) { return ms / 1000 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms / 1000); }

}  // namespace

// Builds the notice in a local and moves it to *out only at the end, so *out is untouched when the
// result is false.
bool NoticeOfEngineEvent(const EngineEvent& e, const std::string& server, NoticeEvent* out) {
    NoticeEvent n;
    n.when = e.when;
    n.server = server;
    n.name = e.name;
    n.address = e.address;
    switch (e.kind) {
        case EngineEventKind::PlayerJoined:
        case EngineEventKind::ScreenshotReceived: return false;
        case EngineEventKind::PlayerKicked:
            n.kind = NoticeKind::PlayerKicked;
            n.reason = KickReason(e.kickCause);
            break;
        case EngineEventKind::CheatFound:
            // Every cheat kind other than InvalidFiles is reported as forbidden settings, so a new
            // CheatKind would need its own case here.
            n.kind = e.cheat == CheatKind::InvalidFiles ? NoticeKind::CheatFiles : NoticeKind::CheatSettings;
            n.names = e.names;
            break;
        case EngineEventKind::ScannerOnline: n.kind = NoticeKind::ScannerOnline; break;
        case EngineEventKind::ScannerOffline: n.kind = NoticeKind::ScannerOffline; break;
        case EngineEventKind::ServerSilent:
        case EngineEventKind::ServerAnswering:
            n.kind = e.kind == EngineEventKind::ServerSilent ? NoticeKind::ServerSilent : NoticeKind::ServerAnswering;
            n.duration = SpanText(SilentSeconds(e.silentMs));
            break;
    }
    *out = std::move(n);
    return true;
}

bool NoticeOfBanChange(const BanChangeEvent& c, const std::string& server, NoticeEvent* out) {
    if (c.actor.Remote()) return false;
    const BanRecord& record = c.record();
    NoticeEvent n;
    // c.at counts from STORE_CLOCK_EPOCH, while NoticeEvent::when is a time_t, hence the shift.
    // RemainingText below takes c.at unshifted, alongside record.end.
    n.when = static_cast<std::time_t>(c.at) + STORE_CLOCK_EPOCH;
    n.server = server;
    n.name = record.name.str();
    n.address = record.address;
    n.actor = ActorText(c.actor);
    // Unban is tested first, so c.added only decides between a new and a changed ban for the other
    // actions.
    n.kind = c.action == BanAction::Unban ? NoticeKind::BanRemoved
             : c.added                    ? NoticeKind::BanAdded
                                          : NoticeKind::BanChanged;
    if (c.action != BanAction::Unban) n.duration = RemainingText(record.end, c.at);
    *out = std::move(n);
    return true;
}

EngineNotices::EngineNotices(ScannerEngine& engine, EventLog& log, NoticeOptions options)
    : m_engine(engine), m_log(log), m_options(options) {}

EngineNotices::~EngineNotices() {
    // Without a worker no listener was ever registered, and both ids still hold their initial 0.
    if (!m_worker) return;
    m_engine.RemoveEventListener(m_engineListener);
    m_engine.bannedPlayers().RemoveListener(m_banListener);
    m_worker->Stop();
}

void EngineNotices::ApplySettings(const SettingsStore& settings) {
    Apply(settings.ReadWebhookAddress(), settings.ReadSetting("WEBHOOKEVENTS"));
}

void EngineNotices::Apply(std::string_view address, std::string_view events) {
    // Only the first non-empty address gets past this block's early return. Once the worker
    // exists, an empty address goes on to Configure and the listeners stay registered.
    if (!m_worker) {
        if (address.empty()) return;
        m_worker = std::make_unique<NoticeWorker>([this](const std::string& line) { m_log.LogText(line); }, m_options);
        NoticeWorker* worker = m_worker.get();
        ScannerEngine* engine = &m_engine;
        // The listeners hold the raw worker pointer. It stays valid because m_worker is never
        // replaced, and the destructor removes both listeners before the worker is destroyed. The
        // server label is read anew for each event.
        m_engineListener = m_engine.AddEventListener([worker, engine](const EngineEvent& e) {
            NoticeEvent n;
            if (NoticeOfEngineEvent(e, engine->ServerLabel(), &n)) worker->Post(std::move(n));
        });
        m_banListener = m_engine.bannedPlayers().AddListener([worker, engine](const BanChangeEvent& c) {
            NoticeEvent n;
            if (NoticeOfBanChange(c, engine->ServerLabel(), &n)) worker->Post(std::move(n));
        });
    }
    // The worker logs an address it refuses and sends nothing to it.
    (void)m_worker->Configure(address, events);
}

}  // namespace qvr
