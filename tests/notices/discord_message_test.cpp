// The Discord form of notices: the body of each kind, and outside text that
// arrives inert whatever bytes it holds.
#include "notices/discord_message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace qvr {
namespace {

using Json = nlohmann::json;

constexpr std::time_t T = 1797602709;  // 2026-12-18 14:05:09 UTC

// Gives the address in the numeric form that a NoticeEvent carries. The check is an EXPECT because
// a gtest ASSERT can only be used in a function that returns void.
uint32_t Ip(const char* dotted) {
    uint32_t a = 0;
    EXPECT_TRUE(platform::ParseAddress(dotted, &a));
    return a;
}

// The parts shared by every kind. The name, address, lists and texts stay at their defaults, which
// is what lets the tests see fields being left out.
NoticeEvent Event(NoticeKind kind) {
    NoticeEvent e;
    e.kind = kind;
    e.when = T;
    e.server = "Demo Server";
    return e;
}

NoticeEvent PlayerEvent(NoticeKind kind, std::string name = "Bob") {
    NoticeEvent e = Event(kind);
    e.name = std::move(name);
    e.address = Ip("10.0.0.12");
    return e;
}

// With exceptions turned off, a body that is not JSON parses to a discarded value, so the test
// fails with the raw text shown instead of stopping on a throw.
Json Body(const NoticeEvent& e) {
    Json j = Json::parse(DiscordMessageBody(e), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << DiscordMessageBody(e);
    return j;
}

// Returns a reference into body, so the caller must keep the parsed message in a variable for as
// long as the embed is used.
const Json& Embed(const Json& body) { return body.at("embeds").at(0); }

// The fields of the embed as name -> value.
std::map<std::string, std::string> Fields(const Json& body) {
    std::map<std::string, std::string> out;
    const Json& embed = Embed(body);
    // An embed without fields is a legal message, and at() would throw on it.
    if (!embed.contains("fields")) return out;
    for (const Json& f : embed.at("fields")) {
        EXPECT_FALSE(f.at("value").get<std::string>().empty()) << "Discord refuses an empty field";
        out[f.at("name").get<std::string>()] = f.at("value").get<std::string>();
    }
    return out;
}

// Builds one event of each kind and compares title, description, time and the whole set of fields,
// so a field too many fails just as a missing one does.
TEST(DiscordMessage, EachKindHasItsTitleFieldsAndTime) {
    NoticeEvent files = PlayerEvent(NoticeKind::CheatFiles);
    files.names = {"main/zzz_wall.pk3", "main/aimbot.pk3"};
    NoticeEvent settings = PlayerEvent(NoticeKind::CheatSettings);
    settings.names = {"r_picmip", "cg_3rd_person"};
    NoticeEvent banned = PlayerEvent(NoticeKind::BanAdded);
    banned.duration = "1 Day 0 Secs";
    banned.actor = "window";
    NoticeEvent changed = PlayerEvent(NoticeKind::BanChanged);
    changed.duration = "Banned Forever";
    changed.actor = "alice";
    NoticeEvent lifted = PlayerEvent(NoticeKind::BanRemoved);
    lifted.actor = "stdin";
    NoticeEvent kicked = PlayerEvent(NoticeKind::PlayerKicked);
    kicked.reason = "Invalid files";
    NoticeEvent silent = Event(NoticeKind::ServerSilent);
    silent.duration = "1 Min 5 Secs";
    NoticeEvent answering = Event(NoticeKind::ServerAnswering);
    answering.duration = "3 Mins 0 Secs";
    NoticeEvent dropped = Event(NoticeKind::NoticesDropped);
    dropped.dropped = 37;

    struct Case {
        NoticeEvent event;
        const char* title;
        std::map<std::string, std::string> fields;
        const char* description;  // "" when the kind has none
    };
    const std::map<std::string, std::string> bob = {
        {"Server", "Demo Server"}, {"Player", "Bob"}, {"Address", "10.0.0.12"}};
    // insert leaves keys that are already present alone, so a case's own entry would win over
    // Bob's entry of the same name.
    auto with = [&](std::map<std::string, std::string> more) {
        more.insert(bob.begin(), bob.end());
        return more;
    };
    // The expected texts are escaped: each punctuation mark in a file or setting name has a
    // backslash before it, so r_picmip is shown as r\_picmip. Several names share one field, one
    // to a line.
    const std::vector<Case> cases = {
        {files, "Cheater: invalid files", with({{"Invalid files", "main\\/zzz\\_wall\\.pk3\nmain\\/aimbot\\.pk3"}}), ""},
        {settings, "Cheater: forbidden settings", with({{"Forbidden settings", "r\\_picmip\ncg\\_3rd\\_person"}}), ""},
        {banned, "Player banned", with({{"Duration", "1 Day 0 Secs"}, {"By", "window"}}), ""},
        {changed, "Ban changed", with({{"Duration", "Banned Forever"}, {"By", "alice"}}), ""},
        {lifted, "Ban lifted", with({{"By", "stdin"}}), ""},
        {kicked, "Player kicked", with({{"Reason", "Invalid files"}}), ""},
        {Event(NoticeKind::ScannerOnline), "Scanner online", {{"Server", "Demo Server"}},
         "The scanner has taken control of the server."},
        {Event(NoticeKind::ScannerOffline), "Scanner offline", {{"Server", "Demo Server"}},
         "The scanner has stopped watching the server."},
        {silent, "Server not answering", {{"Server", "Demo Server"}},
         "The game server has not answered for 1 Min 5 Secs."},
        {answering, "Server answering again", {{"Server", "Demo Server"}},
         "The game server answers again after 3 Mins 0 Secs of silence."},
        {dropped, "Notices dropped", {{"Server", "Demo Server"}}, "37 notices dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Json body = Body(c.event);
        // With an empty parse list Discord notifies nobody, whatever mentions the text seems to
        // hold. This works apart from the escaping, so either one would do if the other failed.
        EXPECT_EQ(body.at("allowed_mentions"), Json::parse(R"({"parse": []})"));
        ASSERT_EQ(body.at("embeds").size(), 1u);
        EXPECT_FALSE(body.contains("content"));
        const Json& embed = Embed(body);
        EXPECT_EQ(embed.at("title"), c.title);
        // value() gives "" when the key is absent, so this one check serves the kinds with a
        // description and those without.
        EXPECT_EQ(embed.value("description", ""), c.description);
        EXPECT_EQ(embed.at("timestamp"), "2026-12-18T14:05:09Z");
        // Discord takes the colour as a whole number, not as a "#rrggbb" string.
        EXPECT_TRUE(embed.at("color").is_number_unsigned());
        EXPECT_EQ(Fields(body), c.fields);
    }
}

// Covers the two ways a part can be absent: a list that holds nothing but empty names, and members
// that were never set or were cleared.
TEST(DiscordMessage, AbsentPartsLeaveNoEmptyField) {
    NoticeEvent nameless = PlayerEvent(NoticeKind::CheatFiles);
    // The list itself is not empty, so a check of its size alone would let a field with no text
    // through.
    nameless.names = {"", ""};
    EXPECT_EQ(Fields(Body(nameless)).count("Invalid files"), 0u);

    NoticeEvent e = Event(NoticeKind::BanAdded);
    e.server.clear();
    e.name = "Ghost";  // banned by name while away: no address, no actor given
    e.duration = "1 Day 0 Secs";
    // A time of 0 means no time is known. Sent as it is, it would show the notice as being from
    // 1970.
    e.when = 0;
    Json body = Body(e);
    // The comparison covers the whole map, so it also shows that no Server, Address or By field
    // was made.
    EXPECT_EQ(Fields(body), (std::map<std::string, std::string>{{"Player", "Ghost"}, {"Duration", "1 Day 0 Secs"}}));
    EXPECT_FALSE(Embed(body).contains("timestamp"));
}

// Sends each name through the Player field of a kick and compares it with the exact text that has
// to arrive.
TEST(DiscordMessage, HostileNamesArriveInert) {
    struct Case {
        std::string name;
        std::string shown;  // the field value: escaped, valid UTF-8
    };
    // Three rules meet here. ASCII punctuation gets a backslash, and control bytes become U+FFFD.
    // A name that is not valid UTF-8 as a whole is read byte by byte as Windows-1252, so E9
    // becomes C3 A9. A literal is split before "break" and "byte" because the b would otherwise be
    // read as one more digit of the hex escape.
    const std::vector<Case> cases = {
        {"@everyone", "\\@everyone"},
        {"@here <@123456789> <@&42> <#7>", "\\@here \\<\\@123456789\\> \\<\\@\\&42\\> \\<\\#7\\>"},
        {"**bold** __u__ ~~s~~ ||spoiler||", "\\*\\*bold\\*\\* \\_\\_u\\_\\_ \\~\\~s\\~\\~ \\|\\|spoiler\\|\\|"},
        {"`code` ```block```", "\\`code\\` \\`\\`\\`block\\`\\`\\`"},
        {"# Head", "\\# Head"},
        {"> quote", "\\> quote"},
        {"[click](https://evil.example/x)", "\\[click\\]\\(https\\:\\/\\/evil\\.example\\/x\\)"},
        {"\"quoted\" \\ back", "\\\"quoted\\\" \\\\ back"},
        {"^1Red^7Guy", "\\^1Red\\^7Guy"},
        {"line\nbreak\r\ttab\x1b[31m", "line\xEF\xBF\xBD" "break\xEF\xBF\xBD\xEF\xBF\xBDtab\xEF\xBF\xBD\\[31m"},
        {std::string("nul\0byte", 8), "nul\xEF\xBF\xBD" "byte"},
        // Windows-1252 bytes: e-acute, euro, an undefined byte, a lone continuation byte.
        {"J\xE9r\xF4me \x80 \x81 \xBF", "J\xC3\xA9r\xC3\xB4me \xE2\x82\xAC \xEF\xBF\xBD \xC2\xBF"},
        // Broken UTF-8: a cut sequence, an overlong slash, a surrogate.
        {"\xE2\x82 \xC0\xAF \xED\xA0\x80", "\xC3\xA2\xE2\x80\x9A \xC3\x80\xC2\xAF \xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"ok \xC3\xA9 \xF0\x9F\x98\x80", "ok \xC3\xA9 \xF0\x9F\x98\x80"},  // valid UTF-8 stays
        {"   ", "\\\"   \\\""},                                          // blank: shown between quotes
        // Bidirectional controls (RLO, LRI, PDI, RLM, ALM) would show the rest of a name reversed.
        {"a\xE2\x80\xAEgpj.exe", "a\xEF\xBF\xBDgpj\\.exe"},
        {"\xE2\x81\xA6x\xE2\x81\xA9 \xE2\x80\x8F \xD8\x9C", "\xEF\xBF\xBDx\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // A kick puts the name in one field next to a fixed reason, so any change elsewhere in the
        // message could only come from the name.
        NoticeEvent e = PlayerEvent(NoticeKind::PlayerKicked, c.name);
        e.reason = "Banned";
        const std::string raw = DiscordMessageBody(e);
        Json body = Json::parse(raw, nullptr, false);
        ASSERT_FALSE(body.is_discarded()) << raw;
        // Fields() reads the parsed JSON, so the backslashes seen here are the ones meant for
        // Discord; those that JSON itself needs are already gone.
        EXPECT_EQ(Fields(body).at("Player"), c.shown);
        EXPECT_EQ(body.at("allowed_mentions").at("parse"), Json::array());
        EXPECT_EQ(Embed(body).at("title"), "Player kicked") << "the name never reaches the title";
        EXPECT_EQ(body.at("embeds").size(), 1u) << "the name cannot add to the message";
    }
}

TEST(DiscordMessage, LongTextsAreCutOnWholeCharacters) {
    // 300 escaped characters (600 bytes) are cut to the budget, after a whole
    // escaped character, with an ellipsis.
    std::string cut = InertText(std::string(300, '*'));
    // The limit counts bytes, and the ellipsis, which takes three of them, has to fit inside it.
    EXPECT_LE(cut.size(), NOTICE_TEXT_MAX);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    // Nothing but backslashes and asterisks is left before the ellipsis, which makes the check for
    // an even length below meaningful: each shown character is a pair of bytes.
    EXPECT_EQ(cut.substr(0, cut.size() - 3).find_first_not_of("\\*"), std::string::npos);
    EXPECT_EQ((cut.size() - 3) % 2, 0u) << "no backslash is left without its character";
    // The text is 102 bytes against a limit of 101. The ellipsis needs 3, which leaves 98 for the
    // text, so the two-byte character at the end goes as a whole.
    EXPECT_EQ(InertText(std::string(100, 'a') + "\xC3\xA9", 101), std::string(98, 'a') + "\xE2\x80\xA6");
    EXPECT_EQ(InertText(std::string(100, 'a'), 100), std::string(100, 'a')) << "a text that fits is whole";

    NoticeEvent e = PlayerEvent(NoticeKind::CheatFiles);
    // Each name takes at least 35 bytes once escaped, so 150 of them come to more than 5000, far
    // more than one field may hold.
    for (int i = 0; i < 150; ++i) e.names.push_back("main/invalid_file_number_" + std::to_string(i) + ".pk3");
    const std::string list = Fields(Body(e)).at("Invalid files");
    EXPECT_LE(list.size(), NOTICE_LIST_MAX);
    // Each shown name ends in a newline and the closing line has none, so the newlines count the
    // names. With 25 shown, the text has to end in "and 125 more".
    const size_t shown = static_cast<size_t>(std::count(list.begin(), list.end(), '\n'));
    EXPECT_NE(list.find("\xE2\x80\xA6 and " + std::to_string(150 - shown) + " more"), std::string::npos) << list;
    // Discord allows 6000 characters of text over the embeds of a message. The whole JSON body is
    // held to that figure here, which is stricter.
    EXPECT_LE(DiscordMessageBody(e).size(), 6000u);
}

}  // namespace
}  // namespace qvr
