// Faults found by the soak run, each against mohaa-sim: a stop while every
// client session ends at once must not say the whole roster on the server.
#include <gtest/gtest.h>

#include <string>

#include "control_rig.h"

namespace qvr::controltest {
namespace {

// Every session's end frees its player's record, so the enforcement worker's
// last poll during a stop meets the whole roster as newly seen. Saying a
// notice for each of them held the stop for 600 ms per player (more than 30 s
// for a full server) after the offline line had been said.
TEST(StopUnderLoad, RecordsFreedByEndingSessionsAreNotAnnouncedDuringTheStop) {
    // Real time, and replies 300 ms late, so the stop can be made to fall
    // inside a poll: between its request and the reply.
    ControlRig rig(1.0);
    rig.Start({"--password", "pw", "--delay", "300"});
    constexpr int PLAYERS = 12;
    for (int i = 0; i < PLAYERS; ++i)
        ASSERT_GE(rig.sim().Join("Player " + std::to_string(i), "127.0.0.1", 27000 + i, "50"), 0);
    ASSERT_EQ(rig.Take(), 0);
    ASSERT_EQ(rig.engine().playerCount.load(), PLAYERS);

    rig.sim().Drain();
    ASSERT_TRUE(rig.sim().WaitForOutput("rcon: status"));
    // What the sessions' ends do to the table, with the stop begun.
    {
        PlayerTableLease table = rig.engine().LeaseTable();
        rig.engine().running = false;
        for (PlayerRecord& r : table) {
            r.seen = false;
            r.inUse = false;
            r.clientLinked = false;
            r.address = 0;
        }
    }
    rig.engine().StopWorkers();
    rig.sim().Drain();
    EXPECT_TRUE(rig.sim().OutputLines("[Logged]").empty());
}

}  // namespace
}  // namespace qvr::controltest
