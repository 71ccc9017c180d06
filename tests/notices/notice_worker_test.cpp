// The notices worker against a stand-in webhook on 127.0.0.1: what is posted,
// rate limits, retries, refusal, a webhook that never answers, floods, the
// drain at exit, and log lines that never hold the address.
#include "notices/notice_worker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "notices/discord_message.h"
#include "notices/webhook_address.h"
#include "platform/socket.h"
#include "support/http_stub.h"
#include "support/manual_clock.h"
#include "support/wait_until.h"

namespace qvr {
namespace {

using testsupport::HttpAnswer;
using testsupport::HttpRequest;
using testsupport::HttpStub;
using testsupport::ManualClock;
using testsupport::WaitUntil;

// TearDown looks for this text in the logged lines, so an address used in a test has to contain
// it, or the word SECRET, for a leak to be noticed.
constexpr const char* TOKEN = "stub-Secret-Token_42";  // in every stub address
// An upper limit only: the waits end as soon as their condition holds, so a large value costs time
// just when a test fails.
constexpr int WAIT_MS = 10000;

// Retries and the drain are short so that the tests run quickly. The request timeout is long on
// purpose: at 20 seconds against a drain of 300 ms, a quick stop can only come from the drain. The
// longest rate wait, 3 seconds, is above every wait the stub asks for.
NoticeOptions FastOptions() {
    NoticeOptions o;
    o.timeouts.connectMs = 1000;
    o.timeouts.requestMs = 20000;
    o.retryFirstMs = 40;
    o.retryMaxMs = 100;
    o.attempts = 3;
    o.rateWaitMaxMs = 3000;
    o.drainMs = 300;
    return o;
}

// The number in the name lets a test tell from the received body which notice it was.
NoticeEvent Kick(int n) {
    NoticeEvent e;
    e.kind = NoticeKind::PlayerKicked;
    e.when = 1797602709;
    e.server = "Test Server";
    e.name = "Player" + std::to_string(n);
    e.reason = "No client";
    return e;
}

// Gives each test its own stub server and collects what the worker logs. Start creates the worker,
// and TearDown ends it and then searches every collected line, so the check on secrets covers all
// the tests that use Start.
class NoticeWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(stub.Listening()); }

    // Every line the workers of a test logged: none may hold the token.
    void TearDown() override {
        // The worker goes first so that the lines it logs while stopping are searched too. It also
        // must not outlive m_lines and its lock, which its log callback uses and which, being
        // declared later, are destroyed earlier.
        worker.reset();
        for (const std::string& line : Lines()) {
            EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        }
    }

    // Points a new worker at the stub and replaces any earlier one. The reference returned is good
    // until the next Start or TearDown.
    NoticeWorker& Start(NoticeOptions options = FastOptions(), const std::string& events = "all") {
        worker = std::make_unique<NoticeWorker>(
            [this](const std::string& line) {
                // Lines can come from the worker's own thread while the test reads them.
                std::lock_guard<std::mutex> hold(m_linesLock);
                m_lines.push_back(line);
            },
            options);
        EXPECT_EQ(worker->Configure(stub.Address(), events), WEBHOOK_ADDRESS_OK);
        return *worker;
    }

    // Returns a copy made under the lock, so callers can go through it while more lines arrive.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(m_linesLock);
        return m_lines;
    }
    size_t LinesWith(const std::string& text) {
        size_t n = 0;
        for (const std::string& l : Lines()) n += l.find(text) != std::string::npos;
        return n;
    }

    // Names the notice a request carried. Notices without a Player field, such as the drop notice,
    // are told by their description instead. A missing list of fields reads as null, over which
    // the loop simply does not run.
    static std::string PlayerOf(const HttpRequest& r) {
        nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
        for (const auto& f : body["embeds"][0]["fields"])
            if (f["name"] == "Player") return f["value"];
        return body["embeds"][0].value("description", "");
    }

    // Declared before the worker, as is the clock, so both are still there when the worker is
    // destroyed.
    HttpStub stub;
    ManualClock clock;  // for the tests that give it to their worker
    std::unique_ptr<NoticeWorker> worker;

private:
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};

