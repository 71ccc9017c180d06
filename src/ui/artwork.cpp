// Icons and pictures painted with QPainter.
#include "ui/artwork.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

namespace qvr::ui {

namespace {

// A shield with a magnifying glass: the scanner watching over the server.
QPixmap PaintWindowIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes are laid out on a 32 x 32 grid and scaled to the size asked. Pen widths scale
    // too, so the 1.5 outline is 0.75 pixels wide in a 16-pixel icon.
    p.scale(size / 32.0, size / 32.0);
    QPainterPath shield;
    shield.moveTo(16, 1);
    shield.lineTo(29, 6);
    shield.cubicTo(29, 19, 24, 26, 16, 31);
    shield.cubicTo(8, 26, 3, 19, 3, 6);
    shield.closeSubpath();
    QLinearGradient fill(0, 0, 32, 32);
    fill.setColorAt(0, QColor(40, 90, 200));
    fill.setColorAt(1, QColor(10, 30, 90));
    p.setPen(QPen(QColor(230, 230, 240), 1.5));
    p.setBrush(fill);
    p.drawPath(shield);
    p.setPen(QPen(QColor(255, 220, 40), 3, Qt::SolidLine, Qt::RoundCap));
    // Without this the lens would be filled with the shield's gradient.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(14, 14), 6, 6);
    // The handle begins just outside the ring: a radius of 6 at 45 degrees reaches about 18.24 on
    // both axes.
    p.drawLine(QPointF(18.5, 18.5), QPointF(24, 24));
    return pixmap;
}

QPixmap PaintArrow(int size, const QColor& colour) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    QPainterPath arrow;
    // The outline mirrors about y = 8 on a 16 x 16 grid: the shaft spans 5.5 to 10.5 and the head
    // 1.5 to 14.5.
    arrow.moveTo(2, 5.5);
    arrow.lineTo(8, 5.5);
    arrow.lineTo(8, 1.5);
    arrow.lineTo(14.5, 8);
    arrow.lineTo(8, 14.5);
    arrow.lineTo(8, 10.5);
    arrow.lineTo(2, 10.5);
    arrow.closeSubpath();
    p.setPen(QPen(colour.darker(170), 1));
    p.setBrush(colour);
    p.drawPath(arrow);
    return pixmap;
}

// Draws text centred in place, made to fit it, and notes where it went.
void DrawFitted(QPainter& p, const QRect& place, const QFont& font, const QString& text, const QColor& colour,
                PlacedTexts* placed) {
    const QFont fitted = FitFont(font, text, place.width(), place.height());
    const QRect ink = QFontMetrics(fitted).boundingRect(text);  // about the baseline's start
    // Subtracting the ink's own offset centres the visible letters, not their advance box. In a
    // place at x 8 and 172 wide, ink 100 wide with an offset of 1 gets origin 43, so the letters
    // start at 44 with 36 pixels free on both sides.
    const QPoint origin(place.left() + (place.width() - ink.width()) / 2 - ink.left(),
                        place.top() + (place.height() - ink.height()) / 2 - ink.top());
    p.setFont(fitted);
    p.setPen(colour);
    p.drawText(origin, text);
    if (placed) placed->push_back({text, place, ink.translated(origin)});
}

}  // namespace

QString ProductCaption() { return QStringLiteral("%1 %2").arg(PRODUCT_NAME, PRODUCT_VERSION); }

