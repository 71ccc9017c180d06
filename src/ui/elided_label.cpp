// The one-line label with an ellipsis.
#include "ui/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace qvr::ui {

// Draws a label's text shortened to the width at hand while text() keeps the whole. Painting and
// the tooltip both ask ShownText(), so the tooltip appears exactly when the drawn line differs
// from the text. Plain text format keeps markup in the text from being interpreted.
ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

QString ElidedLabel::ShownText() const {
    const QString whole = text();
    const QFontMetrics metrics(font());
    const int room = contentsRect().width();
    if (metrics.horizontalAdvance(whole) <= room) return whole;
    const qsizetype at = m_tailMarker.isEmpty() ? -1 : whole.lastIndexOf(m_tailMarker);
    // At 0 there is no head to cut, and at -1 no marker; both go to the plain cut at the end, as
    // does a tail that leaves no room for a head.
    if (at > 0) {
        const QString tail = whole.mid(at);
        const int headRoom = room - metrics.horizontalAdvance(tail);
        const QString head = metrics.elidedText(whole.left(at), Qt::ElideRight, headRoom);
        if (headRoom > 0 && !head.isEmpty()) return head + tail;
    }
    return metrics.elidedText(whole, Qt::ElideRight, room);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()));
    style()->drawItemText(&p, contentsRect(), flags, palette(), isEnabled(), ShownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
    // A tooltip set by the owner takes precedence and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString shown = ShownText();
        if (shown != text()) {
            QToolTip::showText(help->globalPos(), text(), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}

}  // namespace qvr::ui
