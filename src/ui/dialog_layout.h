// Dialog layout: the dialog font and the conversion of dialog units into
// pixels with that font's metrics, so every window keeps the proportions of
// its layout table on any screen. Every placed control carries its numeric
// id as the dynamic property "controlId".
#pragma once

#include <QFont>
#include <QRect>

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

// The child of parent carrying controlId id, or null.
QWidget* FindControl(QWidget* parent, int id);

}  // namespace qvr::ui
