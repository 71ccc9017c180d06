// NoticeEvent: one thing the league's channel hears about - a cheater caught,
// a ban made, changed or lifted, a kick, the scanner going online or offline,
// the game server falling silent or answering again - as plain texts owned by
// the notices, so the queue holds nothing of the engine's. NoticeTopics is the
// operator's choice of what is sent (the setting WEBHOOKEVENTS).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace qvr {

enum class NoticeKind : uint8_t {
    CheatFiles,       // a file report held invalid files: names
    CheatSettings,    // a settings report named forbidden settings: names
    BanAdded,         // a new ban: duration, actor
    BanChanged,       // an existing ban got a new end: duration, actor
    BanRemoved,       // a ban was lifted: actor
    PlayerKicked,     // a kick carried out: reason
    ScannerOnline,    // control of the server taken
    ScannerOffline,   // the scanner stopped watching the server
    ServerSilent,     // no answer from the server for over a minute: duration
    ServerAnswering,  // the server answers again: duration of the silence
    NoticesDropped,   // the queue was full: dropped (made by the queue itself)
};

struct NoticeEvent {
    NoticeKind kind = NoticeKind::ScannerOnline;
    std::time_t when = 0;  // wall-clock time of the event
    std::string server;    // the server label (SERVERLABEL)
    // The player's name as the game server or the client gave it: outside
    // input, any bytes. Empty for the events that concern no player.
    std::string name;
    uint32_t address = 0;            // the player's IPv4 address, network order; 0 when unknown
    std::string reason;              // PlayerKicked: why, in words
    std::vector<std::string> names;  // CheatFiles, CheatSettings: the file or setting names
    // BanAdded, BanChanged: how long the ban runs from now ("1 Day 0 Secs",
    // "Banned Forever"); ServerSilent, ServerAnswering: how long the server has
    // been silent.
    std::string duration;
    std::string actor;     // bans: who made the change ("window", "stdin", a control user)
    uint32_t dropped = 0;  // NoticesDropped: how many notices were dropped
};

// The choices of WEBHOOKEVENTS: each notice kind but NoticesDropped belongs to
// one (NoticesDropped is always sent).
enum class NoticeTopic : uint8_t {
    Cheaters,  // CheatFiles, CheatSettings
    Bans,      // BanAdded, BanChanged, BanRemoved
    Kicks,     // PlayerKicked
    Online,    // ScannerOnline, ScannerOffline
    Server,    // ServerSilent, ServerAnswering
};
inline constexpr int NOTICE_TOPIC_COUNT = 5;

class NoticeTopics {
public:
    constexpr NoticeTopics() = default;
    static constexpr NoticeTopics None() { return NoticeTopics(); }
    static constexpr NoticeTopics All() { return NoticeTopics((1u << NOTICE_TOPIC_COUNT) - 1); }
    // Every topic but kicks: what an operator who never chose gets.
    static constexpr NoticeTopics Default() { return All().Without(NoticeTopic::Kicks); }

    constexpr bool Has(NoticeTopic t) const { return (m_bits & Bit(t)) != 0; }
    constexpr NoticeTopics With(NoticeTopic t) const { return NoticeTopics(m_bits | Bit(t)); }
    constexpr NoticeTopics Without(NoticeTopic t) const { return NoticeTopics(m_bits & ~Bit(t)); }
    constexpr bool operator==(const NoticeTopics&) const = default;

private:
    constexpr explicit NoticeTopics(unsigned bits) : m_bits(static_cast<uint8_t>(bits)) {}
    static constexpr unsigned Bit(NoticeTopic t) { return 1u << static_cast<unsigned>(t); }
    uint8_t m_bits = 0;
};

// True when a notice of this kind is sent under the chosen topics.
bool NoticeChosen(NoticeKind kind, NoticeTopics topics);

// The word of a topic in WEBHOOKEVENTS: "cheaters", "bans", "kicks", "online",
// "server".
const char* NoticeTopicWord(NoticeTopic topic);

inline constexpr int NOTICE_TOPICS_OK = 0;
inline constexpr int NOTICE_TOPICS_UNKNOWN = -1;  // a word that names no topic (ignored)

// Reads WEBHOOKEVENTS: a comma list of topic words, letter case and blanks
// around the words ignored; "all" stands for every topic and "none" for no
// topic; an empty or blank text is the default (every topic but kicks).
// *out gets the topics of the known words even when some are unknown; those
// go, comma-separated, to *unknown (when given). NOTICE_TOPICS_OK, or
// NOTICE_TOPICS_UNKNOWN when some word named nothing.
int ParseNoticeTopics(std::string_view text, NoticeTopics* out, std::string* unknown = nullptr);

// The topics as WEBHOOKEVENTS stores them: the words in topic order joined by
// commas, or "none".
std::string NoticeTopicsText(NoticeTopics topics);

}  // namespace qvr