// The stub records the requests in order, so one run shows the choice of topics, the form of the
// HTTP request and the order of sending.
TEST_F(NoticeWorkerTest, EachChosenNoticeIsOneJsonPost) {
    NoticeWorker& w = Start(FastOptions(), "cheaters,bans,online");
    NoticeEvent cheat = Kick(1);
    cheat.kind = NoticeKind::CheatFiles;
    cheat.names = {"main/zzz_wall.pk3"};
    NoticeEvent ban = Kick(2);
    ban.kind = NoticeKind::BanAdded;
    ban.duration = "1 Day 0 Secs";
    ban.actor = "window";
    NoticeEvent offline;
    offline.kind = NoticeKind::ScannerOffline;
    offline.server = "Test Server";
    offline.when = 1797602709;

    w.Post(Kick(0));  // kicks are not chosen
    w.Post(cheat);
    w.Post(ban);
    w.Post(offline);
    ASSERT_TRUE(stub.WaitForRequests(3, WAIT_MS));
    // Gives an unwanted fourth request time to arrive; without the pause, the count below could
    // pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<HttpRequest> got = stub.Requests();
    ASSERT_EQ(got.size(), 3u);
    const NoticeEvent* sent[] = {&cheat, &ban, &offline};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].method, "POST");
        // The request has to carry the full address with its token, while the log line checked at
        // the end shows the same address with the token masked.
        EXPECT_EQ(got[i].target, "/api/webhooks/123456789/stub-Secret-Token_42");
        EXPECT_EQ(got[i].Header("Content-Type"), "application/json");
        // A request with an Expect header would make the client wait for the server's go-ahead
        // before it sends the body.
        EXPECT_EQ(got[i].Header("Expect"), "");
        EXPECT_EQ(got[i].body, DiscordMessageBody(*sent[i])) << "in the order posted";
    }
    EXPECT_EQ(w.Counts().sent, 3u);
    EXPECT_EQ(LinesWith("Webhook - notices to http://127.0.0.1:" + std::to_string(stub.Port()) +
                        "/api/webhooks/123456789/**** (cheaters,bans,online)"),
              1u);
}

// Runs on a clock that moves only when the test advances it, so the exact length of each wait can
// be checked without sleeping.
TEST_F(NoticeWorkerTest, RateLimitsAreWaitedOutBeforeTheNextSend) {
    struct Case {
        const char* what;
        HttpAnswer first;
        uint64_t waitMs;
        bool resent;  // the first notice is sent again (429) rather than the next one
    };
    // The times in the answers are in seconds and can be fractions, while the worker waits in
    // milliseconds: 0.4 becomes 400.
    HttpAnswer byBody = HttpAnswer::Status(429, R"({"message":"You are being rate limited.","retry_after":0.4,"global":false})");
    HttpAnswer byHeader = HttpAnswer::Status(429, "{}");
    byHeader.headers = {{"Retry-After", "1"}};
    HttpAnswer byReset = HttpAnswer::Status(429, "not json");
    byReset.headers = {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "0.3"}};
    // A success can ask for a wait as well: with no requests remaining in the window, the next
    // send has to wait for its reset, although this notice has arrived and is not sent again.
    HttpAnswer windowUsed = HttpAnswer::Status(204);
    windowUsed.headers = {{"X-RateLimit-Limit", "5"}, {"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset-After", "0.35"}};
    const std::vector<Case> cases = {
        {"retry_after in the body", byBody, 400, true},
        {"Retry-After header", byHeader, 1000, true},
        {"X-RateLimit-Reset-After on a 429", byReset, 300, true},
        {"a used-up window on success", windowUsed, 350, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own server, clock and worker, so a wait left over from one case cannot
        // delay the next. The worker is declared last and so is destroyed first.
        HttpStub local;
        ManualClock time;
        NoticeOptions o = FastOptions();
        o.clock = &time;
        NoticeWorker w([](const std::string&) {}, o);
        ASSERT_EQ(w.Configure(local.Address(), "all"), WEBHOOK_ADDRESS_OK);
        // Queued before the first Post, since the worker may send at once. Requests after this one
        // get the stub's default answer.
        local.Queue({c.first});
        w.Post(Kick(1));
        w.Post(Kick(2));
        // The worker waits the answer's time on its clock, and sends nothing
        // more until that time has come.
        const uint64_t t0 = time.NowMs();
        EXPECT_EQ(time.NextWait(), t0 + c.waitMs);
        EXPECT_EQ(local.Count(), 1u);
        time.Advance(c.waitMs);
        // After a 429 there are three requests: the refused one, the same notice again, and the
        // second notice. After a success there are only two.
        ASSERT_TRUE(local.WaitForRequests(c.resent ? 3 : 2, WAIT_MS));
        const std::vector<HttpRequest> got = local.Requests();
        EXPECT_EQ(PlayerOf(got[1]), c.resent ? "Player1" : "Player2");
        if (c.resent) {
            EXPECT_EQ(PlayerOf(got[2]), "Player2");
        }
    }
}

