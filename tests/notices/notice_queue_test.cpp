// WEBHOOKEVENTS, and the bounded queue with its one drop notice.
#include "notices/notice_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvr {
namespace {

// Checks the parser against each form of the setting, then the way back from a set of topics to
// text.
TEST(NoticeTopicsTest, WebhookEventsForms) {
    const NoticeTopics cheatersAndKicks = NoticeTopics().With(NoticeTopic::Cheaters).With(NoticeTopic::Kicks);
    struct Case {
        const char* text;
        NoticeTopics topics;
        const char* unknown;  // nullptr when every word is known
    };
    // Blank text means the default set. Words are trimmed, their case is ignored and empty items
    // are skipped. An unknown word is reported but does not spoil the known ones beside it; if no
    // known word is left, as with "nothing", the result is the empty set and not the default.
    const std::vector<Case> cases = {
        {"", NoticeTopics::Default(), nullptr},
        {"  ", NoticeTopics::Default(), nullptr},
        {"cheaters,bans,online,server", NoticeTopics::Default(), nullptr},
        {"all", NoticeTopics::All(), nullptr},
        {"none", NoticeTopics::None(), nullptr},
        {" Kicks , CHEATERS ", cheatersAndKicks, nullptr},
        {"kicks,,cheaters,", cheatersAndKicks, nullptr},
        {"kicks,joins,cheaters,party", cheatersAndKicks, "joins,party"},
        {"nothing", NoticeTopics::None(), "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NoticeTopics t;
        std::string unknown;
        EXPECT_EQ(ParseNoticeTopics(c.text, &t, &unknown), c.unknown ? NOTICE_TOPICS_UNKNOWN : NOTICE_TOPICS_OK);
        EXPECT_EQ(t, c.topics);
        EXPECT_EQ(unknown, c.unknown ? c.unknown : "");
    }
    EXPECT_EQ(NoticeTopicsText(NoticeTopics::Default()), "cheaters,bans,online,server");
    EXPECT_EQ(NoticeTopicsText(NoticeTopics::All()), "cheaters,bans,kicks,online,server");
    EXPECT_EQ(NoticeTopicsText(NoticeTopics::None()), "none");
    // What is written has to read back as the same set. This is why the empty set is written as
    // "none": an empty text would come back as the default topics.
    for (NoticeTopics t : {NoticeTopics::None(), cheatersAndKicks, NoticeTopics::All()}) {
        NoticeTopics back;
        ASSERT_EQ(ParseNoticeTopics(NoticeTopicsText(t), &back), NOTICE_TOPICS_OK);
        EXPECT_EQ(back, t);
    }
}

// Tests each kind from both sides: its own topic alone lets it through, and all the topics but
// that one do not. A kind tied to a wrong or a second topic would fail one of the two.
TEST(NoticeTopicsTest, EveryKindButTheDropNoticeFollowsItsTopic) {
    const std::vector<std::pair<NoticeKind, NoticeTopic>> kinds = {
        {NoticeKind::CheatFiles, NoticeTopic::Cheaters},    {NoticeKind::CheatSettings, NoticeTopic::Cheaters},
        {NoticeKind::BanAdded, NoticeTopic::Bans},          {NoticeKind::BanChanged, NoticeTopic::Bans},
        {NoticeKind::BanRemoved, NoticeTopic::Bans},        {NoticeKind::PlayerKicked, NoticeTopic::Kicks},
        {NoticeKind::ScannerOnline, NoticeTopic::Online},   {NoticeKind::ScannerOffline, NoticeTopic::Online},
        {NoticeKind::ServerSilent, NoticeTopic::Server},    {NoticeKind::ServerAnswering, NoticeTopic::Server},
    };
    for (const auto& [kind, topic] : kinds) {
        EXPECT_TRUE(NoticeChosen(kind, NoticeTopics().With(topic)));
        EXPECT_FALSE(NoticeChosen(kind, NoticeTopics::All().Without(topic)));
    }
    EXPECT_FALSE(NoticeChosen(NoticeKind::PlayerKicked, NoticeTopics::Default())) << "kicks are off by default";
    // The drop notice belongs to no topic, so it passes even when nothing is chosen.
    EXPECT_TRUE(NoticeChosen(NoticeKind::NoticesDropped, NoticeTopics::None()));
}

// The number goes into the name, where Drain reads it back, and into the time, so a test can tell
// which event a drop notice took its time from.
NoticeEvent Numbered(int n) {
    NoticeEvent e;
    e.kind = NoticeKind::PlayerKicked;
    e.name = std::to_string(n);
    e.server = "S";
    e.when = 1000 + n;
    return e;
}

// Pops everything: event numbers, and -N for a drop notice of N.
std::vector<int> Drain(NoticeQueue& q) {
    std::vector<int> out;
    NoticeEvent e;
    // Pop returns false once neither an event nor a drop notice is left, which ends the loop.
    while (q.Pop(&e))
        out.push_back(e.kind == NoticeKind::NoticesDropped ? -static_cast<int>(e.dropped) : std::stoi(e.name));
    return out;
}

TEST(NoticeQueueTest, FullQueueDropsTheOldestAndOneNoticeFollows) {
    NoticeQueue q(3);
    for (int i = 1; i <= 3; ++i) q.Push(Numbered(i));
    EXPECT_EQ(Drain(q), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.DroppedTotal(), 0u);

    // One more than the room: the drop notice follows the events that were
    // queued at the drop.
    for (int i = 1; i <= 4; ++i) q.Push(Numbered(i));
    // Event 4 finds 1, 2 and 3 waiting, so 1 is dropped and the drop notice takes its place behind
    // 4.
    EXPECT_EQ(Drain(q), (std::vector<int>{2, 3, 4, -1}));

    // 1..7 into room for 3: once every event that was ahead of the drop notice
    // is dropped too, it stands first, where the dropped notices were, and it
    // counts every drop while it waits.
    for (int i = 1; i <= 7; ++i) q.Push(Numbered(i));
    // The drop notice is not counted as an event and takes no room from one: three events are
    // reported, yet four entries come out below.
    EXPECT_EQ(q.Events(), 3u);
    // Event 4 pushes out 1 and puts the drop notice behind itself. Events 5, 6 and 7 then push out
    // 2, 3 and 4, so nothing is ahead of the notice any more and its count is 4.
    EXPECT_EQ(Drain(q), (std::vector<int>{-4, 5, 6, 7}));
    // The total runs over the life of the queue: 1 from the round before and 4 from this one.
    // Draining does not reset it.
    EXPECT_EQ(q.DroppedTotal(), 5u);
    EXPECT_TRUE(q.Empty());
}

TEST(NoticeQueueTest, AFloodMakesOneDropNoticePerQueueFull) {
    NoticeQueue q(1000);
    // Events 0 to 3999 are dropped and 4000 to 4999 stay, all within one run without a Pop, so a
    // single notice has to carry the whole count.
    for (int i = 0; i < 5000; ++i) q.Push(Numbered(i));
    EXPECT_EQ(q.Events(), 1000u);
    NoticeEvent e;
    int drops = 0, events = 0;
    uint32_t counted = 0;
    while (q.Pop(&e)) {
        if (e.kind == NoticeKind::NoticesDropped) {
            ++drops;
            counted += e.dropped;
            // A drop notice has no sender of its own; its server name is that of the events it
            // stands for.
            EXPECT_EQ(e.server, "S");
            EXPECT_EQ(e.when, 1000 + 4999) << "the time of the last drop";
        } else {
            ++events;
        }
    }
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(events, 1000);
    EXPECT_EQ(counted, 4000u);

    // While the flood goes on and the worker takes notices, the drop notice
    // keeps gathering until its turn: never one per drop.
    NoticeQueue flowing(10);
    std::vector<int> sent;
    // Each round pushes two and takes one, so the queue fills up and then overflows steadily. Of
    // 200 events at most 100 are taken and 10 left, so at least 90 are dropped.
    for (int i = 0; i < 100; ++i) {
        flowing.Push(Numbered(i));
        flowing.Push(Numbered(1000 + i));
        if (flowing.Pop(&e) && e.kind == NoticeKind::NoticesDropped) sent.push_back(-static_cast<int>(e.dropped));
    }
    // The last drop notice may still be waiting when the loop ends; without its count the sum
    // below would fall short of the total.
    for (int d : Drain(flowing))
        if (d < 0) sent.push_back(d);
    int total = 0;
    for (int d : sent) total -= d;
    // Each drop is told exactly once: none is lost between two notices and none is counted in
    // both.
    EXPECT_EQ(static_cast<uint64_t>(total), flowing.DroppedTotal());
    EXPECT_GT(flowing.DroppedTotal(), 80u);
    EXPECT_LE(sent.size() * 4, flowing.DroppedTotal()) << "a drop notice gathers several drops";
}

TEST(NoticeQueueTest, ClearEmptiesEventsAndDropNotice) {
    NoticeQueue q(2);
    for (int i = 0; i < 5; ++i) q.Push(Numbered(i));
    // The result counts the two events only, although a drop notice for the other three was
    // waiting as well. That notice has to go too, or the queue would not be empty.
    EXPECT_EQ(q.Clear(), 2u);
    EXPECT_TRUE(q.Empty());
    NoticeEvent e;
    EXPECT_FALSE(q.Pop(&e));
}

}  // namespace
}  // namespace qvr
