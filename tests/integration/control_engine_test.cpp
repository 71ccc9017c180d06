// Taking control, status polling, enforcement and the rotator of the engine,
// against mohaa-sim, on a clock that runs faster than real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "control_rig.h"
#include "stores/banned_player_store.h"

namespace qvr {
namespace {

using controltest::ControlRig;
using controltest::WAIT_MS;
using testsupport::WaitUntil;

// Runs a scanner engine against a simulated game server and checks its log, the rcon commands that
// reach the simulator, its counters and its player table. A test sets up options or players,
// starts the rig and calls Take, after which the engine's workers poll and act in the background
// while the test waits for their effects. Two time scales meet here: waits and Drain take real
// milliseconds, while log stamps, due times and Advance use the engine clock, so 300 ms of
// draining at the default speed of 4 covers 1.2 s of engine time. Table records are shared with
// the workers and are touched through WithTable, which holds the table's lease.
TEST(ControlTake, PasswordRightWrongAndNoReply) {
    struct Case {
        std::vector<std::string> options;
        const char* password;
        int result;
        const char* line;
    };
    const Case cases[] = {
        {{"--password", "pw"}, "pw", 0, "Game Server now under scanner control."},
        {{"--password", "pw"}, "wrong", -2, "RCON Password Incorrect"},
        {{"--password", "pw", "--short-form"}, "pw", 0, "Password ************* OK!."},
        {{"--password", "pw", "--short-form"}, "wrong", -2, "RCON Password Incorrect"},
        {{"--password", "pw", "--silent"}, "pw", -1, "Server Not Responding!!"},
        // Stalled while the announcement was resent, then answering every copy at once.
        {{"--password", "pw", "--stall", "150"}, "wrong", -2, "RCON Password Incorrect"},
    };
    for (const Case& c : cases) {
        // The third option, where there is one, tells apart cases that share a password, so a
        // failure in the last row is traced as "wrong --stall".
        SCOPED_TRACE(std::string(c.password) + (c.options.size() > 2 ? " " + c.options[2] : ""));
        ControlRig rig(20.0);
        rig.Start(c.options);
        EXPECT_EQ(rig.Take(c.password), c.result);
        EXPECT_GE(rig.WaitLog(c.line, 100), 0);
        // Index 0 means that this is the very first entry in the log, and the timeout of 0 looks
        // once, because Take has already returned.
        EXPECT_EQ(rig.WaitLog("Contacting Game Server....", 0), 0);
        EXPECT_EQ(rig.engine().underControl.load(), c.result == 0);
        EXPECT_EQ(rig.engine().enforcementActive.load(), c.result == 0);
    }
}

TEST(ControlPolling, PlayersAreTrackedAnnouncedAndFreed) {
    ControlRig rig;
    rig.Start();
    ASSERT_GE(rig.sim().Join("Early One", "10.0.0.1", 1001, "50"), 0);
    ASSERT_GE(rig.sim().Join("Early Two", "10.0.0.2", 1002, "60"), 0);
    // Both players join before control is taken. The counters below are read without waiting, so
    // the first status reply has to be fully processed by the time Take returns.
    ASSERT_EQ(rig.Take(), 0);
    // Players already there are counted but not announced.
    EXPECT_EQ(rig.engine().playerCount.load(), 2);
    EXPECT_EQ(rig.engine().playersToday.load(), 2);
    EXPECT_EQ(rig.engine().MapName(), "dm/mohdm1");
    EXPECT_EQ(rig.engine().ModLabel(), "Standard");

    // The quote and semicolons could end the say command and start another one on the server's
    // console. The announcement must therefore carry the name as Evilquit, while the log line
    // further down still shows it unchanged.
    int slot = rig.sim().Join("Evil\";quit;", "10.0.0.3", 1003, "70");
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say **QVR Scanner II [Logged] 'Evilquit' **"));
    EXPECT_TRUE(rig.sim().OutputLines("Logged] 'Early").empty());

    // A new name on the same connection keeps the record and its marks.
    rig.WithTable([&](auto& t) { t[slot].kickReason = KICK_FAILED_CHECK; });
    rig.WithTable([&](auto& t) { t[slot].scanResult = SCAN_BAD; });
    // Due an hour ahead in engine time, which is 15 real minutes at speed 4, so the kick cannot
    // fall due while the test is still using this slot.
    rig.WithTable([&](auto& t) { t[slot].kickDue = rig.clock().NowMs() + 3600000; });
    ASSERT_EQ(rig.sim().Send("rename #" + std::to_string(slot) + " Renamed"), 0);
    EXPECT_GE(rig.WaitLog("User  Evil\";quit; Changed name to Renamed"), 0);
    rig.WithTable([&](auto& t) {
        EXPECT_EQ(t[slot].kickReason, KICK_FAILED_CHECK);
        EXPECT_EQ(t[slot].name.str(), "Renamed");
    });

    // The same number from another port is a new player with fresh marks.
    int total = rig.engine().playersTotal.load();
    ASSERT_EQ(rig.sim().process().WriteLine("leave #" + std::to_string(slot)), 0);
    // The simulator has to hand out the same number again, otherwise the checks on t[slot] would
    // look at a different record and prove nothing about fresh marks.
    ASSERT_EQ(rig.sim().Join("Renamed", "10.0.0.3", 2003, "70"), slot);
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say **QVR Scanner II [Logged] 'Renamed' **"));
    EXPECT_TRUE(WaitUntil([&] { return rig.engine().playersTotal.load() == total + 1; }, WAIT_MS));
    rig.WithTable([&](auto& t) {
        EXPECT_EQ(t[slot].kickReason, KICK_NONE);
        EXPECT_EQ(t[slot].port, 2003);
    });

    // A leaving player (ZMBI) is no longer listed and its record is freed.
    ASSERT_EQ(rig.sim().Send("ping #" + std::to_string(slot) + " ZMBI"), 0);
    // Two remain because Early One and Early Two are still connected. The count is waited for
    // first, so the poll that dropped the player has been handled before the record is inspected.
    EXPECT_TRUE(WaitUntil([&] { return rig.engine().playerCount.load() == 2; }, WAIT_MS));
    rig.WithTable([&](auto& t) { EXPECT_FALSE(t[slot].inUse); });
}

TEST(ControlPolling, PlayersTodayCountsEachPlayerOnceADay) {
    ControlRig rig;
    rig.Start();
    ASSERT_GE(rig.sim().Join("Early One", "10.0.0.1", 1001, "50"), 0);
    const int two = rig.sim().Join("Early Two", "10.0.0.2", 1002, "60");
    ASSERT_GE(two, 0);
    ASSERT_EQ(rig.Take(), 0);
    // Reads today's count first and the overall total second; each expected pair below is in that
    // order.
    auto counts = [&] {
        return std::pair{rig.engine().playersToday.load(), rig.engine().playersTotal.load()};
    };
    EXPECT_EQ(counts(), std::pair(2, 2));

    // Stop and Start: the same players are met again, no new ones.
    rig.engine().StopWorkers();
    rig.engine().StartWorkers();
    ASSERT_EQ(rig.Take(), 0);
    EXPECT_EQ(counts(), std::pair(2, 2));

    // A reconnect from another port is the same player.
    ASSERT_EQ(rig.sim().process().WriteLine("leave #" + std::to_string(two)), 0);
    const int again = rig.sim().Join("Early Two", "10.0.0.2", 2002, "60");
    ASSERT_GE(again, 0);
    // Waits until the table shows the new port, so the reconnect has been taken in by a poll of
    // its own before the newcomer joins.
    EXPECT_TRUE(WaitUntil(
        [&] {
            bool taken = false;
            rig.WithTable([&](auto& t) { taken = t[again].port == 2002; });
            return taken;
        },
        WAIT_MS));
    ASSERT_GE(rig.sim().Join("Newcomer", "10.0.0.3", 1003, "60"), 0);
    EXPECT_TRUE(WaitUntil([&] { return rig.engine().playerCount.load() == 3; }, WAIT_MS));
    // Two early players and one newcomer make 3. Had the reconnect from port 2002 been counted,
    // both numbers would be 4.
    EXPECT_EQ(counts(), std::pair(3, 3));
}

TEST(ControlEnforcement, BannedPlayerIsKickedInTheFirstCycle) {
    ControlRig rig;
    rig.Start();
    // The ban and the join both come before Take, so the player is already banned when the engine
    // first sees the player list.
    EXPECT_TRUE(rig.engine().bannedPlayers().Ban("Banned Guy", 0, 60).ok());
    int slot = rig.sim().Join("Banned Guy", "10.0.0.9", 1009, "40");
    ASSERT_GE(slot, 0);
    ASSERT_EQ(rig.Take(), 0);
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: clientkick " + std::to_string(slot)));
    EXPECT_GE(rig.WaitLog("Trying to kick Banned Guy"), 0);
    EXPECT_GE(rig.WaitLog("Banned Guy has been kicked as he/she is banned from this server"), 0);
}

TEST(ControlEnforcement, NoClientWarningAndKickTiming) {
    ControlRig rig;
    // Settings go in before Start, because Start calls LoadNoClientKick and the engine would
    // otherwise run with the option off.
    ASSERT_TRUE(rig.settings().WriteSetting("NOCLIENTKICK", "1").ok());
    // The semicolon is there to be removed: the warning expected below ends in qvrx, since a
    // semicolon left in the say line could split it into two commands.
    ASSERT_TRUE(rig.settings().WriteSetting("CLIENTURL", "http://example.test/qvr;x").ok());
    rig.Start();
    ASSERT_EQ(rig.Take(), 0);
    ASSERT_TRUE(rig.engine().noClientKick.load());

    // A ping of 999 keeps the warning back.
    int slow = rig.sim().Join("Slow", "10.0.0.5", 1005, "999");
    ASSERT_GE(slow, 0);
    // Taken right after the join on the engine clock, the same clock that stamps the log entries,
    // so the two can be subtracted.
    uint64_t joined = rig.clock().NowMs();
    EXPECT_EQ(rig.WaitLog("Slow is not running the client!", 2500), -1);  // 10 s of engine time
    ASSERT_EQ(rig.sim().Send("ping Slow 50"), 0);
    int warned = rig.WaitLog("Slow is not running the client!");
    ASSERT_GE(warned, 0);
    // The first 10000 ms are the wait with the ping at 999, and the further 8000 ms show that the
    // warning does not follow at once when the ping drops to 50. Time spent at 999 does not count
    // towards the delay.
    EXPECT_GT(rig.Entry(warned).at - joined, 10000u + 8000u);
    EXPECT_TRUE(rig.sim().WaitForOutput(
        "rcon: say User Slow will be kicked for not running the qvr client. Please Download from "
        "http://example.test/qvrx"));
    int tried = rig.WaitLog("Trying to kick Slow");
    ASSERT_GE(tried, 0);
    // The grace time between warning and kick, in engine time: 4 to 8 s, which is 1 to 2 s of real
    // time at speed 4.
    uint64_t gap = rig.Entry(tried).at - rig.Entry(warned).at;
    EXPECT_GE(gap, 4000u);
    EXPECT_LT(gap, 8000u);
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: clientkick " + std::to_string(slow)));

    // Two players due in the same cycle are warned in two cycles, lower
    // number first.
    int a = rig.sim().Join("Alpha", "10.0.0.6", 1006, "50");
    int b = rig.sim().Join("Bravo", "10.0.0.7", 1007, "50");
    // A failed join gives a negative slot, so checking the smaller one covers both.
    ASSERT_GE(std::min(a, b), 0);
    const char* lower = a < b ? "Alpha" : "Bravo";
    const char* higher = a < b ? "Bravo" : "Alpha";
    int wa = rig.WaitLog(std::string(lower) + " is not running the client!");
    int wb = rig.WaitLog(std::string(higher) + " is not running the client!");
    ASSERT_GE(wa, 0);
    ASSERT_GE(wb, 0);
    // This check must stand beside the next one. Log stamps are unsigned, so with the warnings in
    // the wrong order the subtraction below would wrap to a huge value and still pass.
    EXPECT_LT(wa, wb);
    EXPECT_GE(rig.Entry(wb).at - rig.Entry(wa).at, 100u);
}

TEST(ControlEnforcement, FailedCheckIsWarnedOnceKickedOrWithdrawn) {
    ControlRig rig;
    rig.Start();
    int cheat = rig.sim().Join("Cheat", "10.0.0.5", 1005, "50");
    int fixed = rig.sim().Join("Fixed", "10.0.0.6", 1006, "50");
    ASSERT_EQ(rig.Take(), 0);
    uint64_t failedAt = rig.clock().NowMs();
    // All marks are set under one lease, so the enforcement worker sees both records either
    // untouched or complete, never a kick reason without its due time.
    rig.WithTable([&](auto& t) {
        for (int s : {cheat, fixed}) {
            PlayerRecord& r = t[s];
            r.clientLinked = true;
            r.scanResult = SCAN_BAD;
            r.kickReason = KICK_FAILED_CHECK;
            r.kickDue = failedAt + 5000;
        }
        t[cheat].invalidFilesWarning = true;
        // Found clean again before the kick fell due.
        t[fixed].scanResult = SCAN_CLEAN;
    });
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say QVRII - **Warning Cheat has files/pathes that are not valid on this "
                                        "server. Player is not clean!"));
    int tried = rig.WaitLog("Trying to kick Cheat");
    ASSERT_GE(tried, 0);
    EXPECT_GE(rig.Entry(tried).at - failedAt, 5000u);
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say User Cheat was kicked for failing to follow league rules"));
    // Counted after the kick, so the enforcement cycles between warning and kick have had their
    // chance to repeat the warning.
    EXPECT_EQ(rig.sim().OutputLines("has files/pathes").size(), 1u);
    // Fixed had the same due time as Cheat, so by now a kick that was not withdrawn would have
    // been due as well.
    EXPECT_EQ(rig.CountLog("Trying to kick Fixed"), 0u);
    rig.WithTable([&](auto& t) {
        EXPECT_EQ(t[fixed].kickReason, KICK_NONE);
        EXPECT_EQ(t[fixed].kickDue, DUE_NONE);
    });
}

