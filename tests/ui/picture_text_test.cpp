// Texts drawn in code keep whole whatever font the platform gives: the
// splash and About pictures' texts and the scrolling credits, drawn with
// several families, a wide one among them.
#include <QFontDatabase>
#include <QPainter>
#include <QTest>

#include "ui/about_box.h"
#include "ui/artwork.h"
#include "ui/dialog_layout.h"

using namespace qvr::ui;

namespace {

// The asked-for family (whatever stands in for it here) and installed ones
// of other widths; DejaVu Sans Mono is the widest.
QStringList Families() {
    QStringList families{QString()};
    for (const char* f : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Liberation Sans", "Nimbus Sans"}) {
        if (QFontDatabase::families().contains(QString::fromLatin1(f))) families << QString::fromLatin1(f);
    }
    return families;
}

QString Name(const QString& family) { return family.isEmpty() ? QStringLiteral("(default)") : family; }

// The rectangle of the pixels that are not white, or an empty one.
QRect InkOf(const QImage& image) {
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) != 0xFFFFFF) ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

}  // namespace

class PictureTextTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The wide family of a stock Debian desktop must be among those tried.
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")));
    }

    void FittedFontsInkStaysInTheMeasuredPlace() {
        // What the pictures rely on: the measured ink of the fitted font holds
        // every pixel the text puts down, and its width is what was asked.
        const QString text = QStringLiteral("QVR Scanner 2.82 https://qvrscanner.example.org/");
        for (const QString& family : Families()) {
            for (bool bold : {false, true}) {
                const QFont font = FitFont(PictureFont(family, 30, bold), text, 200, 40);
                const QRect measured = QFontMetrics(font).boundingRect(text);
                QVERIFY2(measured.width() <= 200 && measured.height() <= 40, qPrintable(Name(family)));
                QImage image(400, 120, QImage::Format_RGB32);
                image.fill(Qt::white);
                const QPoint origin(50, 60);
                {
                    QPainter p(&image);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setFont(font);
                    p.setPen(Qt::black);
                    p.drawText(origin, text);
                }
                const QRect drawn = InkOf(image);
                QVERIFY2(measured.translated(origin).adjusted(-1, -1, 1, 1).contains(drawn), qPrintable(Name(family)));
            }
        }
    }

    void PicturesKeepTheirTextsWhole() {
        const QSize splash = DialogUnits(DialogFont()).Rect(0, 0, 334, 148).size();
        for (const QString& family : Families()) {
            for (const QSize size : {splash, QSize(501, 222), QSize(668, 296)}) {
                PlacedTexts placed;
                const QImage image = SplashPicture(size, family, &placed);
                QCOMPARE(placed.size(), size_t(2));
                for (const PlacedText& t : placed) {
                    const QString what = QStringLiteral("%1 in %2 at %3x%4")
                                             .arg(t.text, Name(family))
                                             .arg(size.width())
                                             .arg(size.height());
                    QVERIFY2(t.place.contains(t.ink), qPrintable(what));
                    QVERIFY2(image.rect().adjusted(2, 2, -2, -2).contains(t.place), qPrintable(what));
                }
                QCOMPARE(placed.front().text, ProductCaption());
            }
            PlacedTexts placed;
            (void)AboutPicture(family, &placed);
            QCOMPARE(placed.size(), size_t(1));
            // The title stays on the emblem's panel, clear of the divider.
            QVERIFY2(placed.front().place.contains(placed.front().ink), qPrintable(Name(family)));
            QVERIFY2(placed.front().ink.left() >= 2 && placed.front().ink.right() <= ABOUT_DIVIDER_X - 3,
                     qPrintable(Name(family)));
        }
    }

    void CreditsStayInsideTheirLayerAndClearOfTheDivider() {
        // The product's credits without their empty lines: every line that
        // is drawn, in fewer frames.
        std::string credits;
        for (char c : CreditsText()) {
            if (c != '\n' || (!credits.empty() && credits.back() != '\n')) credits += c;
        }
        for (const QString& family : Families()) {
            CreditsScroller s(nullptr, family);
            s.resize(ABOUT_WIDTH, ABOUT_HEIGHT);
            s.SetText(credits);
            const QImage picture = AboutPicture(family);
            int leftmostText = ABOUT_WIDTH;
            // Once through the whole text, up to its restart.
            long last = -1;
            for (int frame = 0; frame < 5000 && s.position() >= last; ++frame) {
                last = s.position();
                s.Frame();
                // Nothing reaches the layer's right edge, where it would be cut.
                const QImage& layer = s.textLayer();
                for (int y = 0; y < layer.height(); ++y) {
                    const auto* line = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
                    for (int x = CreditsScroller::TEXT_WIDTH - 2; x < CreditsScroller::TEXT_WIDTH; ++x) {
                        QVERIFY2((line[x] & 0xFFFFFF) == 0xFFFFFF,
                                 qPrintable(QStringLiteral("%1: ink at the edge, frame %2").arg(Name(family)).arg(frame)));
                    }
                }
                // A line keeps its left end while it scrolls up: now and
                // then is enough to see every line's.
                if (frame % 8 != 0) continue;
                const QImage& shown = s.composite();
                for (int y = 0; y < ABOUT_HEIGHT; ++y) {
                    const auto* a = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
                    const auto* b = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                    for (int x = 0; x < leftmostText; ++x) {
                        if (a[x] != b[x]) leftmostText = x;
                    }
                }
            }
            QVERIFY2(s.position() < last, qPrintable(Name(family)));  // it did start again
            QVERIFY2(leftmostText >= ABOUT_DIVIDER_X + 3, qPrintable(Name(family)));
            QVERIFY(leftmostText < ABOUT_WIDTH);
        }
    }
};

QTEST_MAIN(PictureTextTest)
#include "picture_text_test.moc"
