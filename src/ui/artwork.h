// The program's own icons and pictures, painted in code: the window icon
// (134), the four player arrows (166-169), the splash picture (187) and the
// About picture (179).
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QRect>
#include <QSize>

#include <limits>
#include <vector>

#include "common/version.h"

class QPainter;

namespace qvr::ui {

// Icon indexes of the player list.
constexpr int ICON_UNSCANNED = 0;  // 166, yellow arrow
constexpr int ICON_UNUSED = 1;     // 167, green arrow
constexpr int ICON_BAD = 2;        // 168, red arrow
constexpr int ICON_CLEAN = 3;      // 169, blue arrow

// Product name and version as shown in captions and the tooltip.
inline constexpr const char* PRODUCT_NAME = "QVR Scanner";
inline constexpr const char* PRODUCT_VERSION = QVR_VERSION;
// The product's web address (button 1010, the credits).
inline constexpr const char* PRODUCT_URL = "https://qvrscanner.example.org/";

// "<name> <version>": the window's caption, its message boxes' and the tooltip.
QString ProductCaption();

QIcon WindowIcon();
// The window icon as a picture of size x size pixels (the installed icons).
QImage WindowIconImage(int size);
// Arrow icon for a player-list icon index (0-3); small-icon size.
QIcon ArrowIcon(int index);
// The fill colour of each arrow (tests and the delegate's fallback).
QColor ArrowColour(int index);
// Texts drawn in code are measured with the font the platform gives for the
// family asked (it need not be the family itself, nor as narrow) and made to
// fit their place.
inline constexpr const char* PICTURE_FAMILY = "Arial";
// A font of family (empty: PICTURE_FAMILY) in a pixel size.
QFont PictureFont(const QString& family, int pixelSize, bool bold);
// font, or font made smaller (down to 6 pixels), so that the ink of text is
// at most width wide and height high. font has a pixel size.
QFont FitFont(QFont font, const QString& text, int width, int height = std::numeric_limits<int>::max());

// A text painted into a picture: the place it was given and where its ink lies.
struct PlacedText {
    QString text;
    QRect place;
    QRect ink;
};
using PlacedTexts = std::vector<PlacedText>;

// Splash picture of the given pixel size; its texts in family (empty:
// PICTURE_FAMILY). placed, when given, receives where they went.
QImage SplashPicture(QSize size, const QString& family = QString(), PlacedTexts* placed = nullptr);
// About picture, 428 x 224 pixels: the emblem panel left of the divider and
// the paper the credits scroll over right of it.
QImage AboutPicture(const QString& family = QString(), PlacedTexts* placed = nullptr);
constexpr int ABOUT_WIDTH = 428;
constexpr int ABOUT_HEIGHT = 224;
constexpr int ABOUT_DIVIDER_X = 188;

}  // namespace qvr::ui