TEST(ControlEnforcement, BroadcastsOnceAndEverySixtySeconds) {
    ControlRig rig;
    rig.Start();
    ASSERT_EQ(rig.Take(), 0);
    // An empty server is clean: said once; counts and banner in the first cycle.
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say QVR II - Server is now clean."));
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say QVR II - Players 0, Clean 0, Bad 0, Unscanned 0"));
    // The quoted address is the last argument the rig passes to SetConnection. One line is
    // expected, as the sixty seconds until a repeat have not passed.
    EXPECT_EQ(rig.sim().OutputLines("rcon: set sv_pure \"Powered By QVR Scanner @ 10.9.8.7 - 16777343\"").size(), 1u);

    // A player without client: the server is no longer clean.
    ASSERT_GE(rig.sim().Join("Newcomer", "10.0.0.5", 1005, "50"), 0);
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say QVR II - Not all players on server are clean."));
    // Jumps just past the sixty second period, so the counts, the clean state and the banner all
    // fall due again without a real wait.
    rig.clock().Advance(61000);
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say QVR II - Players 1, Clean 0, Bad 0, Unscanned 1"));
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say QVR II - Not all players on server are clean."));
    EXPECT_EQ(rig.sim().OutputLines("rcon: set sv_pure").size(), 2u);

    // The client finds the player clean: clean is said once more, and only once.
    rig.WithTable([](auto& t) {
        for (PlayerRecord& r : t)
            if (r.seen) {
                r.clientLinked = true;
                r.scanResult = SCAN_CLEAN;
                r.foundClean = true;
            }
    });
    EXPECT_TRUE(WaitUntil([&] { return rig.SimCount("Server is now clean.") == 2; }, WAIT_MS));
    // Gives the engine another 1.2 s of its own time in which a wrongly repeated line would show
    // up.
    rig.sim().Drain(300);
    EXPECT_EQ(rig.sim().OutputLines("Server is now clean.").size(), 2u);
    EXPECT_EQ(rig.sim().OutputLines("Not all players").size(), 2u);
}

