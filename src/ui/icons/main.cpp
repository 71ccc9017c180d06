// qvr-write-icons: writes the window icon, painted by the program's own code,
// as the PNG files of the hicolor icon theme that the desktop entry names:
// OUTDIR/hicolor/NxN/apps/qvrscanner.png for each size. Run at build time.
#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "ui/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvr-write-icons OUTDIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(dir) || !qvr::ui::WindowIconImage(size).save(dir + QStringLiteral("/qvrscanner.png"))) {
            std::fprintf(stderr, "qvr-write-icons: could not write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