TEST_F(NoticeWorkerTest, ServerErrorsAreRetriedWithAGrowingDelayThenDropped) {
    // Stays in force for every request until it is set again, so each try of the first notice
    // fails.
    stub.SetDefault(HttpAnswer::Status(503));
    NoticeOptions o = FastOptions();
    o.clock = &clock;
    NoticeWorker& w = Start(o);
    w.Post(Kick(1));
    // 40 ms after the first try, then 80: the delay doubles; nothing is
    // sent again before it is over.
    const uint64_t t0 = clock.NowMs();
    EXPECT_EQ(clock.NextWait(), t0 + 40);
    EXPECT_EQ(stub.Count(), 1u);
    clock.Advance(40);
    // Passing the first wait's end asks for the wait after it, which is due at t0 + 120.
    EXPECT_EQ(clock.NextWait(t0 + 40), t0 + 40 + 80) << "the delay doubles";
    EXPECT_EQ(stub.Count(), 2u);
    clock.Advance(80);
    // The third try uses up the attempts that FastOptions allows, so the notice is given up
    // without another wait.
    ASSERT_TRUE(WaitUntil([&] { return w.Counts().failed == 1; }, WAIT_MS));
    EXPECT_EQ(stub.Count(), 3u) << "attempts";
    // One line for the notice, not one for each of its three tries.
    EXPECT_EQ(LinesWith("Webhook - a notice could not be sent (HTTP 503) and was dropped"), 1u);

    // The next notice is tried afresh and goes once the webhook is back.
    stub.SetDefault(HttpAnswer::Status(204));
    w.Post(Kick(2));
    ASSERT_TRUE(WaitUntil([&] { return w.Counts().sent == 1; }, WAIT_MS));
    EXPECT_EQ(PlayerOf(stub.Requests().back()), "Player2");
}

// Uses the real clock: with the delays of FastOptions, the three tries are only 40 and then 80 ms
// apart.
TEST_F(NoticeWorkerTest, NoConnectionIsRetriedThenDroppedWithALogLine) {
    uint16_t closedPort = 0;
    {
        // Opened and closed again just to learn a port number that nobody is listening on.
        HttpStub gone;
        closedPort = gone.Port();
    }
    // Written from the log callback and read by the test, so it is atomic; it is declared before
    // the worker because the callback refers to it.
    std::atomic<int> dropLines{0};
    NoticeWorker w(
        [&](const std::string& line) {
            // This worker is not the fixture's, so TearDown never sees its lines and the check has
            // to be made here.
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
            if (line.find("could not be sent") != std::string::npos) ++dropLines;
        },
        FastOptions());
    ASSERT_EQ(w.Configure("http://127.0.0.1:" + std::to_string(closedPort) + "/api/webhooks/9/SECRET", "all"),
              WEBHOOK_ADDRESS_OK);
    w.Post(Kick(1));
    ASSERT_TRUE(WaitUntil([&] { return w.Counts().failed == 1; }, WAIT_MS));
    EXPECT_EQ(dropLines.load(), 1);
}

TEST_F(NoticeWorkerTest, ARefusalLogsOnceAndStopsUntilTheAddressChanges) {
    // Only the first request gets the 404. If the worker went on sending, later requests would be
    // answered normally and show up in the count.
    stub.Queue({HttpAnswer::Status(404, R"({"message": "Unknown Webhook", "code": 10015})")});
    NoticeWorker& w = Start();
    for (int i = 0; i < 5; ++i) w.Post(Kick(i));
    ASSERT_TRUE(WaitUntil([&] { return w.Counts().refused; }, WAIT_MS));
    w.Post(Kick(10));
    EXPECT_EQ(w.Configure(stub.Address(), "all"), WEBHOOK_ADDRESS_OK);  // the same address: still refused
    w.Post(Kick(11));
    // Gives a request that should not be made time to reach the stub.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stub.Count(), 1u);
    // The notices that were waiting behind the refused one are let go, not kept for a later
    // address.
    EXPECT_EQ(w.Counts().queued, 0u);
    EXPECT_EQ(LinesWith("Webhook - the webhook answered HTTP 404; no notices are sent until WEBHOOKURL changes"), 1u);

    // Any change of address lifts the refusal. The new token still contains TOKEN, so TearDown
    // would find it in a log line as well.
    EXPECT_EQ(w.Configure(stub.Address("/api/webhooks/2/stub-Secret-Token_42-new"), "all"), WEBHOOK_ADDRESS_OK);
    w.Post(Kick(12));
    ASSERT_TRUE(stub.WaitForRequests(2, WAIT_MS));
    // The second request is the notice posted after the change, which shows that nothing from
    // before it was held back.
    EXPECT_EQ(PlayerOf(stub.Requests()[1]), "Player12");
    EXPECT_FALSE(w.Counts().refused);
}