// The fixed announcement is the engine's own: whichever host took control,
// it comes a whole period after the start and every period after that, and
// never once the server is released.
TEST(ControlAnnouncer, SaysTheAnnouncementEveryPeriodUnderControlOnly) {
    ControlRig rig;
    rig.Start();
    ASSERT_EQ(rig.Take(), 0);
    const std::string said = ANNOUNCEMENT;
    // Stops 20 s short of the period. The next step of 30 s then crosses it by about 10 s, which
    // brackets the moment of the first announcement.
    rig.clock().Advance(ANNOUNCE_PERIOD_MS - 20000);
    rig.sim().Drain(300);
    EXPECT_EQ(rig.SimCount(said), 0u);
    rig.clock().Advance(30000);
    EXPECT_TRUE(WaitUntil([&] { return rig.SimCount(said) == 1; }, WAIT_MS));
    rig.clock().Advance(ANNOUNCE_PERIOD_MS + 10000);
    EXPECT_TRUE(WaitUntil([&] { return rig.SimCount(said) == 2; }, WAIT_MS));

    rig.engine().AnnounceOffline();
    rig.engine().StopWorkers();
    EXPECT_FALSE(rig.engine().announcerActive.load());
    // Two whole periods pass with the workers stopped, so an announcer that was still running
    // would raise the count above 2.
    rig.clock().Advance(2 * ANNOUNCE_PERIOD_MS);
    rig.sim().Drain(300);
    EXPECT_EQ(rig.SimCount(said), 2u);
}

