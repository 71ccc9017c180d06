// The splash window of the start-up sequence.
#include "ui/splash_window.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>

#include "ui/artwork.h"
#include "ui/dialog_layout.h"

namespace qvr::ui {

// Lays out the whole window once in dialog units, after which only the bar changes, through
// SetProgress. The picture is created first, so the bar lies over its lower edge: 139 + 9 = 148,
// the window's height.
SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("SplashWindow"));
    setProperty("dialogId", 135);
    setFont(DialogFont());
    const DialogUnits units(font());
    const QRect whole = units.Rect(0, 0, 334, 148);
    setFixedSize(whole.size());

    m_picture = new QLabel(this);
    m_picture->setGeometry(whole);
    m_picture->setPixmap(QPixmap::fromImage(SplashPicture(whole.size())));

    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    PlaceControl(m_progress, units, 1021, 0, 139, 334, 9);

    m_unused = new QLabel(this);
    PlaceControl(m_unused, units, 1022, 326, 140, 8, 8);

    // Without a primary screen the window keeps its default position.
    if (QScreen* screen = QApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void SplashWindow::SetProgress(int value) {
    m_progress->setRange(0, 100);
    // QProgressBar ignores a value outside its range: 101 leaves the bar where it was.
    m_progress->setValue(value);
}

void SplashWindow::SetStatusText(std::string_view) {}

}  // namespace qvr::ui
