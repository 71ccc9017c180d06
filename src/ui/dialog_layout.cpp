// Dialog font and dialog-unit conversion.
#include "ui/dialog_layout.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QVariant>
#include <QWidget>

namespace qvr::ui {

// Picks the dialog font, turns dialog units into pixels with that font's metrics, and finds places
// for windows beside one another. The first installed family in the list wins; if there is none,
// the sans-serif style hint leaves the choice to Qt. Control placement goes through DialogUnits
// and tags each widget with its id, by which FindControl() finds it later.
QFont DialogFont() {
    static const char* const FAMILIES[] = {"MS Sans Serif", "Microsoft Sans Serif", "Arial",
                                           "Liberation Sans", "DejaVu Sans"};
    const QStringList installed = QFontDatabase::families();
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    for (const char* family : FAMILIES) {
        if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) {
            font.setFamily(QString::fromLatin1(family));
            break;
        }
    }
    font.setPointSize(8);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing by 26 gives twice the average width, and the rest rounds: 299 pixels give 11, then
    // 12 / 2 = 6 for an average of 5.75.
    baseX = (width / 26 + 1) / 2;
    baseY = metrics.height();
    if (baseX < 1) baseX = 1;
    if (baseY < 1) baseY = 1;
}

// A quarter of baseX per unit, rounded to nearest: 7 units at baseX 6 are (84 + 4) / 8 = 11
// pixels.
int DialogUnits::X(int dlu) const { return (dlu * baseX * 2 + 4) / 8; }
int DialogUnits::Y(int dlu) const { return (dlu * baseY * 2 + 8) / 16; }

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
    // Sizes are differences of converted edges, so neighbouring controls meet without gaps. At
    // baseX 6, x 7 and w 7 give 21 - 11 = 10 pixels, though X(7) is 11.
    return QRect(X(x), Y(y), X(x + w) - X(x), Y(y + h) - Y(y));
}

void PlaceControl(QWidget* widget, const DialogUnits& units, int id, int x, int y, int w, int h) {
    if (id != 0) widget->setProperty("controlId", id);
    widget->setGeometry(units.Rect(x, y, w, h));
}

QPoint BesidePlace(const QRect& anchor, const QSize& size, const QRect& area) {
    constexpr int GAP = 4;
    int x = anchor.right() + 1 + GAP;
    // QRect::right() is the last pixel inside, hence the 1 added or taken off in these sums.
    if (x + size.width() - 1 > area.right()) {
        x = anchor.left() - GAP - size.width();
        if (x < area.left()) x = qMax(area.left(), area.right() + 1 - size.width());
    }
    // The outer qMax wins: a window taller than area starts at its top.
    const int y = qMax(area.top(), qMin(anchor.top(), area.bottom() + 1 - size.height()));
    return {x, y};
}

QPoint ClearPlace(const QRect& anchor, const QSize& size, const QRect& area, const QList<QRect>& taken) {
    constexpr int GAP = 4;
    const int xs[2] = {anchor.right() + 1 + GAP, anchor.left() - GAP - size.width()};
    for (const int x : xs) {
        if (x < area.left() || x + size.width() - 1 > area.right()) continue;
        int y = qMax(area.top(), qMin(anchor.top(), area.bottom() + 1 - size.height()));
        for (;;) {
            const QRect place(QPoint(x, y), size);
            if (place.bottom() > area.bottom()) break;
            int below = -1;
            for (const QRect& t : taken)
                if (t.intersects(place)) below = qMax(below, t.bottom() + 1 + GAP);
            if (below < 0) return place.topLeft();
            // The new place lies below a frame that was in the way, so y grows with each pass
            // until a gap or the bottom of area is reached.
            y = below;
        }
    }
    return BesidePlace(anchor, size, area);
}

QWidget* FindControl(QWidget* parent, int id) {
    const auto children = parent->findChildren<QWidget*>();
    for (QWidget* child : children) {
        // A widget without the property reads as 0, so searching for id 0 would find one that has
        // no id.
        if (child->property("controlId").toInt() == id) return child;
    }
    return nullptr;
}

}  // namespace qvr::ui