// Holds the worker in a transfer that never ends, then checks that posting, overflow and stopping
// do not depend on it.
TEST_F(NoticeWorkerTest, AWebhookThatNeverAnswersNeverHoldsUpAPoster) {
    stub.SetDefault(HttpAnswer::Never());
    NoticeWorker& w = Start();
    w.Post(Kick(0));
    ASSERT_TRUE(stub.WaitForRequests(1, WAIT_MS));  // the worker now waits on that answer

    // The posters go on while the worker is stuck: the queue keeps 1000 and
    // counts the rest as dropped.
    std::thread poster([&] {
        for (int i = 1; i <= 2000; ++i) w.Post(Kick(i));
    });
    poster.join();
    NoticeCounts c = w.Counts();
    // The notice being sent has already left the queue, so all 1000 places are free for the 2000
    // posts and the other 1000 are counted as overflow.
    EXPECT_EQ(c.queued, NOTICE_QUEUE_CAPACITY);
    EXPECT_EQ(c.overflowed, 1000u);

    // The stop gives up the transfer and the queue at the end of the drain,
    // long before the request timeout.
    const uint64_t before = MonotonicMs();
    w.Stop();
    // The drain is 300 ms and the request timeout 20 seconds, so anything under 10 seconds shows
    // that the stop did not wait for the request to time out.
    EXPECT_LT(MonotonicMs() - before, 10000u);
    // The 1000 waiting notices and the one in transfer. Those dropped by the full queue are not
    // part of this count.
    EXPECT_EQ(LinesWith("Webhook - 1001 notices not sent at exit"), 1u);
    w.Post(Kick(3000));  // after the stop: let go
    EXPECT_EQ(stub.Count(), 1u);
}

TEST_F(NoticeWorkerTest, AFloodStaysBoundedAndOneDropNoticeFollows) {
    NoticeOptions o = FastOptions();
    o.capacity = 50;
    HttpAnswer slow = HttpAnswer::Status(204);
    // Keeps the worker busy with the first notice while the next 120 are posted. If it could take
    // some in between, the number dropped would differ from run to run.
    slow.delayMs = 300;
    stub.Queue({slow});
    NoticeWorker& w = Start(o);
    w.Post(Kick(0));
    ASSERT_TRUE(stub.WaitForRequests(1, WAIT_MS));
    // With room for 50, notices 1 to 70 are dropped and 71 to 120 stay.
    for (int i = 1; i <= 120; ++i) w.Post(Kick(i));
    EXPECT_EQ(w.Counts().queued, 50u);

    // The 52 are the first notice, the drop notice and the 50 that were kept; the drop notice
    // counts as sent like any other.
    ASSERT_TRUE(WaitUntil([&] { return w.Counts().sent == 52; }, WAIT_MS));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<HttpRequest> got = stub.Requests();
    ASSERT_EQ(got.size(), 52u);
    EXPECT_EQ(PlayerOf(got[0]), "Player0");
    EXPECT_EQ(PlayerOf(got[1]), "70 notices dropped") << "where the dropped ones would have been";
    EXPECT_EQ(PlayerOf(got[2]), "Player71") << "the oldest were dropped";
    EXPECT_EQ(PlayerOf(got[51]), "Player120");
}

TEST_F(NoticeWorkerTest, StopSendsWhatIsQueuedWithinTheDrain) {
    NoticeWorker& w = Start();
    for (int i = 0; i < 20; ++i) w.Post(Kick(i));
    // Returns only when the queue is empty or the drain is over, so the count can be checked at
    // once without waiting.
    w.Stop();
    EXPECT_EQ(stub.Count(), 20u);
    EXPECT_EQ(LinesWith("not sent at exit"), 0u);
}

// Changes the settings four times and checks what is logged for each, with the token masked even
// when the address is refused.
TEST_F(NoticeWorkerTest, RefusedAndChangedAddressesAreLoggedMasked) {
    NoticeWorker& w = Start();
    EXPECT_EQ(w.Configure("", "all"), WEBHOOK_ADDRESS_EMPTY);
    EXPECT_EQ(w.Configure("http://hooks.example/api/webhooks/77/SECRETTOKEN", "kicks,joins"), WEBHOOK_ADDRESS_NOT_HTTPS);
    // A refused address does not leave the earlier one in use, so this notice goes nowhere and the
    // stub's count stays at 0.
    w.Post(Kick(1));
    // The secret stands both in the path and in the query, and neither may be logged. No notice is
    // posted after this call, so the test sends nothing to the real service.
    EXPECT_EQ(w.Configure("https://discord.com/api/webhooks/1/SECRET?x=SECRET", "all"), WEBHOOK_ADDRESS_OK);
    EXPECT_EQ(LinesWith("Webhook - WEBHOOKEVENTS: \"joins\" names no notice and is ignored"), 1u);
    EXPECT_EQ(LinesWith("Webhook - address http://hooks.example/api/webhooks/77/**** refused: only https://"), 1u);
    EXPECT_EQ(LinesWith("Webhook - notices off"), 1u);
    EXPECT_EQ(LinesWith("Webhook - notices to https://discord.com/api/webhooks/1/****"), 1u);
    EXPECT_EQ(stub.Count(), 0u);
}

}  // namespace
}  // namespace qvr
