// ListenerList: every listener sees every event once, in posting order, also
// when several threads post and deliver at once, when a listener posts, and
// when a listener is removed while another thread delivers.
#include "common/listeners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace qvr {
namespace {

using namespace std::chrono_literals;

TEST(ListenerList, ManyPostersOneOrderForEveryListener) {
    ListenerList<int> list;
    std::mutex seenLock;
    std::vector<int> seenA, seenB;
    std::mutex order;  // stands for the poster's own lock: events are posted under it
    std::vector<int> posted;
    list.Add([&](const int& e) {
        std::lock_guard<std::mutex> g(seenLock);
        seenA.push_back(e);
    });
    list.Add([&](const int& e) {
        std::lock_guard<std::mutex> g(seenLock);
        seenB.push_back(e);
    });

    constexpr int THREADS = 4, EACH = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                {
                    std::lock_guard<std::mutex> g(order);
                    posted.push_back(t * EACH + i);
                    list.Post(t * EACH + i);
                }
                list.Deliver();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(seenA, posted);
    EXPECT_EQ(seenB, posted);
}

TEST(ListenerList, DeliverReturnsOnlyOnceItsEventsAreOut) {
    ListenerList<int> list;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> delivered{0};
    list.Add([&](const int& e) {
        if (e == 1) {
            entered.set_value();
            released.wait();  // the first event is slow to hand on
        }
        ++delivered;
    });
    std::thread slow([&] { list.Notify(1); });
    entered.get_future().wait();
    auto second = std::async(std::launch::async, [&] { list.Notify(2); });
    // The second poster finds the first delivering and waits for its own event.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    second.wait();
    EXPECT_EQ(delivered, 2);
    slow.join();
}

TEST(ListenerList, AnEventPostedByAListenerFollowsTheCurrentOne) {
    ListenerList<int> list;
    std::vector<std::pair<char, int>> seen;
    list.Add([&](const int& e) {
        seen.push_back({'a', e});
        if (e == 1) list.Notify(2);  // a change made from a listener
    });
    list.Add([&](const int& e) { seen.push_back({'b', e}); });
    list.Notify(1);
    const std::vector<std::pair<char, int>> expected = {{'a', 1}, {'b', 1}, {'a', 2}, {'b', 2}};
    EXPECT_EQ(seen, expected);
}

TEST(ListenerList, RemoveWaitsForACallUnderWayAndNothingIsQueuedWithoutListeners) {
    ListenerList<int> list;
    list.Post(7);  // no listener: dropped, never delivered later
    std::promise<void> entered;
    std::atomic<bool> inCall{false};
    std::atomic<int> calls{0};
    const int id = list.Add([&](const int&) {
        ++calls;
        inCall = true;
        if (calls == 1) entered.set_value();
        std::this_thread::sleep_for(50ms);
        inCall = false;
    });
    std::thread deliverer([&] { list.Notify(1); });
    entered.get_future().wait();
    list.Remove(id);
    EXPECT_FALSE(inCall);  // the call under way has ended
    list.Notify(2);
    deliverer.join();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qvr
