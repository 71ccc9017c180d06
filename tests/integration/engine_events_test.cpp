// The engine's events and its local history against mohaa-sim: joins, kicks
// with their causes, cheats, online and offline, a silent server; visits
// counted once per connection. Listeners take the table lock and the store
// lock themselves, which only works while the engine calls them outside both.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_rig.h"
#include "platform/socket.h"
#include "stores/banned_player_store.h"
#include "stores/offender_store.h"
#include "stores/player_database.h"

namespace qvr {
namespace {

using controltest::ControlRig;
using controltest::WAIT_MS;
using testsupport::WaitUntil;

// What a listener saw, in order. Declared before the rig, so it outlives the engine.
struct EventRecorder {
    std::mutex lock;
    std::vector<EngineEvent> events;

    // Listens on the rig's engine; each call also takes the table lock and
    // the store lock, as a listener may.
    void Listen(ScannerEngine& engine) {
        engine.AddEventListener([this, &engine](const EngineEvent& e) {
            {
                PlayerTableLease table = engine.LeaseTable();
                (void)engine.bannedPlayers().Count();
            }
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(e);
        });
    }
    std::vector<EngineEvent> Copy() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    // "kind name" for each event, kicks with their cause.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (const EngineEvent& e : Copy()) {
            switch (e.kind) {
                case EngineEventKind::PlayerJoined: out.push_back("joined " + e.name); break;
                case EngineEventKind::PlayerKicked:
                    out.push_back("kicked " + e.name + " " + std::to_string(static_cast<int>(e.kickCause)));
                    break;
                case EngineEventKind::CheatFound: out.push_back("cheat " + e.name); break;
                case EngineEventKind::ScannerOnline: out.push_back("online"); break;
                case EngineEventKind::ScannerOffline: out.push_back("offline"); break;
                case EngineEventKind::ServerSilent: out.push_back("silent"); break;
                case EngineEventKind::ServerAnswering: out.push_back("answering"); break;
                case EngineEventKind::ScreenshotReceived: out.push_back("screenshot " + e.name); break;
            }
        }
        return out;
    }
    bool Has(const std::string& line) {
        auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

uint32_t Ip(const char* dotted) {
    uint32_t a = 0;
    EXPECT_TRUE(platform::ParseAddress(dotted, &a));
    return a;
}

std::string Kicked(const char* name, KickCause cause) {
    return std::string("kicked ") + name + " " + std::to_string(static_cast<int>(cause));
}

TEST(EngineEvents, JoinsKicksAndOnlineOfflineComeOnceInOrder) {
    EventRecorder recorder;
    std::atomic<int> banEvents{0};
    ControlRig rig;
    ASSERT_TRUE(rig.settings().WriteSetting("NOCLIENTKICK", "1").ok());
    rig.Start();
    recorder.Listen(rig.engine());
    // A ban listener that takes the table lock while the polls ask the store under it.
    rig.engine().bannedPlayers().AddListener([&](const BanChangeEvent&) {
        PlayerTableLease table = rig.engine().LeaseTable();
        (void)rig.engine().bannedPlayers().Count();
        ++banEvents;
    });
    EXPECT_TRUE(rig.engine().bannedPlayers().Ban("Banned Guy", 0, 60).ok());
    ASSERT_GE(rig.sim().Join("Present", "10.0.0.1", 1001, "999"), 0);  // 999: never warned for no client
    ASSERT_GE(rig.sim().Join("Banned Guy", "10.0.0.2", 1002, "50"), 0);
    ASSERT_EQ(rig.Take(), 0);

    ASSERT_TRUE(WaitUntil([&] { return recorder.Has(Kicked("Banned Guy", KickCause::Banned)); }, WAIT_MS));
    (void)rig.engine().ScheduleKick(Ip("10.0.0.1"), "Present", DUE_AT_ONCE);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has(Kicked("Present", KickCause::Operator)); }, WAIT_MS));
    ASSERT_GE(rig.sim().Join("Late", "10.0.0.3", 1003, "50"), 0);
    // No client: warned 8 s after joining, kicked 4 s later.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has(Kicked("Late", KickCause::NoClient)); }, WAIT_MS));
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(rig.engine().bannedPlayers().Ban("Nobody", 0, 60).ok());  // beside the polls

    rig.engine().StopWorkers();
    rig.engine().AnnounceOffline();
    rig.engine().AnnounceOffline();  // a second offline line is no second event

    const std::vector<std::string> expected = {
        "joined Present", "joined Banned Guy", "online",  Kicked("Banned Guy", KickCause::Banned),
        Kicked("Present", KickCause::Operator), "joined Late", Kicked("Late", KickCause::NoClient), "offline"};
    EXPECT_EQ(recorder.Lines(), expected);
    EXPECT_EQ(banEvents, 51);
    const auto events = recorder.Copy();
    EXPECT_EQ(events[1].address, Ip("10.0.0.2"));
    EXPECT_EQ(events[1].port, 1002);
    EXPECT_GT(events[1].when, 0);
}

