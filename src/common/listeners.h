// ListenerList: the observer seam of the stores and the engine. Whoever makes
// a change posts one event per change while it still holds its own locks (so
// events queue in the order the changes were made), then delivers once it has
// released every lock; the listeners are called then, outside every lock of
// the poster.
//
// DESIGN. One small mutex guards the listeners, the queue and the delivery
// marks; it is never held while a listener runs, and nothing else is taken
// while it is held, so posting is safe under any lock. Delivery: one thread
// at a time drains the queue, first to last, and calls every listener with
// each event before it takes the next, so every listener sees every event
// once, in posting order. A thread whose Deliver finds another thread
// draining waits until its own events have been delivered (so when a change
// returns, its listeners have had it); a listener that makes a change of its
// own (Deliver on the draining thread) does not wait: its event is queued and
// delivered by the same drain after the current one. A listener that throws
// is treated as having returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qvr {

template <typename Event>
class ListenerList {
public:
    using Listener = std::function<void(const Event&)>;

    ListenerList() = default;
    ListenerList(const ListenerList&) = delete;
    ListenerList& operator=(const ListenerList&) = delete;

    // Adds a listener; it receives the events posted from now on. Returns its
    // id (1 or more) for Remove.
    int Add(Listener listener) {
        std::lock_guard<std::mutex> hold(m_lock);
        auto next = std::make_shared<Entries>(*m_listeners);
        next->emplace_back(m_nextId, std::move(listener));
        m_listeners = std::move(next);
        return m_nextId++;
    }

    // Removes a listener. Once Remove returns, the listener is not called
    // again and no call of it is under way (called from a listener of this
    // list, only the call under way on this thread may still be running).
    // An unknown id does nothing.
    void Remove(int id) {
        std::unique_lock<std::mutex> hold(m_lock);
        auto next = std::make_shared<Entries>();
        for (const auto& entry : *m_listeners)
            if (entry.first != id) next->push_back(entry);
        m_listeners = std::move(next);
        if (!m_delivering || m_deliverer == std::this_thread::get_id()) return;
        // The event being delivered may still reach the removed listener; the
        // next one is taken with the new list.
        const uint64_t current = m_delivered;
        m_progress.wait(hold, [&] { return !m_delivering || m_delivered != current; });
    }

    // Queues an event; quick, and safe under any lock. Nothing is queued
    // while the list has no listener.
    void Post(Event event) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_listeners->empty()) return;
        m_queue.emplace_back(++m_posted, std::move(event));
    }

    // Calls the listeners with every queued event. Call it with no lock held.
    void Deliver() {
        std::unique_lock<std::mutex> hold(m_lock);
        const uint64_t mine = m_posted;
        for (;;) {
            if (m_delivered >= mine) return;
            if (!m_delivering) break;
            if (m_deliverer == std::this_thread::get_id()) return;  // the drain under way takes it
            m_progress.wait(hold);
        }
        m_delivering = true;
        m_deliverer = std::this_thread::get_id();
        while (!m_queue.empty()) {
            std::pair<uint64_t, Event> item = std::move(m_queue.front());
            m_queue.pop_front();
            const std::shared_ptr<const Entries> listeners = m_listeners;
            hold.unlock();
            for (const auto& entry : *listeners) {
                try {
                    entry.second(item.second);
                } catch (...) {
                }
            }
            hold.lock();
            m_delivered = item.first;
            m_progress.notify_all();
        }
        m_delivering = false;
        m_deliverer = std::thread::id();
        m_progress.notify_all();
    }

    // Post then Deliver, for a poster that holds no lock.
    void Notify(Event event) {
        Post(std::move(event));
        Deliver();
    }

private:
    using Entries = std::vector<std::pair<int, Listener>>;

    std::mutex m_lock;  // guards everything below
    std::condition_variable m_progress;
    std::shared_ptr<const Entries> m_listeners = std::make_shared<Entries>();
    std::deque<std::pair<uint64_t, Event>> m_queue;  // sequence number, event
    uint64_t m_posted = 0;     // sequence number of the last event queued
    uint64_t m_delivered = 0;  // sequence number of the last event delivered
    bool m_delivering = false;
    std::thread::id m_deliverer;
    int m_nextId = 1;
};

}  // namespace qvr