TEST(ControlRotator, SaysInOrderOnlyUnderControlAndStops) {
    ControlRig rig(40.0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.settings().WriteSetting("ROTLIST" + std::to_string(i), "msg " + std::to_string(i + 1)).ok());
    // ROTLIST3 is left unset, so this entry lies behind a gap. The list ends at the first empty
    // entry and the message must not be said.
    ASSERT_TRUE(rig.settings().WriteSetting("ROTLIST4", "never").ok());
    ASSERT_TRUE(rig.settings().WriteSetting("RotatorEnable", "1").ok());
    ASSERT_TRUE(rig.settings().WriteSetting("RotatorDelay", "0").ok());
    rig.Start();
    // Loads the messages before control is taken, so the silence checked next comes from the lack
    // of control and not from an empty list.
    rig.engine().LoadRotation();
    // Not under control: silent however long it waits (two intervals here).
    rig.sim().Drain(1600);
    EXPECT_TRUE(rig.sim().OutputLines("rcon: say msg").empty());

    ASSERT_EQ(rig.Take(), 0);
    // Five raw lines leave room for one resent copy and still give the four different turns needed
    // below.
    ASSERT_TRUE(WaitUntil([&] { return rig.SimCount("rcon: say msg") >= 5; }, 15000));
    std::vector<std::string> said;
    for (const auto& l : rig.sim().OutputLines("rcon: say msg"))
        if (said.empty() || said.back() != l) said.push_back(l);  // a resent say counts once
    ASSERT_GE(said.size(), 4u);
    // Four turns expect msg 1, 2, 3 and then 1 again, which shows the wrap to the start of the
    // list.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(said[i], "rcon: say msg " + std::to_string(i % 3 + 1));
    EXPECT_TRUE(rig.sim().OutputLines("never").empty());

    // Stop: every worker ends and the offline line is said.
    rig.engine().AnnounceOffline();
    rig.engine().StopWorkers();
    EXPECT_FALSE(rig.engine().rotatorActive.load());
    EXPECT_FALSE(rig.engine().enforcementActive.load());
    EXPECT_TRUE(rig.sim().WaitForOutput("rcon: say QVR Scanner 2.82 - Offline"));
    // Takes in status requests that were already on their way, so the count that follows is final
    // unless a worker is still polling.
    rig.sim().Drain(100);
    size_t polls = rig.sim().OutputLines("rcon: status").size();
    rig.sim().Drain(300);
    EXPECT_EQ(rig.sim().OutputLines("rcon: status").size(), polls);

    // Start after stop: polling, enforcement and the rotator run again.
    ASSERT_EQ(rig.Take(), 0);
    EXPECT_TRUE(rig.engine().rotatorActive.load());
    EXPECT_TRUE(WaitUntil([&] { return rig.SimCount("rcon: status") > polls + 2; }, WAIT_MS));
    EXPECT_TRUE(rig.engine().enforcementActive.load());
}

TEST(ControlRotator, RandomOrderWithOneMessageSaysIt) {
    ControlRig rig(40.0);
    ASSERT_TRUE(rig.settings().WriteSetting("ROTLIST0", "only").ok());
    ASSERT_TRUE(rig.settings().WriteSetting("RotatorEnable", "1").ok());
    ASSERT_TRUE(rig.settings().WriteSetting("RotatorDelay", "0").ok());
    ASSERT_TRUE(rig.settings().WriteSetting("RotatorRand", "1").ok());
    rig.Start();
    ASSERT_EQ(rig.Take(), 0);
    // With a single message there is no other one to pick, so the random choice must accept the
    // same message again instead of waiting for a different one.
    EXPECT_TRUE(WaitUntil([&] { return rig.SimCount("rcon: say only") >= 2; }, 10000));
}

}  // namespace
}  // namespace qvr