TEST(EngineEvents, ASilentServerIsReportedOnceAndSoIsItsReturn) {
    EventRecorder recorder;
    ControlRig rig(20.0);
    rig.Start();
    recorder.Listen(rig.engine());
    ASSERT_EQ(rig.Take(), 0);
    const size_t logged = rig.CountLog("");
    ASSERT_EQ(rig.sim().Send("silent on"), 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("silent"); }, 15000));
    ASSERT_EQ(rig.sim().Send("silent off"), 0);
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has("answering"); }, 15000));
    rig.engine().StopWorkers();

    const std::vector<std::string> expected = {"online", "silent", "answering"};
    EXPECT_EQ(recorder.Lines(), expected);
    const auto events = recorder.Copy();
    EXPECT_GT(events[1].silentMs, SERVER_SILENT_MS);
    EXPECT_GE(events[2].silentMs, events[1].silentMs);
    EXPECT_EQ(rig.CountLog(""), logged);  // nothing new in the operator's log
}

TEST(EngineEvents, VisitsCountOncePerConnectionAndCheatsAreRecorded) {
    EventRecorder recorder;
    ControlRig rig;
    rig.Start();
    rig.engine().LoadHistory();
    recorder.Listen(rig.engine());
    const int slot = rig.sim().Join("Visitor", "10.0.0.4", 1004, "50");
    ASSERT_GE(slot, 0);
    ASSERT_EQ(rig.Take(), 0);
    auto visits = [&] {
        for (const PlayerEntry& e : rig.engine().playerDatabase().Entries())
            if (e.name.view() == "Visitor") return e.visits;
        return 0u;
    };
    EXPECT_EQ(visits(), 1u);
    EXPECT_EQ(rig.engine().playersTotal.load(), 1);

    // The client link's session end frees the record; the next poll takes it
    // again for the same connection: no new visit.
    const uint32_t address = Ip("10.0.0.4");
    rig.WithTable([&](auto& t) {
        PlayerRecord& r = t[slot];
        r.seen = false;
        r.inUse = false;
        r.address = 0;
    });
    ASSERT_TRUE(WaitUntil([&] {
        bool back = false;
        rig.WithTable([&](auto& t) { back = t[slot].inUse; });
        return back;
    }, WAIT_MS));
    EXPECT_EQ(visits(), 1u);

    // Gone and back, even on the same address and port: a new visit.
    ASSERT_EQ(rig.sim().Send("leave Visitor"), 0);
    ASSERT_TRUE(WaitUntil([&] { return rig.engine().playerCount.load() == 0; }, WAIT_MS));
    ASSERT_EQ(rig.sim().Join("Visitor", "10.0.0.4", 1004, "50"), slot);
    ASSERT_TRUE(WaitUntil([&] { return visits() == 2u; }, WAIT_MS));
    EXPECT_EQ(rig.engine().playersTotal.load(), 1);  // still one player

    // A failed settings check: recorded, and the kick says what for.
    rig.engine().ReportCheat(slot, address, 1004, "Visitor", CheatKind::ForbiddenSettings, {"nofog", "r_picmip"});
    const auto offenders = rig.engine().offenders().Snapshot();
    ASSERT_EQ(offenders.size(), 1u);
    EXPECT_EQ(offenders[0].offendingFiles.view(), "nofog, r_picmip");
    rig.WithTable([&](auto& t) {
        PlayerRecord& r = t[slot];
        EXPECT_EQ(r.failedChecks, FAILED_SETTINGS_CHECK);
        r.scanResult = SCAN_BAD;
        r.kickReason = KICK_FAILED_CHECK;
        r.kickDue = DUE_AT_ONCE;
    });
    ASSERT_TRUE(WaitUntil([&] { return recorder.Has(Kicked("Visitor", KickCause::ForbiddenSettings)); }, WAIT_MS));
    rig.engine().StopWorkers();

    const std::vector<std::string> expected = {"joined Visitor", "online", "joined Visitor", "cheat Visitor",
                                               Kicked("Visitor", KickCause::ForbiddenSettings)};
    EXPECT_EQ(recorder.Lines(), expected);
    const EngineEvent cheat = recorder.Copy()[3];
    EXPECT_EQ(cheat.cheat, CheatKind::ForbiddenSettings);
    EXPECT_EQ(cheat.names, (std::vector<std::string>{"nofog", "r_picmip"}));
    EXPECT_EQ(cheat.address, address);
}

}  // namespace
}  // namespace qvr
