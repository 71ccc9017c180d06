// Notice kinds and their topics; the WEBHOOKEVENTS form.
#include "notices/notice_event.h"

#include "common/text.h"

namespace qvr {
namespace {

// The order here is the order of the words in NoticeTopicsText, so changing it changes the stored
// form of the setting.
constexpr NoticeTopic TOPICS[NOTICE_TOPIC_COUNT] = {NoticeTopic::Cheaters, NoticeTopic::Bans, NoticeTopic::Kicks,
                                                   NoticeTopic::Online, NoticeTopic::Server};

// Strips spaces and tabs only, not line ends. The result is a view into the caller's text and
// lives no longer than it.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool NoticeChosen(NoticeKind kind, NoticeTopics topics) {
    switch (kind) {
        case NoticeKind::CheatFiles:
        case NoticeKind::CheatSettings:
            return topics.Has(NoticeTopic::Cheaters);
        case NoticeKind::BanAdded:
        case NoticeKind::BanChanged:
        case NoticeKind::BanRemoved:
            return topics.Has(NoticeTopic::Bans);
        case NoticeKind::PlayerKicked:
            return topics.Has(NoticeTopic::Kicks);
        case NoticeKind::ScannerOnline:
        case NoticeKind::ScannerOffline:
            return topics.Has(NoticeTopic::Online);
        case NoticeKind::ServerSilent:
        case NoticeKind::ServerAnswering:
            return topics.Has(NoticeTopic::Server);
        case NoticeKind::NoticesDropped:
            return true;
    }
    // Reached only by a value outside the enum, which is not sent.
    return false;
}

const char* NoticeTopicWord(NoticeTopic topic) {
    switch (topic) {
        case NoticeTopic::Cheaters: return "cheaters";
        case NoticeTopic::Bans: return "bans";
        case NoticeTopic::Kicks: return "kicks";
        case NoticeTopic::Online: return "online";
        case NoticeTopic::Server: return "server";
    }
    return "";
}

int ParseNoticeTopics(std::string_view text, NoticeTopics* out, std::string* unknown) {
    if (unknown) unknown->clear();
    // Blank text must be caught before the loop, which would skip the empty word and end with no
    // topics instead of the default.
    if (TrimBlanks(text).empty()) {
        *out = NoticeTopics::Default();
        return NOTICE_TOPICS_OK;
    }
    // Starts from no topics, not from the default: "foo" alone yields an empty set and
    // NOTICE_TOPICS_UNKNOWN.
    NoticeTopics topics;
    int rc = NOTICE_TOPICS_OK;
    while (true) {
        size_t comma = text.find(',');
        // Without a further comma, find gives npos and substr takes the rest, so the last word
        // needs no special case.
        std::string_view word = TrimBlanks(text.substr(0, comma));
        // Words only ever add topics. "none" adds nothing and takes nothing away, so "all,none"
        // still means all, and repeated words do no harm.
        if (EqualsNoCase(word, "all")) {
            topics = NoticeTopics::All();
        } else if (!word.empty() && !EqualsNoCase(word, "none")) {
            bool known = false;
            for (NoticeTopic t : TOPICS) {
                if (EqualsNoCase(word, NoticeTopicWord(t))) {
                    topics = topics.With(t);
                    known = true;
                }
            }
            // "bans,foo,bar" sets Bans, collects "foo,bar" in *unknown and goes on reading; one
            // bad word does not spoil the list.
            if (!known) {
                rc = NOTICE_TOPICS_UNKNOWN;
                if (unknown) {
                    if (!unknown->empty()) unknown->push_back(',');
                    unknown->append(word);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    *out = topics;
    return rc;
}

std::string NoticeTopicsText(NoticeTopics topics) {
    std::string text;
    for (NoticeTopic t : TOPICS) {
        if (!topics.Has(t)) continue;
        if (!text.empty()) text.push_back(',');
        text += NoticeTopicWord(t);
    }
    // An empty set has to be written as "none", since ParseNoticeTopics would read an empty text
    // back as the default.
    return text.empty() ? "none" : text;
}

}  // namespace qvr
