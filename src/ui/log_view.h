// LogView (control 1019): the event log on screen. A read-only text box in
// "Courier New" that shows the whole log text, scrolled to the newest line,
// with no caret and no selection.
//
// DESIGN. The event log calls its listeners on the logging thread. The view's
// listener never waits: it only asks, once, for a refresh on the GUI thread
// (a queued call; an atomic flag folds many entries into one refresh). The
// refresh reads the log text of that moment, so no entry is lost and the
// order is the log's own; what is already shown is kept and only the new tail
// is added, unless the log dropped its oldest entries, when the text is set
// anew.
#pragma once

#include <QColor>
#include <QPlainTextEdit>

#include <atomic>
#include <string>

namespace qvr {
class EventLog;
}

namespace qvr::ui {

class LogView : public QPlainTextEdit {
public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Shows log's text and follows it from now on; log must outlive the view
    // or be detached first. Detach() stops following.
    void Attach(EventLog& log);
    void Detach();

    // Background and text colour; repaints at once.
    void SetColours(const QColor& background, const QColor& text);
    QColor backgroundColour() const { return m_background; }
    QColor textColour() const { return m_text; }

    // Brings the view up to the log's text now (GUI thread).
    void Refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    EventLog* m_log = nullptr;
    int m_listenerId = 0;
    std::atomic<bool> m_refreshPending{false};
    std::string m_shown;  // the log text now shown, as the log gave it
    QColor m_background;
    QColor m_text;
};

}  // namespace qvr::ui
