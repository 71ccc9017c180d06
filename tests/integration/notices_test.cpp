// Webhook notices with the engine against mohaa-sim: a webhook that never
// answers holds up neither the status polls nor a ban and its kick.
#include <gtest/gtest.h>

#include "control_rig.h"
#include "notices/engine_notices.h"
#include "platform/socket.h"
#include "stores/banned_player_store.h"
#include "support/http_stub.h"

namespace qvr {
namespace {

using controltest::ControlRig;
using controltest::WAIT_MS;
using testsupport::HttpAnswer;
using testsupport::HttpStub;
using testsupport::WaitUntil;

TEST(Notices, AWebhookThatNeverAnswersHoldsUpNeitherPollsNorBans) {
    HttpStub stub;
    ASSERT_TRUE(stub.Listening());
    stub.SetDefault(HttpAnswer::Never());
    ControlRig rig;
    rig.Start();
    NoticeOptions options;
    options.timeouts.requestMs = 120000;  // the transfer stays stuck for the whole test
    options.drainMs = 200;
    EngineNotices notices(rig.engine(), rig.log(), options);  // goes before the engine
    notices.Apply(stub.Address(), "all");
    uint32_t address = 0;
    ASSERT_TRUE(platform::ParseAddress("10.0.0.1", &address));
    ASSERT_GE(rig.sim().Join("Present", "10.0.0.1", 1001, "999"), 0);
    ASSERT_EQ(rig.Take(), 0);

    // The online notice is the worker's first request, and it never comes back.
    ASSERT_TRUE(stub.WaitForRequests(1, WAIT_MS));
    const int polls = rig.engine().pollCount;
    EXPECT_TRUE(rig.engine().bannedPlayers().Ban("Present", address, 60, BanKind::ByName, BanActor::Window()).ok());
    EXPECT_GE(rig.WaitLog("Present has been kicked as he/she is banned from this server"), 0);
    EXPECT_TRUE(WaitUntil([&] { return rig.engine().pollCount >= polls + 5; }, WAIT_MS));

    EXPECT_EQ(stub.Count(), 1u) << "the webhook still holds the online notice";
    EXPECT_EQ(notices.Worker()->Counts().queued, 2u) << "the ban and the kick wait their turn";
}

}  // namespace
}  // namespace qvr
