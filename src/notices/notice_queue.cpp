// The bounded notice queue with its drop notice.
#include "notices/notice_queue.h"

#include <utility>

namespace qvr {

// A capacity of 0 is raised to 1, so a full queue has an event for Push to drop.
NoticeQueue::NoticeQueue(size_t capacity) : m_capacity(capacity < 1 ? 1 : capacity) {}

void NoticeQueue::Push(NoticeEvent event) {
    if (m_events.size() >= m_capacity) {
        m_events.pop_front();
        // The dropped event stood ahead of the marker unless the marker was already first.
        if (m_marker && m_markerAt > 0) --m_markerAt;
        ++m_droppedTotal;
        if (!m_marker) {
            m_marker = true;
            m_dropNotice = NoticeEvent{};
            m_dropNotice.kind = NoticeKind::NoticesDropped;
            // With capacity 3 and A, B, C queued, pushing D drops A and sets 3: B, C and D go out
            // before the drop notice.
            m_markerAt = m_events.size() + 1;  // after the event that made the drop
        }
        ++m_dropNotice.dropped;
        m_dropNotice.server = event.server;
        m_dropNotice.when = event.when;
    }
    m_events.push_back(std::move(event));
}

bool NoticeQueue::Pop(NoticeEvent* out) {
    if (m_marker && m_markerAt == 0) {
        *out = std::move(m_dropNotice);
        m_marker = false;
        return true;
    }
    if (m_events.empty()) return false;
    *out = std::move(m_events.front());
    m_events.pop_front();
    // Cannot go below 0: a marker at 0 was returned above.
    if (m_marker) --m_markerAt;
    return true;
}

size_t NoticeQueue::Clear() {
    size_t n = m_events.size();
    m_events.clear();
    m_marker = false;
    m_markerAt = 0;
    return n;
}

}  // namespace qvr
