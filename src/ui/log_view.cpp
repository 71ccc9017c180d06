// The on-screen event log.
#include "ui/log_view.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>

#include <cstring>

#include "eventlog/event_log.h"
#include "ui/dialog_layout.h"

namespace qvr::ui {

namespace {

// Keeps a text box in step with a log that other threads may write to. Attach subscribes a
// listener and shows the present text; the listener only queues Refresh, which compares the log
// with m_shown and adds the new tail or sets the whole text. m_shown holds the log's raw bytes, CR
// LF included, so the comparison never depends on the converted text in the widget. The destructor
// detaches, so the log must still exist then.
QFont LogFont() {
    QFont font = DialogFont();
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(QStringLiteral("Courier New"), Qt::CaseInsensitive)) {
        font.setFamily(QStringLiteral("Courier New"));
    } else {
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setFamily(fixed.family());
    }
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

// The log keeps CR LF between entries; the text box wants plain line feeds.
QString ShownText(const char* data, size_t size) {
    QString text = QString::fromUtf8(data, static_cast<qsizetype>(size));
    // The pairs go first: replacing single CRs first would turn each CR LF into two line feeds and
    // show blank lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    return text;
}

}  // namespace

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    viewport()->setCursor(Qt::ArrowCursor);
    setFont(LogFont());
    SetColours(QColor(0, 0, 0), QColor(0, 170, 0));
}

LogView::~LogView() { Detach(); }

void LogView::Attach(EventLog& log) {
    // Ends an earlier subscription, so that a view never listens twice.
    Detach();
    m_log = &log;
    m_listenerId = log.Subscribe([this](const std::string&, std::time_t) {
        // exchange returns the old value; true means a refresh is already queued and will pick up
        // this entry too.
        if (m_refreshPending.exchange(true)) return;
        QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
    });
    Refresh();
}

void LogView::Detach() {
    if (m_log && m_listenerId > 0) m_log->Unsubscribe(m_listenerId);
    m_log = nullptr;
    m_listenerId = 0;
}

void LogView::SetColours(const QColor& background, const QColor& text) {
    m_background = background;
    m_text = text;
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, background);
        pal.setColor(group, QPalette::Window, background);
        pal.setColor(group, QPalette::Text, text);
    }
    setPalette(pal);
    viewport()->setAutoFillBackground(true);
    viewport()->update();
    update();
}

void LogView::Refresh() {
    // Cleared before the text is read. An entry logged from here on queues another refresh;
    // cleared afterwards, one logged in between could stay unshown.
    m_refreshPending.store(false);
    if (!m_log) return;
    std::string now = m_log->Text();
    // If "A\r\n" is shown and the log now holds "A\r\nB\r\n", the first three bytes match and only
    // "B\r\n" is added.
    const bool extends = now.size() >= m_shown.size() &&
                         std::memcmp(now.data(), m_shown.data(), m_shown.size()) == 0;
    if (extends) {
        if (now.size() == m_shown.size()) return;
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(ShownText(now.data() + m_shown.size(), now.size() - m_shown.size()));
    } else {
        setPlainText(ShownText(now.data(), now.size()));
    }
    m_shown = std::move(now);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::keyPressEvent(QKeyEvent* event) { event->ignore(); }

void LogView::mouseMoveEvent(QMouseEvent* event) { event->ignore(); }

}  // namespace qvr::ui
