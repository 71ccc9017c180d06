// NoticeQueue: the bounded queue between the engine's threads and the notices
// worker. When it is full the oldest notice is dropped, and one "N notices
// dropped" notice, counting every drop of that overflow, follows the notices
// that were queued when the first of them was dropped.
//
// DESIGN. Not locked itself: the worker guards it with its own mutex. The
// drop notice is a marker that does not count against the capacity (the queue
// holds at most capacity events and one marker); it is never dropped, and
// while it waits its turn every further drop is added to its count, so a long
// flood makes a drop notice only once the notices ahead of it are gone, never
// one per drop. When those are all dropped too, it stands first: where the
// dropped notices would have been.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "notices/notice_event.h"

namespace qvr {

inline constexpr size_t NOTICE_QUEUE_CAPACITY = 1000;

class NoticeQueue {
public:
    explicit NoticeQueue(size_t capacity = NOTICE_QUEUE_CAPACITY);

    // Adds event at the end. When capacity events are queued, the oldest is
    // dropped first and counted in the drop notice (started, with event's
    // server label and time, when none is waiting).
    void Push(NoticeEvent event);
    // Takes the next notice into *out: the drop notice once the events ahead
    // of it have gone, otherwise the oldest event. False when empty.
    bool Pop(NoticeEvent* out);
    // Empties the queue (drop notice included); returns how many events it held.
    size_t Clear();

    bool Empty() const { return m_events.empty() && !m_marker; }
    // Events queued, not counting a waiting drop notice.
    size_t Events() const { return m_events.size(); }
    // Events dropped for room since construction.
    uint64_t DroppedTotal() const { return m_droppedTotal; }

private:
    const size_t m_capacity;
    std::deque<NoticeEvent> m_events;
    bool m_marker = false;  // a drop notice is waiting
    size_t m_markerAt = 0;  // events ahead of it
    NoticeEvent m_dropNotice;
    uint64_t m_droppedTotal = 0;
};

}  // namespace qvr