QFont PictureFont(const QString& family, int pixelSize, bool bold) {
    QFont font(family.isEmpty() ? QString::fromLatin1(PICTURE_FAMILY) : family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

QFont FitFont(QFont font, const QString& text, int width, int height) {
    constexpr int SMALLEST = 6;
    // Tries one pixel less at a time and stops at 6 even if the text still does not fit, so
    // callers may get ink larger than the place. A font set in points reports a pixel size of -1
    // and comes back unchanged.
    while (font.pixelSize() > SMALLEST) {
        const QRect ink = QFontMetrics(font).boundingRect(text);
        if (ink.width() <= width && ink.height() <= height) break;
        font.setPixelSize(font.pixelSize() - 1);
    }
    return font;
}

QIcon WindowIcon() {
    QIcon icon;
    // The icon is painted anew for each size, so its edges stay sharper than those of one scaled
    // bitmap.
    for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(PaintWindowIcon(size));
    return icon;
}

QImage WindowIconImage(int size) { return PaintWindowIcon(size).toImage(); }

QColor ArrowColour(int index) {
    switch (index) {
        case ICON_UNSCANNED: return QColor(240, 200, 0);
        case ICON_UNUSED: return QColor(0, 170, 40);
        case ICON_BAD: return QColor(220, 20, 20);
        case ICON_CLEAN: return QColor(30, 80, 230);
        // An index outside the four known ones gets a grey arrow.
        default: return QColor(128, 128, 128);
    }
}

QIcon ArrowIcon(int index) {
    QIcon icon;
    for (int size : {16, 24, 32}) icon.addPixmap(PaintArrow(size, ArrowColour(index)));
    return icon;
}

QImage SplashPicture(QSize size, const QString& family, PlacedTexts* placed) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(12, 24, 60));
    sky.setColorAt(1, QColor(40, 70, 140));
    // A new QImage holds undefined pixels, so this fill must cover the whole picture before
    // anything is drawn over it.
    p.fillRect(image.rect(), sky);
    // Radar rings behind the emblem.
    const QPointF centre(size.width() * 0.18, size.height() * 0.45);
    p.setPen(QPen(QColor(90, 200, 120, 140), 1.2));
    for (int r = 12; r < size.height(); r += 14) p.drawEllipse(centre, r, r);
    // The emblem is half the picture's height and shares its centre with the rings. At 400 x 200
    // the centre is (72, 90) and the emblem covers 100 x 100 pixels from (22, 40).
    const int emblem = size.height() / 2;
    p.drawPixmap(QRectF(centre.x() - emblem / 2.0, centre.y() - emblem / 2.0, emblem, emblem),
                 PaintWindowIcon(emblem), QRectF(0, 0, emblem, emblem));
    // The texts right of the emblem, clear of the picture's edges.
    const int left = size.width() * 36 / 100;
    // Multiplying before dividing keeps the percentages in whole numbers. A width of 400 gives
    // left 144 and width 240, ending at 384.
    const int width = size.width() * 96 / 100 - left;
    const QRect title(left, size.height() * 18 / 100, width, size.height() * 30 / 100);
    const QRect motto(left, size.height() * 52 / 100, width, size.height() * 12 / 100);
    DrawFitted(p, title, PictureFont(family, size.height() / 6, true), ProductCaption(), QColor(255, 220, 40), placed);
    // The 9-pixel minimum is just the starting size; FitFont may still go down to 6.
    DrawFitted(p, motto, PictureFont(family, qMax(9, size.height() / 14), false),
               QStringLiteral("Keeping your server clean"), QColor(210, 220, 240), placed);
    return image;
}

QImage AboutPicture(const QString& family, PlacedTexts* placed) {
    QImage image(ABOUT_WIDTH, ABOUT_HEIGHT, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Left panel: the emblem on a dark gradient.
    QLinearGradient left(0, 0, 0, ABOUT_HEIGHT);
    left.setColorAt(0, QColor(12, 24, 60));
    left.setColorAt(1, QColor(40, 70, 140));
    p.fillRect(QRect(0, 0, ABOUT_DIVIDER_X, ABOUT_HEIGHT), left);
    const int middle = ABOUT_DIVIDER_X / 2;
    p.setPen(QPen(QColor(90, 200, 120, 140), 1.2));
    // Radii run from 14 to 142 about x = 94, so the larger rings cross the divider. The right
    // panel has to be painted afterwards to cover what spills over.
    for (int r = 14; r < 150; r += 16) p.drawEllipse(QPointF(middle, 100), r, r);
    p.drawPixmap(QRect(middle - 48, 52, 96, 96), PaintWindowIcon(96));
    DrawFitted(p, QRect(8, 172, ABOUT_DIVIDER_X - 16, 36), PictureFont(family, 15, true), ProductCaption(),
               QColor(255, 220, 40), placed);
    // Right panel: light paper, so the credits drawn over it stay readable.
    // The credits start a few pixels right of the divider.
    QLinearGradient right(ABOUT_DIVIDER_X, 0, ABOUT_WIDTH, 0);
    right.setColorAt(0, QColor(214, 226, 250));
    right.setColorAt(1, QColor(248, 250, 255));
    // The two panels together fill the picture, 188 and 240 pixels of its 428, so no undefined
    // pixels remain. The paper must stay light because the scroller ANDs the credits with it.
    p.fillRect(QRect(ABOUT_DIVIDER_X, 0, ABOUT_WIDTH - ABOUT_DIVIDER_X, ABOUT_HEIGHT), right);
    p.setPen(QColor(120, 140, 190));
    p.drawLine(ABOUT_DIVIDER_X, 0, ABOUT_DIVIDER_X, ABOUT_HEIGHT);
    return image;
}

}  // namespace qvr::ui
