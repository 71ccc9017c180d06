// Dialog layout: the dialog font and the conversion of dialog units into
// pixels with that font's metrics, so every window keeps the proportions of
// its layout table on any screen. Every placed control carries its numeric
// id as the dynamic property "controlId".
#pragma once

#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace qvr::ui {

// "MS Sans Serif" 8 where the font is installed, else the closest sans font
// of that size.
QFont DialogFont();

// The horizontal and vertical base units of a font: the average width of the
// 52 letters rounded to whole pixels, and the font's line height.
struct DialogUnits {
    int baseX = 6;
    int baseY = 13;

    explicit DialogUnits(const QFont& font);
    int X(int dlu) const;  // dialog units to pixels across
    int Y(int dlu) const;  // dialog units to pixels down
    QRect Rect(int x, int y, int w, int h) const;
};

// Gives widget its id (0 for controls without one) and its place in pixels.
void PlaceControl(QWidget* widget, const DialogUnits& units, int id, int x, int y, int w, int h);

// The top-left corner for a window whose frame has `size`, placed beside the
// frame `anchor` within `area` (a screen's available part): to its right when
// there is room, else to its left, else against the right edge of area, where
// it covers only the right part of anchor. Its top is anchor's, kept in area.
QPoint BesidePlace(const QRect& anchor, const QSize& size, const QRect& area);

// Like BesidePlace, but clear of the frames in `taken` (the tool windows
// already open): to the right of anchor, below those in the way while there
// is room down to the bottom of area, else the same on the left; when
// neither side has room, BesidePlace's place.
QPoint ClearPlace(const QRect& anchor, const QSize& size, const QRect& area, const QList<QRect>& taken);

// The child of parent carrying controlId id, or null.
QWidget* FindControl(QWidget* parent, int id);

}  // namespace qvr::ui
