// Engine events and ban-list changes as notices: which make one, and what it
// carries.
#include "notices/engine_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/socket.h"
#include "stores/store_clock.h"

namespace qvr {
namespace {

// The engine's events, the ban records and the notices all carry an address as a number, so the
// tests write it dotted and compare the numbers.
uint32_t Ip(const char* dotted) {
    uint32_t a = 0;
    EXPECT_TRUE(platform::ParseAddress(dotted, &a));
    return a;
}

// Each case changes a copy of one base event, so what differs between the cases is only the kind
// and the members named in its lambda.
TEST(EngineNoticesTest, EngineEventsBecomeNotices) {
    // The player is filled in for the server and scanner events too, because the loop below
    // expects name and address to be copied whatever the kind.
    EngineEvent base;
    base.when = 1797602709;
    base.name = "Bob";
    base.address = Ip("10.0.0.12");
    base.slot = 3;
    base.port = 27002;

    struct Case {
        EngineEvent event;
        NoticeKind kind;
        const char* reason;
        const char* duration;
    };
    // Works on a copy of base, so no case sees another's changes. The auto parameter lets each
    // case pass a lambda of its own type.
    auto with = [&](EngineEventKind kind, auto change) {
        EngineEvent e = base;
        e.kind = kind;
        change(e);
        return e;
    };
    const auto none = [](EngineEvent&) {};
    // The silence is given in milliseconds and told in whole units: 65400 ms is 65 seconds and
    // becomes "1 Min 5 Secs", the 400 ms being dropped, and 180000 ms becomes "3 Mins 0 Secs".
    const std::vector<Case> cases = {
        {with(EngineEventKind::PlayerKicked, [](EngineEvent& e) { e.kickCause = KickCause::Banned; }),
         NoticeKind::PlayerKicked, "Banned", ""},
        {with(EngineEventKind::PlayerKicked, [](EngineEvent& e) { e.kickCause = KickCause::NoClient; }),
         NoticeKind::PlayerKicked, "No client", ""},
        {with(EngineEventKind::PlayerKicked, [](EngineEvent& e) { e.kickCause = KickCause::Operator; }),
         NoticeKind::PlayerKicked, "Operator's kick", ""},
        {with(EngineEventKind::CheatFound, [](EngineEvent& e) { e.names = {"a.pk3", "b.pk3"}; }),
         NoticeKind::CheatFiles, "", ""},
        {with(EngineEventKind::CheatFound,
              [](EngineEvent& e) {
                  // A CheatFound event is about files unless this is set, as the case before it
                  // shows. The names then hold settings instead of file names.
                  e.cheat = CheatKind::ForbiddenSettings;
                  e.names = {"r_picmip"};
              }),
         NoticeKind::CheatSettings, "", ""},
        {with(EngineEventKind::ScannerOnline, none), NoticeKind::ScannerOnline, "", ""},
        {with(EngineEventKind::ScannerOffline, none), NoticeKind::ScannerOffline, "", ""},
        {with(EngineEventKind::ServerSilent, [](EngineEvent& e) { e.silentMs = 65400; }), NoticeKind::ServerSilent,
         "", "1 Min 5 Secs"},
        {with(EngineEventKind::ServerAnswering, [](EngineEvent& e) { e.silentMs = 180000; }),
         NoticeKind::ServerAnswering, "", "3 Mins 0 Secs"},
    };
    for (const Case& c : cases) {
        NoticeEvent n;
        ASSERT_TRUE(NoticeOfEngineEvent(c.event, "Label", &n));
        EXPECT_EQ(n.kind, c.kind);
        // The server's name is not part of an engine event; it comes from the label that the
        // caller passes.
        EXPECT_EQ(n.server, "Label");
        EXPECT_EQ(n.when, c.event.when);
        EXPECT_EQ(n.name, "Bob");
        EXPECT_EQ(n.address, Ip("10.0.0.12"));
        EXPECT_EQ(n.reason, c.reason);
        EXPECT_EQ(n.duration, c.duration);
        EXPECT_EQ(n.names, c.event.names);
    }
    NoticeEvent n;
    EXPECT_FALSE(NoticeOfEngineEvent(with(EngineEventKind::PlayerJoined, none), "Label", &n)) << "joins are not told";
}

// Checks which notice each ban action turns into, how its maker is written, and how the times of
// the ban list become a length and a clock time.
TEST(EngineNoticesTest, BanChangesBecomeNoticesWithWhoAndHowLong) {
    constexpr uint32_t NOW = 757000000;  // StoreClock seconds
    BanRecord bob;
    bob.name = "Bob";
    bob.address = Ip("10.0.0.12");
    bob.start = NOW;
    // The length told is the time from the change to this end: 86400 seconds, or "1 Day 0 Secs".
    bob.end = NOW + 86400;

    struct Case {
        BanAction action;
        bool added;
        BanActor actor;
        NoticeKind notice;
        const char* actorText;
        const char* duration;
    };
    // A Ban action is BanAdded or BanChanged depending on the added flag, while SetEnd counts as a
    // change. Lifting a ban tells no length, even though the record still holds an end.
    const std::vector<Case> cases = {
        {BanAction::Ban, true, BanActor::Window(), NoticeKind::BanAdded, "window", "1 Day 0 Secs"},
        {BanAction::Ban, true, BanActor::Stdin(), NoticeKind::BanAdded, "stdin", "1 Day 0 Secs"},
        {BanAction::Ban, false, BanActor::SocketUser("alice"), NoticeKind::BanChanged, "control socket: alice",
         "1 Day 0 Secs"},
        {BanAction::SetEnd, false, BanActor::Window(), NoticeKind::BanChanged, "window", "1 Day 0 Secs"},
        {BanAction::Unban, false, BanActor::Stdin(), NoticeKind::BanRemoved, "stdin", ""},
    };
    for (const Case& c : cases) {
        BanChangeEvent change;
        change.action = c.action;
        change.added = c.added;
        // Both sides hold the same record, so the expected name and address are the same whether a
        // notice is made from the state before the change or from the one after it.
        change.before = bob;
        change.after = bob;
        change.actor = c.actor;
        change.at = NOW;
        NoticeEvent n;
        ASSERT_TRUE(NoticeOfBanChange(change, "Label", &n));
        EXPECT_EQ(n.kind, c.notice);
        EXPECT_EQ(n.name, "Bob");
        EXPECT_EQ(n.address, Ip("10.0.0.12"));
        EXPECT_EQ(n.actor, c.actorText);
        EXPECT_EQ(n.duration, c.duration);
        // The ban list counts its seconds from a later start than Unix time does, and the epoch
        // constant bridges the two. Casting first makes the sum a time_t and not a 32-bit one.
        EXPECT_EQ(n.when, static_cast<std::time_t>(NOW) + STORE_CLOCK_EPOCH);
    }

    BanChangeEvent forever;
    forever.after = bob;
    // An end this far off, more than 31 years, is told as a ban without end. The sum, 1756999999,
    // still fits in 32 bits.
    forever.after.end = NOW + 999999999;
    forever.at = NOW;
    NoticeEvent n;
    ASSERT_TRUE(NoticeOfBanChange(forever, "Label", &n));
    EXPECT_EQ(n.duration, "Banned Forever");

    BanChangeEvent remote = forever;
    // Only the actor differs from the change that has just made a notice, so the refusal can only
    // be due to the league. Otherwise one ban would be told once by each server that receives it.
    remote.actor = BanActor::League("East 1", "bob-admin");
    EXPECT_FALSE(NoticeOfBanChange(remote, "Label", &n)) << "the server that made it tells it";
}

}  // namespace
}  // namespace qvr
