// A one-line label that shows a text too long for its place cut at the end
// with an ellipsis, and the whole text as its tooltip. text() stays the whole
// text. With a tail marker set, the part from the marker's last occurrence
// stays whole and the text before it is cut instead (the server address
// keeps its host and port in sight when its label is long).
#pragma once

#include <QLabel>

namespace qvr::ui {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    void SetTailMarker(const QString& marker) { m_tailMarker = marker; }
    // The line as it is drawn in the label's present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_tailMarker;
};

}  // namespace qvr::ui
