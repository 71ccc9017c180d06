// The program's own icons and pictures, painted in code: the window icon
// (134), the four player arrows (166-169), the splash picture (187) and the
// About picture (179).
#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

namespace qvr::ui {

// Icon indexes of the player list.
constexpr int ICON_UNSCANNED = 0;  // 166, yellow arrow
constexpr int ICON_UNUSED = 1;     // 167, green arrow
constexpr int ICON_BAD = 2;        // 168, red arrow
constexpr int ICON_CLEAN = 3;      // 169, blue arrow

// Product name and version as shown in captions and the tooltip.
inline constexpr const char* PRODUCT_NAME = "QVR Scanner";
inline constexpr const char* PRODUCT_VERSION = "2.82";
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
// Splash picture of the given pixel size.
QImage SplashPicture(QSize size);
// About picture, 428 x 224 pixels.
QImage AboutPicture();
constexpr int ABOUT_WIDTH = 428;
constexpr int ABOUT_HEIGHT = 224;

}  // namespace qvr::ui
